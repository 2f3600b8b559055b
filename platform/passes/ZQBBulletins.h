// The payment-pass agent's bulletins for the companion app's section "com.orvek.Vazuda",
// as its archive "BulletinManager.archive" in the agent's home keeps them (a JSON object
// with the list under "vazudaBulletinProvider"), so a tool reads what the user was shown.
//
// Contract: decoding checks every entry (strings where strings belong, a number date, a
// valid pass ID or none) and fails the whole archive with a clear error otherwise; what
// encodes decodes to the same list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::passes {

inline constexpr const char* kZQBBulletinSectionIdentifier = "com.orvek.Vazuda";
inline constexpr const char* kZQBBulletinArchiveFileName = "BulletinManager.archive";
inline constexpr const char* kZQBBulletinErrorDomain = "com.orvek.passes.bulletins";

struct ZQBBulletin {
  std::string recordID;
  std::string title;
  std::string message;
  std::optional<std::string> defaultButtonTitle;
  std::optional<std::string> dismissButtonTitle;
  std::optional<std::string> actionURL;
  std::optional<std::string> passUniqueID;
  double date = 0;  // seconds since 1970
  bool operator==(const ZQBBulletin&) const = default;
};

std::filesystem::path ZQBBulletinArchivePath();
Data ZQBEncodeBulletinArchive(const std::vector<ZQBBulletin>& bulletins);
Result<std::vector<ZQBBulletin>> ZQBDecodeBulletinArchive(const Data& bytes);

}  // namespace platform::passes
