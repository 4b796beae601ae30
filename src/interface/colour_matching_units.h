// The ten numbered colour-matching units: slots that each hold one transform handle.
#pragma once
#include <mutex>

#include "core/transform_list.h"
#include "core/types.h"
#include "create/profile_sources.h"

namespace qv2 {

constexpr u32 UNIT_COUNT = 10;

// Process-wide slots, all empty at load, guarded by unitsLock (tests read them directly).
extern TransformHandle units[UNIT_COUNT];
extern std::mutex unitsLock;

// Claims an empty unit for an initialiser, which may take long: another call finds the unit
// neither empty (it cannot be claimed twice) nor occupied until FillUnit. False for a unit
// number above 9 or a unit that is occupied or claimed.
bool ClaimUnit(u32 unit);
// Ends a claim: the unit holds the handle, or is empty again for null.
void FillUnit(u32 unit, TransformHandle handle);
// Empties an occupied unit and returns its handle; null for an empty or unknown unit.
TransformHandle TakeUnit(u32 unit);

// One call's hold on a unit's transform (see HeldTransform); get() is null for an unknown or
// empty unit, or one whose handle is no longer registered.
class HeldUnit {
  public:
    explicit HeldUnit(u32 unit, HeldTransform::Access access = HeldTransform::READ);
    HeldUnit(const HeldUnit &) = delete;
    HeldUnit &operator=(const HeldUnit &) = delete;
    TransformHandle get() const { return held_.get(); }

  private:
    std::unique_lock<std::mutex> lock_;  // only while the hold is taken
    HeldTransform held_;
};

// The unit colour-space code of a signature (0 for an unlisted one).
u32 UnitColourSpaceCode(u32 signature);

}  // namespace qv2
