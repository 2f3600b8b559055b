// Sequence ids: an unsigned 64-bit counter per store, kept in small files of decimal
// digits and compared as 64-bit serial numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace hostrand {

// The leading decimal number of the file (white space skipped); 0 when missing or unreadable.
std::uint64_t ZTKDReadSequenceId(const std::filesystem::path& file);
// The same, of a file's bytes already read.
std::uint64_t ZTKDParseSequenceId(const std::vector<std::uint8_t>& bytes);
// Replaces the file in one atomic step; false when it could not be written.
bool ZTKDWriteSequenceId(std::uint64_t id, const std::filesystem::path& file);
// a comes before b as serial numbers: with d = |a - b|, a < b when d < 2^63 - 1, else a > b.
bool ZTKDSequenceIdPrecedes(std::uint64_t a, std::uint64_t b);

}  // namespace hostrand
