// The vector kernels, one source for every instruction set. Each vector_<set>.cpp defines
// QV2_VECTOR_ISA (1 SSE4.1, 2 AVX2, 3 AVX-512) and QV2_VECTOR_TABLE (the name of its table), then
// includes this file; the build compiles that unit with the set's flags. A unit whose compiler
// lacks the set leaves its table empty and the scalar reference runs instead.
//
// The results are the scalar reference's, bit for bit: the same integer arithmetic on the same
// table entries, reorganised so that a register holds many pixels.
//  - Pixels go in chunks of 64 through passes joined by buffers on the stack: plain loads for
//    every table and grid read, vector steps of W pixels (4, 8 or 16, one 32-bit lane each) for
//    the arithmetic. Plain loads keep as many reads, and cache misses, in flight as gather
//    instructions and cost less: on the processor measured a gathered element took 1.1 to 1.9
//    cycles, and the kernels ran 10 to 60 % faster without gathers. The 256-entry input tables
//    of the 8-bit kernels stay in registers where the set has a 64-entry word permute.
//  - Interleaved samples are split into one register per channel on loading and merged again on
//    storing; the pixels after the last full chunk run as a shorter chunk in a zero-padded copy.
//  - The simplex comes from a sorting network on keys (fraction << 20 | axis stride), so each
//    lane finds its own vertex offsets and weights without a branch.
//  - A grid vertex is one read for all its outputs (four u16 in 64 bits, four u8 in 32 bits;
//    three outputs sit in the upper slots: the read starts one entry early, so it never passes
//    the end of the grid, and no read leaves the object). With every weight w_j and vertex value
//    v_j, sum_j (v_j - c0) w_j + 4096 c0 = sum_j v_j w_j with w_0 = 4096 - (largest fraction):
//    pairs of (value, weight) go through a 16 x 16 -> 32-bit multiply-add. 16-bit values are
//    biased by -32768 to fit it; the bias returns as the constant 32768 x 4096.
//  - The all-white shortcut of the three-output cases only changes the weights: the last vertex
//    of that cell is the node at 16 on every axis, which then carries the whole weight 4096.
//  - Matrix products and sums are 32-bit; the caller runs this only for matrices whose sums stay
//    inside 32 bits.
//  - Long runs of 16-bit pixels through large three-input grids read equal tables as one and
//    skip identity output tables (the tables are compared once per call): the same values from
//    less of the cache, which such grids fill.
//
// Nothing here has external linkage except the table: the code is compiled with flags that not
// every processor runs, so no inline function of it may be chosen by the linker for another unit.
//
// g++ 12 reports its own AVX-512 headers' undefined-value helpers as uninitialised reads.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/grid_geometry.h"     // its constants only: no function of it is called here
#include "core/transform_object.h"  // the header layout only; none of its functions is called
#include "kernels/vector_kernels.h"

#if !defined(__x86_64__)
// 64-bit x86 only: the plain reads pass 64-bit values through general registers.
#elif QV2_VECTOR_ISA == 3 && defined(__AVX512F__) && defined(__AVX512BW__) && \
    defined(__AVX512VL__) && defined(__AVX512DQ__)
#define QV2_VECTOR_BUILT 1
#elif QV2_VECTOR_ISA == 2 && defined(__AVX2__)
#define QV2_VECTOR_BUILT 1
#elif QV2_VECTOR_ISA == 1 && defined(__SSE4_1__)
#define QV2_VECTOR_BUILT 1
#endif

#ifdef QV2_VECTOR_BUILT
#include <immintrin.h>
#endif

namespace qv2 {

#ifdef QV2_VECTOR_BUILT

namespace {

#define QV2_ALWAYS_INLINE inline __attribute__((always_inline))
#define QV2_ALWAYS_INLINE_LAMBDA __attribute__((always_inline))

// Constant byte patterns, laid out at compile time and loaded whole.
template <std::size_t N>
struct alignas(64) Bytes {
    u8 b[N];
};
template <std::size_t N>
struct alignas(64) Dwords {
    u32 d[N];
};

// A value read by a plain load goes through a general register as it is: left alone, compilers
// assemble such reads into vectors lane by lane, which costs more than the loads themselves.
template <typename T>
QV2_ALWAYS_INLINE T Scalar(T v) {
    asm("" : "+r"(v));
    return v;
}

QV2_ALWAYS_INLINE s32 Load32(const u8 *p) {
    s32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---------------------------------------------------------------------------------------------
// The operations of one instruction set on registers of W 32-bit lanes. Half is the type of half
// a register. Pixel-major registers hold four slots (16 or 32 bits each) per pixel, channel k of
// a three-channel pixel in SLOT k + 1.

#if QV2_VECTOR_ISA == 3

constexpr u32 W = 16;
using V = __m512i;
using Half = __m256i;
using Mask = __mmask16;

QV2_ALWAYS_INLINE V Zero() { return _mm512_setzero_si512(); }
QV2_ALWAYS_INLINE V Set1(u32 x) { return _mm512_set1_epi32(s32(x)); }
template <std::size_t N>
QV2_ALWAYS_INLINE V Const(const Bytes<N> &x) {
    static_assert(N == 64);
    return _mm512_load_si512(x.b);
}
template <std::size_t N>
QV2_ALWAYS_INLINE V Const(const Dwords<N> &x) {
    static_assert(N == 16);
    return _mm512_load_si512(x.d);
}
QV2_ALWAYS_INLINE void Spill(void *p, V v) { _mm512_store_si512(p, v); }
QV2_ALWAYS_INLINE V LoadAligned(const void *p) { return _mm512_load_si512(p); }
QV2_ALWAYS_INLINE V LoadUnaligned(const void *p) { return _mm512_loadu_si512(p); }
QV2_ALWAYS_INLINE void StoreUnaligned(void *p, V v) { _mm512_storeu_si512(p, v); }
// Bytes chosen inside each 16-byte lane; an index with its top bit set gives 0.
QV2_ALWAYS_INLINE V ShuffleBytes(V v, V index) { return _mm512_shuffle_epi8(v, index); }
QV2_ALWAYS_INLINE V Add(V a, V b) { return _mm512_add_epi32(a, b); }
QV2_ALWAYS_INLINE V Sub(V a, V b) { return _mm512_sub_epi32(a, b); }
QV2_ALWAYS_INLINE V And(V a, V b) { return _mm512_and_si512(a, b); }
QV2_ALWAYS_INLINE V Or(V a, V b) { return _mm512_or_si512(a, b); }
QV2_ALWAYS_INLINE V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
template <unsigned N>
QV2_ALWAYS_INLINE V Shl(V a) {
    return _mm512_slli_epi32(a, N);
}
template <unsigned N>
QV2_ALWAYS_INLINE V Shr(V a) {
    return _mm512_srli_epi32(a, N);
}
template <unsigned N>
QV2_ALWAYS_INLINE V Sar(V a) {
    return _mm512_srai_epi32(a, N);
}
QV2_ALWAYS_INLINE V MaxU(V a, V b) { return _mm512_max_epu32(a, b); }
QV2_ALWAYS_INLINE V MinU(V a, V b) { return _mm512_min_epu32(a, b); }
QV2_ALWAYS_INLINE V MaxS(V a, V b) { return _mm512_max_epi32(a, b); }
QV2_ALWAYS_INLINE V MinS(V a, V b) { return _mm512_min_epi32(a, b); }
QV2_ALWAYS_INLINE V Mullo(V a, V b) { return _mm512_mullo_epi32(a, b); }
// Shifts by a count known only at run time, the same for every lane.
QV2_ALWAYS_INLINE V ShlBy(V a, u32 n) { return _mm512_sll_epi32(a, _mm_cvtsi32_si128(s32(n))); }
QV2_ALWAYS_INLINE V ShrBy(V a, u32 n) { return _mm512_srl_epi32(a, _mm_cvtsi32_si128(s32(n))); }
QV2_ALWAYS_INLINE V Madd16(V a, V b) { return _mm512_madd_epi16(a, b); }
QV2_ALWAYS_INLINE V UnpackLo16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
QV2_ALWAYS_INLINE V UnpackHi16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
QV2_ALWAYS_INLINE V PackUs32(V a, V b) { return _mm512_packus_epi32(a, b); }
QV2_ALWAYS_INLINE Mask Equal(V a, V b) { return _mm512_cmpeq_epi32_mask(a, b); }
QV2_ALWAYS_INLINE V Select(Mask m, V yes, V no) { return _mm512_mask_blend_epi32(m, no, yes); }
QV2_ALWAYS_INLINE Half LowHalf(V v) { return _mm512_castsi512_si256(v); }
QV2_ALWAYS_INLINE Half HighHalf(V v) { return _mm512_extracti64x4_epi64(v, 1); }
QV2_ALWAYS_INLINE V Widen8(Half h) { return _mm512_cvtepu8_epi16(h); }
// Lane i gets the pair value of pixel H * W/2 + 2 (i / 4) + P: the layout of UnpackLo16 (P = 0)
// and UnpackHi16 (P = 1) on the pixel-major registers of half H.
constexpr Dwords<16> SpreadIndex(u32 h, u32 p) {
    Dwords<16> x{};
    for (u32 i = 0; i < 16; ++i) x.d[i] = h * 8 + 2 * (i / 4) + p;
    return x;
}
constexpr Dwords<16> SPREAD[2][2] = {{SpreadIndex(0, 0), SpreadIndex(0, 1)},
                                     {SpreadIndex(1, 0), SpreadIndex(1, 1)}};
template <u32 H, u32 P>
QV2_ALWAYS_INLINE V Spread(V v) {
    return _mm512_permutexvar_epi32(Const(SPREAD[H][P]), v);
}

// Word permute indices: dword i takes word C * i + k (high word zero, masked).
constexpr Dwords<16> DeinterleaveIndex(u32 channels, u32 k) {
    Dwords<16> x{};
    for (u32 i = 0; i < 16; ++i) x.d[i] = channels * i + k;
    return x;
}
constexpr Dwords<16> SPLIT3[3] = {DeinterleaveIndex(3, 0), DeinterleaveIndex(3, 1),
                                  DeinterleaveIndex(3, 2)};
constexpr Dwords<16> SPLIT4[4] = {DeinterleaveIndex(4, 0), DeinterleaveIndex(4, 1),
                                  DeinterleaveIndex(4, 2), DeinterleaveIndex(4, 3)};

// 48 words (or bytes widened to words) in a and the low half of b to three channel registers.
QV2_ALWAYS_INLINE void SplitWords3(V a, V b, V (&c)[3]) {
    for (u32 k = 0; k < 3; ++k) {
        c[k] = _mm512_maskz_permutex2var_epi16(0x55555555u, a, Const(SPLIT3[k]), b);
    }
}
QV2_ALWAYS_INLINE void LoadChannels(const u16 *p, V (&c)[3]) {
    const V a = _mm512_loadu_si512(p);
    const V b =
        _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)));
    SplitWords3(a, b, c);
}
QV2_ALWAYS_INLINE void LoadChannels(const u8 *p, V (&c)[3]) {
    const V a = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
    const V b = _mm512_cvtepu8_epi16(
        _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32))));
    SplitWords3(a, b, c);
}
QV2_ALWAYS_INLINE void LoadChannels(const u16 *p, V (&c)[4]) {
    const V a = _mm512_loadu_si512(p);
    const V b = _mm512_loadu_si512(p + 32);
    for (u32 k = 0; k < 4; ++k) {
        c[k] = _mm512_maskz_permutex2var_epi16(0x55555555u, a, Const(SPLIT4[k]), b);
    }
}
QV2_ALWAYS_INLINE void LoadChannels(const u8 *p, V (&c)[4]) {
    const V v = _mm512_loadu_si512(p);
    const V byte = Set1(0xFF);
    c[0] = And(v, byte);
    c[1] = And(Shr<8>(v), byte);
    c[2] = And(Shr<16>(v), byte);
    c[3] = Shr<24>(v);
}

// Pixel-major 16-bit slots of W pixels (half 0: the first W/2) to interleaved samples.
constexpr Bytes<64> Store3WordIndex(u32 first) {
    Bytes<64> x{};
    for (u32 o = 0; o < 32; ++o) {
        const u32 n = first + o, source = 4 * (n / 3) + n % 3 + 1;
        x.b[2 * o] = u8(source & 63);
        x.b[2 * o + 1] = 0;
    }
    return x;
}
constexpr Bytes<64> STORE3_WORDS[2] = {Store3WordIndex(0), Store3WordIndex(32)};
QV2_ALWAYS_INLINE void StoreWords(u16 *p, V h0, V h1, std::integral_constant<u32, 3>) {
    const V a = _mm512_permutex2var_epi16(h0, Const(STORE3_WORDS[0]), h1);
    const V b = _mm512_permutex2var_epi16(h0, Const(STORE3_WORDS[1]), h1);
    _mm512_storeu_si512(p, a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 32), LowHalf(b));
}
QV2_ALWAYS_INLINE void StoreWords(u16 *p, V h0, V h1, std::integral_constant<u32, 4>) {
    _mm512_storeu_si512(p, h0);
    _mm512_storeu_si512(p + 32, h1);
}
// Pixel-major 8-bit slots (one 32-bit lane per pixel) to interleaved bytes.
constexpr Bytes<64> Store3ByteShuffle() {
    Bytes<64> x{};
    for (u32 lane = 0; lane < 4; ++lane) {
        for (u32 i = 0; i < 16; ++i)
            x.b[16 * lane + i] = i < 12 ? u8(4 * (i / 3) + i % 3 + 1) : 0x80;
    }
    return x;
}
constexpr Bytes<64> STORE3_BYTES = Store3ByteShuffle();
constexpr Dwords<16> STORE3_PACK = {{0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15}};
QV2_ALWAYS_INLINE void StoreBytes(u8 *p, V v, std::integral_constant<u32, 3>) {
    const V packed =
        _mm512_permutexvar_epi32(Const(STORE3_PACK), _mm512_shuffle_epi8(v, Const(STORE3_BYTES)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), LowHalf(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 32), _mm512_extracti32x4_epi32(packed, 2));
}
QV2_ALWAYS_INLINE void StoreBytes(u8 *p, V v, std::integral_constant<u32, 4>) {
    _mm512_storeu_si512(p, v);
}
// Channel registers (values below 65536) to pixel-major 16-bit slots 1 to 3.
constexpr Dwords<16> PAIR_UP[2] = {
    {{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23}},
    {{8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31}}};
QV2_ALWAYS_INLINE void WordsFromChannels(V r, V g, V b, V &h0, V &h1) {
    const V lo = Shl<16>(r), hi = Or(g, Shl<16>(b));
    h0 = _mm512_permutex2var_epi32(lo, Const(PAIR_UP[0]), hi);
    h1 = _mm512_permutex2var_epi32(lo, Const(PAIR_UP[1]), hi);
}

// A 256-entry u16 table held in eight registers, read by 64-entry word permutes.
struct Table256 {
    V part[8];
    QV2_ALWAYS_INLINE void Load(const u16 *t) {
        for (u32 i = 0; i < 8; ++i) part[i] = _mm512_loadu_si512(t + 32 * i);
    }
    QV2_ALWAYS_INLINE V Lookup(V index) const {
        const __mmask32 low = 0x55555555u;
        const V q0 = _mm512_maskz_permutex2var_epi16(low, part[0], index, part[1]);
        const V q1 = _mm512_maskz_permutex2var_epi16(low, part[2], index, part[3]);
        const V q2 = _mm512_maskz_permutex2var_epi16(low, part[4], index, part[5]);
        const V q3 = _mm512_maskz_permutex2var_epi16(low, part[6], index, part[7]);
        const Mask b6 = _mm512_test_epi32_mask(index, Set1(64));
        const Mask b7 = _mm512_test_epi32_mask(index, Set1(128));
        return Select(b7, Select(b6, q3, q2), Select(b6, q1, q0));
    }
};

#elif QV2_VECTOR_ISA == 2

constexpr u32 W = 8;
using V = __m256i;
using Half = __m128i;
using Mask = __m256i;

QV2_ALWAYS_INLINE V Zero() { return _mm256_setzero_si256(); }
QV2_ALWAYS_INLINE V Set1(u32 x) { return _mm256_set1_epi32(s32(x)); }
template <std::size_t N>
QV2_ALWAYS_INLINE V Const(const Bytes<N> &x) {
    static_assert(N == 32);
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(x.b));
}
template <std::size_t N>
QV2_ALWAYS_INLINE V Const(const Dwords<N> &x) {
    static_assert(N == 8);
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(x.d));
}
QV2_ALWAYS_INLINE void Spill(void *p, V v) { _mm256_store_si256(static_cast<__m256i *>(p), v); }
QV2_ALWAYS_INLINE V LoadAligned(const void *p) {
    return _mm256_load_si256(static_cast<const __m256i *>(p));
}
QV2_ALWAYS_INLINE V LoadUnaligned(const void *p) {
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}
QV2_ALWAYS_INLINE void StoreUnaligned(void *p, V v) {
    _mm256_storeu_si256(static_cast<__m256i *>(p), v);
}
QV2_ALWAYS_INLINE V ShuffleBytes(V v, V index) { return _mm256_shuffle_epi8(v, index); }
QV2_ALWAYS_INLINE V Add(V a, V b) { return _mm256_add_epi32(a, b); }
QV2_ALWAYS_INLINE V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
QV2_ALWAYS_INLINE V And(V a, V b) { return _mm256_and_si256(a, b); }
QV2_ALWAYS_INLINE V Or(V a, V b) { return _mm256_or_si256(a, b); }
QV2_ALWAYS_INLINE V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
template <unsigned N>
QV2_ALWAYS_INLINE V Shl(V a) {
    return _mm256_slli_epi32(a, N);
}
template <unsigned N>
QV2_ALWAYS_INLINE V Shr(V a) {
    return _mm256_srli_epi32(a, N);
}
template <unsigned N>
QV2_ALWAYS_INLINE V Sar(V a) {
    return _mm256_srai_epi32(a, N);
}
QV2_ALWAYS_INLINE V MaxU(V a, V b) { return _mm256_max_epu32(a, b); }
QV2_ALWAYS_INLINE V MinU(V a, V b) { return _mm256_min_epu32(a, b); }
QV2_ALWAYS_INLINE V MaxS(V a, V b) { return _mm256_max_epi32(a, b); }
QV2_ALWAYS_INLINE V MinS(V a, V b) { return _mm256_min_epi32(a, b); }
QV2_ALWAYS_INLINE V Mullo(V a, V b) { return _mm256_mullo_epi32(a, b); }
// Shifts by a count known only at run time, the same for every lane.
QV2_ALWAYS_INLINE V ShlBy(V a, u32 n) { return _mm256_sll_epi32(a, _mm_cvtsi32_si128(s32(n))); }
QV2_ALWAYS_INLINE V ShrBy(V a, u32 n) { return _mm256_srl_epi32(a, _mm_cvtsi32_si128(s32(n))); }
QV2_ALWAYS_INLINE V Madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
QV2_ALWAYS_INLINE V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
QV2_ALWAYS_INLINE V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
QV2_ALWAYS_INLINE V PackUs32(V a, V b) { return _mm256_packus_epi32(a, b); }
QV2_ALWAYS_INLINE Mask Equal(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
QV2_ALWAYS_INLINE V Select(Mask m, V yes, V no) { return _mm256_blendv_epi8(no, yes, m); }
QV2_ALWAYS_INLINE Half LowHalf(V v) { return _mm256_castsi256_si128(v); }
QV2_ALWAYS_INLINE Half HighHalf(V v) { return _mm256_extracti128_si256(v, 1); }
QV2_ALWAYS_INLINE V Widen8(Half h) { return _mm256_cvtepu8_epi16(h); }
constexpr Dwords<8> SpreadIndex(u32 h, u32 p) {
    Dwords<8> x{};
    for (u32 i = 0; i < 8; ++i) x.d[i] = h * 4 + 2 * (i / 4) + p;
    return x;
}
constexpr Dwords<8> SPREAD[2][2] = {{SpreadIndex(0, 0), SpreadIndex(0, 1)},
                                    {SpreadIndex(1, 0), SpreadIndex(1, 1)}};
template <u32 H, u32 P>
QV2_ALWAYS_INLINE V Spread(V v) {
    return _mm256_permutevar8x32_epi32(v, Const(SPREAD[H][P]));
}

// Byte shuffles that put sample bytes [from, from + size) of the pixels given into the low bytes
// of 32-bit lanes; lanes of pixels not given stay zero. pixelAt[i] is the byte offset of lane i's
// pixel within its 128-bit half, or -1.
constexpr Bytes<32> LaneShuffle(const int (&pixelAt)[8], u32 from, u32 size) {
    Bytes<32> x{};
    for (u32 i = 0; i < 32; ++i) x.b[i] = 0x80;
    for (u32 lane = 0; lane < 8; ++lane) {
        if (pixelAt[lane] < 0) continue;
        for (u32 j = 0; j < size; ++j) x.b[4 * lane + j] = u8(u32(pixelAt[lane]) + from + j);
    }
    return x;
}
// Three u16 channels. x: halves from bytes 0 and 24 (pixels 0, 1 and 4, 5 at 0 and 6);
// y: halves from bytes 8 and 32 (pixels 2, 3 and 6, 7 at 4 and 10).
constexpr int WORDS3_X[8] = {0, 6, -1, -1, 0, 6, -1, -1};
constexpr int WORDS3_Y[8] = {-1, -1, 4, 10, -1, -1, 4, 10};
constexpr Bytes<32> SPLIT3_X[3] = {LaneShuffle(WORDS3_X, 0, 2), LaneShuffle(WORDS3_X, 2, 2),
                                   LaneShuffle(WORDS3_X, 4, 2)};
constexpr Bytes<32> SPLIT3_Y[3] = {LaneShuffle(WORDS3_Y, 0, 2), LaneShuffle(WORDS3_Y, 2, 2),
                                   LaneShuffle(WORDS3_Y, 4, 2)};
// Four u16 channels. x: halves from bytes 0 and 32 (pixels 0, 1 and 4, 5); y: 16 and 48.
constexpr int WORDS4_X[8] = {0, 8, -1, -1, 0, 8, -1, -1};
constexpr int WORDS4_Y[8] = {-1, -1, 0, 8, -1, -1, 0, 8};
constexpr Bytes<32> SPLIT4_X[4] = {LaneShuffle(WORDS4_X, 0, 2), LaneShuffle(WORDS4_X, 2, 2),
                                   LaneShuffle(WORDS4_X, 4, 2), LaneShuffle(WORDS4_X, 6, 2)};
constexpr Bytes<32> SPLIT4_Y[4] = {LaneShuffle(WORDS4_Y, 0, 2), LaneShuffle(WORDS4_Y, 2, 2),
                                   LaneShuffle(WORDS4_Y, 4, 2), LaneShuffle(WORDS4_Y, 6, 2)};
// Three u8 channels: halves from bytes 0 and 8 (pixels 0-3 at 0, 3, 6, 9 and 4-7 at 4, 7, 10, 13).
constexpr int BYTES3_LO[8] = {0, 3, 6, 9, -1, -1, -1, -1};
constexpr int BYTES3_HI[8] = {-1, -1, -1, -1, 4, 7, 10, 13};
constexpr Bytes<32> Bytes3Shuffle(u32 k) {
    Bytes<32> lo = LaneShuffle(BYTES3_LO, k, 1), hi = LaneShuffle(BYTES3_HI, k, 1);
    for (u32 i = 16; i < 32; ++i) lo.b[i] = hi.b[i];
    return lo;
}
constexpr Bytes<32> SPLIT3_BYTES[3] = {Bytes3Shuffle(0), Bytes3Shuffle(1), Bytes3Shuffle(2)};

QV2_ALWAYS_INLINE __m128i Load128(const void *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
QV2_ALWAYS_INLINE V Halves(const void *lo, const void *hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(lo)), Load128(hi), 1);
}
QV2_ALWAYS_INLINE void LoadChannels(const u16 *p, V (&c)[3]) {
    const u8 *b = reinterpret_cast<const u8 *>(p);
    const V x = Halves(b, b + 24), y = Halves(b + 8, b + 32);
    for (u32 k = 0; k < 3; ++k) {
        c[k] = Or(_mm256_shuffle_epi8(x, Const(SPLIT3_X[k])),
                  _mm256_shuffle_epi8(y, Const(SPLIT3_Y[k])));
    }
}
QV2_ALWAYS_INLINE void LoadChannels(const u16 *p, V (&c)[4]) {
    const u8 *b = reinterpret_cast<const u8 *>(p);
    const V x = Halves(b, b + 32), y = Halves(b + 16, b + 48);
    for (u32 k = 0; k < 4; ++k) {
        c[k] = Or(_mm256_shuffle_epi8(x, Const(SPLIT4_X[k])),
                  _mm256_shuffle_epi8(y, Const(SPLIT4_Y[k])));
    }
}
QV2_ALWAYS_INLINE void LoadChannels(const u8 *p, V (&c)[3]) {
    const V x = Halves(p, p + 8);
    for (u32 k = 0; k < 3; ++k) c[k] = _mm256_shuffle_epi8(x, Const(SPLIT3_BYTES[k]));
}
QV2_ALWAYS_INLINE void LoadChannels(const u8 *p, V (&c)[4]) {
    const V v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const V byte = Set1(0xFF);
    c[0] = And(v, byte);
    c[1] = And(Shr<8>(v), byte);
    c[2] = And(Shr<16>(v), byte);
    c[3] = Shr<24>(v);
}

// Slots 1 to 3 of each pixel packed to the front of every 128-bit half (12 bytes), then the
// halves' three dwords together.
constexpr Bytes<32> Pack3Shuffle(u32 slotBytes) {
    Bytes<32> x{};
    for (u32 lane = 0; lane < 2; ++lane) {
        for (u32 i = 0; i < 16; ++i) {
            u8 v = 0x80;
            if (i < 12) {
                const u32 unit = i / slotBytes, within = i % slotBytes;
                v = u8((4 * (unit / 3) + unit % 3 + 1) * slotBytes + within);
            }
            x.b[16 * lane + i] = v;
        }
    }
    return x;
}
constexpr Bytes<32> PACK3_WORDS = Pack3Shuffle(2);
constexpr Bytes<32> PACK3_BYTES = Pack3Shuffle(1);
constexpr Dwords<8> PACK3_DWORDS = {{0, 1, 2, 4, 5, 6, 3, 7}};
QV2_ALWAYS_INLINE void Store24(u8 *p, V packed) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), LowHalf(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 16), HighHalf(packed));
}
QV2_ALWAYS_INLINE void StoreWords(u16 *p, V h0, V h1, std::integral_constant<u32, 3>) {
    const V idx = Const(PACK3_DWORDS);
    u8 *b = reinterpret_cast<u8 *>(p);
    Store24(b, _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(h0, Const(PACK3_WORDS)), idx));
    Store24(b + 24, _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(h1, Const(PACK3_WORDS)), idx));
}
QV2_ALWAYS_INLINE void StoreWords(u16 *p, V h0, V h1, std::integral_constant<u32, 4>) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), h0);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 16), h1);
}
QV2_ALWAYS_INLINE void StoreBytes(u8 *p, V v, std::integral_constant<u32, 3>) {
    Store24(p, _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, Const(PACK3_BYTES)),
                                           Const(PACK3_DWORDS)));
}
QV2_ALWAYS_INLINE void StoreBytes(u8 *p, V v, std::integral_constant<u32, 4>) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
QV2_ALWAYS_INLINE void WordsFromChannels(V r, V g, V b, V &h0, V &h1) {
    const V lo = Shl<16>(r), hi = Or(g, Shl<16>(b));
    const V first = _mm256_unpacklo_epi32(lo, hi), second = _mm256_unpackhi_epi32(lo, hi);
    h0 = _mm256_permute2x128_si256(first, second, 0x20);
    h1 = _mm256_permute2x128_si256(first, second, 0x31);
}

#elif QV2_VECTOR_ISA == 1

constexpr u32 W = 4;
using V = __m128i;
using Half = __m128i;  // the low 64 bits
using Mask = __m128i;

QV2_ALWAYS_INLINE V Zero() { return _mm_setzero_si128(); }
QV2_ALWAYS_INLINE V Set1(u32 x) { return _mm_set1_epi32(s32(x)); }
template <std::size_t N>
QV2_ALWAYS_INLINE V Const(const Bytes<N> &x) {
    static_assert(N == 16);
    return _mm_load_si128(reinterpret_cast<const __m128i *>(x.b));
}
QV2_ALWAYS_INLINE void Spill(void *p, V v) { _mm_store_si128(static_cast<__m128i *>(p), v); }
QV2_ALWAYS_INLINE V LoadAligned(const void *p) {
    return _mm_load_si128(static_cast<const __m128i *>(p));
}
QV2_ALWAYS_INLINE V LoadUnaligned(const void *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
QV2_ALWAYS_INLINE void StoreUnaligned(void *p, V v) {
    _mm_storeu_si128(static_cast<__m128i *>(p), v);
}
QV2_ALWAYS_INLINE V ShuffleBytes(V v, V index) { return _mm_shuffle_epi8(v, index); }
QV2_ALWAYS_INLINE V Add(V a, V b) { return _mm_add_epi32(a, b); }
QV2_ALWAYS_INLINE V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
QV2_ALWAYS_INLINE V And(V a, V b) { return _mm_and_si128(a, b); }
QV2_ALWAYS_INLINE V Or(V a, V b) { return _mm_or_si128(a, b); }
QV2_ALWAYS_INLINE V Xor(V a, V b) { return _mm_xor_si128(a, b); }
template <unsigned N>
QV2_ALWAYS_INLINE V Shl(V a) {
    return _mm_slli_epi32(a, int(N));
}
template <unsigned N>
QV2_ALWAYS_INLINE V Shr(V a) {
    return _mm_srli_epi32(a, int(N));
}
template <unsigned N>
QV2_ALWAYS_INLINE V Sar(V a) {
    return _mm_srai_epi32(a, int(N));
}
QV2_ALWAYS_INLINE V MaxU(V a, V b) { return _mm_max_epu32(a, b); }
QV2_ALWAYS_INLINE V MinU(V a, V b) { return _mm_min_epu32(a, b); }
QV2_ALWAYS_INLINE V MaxS(V a, V b) { return _mm_max_epi32(a, b); }
QV2_ALWAYS_INLINE V MinS(V a, V b) { return _mm_min_epi32(a, b); }
QV2_ALWAYS_INLINE V Mullo(V a, V b) { return _mm_mullo_epi32(a, b); }
// Shifts by a count known only at run time, the same for every lane.
QV2_ALWAYS_INLINE V ShlBy(V a, u32 n) { return _mm_sll_epi32(a, _mm_cvtsi32_si128(s32(n))); }
QV2_ALWAYS_INLINE V ShrBy(V a, u32 n) { return _mm_srl_epi32(a, _mm_cvtsi32_si128(s32(n))); }
QV2_ALWAYS_INLINE V Madd16(V a, V b) { return _mm_madd_epi16(a, b); }
QV2_ALWAYS_INLINE V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
QV2_ALWAYS_INLINE V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
QV2_ALWAYS_INLINE V PackUs32(V a, V b) { return _mm_packus_epi32(a, b); }
QV2_ALWAYS_INLINE Mask Equal(V a, V b) { return _mm_cmpeq_epi32(a, b); }
QV2_ALWAYS_INLINE V Select(Mask m, V yes, V no) { return _mm_blendv_epi8(no, yes, m); }
QV2_ALWAYS_INLINE Half LowHalf(V v) { return v; }
QV2_ALWAYS_INLINE Half HighHalf(V v) { return _mm_unpackhi_epi64(v, v); }
QV2_ALWAYS_INLINE V Widen8(Half h) { return _mm_cvtepu8_epi16(h); }
template <u32 H, u32 P>
QV2_ALWAYS_INLINE V Spread(V v) {
    constexpr int LANE = int(2 * H + P);
    return _mm_shuffle_epi32(v, LANE * 0x55);
}

constexpr Bytes<16> LaneShuffle(const int (&pixelAt)[4], u32 from, u32 size) {
    Bytes<16> x{};
    for (u32 i = 0; i < 16; ++i) x.b[i] = 0x80;
    for (u32 lane = 0; lane < 4; ++lane) {
        if (pixelAt[lane] < 0) continue;
        for (u32 j = 0; j < size; ++j) x.b[4 * lane + j] = u8(u32(pixelAt[lane]) + from + j);
    }
    return x;
}
// Three u16 channels: x from byte 0 (pixels 0, 1 at 0, 6), y from byte 8 (pixels 2, 3 at 4, 10).
constexpr int WORDS3_X[4] = {0, 6, -1, -1};
constexpr int WORDS3_Y[4] = {-1, -1, 4, 10};
constexpr Bytes<16> SPLIT3_X[3] = {LaneShuffle(WORDS3_X, 0, 2), LaneShuffle(WORDS3_X, 2, 2),
                                   LaneShuffle(WORDS3_X, 4, 2)};
constexpr Bytes<16> SPLIT3_Y[3] = {LaneShuffle(WORDS3_Y, 0, 2), LaneShuffle(WORDS3_Y, 2, 2),
                                   LaneShuffle(WORDS3_Y, 4, 2)};
constexpr int WORDS4_X[4] = {0, 8, -1, -1};
constexpr int WORDS4_Y[4] = {-1, -1, 0, 8};
constexpr Bytes<16> SPLIT4_X[4] = {LaneShuffle(WORDS4_X, 0, 2), LaneShuffle(WORDS4_X, 2, 2),
                                   LaneShuffle(WORDS4_X, 4, 2), LaneShuffle(WORDS4_X, 6, 2)};
constexpr Bytes<16> SPLIT4_Y[4] = {LaneShuffle(WORDS4_Y, 0, 2), LaneShuffle(WORDS4_Y, 2, 2),
                                   LaneShuffle(WORDS4_Y, 4, 2), LaneShuffle(WORDS4_Y, 6, 2)};
constexpr int BYTES3[4] = {0, 3, 6, 9};
constexpr Bytes<16> SPLIT3_BYTES[3] = {LaneShuffle(BYTES3, 0, 1), LaneShuffle(BYTES3, 1, 1),
                                       LaneShuffle(BYTES3, 2, 1)};

QV2_ALWAYS_INLINE __m128i Load128(const void *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
QV2_ALWAYS_INLINE void LoadChannels(const u16 *p, V (&c)[3]) {
    const u8 *b = reinterpret_cast<const u8 *>(p);
    const V x = Load128(b), y = Load128(b + 8);
    for (u32 k = 0; k < 3; ++k) {
        c[k] = Or(_mm_shuffle_epi8(x, Const(SPLIT3_X[k])), _mm_shuffle_epi8(y, Const(SPLIT3_Y[k])));
    }
}
QV2_ALWAYS_INLINE void LoadChannels(const u16 *p, V (&c)[4]) {
    const u8 *b = reinterpret_cast<const u8 *>(p);
    const V x = Load128(b), y = Load128(b + 16);
    for (u32 k = 0; k < 4; ++k) {
        c[k] = Or(_mm_shuffle_epi8(x, Const(SPLIT4_X[k])), _mm_shuffle_epi8(y, Const(SPLIT4_Y[k])));
    }
}
QV2_ALWAYS_INLINE void LoadChannels(const u8 *p, V (&c)[3]) {
    const V x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                   _mm_cvtsi32_si128(Load32(p + 8)));
    for (u32 k = 0; k < 3; ++k) c[k] = _mm_shuffle_epi8(x, Const(SPLIT3_BYTES[k]));
}
QV2_ALWAYS_INLINE void LoadChannels(const u8 *p, V (&c)[4]) {
    const V v = Load128(p);
    const V byte = Set1(0xFF);
    c[0] = And(v, byte);
    c[1] = And(Shr<8>(v), byte);
    c[2] = And(Shr<16>(v), byte);
    c[3] = Shr<24>(v);
}

constexpr Bytes<16> Pack3Shuffle(u32 slotBytes) {
    Bytes<16> x{};
    for (u32 i = 0; i < 16; ++i) {
        u8 v = 0x80;
        if (i < 12) {
            const u32 unit = i / slotBytes, within = i % slotBytes;
            v = u8((4 * (unit / 3) + unit % 3 + 1) * slotBytes + within);
        }
        x.b[i] = v;
    }
    return x;
}
constexpr Bytes<16> PACK3_WORDS = Pack3Shuffle(2);
constexpr Bytes<16> PACK3_BYTES = Pack3Shuffle(1);
QV2_ALWAYS_INLINE void Store12(u8 *p, V packed) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), packed);
    const s32 last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
    std::memcpy(p + 8, &last, 4);
}
QV2_ALWAYS_INLINE void StoreWords(u16 *p, V h0, V h1, std::integral_constant<u32, 3>) {
    u8 *b = reinterpret_cast<u8 *>(p);
    Store12(b, _mm_shuffle_epi8(h0, Const(PACK3_WORDS)));
    Store12(b + 12, _mm_shuffle_epi8(h1, Const(PACK3_WORDS)));
}
QV2_ALWAYS_INLINE void StoreWords(u16 *p, V h0, V h1, std::integral_constant<u32, 4>) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), h0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 8), h1);
}
QV2_ALWAYS_INLINE void StoreBytes(u8 *p, V v, std::integral_constant<u32, 3>) {
    Store12(p, _mm_shuffle_epi8(v, Const(PACK3_BYTES)));
}
QV2_ALWAYS_INLINE void StoreBytes(u8 *p, V v, std::integral_constant<u32, 4>) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
QV2_ALWAYS_INLINE void WordsFromChannels(V r, V g, V b, V &h0, V &h1) {
    const V lo = Shl<16>(r), hi = Or(g, Shl<16>(b));
    h0 = _mm_unpacklo_epi32(lo, hi);
    h1 = _mm_unpackhi_epi32(lo, hi);
}

#endif

// The input tables of the 8-bit kinds, held in registers where the set allows it (Use); the
// other kinds, and the sets without a 64-entry permute, hold none and read the tables as usual.
template <u32 N, bool Use>
struct SmallTables {
    QV2_ALWAYS_INLINE explicit SmallTables(const u16 *) {}
};

#if QV2_VECTOR_ISA == 3
constexpr bool TABLES_IN_REGISTERS = true;
template <u32 N>
struct SmallTables<N, true> {
    Table256 t[N];
    QV2_ALWAYS_INLINE explicit SmallTables(const u16 *tables) {
        for (u32 c = 0; c < N; ++c) t[c].Load(tables + 256 * c);
    }
};
#else
constexpr bool TABLES_IN_REGISTERS = false;
#endif

// Channel registers (values below 256) to pixel-major 8-bit slots 1 to 3.
QV2_ALWAYS_INLINE V BytesFromChannels(V r, V g, V b) {
    return Or(Shl<8>(r), Or(Shl<16>(g), Shl<24>(b)));
}

// ---------------------------------------------------------------------------------------------
// The kernels.

// Pixels go in chunks of CHUNK through passes: plain reads of tables and grid vertices, which
// keep many reads in flight (cheaper than gather instructions on the processors measured), and
// vector passes for the arithmetic, joined by buffers on the stack. The last pixels run as a
// shorter chunk in a zero-padded copy (zero samples read harmless table entries). A chunk is read
// completely before it is written, so input and output may be the same buffer.
constexpr u32 CHUNK = 64;
// Calls of at least this many pixels on a grid of more than SHARED_TABLE_GRID_BYTES read equal
// tables as one (LutCase).
constexpr u32 SHARED_TABLE_PIXELS = 65536;
constexpr u64 SHARED_TABLE_GRID_BYTES = 128 * 1024;
constexpr u32 STEPS = CHUNK / W;

// Preserve: the output's samples enter the short chunk's copy, for kernels that leave some of
// them as they were.
template <typename Sample, u32 In, u32 Out, bool Preserve = false, typename Chunk>
QV2_ALWAYS_INLINE void Drive(const Sample *input, Sample *output, u32 count, const Chunk &chunk) {
    u32 i = 0;
    for (; count - i >= CHUNK; i += CHUNK) {
        chunk(input + std::size_t(i) * In, output + std::size_t(i) * Out, STEPS);
    }
    if (i == count) return;
    Sample in[CHUNK * In] = {};
    Sample out[CHUNK * Out];
    const u32 rest = count - i;
    std::memcpy(in, input + std::size_t(i) * In, std::size_t(rest) * In * sizeof(Sample));
    if constexpr (Preserve)
        std::memcpy(out, output + std::size_t(i) * Out, std::size_t(rest) * Out * sizeof(Sample));
    chunk(static_cast<const Sample *>(in), static_cast<Sample *>(out), (rest + W - 1) / W);
    std::memcpy(output + std::size_t(i) * Out, out, std::size_t(rest) * Out * sizeof(Sample));
}

// Input tables to channel-major positions (or the samples themselves without tables).
template <typename Sample, u32 In, u32 TableSize, bool HasIn>
QV2_ALWAYS_INLINE void ReadInputs(const Sample *in, const u16 *tables, u32 pixels,
                                  u32 (&position)[In][CHUNK]) {
    if constexpr (sizeof(Sample) == 1 && In == 4) {
        // One load a pixel: with four byte loads the same object and code took a third longer
        // or not, depending on where the image and the code lay (measured on random pixels).
        for (u32 p = 0; p < pixels; ++p) {
            u32 pixel;
            std::memcpy(&pixel, in + 4 * std::size_t(p), 4);
            for (u32 c = 0; c < 4; ++c) {
                const u32 sample = (pixel >> (8 * c)) & 0xFF;
                position[c][p] = Scalar(u32(HasIn ? tables[TableSize * c + sample] : sample));
            }
        }
        return;
    }
    for (u32 p = 0; p < pixels; ++p) {
        for (u32 c = 0; c < In; ++c) {
            const u32 sample = in[In * p + c];
            position[c][p] = Scalar(u32(HasIn ? tables[TableSize * c + sample] : sample));
        }
    }
}
template <typename Sample, u32 In>
QV2_ALWAYS_INLINE void ReadInputsShared(const Sample *in, const u16 *tables, u32 pixels,
                                        u32 (&position)[In][CHUNK], u32 tableStep) {
    for (u32 p = 0; p < pixels; ++p) {
        for (u32 c = 0; c < In; ++c) {
            const u32 sample = in[In * p + c];
            position[c][p] = Scalar(u32(tables[tableStep * c + sample]));
        }
    }
}

// The same from four-sample pixels, colour channel c at at[c].
template <typename Sample, u32 TableSize, bool HasIn>
QV2_ALWAYS_INLINE void ReadPixels(const Sample *in, const u16 *tables, u32 pixels,
                                  const u32 (&at)[3], u32 (&position)[3][CHUNK]) {
    // A pointer per channel and 64-bit indices: each read then takes one instruction, which
    // counts where the table reads hit the first-level cache.
    const Sample *channel[3] = {in + at[0], in + at[1], in + at[2]};
    for (std::size_t p = 0; p < pixels; ++p) {
        for (u32 c = 0; c < 3; ++c) {
            const std::size_t sample = channel[c][4 * p];
            position[c][p] = Scalar(u32(HasIn ? tables[TableSize * c + sample] : sample));
        }
    }
}

constexpr u32 Stride(u32 in, u32 out, u32 axis) {
    u32 s = out;
    for (u32 a = axis + 1; a < in; ++a) s *= 17;
    return s;
}

// Largest first, ties in any order.
QV2_ALWAYS_INLINE void Order(V &a, V &b) {
    const V high = MaxU(a, b);
    b = MinU(a, b);
    a = high;
}

// A large grid leaves little of the second-level cache to the 65536-entry tables, which
// scattered pixels read all over. Profiles often give every channel the same curve (the three of
// an RGB space, the colour channels of a printer) and leave others as they are: on long runs
// (share), equal tables are read as one and an identity output table is not read. The values
// read are the same, and comparing the tables costs a small part of such a run. Use: the 16-bit
// three-input kernels of any grid size; the others hold nothing.
template <bool Use, u32 In, u32 Out>
struct TableSharing {};
template <u32 In, u32 Out>
struct TableSharing<true, In, Out> {
    static constexpr u32 SIZE = 65536;
    u32 inStep = SIZE;  // between the input tables read
    const u16 *out[Out] = {};
    bool identity[Out] = {};
    // Out of line: it runs once a call, and its loops would only crowd the kernels.
    __attribute__((noinline)) TableSharing(const u16 *inTables, const u16 *outTables, bool share) {
        if (inTables != nullptr && share) {
            bool equal = true;
            for (u32 c = 1; c < In && equal; ++c)
                equal = std::memcmp(inTables, inTables + SIZE * c, SIZE * sizeof(u16)) == 0;
            if (equal) inStep = 0;
        }
        if (outTables == nullptr) return;
        for (u32 k = 0; k < Out; ++k) {
            out[k] = outTables + SIZE * k;
            if (!share) continue;
            bool same = true;
            for (u32 v = 0; v < SIZE && same; ++v) same = out[k][v] == v;
            identity[k] = same;
            for (u32 j = 0; j < k && !identity[k]; ++j) {
                if (std::memcmp(out[j], out[k], SIZE * sizeof(u16)) == 0) {
                    out[k] = out[j];
                    break;
                }
            }
        }
    }
};

// Any: a grid of any size (2 to 65 points), whose strides, fraction bits and last position are
// read from the object: positions are limited to the last node's and cells to the last cell, so
// the fraction can reach a whole cell (core/grid_geometry.h); the keys then hold the fraction in
// their upper bits + 1 and the stride below.
// Wide: 8-bit pixels and tables on the 16-bit grid of a precise wl08 object (read from its
// trailing block; always with the Any geometry), interpolated to 12 bits.
template <bool Eight, u32 In, u32 Out, bool HasIn, bool HasOut, bool Any = false, bool Wide = false>
void LutCase(const void *object, const std::conditional_t<Eight, u8, u16> *input,
             std::conditional_t<Eight, u8, u16> *output, u32 pixelCount) {
    static_assert(!Wide || (Eight && Any));
    using Sample = std::conditional_t<Eight, u8, u16>;
    constexpr bool NARROW_GRID = Eight && !Wide;
    using GridEntry = std::conditional_t<NARROW_GRID, u8, u16>;
    // A vertex's outputs in one read: four u8 in 32 bits, four u16 in 64 bits. Three outputs sit
    // in the upper three slots: the read starts one entry early and so ends at the last output.
    using Vertex = std::conditional_t<NARROW_GRID, u32, u64>;
    constexpr u32 SLOT = Out == 3 ? 1 : 0;
    constexpr u32 OUT_SIZE = Eight ? 4096 : 65536;
    constexpr u32 PAIRS = In == 3 ? 2 : 3;
    constexpr u32 LAST_WEIGHT = NARROW_GRID ? 0 : 8192u << 16;  // 16384 x 8192 = 32768 x 4096
    const TransformHeader &h = *static_cast<const TransformHeader *>(object);
    const u8 *block = static_cast<const u8 *>(object);
    const u16 *inTables = HasIn ? reinterpret_cast<const u16 *>(block + h.inputOffset) : nullptr;
    constexpr bool IN_REGISTERS = Eight && TABLES_IN_REGISTERS;
    const SmallTables<In, IN_REGISTERS> small(inTables);
    // (The dispatcher has found the 16-bit grid of a Wide object; no helper of another unit is
    // called here.)
    const GridEntry *grid =
        reinterpret_cast<const GridEntry *>(
            block + (Wide ? h.trailingOffset + WIDE_GRID_HEADER : h.gridOffset)) -
        SLOT;
    const Sample *outTables =
        HasOut ? reinterpret_cast<const Sample *>(block + h.outputOffset) : nullptr;
    // 16-bit vertex values biased into signed words; the constant word of the fifth pair.
    const V bias = Set1(NARROW_GRID ? 0 : 0x80008000u);
    const V constantWord = Set1(NARROW_GRID ? 0 : 0x40004000u);
    // Grid geometry: constants for 17 points, the object's own otherwise.
    u32 strides[In];
    u32 bits = 12, last = 65536, lastCell = 15;
    {
        const u32 g = Any ? h.gridPoints : 17;
        u32 stride = Out;
        for (u32 c = In; c-- > 0;) {
            strides[c] = stride;
            stride *= g;
        }
        if constexpr (Any) {
            bits = g <= 17 ? 12 : g <= 33 ? 11 : 10;
            last = (g - 1) << bits;
            lastCell = g - 2;
        }
    }
    bool shortStrides = true;
    for (u32 c = 0; c < In; ++c) shortStrides = shortStrides && strides[c] < 32768;
    const u32 keyShift = Any ? 31 - bits : 20;
    [[maybe_unused]] const u32 strideMask = (1u << keyShift) - 1;
    [[maybe_unused]] const u32 one = 1u << bits;
    [[maybe_unused]] const u32 lastWeightAny =
        NARROW_GRID ? 0 : (2u << bits) << 16;  // 16384 x 2^(bits+1)
    [[maybe_unused]] const u32 resultShift = NARROW_GRID ? bits - 4 : Wide ? bits + 4 : bits;

    // Equal tables read as one (TableSharing); an empty object in every other case.
    constexpr bool SHARING = Any && !Eight && In == 3;
    const auto sharing = [&]() QV2_ALWAYS_INLINE_LAMBDA {
        if constexpr (SHARING) {
            const u64 gridBytes = u64(strides[0]) * (lastCell + 2) * sizeof(GridEntry);
            return TableSharing<true, In, Out>(
                inTables, outTables,
                pixelCount >= SHARED_TABLE_PIXELS && gridBytes > SHARED_TABLE_GRID_BYTES);
        } else {
            return TableSharing<false, In, Out>();
        }
    }();
    const auto chunk = [&](const Sample *in, Sample *out, u32 steps) QV2_ALWAYS_INLINE_LAMBDA {
        alignas(64) u32 position[In][CHUNK];
        alignas(64) u32 offset[In + 1][CHUNK];
        alignas(64) u32 pairs[PAIRS][CHUNK];
        alignas(64) Vertex vertex[In + 1][CHUNK];
        alignas(64) u16 result[4 * CHUNK];
        if constexpr (HasIn && !IN_REGISTERS) {
            if constexpr (SHARING) {
                // The distance between the tables read: 0 when they are all equal.
                ReadInputsShared<Sample, In>(in, inTables, steps * W, position, sharing.inStep);
            } else {
                ReadInputs<Sample, In, Eight ? 256 : 65536, true>(in, inTables, steps * W,
                                                                  position);
            }
        }

        // The simplex of each pixel: vertex offsets and weight pairs.
        for (u32 n = 0; n < steps; ++n) {
            V p[In];
            if constexpr (HasIn && !IN_REGISTERS) {
                for (u32 c = 0; c < In; ++c) p[c] = LoadAligned(position[c] + n * W);
            } else {
                LoadChannels(in + std::size_t(n) * W * In, p);
                if constexpr (IN_REGISTERS) {
                    for (u32 c = 0; c < In; ++c) p[c] = small.t[c].Lookup(p[c]);
                }
            }
            V base = Zero();
            V key[In];
            for (u32 c = 0; c < In; ++c) {
                if constexpr (Any) {
                    const V stride = Set1(strides[c]);
                    const V q = MinU(p[c], Set1(last));
                    const V cell = MinU(ShrBy(q, bits), Set1(lastCell));
                    // A 16-bit multiply-add where the strides fit it (every three-input grid).
                    base = Add(base, shortStrides ? Madd16(cell, stride) : Mullo(cell, stride));
                    key[c] = Or(ShlBy(Sub(q, ShlBy(cell, bits)), keyShift), stride);
                } else {
                    const V stride = Set1(Stride(In, Out, c));
                    base = Add(base, Madd16(Shr<12>(p[c]), stride));
                    key[c] = Or(Shl<20>(p[c]), stride);
                }
            }
            if constexpr (In == 3) {
                Order(key[0], key[1]);
                Order(key[1], key[2]);
                Order(key[0], key[1]);
            } else {
                Order(key[0], key[1]);
                Order(key[2], key[3]);
                Order(key[0], key[2]);
                Order(key[1], key[3]);
                Order(key[1], key[2]);
            }
            V o = base;
            Spill(offset[0] + n * W, o);
            V f[In];
            for (u32 j = 0; j < In; ++j) {
                if constexpr (Any) {
                    o = Add(o, And(key[j], Set1(strideMask)));
                    f[j] = ShrBy(key[j], keyShift);
                } else {
                    o = Add(o, And(key[j], Set1(0xFFFFF)));
                    f[j] = Shr<20>(key[j]);
                }
                Spill(offset[j + 1] + n * W, o);
            }
            V w[In + 1];
            w[0] = Sub(Set1(Any ? one : 4096), f[0]);
            for (u32 j = 1; j < In; ++j) w[j] = Sub(f[j - 1], f[j]);
            w[In] = f[In - 1];
            V pair[PAIRS];
            pair[0] = Or(w[0], Shl<16>(w[1]));
            pair[1] = Or(w[2], Shl<16>(w[3]));
            if constexpr (In == 4) pair[2] = Or(w[4], Set1(Any ? lastWeightAny : LAST_WEIGHT));
            if constexpr (Out == 3) {
                V all = And(p[0], p[1]);
                for (u32 c = 2; c < In; ++c) all = And(all, p[c]);
                const Mask white = Equal(all, Set1(65535));
                pair[0] = Select(white, Zero(), pair[0]);
                if constexpr (In == 3) {
                    pair[1] = Select(white, Set1((Any ? one : 4096u) << 16), pair[1]);
                } else {
                    pair[1] = Select(white, Zero(), pair[1]);
                    pair[2] = Select(
                        white, Set1((Any ? one : 4096u) | (Any ? lastWeightAny : LAST_WEIGHT)),
                        pair[2]);
                }
            }
            for (u32 q = 0; q < PAIRS; ++q) Spill(pairs[q] + n * W, pair[q]);
        }

        // Every vertex's outputs in one read.
        if constexpr (In == 3 && !Eight) {
            // Two pixels' offsets in one load: with fewer loads a pixel, more of the grid reads,
            // which miss the first-level cache on large grids, are in flight at once. Measured
            // on the 16-bit three-input kernels; the others gained nothing or lost by it.
            for (u32 p = 0; p < steps * W; p += 2) {
                for (u32 j = 0; j <= In; ++j) {
                    u64 both;
                    std::memcpy(&both, offset[j] + p, sizeof(both));
                    both = Scalar(both);
                    Vertex v;
                    std::memcpy(&v, grid + u32(both), sizeof(Vertex));
                    vertex[j][p] = Scalar(v);
                    std::memcpy(&v, grid + (both >> 32), sizeof(Vertex));
                    vertex[j][p + 1] = Scalar(v);
                }
            }
        } else {
            for (u32 p = 0; p < steps * W; ++p) {
                for (u32 j = 0; j <= In; ++j) {
                    Vertex v;
                    std::memcpy(&v, grid + offset[j][p], sizeof(Vertex));
                    vertex[j][p] = Scalar(v);
                }
            }
        }

        // Interpolation on pixel-major vertex values, two registers (halves of W pixels) each.
        for (u32 n = 0; n < steps; ++n) {
            V g[In + 2][2];
            for (u32 j = 0; j <= In; ++j) {
                if constexpr (NARROW_GRID) {
                    const V d = LoadAligned(vertex[j] + n * W);
                    g[j][0] = Widen8(LowHalf(d));
                    g[j][1] = Widen8(HighHalf(d));
                } else {
                    g[j][0] = Xor(LoadAligned(vertex[j] + n * W), bias);
                    g[j][1] = Xor(LoadAligned(vertex[j] + n * W + W / 2), bias);
                }
            }
            g[In + 1][0] = g[In + 1][1] = constantWord;
            V pair[PAIRS];
            for (u32 q = 0; q < PAIRS; ++q) pair[q] = LoadAligned(pairs[q] + n * W);

            V r[2];
            const auto interpolate = [&](auto half) QV2_ALWAYS_INLINE_LAMBDA {
                constexpr u32 H = decltype(half)::value;
                V lo = Madd16(UnpackLo16(g[0][H], g[1][H]), Spread<H, 0>(pair[0]));
                V hi = Madd16(UnpackHi16(g[0][H], g[1][H]), Spread<H, 1>(pair[0]));
                for (u32 q = 1; q < PAIRS; ++q) {
                    lo = Add(lo, Madd16(UnpackLo16(g[2 * q][H], g[2 * q + 1][H]),
                                        Spread<H, 0>(pair[q])));
                    hi = Add(hi, Madd16(UnpackHi16(g[2 * q][H], g[2 * q + 1][H]),
                                        Spread<H, 1>(pair[q])));
                }
                if constexpr (Any) {
                    if constexpr (!NARROW_GRID && In == 3) {
                        lo = Add(lo, Set1(1u << (15 + bits)));
                        hi = Add(hi, Set1(1u << (15 + bits)));
                    }
                    lo = ShrBy(lo, resultShift);
                    hi = ShrBy(hi, resultShift);
                } else if constexpr (Eight) {
                    lo = Shr<8>(lo);
                    hi = Shr<8>(hi);
                } else {
                    if constexpr (In == 3) {
                        lo = Add(lo, Set1(1u << 27));
                        hi = Add(hi, Set1(1u << 27));
                    }
                    lo = Shr<12>(lo);
                    hi = Shr<12>(hi);
                }
                // Never outside 0..65535 (0..4080 for 8-bit grids): the weights are non-negative
                // and sum to 4096, so the saturation of the pack is the reference's limit.
                r[H] = PackUs32(lo, hi);
            };
            interpolate(std::integral_constant<u32, 0>());
            interpolate(std::integral_constant<u32, 1>());
            if constexpr (HasOut) {
                Spill(result + 4 * W * n, r[0]);
                Spill(result + 4 * W * n + 2 * W, r[1]);
            } else {
                static_assert(!Eight, "8-bit lookup-table objects always have output tables");
                StoreWords(out + std::size_t(n) * W * Out, r[0], r[1],
                           std::integral_constant<u32, Out>());
            }
        }

        if constexpr (HasOut && SHARING) {
            // A pixel's slots read with one load and its samples written with one store, in
            // place of a load and a store for each sample: more table reads then overlap.
            for (u32 p = 0; p < steps * W; ++p) {
                u64 slots;
                std::memcpy(&slots, result + 4 * p, sizeof(slots));
                u64 pixel = 0;
                for (u32 k = 0; k < Out; ++k) {
                    const u32 v = u32(slots >> (16 * (k + SLOT))) & 0xFFFF;
                    const u64 t = sharing.identity[k] ? v : Scalar(sharing.out[k][v]);
                    pixel |= t << (16 * k);
                }
                std::memcpy(out + Out * std::size_t(p), &pixel, Out * sizeof(Sample));
            }
        } else if constexpr (HasOut) {
            for (u32 p = 0; p < steps * W; ++p) {
                for (u32 k = 0; k < Out; ++k) {
                    out[Out * p + k] = Scalar(outTables[OUT_SIZE * k + result[4 * p + k + SLOT]]);
                }
            }
        }
    };
    Drive<Sample, In, Out>(input, output, pixelCount, chunk);
}

// How a register of four-sample pixels becomes the destination's fourth samples: per byte, the
// source byte it takes (inside its 16-byte lane) or none (top bit set); then the bits or'd in.
template <typename Sample>
QV2_ALWAYS_INLINE void FourthBytes(const VectorPixels &layout, V &shuffle, V &fill) {
    constexpr u32 PIXEL = 4 * sizeof(Sample);
    alignas(64) u8 index[sizeof(V)], bits[sizeof(V)];
    for (u32 b = 0; b < sizeof(V); ++b) {
        const u32 inPixel = b % PIXEL;
        const u32 start = b % 16 - inPixel;  // the pixel's first byte in its lane
        const bool fourth = inPixel / sizeof(Sample) == layout.outFourth;
        index[b] = fourth && layout.fourth == FourthSample::COPY
                       ? u8(start + layout.inFourth * sizeof(Sample) + inPixel % sizeof(Sample))
                       : u8(0x80);
        bits[b] = fourth && layout.fourth == FourthSample::OPAQUE ? u8(0xFF) : u8(0);
    }
    shuffle = LoadAligned(index);
    fill = LoadAligned(bits);
}

// Matrix-shaper kernels. Scale 0, 1, 2: shift 12, 11, 13 (16-bit) or 16, 15, 17 (8-bit).
// Pixels: four samples a pixel on both sides, laid out as params.pixels says. The colour samples
// are read and written one by one, as the packed case does (that costs no more than the table
// reads beside them); the fourth samples cost one byte shuffle per register: whole pixels with
// the destination's fourth sample (the source's moved to its place, or opaque) are stored first,
// and the colour samples then replace the rest. Padding the destination keeps is never written.
template <bool Eight, u32 Scale, bool HasIn, bool HasOut, bool Pixels = false>
void MatrixCase(const void *object, const std::conditional_t<Eight, u8, u16> *input,
                std::conditional_t<Eight, u8, u16> *output, u32 pixelCount,
                const VectorMatrixParams &params) {
    using Sample = std::conditional_t<Eight, u8, u16>;
    constexpr unsigned SHIFT = (Eight ? 16 : 12) + (Scale == 1 ? -1 : Scale == 2 ? 1 : 0);
    constexpr u32 ROUNDING = 1u << (SHIFT - 1);
    constexpr u32 MAX_VALUE = Eight ? 4095 : 65535;
    constexpr u32 OUT_SIZE = Eight ? 4096 : 65536;
    const TransformHeader &h = *static_cast<const TransformHeader *>(object);
    const u8 *block = static_cast<const u8 *>(object);
    const u16 *inTables = HasIn ? reinterpret_cast<const u16 *>(block + h.inputOffset) : nullptr;
    constexpr bool IN_REGISTERS = Eight && HasIn && TABLES_IN_REGISTERS && !Pixels;
    const SmallTables<3, IN_REGISTERS> small(inTables);
    const Sample *outTables =
        HasOut ? reinterpret_cast<const Sample *>(block + h.outputOffset) : nullptr;
    constexpr u32 STEP = Pixels ? 4 : 3;
    const VectorPixels layout = params.pixels;
    u32 inAt[3], outAt[3];
    for (u32 c = 0; c < 3; ++c) {
        inAt[c] = layout.inAt[c];
        outAt[c] = layout.outAt[c];
    }
    [[maybe_unused]] const bool writeFourth = layout.fourth != FourthSample::KEEP;
    [[maybe_unused]] V fourthShuffle = Zero(), fourthFill = Zero();
    if constexpr (Pixels) FourthBytes<Sample>(layout, fourthShuffle, fourthFill);
    s16 stored[9];
    std::memcpy(stored, block + h.gridOffset, sizeof stored);
    V m[9];
    for (u32 i = 0; i < 9; ++i) m[i] = Set1(u32(s32(stored[i])));
    V white[3];
    for (u32 k = 0; k < 3; ++k) white[k] = Set1(u32(params.white[k]));

    const auto chunk = [&](const Sample *in, Sample *out, u32 steps) QV2_ALWAYS_INLINE_LAMBDA {
        alignas(64) u32 linear[3][CHUNK];
        alignas(64) u32 result[3][CHUNK];
        if constexpr (Pixels) {
            // Everything is read before anything is written: the image may be its own output.
            ReadPixels<Sample, Eight ? 256 : 65536, HasIn>(in, inTables, steps * W, inAt, linear);
        } else if constexpr (HasIn && !IN_REGISTERS) {
            ReadInputs<Sample, 3, Eight ? 256 : 65536, true>(in, inTables, steps * W, linear);
        }
        for (u32 n = 0; n < steps; ++n) {
            V x[3];
            if constexpr (Pixels || (HasIn && !IN_REGISTERS)) {
                for (u32 c = 0; c < 3; ++c) x[c] = LoadAligned(linear[c] + n * W);
            } else {
                LoadChannels(in + std::size_t(n) * W * 3, x);
                if constexpr (IN_REGISTERS) {
                    for (u32 c = 0; c < 3; ++c) x[c] = small.t[c].Lookup(x[c]);
                }
            }
            const Mask isWhite = Equal(And(And(x[0], x[1]), x[2]), Set1(65535));
            V r[3];
            for (u32 k = 0; k < 3; ++k) {
                V s = Add(Add(Mullo(m[3 * k], x[0]), Mullo(m[3 * k + 1], x[1])),
                          Add(Mullo(m[3 * k + 2], x[2]), Set1(ROUNDING)));
                s = MinS(MaxS(Sar<SHIFT>(s), Zero()), Set1(MAX_VALUE));
                r[k] = Select(isWhite, white[k], s);
                if constexpr (HasOut || Pixels) Spill(result[k] + n * W, r[k]);
            }
            if constexpr (Pixels) {
                if (writeFourth) {
                    // The W pixels of this step: one register for 8-bit samples, two for 16-bit.
                    const u8 *from = reinterpret_cast<const u8 *>(in + std::size_t(n) * W * 4);
                    u8 *to = reinterpret_cast<u8 *>(out + std::size_t(n) * W * 4);
                    for (u32 v = 0; v < sizeof(Sample); ++v) {
                        StoreUnaligned(
                            to + v * sizeof(V),
                            Or(ShuffleBytes(LoadUnaligned(from + v * sizeof(V)), fourthShuffle),
                               fourthFill));
                    }
                }
            }
            if constexpr (!HasOut && !Pixels) {
                if constexpr (Eight) {
                    const V byte = Set1(0xFF);
                    StoreBytes(out + std::size_t(n) * W * 3,
                               BytesFromChannels(And(r[0], byte), And(r[1], byte), And(r[2], byte)),
                               std::integral_constant<u32, 3>());
                } else {
                    V h0, h1;
                    WordsFromChannels(r[0], r[1], r[2], h0, h1);
                    StoreWords(out + std::size_t(n) * W * 3, h0, h1,
                               std::integral_constant<u32, 3>());
                }
            }
        }
        if constexpr (Pixels) {
            Sample *channel[3] = {out + outAt[0], out + outAt[1], out + outAt[2]};
            const std::size_t pixels = steps * W;
            for (std::size_t p = 0; p < pixels; ++p) {
                for (u32 k = 0; k < 3; ++k) {
                    const std::size_t value = result[k][p];
                    channel[k][4 * p] =
                        HasOut ? Scalar(outTables[OUT_SIZE * k + value]) : Sample(value);
                }
            }
        } else if constexpr (HasOut) {
            for (u32 p = 0; p < steps * W; ++p) {
                for (u32 k = 0; k < 3; ++k) {
                    out[3 * p + k] = Scalar(outTables[OUT_SIZE * k + result[k][p]]);
                }
            }
        }
    };
    Drive<Sample, STEP, STEP, Pixels>(input, output, pixelCount, chunk);
}

// 8-bit matrix-shaper on pixels of Step samples (four, or three packed ones) through the sums of
// params.sums, whose outputs are in the order the colour samples lie in the destination's pixel
// (from byte 1 when FourthFirst, else from byte 0). A pass over a chunk adds each pixel's three
// 16-byte product entries in one register and stores the sums (the image is read completely
// before anything is written, so it may be its own output); the next takes each output's sample
// from the sum's upper bits and writes a whole pixel with its fourth sample, or, where the
// destination keeps its padding, the three colour samples alone. This takes fewer instructions
// than the arithmetic on W pixels at once, whose table reads are scalar in any case, and no
// vector load waits on narrower stores. Shift16: the table index is the upper half of each sum,
// read as such.
template <u32 Step, bool Keep, bool Shift16, bool FourthFirst>
void MatrixSumsCase(const void *, const u8 *input, u8 *output, u32 pixelCount,
                    const VectorMatrixParams &params) {
    const MatrixSums8 &sums = *params.sums;
    const VectorPixels layout = params.pixels;
    const u8 *products = reinterpret_cast<const u8 *>(sums.products);
    const u8 *table[3] = {sums.outputs[0], sums.outputs[1], sums.outputs[2]};
    const u32 shift = sums.shift;
    constexpr std::size_t ENTRY = 4 * sizeof(u32), CHANNEL = 256 * ENTRY;
    constexpr u32 FIRST = FourthFirst ? 1 : 0;  // the first colour sample's byte
    static_assert(Step == 4 || (Keep && !FourthFirst), "packed pixels have no fourth sample");
    [[maybe_unused]] V fourthShuffle = Zero(), fourthFill = Zero();
    if constexpr (!Keep) FourthBytes<u8>(layout, fourthShuffle, fourthFill);
    const u32 fourthFrom = 8u * layout.inFourth, fourthTo = 8u * layout.outFourth;
    const bool copy = layout.fourth == FourthSample::COPY;
    const u32 opaque = layout.fourth == FourthSample::OPAQUE ? 0xFFu << fourthTo : 0u;

    alignas(64) u32 total[CHUNK][4];
    [[maybe_unused]] alignas(64) u32 fourth[CHUNK];
    // count is CHUNK for every chunk but the last: the loops then have a constant length.
    const auto chunk = [&](const u8 *in, u8 *out, u32 count) QV2_ALWAYS_INLINE_LAMBDA {
        const u8 *channel[3] = {in + layout.inAt[0], in + layout.inAt[1], in + layout.inAt[2]};
        const auto add = [&](std::size_t p) QV2_ALWAYS_INLINE_LAMBDA {
            const std::size_t a = channel[0][Step * p], b = channel[1][Step * p],
                              c = channel[2][Step * p];
            const __m128i ab = _mm_add_epi32(
                _mm_load_si128(reinterpret_cast<const __m128i *>(products + ENTRY * a)),
                _mm_load_si128(reinterpret_cast<const __m128i *>(products + CHANNEL + ENTRY * b)));
            _mm_store_si128(reinterpret_cast<__m128i *>(total[p]),
                            _mm_add_epi32(ab, _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                  products + 2 * CHANNEL + ENTRY * c))));
        };
        // whole: packed samples may be written four bytes at a time (not the chunk's last pixel,
        // whose fourth byte is another chunk's, or past the buffer).
        const auto write = [&](std::size_t p, bool whole) QV2_ALWAYS_INLINE_LAMBDA {
            std::size_t index[3];
            for (u32 k = 0; k < 3; ++k) {
                if constexpr (Shift16) {
                    u16 upper;
                    std::memcpy(&upper, reinterpret_cast<const u8 *>(total[p]) + 4 * k + 2, 2);
                    index[k] = upper;
                } else {
                    index[k] = total[p][k] >> shift;
                }
            }
            if constexpr (Step == 3) {
                // The fourth byte a whole store writes is the next pixel's, written after it.
                if (whole) {
                    const u32 pixel = u32(table[0][index[0]]) | u32(table[1][index[1]]) << 8 |
                                      u32(table[2][index[2]]) << 16;
                    std::memcpy(out + 3 * p, &pixel, 4);
                } else {
                    for (u32 k = 0; k < 3; ++k) out[3 * p + k] = table[k][index[k]];
                }
            } else if constexpr (Keep) {
                for (u32 k = 0; k < 3; ++k) out[Step * p + FIRST + k] = table[k][index[k]];
            } else {
                const u32 pixel = fourth[p] | u32(table[0][index[0]]) << (8 * FIRST) |
                                  u32(table[1][index[1]]) << (8 * FIRST + 8) |
                                  u32(table[2][index[2]]) << (8 * FIRST + 16);
                std::memcpy(out + 4 * p, &pixel, 4);
            }
        };
        // Four pixels a turn: the loop's own instructions are a tenth of the rest.
        std::size_t p = 0;
        for (; p + 4 <= count; p += 4) {
            add(p);
            add(p + 1);
            add(p + 2);
            add(p + 3);
        }
        for (; p < count; ++p) add(p);
        if constexpr (!Keep) {
            if (count == CHUNK) {
                for (u32 v = 0; v < CHUNK / W; ++v)
                    Spill(fourth + v * W,
                          Or(ShuffleBytes(LoadUnaligned(in + v * sizeof(V)), fourthShuffle),
                             fourthFill));
            } else {
                for (u32 q = 0; q < count; ++q) {
                    u32 pixel;
                    std::memcpy(&pixel, in + 4 * q, 4);
                    fourth[q] = copy ? ((pixel >> fourthFrom) & 0xFFu) << fourthTo : opaque;
                }
            }
        }
        for (p = 0; p + 4 < count; p += 4) {
            write(p, true);
            write(p + 1, true);
            write(p + 2, true);
            write(p + 3, true);
        }
        for (; p < count; ++p) write(p, p + 1 < count);
    };
    u32 done = 0;
    for (; pixelCount - done >= CHUNK; done += CHUNK)
        chunk(input + std::size_t(done) * Step, output + std::size_t(done) * Step, CHUNK);
    if (done < pixelCount)
        chunk(input + std::size_t(done) * Step, output + std::size_t(done) * Step,
              pixelCount - done);
}

template <bool Eight, u32 In, u32 Out>
constexpr void FillLut(VectorKernels &t, u32 shape) {
    if constexpr (Eight) {
        t.lut8[shape] = &LutCase<true, In, Out, true, true>;
        t.lut8Any[shape] = &LutCase<true, In, Out, true, true, true>;
        t.lut8Wide[shape] = &LutCase<true, In, Out, true, true, true, true>;
    } else {
        t.lut16[shape][0] = &LutCase<false, In, Out, true, true>;
        t.lut16[shape][1] = &LutCase<false, In, Out, true, false>;
        t.lut16[shape][2] = &LutCase<false, In, Out, false, true>;
        t.lut16[shape][3] = &LutCase<false, In, Out, false, false>;
        t.lut16Any[shape][0] = &LutCase<false, In, Out, true, true, true>;
        t.lut16Any[shape][1] = &LutCase<false, In, Out, true, false, true>;
        t.lut16Any[shape][2] = &LutCase<false, In, Out, false, true, true>;
        t.lut16Any[shape][3] = &LutCase<false, In, Out, false, false, true>;
    }
}

template <u32 Scale>
constexpr void FillMatrix(VectorKernels &t) {
    t.matrix16[Scale][0] = &MatrixCase<false, Scale, true, true>;
    t.matrix16[Scale][1] = &MatrixCase<false, Scale, true, false>;
    t.matrix16[Scale][2] = &MatrixCase<false, Scale, false, true>;
    t.matrix16[Scale][3] = &MatrixCase<false, Scale, false, false>;
    t.matrix8[Scale][0] = &MatrixCase<true, Scale, true, true>;
    t.matrix8[Scale][1] = &MatrixCase<true, Scale, true, false>;
    t.matrix8[Scale][2] = &MatrixCase<true, Scale, false, true>;
    t.matrix8[Scale][3] = &MatrixCase<true, Scale, false, false>;
    t.matrix16Pixels[Scale][0] = &MatrixCase<false, Scale, true, true, true>;
    t.matrix16Pixels[Scale][1] = &MatrixCase<false, Scale, true, false, true>;
    t.matrix16Pixels[Scale][2] = &MatrixCase<false, Scale, false, true, true>;
    t.matrix16Pixels[Scale][3] = &MatrixCase<false, Scale, false, false, true>;
    t.matrix8Pixels[Scale][0] = &MatrixCase<true, Scale, true, true, true>;
    t.matrix8Pixels[Scale][1] = &MatrixCase<true, Scale, true, false, true>;
    t.matrix8Pixels[Scale][2] = &MatrixCase<true, Scale, false, true, true>;
    t.matrix8Pixels[Scale][3] = &MatrixCase<true, Scale, false, false, true>;
    if constexpr (Scale == 0) {
        t.matrix8Sums[0][0][0] = &MatrixSumsCase<4, false, false, false>;
        t.matrix8Sums[0][0][1] = &MatrixSumsCase<4, false, false, true>;
        t.matrix8Sums[0][1][0] = &MatrixSumsCase<4, false, true, false>;
        t.matrix8Sums[0][1][1] = &MatrixSumsCase<4, false, true, true>;
        t.matrix8Sums[1][0][0] = &MatrixSumsCase<4, true, false, false>;
        t.matrix8Sums[1][0][1] = &MatrixSumsCase<4, true, false, true>;
        t.matrix8Sums[1][1][0] = &MatrixSumsCase<4, true, true, false>;
        t.matrix8Sums[1][1][1] = &MatrixSumsCase<4, true, true, true>;
        t.matrix8PackedSums[0] = &MatrixSumsCase<3, true, false, false>;
        t.matrix8PackedSums[1] = &MatrixSumsCase<3, true, true, false>;
    }
}

constexpr VectorKernels BuildTable() {
    VectorKernels t{};
    FillLut<false, 3, 3>(t, 0);
    FillLut<false, 3, 4>(t, 1);
    FillLut<false, 4, 3>(t, 2);
    FillLut<false, 4, 4>(t, 3);
    FillLut<true, 3, 3>(t, 0);
    FillLut<true, 3, 4>(t, 1);
    FillLut<true, 4, 3>(t, 2);
    FillLut<true, 4, 4>(t, 3);
    FillMatrix<0>(t);
    FillMatrix<1>(t);
    FillMatrix<2>(t);
    return t;
}

#undef QV2_ALWAYS_INLINE
#undef QV2_ALWAYS_INLINE_LAMBDA

}  // namespace

constinit const VectorKernels QV2_VECTOR_TABLE = BuildTable();

#else

constinit const VectorKernels QV2_VECTOR_TABLE = {};

#endif

}  // namespace qv2

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
