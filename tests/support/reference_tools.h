// The independent programs the interoperability tests compare with: Little CMS and ArgyllCMS's
// iccdump. Debian builds neither for Windows, so there those tests are compiled out (Little CMS)
// or skipped (iccdump), each with the reason.
#pragma once
#include <cstdlib>

#if defined(QV2_HAVE_LCMS2)
#include <lcms2.h>
#endif

constexpr const char *NO_LITTLE_CMS = "Little CMS, the reference CMM, is not built for Windows";

// Why iccdump cannot check a file here, or null when it can.
inline const char *NoIccdump() {
#if defined(_WIN32)
    return "ArgyllCMS's iccdump is not available to the Windows build";
#else
    return std::system("command -v iccdump >/dev/null 2>&1") != 0 ? "no iccdump" : nullptr;
#endif
}
