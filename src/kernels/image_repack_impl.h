// The byte-shuffle repacking of image_repack.h, compiled once per instruction set by the unit
// that includes it (QV2_REPACK_ISA 1 for SSSE3 and SSE4.1, 2 for AVX2, with QV2_REPACK_NAME the
// function pointer it defines). Everything here has internal linkage and calls no inline
// function from elsewhere, so no code built for one instruction set can stand in for another's.
#include "kernels/image_repack.h"

#if (defined(__x86_64__) || defined(__i386__)) && \
    ((QV2_REPACK_ISA == 1 && defined(__SSSE3__)) || (QV2_REPACK_ISA == 2 && defined(__AVX2__)))
#include <immintrin.h>

#include <cstddef>

namespace qv2 {

namespace {

// How many blocks from the start fit when each access reads `vector` bytes at block * bytes.
u32 BlocksThatFit(u32 total, u32 blockBytes, u32 vector) {
    if (blockBytes == 0) return 0xFFFFFFFFu;
    if (total < vector) return 0;
    return (total - vector) / blockBytes + 1;
}

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

__m128i Load16(const u8 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
__m128i Mask16(const u8 *mask) { return _mm_load_si128(reinterpret_cast<const __m128i *>(mask)); }

// Single blocks. The plan's fields are copied to locals first: stores through u8 pointers
// could alias the plan, which would otherwise be read again after every store.
template <bool WithAlpha, bool Keep, bool Bits>
void Blocks(const RepackPlan &plan, const u8 *read, const u8 *alpha, u8 *write, u32 from, u32 to) {
    const __m128i take = Mask16(plan.take), flip = Mask16(plan.flip);
    const __m128i alphaTake = Mask16(plan.alphaTake), set = Mask16(plan.set);
    const __m128i keep = Mask16(plan.keep);
    const std::size_t readBytes = plan.readBytes, writeBytes = plan.writeBytes;
    const std::size_t alphaBytes = plan.alphaBytes;
    for (std::size_t b = from; b < to; ++b) {
        u8 *w = write + b * writeBytes;
        __m128i v = _mm_shuffle_epi8(Load16(read + b * readBytes), take);
        if (Bits) v = _mm_xor_si128(v, flip);
        if (WithAlpha)
            v = _mm_or_si128(v, _mm_shuffle_epi8(Load16(alpha + b * alphaBytes), alphaTake));
        if (Bits) v = _mm_or_si128(v, set);
        if (Keep) v = _mm_or_si128(_mm_andnot_si128(keep, v), _mm_and_si128(keep, Load16(w)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w), v);
    }
}

#if QV2_REPACK_ISA == 2
// Two blocks of 12 or 16 bytes from 32 bytes, one per 128-bit lane.
template <bool Halves>
__m256i Split(const u8 *p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    if (!Halves) return v;
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
}

__m256i Broadcast(const u8 *mask) { return _mm256_broadcastsi128_si256(Mask16(mask)); }

// Pairs of blocks: 12-byte blocks are split into lanes on reading and joined on writing.
template <bool SplitRead, bool WithAlpha, bool SplitAlpha, bool Join, bool Keep, bool Bits>
void Pairs(const RepackPlan &plan, const u8 *read, const u8 *alpha, u8 *write, u32 pairBlocks) {
    const __m256i take = Broadcast(plan.take), flip = Broadcast(plan.flip);
    const __m256i alphaTake = Broadcast(plan.alphaTake), set = Broadcast(plan.set);
    const __m256i keep = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.keepPair));
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const std::size_t readBytes = plan.readBytes, writeBytes = plan.writeBytes;
    const std::size_t alphaBytes = plan.alphaBytes;
    for (std::size_t b = 0; b < pairBlocks; b += 2) {
        u8 *w = write + b * writeBytes;
        __m256i v = _mm256_xor_si256(
            _mm256_shuffle_epi8(Split<SplitRead>(read + b * readBytes), take), flip);
        if (WithAlpha)
            v = _mm256_or_si256(
                v, _mm256_shuffle_epi8(Split<SplitAlpha>(alpha + b * alphaBytes), alphaTake));
        v = _mm256_or_si256(v, set);
        if (Join) v = _mm256_permutevar8x32_epi32(v, join);
        if (Keep) {
            const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w));
            v = _mm256_or_si256(_mm256_andnot_si256(keep, v), _mm256_and_si256(keep, old));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(w), v);
    }
}

using PairsFunction = void (*)(const RepackPlan &, const u8 *, const u8 *, u8 *, u32);

// By split read, alpha (none, whole, split), join, keep, and flipped or set bits.
template <bool Sr, bool J, bool K, bool B>
constexpr PairsFunction PairsByAlpha(u32 alphaForm) {
    return alphaForm == 0   ? Pairs<Sr, false, false, J, K, B>
           : alphaForm == 1 ? Pairs<Sr, true, false, J, K, B>
                            : Pairs<Sr, true, true, J, K, B>;
}

template <bool Sr, bool J>
constexpr PairsFunction PairsByKeep(bool keep, bool bits, u32 alphaForm) {
    return keep ? (bits ? PairsByAlpha<Sr, J, true, true>(alphaForm)
                        : PairsByAlpha<Sr, J, true, false>(alphaForm))
                : (bits ? PairsByAlpha<Sr, J, false, true>(alphaForm)
                        : PairsByAlpha<Sr, J, false, false>(alphaForm));
}

PairsFunction ChoosePairs(const RepackPlan &plan, bool bits) {
    const bool sr = plan.readBytes == 12, j = plan.writeBytes == 12, k = plan.anyKeep;
    const u32 a = plan.alphaBytes == 0 ? 0 : plan.alphaBytes == 16 ? 1 : 2;
    if (sr) return j ? PairsByKeep<true, true>(k, bits, a) : PairsByKeep<true, false>(k, bits, a);
    return j ? PairsByKeep<false, true>(k, bits, a) : PairsByKeep<false, false>(k, bits, a);
}
#endif

u32 Repack(const RepackPlan &plan, const u8 *read, const u8 *alpha, u8 *write, u32 count,
           u32 readPixelBytes, u32 alphaPixelBytes, u32 writePixelBytes) {
    const u32 readTotal = count * readPixelBytes, writeTotal = count * writePixelBytes;
    const u32 alphaTotal = count * alphaPixelBytes;
    const u32 whole = count / plan.pixels;
    u32 done = 0;  // blocks
    bool bits = false;
    for (u32 i = 0; i < 16; ++i) bits = bits || plan.flip[i] != 0 || plan.set[i] != 0;
#if QV2_REPACK_ISA == 2
    if (plan.pairs) {
        u32 pairBlocks = Min(whole, BlocksThatFit(readTotal, plan.readBytes, 32));
        pairBlocks = Min(pairBlocks, BlocksThatFit(writeTotal, plan.writeBytes, 32));
        if (plan.alphaBytes != 0)
            pairBlocks = Min(pairBlocks, BlocksThatFit(alphaTotal, plan.alphaBytes, 32));
        pairBlocks &= ~1u;
        ChoosePairs(plan, bits)(plan, read, alpha, write, pairBlocks);
        done = pairBlocks;
    }
#endif
    u32 blocks = Min(whole, BlocksThatFit(readTotal, plan.readBytes, 16));
    blocks = Min(blocks, BlocksThatFit(writeTotal, plan.writeBytes, 16));
    if (plan.alphaBytes != 0) blocks = Min(blocks, BlocksThatFit(alphaTotal, plan.alphaBytes, 16));
    if (blocks > done) {
        using BlocksFunction = void (*)(const RepackPlan &, const u8 *, const u8 *, u8 *, u32, u32);
        constexpr BlocksFunction FORMS[2][2][2] = {
            {{Blocks<false, false, false>, Blocks<false, false, true>},
             {Blocks<false, true, false>, Blocks<false, true, true>}},
            {{Blocks<true, false, false>, Blocks<true, false, true>},
             {Blocks<true, true, false>, Blocks<true, true, true>}}};
        FORMS[plan.alphaBytes != 0][plan.anyKeep][bits](plan, read, alpha, write, done, blocks);
        done = blocks;
    }
    return done * plan.pixels;
}

}  // namespace

extern const RepackFunction QV2_REPACK_NAME;
const RepackFunction QV2_REPACK_NAME = Repack;

}  // namespace qv2

#else

namespace qv2 {
extern const RepackFunction QV2_REPACK_NAME;
const RepackFunction QV2_REPACK_NAME = nullptr;
}  // namespace qv2

#endif
