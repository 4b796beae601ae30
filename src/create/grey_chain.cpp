/*
 * Swaps grey end profiles for RGB equivalents in a private copy of the chain, and separately
 * flattens a finished transform's three outputs to one value. The caller's array stays in use, and
 * must outlive the object, unless an end is grey. Check Ok before using the chain, since after a
 * memory failure it can still hold a grey profile.
 */
#include "create/grey_chain.h"

#include <cstring>

#include "core/heap.h"
#include "core/status.h"
#include "core/transform_object.h"
#include "profile/grey_profiles.h"
#include "profile/profile_writer.h"

namespace qv2 {

GreyChain::GreyChain(const ProfileHandle *profiles, u32 count) : chain_(profiles) {
    if (profiles == nullptr || count == 0) return;
    const bool first = ProfileIsGreySpace(profiles[0]);
    // A single grey profile counts as first only, so it is replaced once and EndsInGrey stays
    // false.
    const bool last = count > 1 && ProfileIsGreySpace(profiles[count - 1]);
    if (!first && !last) return;
    ProfileHandle *chain = own_;
    if (count > INLINE_COUNT) {
        copy_ =
            static_cast<ProfileHandle *>(AllocBlock(std::size_t(count) * sizeof(ProfileHandle)));
        if (copy_ == nullptr) {
            Fail(QV2_ERR_NO_MEMORY);
            ok_ = false;
            return;
        }
        chain = copy_;
    }
    std::memcpy(chain, profiles, std::size_t(count) * sizeof(ProfileHandle));
    for (u32 end = 0; end < 2; ++end) {
        if (!(end == 0 ? first : last)) continue;
        const u32 at = end == 0 ? 0 : count - 1;
        CodeFrame frame;
        ProfileHandle equivalent = ProfileCreateGreyEquivalent(profiles[at]);
        if (equivalent == nullptr) {
            // Only a memory shortage clears ok_; after any failure the loop still tries the other
            // end.
            if (frame.ProfileCode() == QV2_ERR_NO_MEMORY) {
                Fail(QV2_ERR_NO_MEMORY);
                ok_ = false;
            }
            continue;
        }
        equivalent_[end] = equivalent;
        chain[at] = equivalent;
    }
    chain_ = chain;
}

GreyChain::~GreyChain() {
    // Only the equivalents made here are discarded; the caller's profiles stay open.
    for (ProfileHandle equivalent : equivalent_)
        if (equivalent != nullptr) ProfileDiscard(equivalent);
    FreeBlock(copy_);
}

void EqualiseGreyOutput(void *object) {
    TransformHeader &h = ObjectHeader(object);
    const KindDescription *kind = DescribeSignature(h.signature);
    if (kind == nullptr || h.outputChannels != 3) return;
    u8 *block = static_cast<u8 *>(object);
    if (kind->grid) {
        const u32 bytes = kind->middleEntryBytes;
        const u64 nodes = GridNodeCount(h.gridPoints, h.inputChannels);
        u8 *grid = block + h.gridOffset;
        for (u64 n = 0; n < nodes; ++n) {
            u8 *node = grid + n * 3 * bytes;
            // The middle value is the source and is never written, so the order of the two copies
            // does not matter.
            std::memcpy(node, node + bytes, bytes);
            std::memcpy(node + 2 * bytes, node + bytes, bytes);
        }
    } else {
        s16 *matrix = ObjectSection<s16>(object, h.gridOffset);
        for (u32 j = 0; j < h.inputChannels; ++j) {
            // Rows are inputChannels long: with three inputs, entries 3 to 5 overwrite 0 to 2 and
            // 6 to 8.
            matrix[j] = matrix[h.inputChannels + j];
            matrix[2 * h.inputChannels + j] = matrix[h.inputChannels + j];
        }
    }
    // A zero offset means the object has no output tables to equalise.
    if (h.outputOffset != 0) {
        const std::size_t table = std::size_t(kind->outputEntries) * kind->outputEntryBytes;
        u8 *tables = block + h.outputOffset;
        std::memcpy(tables, tables + table, table);
        std::memcpy(tables + 2 * table, tables + table, table);
    }
}

}  // namespace qv2
