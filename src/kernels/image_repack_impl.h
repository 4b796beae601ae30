// The byte-shuffle repacking of image_repack.h, compiled once per instruction set by the unit
// that includes it (QV2_REPACK_ISA 1 for SSSE3 and SSE4.1, 2 for AVX2, with QV2_REPACK_NAME the
// function pointer it defines). Everything here has internal linkage and calls no inline
// function from elsewhere, so no code built for one instruction set can stand in for another's.
#include "kernels/image_repack.h"

#if (defined(__x86_64__) || defined(__i386__)) && \
    ((QV2_REPACK_ISA == 1 && defined(__SSSE3__)) || (QV2_REPACK_ISA == 2 && defined(__AVX2__)))
#include <immintrin.h>

namespace qv2 {

namespace {

// How many blocks from the start fit when each access reads `vector` bytes at block * bytes.
u32 BlocksThatFit(u32 total, u32 blockBytes, u32 vector) {
    if (blockBytes == 0) return 0xFFFFFFFFu;
    if (total < vector) return 0;
    return (total - vector) / blockBytes + 1;
}

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

struct Masks {
    __m128i take, flip, alphaTake, set, keep;
};

__m128i Block(const Masks &m, const RepackPlan &plan, const u8 *read, const u8 *alpha, u8 *write) {
    __m128i r = _mm_xor_si128(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(read)), m.take), m.flip);
    if (plan.alphaBytes != 0)
        r = _mm_or_si128(r,
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(alpha)),
                                          m.alphaTake));
    r = _mm_or_si128(r, m.set);
    if (plan.anyKeep) {
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(write));
        r = _mm_or_si128(_mm_andnot_si128(m.keep, r), _mm_and_si128(m.keep, old));
    }
    return r;
}

#if QV2_REPACK_ISA == 2
// Two blocks of 12 or 16 bytes from 32 bytes, one per 128-bit lane.
__m256i Split(const u8 *p, u32 blockBytes) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    if (blockBytes == 16) return v;
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
}

__m256i Broadcast(const u8 *mask) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(mask)));
}
#endif

u32 Repack(const RepackPlan &plan, const u8 *read, const u8 *alpha, u8 *write, u32 count,
           u32 readPixelBytes, u32 alphaPixelBytes, u32 writePixelBytes) {
    const u32 readTotal = count * readPixelBytes, writeTotal = count * writePixelBytes;
    const u32 alphaTotal = count * alphaPixelBytes;
    u32 blocks = count / plan.pixels;
    u32 done = 0;  // blocks
#if QV2_REPACK_ISA == 2
    if (plan.pairs) {
        u32 pairBlocks = Min(blocks, BlocksThatFit(readTotal, plan.readBytes, 32) & ~1u);
        pairBlocks = Min(pairBlocks, BlocksThatFit(writeTotal, plan.writeBytes, 32) & ~1u);
        if (plan.alphaBytes != 0)
            pairBlocks = Min(pairBlocks, BlocksThatFit(alphaTotal, plan.alphaBytes, 32) & ~1u);
        pairBlocks &= ~1u;
        const __m256i take = Broadcast(plan.take), flip = Broadcast(plan.flip);
        const __m256i alphaTake = Broadcast(plan.alphaTake), set = Broadcast(plan.set);
        const __m256i keep = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.keepPair));
        const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
        for (; done < pairBlocks; done += 2) {
            const u8 *r = read + done * plan.readBytes;
            u8 *w = write + done * plan.writeBytes;
            __m256i v = _mm256_xor_si256(_mm256_shuffle_epi8(Split(r, plan.readBytes), take), flip);
            if (plan.alphaBytes != 0)
                v = _mm256_or_si256(
                    v, _mm256_shuffle_epi8(Split(alpha + done * plan.alphaBytes, plan.alphaBytes),
                                           alphaTake));
            v = _mm256_or_si256(v, set);
            if (plan.writeBytes == 12) v = _mm256_permutevar8x32_epi32(v, join);
            if (plan.anyKeep) {
                const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w));
                v = _mm256_or_si256(_mm256_andnot_si256(keep, v), _mm256_and_si256(keep, old));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(w), v);
        }
    }
#endif
    blocks = Min(blocks, BlocksThatFit(readTotal, plan.readBytes, 16));
    blocks = Min(blocks, BlocksThatFit(writeTotal, plan.writeBytes, 16));
    if (plan.alphaBytes != 0) blocks = Min(blocks, BlocksThatFit(alphaTotal, plan.alphaBytes, 16));
    const Masks m = {_mm_load_si128(reinterpret_cast<const __m128i *>(plan.take)),
                     _mm_load_si128(reinterpret_cast<const __m128i *>(plan.flip)),
                     _mm_load_si128(reinterpret_cast<const __m128i *>(plan.alphaTake)),
                     _mm_load_si128(reinterpret_cast<const __m128i *>(plan.set)),
                     _mm_load_si128(reinterpret_cast<const __m128i *>(plan.keep))};
    for (; done < blocks; ++done) {
        u8 *w = write + done * plan.writeBytes;
        const __m128i v =
            Block(m, plan, read + done * plan.readBytes, alpha + done * plan.alphaBytes, w);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w), v);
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
