// The system search index: searchable items of every app in one SQLite full-text (FTS5)
// file under the device root, written by the apps' stores and their index extensions and
// read by the system search (tools/search).
//
// Contract:
// - Items are kept by (bundle identifier, unique identifier): indexing an item again
//   replaces it; deletions name items of one bundle only.
// - Every write is one transaction and answers after its commit; a failure answers an error
//   and leaves the index as it was. The setting "IndexFails" of "com.orvek.search" makes
//   every write fail (a stand-in for an index that is not available).
// - A query is plain text: each word is matched as a word prefix in the display name or the
//   keywords; no query syntax of the index reaches it, whatever the text holds.
// - An index file that does not read is set aside and reported, never taken as empty.
#pragma once


#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Sqlite.h"

namespace platform::search {

inline constexpr const char* kCSErrorDomain = "com.orvek.search";
inline constexpr const char* kCSSettingsDomain = "com.orvek.search";
inline constexpr const char* kCSIndexFolder = "/var/mobile/Library/Spotlight";
inline constexpr const char* kCSContentTypeAudio = "public.audio";
enum CSErrorCode { kCSErrorIndex = 1, kCSErrorUnavailable = 2, kCSErrorDamaged = 3 };

struct CSSearchableItem {
  std::string uniqueIdentifier;
  std::string domainIdentifier;
  std::string contentType;
  std::string displayName;
  double contentCreationDate = 0;  // Unix seconds
  std::optional<double> duration;
  std::vector<std::string> keywords;
  bool operator==(const CSSearchableItem&) const = default;
};

class CSSearchableIndex {
 public:
  // The device root's index.
  static Result<std::unique_ptr<CSSearchableIndex>> defaultSearchableIndex();
  static Result<std::unique_ptr<CSSearchableIndex>> open(const std::filesystem::path& folder);
  ~CSSearchableIndex();
  CSSearchableIndex(const CSSearchableIndex&) = delete;
  CSSearchableIndex& operator=(const CSSearchableIndex&) = delete;

  Status indexSearchableItems(const std::string& bundle, const std::vector<CSSearchableItem>& items);
  Status deleteSearchableItemsWithIdentifiers(const std::string& bundle, const std::vector<std::string>& identifiers);
  Status deleteAllSearchableItems(const std::string& bundle);

  struct Hit {
    std::string bundle;
    CSSearchableItem item;
  };
  // Best matches first.
  Result<std::vector<Hit>> search(const std::string& query) const;
  Result<std::size_t> count(const std::string& bundle) const;

  struct Private {};
  CSSearchableIndex(Private, std::unique_ptr<sqlite::Database> db) : db_(std::move(db)) {}

 private:
  Status write(const std::function<Status()>& work);
  std::unique_ptr<sqlite::Database> db_;
};

// The FTS5 query for plain text: each word quoted as a prefix term, all of them required.
std::string CSMatchExpression(const std::string& text);

}  // namespace platform::search
