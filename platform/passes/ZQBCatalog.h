// The pass library's catalog: how the user arranged the passes, as groups of pass unique
// IDs in order (a group is one stack of passes shown together).
//
// Contract:
// - archive() is a binary property list {"groups": [[ID, ...], ...]}; unarchive() (and
//   fromValue()) check it whole: a list of lists of valid unique IDs, each ID at most once.
//   Anything else is a clear error (kZQBPassErrorDomain), never a catalog.
// - Two catalogs are equal when their groups are, in order.
#pragma once

#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::passes {

inline constexpr const char* QBPassLibraryCatalogDidChangeNotification = "com.orvek.passes.catalog-changed";
// The library's catalog, beside its pass bundles (no bundle: its name begins with '.').
inline constexpr const char* kZQBPassLibraryCatalogFileName = ".catalog.json";

struct ZQBCatalog {
  std::vector<std::vector<std::string>> groups;

  bool operator==(const ZQBCatalog&) const = default;

  Value value() const;
  static Result<ZQBCatalog> fromValue(const Value& value);
  Data archive() const;
  static Result<ZQBCatalog> unarchive(const Data& archive);
  // "a,b|c": the groups in order, "empty" without any.
  std::string text() const;
};

}  // namespace platform::passes
