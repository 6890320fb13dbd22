"""The metrics computed step by step in plain pandas/numpy: the reference the native metrics are checked
against, in the tests and in benchmarks/bench_metrics.py (which imports this file)."""
import numpy as np
import pandas as pd

# numerator rows, denominator rows of each group ratio, from the outcome o and the label y
RATIO_MASKS = {
    "precision_ratio": lambda o, y: ((o == 1) & (y == 1), o == 1),
    "negative_predictive_value_ratio": lambda o, y: ((o != 1) & (y != 1), o != 1),
    "true_negative_rate_ratio": lambda o, y: ((o != 1) & (y != 1), y != 1),
    "recall_ratio": lambda o, y: ((o == 1) & (y == 1), y == 1),
    "false_positive_rate_ratio": lambda o, y: ((o == 1) & (y != 1), y != 1),
    "false_negative_rate_ratio": lambda o, y: ((o != 1) & (y == 1), y == 1),
}
RATIOS = [*RATIO_MASKS, "adverse_impact_ratio"]


def finish(segment, table, metrics):
    seg = segment.drop_duplicates().reset_index(drop=True).sort_values("Segment Index")
    joined = pd.merge(seg, table, on="Segment Index")
    return pd.concat([joined, metrics], axis=1)[["Segment Index", "Segment", "metrics"]].values


@np.errstate(all="ignore")  # inf and NaN are results here, as in the native metrics
def pandas_ratio(metric, outcome, ref, pro, label, fav=1, segment=None):
    """A group ratio ("adverse_impact_ratio" or a key of RATIO_MASKS), whole data or per segment."""
    if metric == "adverse_impact_ratio":
        num, den = outcome == fav, None
    else:
        num, den = RATIO_MASKS[metric](outcome, label)
    if segment is None:
        pf, rf = pro[num].sum(), ref[num].sum()
        ps = pro.sum() if den is None else pro[den].sum()
        rs = ref.sum() if den is None else ref[den].sum()
        return 0 if pf == 0 or rf == 0 else (pf / ps) / (rf / rs)
    data = pd.concat([pd.Series(pro, name="protected"), pd.Series(ref, name="reference"), segment], axis=1)

    def grouped(mask, column, name):
        rows = data if mask is None else data[mask]
        t = group_sum(rows, column).reset_index()
        t.columns = ["Segment Index", name]
        return t

    # the joined table in ascending key order (pandas before 3 appends keys new to the left at the end)
    t = pd.merge(grouped(num, "protected", "pro_fav"), grouped(den, "protected", "pro_sample"),
                 on="Segment Index", how="outer", sort=True)
    t = pd.merge(t, grouped(num, "reference", "ref_fav"), on="Segment Index", how="outer", sort=True)
    t = pd.merge(t, grouped(den, "reference", "ref_sample"), on="Segment Index", how="outer", sort=True)
    t = t.fillna(dict.fromkeys(["pro_fav", "pro_sample", "ref_fav", "ref_sample"], 0))  # keys hold no NaN
    metrics = t.apply(lambda r: (r["pro_fav"] / r["pro_sample"]) / (r["ref_fav"] / r["ref_sample"])
                      if r["pro_fav"] != 0 and r["ref_fav"] != 0 else 0, axis=1).rename("metrics")
    return finish(segment, t, metrics)


def group_sum(rows, column):
    """rows.groupby("Segment Index")[column].sum(), with inf summed as inf: pandas before 2.1 turns
    the compensated sum of a group holding inf into NaN."""
    sums = rows.groupby("Segment Index")[column].sum()
    if np.isinf(rows[column]).any():
        plain = rows.groupby("Segment Index")[column].apply(lambda s: s.to_numpy()[~np.isnan(s.to_numpy())].sum())
        sums = sums.where(sums.notna(), plain)
    return sums


@np.errstate(all="ignore")
def pandas_smd(outcome, ref, pro, segment=None):
    """The standardized mean difference, whole data or per segment."""
    if segment is None:
        s = np.std(outcome, ddof=1)
        pm = np.sum(outcome * pro) / np.sum(pro)
        rm = np.sum(outcome * ref) / np.sum(ref)
        return (pm - (1e-8 if rm == 0 else rm)) / s * 100
    data = pd.concat([outcome.rename("outcome"), (outcome * pro).rename("protected_outcome"),
                      (outcome * ref).rename("reference_outcome"), pd.Series(pro, name="protected"),
                      pd.Series(ref, name="reference"), segment], axis=1)
    g = data.groupby("Segment Index")
    tables = []
    for series, name in [(g["protected"].sum(), "pro_sum"), (g["reference"].sum(), "ref_sum"),
                         (g["outcome"].std(), "std_"), (g["protected_outcome"].sum(), "pro_outcome_sum"),
                         (g["reference_outcome"].sum(), "ref_outcome_sum")]:
        t = series.reset_index()
        t.columns = ["Segment Index", name]
        tables.append(t)
    t = tables[0]
    for other in tables[1:]:
        t = pd.merge(t, other, on="Segment Index", how="outer")
    t = t.fillna(dict.fromkeys(t.columns.drop("Segment Index"), 0))  # keys hold no NaN
    metrics = t.apply(lambda r: (r["pro_outcome_sum"] / r["pro_sum"] - r["ref_outcome_sum"] / r["ref_sum"])
                      / r["std_"] * 100 if r["pro_sum"] != 0 and r["ref_sum"] != 0 and r["std_"] != 0 else 0,
                      axis=1).rename("metrics")
    return finish(segment, t, metrics)


def close(a, b, scale=0.0):
    """Equal within 1e-12 relative (of the larger value, or of `scale` where that is larger); NaN equals NaN."""
    if isinstance(a, float) and np.isnan(a):
        return isinstance(b, float) and np.isnan(b)
    return a == b or abs(a - b) <= 1e-12 * max(abs(a), abs(b), scale)
