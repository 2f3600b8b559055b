// What every zip reader and writer of the project holds entry names to.
//
// - Names are UTF-8 and written with the general-purpose flag bit 11 that says so, as the
//   zip format has it; readers take a name with or without the flag as UTF-8.
// - A name is taken only when it is well-formed UTF-8 (platform/base/Utf8.h), relative,
//   without a NUL and without a ".." part: an archive comes from a peer, and nothing it
//   names may land outside the destination.
// - libarchive turns names into the text of the calling thread's locale, which for a
//   daemon is "C": every non-ASCII name would be lost. ArchiveNames makes the thread's
//   locale a UTF-8 one for as long as it lives (uselocale, this thread only), so that
//   libarchive hands names over and takes them as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace platform::zip::internal {

inline constexpr unsigned kFlagUtf8Name = 1u << 11;

bool isSafeEntryName(std::string_view name);

class ArchiveNames {
 public:
  ArchiveNames();
  ~ArchiveNames();
  ArchiveNames(const ArchiveNames&) = delete;
  ArchiveNames& operator=(const ArchiveNames&) = delete;

 private:
  void* previous_ = nullptr;
};

}  // namespace platform::zip::internal
