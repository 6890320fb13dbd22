// The error for an entry that the user's data or mappings lack (a model of FairnessComp.fit, a feature
// column of prediction_distance).  Its class, MissingEntryError, lives in zelqa.diagnoser.utils, where
// pickle finds it again; the fairness namespace binds nothing of it.
#pragma once

#include <string>

namespace zelqa::fairness {

// Takes the class from zelqa.diagnoser.utils, once: start-up calls this, so that a module without it
// fails the import rather than the first refusal.
void load_missing_entry_error();

// Raises `message` as a MissingEntryError: a ValueError and, since a plain look-up raised one there
// before, a KeyError, whose message shows as it is (not quoted as a KeyError's key).
[[noreturn]] void raise_missing_entry(const std::string& message);

}  // namespace zelqa::fairness
