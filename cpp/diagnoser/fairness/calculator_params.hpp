// The parameters every metric calculator takes, in signature order, and the positions its
// implementation reads them from: both come from the one list below, so that a change of the
// signature cannot silently shift an argument.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "diagnoser/fairness/fairness_methods.hpp"

namespace zelqa::fairness::calculator {

inline constexpr std::array<std::string_view, 6> kParams = {
    "outcome", "reference_index", "protected_index", "label", "favorable_class", "segment",
};

// The position of a parameter in the bound arguments (after `self`); a name not in the list does
// not compile where it is used as a constant.
constexpr std::size_t position(std::string_view name) {
    for (std::size_t i = 0; i < kParams.size(); ++i) {
        if (kParams[i] == name) return i + 1;
    }
    throw std::logic_error("not a calculator parameter");
}

inline constexpr std::size_t kOutcome = position("outcome");
inline constexpr std::size_t kReferenceIndex = position("reference_index");
inline constexpr std::size_t kProtectedIndex = position("protected_index");
inline constexpr std::size_t kLabel = position("label");
inline constexpr std::size_t kFavorableClass = position("favorable_class");
inline constexpr std::size_t kSegment = position("segment");

// The signature: `label` is required where the calculator reads it, the rest have the defaults
// label=None, favorable_class=1, segment=None.
inline std::vector<Param> params(bool label_required) {
    std::vector<Param> out;
    for (std::string_view name : kParams) {
        const std::string text(name);
        if (name == "favorable_class") {
            out.emplace_back(text.c_str(), py::int_(1));
        } else if (name == "segment" || (name == "label" && !label_required)) {
            out.emplace_back(text.c_str(), py::none());
        } else {
            out.emplace_back(text.c_str());
        }
    }
    return out;
}

}  // namespace zelqa::fairness::calculator
