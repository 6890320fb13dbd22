// Help texts of the Fairness methods (numpydoc, as scikit-learn writes them).
#pragma once

#include <string>

namespace zelqa::fairness::docs {

// The constructor's help text. A raw literal keeps the numpydoc indentation and dashed underlines
// exactly as typed. As a string literal it has static storage, so the pointer stays valid for the
// whole program and can be handed out without copying. The summary starts right after the opening
// delimiter, so the text has no leading blank line.
inline constexpr const char* kInit = R"doc(Fairness analysis of one fitted model on one data set.

Parameters
----------
estimator : estimator object
    The fitted model. It must offer ``predict``; a classifier also ``predict_proba``.
    scikit-learn's ``is_regressor`` decides whether it is a regressor.
feature_names : iterable of str
    The names of the columns of ``x``, in order.
target_name : str
    The name of the target column in ``df``.
feature_types : dict or None, default=None
    Column name to feature type record: ``{"type": "categorical"}`` for a categorical
    column (groups by value), ``{"type": "numerical"}`` for a numeric one (groups by range).
    Stored as ``meta_info``; needed by ``add_reference`` and ``add_protected``.
y_transformer : object or None, default=None
    For a regressor, the fitted target transformer: its ``transformer_`` has a "union"
    step whose ``transformer_list`` holds an "ntransformer" pipeline. When that pipeline
    has a "scaling" step, ``fit`` maps the predictions back through its
    ``inverse_transform``. Required for regressors, not read for classifiers.
)doc";

// The help text for fit. Its Returns section is None, and the text there describes the side effect
// instead: the layout of df, with rows labelled 0 to n-1 and "Prediction" appended after the
// original-scale columns when ori_x is given.
inline constexpr const char* kFit = R"doc(Run the model on the data and build the working data frame ``df``.

Parameters
----------
x : array-like of shape (n_samples, n_features)
    The model input, one column per name of ``feature_names``.
y : array-like of shape (n_samples,)
    The true target (numpy array, pandas Series or list).
sample_weight : array-like of shape (n_samples,) or None, default=None
    Stored as ``sample_weight``; the metrics do not use it.
ori_x : pandas.DataFrame or None, default=None
    The data in its original scale, one row per row of ``x`` in the same order, holding
    the target column. When given, ``df`` is its columns followed by "Prediction"; its
    rows are matched to the predictions by position (its own row labels are not used).

Returns
-------
None
    ``df`` has one row per sample, labelled 0 to n-1: the features, the target and
    "Prediction" (a regressor's prediction in the target's original scale, or a
    classifier's probability of its last class).
)doc";

// The help text for add_reference. It states the bounds rule as written, with rows strictly
// between low and high, so that readers are not misled by the "<=" that appears in the group
// names.
inline constexpr const char* kAddReference = R"doc(Name the reference group of a column.

A categorical column's group holds the rows equal to a value; a numeric column's group
holds the rows strictly between two bounds (the "<=" in its name notwithstanding). The
group gets a weight column in ``df`` (1.0 on its rows, 0.0 elsewhere). A new reference
for a column that has one replaces it and drops the old reference's pairs.

Parameters
----------
column : str
    A column of ``df`` with a record in ``feature_types``.
reference : object or tuple of (float, float)
    A value of a categorical column, or a ``(low, high)`` pair of numbers with
    ``low < high`` for a numeric column.

Returns
-------
None
)doc";

// The help text for add_protected. Under Returns it quotes the four refusal messages as printed,
// so a reader can match console output to its cause. Each refusal leaves the registry unchanged.
inline constexpr const char* kAddProtected = R"doc(Pair a protected group of a column with the column's reference group.

Parameters
----------
column : str
    A column that has a reference group (see ``add_reference``).
protected : object or tuple of (float, float)
    A value of a categorical column, or a ``(low, high)`` pair of numbers with
    ``low < high`` for a numeric column; a range may touch the reference range but not
    overlap it.

Returns
-------
None
    Refusals are printed ("Please set reference group first", "Protected group cannot be
    same as reference group", "Repeated proteceted group", "Overlapped group range") and
    change nothing.
)doc";

// The help text for add_weighted_pair. It documents the naming rule category + ":" + column. For
// example, category None and column "w_ref" give the group "By Weights:w_ref".
inline constexpr const char* kAddWeightedPair = R"doc(Register a group pair given by two columns of per-row weights in ``df``.

Parameters
----------
reference : str
    The column of ``df`` holding the reference group's weights.
protected : str
    The column of ``df`` holding the protected group's weights.
category : str or None, default=None
    The pair's category; None means "By Weights". The groups are named
    category + ":" + column and get float copies of the weight columns in ``df``.

Returns
-------
None
)doc";

// The help text for get_group_df. It lists the four column headers of the returned frame, one row
// per pair in pair order.
inline constexpr const char* kGetGroupDf = R"doc(List the registered group pairs.

Returns
-------
pandas.DataFrame
    One row per pair in pair order, with the columns "Group Index", "Group Category",
    "Reference Group" and "Protected Group" (the groups' display values as text).
)doc";

// The help text for remove_pair. When both arguments are given, remove_id wins.
inline constexpr const char* kRemovePair = R"doc(Remove group pairs by protected group name or by pair index.

Parameters
----------
protected : str or None, default=None
    A protected group name as held in ``protected_groups``; every pair with it goes.
remove_id : int or None, default=None
    A pair index; when given, ``protected`` is ignored.

Returns
-------
None
    "No this pair" is printed when nothing matches.
)doc";

// The help text for get_outcome. It spells out the default threshold per estimator kind (0.5 for a
// classifier, the target median for a regressor) and how target_favorable and class_result
// combine.
inline constexpr const char* kGetOutcome = R"doc(Per-row outcome of the model that the metrics compare.

Parameters
----------
target_threshold : float or None, default=None
    The threshold on "Prediction"; None means 0.5 for a classifier and the median of
    the target column for a regressor.
target_favorable : {1, 0} or None, default=None
    Which side of the threshold is favourable: 1 (at or above, the default) or 0 (below).
class_result : bool, default=False
    True for a 0/1 decision, False for the prediction itself (a classifier's
    ``1 - Prediction`` when ``target_favorable`` is 0).

Returns
-------
pandas.Series of shape (n_samples,)
    Labelled like ``df``.
)doc";

// The help text for metrics_calculation. It names the seven classifier metrics and the one
// regressor metric. The return may be a list or one of two refusal strings, depending on whether
// the metric fits the estimator.
inline constexpr const char* kMetricsCalculation = R"doc(Compute a fairness metric for every registered group pair.

Parameters
----------
metric : str
    "adverse_impact_ratio", "precision_ratio", "recall_ratio",
    "false_positive_rate_ratio", "false_negative_rate_ratio",
    "negative_predictive_value_ratio" or "true_negative_rate_ratio" for a classifier;
    "standardized_mean_difference" for a regressor.
favorable_class : {0, 1}, default=1
    The outcome counted as favourable by "adverse_impact_ratio"; other values are
    refused with a ValueError.
target_threshold : float or None, default=None
    Passed to ``get_outcome``; None uses its default threshold.
segment : pandas.DataFrame or None, default=None
    A segment frame (columns "Segment Index" and "Segment", one row per row of ``df``)
    to compute the metric per segment.

Returns
-------
list or str
    One entry per group pair in pair order: a number, or a segment metric array when
    ``segment`` is given. "Not support for classification" or "Not support for
    regression" when the metric does not fit the estimator.
)doc";

// The group-ratio calculators share their parameters; the first line and the two parameters
// that some of them ignore differ.
inline constexpr const char* kRatioShared = R"doc(
Parameters
----------
outcome : array-like of shape (n_samples,)
    The per-row 0/1 outcome (see ``get_outcome``).
reference_index : array-like of shape (n_samples,)
    The reference group's per-row weights.
protected_index : array-like of shape (n_samples,)
    The protected group's per-row weights.
)doc";

// The label and favorable_class entries for the six ratios that read the true target. Because it
// has no leading newline, it follows directly on the newline that ends kRatioShared.
inline constexpr const char* kRatioLabel = R"doc(label : array-like of shape (n_samples,)
    The true target; 1 marks the actual positives.
favorable_class : object, default=1
    Not used by this metric.
)doc";

// The closing part shared by every ratio text. It starts with the segment parameter, which makes
// segment the last parameter listed, and then gives the Returns section. It must therefore be
// appended after the label block.
inline constexpr const char* kRatioReturns = R"doc(segment : pandas.DataFrame or None, default=None
    A segment frame with the columns "Segment Index" and "Segment", one row per row.

Returns
-------
float or int or numpy.ndarray
    The protected group's weighted rate over the reference group's; the integer 0 when
    either group's rate is zero. With ``segment``, an array of rows (segment index,
    segment label, metric), one per segment.
)doc";

// Builds one ratio's help text. The one-line summary names `rate`, followed by the shared
// parameters, the label block and the closing part. For example, ratio_doc("precision") begins
// "Ratio of the protected group's precision to the reference group's.\n\nParameters". The "\n"
// ending the summary and the newline opening kRatioShared produce the blank line numpydoc expects.
// `rate` must point to a NUL-terminated string. The result is a new string on each call.
inline std::string ratio_doc(const char* rate) {
    // The first operand is wrapped in std::string so that every + concatenates strings. Adding two
    // bare const char* pointers would not compile.
    return std::string("Ratio of the protected group's ") + rate + " to the reference group's.\n" + kRatioShared +
           kRatioLabel + kRatioReturns;
}

// The adverse impact ratio gets its own builder because its parameter roles are the reverse of the
// other ratios': label is unused and favorable_class is read. Its summary is written out in full
// instead of going through ratio_doc's "rate" wording.
inline std::string adverse_impact_ratio_doc() {
    // The inline raw literal takes the place of kRatioLabel. It can be chained with + only because
    // the left operand is already a std::string.
    return std::string("Ratio of the protected group's rate of favourable outcomes to the reference group's.\n") +
           kRatioShared + R"doc(label : array-like or None, default=None
    Not used by this metric.
favorable_class : object, default=1
    The outcome value counted as favourable.
)doc" + kRatioReturns;
}

inline constexpr const char* kStandardizedMeanDifference =
    R"doc(Standardized mean difference of the predictions between two groups, in percent.

The protected group's weighted mean prediction minus the reference group's, divided by
the sample standard deviation (ddof=1) of all the predictions, times 100.

Parameters
----------
outcome : array-like of shape (n_samples,)
    The per-row predictions.
reference_index : array-like of shape (n_samples,)
    The reference group's per-row weights.
protected_index : array-like of shape (n_samples,)
    The protected group's per-row weights.
label : array-like or None, default=None
    Not used by this metric.
favorable_class : object, default=1
    Not used by this metric.
segment : pandas.DataFrame or None, default=None
    A segment frame with the columns "Segment Index" and "Segment", one row per row.

Returns
-------
float or numpy.ndarray
    The difference in percent. With ``segment``, an array of rows (segment index,
    segment label, metric), one per segment.
)doc";

}  // namespace zelqa::fairness::docs
