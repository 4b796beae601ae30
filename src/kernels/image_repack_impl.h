// The byte-shuffle repacking of image_repack.h, compiled once per instruction set by the unit
// that includes it (QV2_REPACK_ISA 1 for SSSE3 and SSE4.1, 2 for AVX2, with QV2_REPACK_NAME the
// function pointer it defines). Everything here has internal linkage and calls no inline
// function from elsewhere, so no code built for one instruction set can stand in for another's.
#include "kernels/image_repack.h"

#if (defined(__x86_64__) || defined(__i386__)) && \
    ((QV2_REPACK_ISA == 1 && defined(__SSE4_1__)) || (QV2_REPACK_ISA == 2 && defined(__AVX2__)))
#include <immintrin.h>

#include <cstddef>
#include <cstring>

namespace qv2 {

namespace {

// How many blocks from the start fit when each access reads `vector` bytes at block * bytes.
u32 BlocksThatFit(u32 total, u32 blockBytes, u32 vector) {
    // A side with zero bytes per block sets no limit, so the largest u32 leaves the decision to
    // the other sides when the results go through Min.
    if (blockBytes == 0) return 0xFFFFFFFFu;
    if (total < vector) return 0;
    // The last block may start at total - vector at the latest, and one is added for the block at
    // 0. With 60 bytes, 12-byte blocks and 16-byte accesses, 44 / 12 + 1 gives 4: the fourth
    // access covers bytes 36 to 51, a fifth would end at 64.
    return (total - vector) / blockBytes + 1;
}

// Written out because std::min is an inline template that several units may share, which the rule
// on linkage above excludes.
u32 Min(u32 a, u32 b) { return a < b ? a : b; }

// Pixel data may start at any address, hence the unaligned load.
__m128i Load16(const u8 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// An aligned load: masks must lie on a 16-byte boundary, which is why the plan's arrays and the
// local ones below carry alignas.
__m128i Mask16(const u8 *mask) { return _mm_load_si128(reinterpret_cast<const __m128i *>(mask)); }

// Each colour byte times its pixel's alpha byte (the byte spread names; 255 where spread has its
// top bit set), (v * a + 127) / 255 as ((v * a + 128) * 257) >> 16, exact for every v and a.
__m128i Premultiply(__m128i v, __m128i spread) {
    const __m128i zero = _mm_setzero_si128();
    // As a signed byte, a spread with its top bit set is negative, so the comparison gives 0xFF
    // exactly where the shuffle gave 0. Those bytes are multiplied by 255 and come out unchanged.
    const __m128i a = _mm_or_si128(_mm_shuffle_epi8(v, spread), _mm_cmpgt_epi8(zero, spread));
    const __m128i half = _mm_set1_epi16(128), k257 = _mm_set1_epi16(257);
    // The high half of the 16-bit product is the shift by 16. The largest sum, 255 * 255 + 128 =
    // 65153, still fits an unsigned 16-bit lane. For v = 200 and a = 128: 25728 * 257 >> 16 = 100.
    const __m128i lo = _mm_mulhi_epu16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(a, zero)),
                      half),
        k257);
    const __m128i hi = _mm_mulhi_epu16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(a, zero)),
                      half),
        k257);
    // Both halves hold values of at most 255, so the saturating pack changes none of them, and it
    // undoes the order of the two unpacks.
    return _mm_packus_epi16(lo, hi);
}

// Single blocks. The plan's fields are copied to locals first: stores through u8 pointers
// could alias the plan, which would otherwise be read again after every store.
template <bool WithAlpha, bool Keep, bool Bits, bool Premultiplied>
void Blocks(const RepackPlan &plan, const u8 *read, const u8 *alpha, u8 *write, u32 from, u32 to) {
    const __m128i take = Mask16(plan.take), flip = Mask16(plan.flip);
    const __m128i spread = Mask16(plan.alphaSpread);
    const __m128i alphaTake = Mask16(plan.alphaTake), set = Mask16(plan.set);
    const __m128i keep = Mask16(plan.keep);
    const std::size_t readBytes = plan.readBytes, writeBytes = plan.writeBytes;
    const std::size_t alphaBytes = plan.alphaBytes;
    // The index is a size_t, so the byte offsets computed from it are not cut to 32 bits on 64-bit
    // targets.
    for (std::size_t b = from; b < to; ++b) {
        u8 *w = write + b * writeBytes;
        // The whole vector is shuffled although a block may write fewer than 16 bytes. Without
        // keep, the surplus falls on the next block's place and is overwritten by it, so blocks
        // must run in ascending order.
        __m128i v = _mm_shuffle_epi8(Load16(read + b * readBytes), take);
        // Flip comes before the alpha is merged, so an inversion does not touch alpha bytes taken
        // from the other side. The forms without Bits are chosen when flip and set are all zero,
        // where both steps would change nothing.
        if (Bits) v = _mm_xor_si128(v, flip);
        if (WithAlpha)
            v = _mm_or_si128(v, _mm_shuffle_epi8(Load16(alpha + b * alphaBytes), alphaTake));
        if (Bits) v = _mm_or_si128(v, set);
        // Must follow the alpha merge and the set bits, because the multiplier is taken out of the
        // finished block itself.
        if (Premultiplied) v = Premultiply(v, spread);
        // The old bytes are loaded here, after the previous block was stored, so whatever that
        // store left in this block's place is what keep preserves.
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
    // Dwords 0 to 2 are the first block and 3 to 5 the second. Repeating dword 3 starts the second
    // block at the upper lane, and each lane then holds what a 16-byte load at that block's
    // address would give, so the single-block masks fit both.
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
}

// AVX2 byte shuffles index within their own 128-bit lane, so one 16-byte mask is repeated for the
// two blocks.
__m256i Broadcast(const u8 *mask) { return _mm256_broadcastsi128_si256(Mask16(mask)); }

// The two-lane form of the function above, with the same arithmetic. Unpacking and packing both
// work inside each lane, so the bytes return to their places without a permutation.
__m256i Premultiply(__m256i v, __m256i spread) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a =
        _mm256_or_si256(_mm256_shuffle_epi8(v, spread), _mm256_cmpgt_epi8(zero, spread));
    const __m256i half = _mm256_set1_epi16(128), k257 = _mm256_set1_epi16(257);
    const __m256i lo = _mm256_mulhi_epu16(
        _mm256_add_epi16(
            _mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), _mm256_unpacklo_epi8(a, zero)), half),
        k257);
    const __m256i hi = _mm256_mulhi_epu16(
        _mm256_add_epi16(
            _mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), _mm256_unpackhi_epi8(a, zero)), half),
        k257);
    return _mm256_packus_epi16(lo, hi);
}

// Pairs of blocks: 12-byte blocks are split into lanes on reading and joined on writing.
template <bool SplitRead, bool WithAlpha, bool SplitAlpha, bool Join, bool Keep, bool Bits,
          bool Premultiplied = false>
void Pairs(const RepackPlan &plan, const u8 *read, const u8 *alpha, u8 *write, u32 pairBlocks) {
    const __m256i take = Broadcast(plan.take), flip = Broadcast(plan.flip);
    const __m256i spread = Broadcast(plan.alphaSpread);
    const __m256i alphaTake = Broadcast(plan.alphaTake), set = Broadcast(plan.set);
    // This mask describes the 32 bytes as they are written, after any join, so it can't be swapped
    // for a broadcast of the single-block keep.
    const __m256i keep = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.keepPair));
    // Moves the three useful dwords of the upper lane against those of the lower, making 24
    // contiguous bytes. The last two positions are filler that lies past the pair.
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const std::size_t readBytes = plan.readBytes, writeBytes = plan.writeBytes;
    const std::size_t alphaBytes = plan.alphaBytes;
    // Two blocks are handled per turn, so pairBlocks has to be even; an odd count would process
    // one block more than was allowed for.
    for (std::size_t b = 0; b < pairBlocks; b += 2) {
        u8 *w = write + b * writeBytes;
        __m256i v = _mm256_xor_si256(
            _mm256_shuffle_epi8(Split<SplitRead>(read + b * readBytes), take), flip);
        if (WithAlpha)
            v = _mm256_or_si256(
                v, _mm256_shuffle_epi8(Split<SplitAlpha>(alpha + b * alphaBytes), alphaTake));
        v = _mm256_or_si256(v, set);
        if (Premultiplied) v = Premultiply(v, spread);
        // Joining has to wait until the shuffles and the multiplication are done, since their
        // masks count bytes within a lane.
        if (Join) v = _mm256_permutevar8x32_epi32(v, join);
        if (Keep) {
            // Read after the previous pair's store, so that kept bytes beyond this pair's 24 or 32
            // are written back with their present values.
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
    // Form 0 has no alpha side, form 1 reads 16-byte alpha blocks whole, and any other value
    // selects splitting of 12-byte blocks.
    return alphaForm == 0   ? Pairs<Sr, false, false, J, K, B>
           : alphaForm == 1 ? Pairs<Sr, true, false, J, K, B>
                            : Pairs<Sr, true, true, J, K, B>;
}

// Turns the run-time choices into template arguments one level at a time, so the loop in Pairs
// holds no tests of the plan.
template <bool Sr, bool J>
constexpr PairsFunction PairsByKeep(bool keep, bool bits, u32 alphaForm) {
    return keep ? (bits ? PairsByAlpha<Sr, J, true, true>(alphaForm)
                        : PairsByAlpha<Sr, J, true, false>(alphaForm))
                : (bits ? PairsByAlpha<Sr, J, false, true>(alphaForm)
                        : PairsByAlpha<Sr, J, false, false>(alphaForm));
}

// Premultiplied blocks are written whole (16 bytes, nothing kept).
template <bool Sr>
constexpr PairsFunction PremultipliedPairs(u32 alphaForm) {
    return alphaForm == 0   ? Pairs<Sr, false, false, false, false, true, true>
           : alphaForm == 1 ? Pairs<Sr, true, false, false, false, true, true>
                            : Pairs<Sr, true, true, false, false, true, true>;
}

// Picks the instance of Pairs that matches the plan. It assumes that plan.pairs holds: a block
// size other than 12 is taken as 16 for the read and written sides.
PairsFunction ChoosePairs(const RepackPlan &plan, bool bits) {
    const bool sr = plan.readBytes == 12, j = plan.writeBytes == 12, k = plan.anyKeep;
    // An alphaBytes of 12 gives form 2, the split one; 0 and 16 give forms 0 and 1.
    const u32 a = plan.alphaBytes == 0 ? 0 : plan.alphaBytes == 16 ? 1 : 2;
    // The written size and keep are not consulted on this path, so a premultiplying plan with
    // pairs must write 16-byte blocks and keep nothing.
    if (plan.premultiply) return sr ? PremultipliedPairs<true>(a) : PremultipliedPairs<false>(a);
    if (sr) return j ? PairsByKeep<true, true>(k, bits, a) : PairsByKeep<true, false>(k, bits, a);
    return j ? PairsByKeep<false, true>(k, bits, a) : PairsByKeep<false, false>(k, bits, a);
}
#endif

// Runs pairs of blocks first where the unit and the plan allow it, then single blocks from where
// the pairs stopped. For 20 pixels from 3 to 4 bytes in blocks of 4, the pairs do 2 blocks, the
// single ones reach block 4, and 16 is returned; the caller finishes 4 pixels.
u32 Repack(const RepackPlan &plan, const u8 *read, const u8 *alpha, u8 *write, u32 count,
           u32 readPixelBytes, u32 alphaPixelBytes, u32 writePixelBytes) {
    const u32 readTotal = count * readPixelBytes, writeTotal = count * writePixelBytes;
    const u32 alphaTotal = count * alphaPixelBytes;
    // A block that the run fills only partly is not started, even if its vectors would fit the
    // sides.
    const u32 whole = count / plan.pixels;
    u32 done = 0;  // blocks
    bool bits = false;
    // One nonzero byte in flip or set is enough to need the forms that apply both.
    for (u32 i = 0; i < 16; ++i) bits = bits || plan.flip[i] != 0 || plan.set[i] != 0;
#if QV2_REPACK_ISA == 2
    if (plan.pairs) {
        // Each side is measured with 32-byte accesses. In the example above, the read side has 60
        // bytes and gives (60 - 32) / 12 + 1 = 3, and the written side has 80 and gives 4.
        u32 pairBlocks = Min(whole, BlocksThatFit(readTotal, plan.readBytes, 32));
        pairBlocks = Min(pairBlocks, BlocksThatFit(writeTotal, plan.writeBytes, 32));
        if (plan.alphaBytes != 0)
            pairBlocks = Min(pairBlocks, BlocksThatFit(alphaTotal, plan.alphaBytes, 32));
        // Rounds down to whole pairs, 3 becoming 2; the odd block is left to the single-block
        // loop.
        pairBlocks &= ~1u;
        ChoosePairs(plan, bits)(plan, read, alpha, write, pairBlocks);
        done = pairBlocks;
    }
#endif
    // Counted from the start of the sides, not from done, since Blocks takes absolute block
    // numbers. The read side of the example gives (60 - 16) / 12 + 1 = 4.
    u32 blocks = Min(whole, BlocksThatFit(readTotal, plan.readBytes, 16));
    blocks = Min(blocks, BlocksThatFit(writeTotal, plan.writeBytes, 16));
    if (plan.alphaBytes != 0) blocks = Min(blocks, BlocksThatFit(alphaTotal, plan.alphaBytes, 16));
    // The 16-byte limit is at least the 32-byte one, so blocks is never below done; when they are
    // equal nothing is left to do here.
    if (blocks > done) {
        using BlocksFunction = void (*)(const RepackPlan &, const u8 *, const u8 *, u8 *, u32, u32);
        // Indexed by alpha side, keep and bits, in that order, which must match the order of the
        // first three template arguments.
        constexpr BlocksFunction FORMS[2][2][2] = {
            {{Blocks<false, false, false, false>, Blocks<false, false, true, false>},
             {Blocks<false, true, false, false>, Blocks<false, true, true, false>}},
            {{Blocks<true, false, false, false>, Blocks<true, false, true, false>},
             {Blocks<true, true, false, false>, Blocks<true, true, true, false>}}};
        // Premultiplied: nothing but set bits differ from the plain forms' choice.
        constexpr BlocksFunction PREMULTIPLIED[2][2] = {
            {Blocks<false, false, true, true>, Blocks<false, true, true, true>},
            {Blocks<true, false, true, true>, Blocks<true, true, true, true>}};
        if (plan.premultiply)
            PREMULTIPLIED[plan.alphaBytes != 0][plan.anyKeep](plan, read, alpha, write, done,
                                                              blocks);
        else
            FORMS[plan.alphaBytes != 0][plan.anyKeep][bits](plan, read, alpha, write, done, blocks);
        done = blocks;
    }
    // Converts from blocks to pixels, the unit in which the caller continues.
    return done * plan.pixels;
}

// ---- Sample by sample ----

// Every sample function converts whole vectors of `STEP` samples in place of the image, and the
// last few through a local copy padded with zeros, so that the tail has the vector's results.
#if QV2_REPACK_ISA == 2
constexpr u32 STEP = 16;
#else
// Eight 16-bit samples fill one 16-byte vector. The tail buffers below are sized from STEP and the
// inner loops advance by 4 or 8, so it must stay a multiple of 8.
constexpr u32 STEP = 8;
#endif

// Keeps the compiler from fusing a product with the sum that follows: the scalar reference
// rounds both.
template <typename V>
V Rounded(V v) {
    // The empty statement claims to read and change v in a vector register. The compiler therefore
    // has to produce the rounded product first and can't merge it into a later addition.
    __asm__("" : "+x"(v));
    return v;
}

// STEP 16-bit samples to 8 bits.
void NarrowStep(const u8 *read, u8 *write, bool swapped, bool lab) {
#if QV2_REPACK_ISA == 2
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(read));
    if (swapped)
        v = _mm256_shuffle_epi8(
            v, _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5,
                                4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    const __m256i k128 = _mm256_set1_epi16(128);
    __m256i r;
    if (lab) {
        // The addition saturates at 65535, which gives the limit of 255: a sample of 65500 becomes
        // 65535 and then 255, where a plain sum would wrap to a small value.
        r = _mm256_srli_epi16(_mm256_adds_epu16(v, k128), 8);
    } else {
        // (v + 128) / 257 as (v - (v + 128) / 256 + 128) / 256, without passing 16 bits.
        const __m256i q =
            _mm256_add_epi16(_mm256_srli_epi16(v, 8),
                             _mm256_and_si256(_mm256_srli_epi16(v, 7), _mm256_set1_epi16(1)));
        // q is (v + 128) / 256, found as the high byte plus bit 7 so that no sum passes 16 bits.
        // At the first rounding boundary, v = 128 has q = 1 and gives 255 >> 8 = 0, while v = 129
        // gives 256 >> 8 = 1.
        r = _mm256_srli_epi16(_mm256_add_epi16(_mm256_sub_epi16(v, q), k128), 8);
    }
    // Packing the two 128-bit halves as separate operands keeps the samples in order; a 256-bit
    // pack would interleave the lanes.
    const __m128i packed =
        _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(write), packed);
#else
    __m128i v = Load16(read);
    if (swapped)
        v = _mm_shuffle_epi8(v,
                             _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    const __m128i k128 = _mm_set1_epi16(128);
    __m128i r;
    if (lab) {
        // Saturation at 65535 limits the result to 255.
        r = _mm_srli_epi16(_mm_adds_epu16(v, k128), 8);
    } else {
        // The high byte plus bit 7 equals (v + 128) / 256 without forming a sum that could pass
        // 65535.
        const __m128i q = _mm_add_epi16(_mm_srli_epi16(v, 8),
                                        _mm_and_si128(_mm_srli_epi16(v, 7), _mm_set1_epi16(1)));
        r = _mm_srli_epi16(_mm_add_epi16(_mm_sub_epi16(v, q), k128), 8);
    }
    // Eight samples make eight bytes, so just the low half is stored and nothing is written past
    // this step's output.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(write), _mm_packus_epi16(r, r));
#endif
}

// Whole steps run directly on the caller's memory, and the remaining samples go through the local
// buffers. The regions may have any length, zero included.
void Narrow(const u8 *read, u8 *write, u32 count, bool swapped, bool lab) {
    u32 i = 0;
    // i never passes count, so the unsigned difference can't wrap; i + STEP <= count could
    // overflow near the top of the range.
    for (; count - i >= STEP; i += STEP)
        NarrowStep(read + 2 * std::size_t(i), write + i, swapped, lab);
    if (i == count) return;
    // The step reads and writes full vectors, so the tail needs buffers of a whole step. Results
    // computed from the zero padding stay in out and are not copied.
    alignas(32) u8 in[2 * STEP] = {}, out[STEP];
    std::memcpy(in, read + 2 * std::size_t(i), 2 * std::size_t(count - i));
    NarrowStep(in, out, swapped, lab);
    std::memcpy(write + i, out, count - i);
}

#if QV2_REPACK_ISA == 2
__m128i FromFloat8(__m256 f, __m256d scale, bool inverted) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d half = _mm256_set1_pd(0.5);
    // Widening to double is exact, so the subtraction, the limits and the scaling all start from
    // the sample's true value.
    __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(f));
    __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1));
    if (inverted) {
        // Inversion comes before the limits. NaN stays NaN through the subtraction and is then
        // turned into 0, so an inverted NaN gives 0 and not full scale.
        lo = _mm256_sub_pd(one, lo);
        hi = _mm256_sub_pd(one, hi);
    }
    // The operand order matters: max returns its second operand when the first is NaN, so zero
    // must stand second.
    lo = _mm256_min_pd(_mm256_max_pd(lo, zero), one);
    hi = _mm256_min_pd(_mm256_max_pd(hi, zero), one);
    // Adding one half before the truncation below rounds half up, as the values are not negative.
    // With scale 255, 0.5 gives 127.5 + 0.5 and so 128.
    lo = _mm256_add_pd(Rounded(_mm256_mul_pd(lo, scale)), half);
    hi = _mm256_add_pd(Rounded(_mm256_mul_pd(hi, scale)), half);
    // The largest value, 65535.5, truncates to 65535, so the unsigned pack to 16 bits loses
    // nothing.
    return _mm_packus_epi32(_mm256_cvttpd_epi32(lo), _mm256_cvttpd_epi32(hi));
}

// Converts 16 floats in two halves. Wide output takes 32 bytes; for 8 bits the halves are packed
// once more into 16.
void FromFloatStep(const u8 *read, u8 *write, __m128d scale, bool wide, bool inverted) {
    const __m256d s = _mm256_broadcastsd_pd(scale);
    const float *f = reinterpret_cast<const float *>(read);
    const __m128i a = FromFloat8(_mm256_loadu_ps(f), s, inverted);
    const __m128i b = FromFloat8(_mm256_loadu_ps(f + 8), s, inverted);
    if (wide) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(write), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(write + 16), b);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(write), _mm_packus_epi16(a, b));
    }
}
#else
// Four floats to four integers in 32-bit lanes.
__m128i FromFloat4(__m128 f, __m128d scale, bool inverted) {
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5);
    // Only the low two floats of a vector are widened, so the upper pair is moved down first.
    __m128d lo = _mm_cvtps_pd(f), hi = _mm_cvtps_pd(_mm_movehl_ps(f, f));
    if (inverted) {
        // Done before the limits, so that NaN passes through and still ends as 0.
        lo = _mm_sub_pd(one, lo);
        hi = _mm_sub_pd(one, hi);
    }
    // max takes its second operand when the first is NaN: NaN gives 0.
    lo = _mm_min_pd(_mm_max_pd(lo, zero), one);
    hi = _mm_min_pd(_mm_max_pd(hi, zero), one);
    // The product is rounded on its own before one half is added, then truncation gives rounding
    // half up.
    lo = _mm_add_pd(Rounded(_mm_mul_pd(lo, scale)), half);
    hi = _mm_add_pd(Rounded(_mm_mul_pd(hi, scale)), half);
    // Each conversion leaves two integers in the low half of its vector; the unpack puts the four
    // together in order.
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

void FromFloatStep(const u8 *read, u8 *write, __m128d scale, bool wide, bool inverted) {
    for (u32 k = 0; k < STEP; k += 8) {
        const float *f = reinterpret_cast<const float *>(read) + k;
        const __m128i a = FromFloat4(_mm_loadu_ps(f), scale, inverted);
        const __m128i b = FromFloat4(_mm_loadu_ps(f + 4), scale, inverted);
        // All lanes lie in 0..65535 after the limits, so this pack is exact; for 8-bit output the
        // second pack sees at most 255.
        const __m128i w = _mm_packus_epi32(a, b);
        if (wide)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(write + 2 * k), w);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i *>(write + k), _mm_packus_epi16(w, w));
    }
}
#endif

// The output size per sample is 2 or 1 byte, while the input advances by 4. A scale above 65535
// would not survive the packs in the step.
void FromFloat(const u8 *read, u8 *write, u32 count, u32 scale, bool wide, bool inverted) {
    const __m128d s = _mm_set1_pd(double(scale));
    const std::size_t size = wide ? 2 : 1;
    u32 i = 0;
    for (; count - i >= STEP; i += STEP)
        FromFloatStep(read + 4 * std::size_t(i), write + size * i, s, wide, inverted);
    if (i == count) return;
    // The output buffer is sized for the wide case; the 8-bit case fills half of it.
    alignas(32) u8 in[4 * STEP] = {}, out[2 * STEP];
    std::memcpy(in, read + 4 * std::size_t(i), 4 * std::size_t(count - i));
    FromFloatStep(in, out, s, wide, inverted);
    std::memcpy(write + size * i, out, size * (count - i));
}

// v / scale as v times the reciprocal of scale, in double precision: for the three scales
// (255, 65535, 65280) and every v the product rounds to the float the quotient rounds to (the
// tests try them all).
#if QV2_REPACK_ISA == 2
void ToFloatStep(const u8 *read, u8 *write, __m128d reciprocal, bool wide, bool inverted) {
    const __m256d r = _mm256_broadcastsd_pd(reciprocal);
    for (u32 k = 0; k < STEP; k += 8) {
        // Eight samples are read as exactly 16 or 8 bytes, and zero extension keeps values with
        // the top bit set positive.
        const __m256i v = wide ? _mm256_cvtepu16_epi32(Load16(read + 2 * k))
                               : _mm256_cvtepu8_epi32(
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i *>(read + k)));
        const __m256d lo = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), r);
        const __m256d hi = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), r);
        // This is where the quotient is rounded to single precision, once, before any inversion.
        __m256 f = _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
        // Must stay after the narrowing and in single precision; subtracting in double would round
        // once instead of twice and could give a different last bit.
        if (inverted) f = _mm256_sub_ps(_mm256_set1_ps(1.0f), f);
        _mm256_storeu_ps(reinterpret_cast<float *>(write) + k, f);
    }
}
#else
void ToFloatStep(const u8 *read, u8 *write, __m128d reciprocal, bool wide, bool inverted) {
    for (u32 k = 0; k < STEP; k += 4) {
        // For 8-bit input, four bytes are assembled by hand so that no more than the four samples
        // are read.
        const __m128i v =
            wide ? _mm_cvtepu16_epi32(
                       _mm_loadl_epi64(reinterpret_cast<const __m128i *>(read + 2 * k)))
                 : _mm_cvtepu8_epi32(
                       _mm_cvtsi32_si128(int(u32(read[k]) | u32(read[k + 1]) << 8 |
                                             u32(read[k + 2]) << 16 | u32(read[k + 3]) << 24)));
        const __m128d lo = _mm_mul_pd(_mm_cvtepi32_pd(v), reciprocal);
        // The integer conversion uses the low two lanes, hence the upper pair is brought down.
        const __m128d hi = _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)), reciprocal);
        __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
        if (inverted) f = _mm_sub_ps(_mm_set1_ps(1.0f), f);
        _mm_storeu_ps(reinterpret_cast<float *>(write) + k, f);
    }
}
#endif

void ToFloat(const u8 *read, u8 *write, u32 count, u32 scale, bool wide, bool inverted) {
    // The division is done once per call; the steps multiply by the result, which is valid for the
    // three scales named above.
    const __m128d s = _mm_set1_pd(1.0 / double(scale));
    const std::size_t size = wide ? 2 : 1;
    u32 i = 0;
    for (; count - i >= STEP; i += STEP)
        ToFloatStep(read + size * i, write + 4 * std::size_t(i), s, wide, inverted);
    if (i == count) return;
    alignas(32) u8 in[2 * STEP] = {}, out[4 * STEP];
    std::memcpy(in, read + size * i, size * (count - i));
    ToFloatStep(in, out, s, wide, inverted);
    std::memcpy(write + 4 * std::size_t(i), out, 4 * std::size_t(count - i));
}

// Uses 16-byte vectors for either instruction set, in four or two turns a step.
void ClipStep(const u8 *read, u8 *write) {
    for (u32 k = 0; k < STEP; k += 4) {
        const __m128 v = _mm_loadu_ps(reinterpret_cast<const float *>(read) + k);
        // max takes its second operand when the first is NaN, and for -0: both give +0.
        const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        _mm_storeu_ps(reinterpret_cast<float *>(write) + k, c);
    }
}

// Input and output samples are both 4 bytes, so one offset serves both sides. Each vector is
// loaded before it is stored.
void Clip(const u8 *read, u8 *write, u32 count) {
    u32 i = 0;
    for (; count - i >= STEP; i += STEP)
        ClipStep(read + 4 * std::size_t(i), write + 4 * std::size_t(i));
    if (i == count) return;
    alignas(32) u8 in[4 * STEP] = {}, out[4 * STEP];
    std::memcpy(in, read + 4 * std::size_t(i), 4 * std::size_t(count - i));
    ClipStep(in, out);
    std::memcpy(write + 4 * std::size_t(i), out, 4 * std::size_t(count - i));
}

// ---- Premultiplied 8-bit pixels divided by their alpha ----

// In single precision, by one reciprocal a pixel: numerator n = 2 min(v, a) 255 + a and divisor
// d = 2 a are exact, n * (1 / d) is within 2^-15 of n / d (two roundings of 2^-24 at most, on
// quotients below 256), and a quotient that is not a whole number lies at least 1 / 510 from
// one; so adding 2^-10 before truncating gives floor(n / d) in every case.
// Opaque pixels are their own straight colours: a shuffle of four pixels' colours into 12 bytes.
struct ShuffleMask {
    alignas(16) u8 m[16];
};
// Builds the mask that drops the alpha bytes and puts the colours in R, G, B order. With at = {2,
// 1, 0, 3}, output byte 4 is the second pixel's G: 4 / 3 * 4 + at[1] = 5.
ShuffleMask OpaqueColours(const u8 *at) {
    ShuffleMask s;
    for (u32 j = 0; j < 16; ++j) s.m[j] = j < 12 ? u8(j / 3 * 4 + at[j % 3]) : u8(0x80);
    return s;
}

#if QV2_REPACK_ISA == 2
// Handles eight pixels a turn: each sample place is spread into 32-bit lanes, divided, shifted
// back into bytes and packed to 24. Returns a multiple of 8, and the caller does the rest.
u32 Unpremultiply8(const u8 *read, u8 *write, u32 count, const u8 *at) {
    __m256i take[4];
    for (u32 c = 0; c < 4; ++c) {
        alignas(16) u8 m[16];
        // Moves the chosen byte of each pixel to the bottom of its 32-bit lane and clears the
        // other three, giving a zero-extended integer.
        for (u32 j = 0; j < 16; ++j) m[j] = j % 4 == 0 ? u8(j + at[c]) : u8(0x80);
        take[c] = Broadcast(m);
    }
    // The temporary mask lives to the end of its initialiser, which is long enough because
    // Broadcast loads it there.
    const __m256i colours = Broadcast(OpaqueColours(at).m), k255 = _mm256_set1_epi32(255);
    const __m256i join = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256 one = _mm256_set1_ps(1.0f), k510 = _mm256_set1_ps(510.0f);
    const __m256 nudge = _mm256_set1_ps(1.0f / 1024);
    u32 i = 0;
    // Eight pixels produce 24 bytes but the store covers 32, so at least 11 pixels must remain: 10
    // give 30 bytes, 11 give 33. With count 20 the turns start at 0 and 8, and 16 is returned.
    for (; count - i >= 8 && 3 * (count - i) >= 32; i += 8) {
        const __m256i px =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(read + 4 * std::size_t(i)));
        const __m256i a = _mm256_shuffle_epi8(px, take[3]);
        // A quick path for eight opaque pixels; a single alpha below 255 sends the whole group
        // through the division, which has the same result for the opaque ones.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(a, k255)) == -1) {
            const __m256i out =
                _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(px, colours), lanes);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(write + 3 * std::size_t(i)), out);
            continue;
        }
        const __m256 af = _mm256_cvtepi32_ps(a);
        // For alpha 0 the divisor becomes 1 instead of 0. The colours are limited to 0 then as
        // well, so n is 0 and the result is 0.
        const __m256 r = _mm256_div_ps(one, _mm256_max_ps(_mm256_add_ps(af, af), one));
        __m256i out = _mm256_setzero_si256();
        for (u32 c = 0; c < 3; ++c) {
            // Limiting the colour to its alpha keeps the quotient at 255 or less, so it can't
            // spill into the neighbouring byte when shifted below.
            const __m256i v = _mm256_min_epu32(_mm256_shuffle_epi8(px, take[c]), a);
            const __m256 n = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(v), k510), af);
            // For v = 100 and a = 200, n is 51200 and the divisor 400, giving 128: the exact 127.5
            // rounded up.
            const __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(n, r), nudge));
            // Colours are placed by c, not by their stored place, so the output is R, G, B
            // whatever order the pixel has.
            out = _mm256_or_si256(out, _mm256_slli_epi32(q, int(8 * c)));
        }
        out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(out, join), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(write + 3 * std::size_t(i)), out);
    }
    return i;
}
#else
// The four-pixel form of the same method, without the joining of lanes.
u32 Unpremultiply8(const u8 *read, u8 *write, u32 count, const u8 *at) {
    __m128i take[4];
    for (u32 c = 0; c < 4; ++c) {
        alignas(16) u8 m[16];
        for (u32 j = 0; j < 16; ++j) m[j] = j % 4 == 0 ? u8(j + at[c]) : u8(0x80);
        take[c] = Mask16(m);
    }
    const __m128i colours = Mask16(OpaqueColours(at).m), k255 = _mm_set1_epi32(255);
    const __m128i join = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128 one = _mm_set1_ps(1.0f), k510 = _mm_set1_ps(510.0f);
    const __m128 nudge = _mm_set1_ps(1.0f / 1024);
    u32 i = 0;
    // The store covers 16 bytes for 12 of output, so six pixels must remain: five would leave 15
    // bytes. The 4 surplus bytes are rewritten by the next turn or by the caller.
    for (; count - i >= 4 && 3 * (count - i) >= 16; i += 4) {
        const __m128i px = Load16(read + 4 * std::size_t(i));
        const __m128i a = _mm_shuffle_epi8(px, take[3]);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, k255)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(write + 3 * std::size_t(i)),
                             _mm_shuffle_epi8(px, colours));
            continue;
        }
        const __m128 af = _mm_cvtepi32_ps(a);
        // The floor of 1 avoids a division by zero for alpha 0, where n is 0 too.
        const __m128 r = _mm_div_ps(one, _mm_max_ps(_mm_add_ps(af, af), one));
        __m128i out = _mm_setzero_si128();
        for (u32 c = 0; c < 3; ++c) {
            // Keeps the quotient within one byte, as values above their alpha count as equal to
            // it.
            const __m128i v = _mm_min_epu32(_mm_shuffle_epi8(px, take[c]), a);
            const __m128 n = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(v), k510), af);
            const __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(n, r), nudge));
            out = _mm_or_si128(out, _mm_slli_epi32(q, int(8 * c)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(write + 3 * std::size_t(i)),
                         _mm_shuffle_epi8(out, join));
    }
    return i;
}
#endif

// ---- Premultiplied pixels of any depth, four at a time in double precision ----

// Integer quotients are exact: numerators below 2^34 and divisors below 2^18 are exact doubles,
// and a quotient that is not a whole number lies at least 2^-17 from one, far more than its
// rounding error, so truncation gives the floor.
#if QV2_REPACK_ISA == 2
struct D4 {
    __m256d v;
};
D4 IntsD4(const s32 *p) {
    return {_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)))};
}
D4 FloatsD4(const float *p) { return {_mm256_cvtps_pd(_mm_loadu_ps(p))}; }
D4 SetD4(double x) { return {_mm256_set1_pd(x)}; }
D4 Add(D4 a, D4 b) { return {_mm256_add_pd(a.v, b.v)}; }
// Goes through Rounded, so an Add applied to the result can't be fused with the product.
D4 Mul(D4 a, D4 b) { return {Rounded(_mm256_mul_pd(a.v, b.v))}; }
D4 Div(D4 a, D4 b) { return {_mm256_div_pd(a.v, b.v)}; }
D4 Max(D4 a, D4 b) { return {_mm256_max_pd(a.v, b.v)}; }  // b where a is NaN
D4 Min(D4 a, D4 b) { return {_mm256_min_pd(a.v, b.v)}; }
// v where a > 0, else 0 (NaN a too).
D4 WherePositive(D4 v, D4 a) {
    // The ordered comparison is false for NaN, and the mask then clears v to +0, even where v is
    // infinite or NaN from a division by zero.
    return {_mm256_and_pd(_mm256_cmp_pd(a.v, _mm256_setzero_pd(), _CMP_GT_OQ), v.v)};
}
void Truncate(D4 v, s32 *p) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_cvttpd_epi32(v.v));
}
#else
// Four doubles as two vectors. It offers the same operations as the one-vector form, so
// UnpremultiplyAny has one body for both instruction sets.
struct D4 {
    __m128d lo, hi;
};
D4 IntsD4(const s32 *p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return {_mm_cvtepi32_pd(v), _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v))};
}
D4 FloatsD4(const float *p) {
    const __m128 f = _mm_loadu_ps(p);
    return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))};
}
D4 SetD4(double x) { return {_mm_set1_pd(x), _mm_set1_pd(x)}; }
D4 Add(D4 a, D4 b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
D4 Mul(D4 a, D4 b) { return {Rounded(_mm_mul_pd(a.lo, b.lo)), Rounded(_mm_mul_pd(a.hi, b.hi))}; }
D4 Div(D4 a, D4 b) { return {_mm_div_pd(a.lo, b.lo), _mm_div_pd(a.hi, b.hi)}; }
// As in the other form, a NaN in a yields b, so the value under test must be the first operand.
D4 Max(D4 a, D4 b) { return {_mm_max_pd(a.lo, b.lo), _mm_max_pd(a.hi, b.hi)}; }
D4 Min(D4 a, D4 b) { return {_mm_min_pd(a.lo, b.lo), _mm_min_pd(a.hi, b.hi)}; }
D4 WherePositive(D4 v, D4 a) {
    const __m128d zero = _mm_setzero_pd();
    return {_mm_and_pd(_mm_cmpgt_pd(a.lo, zero), v.lo), _mm_and_pd(_mm_cmpgt_pd(a.hi, zero), v.hi)};
}
// Rounds toward zero, which is the floor for the nonnegative values passed here.
void Truncate(D4 v, s32 *p) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                     _mm_unpacklo_epi64(_mm_cvttpd_epi32(v.lo), _mm_cvttpd_epi32(v.hi)));
}
#endif

// Handles 8 and 16 bits; floats are copied whole by the caller. Unswapped 16-bit samples have
// their low byte first, as on x86.
u32 ReadSample(const u8 *p, u32 bytes, bool swapped) {
    if (bytes == 1) return *p;
    return swapped ? u32(p[0]) << 8 | p[1] : u32(p[1]) << 8 | p[0];
}

void WriteSample(u8 *p, u32 bytes, bool swapped, u32 v) {
    if (bytes == 1) {
        *p = u8(v);
    } else if (swapped) {
        p[0] = u8(v >> 8);
        p[1] = u8(v);
    } else {
        p[0] = u8(v);
        p[1] = u8(v >> 8);
    }
}

// The four samples of four pixels of 8 or 16 bits as 32-bit lanes, one vector per stored sample
// place c (ints[c][pixel]), with shuffles: `masks` from GatherMasks.
struct GatherMasks {
    alignas(16) u8 m[4][16];  // per sample place: pixel 0 and 1 of a 16-byte block to lanes 0, 1
};

// The masks depend on sample size and byte order only, so they are built once per call.
GatherMasks MakeGatherMasks(u32 sampleBytes, bool swapped) {
    GatherMasks g;
    for (u32 c = 0; c < 4; ++c)
        for (u32 j = 0; j < 16; ++j) {
            // lane is the 32-bit output lane and b the byte in it; bytes not assigned below stay
            // 0x80 and come out as 0, which zero-extends the sample.
            const u32 lane = j / 4, b = j % 4;
            u8 m = 0x80;
            if (sampleBytes == 1 && b == 0) m = u8(lane * 4 + c);  // four pixels a block
            if (sampleBytes == 2 && lane < 2 && b < 2)
                m = u8(lane * 8 + c * 2 + (swapped ? 1 - b : b));  // two pixels a block
            // For swapped 16-bit samples, place 3 of the second pixel takes its low byte from 8 +
            // 6 + 1 = 15 and its high byte from 14.
            g.m[c][j] = m;
        }
    return g;
}

// Reads exactly four pixels, 16 or 32 bytes, so it may be called just when four are there. The
// rows of ints must be 16-byte aligned for the store.
void GatherInts(const u8 *read, u32 sampleBytes, const GatherMasks &g, s32 (*ints)[4]) {
    for (u32 c = 0; c < 4; ++c) {
        __m128i v;
        if (sampleBytes == 1) {
            v = _mm_shuffle_epi8(Load16(read), Mask16(g.m[c]));
        } else {
            const __m128i m = Mask16(g.m[c]);
            // Each 16-byte block holds two pixels of 16-bit samples, whose values land in the low
            // half; joining the halves gives the four pixels in order.
            v = _mm_unpacklo_epi64(_mm_shuffle_epi8(Load16(read), m),
                                   _mm_shuffle_epi8(Load16(read + 16), m));
        }
        _mm_store_si128(reinterpret_cast<__m128i *>(ints[c]), v);
    }
}

void GatherFloats(const u8 *read, float (*floats)[4]) {
    __m128 r0 = _mm_loadu_ps(reinterpret_cast<const float *>(read));
    __m128 r1 = _mm_loadu_ps(reinterpret_cast<const float *>(read + 16));
    __m128 r2 = _mm_loadu_ps(reinterpret_cast<const float *>(read + 32));
    __m128 r3 = _mm_loadu_ps(reinterpret_cast<const float *>(read + 48));
    // Turns four pixels of four samples into four sample places of four pixels, the layout
    // GatherInts also produces.
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_store_ps(floats[0], r0);
    _mm_store_ps(floats[1], r1);
    _mm_store_ps(floats[2], r2);
    _mm_store_ps(floats[3], r3);
}

// Integer quotients by one reciprocal a pixel, in double precision: n * (1 / d) is within 2^-36
// of n / d for quotients below 2^16, and a quotient that is not a whole number lies at least
// 1 / d > 2^-17 from one; adding 2^-20 before truncating gives floor(n / d). (Every value and
// alpha of 16 bits was tried, for the three scales.)
void UnpremultiplyAny(const u8 *read, u8 *write, u32 count, const u8 *at, u32 sampleBytes,
                      bool swapped, u32 scale, bool wide) {
    const u32 pixelBytes = 4 * sampleBytes, kernelBytes = wide ? 2 : 1;
    const D4 zero = SetD4(0.0), one = SetD4(1.0), half = SetD4(0.5), s = SetD4(double(scale));
    const D4 twice = SetD4(2.0 * scale), nudge = SetD4(0x1p-20);
    const GatherMasks masks = MakeGatherMasks(sampleBytes, swapped);
    for (u32 i = 0; i < count; i += 4) {
        // The last group may have 1 to 3 pixels. It is read and written sample by sample, so no
        // access passes the end of either side.
        const u32 n = count - i < 4 ? count - i : 4;
        // Zero filling gives the absent pixels an alpha of 0, which the arithmetic below accepts;
        // their results are not written.
        alignas(16) s32 ints[4][4] = {};
        alignas(16) float floats[4][4] = {};
        const u8 *first = read + std::size_t(i) * pixelBytes;
        if (n == 4 && sampleBytes == 4) {
            GatherFloats(first, floats);
        } else if (n == 4) {
            GatherInts(first, sampleBytes, masks, ints);
        } else {
            for (u32 p = 0; p < n; ++p)
                for (u32 c = 0; c < 4; ++c) {
                    const u8 *q = first + std::size_t(p) * pixelBytes + c * sampleBytes;
                    if (sampleBytes == 4)
                        std::memcpy(&floats[c][p], q, 4);
                    else
                        ints[c][p] = s32(ReadSample(q, sampleBytes, swapped));
                }
        }
        alignas(16) s32 out[3][4];
        if (sampleBytes == 4) {
            const D4 a = FloatsD4(floats[at[3]]);
            for (u32 c = 0; c < 3; ++c) {
                // Floats are divided directly, since they have no common denominator bound. A
                // pixel whose alpha is zero, negative or NaN gets 0 here.
                const D4 v = WherePositive(Div(FloatsD4(floats[at[c]]), a), a);
                // Max comes first so that a NaN quotient becomes 0 before the upper limit is
                // applied.
                Truncate(Add(Mul(Min(Max(v, zero), one), s), half), out[c]);
            }
        } else {
            const D4 a = IntsD4(ints[at[3]]);
            // Shared by the three colours. The lower limit of 1 replaces a zero divisor when alpha
            // is 0, and the numerators are then 0.
            const D4 reciprocal = Div(one, Max(Add(a, a), one));
            for (u32 c = 0; c < 3; ++c) {
                const D4 v = Min(IntsD4(ints[at[c]]), a);
                // Computes (2 * v * scale + a) / (2 * a), which is rounding half up in whole
                // numbers. For v = 1, a = 2 and scale 65535 it is 131072 / 4 = 32768, from the
                // exact 32767.5.
                Truncate(Add(Mul(Add(Mul(v, twice), a), reciprocal), nudge), out[c]);
            }
        }
        for (u32 p = 0; p < n; ++p)
            for (u32 c = 0; c < 3; ++c)
                WriteSample(write + (std::size_t(i + p) * 3 + c) * kernelBytes, kernelBytes, false,
                            u32(out[c][p]));
    }
}

// 16-bit colours times their alpha, (v * a + 32767) / 65535 as x = v * a + 32767,
// (x + x / 65536 + 1) / 65536 (every v and a was tried), two pixels a 16-byte block.
__m128i Premultiply16(__m128i v, __m128i spread, __m128i alphaOnes, __m128i swap, bool swapped) {
    // The arithmetic needs machine order; swapping first also means that spread and alphaOnes work
    // for both byte orders.
    if (swapped) v = _mm_shuffle_epi8(v, swap);
    // The alpha sample's own multiplier is 65535, which the rounding division turns back into the
    // same value, so alpha is preserved.
    const __m128i a = _mm_or_si128(_mm_shuffle_epi8(v, spread), alphaOnes);
    // The low and high halves of each 32-bit product are computed apart and interleaved below.
    const __m128i lo = _mm_mullo_epi16(v, a), hi = _mm_mulhi_epu16(v, a);
    const __m128i rounding = _mm_set1_epi32(32767), one = _mm_set1_epi32(1);
    __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), rounding);
    __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), rounding);
    // With v = 40000 and a = 30000, x is 1200032767, x >> 16 is 18311, and the result is 18311.
    // For the largest inputs the sum is 4294934527, which still fits 32 unsigned bits; the shifts
    // must therefore be logical.
    p0 = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(p0, _mm_srli_epi32(p0, 16)), one), 16);
    p1 = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(p1, _mm_srli_epi32(p1, 16)), one), 16);
    __m128i r = _mm_packus_epi32(p0, p1);
    if (swapped) r = _mm_shuffle_epi8(r, swap);
    return r;
}

// Works in place on floats one pixel at a time, and on 16-bit samples two pixels at a time. Sizes
// other than 4 take the 16-bit path, whose masks assume 8-byte pixels.
void PremultiplyAny(u8 *pixels, u32 count, const u8 *at, u32 sampleBytes, bool swapped) {
    const u32 pixelBytes = 4 * sampleBytes;
    if (sampleBytes == 4) {
        for (u32 i = 0; i < count; ++i) {
            u8 *pixel = pixels + std::size_t(i) * pixelBytes;
            alignas(16) float v[4], a;
            for (u32 c = 0; c < 3; ++c) std::memcpy(&v[c], pixel + u32(at[c]) * 4, 4);
            std::memcpy(&a, pixel + u32(at[3]) * 4, 4);
            // Fills the unused lane with a defined value; it is multiplied along but never written
            // back, so the stored alpha stays as it was.
            v[3] = 1.0f;
            _mm_store_ps(v, _mm_mul_ps(_mm_load_ps(v), _mm_set1_ps(a)));
            for (u32 c = 0; c < 3; ++c) std::memcpy(pixel + u32(at[c]) * 4, &v[c], 4);
        }
        return;
    }
    alignas(16) u8 spread[16], ones[16];
    for (u32 j = 0; j < 16; ++j) {
        const u32 sample = j / 2 % 4, pixel = j / 8;
        const bool alpha = sample == at[3];
        // Points both bytes of a colour at its own pixel's alpha. With alpha at place 3, byte 10
        // (second pixel, place 1) takes byte 8 + 6 + 0 = 14.
        spread[j] = alpha ? u8(0x80) : u8(pixel * 8 + u32(at[3]) * 2 + j % 2);
        ones[j] = alpha ? u8(0xFF) : u8(0);
    }
    const __m128i s = Mask16(spread), o = Mask16(ones);
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    u32 i = 0;
    // Two pixels fill the 16 bytes exactly, so the store touches nothing beyond them and the loop
    // can use all pairs.
    for (; count - i >= 2; i += 2) {
        u8 *p = pixels + std::size_t(i) * pixelBytes;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                         Premultiply16(Load16(p), s, o, swap, swapped));
    }
    if (i == count) return;
    // An odd last pixel is 8 bytes, so it is worked on in a padded copy and just those 8 bytes go
    // back.
    alignas(16) u8 last[16] = {};
    u8 *p = pixels + std::size_t(i) * pixelBytes;
    std::memcpy(last, p, 8);
    _mm_store_si128(reinterpret_cast<__m128i *>(last),
                    Premultiply16(Mask16(last), s, o, swap, swapped));
    std::memcpy(p, last, 8);
}

}  // namespace

extern const RepackKernels QV2_REPACK_NAME;
// The initialiser is positional: entries must follow the order of the fields of RepackKernels.
// Neighbouring fields with the same signature would be exchanged without a compile error.
const RepackKernels QV2_REPACK_NAME = {Repack, Narrow,         FromFloat,        ToFloat,
                                       Clip,   Unpremultiply8, UnpremultiplyAny, PremultiplyAny};

}  // namespace qv2

#else

namespace qv2 {
extern const RepackKernels QV2_REPACK_NAME;
// The table is defined even when the instruction set is not enabled, so references to it still
// link. Callers test repack for null before using any entry.
const RepackKernels QV2_REPACK_NAME = {nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr};
}  // namespace qv2

#endif
