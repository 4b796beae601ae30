// The matrix-shaper kernels: input curves, a 3 by 3 matrix in 12-bit fixed point, output curves.
//
// MatrixCase is the scalar reference for each (table presence) case; the shifts depend on the
// colour-space pair and are loop invariants. The vector variants take products and sums in 32 bits,
// which is exact for every matrix whose row sums cannot leave that range (every matrix a profile
// gives); the others keep the reference's 64-bit arithmetic.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "core/signatures.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "kernels/kernels.h"
#include "kernels/vector_kernels.h"

namespace qv2 {

namespace {

using Wide = std::int64_t;

// Scales chosen from the colour-space pair: 65535 is 1.0 for linear device values, 32768 for
// 16-bit XYZ, and the 8-bit kernel works on 12-bit results.
struct Scales {
    int shift;
    Wide rounding;
    int whiteShift;
    u32 pair;  // 0 same space, 1 'XYZ ' to 'RGB ', 2 'RGB ' to 'XYZ '
};

bool ChooseScales(const TransformHeader &h, bool eightBit, Scales &sc) {
    const u32 in = h.inputSpace, out = h.outputSpace;
    if (out != SPACE_RGB && out != SPACE_XYZ) return false;
    int shift;
    if (in == out) {
        shift = 12;
        sc.pair = 0;
    } else if (in == SPACE_XYZ && out == SPACE_RGB) {
        shift = 11;
        sc.pair = 1;
    } else if (in == SPACE_RGB && out == SPACE_XYZ) {
        shift = 13;
        sc.pair = 2;
    } else {
        return false;
    }
    if (eightBit) {
        sc.shift = shift + 4;
        sc.whiteShift = out == SPACE_RGB ? 0 : 1;  // a right shift
    } else {
        sc.shift = shift;
        sc.whiteShift = out == SPACE_RGB ? 4 : 3;  // a left shift
    }
    sc.rounding = Wide(1) << (sc.shift - 1);
    return true;
}

// What separates the 16-bit kernel from the 8-bit one.
struct Matrix16 {
    using Sample = u16;
    using OutEntry = u16;
    static constexpr u32 IN_TABLE_SIZE = DescribeKind(KIND_WM16)->inputEntries;
    static constexpr u32 OUT_TABLE_SIZE = DescribeKind(KIND_WM16)->outputEntries;
    static constexpr Wide MAX_VALUE = 65535;
    // White: the row sums scaled up to the output encoding.
    static Wide White(Wide rowSum, int whiteShift) { return rowSum * (Wide(1) << whiteShift); }
};
struct Matrix8 {
    using Sample = u8;
    using OutEntry = u8;
    static constexpr u32 IN_TABLE_SIZE = DescribeKind(KIND_WM08)->inputEntries;
    static constexpr u32 OUT_TABLE_SIZE = DescribeKind(KIND_WM08)->outputEntries;
    static constexpr Wide MAX_VALUE = 4095;
    static Wide White(Wide rowSum, int whiteShift) { return rowSum >> whiteShift; }
};

template <typename T>
using MatrixFunction = void (*)(const void *, const typename T::Sample *, typename T::Sample *, u32,
                                const Scales &);

// The limited result of output k for an all-white pixel: the row sum scaled to the encoding.
template <typename T>
Wide WhiteResult(const s16 *matrix, u32 k, const Scales &sc) {
    const Wide v =
        T::White(Wide(matrix[3 * k]) + matrix[3 * k + 1] + matrix[3 * k + 2], sc.whiteShift);
    return v < 0 ? 0 : (v > T::MAX_VALUE ? T::MAX_VALUE : v);
}

// Whether every sum of products and rounding stays inside 32 bits for any inputs 0..65535.
bool SumsFit32(const s16 *matrix, const Scales &sc) {
    for (u32 k = 0; k < 3; ++k) {
        Wide high = sc.rounding, low = sc.rounding;
        for (u32 j = 0; j < 3; ++j) {
            const Wide term = Wide(matrix[3 * k + j]) * 65535;
            (term > 0 ? high : low) += term;
        }
        if (high > std::numeric_limits<s32>::max() || low < std::numeric_limits<s32>::min()) {
            return false;
        }
    }
    return true;
}

// Products and sums are taken in 64 bits: extreme stored matrices would overflow 32 bits and
// turn bright colours dark.
template <typename T, bool HasIn, bool HasOut>
void MatrixCase(const void *object, const typename T::Sample *input, typename T::Sample *output,
                u32 pixelCount, const Scales &sc) {
    const TransformHeader &h = ObjectHeader(object);
    const u16 *inTables = HasIn ? ObjectSection<u16>(object, h.inputOffset) : nullptr;
    const s16 *matrix = ObjectSection<s16>(object, h.gridOffset);
    const typename T::OutEntry *outTables =
        HasOut ? ObjectSection<typename T::OutEntry>(object, h.outputOffset) : nullptr;

    Wide m[9];
    for (u32 i = 0; i < 9; ++i) m[i] = matrix[i];
    Wide white[3];
    for (u32 k = 0; k < 3; ++k) white[k] = WhiteResult<T>(matrix, k, sc);
    const int shift = sc.shift;
    const Wide rounding = sc.rounding;

    // With 65536-entry tables the pixels go in blocks, input tables first, so that the table reads
    // of many pixels are in flight at once; a block is read completely before it is written, so
    // input and output may be the same buffer.
    constexpr u32 BLOCK = T::IN_TABLE_SIZE == 65536 && (HasIn || HasOut) ? 64 : 1;
    u16 linear[BLOCK * 3];
    while (pixelCount != 0) {
        const u32 count = pixelCount < BLOCK ? pixelCount : BLOCK;
        for (u32 i = 0; i < count * 3; i += 3) {
            for (u32 c = 0; c < 3; ++c) {
                linear[i + c] =
                    HasIn ? inTables[c * T::IN_TABLE_SIZE + input[i + c]] : u16(input[i + c]);
            }
        }
        for (u32 i = 0; i < count * 3; i += 3) {
            const Wide a = linear[i], b = linear[i + 1], c = linear[i + 2];
            Wide r[3];
            if ((a & b & c) == 65535) {
                r[0] = white[0];
                r[1] = white[1];
                r[2] = white[2];
            } else {
                for (u32 k = 0; k < 3; ++k) {
                    const Wide v =
                        (m[3 * k] * a + m[3 * k + 1] * b + m[3 * k + 2] * c + rounding) >> shift;
                    r[k] = v < 0 ? 0 : (v > T::MAX_VALUE ? T::MAX_VALUE : v);
                }
            }
            for (u32 k = 0; k < 3; ++k) {
                output[i + k] = HasOut ? outTables[k * T::OUT_TABLE_SIZE + u32(r[k])]
                                       : typename T::Sample(r[k]);
            }
        }
        input += count * 3;
        output += count * 3;
        pixelCount -= count;
    }
}

// The vector case of the object, or null when the scalar reference must run.
template <typename T>
auto VectorCase(const VectorKernels &v, u32 pair, u32 tables) {
    if constexpr (sizeof(typename T::Sample) == 1) {
        return v.matrix8[pair][tables];
    } else {
        return v.matrix16[pair][tables];
    }
}

template <typename T>
u32 RunMatrix(const void *object, const typename T::Sample *input, typename T::Sample *output,
              s32 pixelCount, KernelVariant variant) {
    if (object == nullptr || input == nullptr || output == nullptr || pixelCount < 0) {
        return Fail(QV2_ERR_INVALID_ARG);
    }
    const TransformHeader &h = ObjectHeader(object);
    Scales sc{};
    if (h.inputChannels != 3 || !ChooseScales(h, sizeof(typename T::Sample) == 1, sc)) {
        return Fail(QV2_ERR_INVALID_ARG);
    }
    const bool hasIn = h.inputOffset != 0, hasOut = h.outputOffset != 0;
    const s16 *matrix = ObjectSection<s16>(object, h.gridOffset);
    const VectorKernels *vector = VectorKernelsFor(variant);
    // Short calls, the common ones, go straight to the kernels below.
    if constexpr (sizeof(typename T::Sample) == 1) {
        MatrixPixelsKernel kernel{};
        if (u64(pixelCount) >= MATRIX_SUMS_PIXELS &&
            ChooseMatrixPackedSums(object, variant, u64(pixelCount), kernel)) {
            kernel.run8(object, input, output, u32(pixelCount), kernel.params);
            return 1;
        }
    }
    if (vector != nullptr && SumsFit32(matrix, sc)) {
        const u32 tables = (hasIn ? 0u : 2u) + (hasOut ? 0u : 1u);
        if (const auto fast = VectorCase<T>(*vector, sc.pair, tables)) {
            VectorMatrixParams params{};
            for (u32 k = 0; k < 3; ++k) params.white[k] = s32(WhiteResult<T>(matrix, k, sc));
            fast(object, input, output, u32(pixelCount), params);
            return 1;
        }
    }
    MatrixFunction<T> run =
        hasIn ? (hasOut ? &MatrixCase<T, true, true> : &MatrixCase<T, true, false>)
              : (hasOut ? &MatrixCase<T, false, true> : &MatrixCase<T, false, false>);
    run(object, input, output, u32(pixelCount), sc);
    return 1;
}

// The tables of the sums kernel (MatrixSums8) for an 8-bit object whose sums fit 32 bits, into
// kernel.sums with kernel.params.sums; false where they would not be exact or small: a bias that
// pushes some sum past 32 bits, an output table of more than 65536 entries, an all-white shortcut
// unlike the plain sums, or no memory.
bool BuildMatrixSums8(const void *object, const Scales &sc, const VectorPixels &pixels,
                      MatrixPixelsKernel &kernel) {
    const TransformHeader &h = ObjectHeader(object);
    const u16 *inTables = h.inputOffset != 0 ? ObjectSection<u16>(object, h.inputOffset) : nullptr;
    const u8 *outTables = h.outputOffset != 0 ? ObjectSection<u8>(object, h.outputOffset) : nullptr;
    const s16 *matrix = ObjectSection<s16>(object, h.gridOffset);
    constexpr u32 IN = Matrix8::IN_TABLE_SIZE, OUT = Matrix8::OUT_TABLE_SIZE;
    const auto linear = [&](u32 j, u32 v) -> Wide { return inTables ? inTables[IN * j + v] : v; };
    const Wide unit = Wide(1) << sc.shift;
    constexpr Wide LIMIT = Wide(1) << 32;
    constexpr Wide MOST_ENTRIES = 65536;

    // order[n]: the output whose sample is the n-th colour sample of the destination's pixel.
    u32 order[3];
    const u32 first = pixels.outFourth == 0 ? 1 : 0;
    if (pixels.outFourth != 0 && pixels.outFourth != 3) return false;
    for (u32 k = 0; k < 3; ++k) {
        if (pixels.outAt[k] < first || pixels.outAt[k] > first + 2) return false;
        order[pixels.outAt[k] - first] = k;
    }

    Wide bias[3][3], offset[3], top[3], entries[3];
    // Each channel's least and greatest curve value, and whether the all-white shortcut can
    // happen (every channel has a sample whose curve value is 65535).
    Wide least[3], most[3];
    for (u32 j = 0; j < 3; ++j) {
        least[j] = most[j] = linear(j, 0);
        for (u32 v = 1; v < IN; ++v) {
            const Wide x = linear(j, v);
            least[j] = x < least[j] ? x : least[j];
            most[j] = x > most[j] ? x : most[j];
        }
    }
    const bool reachesWhite = most[0] == 65535 && most[1] == 65535 && most[2] == 65535;
    for (u32 k = 0; k < 3; ++k) {
        offset[k] = 0;
        top[k] = sc.rounding;
        Wide whiteSum = sc.rounding;
        for (u32 j = 0; j < 3; ++j) {
            const Wide m = matrix[3 * k + j];
            const Wide low = m < 0 ? m * most[j] : m * least[j];
            const Wide high = m < 0 ? m * least[j] : m * most[j];
            bias[k][j] = low < 0 ? (-low + unit - 1) / unit * unit : 0;
            offset[k] += bias[k][j];
            top[k] += high + bias[k][j];
            whiteSum += m * 65535;
        }
        if (top[k] >= LIMIT) return false;
        entries[k] = (top[k] >> sc.shift) + 1;
        if (entries[k] > MOST_ENTRIES) return false;
        Wide plain = whiteSum >> sc.shift;
        plain = plain < 0 ? 0 : (plain > Matrix8::MAX_VALUE ? Matrix8::MAX_VALUE : plain);
        if (reachesWhite && plain != WhiteResult<Matrix8>(matrix, k, sc)) return false;
    }

    constexpr std::size_t PRODUCTS = 3 * IN * 4 * sizeof(u32);
    const std::size_t head = (sizeof(MatrixSums8) + 15) / 16 * 16;
    const std::size_t size =
        head + PRODUCTS + std::size_t(entries[0] + entries[1] + entries[2]) + 16;
    std::unique_ptr<u8[]> block(new (std::nothrow) u8[size]);
    if (!block) return false;
    // The products' 16-byte reads need that alignment; the block has room for it.
    u8 *base = block.get();
    base += (16 - reinterpret_cast<std::uintptr_t>(base) % 16) % 16;
    u32 *products = reinterpret_cast<u32 *>(base + head);
    for (u32 j = 0; j < 3; ++j) {
        for (u32 v = 0; v < IN; ++v) {
            u32 *entry = products + (IN * j + v) * 4;
            for (u32 n = 0; n < 3; ++n) {
                const u32 k = order[n];
                const Wide p =
                    matrix[3 * k + j] * linear(j, v) + bias[k][j] + (j == 0 ? sc.rounding : 0);
                entry[n] = u32(p);
            }
            entry[3] = 0;
        }
    }
    MatrixSums8 sums{};
    sums.products = products;
    sums.shift = u32(sc.shift);
    u8 *out = base + head + PRODUCTS;
    for (u32 n = 0; n < 3; ++n) {
        const u32 k = order[n];
        // Sums below the limited result 0, the results 0 to 4095, sums above 4095 (zero lies
        // below entries[k], as the offset is part of the greatest sum).
        const std::size_t zero = std::size_t(offset[k] >> sc.shift);
        const std::size_t end = std::size_t(entries[k]);
        const std::size_t last = std::min(zero + Matrix8::MAX_VALUE + 1, end);
        const u8 *curve = outTables ? outTables + OUT * k : nullptr;
        std::memset(out, curve ? curve[0] : 0, zero);
        for (std::size_t i = zero; i < last; ++i) out[i] = curve ? curve[i - zero] : u8(i - zero);
        const u8 highest = curve ? curve[Matrix8::MAX_VALUE] : u8(Matrix8::MAX_VALUE);
        std::memset(out + last, highest, end - last);
        sums.outputs[n] = out;
        out += entries[k];
    }
    kernel.params.sums = new (base) MatrixSums8(sums);
    kernel.sums = std::move(block);
    return true;
}

}  // namespace

bool ChooseMatrixPixelsKernel(const void *object, bool eightBit, KernelVariant variant,
                              const VectorPixels &pixels, u64 pixelCount,
                              MatrixPixelsKernel &kernel) {
    kernel = {};
    const TransformHeader &h = ObjectHeader(object);
    Scales sc{};
    if (h.inputChannels != 3 || !ChooseScales(h, eightBit, sc)) return false;
    const s16 *matrix = ObjectSection<s16>(object, h.gridOffset);
    const VectorKernels *vector = VectorKernelsFor(variant);
    if (vector == nullptr || !SumsFit32(matrix, sc)) return false;
    const u32 tables = (h.inputOffset != 0 ? 0u : 2u) + (h.outputOffset != 0 ? 0u : 1u);
    for (u32 k = 0; k < 3; ++k)
        kernel.params.white[k] = s32(eightBit ? WhiteResult<Matrix8>(matrix, k, sc)
                                              : WhiteResult<Matrix16>(matrix, k, sc));
    kernel.params.pixels = pixels;
    if (eightBit && pixelCount >= MATRIX_SUMS_PIXELS) {
        const VectorMatrix8 run = vector->matrix8Sums[pixels.fourth == FourthSample::KEEP]
                                                     [sc.shift == 16][pixels.outFourth == 0];
        if (run != nullptr && BuildMatrixSums8(object, sc, pixels, kernel)) {
            kernel.run8 = run;
            return true;
        }
    }
    if (eightBit)
        kernel.run8 = vector->matrix8Pixels[sc.pair][tables];
    else
        kernel.run16 = vector->matrix16Pixels[sc.pair][tables];
    return kernel.run8 != nullptr || kernel.run16 != nullptr;
}

bool ChooseMatrixPackedSums(const void *object, KernelVariant variant, u64 pixelCount,
                            MatrixPixelsKernel &kernel) {
    kernel = {};
    const TransformHeader &h = ObjectHeader(object);
    Scales sc{};
    if (pixelCount < MATRIX_SUMS_PIXELS || h.inputChannels != 3 || !ChooseScales(h, true, sc))
        return false;
    const VectorKernels *vector = VectorKernelsFor(variant);
    if (vector == nullptr || !SumsFit32(ObjectSection<s16>(object, h.gridOffset), sc)) return false;
    const VectorMatrix8 run = vector->matrix8PackedSums[sc.shift == 16];
    constexpr VectorPixels PACKED{{0, 1, 2}, {0, 1, 2}, 3, 3, FourthSample::KEEP};
    if (run == nullptr || !BuildMatrixSums8(object, sc, PACKED, kernel)) return false;
    kernel.params.pixels = PACKED;
    kernel.run8 = run;
    return true;
}

u32 EvalMatrixShaper16(const void *object, const u16 *input, u16 *output, s32 pixelCount,
                       KernelVariant variant) {
    return RunMatrix<Matrix16>(object, input, output, pixelCount, variant);
}

u32 EvalMatrixShaper16(const void *object, const u16 *input, u16 *output, s32 pixelCount) {
    return RunMatrix<Matrix16>(object, input, output, pixelCount, ActiveKernelVariant());
}

u32 EvalMatrixShaper8(const void *object, const u8 *input, u8 *output, s32 pixelCount,
                      KernelVariant variant) {
    return RunMatrix<Matrix8>(object, input, output, pixelCount, variant);
}

u32 EvalMatrixShaper8(const void *object, const u8 *input, u8 *output, s32 pixelCount) {
    return RunMatrix<Matrix8>(object, input, output, pixelCount, ActiveKernelVariant());
}

}  // namespace qv2
