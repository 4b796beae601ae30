// The extension module qv2._core: the profile and transform classes, the library's version and
// its words for its codes.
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
    m.def(
        "error_text", [](uint32_t code) { return std::string(QV2GetErrorText(code)); },
        qv2py::py::arg("code"), "The library's words for one of its codes (\"bad file data\").");
    m.attr("package_version") = QV2_PACKAGE_VERSION;
}
