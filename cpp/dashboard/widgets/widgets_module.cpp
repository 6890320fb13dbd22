// zelqa.dashboard.widgets: the dashboard widget that the fairness module imports at start-up.
#include "bind/class_builder.hpp"
#include "bind/module_init.hpp"

namespace py = pybind11;

static void init_widgets(py::module_& m) {
    m.attr("ZelWidget") = zelqa::bind::make_class(m, "ZelWidget", py::tuple(), {}, "Interactive dashboard widget.");
}

ZELQA_MODULE(widgets, init_widgets)
