// The extension module qv2._core: the profile and transform classes and the library's version.
#include "bindings.h"

PYBIND11_MODULE(_core, m) {
    m.doc() = "libqv2 colour management (the compiled part of the qv2 package)";
    qv2py::BindProfile(m);
    qv2py::BindTransform(m);
    m.def(
        "library_version",
        []() {
            VersionRecord record{};
            QV2GetVersion(&record);
            const uint32_t v = record.version;
            return qv2py::py::make_tuple(v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        },
        "The library's version as (major, minor, revision, build).");
}
