// Little CMS with its fast-float plug-in (and its threaded plug-in) for the benchmarks that
// compare with it. The plug-ins are GPL-3 and come from a Little CMS source tree only when the
// build is asked for them (QV2_BENCH_LCMS_FAST_FLOAT, bench/CMakeLists.txt); otherwise this
// header declares nothing.
#pragma once

#ifdef QV2_BENCH_HAVE_LCMS_FAST_FLOAT
#include <lcms2_fast_float.h>
#include <lcms2_plugin.h>
#ifdef QV2_BENCH_HAVE_LCMS_THREADED
#include <lcms2_threaded.h>
#endif

#include <atomic>

namespace lcms_plugins {

// The plug-in declines the transforms it has no code for and Little CMS's own code runs them, so
// its factory is wrapped to tell whether it took a transform: Engaged() is set when it does.
inline std::atomic<bool> &Engaged() {
    static std::atomic<bool> engaged{false};
    return engaged;
}

inline _cmsTransform2Factory &FastFloatFactory() {
    static _cmsTransform2Factory factory = nullptr;
    return factory;
}

inline cmsBool Probe(_cmsTransform2Fn *transform, void **userData, _cmsFreeUserDataFn *freeData,
                     cmsPipeline **lut, cmsUInt32Number *inFormat, cmsUInt32Number *outFormat,
                     cmsUInt32Number *flags) {
    const cmsBool taken =
        FastFloatFactory()(transform, userData, freeData, lut, inFormat, outFormat, flags);
    if (taken) Engaged() = true;
    return taken;
}

// A context with the fast-float plug-in (its formatters too, chained after its transforms), and
// with the threaded plug-in on `threads` workers when threads > 0 and it was built.
inline cmsContext FastFloatContext(int threads) {
    static cmsPluginTransform probe = [] {
        cmsPluginTransform p = *static_cast<cmsPluginTransform *>(cmsFastFloatExtensions());
        FastFloatFactory() = p.factories.xform;
        p.factories.xform = Probe;
        return p;
    }();
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (context == nullptr) return nullptr;
    bool ok = cmsPluginTHR(context, &probe) != 0;
#ifdef QV2_BENCH_HAVE_LCMS_THREADED
    if (ok && threads > 0) ok = cmsPluginTHR(context, cmsThreadedExtensions(threads, 0)) != 0;
#else
    ok = ok && threads <= 0;
#endif
    if (!ok) {
        cmsDeleteContext(context);
        return nullptr;
    }
    return context;
}

}  // namespace lcms_plugins
#endif
