/*
 * Decides which instruction-set variant of the pixel kernels may run and hands out its function
 * table. Detection fills one flag per variant into a static on first use, and every later question
 * about support reads those flags. A request is resolved by stepping down from the asked variant
 * to the nearest flagged one. The active choice is a second static resolved the same way, so
 * changing QV2_KERNELS after the first call has no effect. Enum values index the names and flags
 * and are compared by size, so they must run from narrowest to widest.
 */
#include "kernels/kernel_variant.h"

#include <cstdlib>
#include <cstring>

#include "kernels/vector_kernels.h"

namespace qv2 {

namespace {

constexpr const char *NAMES[KERNEL_VARIANT_COUNT] = {"scalar", "sse41", "avx2", "avx512"};

// Null means the scalar reference, which has no table; the kernels then keep their scalar
// function.
const VectorKernels *TableOf(KernelVariant v) {
    switch (v) {
        case KernelVariant::SSE41:
            return &VECTOR_KERNELS_SSE41;
        case KernelVariant::AVX2:
            return &VECTOR_KERNELS_AVX2;
        case KernelVariant::AVX512:
            return &VECTOR_KERNELS_AVX512;
        default:
            return nullptr;
    }
}

// The processor's word on an instruction set, its operating system's saving of the wider
// registers included (the compiler's run-time test checks both).
bool ProcessorRuns(KernelVariant v) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    switch (v) {
        case KernelVariant::SCALAR:
            return true;
        case KernelVariant::SSE41:
            return __builtin_cpu_supports("sse4.1");
        case KernelVariant::AVX2:
            return __builtin_cpu_supports("avx2");
        case KernelVariant::AVX512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    }
    return false;
#else
    return v == KernelVariant::SCALAR;
#endif
}

// Per variant, decided once: built into this library (a unit compiled without its instruction
// set leaves its table empty) and runnable here.
struct Support {
    bool ok[KERNEL_VARIANT_COUNT];
};

Support Detect() {
    Support s{};
    for (u32 i = 0; i < KERNEL_VARIANT_COUNT; ++i) {
        const KernelVariant v = KernelVariant(i);
        const VectorKernels *t = TableOf(v);
        // The single entry lut16[0][0] speaks for the whole table, so a built variant must fill
        // it.
        s.ok[i] = (t == nullptr || t->lut16[0][0] != nullptr) && ProcessorRuns(v);
    }
    return s;
}

const Support &Supported() {
    static const Support s = Detect();
    return s;
}

KernelVariant Choose() {
    KernelVariant requested = KernelVariant::AVX512;
    // The one setting the library reads, for tests and comparisons.
    if (const char *name = std::getenv("QV2_KERNELS")) {
        for (u32 i = 0; i < KERNEL_VARIANT_COUNT; ++i) {
            if (std::strcmp(name, NAMES[i]) == 0) requested = KernelVariant(i);
        }
    }
    return UsableKernelVariant(requested);
}

}  // namespace

const char *KernelVariantName(KernelVariant v) {
    const u32 i = u32(v);
    return i < KERNEL_VARIANT_COUNT ? NAMES[i] : "unknown";
}

bool KernelVariantSupported(KernelVariant v) {
    const u32 i = u32(v);
    return i < KERNEL_VARIANT_COUNT && Supported().ok[i];
}

KernelVariant UsableKernelVariant(KernelVariant requested) {
    // A value out of range counts as the widest variant. Asked for AVX512 (3) with only flags 0
    // and 1 set, the loop steps 3, 2, 1 and gives SSE41. It stops at 0 without testing that flag.
    u32 i = u32(requested) < KERNEL_VARIANT_COUNT ? u32(requested) : KERNEL_VARIANT_COUNT - 1;
    while (i > 0 && !Supported().ok[i]) --i;
    return KernelVariant(i);
}

KernelVariant ActiveKernelVariant() {
    static const KernelVariant active = Choose();
    return active;
}

bool ActiveVariantIncludes(KernelVariant v) {
    // The order alone is not enough: flags are set per variant, so a narrower one can be missing
    // from the build while a wider one is active.
    return u32(ActiveKernelVariant()) >= u32(v) && KernelVariantSupported(v);
}

const VectorKernels *VectorKernelsFor(KernelVariant v) { return TableOf(UsableKernelVariant(v)); }

}  // namespace qv2
