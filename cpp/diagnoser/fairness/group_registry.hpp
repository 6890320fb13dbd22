// Pieces shared by the group registry operations (group_registry.cpp, group_pairs.cpp), and the
// operations themselves with the model they register for named (FairnessComp calls them so).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bind/pyutil.hpp"
#include "bind/user_warning.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"

namespace zelqa::fairness::groups {

namespace py = pybind11;

inline constexpr const char* kRepeatedProtected = "Repeated proteceted group";

// The warnings of a registration name the model whose data it registers on: FairnessComp registers
// the same groups on every model, and a group may hold no row in one model's data only.  "" names
// none (a Fairness used on its own).
inline std::string in_model(const std::string& model) {
    return model.empty() ? std::string() : " in the data of model " + model;
}

// The warning of a group that registers but holds no row (`reason` says why), so that every metric of
// its pairs compares nothing.  Raises what the warning raised (a filter that makes it an error).
inline void warn_no_row(const py::handle& group_name, const std::string& reason, const std::string& model) {
    bind::warn_user("group " + bind::repr_text(group_name) + " holds no row" + in_model(model) + ": " + reason +
                    ". It is registered, but the metrics of its pairs will be 0 or undefined");
}

// Python's own print, so a redirected sys.stdout (pytest's capsys, notebooks) sees the line.
inline void print_line(const char* text) { py::module_::import("builtins").attr("print")(text); }

// a + b with Python's semantics: group names are text concatenations, and a column or category
// that is not text fails here with Python's TypeError, before anything is stored.
inline py::object add(const py::handle& a, const py::handle& b) {
    PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Positions of the entries of `items` equal to `value`.
inline std::vector<std::size_t> positions_equal(const py::handle& items, const py::handle& value) {
    // a private snapshot: an __eq__ that changes the registry cannot pull entries from under us
    py::list snapshot = bind::new_list(items);
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (bind::equal(snapshot[i], value)) positions.push_back(i);
    }
    return positions;
}

// A new list of the entries of `items` whose position is not in `positions`.
inline py::list without(const py::handle& items, const std::vector<std::size_t>& positions) {
    py::list snapshot = bind::new_list(items);
    py::list kept;
    std::size_t next = 0;  // positions are ascending
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (next < positions.size() && positions[next] == i) {
            ++next;
            continue;
        }
        kept.append(snapshot[i]);
    }
    return kept;
}

// The three pair lists as new lists without the pairs at `positions`.  New objects on purpose:
// `reused_arguments` keeps referring to the lists it was built with.
struct PairLists {
    py::list reference_groups;
    py::list protected_groups;
    py::list group_categories;
};

inline PairLists pair_lists_without(const py::handle& self, const std::vector<std::size_t>& positions) {
    return {without(self.attr("reference_groups"), positions), without(self.attr("protected_groups"), positions),
            without(self.attr("group_categories"), positions)};
}

inline void store_pair_lists(const py::handle& self, const PairLists& lists) {
    self.attr("reference_groups") = lists.reference_groups;
    self.attr("protected_groups") = lists.protected_groups;
    self.attr("group_categories") = lists.group_categories;
}

// ---- the weight columns that registrations made ------------------------------------------------

// Which group each weight column that a registration made in df stands for, so that such a column
// serves again only for its own group: group name -> the group's key (value_key, range_key,
// weights_key).  Kept in the private attribute `_group_columns`, a plain dict so that the object
// copies and pickles with it; fit drops it with the df it describes.  The first registration that
// makes a column creates it.
class MadeColumns {
public:
    // The record of `df`, self's current df: empty when self keeps none.
    MadeColumns(const py::handle& self, const py::handle& df);
    // The key of the group the column `name` was made for, or a null object (also when df no longer
    // has the column).
    py::object group_of(const py::handle& name) const;
    // Records that the column `name` was made for the group `key`.
    void add(const py::handle& name, const py::object& key);
    // Keeps the record on self.
    void keep(const py::handle& self) const;
    // Drops self's record, with the df it describes (fit replaces df).
    static void forget(const py::handle& self);

private:
    py::object df_;
    py::dict groups_;
    bool copied_ = false;  // groups_ is this record's own, not the one self keeps
};

// The keys of a value group, a range group and a weighted pair's group (copied from `column`).
py::tuple value_key(const py::handle& column, const py::handle& value);
py::tuple range_key(const py::handle& column, const py::handle& bounds);
py::tuple weights_key(const py::handle& column);

// Whether two keys are one group: the same kind and column, and equal values (two missing values
// are one, as both hold no row) or equal bounds (1940 and 1940.0 are one bound).
bool same_group(const py::handle& a, const py::handle& b);

// "the value 'b' of column 'a'", "the range (1935, 1940) of column 'year'", ..., for messages.
std::string group_text(const py::handle& key);

// ---- the group operations ---------------------------------------------------------------------

// The three registrations with the model whose data they register on named for their warnings ("" for
// none).  The methods call them with ""; FairnessComp with the model's repr, where the model's Fairness
// still answers with these methods.  `a` is the calling method's arguments, read only for its module's
// names (pd, np).
py::object add_reference(const Args& a, const py::object& self, const py::object& column, const py::object& reference,
                         const std::string& model);
py::object add_protected(const Args& a, const py::object& self, const py::object& column,
                         const py::object& protected_value, const std::string& model);
py::object add_weighted_pair(const Args& a, const py::object& self, const py::object& reference,
                             const py::object& protected_column, const py::object& category, const std::string& model);

}  // namespace zelqa::fairness::groups
