/*
 * Builds Python functions and classes whose calls run C++ implementations. make_native turns a
 * parameter table and an Impl into an instance of a heap type that native_function_type creates
 * once. A call runs nf_call, then bind_arguments, which matches positional and keyword arguments
 * to the parameter names and fills in defaults. The values are then wrapped in Args, which the
 * Impl reads only through Keys located by name when the function is built. make_class prepends
 * self to each method and creates all the functions. It gives each of them a reference to one
 * shared dict of those functions, then creates the class with type(name, bases, namespace). The
 * type binds as a method through its descriptor slot and supports garbage collection, signature
 * introspection and pickling by qualified name.
 */
#include "bind/class_builder.hpp"

#include "bind/module_init.hpp"

#include <pybind11/gil_safe_call_once.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <structmember.h>

namespace zelqa::bind {

// The position is `first` plus the index in `params`. For a method `first` is 1, because self
// takes slot 0 of the bound values; for example, remove_id as the second listed parameter gets
// position 2.
Key Key::find(const std::vector<Param>& params, std::size_t first, std::string_view function, std::string_view name) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].name == name) return Key(first + i, params[i].name);
    }
    // The message lists self for a method, so the names shown match the bound argument list.
    std::string listed = first > 0 ? "self" : "";
    for (const Param& p : params) listed += (listed.empty() ? "" : ", ") + p.name;
    throw std::logic_error(std::string(function) + "() has no parameter named '" + std::string(name) + "' (it takes " +
                           (listed.empty() ? "none" : listed) + ")");
}

Key Method::key(std::string_view param) const { return Key::find(params, 1, name, param); }

Key Function::key(std::string_view param) const { return Key::find(params, 0, qualname, param); }

// Only a Keys under construction holds these pointers, because the copy constructor leaves both
// null, so a copied struct cannot make new keys.
Key Keys::key(std::string_view name) const {
    if (method_ != nullptr) return method_->key(name);
    if (function_ != nullptr) return function_->key(name);
    throw std::logic_error("the key of '" + std::string(name) + "' is made only while its struct is built");
}

const py::object& Args::operator[](const Key& key) const {
    // The range and the name at that slot are both checked, so a key whose slot holds a different
    // name in this function's list is refused.
    if (key.position_ >= values_.size() || (*names_)[key.position_] != key.name_)
        throw std::logic_error("the key of '" + key.name_ + "' belongs to another function's parameter list");
    return values_[key.position_];
}

const py::object& Args::self() const {
    if (names_->empty() || names_->front() != "self") throw std::logic_error("a free function has no self");
    return values_.front();
}

// The lookup runs on every call, so a module global rebound after import is seen.
// PyDict_GetItemString gives a borrowed reference, which is taken as a new one on return.
py::object Args::global(const char* name) const {
    PyObject* value = PyDict_GetItemString(globals_.ptr(), name);  // borrowed
    if (value == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object Args::global_or_none(const char* name) const {
    PyObject* value = PyDict_GetItemString(globals_.ptr(), name);  // borrowed
    return value == nullptr ? py::none() : py::reinterpret_borrow<py::object>(value);
}

py::object Args::made_function(const char* name) const {
    // For a free function made_ is None, which fails the dict check and yields None.
    if (!PyDict_Check(made_.ptr())) return py::none();
    PyObject* value = PyDict_GetItemString(made_.ptr(), name);  // borrowed
    return value == nullptr ? py::none() : py::reinterpret_borrow<py::object>(value);
}

namespace {

// Names are in declared order, and the first n_required have no default. The defaults of the rest
// sit in NativeFunction::defaults at index (position − n_required).
struct Spec {
    std::vector<std::string> names;
    std::size_t n_required = 0;
    Impl impl;
};

// The native function object: a descriptor that binds like a Python function.
struct NativeFunction {
    PyObject_HEAD
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;   // tuple, or None when no parameter has a default
    PyObject* globals;    // the defining module's namespace
    PyObject* signature;  // built on first request
    PyObject* dict;
    PyObject* made;  // for a method: its class's made functions by name (shared), else nullptr
    // Owned by the object and deleted in nf_dealloc.
    Spec* spec;
};

// How Python names the function in a wrong call's message: by its qualified name since 3.10, by its
// bare name before.
const char* call_name(NativeFunction* f) {
#if PY_VERSION_HEX < 0x030A0000
    return PyUnicode_AsUTF8(f->name);
#else
    return PyUnicode_AsUTF8(f->qualname);
#endif
}

// plural(1, "argument") gives "1 argument", and plural(2, "argument") gives "2 arguments".
std::string plural(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Python's own wording for wrong calls (see CPython's ceval.c).
[[noreturn]] void too_many_positional(NativeFunction* f, std::size_t given) {
    const Spec& s = *f->spec;
    // With 3 names and 1 required this reads "from 1 to 3 positional arguments"; with all 3
    // required it reads "3 positional arguments".
    std::string takes = s.n_required == s.names.size() ? plural(s.names.size(), "positional argument")
                                                       : "from " + std::to_string(s.n_required) + " to " +
                                                             std::to_string(s.names.size()) + " positional arguments";
    PyErr_Format(PyExc_TypeError, "%s() takes %s but %zu %s given", call_name(f), takes.c_str(), given,
                 given == 1 ? "was" : "were");
    throw py::error_already_set();
}

[[noreturn]] void missing_required(NativeFunction* f, const std::vector<std::string>& missing) {
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // Two names read "'a' and 'b'"; three read "'a', 'b', and 'c'".
        if (i > 0) names += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
        names += "'" + missing[i] + "'";
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", call_name(f), missing.size(),
                 missing.size() == 1 ? "" : "s", names.c_str());
    throw py::error_already_set();
}

std::vector<py::object> bind_arguments(NativeFunction* f, PyObject* args, PyObject* kwargs) {
    const Spec& s = *f->spec;
    const std::size_t n = s.names.size();
    const auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    // Extra positionals are refused before any binding, as Python does.
    if (given > n) too_many_positional(f, given);

    std::vector<py::object> values(n);
    // Tuple items are borrowed and each slot takes its own reference; an empty slot stays a null
    // object.
    for (std::size_t i = 0; i < given; ++i)
        values[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i)));

    if (kwargs != nullptr) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", call_name(f));
                throw py::error_already_set();
            }
            Py_ssize_t k_size = 0;
            const char* k = PyUnicode_AsUTF8AndSize(key, &k_size);
            if (k == nullptr) throw py::error_already_set();
            const std::string key_name(k, static_cast<std::size_t>(k_size));  // an embedded NUL stays
            std::size_t i = 0;
            while (i < n && s.names[i] != key_name) ++i;
            if (i == n) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", call_name(f), key);
                throw py::error_already_set();
            }
            // A slot already filled positionally, as in f(1, a=2) when a is the first parameter.
            if (values[i]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", call_name(f), key);
                throw py::error_already_set();
            }
            values[i] = py::reinterpret_borrow<py::object>(value);
        }
    }

    std::vector<std::string> missing;
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i]) continue;
        // A required slot left empty is collected. An optional one takes its default; for example,
        // with names a, b, c, one required and defaults (d1, d2), an absent c takes d2.
        if (i < s.n_required) {
            missing.push_back(s.names[i]);
        } else {
            values[i] = py::reinterpret_borrow<py::object>(
                PyTuple_GET_ITEM(f->defaults, static_cast<Py_ssize_t>(i - s.n_required)));
        }
    }
    // Every missing name is reported in one error, in declared order.
    if (!missing.empty()) missing_required(f, missing);
    return values;
}

PyObject* nf_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    // nf_clear nulls these fields when the collector breaks a cycle, so a call after that is
    // refused instead of reading them.
    if (f->globals == nullptr || f->defaults == nullptr) {
        // the garbage collector broke a cycle through this function (interpreter shutdown)
        PyErr_Format(PyExc_RuntimeError, "%U() is no longer usable", f->qualname);
        return nullptr;
    }
    try {
        py::object made = f->made != nullptr ? py::reinterpret_borrow<py::object>(f->made) : py::none();
        Args bound(bind_arguments(f, args, kwargs), f->spec->names, py::reinterpret_borrow<py::dict>(f->globals),
                   std::move(made));
        py::object result = f->spec->impl(bound);
        // An Impl that returns a null object makes the call return None.
        if (!result) return py::none().release().ptr();
        return result.release().ptr();
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

PyObject* nf_descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) {
    // Looked up on the class, the function itself is returned; looked up on an instance, it
    // becomes a bound method with that instance as self.
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

int nf_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    // An instance of a heap type holds a reference to its type, which nf_dealloc releases.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->defaults);
    Py_VISIT(f->globals);
    Py_VISIT(f->signature);
    Py_VISIT(f->dict);
    Py_VISIT(f->doc);
    Py_VISIT(f->made);
    return 0;
}

// name, qualname and module are kept, so repr and the unusable-call message still work after a
// clear.
int nf_clear(PyObject* self) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->signature);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->made);
    return 0;
}

void nf_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    // The object is untracked first, so the collector never visits it while its fields are being
    // released.
    PyObject_GC_UnTrack(self);
    nf_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    if (f->spec != nullptr) {
        // the Impl may hold Python objects: destroy it with the GIL held (we have it here)
        delete f->spec;
        f->spec = nullptr;
    }
    // The type is read before tp_free releases the memory, and its reference is dropped only
    // afterwards.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* nf_repr(PyObject* self) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

PyObject* nf_get_signature(PyObject* self, void*) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    // A null signature with null defaults means nf_clear ran, so nothing is rebuilt from the
    // cleared fields.
    if (f->signature == nullptr && f->defaults == nullptr) Py_RETURN_NONE;  // cleared by the collector
    if (f->signature == nullptr) {
        try {
            py::module_ inspect = py::module_::import("inspect");
            py::object parameter = inspect.attr("Parameter");
            py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
            py::list params;
            const Spec& s = *f->spec;
            for (std::size_t i = 0; i < s.names.size(); ++i) {
                // The leading required names get no default, and each later one takes its entry
                // from the defaults tuple.
                if (i < s.n_required) {
                    params.append(parameter(s.names[i], kind));
                } else {
                    py::handle d = PyTuple_GET_ITEM(f->defaults, static_cast<Py_ssize_t>(i - s.n_required));
                    params.append(parameter(s.names[i], kind, py::arg("default") = d));
                }
            }
            // Cached: later requests return the same Signature, which nf_clear releases.
            f->signature = inspect.attr("Signature")(params).release().ptr();
        } catch (...) {
            set_python_error_from_current_exception();
            return nullptr;
        }
    }
    Py_INCREF(f->signature);
    return f->signature;
}

// pickle finds the function again as <module>.<qualname>
PyObject* nf_reduce(PyObject* self, PyObject*) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    Py_INCREF(f->qualname);
    // A string from __reduce__ makes pickle store a reference to a global by that name, not the
    // object's state.
    return f->qualname;
}

PyMethodDef nf_methods[] = {
    {"__reduce__", nf_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A T_OBJECT member reads as None while its field is null.
PyMemberDef nf_members[] = {
    {"__name__", T_OBJECT, offsetof(NativeFunction, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(NativeFunction, qualname), READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(NativeFunction, module), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(NativeFunction, doc), READONLY, nullptr},
    {"__defaults__", T_OBJECT, offsetof(NativeFunction, defaults), READONLY, nullptr},
    {"__globals__", T_OBJECT, offsetof(NativeFunction, globals), READONLY, nullptr},
    // how a type made from a spec declares where its instances keep __dict__
    {"__dictoffset__", T_PYSSIZET, offsetof(NativeFunction, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The generic helpers find the instance dict through the dict offset declared in nf_members.
PyGetSetDef nf_getset[] = {
    {"__signature__", nf_get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* native_function_type() {
    // made once, and kept for the life of the process (never released after the interpreter ends)
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    // Created once per process under the GIL and stored, so every native function shares this one
    // type, which uses_made_method compares by identity.
    return reinterpret_cast<PyTypeObject*>(
        storage
            .call_once_and_store_result([] {
                static PyType_Slot slots[] = {
                    {Py_tp_call, reinterpret_cast<void*>(nf_call)},
                    {Py_tp_descr_get, reinterpret_cast<void*>(nf_descr_get)},
                    {Py_tp_traverse, reinterpret_cast<void*>(nf_traverse)},
                    {Py_tp_clear, reinterpret_cast<void*>(nf_clear)},
                    {Py_tp_dealloc, reinterpret_cast<void*>(nf_dealloc)},
                    {Py_tp_repr, reinterpret_cast<void*>(nf_repr)},
                    {Py_tp_methods, nf_methods},
                    {Py_tp_members, nf_members},
                    {Py_tp_getset, nf_getset},
                    {0, nullptr},
                };
                // Py_TPFLAGS_METHOD_DESCRIPTOR marks the functions as method-like, so
                // obj.name(...) may call them with obj prepended instead of first building a bound
                // method.
                static PyType_Spec spec = {"zelqa.native_function", static_cast<int>(sizeof(NativeFunction)), 0,
                                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR,
                                           slots};
                PyObject* t = PyType_FromSpec(&spec);
                if (t == nullptr) throw py::error_already_set();
                return py::reinterpret_steal<py::object>(t);
            })
            .get_stored()
            .ptr());
}

}  // namespace

namespace {

py::object make_native(const py::module_& module, const std::string& qualname, const std::vector<Param>& params,
                       const Impl& impl, const std::string& doc) {
    // Table errors are raised as std::logic_error while the function is built, for example
    // parameters ("a", "b" with a default, "c").
    if (!impl) throw std::logic_error(qualname + "() has no implementation");
    auto spec = std::make_unique<Spec>();
    spec->impl = impl;
    py::list defaults;
    bool seen_default = false;
    for (const Param& p : params) {
        if (p.has_default) {
            seen_default = true;
            defaults.append(p.default_value);
        } else if (seen_default) {
            throw std::logic_error("parameter without default follows one with default: " + p.name);
        } else {
            ++spec->n_required;
        }
        spec->names.push_back(p.name);
    }
    const std::size_t dot = qualname.rfind('.');
    // The bare name follows the last dot: "Fairness.fit" gives "fit", and a name without a dot is
    // used whole.
    const std::string name = dot == std::string::npos ? qualname : qualname.substr(dot + 1);

    PyTypeObject* type = native_function_type();
    // Every field is set before GC tracking starts, because nf_traverse reads them.
    auto* f = PyObject_GC_New(NativeFunction, type);
    if (f == nullptr) throw py::error_already_set();
    f->name = py::str(name).release().ptr();
    f->qualname = py::str(qualname).release().ptr();
    f->module = py::object(module.attr("__name__")).release().ptr();
    f->doc = doc.empty() ? py::none().release().ptr() : py::str(doc).release().ptr();
    // defaults is None when no parameter has one, and bind_arguments then never indexes it because
    // every slot is required.
    f->defaults = seen_default ? py::tuple(defaults).release().ptr() : py::none().release().ptr();
    f->globals = py::object(module.attr("__dict__")).release().ptr();
    f->signature = nullptr;
    f->dict = nullptr;
    f->made = nullptr;
    // Ownership of the Spec passes to the object.
    f->spec = spec.release();
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

}  // namespace

// The answer is false if the instance dict holds `name`, or if the instance dict is not a plain
// dict. It is also false if the class attribute is not a native function, is not the entry its own
// made dict keeps under `name`, or was made under another qualname. For example, a subclass that
// overrides fit in Python fails the type check, while one that inherits Fairness.fit passes.
bool uses_made_method(const py::handle& obj, const char* name, std::string_view qualname) {
    py::object instance_dict = py::getattr(obj, "__dict__", py::none());
    if (PyDict_Check(instance_dict.ptr())) {
        if (PyDict_GetItemString(instance_dict.ptr(), name) != nullptr) return false;  // borrowed
    } else if (!instance_dict.is_none()) {
        return false;  // not a plain dict (a property, a mapping proxy): only the usual look-up is safe
    }
    py::object found = py::getattr(py::type::of(obj), name, py::none());
    // An exact type match: only objects made by make_native qualify.
    if (Py_TYPE(found.ptr()) != native_function_type()) return false;
    auto* f = reinterpret_cast<NativeFunction*>(found.ptr());
    if (f->made == nullptr || !PyDict_Check(f->made)) return false;
    if (PyDict_GetItemString(f->made, name) != found.ptr()) return false;  // borrowed
    Py_ssize_t size = 0;
    // The string is compared with its size, so an embedded NUL cannot cut it short.
    const char* made_as = PyUnicode_AsUTF8AndSize(f->qualname, &size);
    if (made_as == nullptr) throw py::error_already_set();
    return std::string_view(made_as, static_cast<std::size_t>(size)) == qualname;
}

py::object make_function(const py::module_& module, const Function& function) {
    return make_native(module, function.qualname, function.params, function.impl, function.doc);
}

py::object make_class(const py::module_& module, const std::string& name, const py::tuple& bases,
                      const std::vector<Method>& methods, const char* doc) {
    py::dict ns;
    ns["__module__"] = module.attr("__name__");
    ns["__qualname__"] = py::str(name);
    if (doc != nullptr) ns["__doc__"] = py::str(doc);
    // the functions made here, kept by each of them: a method can tell its class's own functions
    // from ones put in their place, by identity
    py::dict made;
    // Each method's list gains a leading required self, so Method::key's offset of 1 lines up with
    // the bound values.
    for (const Method& m : methods) {
        std::vector<Param> params;
        params.reserve(m.params.size() + 1);
        params.emplace_back("self");
        params.insert(params.end(), m.params.begin(), m.params.end());
        py::object function = make_native(module, name + "." + m.name, params, m.impl, m.doc);
        ns[py::str(m.name)] = function;
        made[py::str(m.name)] = function;
    }
    // Links are set only once the dict is complete. Each function takes its own reference to it,
    // which nf_clear releases; the dict also refers back to the functions, forming a cycle the
    // collector can break.
    for (auto item : made) {
        auto* f = reinterpret_cast<NativeFunction*>(item.second.ptr());
        Py_INCREF(made.ptr());
        f->made = made.ptr();
    }
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    // The class is made by calling the built-in type, so it has exactly the given bases and no
    // pybind11 base.
    return type(py::str(name), bases, ns);
}

}  // namespace zelqa::bind
