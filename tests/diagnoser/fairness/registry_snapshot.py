"""Comparable snapshots of what the group operations may change on a Fairness object."""
import copy

import pandas as pd


def registry(f):
    """Everything a group operation may change, as a comparable snapshot (an unfitted object has no df)."""
    return copy.deepcopy((
        f.reference_groups, f.protected_groups, f.group_categories, f.reference_dict,
        f.reference_value_dict, f.initial_value_dict, f.weighted_group,
        list(getattr(f, "df", pd.DataFrame()).columns),
    ))


def registries(comp):
    """The snapshot of every model of a comparison, by model name."""
    return {m: registry(f) for m, f in comp.fairness_dict.items()}
