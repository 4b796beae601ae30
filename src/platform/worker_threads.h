// Threads started for one call and joined before it returns: the only threads the library
// starts. Nothing outlives the call, so the library keeps no pool and no thread state.
#pragma once
#include <cstdint>

namespace qv2 {

// Runs work(context, part) for every part in 0 .. parts-1, each on a thread of its own started
// here, and returns once all of them have finished. A part whose thread cannot be started runs
// on the calling thread, so every part runs exactly once whatever the system allows.
void RunParts(std::uint32_t parts, void (*work)(void *context, std::uint32_t part), void *context);

}  // namespace qv2
