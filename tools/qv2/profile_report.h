// The parts of `qv2 info` that read the profile's bytes in the tool: texts, white point, curves,
// tables, and what the profile can be used for.
#pragma once

#include <cstdint>
#include <span>

namespace qv2tool {

// Description, copyright, white point, each curve (gamma or entry count) and each table (kind,
// channels, grid points), on stdout.
void PrintProfileDetails(std::span<const uint8_t> bytes);

// Whether the profile can be a source, a destination or a link of the tool's chains, with the
// reason and what to do when it cannot.
void PrintProfileUses(std::span<const uint8_t> bytes);

}  // namespace qv2tool
