// The extension module `vessa_profile._vessa_profile`: the libraries and the report reader as
// the pure-Python layer (the modules of python/vessa_profile/) calls them. Its functions take
// checked arguments and hand back plain values, numpy columns and opaque result objects; the
// layer above builds the DataFrames and raises the package's own exceptions.
#include "bindings.hpp"

PYBIND11_MODULE(_vessa_profile, module) {
  module.doc() = "The engine of the vessa_profile package; use the package, not this module.";
  module.attr("__version__") = VESSA_PROFILE_VERSION;
  module.attr("UNKNOWN_MEMBERS_LISTED") = vessa_io::unknown_members_listed;
  vessa_python::bind_reading(module);
  vessa_python::bind_query(module);
  vessa_python::bind_samples(module);
  vessa_python::bind_phases(module);
  vessa_python::bind_calibration(module);
  vessa_python::bind_compare(module);
  vessa_python::bind_activity(module);
  vessa_python::bind_partials(module);
  vessa_python::bind_output(module);
}
