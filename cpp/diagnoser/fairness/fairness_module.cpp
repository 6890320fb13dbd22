// zelqa.diagnoser.fairness: start-up binds the imported names in a fixed order, then the classes.
#include "bind/module_init.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/missing_entry.hpp"

namespace py = pybind11;
using zelqa::bind::import_from;
using zelqa::bind::make_class;

namespace {

constexpr const char* kPackage = "zelqa.diagnoser";

// Start-up stores each imported name on `m` as a module global, which the class methods later look
// up by name; `fit`, for instance, reads "pd" and "is_regressor" this way. A failing import raises
// out of start-up before either class is created.
void init_fairness(py::module_& m) {
    // Every third-party import runs once, here, when the module is imported, so a missing package
    // makes the import of this module itself fail.
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("is_regressor") = import_from("sklearn.base", "is_regressor");
    m.attr("plt") = import_from("matplotlib", "pyplot");
    m.attr("display") = import_from("IPython.display", "display");
    m.attr("sns") = py::module_::import("seaborn");
    m.attr("reduce") = import_from("functools", "reduce");
    m.attr("natsorted") = import_from("natsort", "natsorted");
    m.attr("OrdinalEncoder") = import_from("sklearn.preprocessing", "OrdinalEncoder");
    // The two in-package names are imported with 2 and `kPackage` passed to `import_from`, rather
    // than by absolute name like the third-party ones above.
    m.attr("ZelWidget") = import_from("dashboard.widgets", "ZelWidget", 2, kPackage);
    m.attr("calculate_distance") = import_from("diagnoser.utils", "calculate_distance", 2, kPackage);
    zelqa::fairness::load_missing_entry_error();  // raised by the module, bound in utils only

    using namespace zelqa::fairness;
    // Fairness has no bases (the empty tuple). Each entry is a Method made by its factory,
    // bringing its own name, parameter list, documentation and implementation. The methods that
    // read `df` need `fit` to have run first.
    m.attr("Fairness") = make_class(m, "Fairness", py::tuple(),
                                    {
                                        fairness_init(),
                                        fairness_fit(),
                                        fairness_add_reference(),
                                        fairness_add_protected(),
                                        fairness_add_weighted_pair(),
                                        fairness_get_group_df(),
                                        fairness_remove_pair(),
                                        fairness_get_outcome(),
                                        fairness_metrics_calculation(),
                                        fairness_precision_ratio_cal(),
                                        fairness_negative_predictive_value_ratio_cal(),
                                        fairness_true_negative_rate_ratio_cal(),
                                        fairness_recall_ratio_cal(),
                                        fairness_false_positive_rate_ratio_cal(),
                                        fairness_false_negative_rate_ratio_cal(),
                                        fairness_standardized_mean_difference_cal(),
                                        fairness_adverse_impact_ratio_cal(),
                                        fairness_prediction_distance(),
                                        fairness_plot_marginal_distance(),
                                        fairness_plot_distance_distribution_shift(),
                                        fairness_plot_segmented_metrics(),
                                        fairness_segmented_metrics_table(),
                                        fairness_plot_metrics(),
                                        fairness_metrics_table(),
                                    });
    // FairnessComp is a separate class, also without bases. Its methods come from the comp_ and
    // comparison_ factories rather than the Fairness ones.
    m.attr("FairnessComp") = make_class(m, "FairnessComp", py::tuple(),
                                        {
                                            comp_init(),
                                            comp_fit(),
                                            comp_metrics(),
                                            comp_segmented(),
                                            comparison_plot_segmented_metrics(),
                                            comparison_segmented_metrics_table(),
                                            comparison_plot_metrics(),
                                            comparison_metrics_table(),
                                        });
}

}  // namespace

// Registers `init_fairness` as the start-up function of the extension module named `fairness`.
ZELQA_MODULE(fairness, init_fairness)
