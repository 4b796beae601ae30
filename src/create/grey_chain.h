// Grey profiles at the ends of a chain: each is replaced, for one creation, by its RGB
// equivalent (profile/grey_profiles.h), and a transform that ends in one gives three equal
// channels, the grey value.
#pragma once
#include "core/types.h"

namespace qv2 {

// The chain a creation builds from: the caller's, with a grey first or last profile replaced by
// its equivalent, which lives as long as this object.
class GreyChain {
  public:
    GreyChain(const ProfileHandle *profiles, u32 count);
    ~GreyChain();
    GreyChain(const GreyChain &) = delete;
    GreyChain &operator=(const GreyChain &) = delete;
    // False (lastError 1) when an equivalent could not be made for want of memory; another
    // failure leaves the grey profile in place, to fail as the builders find it.
    bool Ok() const { return ok_; }
    const ProfileHandle *get() const { return chain_; }
    bool EndsInGrey() const { return equivalent_[1] != nullptr; }

  private:
    static constexpr u32 INLINE_COUNT = 8;
    const ProfileHandle *chain_;
    ProfileHandle own_[INLINE_COUNT];
    ProfileHandle *copy_ = nullptr;
    ProfileHandle equivalent_[2] = {nullptr, nullptr};  // first, last
    bool ok_ = true;
};

// Gives a transform object with three output channels three equal ones: the second's (green's)
// matrix row, grid values and output table for all three.
void EqualiseGreyOutput(void *object);

}  // namespace qv2
