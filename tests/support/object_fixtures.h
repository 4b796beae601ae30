// Small transform objects for the kernel tests: identity tables, grids set node by node.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "kernels/kernels.h"
#include "support/random.h"

using namespace qv2;

namespace fixtures {

// An object block freed at the end of the test.
struct Object {
    BlockGuard<u8> block;
    explicit Object(void *o) : block(o) {}
    Object(Object &&other) : block(other.block.release()) {}
    void *get() const { return block.get(); }
    TransformHeader &header() const { return ObjectHeader(block.get()); }
    u32 in() const { return header().inputChannels; }
    u32 out() const { return header().outputChannels; }
    template <typename T>
    T *at(u32 offset) const {
        return ObjectSection<T>(block.get(), offset);
    }
};

// Grid index of a node (one coordinate per input channel) and output channel k.
inline u32 NodeIndex(u32 in, u32 out, std::initializer_list<u32> node, u32 k) {
    u32 index = 0;
    for (u32 c : node) index = index * 17 + c;
    (void)in;
    return index * out + k;
}

inline u32 NodeCount(u32 in) { return in == 3 ? 17 * 17 * 17 : 17 * 17 * 17 * 17; }

// wl16 with identity tables (where present) and a zero grid.
inline Object Lut16(u32 in, u32 out, u32 tables = TABLES_BOTH) {
    Object o(NewLut16(in, out, 17, tables));
    TransformHeader &h = o.header();
    h.inputSpace = Sig("RGB ");
    h.outputSpace = out == 4 ? Sig("CMYK") : Sig("RGB ");
    if (h.inputOffset != 0) {
        u16 *t = o.at<u16>(h.inputOffset);
        for (u32 c = 0; c < in; ++c)
            for (u32 v = 0; v < 65536; ++v) t[c * 65536 + v] = u16(v);
    }
    std::memset(o.at<u16>(h.gridOffset), 0, NodeCount(in) * out * 2);
    if (h.outputOffset != 0) {
        u16 *t = o.at<u16>(h.outputOffset);
        for (u32 k = 0; k < out; ++k)
            for (u32 v = 0; v < 65536; ++v) t[k * 65536 + v] = u16(v);
    }
    return o;
}

// wl08 with input tables mapping byte v to position v * 257, output tables that keep the low
// byte of the 12-bit index (or its top byte with highByte), and a zero grid.
inline Object Lut8(u32 in, u32 out) {
    Object o(NewLut8(in, out, 17));
    TransformHeader &h = o.header();
    h.inputSpace = Sig("RGB ");
    h.outputSpace = out == 4 ? Sig("CMYK") : Sig("RGB ");
    u16 *t = o.at<u16>(h.inputOffset);
    for (u32 c = 0; c < in; ++c)
        for (u32 v = 0; v < 256; ++v) t[c * 256 + v] = u16(v * 257);
    std::memset(o.at<u8>(h.gridOffset), 0, NodeCount(in) * out);
    u8 *ot = o.at<u8>(h.outputOffset);
    for (u32 k = 0; k < out; ++k)
        for (u32 i = 0; i < 4096; ++i) ot[k * 4096 + i] = u8(i);
    return o;
}

// Rewrites the 8-bit output tables so that they return the index's top 8 bits.
inline void Lut8OutputHighByte(const Object &o) {
    u8 *ot = o.at<u8>(o.header().outputOffset);
    for (u32 k = 0; k < o.out(); ++k)
        for (u32 i = 0; i < 4096; ++i) ot[k * 4096 + i] = u8(i >> 4);
}

// The 12-bit interpolated value of an 8-bit kernel call, recovered from two runs through
// output tables that keep its low and its high byte.
inline void Lut8Indices(const Object &o, const u8 *pixel, u32 *indices) {
    u8 lo[4], hi[4];
    u8 *ot = o.at<u8>(o.header().outputOffset);
    for (u32 k = 0; k < o.out(); ++k)
        for (u32 i = 0; i < 4096; ++i) ot[k * 4096 + i] = u8(i);
    ASSERT_EQ(EvalLut8(o.get(), pixel, lo, 1), 1u);
    Lut8OutputHighByte(o);
    ASSERT_EQ(EvalLut8(o.get(), pixel, hi, 1), 1u);
    for (u32 k = 0; k < o.out(); ++k) {
        indices[k] = (u32(hi[k]) << 4) | (lo[k] & 0xF);
        EXPECT_EQ(hi[k] & 0xF, lo[k] >> 4) << "inconsistent runs";
    }
}

}  // namespace fixtures

#include <algorithm>
#include <cstdint>

#include "support/simplex_reference.h"

namespace fixtures {

// The interpolation of the kernels' 17-point grids by the reference rule, independent of their
// case code: cells of 4096, the sum shifted down and limited.
template <typename G>
void ReferenceInterpolate(const G *grid, u32 in, u32 out, const u32 *position, int shift,
                          std::int64_t maxValue, std::int64_t *result) {
    u32 stride[4];
    stride[in - 1] = out;
    for (int c = int(in) - 2; c >= 0; --c) stride[c] = stride[c + 1] * 17;
    u32 base = 0;
    std::int64_t f[4];
    for (u32 c = 0; c < in; ++c) {
        base += (position[c] >> 12) * stride[c];
        f[c] = position[c] & 0xFFF;
    }
    for (u32 k = 0; k < out; ++k) {
        const auto value = [&](u32 index) { return std::int64_t(grid[index + k]); };
        const std::int64_t s = ReferenceSimplexSum(value, base, stride, f, in, 4096) >> shift;
        result[k] = std::clamp<std::int64_t>(s, 0, maxValue);
    }
}

}  // namespace fixtures
