// Plain Python classes with native methods.
//
// pybind11's class_ cannot derive from a Python class and adds a base of its own, while users (and
// scikit-learn) expect ordinary classes: `Fairness.__bases__ == (object,)`, estimators whose MRO runs
// through scikit-learn's mixins.  So classes are made with `type(name, bases, namespace)` and the
// namespace is filled with native functions that behave like Python functions: they bind as methods,
// take positional or keyword arguments with defaults, raise Python's own TypeError on a wrong call and
// carry __name__, __qualname__, __module__, __doc__, __defaults__ and __signature__.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelqa::bind {

namespace py = pybind11;

// One parameter of a native function; a parameter without default is required.
struct Param {
    Param(const char* n) : name(n) {}  // NOLINT(google-explicit-constructor): table syntax
    Param(const char* n, py::object d) : name(n), default_value(std::move(d)), has_default(true) {}
    std::string name;
    py::object default_value;
    bool has_default = false;
};

// One parameter of a native function's list: its position among the bound arguments.  A key is made
// only by looking its name up in the list, when the function is made (module import), so a misspelt
// name fails the import instead of hiding in a branch that no test runs.  Factories make the keys
// and capture them in the implementation.
class Key {
public:
    const std::string& name() const { return name_; }

private:
    friend struct Method;
    friend struct Function;
    friend class Args;
    Key(std::size_t position, std::string name) : position_(position), name_(std::move(name)) {}
    // The key of `name` in `params`, whose first entry is bound at `first`; std::logic_error naming
    // `function` and its parameters when the list lacks the name.
    static Key find(const std::vector<Param>& params, std::size_t first, std::string_view function,
                    std::string_view name);
    std::size_t position_;
    std::string name_;
};

// The bound arguments of one call, read through the keys of the function's own parameter list: a
// reordered signature cannot shift them.
class Args {
public:
    Args(std::vector<py::object> values, const std::vector<std::string>& names, py::dict globals, py::object made)
        : values_(std::move(values)), names_(&names), globals_(std::move(globals)), made_(std::move(made)) {}
    // The argument of `key`; a key made from another function's list is refused (std::logic_error).
    const py::object& operator[](const Key& key) const;
    // A method's first argument.
    const py::object& self() const;
    // No access by position (nor by name): only a key, checked when the function was made, reads.
    const py::object& operator[](std::size_t) const = delete;
    // A name of the defining module's namespace, looked up at call time (NameError when unbound).
    py::object global(const char* name) const;
    // The same, None when unbound.
    py::object global_or_none(const char* name) const;
    // The function object make_class made for the method `name` of the called method's class (None
    // when it made none): whatever has since replaced it on a class or instance is not this object.
    py::object made_function(const char* name) const;

private:
    std::vector<py::object> values_;
    const std::vector<std::string>* names_;  // the function's parameter names, outliving the call
    py::dict globals_;
    py::object made_;  // dict of the class's made functions, or None
};

using Impl = std::function<py::object(const Args&)>;

// A method: `self` is prepended to `params` by make_class.  A factory fills in everything but
// `impl`, makes the keys of the parameters the implementation reads (a struct of Keys), then sets
// `impl` capturing them (a method left without `impl` fails the import too):
//
//     Method m{"remove_pair", {{"protected", py::none()}, {"remove_id", py::none()}}, {}, kDoc};
//     m.impl = [k = RemovePairKeys(m)](const Args& a) {...};
//     return m;
struct Method {
    std::string name;
    std::vector<Param> params;
    Impl impl;
    std::string doc;  // empty: no docstring (None)
    // The key of parameter `name` (std::logic_error when `params` lacks it); `self` is read by
    // Args::self().
    Key key(std::string_view name) const;
};

// A free-standing native function (no `self`) with the given qualified name; made like a Method.
struct Function {
    std::string qualname;
    std::vector<Param> params;
    Impl impl;
    std::string doc;  // empty: no docstring (None)
    Key key(std::string_view name) const;
};

// The base of a struct of keys, which names each parameter once, beside its field, so that two keys
// cannot trade places unseen:
//
//     struct RemovePairKeys : bind::Keys {
//         using Keys::Keys;
//         Key protected_name = key("protected"), remove_id = key("remove_id");
//     };
//
// The struct is made from its Method or Function, whose list the fields' initializers read while
// the struct is built; a copy (the one an implementation keeps) no longer points at that list, which
// does not outlive the factory.  A key whose name depends on the method takes a constructor of its
// own: `Thing(const Method& m, const char* name) : Keys(m), thing(key(name)) {}`.
class Keys {
public:
    explicit Keys(const Method& method) : method_(&method) {}
    explicit Keys(const Function& function) : function_(&function) {}
    Keys(const Keys& /*other*/) noexcept {}
    Keys& operator=(const Keys& /*other*/) noexcept { return *this; }
    ~Keys() = default;

protected:
    // The key of parameter `name`; std::logic_error naming the function and `name` when its list
    // lacks it, or when the struct is no longer being built.
    Key key(std::string_view name) const;
    // The keys of a struct shared by several methods (itself made of Keys), from the same list.
    template <class Part>
    Part keys() const {
        if (method_ != nullptr) return Part(*method_);
        if (function_ != nullptr) return Part(*function_);
        throw std::logic_error("keys are made only while their struct is built");
    }

private:
    const Method* method_ = nullptr;
    const Function* function_ = nullptr;
};

py::object make_function(const py::module_& module, const Function& function);

// Whether `obj` answers `name` with the very function make_class made as `qualname` (for example
// "Fairness.fit"), not with one put in its place on the instance, its class or a subclass.  Native
// callers may then reach the method's implementation directly, with what its signature cannot carry.
bool uses_made_method(const py::handle& obj, const char* name, std::string_view qualname);

// `type(name, bases, {__module__, __qualname__, [__doc__], methods in order})`.
py::object make_class(const py::module_& module, const std::string& name, const py::tuple& bases,
                      const std::vector<Method>& methods, const char* doc = nullptr);

}  // namespace zelqa::bind
