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
// - The catalog (ZQBCatalog.h), how the user arranged the passes, is kept in the file
//   ".catalog.json" of the library directory (written whole in one rename); setCatalog
//   stores it and posts QBPassLibraryCatalogDidChangeNotification. A library whose catalog
//   was never set has none; a file that does not read is an error, never an empty catalog.
// - Relevance: which passes are relevant now, with the text to show for each, and whether
//   any pass could become relevant, as the library last worked it out. It is kept in the
//   file ".relevance.json" of the library directory (written whole in one rename; it is
//   no pass bundle); setRelevance stores it and posts
//   QBPassLibraryRelevantPassesDidChangeNotification, and so does a recompute, which here
//   finds what was last worked out. An entry whose ID could name a path, or a file that
//   does not read, counts as nothing relevant (logged).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/passes/ZQBCatalog.h"
#include "platform/passes/ZQBPass.h"

namespace platform::passes {

inline constexpr const char* kQBPassLibraryPhonePath = "/var/mobile/Library/Passes/Cards";
inline constexpr const char* QBPassLibraryDidChangeNotification = "com.orvek.passes.library-changed";
inline constexpr const char* QBPassLibraryRelevantPassesDidChangeNotification =
    "com.orvek.passes.relevant-passes-changed";
inline constexpr const char* QBPassLibraryRelevantInfoUniqueID = "uniqueID";
inline constexpr const char* QBPassLibraryRelevantInfoRelevantText = "relevantText";
inline constexpr const char* kZQBPassLibraryRelevanceFileName = ".relevance.json";

// One relevant pass: its unique ID and the text to show for it.
struct ZQBRelevantPassInfo {
  std::string uniqueID;
  std::string relevantText;
  auto operator<=>(const ZQBRelevantPassInfo&) const = default;
};

struct ZQBRelevance {
  bool hasCandidatePasses = false;
  std::vector<ZQBRelevantPassInfo> relevantPasses;  // in the library's order
};

class ZQBPassLibrary {
 public:
  ZQBPassLibrary();
  explicit ZQBPassLibrary(std::filesystem::path directory);

  const std::filesystem::path& directory() const { return directory_; }
  Status addPass(const ZQBPass& pass);
  Status removePass(const std::string& uniqueID);
  std::vector<std::shared_ptr<ZQBPass>> passes() const;
  std::shared_ptr<ZQBPass> zqbPassWithUniqueID(const std::string& uniqueID) const;

  Result<std::optional<ZQBCatalog>> catalog() const;
  Status setCatalog(const ZQBCatalog& catalog);

  // The relevant passes now, or none before the library first worked them out.
  std::optional<std::vector<ZQBRelevantPassInfo>> fetchCurrentRelevantPassInfo() const;
  bool fetchHasCandidatePasses() const;
  Status setRelevance(const ZQBRelevance& relevance);
  // Mode 0 is the low-power search.
  void recomputeRelevantPassesWithSearchMode(int mode) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace platform::passes
