// The phone's pass library: one pass bundle per pass in the library directory under the
// device root, and the system notification that tells other processes it changed.
//
// Contract:
// - addPass replaces a pass of the same unique ID whole (ZQBPassBundle::write) and posts
//   QBPassLibraryDidChangeNotification; removePass removes the bundle and posts it too.
// - passes() reads every bundle; one that does not read (damaged, a bad name) is set
//   aside under "Damaged" in the library directory with a logged error and is not a pass
//   of the library; the rest are returned sorted by unique ID. Staging and removal
//   leftovers of a killed writer (names beginning with '.') are cleaned away.
// - Every call reads the directory afresh; any process may read it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/passes/ZQBPass.h"

namespace platform::passes {

inline constexpr const char* kQBPassLibraryPhonePath = "/var/mobile/Library/Passes/Cards";
inline constexpr const char* QBPassLibraryDidChangeNotification = "com.orvek.passes.library-changed";

class ZQBPassLibrary {
 public:
  ZQBPassLibrary();
  explicit ZQBPassLibrary(std::filesystem::path directory);

  const std::filesystem::path& directory() const { return directory_; }
  Status addPass(const ZQBPass& pass);
  Status removePass(const std::string& uniqueID);
  std::vector<std::shared_ptr<ZQBPass>> passes() const;
  std::shared_ptr<ZQBPass> zqbPassWithUniqueID(const std::string& uniqueID) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace platform::passes
