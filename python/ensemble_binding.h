// The ensemble analysis's function of the Python module, added to it by the module's
// initialisation.
#pragma once

#include <pybind11/pybind11.h>

namespace hingefit {

/// Defines hingefit.ensemble() on the module.
void add_ensemble_functions(pybind11::module_& m);

}  // namespace hingefit
