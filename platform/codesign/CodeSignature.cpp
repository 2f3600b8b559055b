/*
 * Seals a bundle with a property list of SHA-256 digests, one for each regular file outside the
 * seal's own directory, and later checks the bundle against it. Sealing and validation share one
 * directory walk and one digest routine, so both see the same files under the same relative paths.
 * A seal may also name a profile team; validation can then ask whether that team is in the trusted
 * list kept in user defaults, which is read and changed here too. Changes to that list are
 * synchronized before a notification goes out.
 */
#include "platform/codesign/CodeSignature.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Digest.h"
#include "platform/notify/Notify.h"

namespace platform::codesign {

namespace {

namespace fs = std::filesystem;

inline constexpr const char* kErrorDomain = "platform.codesign";

// Reads in chunks of 256 KiB, so memory use does not grow with the file. An empty file still gets
// a digest, that of no bytes.
std::optional<Data> digestOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  crypto::Hasher hasher(crypto::DigestAlgorithm::SHA256);
  std::vector<char> chunk(256 * 1024);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes count: a file of
    // 300 KiB gives 262144 bytes, then 45056, and only then does the loop end.
    if (in.gcount() > 0) hasher.update(crypto::ByteView(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  // End of file also stops the loop, so only the bad bit tells a read error from a finished file.
  if (in.bad()) return std::nullopt;
  return hasher.finish();
}

// The bundle's files by relative path; nothing when the bundle holds what a seal cannot
// cover (a link, a device node) or cannot be listed.
std::optional<std::map<std::string, fs::path>> filesOf(const fs::path& bundle) {
  std::map<std::string, fs::path> files;
  const fs::path seal = fs::path(kSealPath).parent_path();
  std::error_code ec;
  fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    fs::path relative = it->path().lexically_relative(bundle);
    // Asks about the entry itself, not its target, so a link shows up as a link and is refused
    // below.
    auto status = it->symlink_status(ec);
    if (ec) return std::nullopt;
    // The seal is written after the digests are taken and cannot list itself. Skipping its
    // directory keeps the file count equal before and after sealing.
    if (relative == seal) {
      if (status.type() != fs::file_type::directory) return std::nullopt;
      it.disable_recursion_pending();
      continue;
    }
    if (status.type() == fs::file_type::directory) continue;
    if (status.type() != fs::file_type::regular) return std::nullopt;
    files.emplace(relative.generic_string(), it->path());
  }
  // A failed open or increment also ends the loop, so without this check a partial listing would
  // pass for a whole one.
  if (ec) return std::nullopt;
  return files;
}

}  // namespace

// The checks run from missing to damaged to modified to untrusted, and the first that fails
// decides the code. An untrusted result therefore means that the files already matched.
std::int32_t validateBundle(const fs::path& bundle, const ValidationOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(bundle, ec))) return kCodeSignatureMissing;
  const fs::path sealFile = bundle / kSealPath;
  if (!fs::is_regular_file(fs::symlink_status(sealFile, ec))) return kCodeSignatureMissing;
  auto bytes = files::readFile(sealFile);
  if (!bytes) return kCodeSignatureDamaged;
  auto seal = plist::decode(*bytes);
  if (!seal || !seal->isDictionary()) return kCodeSignatureDamaged;
  const Dictionary* sealed = (*seal)["files"].asDictionary();
  if (!sealed) return kCodeSignatureDamaged;
  const Value& team = (*seal)["ProfileTeam"];
  if (!team.isNull() && !team.asString()) return kCodeSignatureDamaged;

  auto present = filesOf(bundle);
  // Equal counts, with each present file found in the seal below, make the two sets the same. With
  // a and b sealed, a alone fails here, while a and c pass here and fail at c.
  if (!present || present->size() != sealed->size()) return kCodeSignatureModified;
  for (const auto& [relative, path] : *present) {
    const Data* expected = (*sealed)[relative].asData();
    if (!expected) return kCodeSignatureModified;
    auto actual = digestOf(path);
    if (!actual || *actual != *expected) return kCodeSignatureModified;
  }
  // A seal without a team skips the trust question even when the options ask for it.
  if (options.respectUserProfileTrust && team.asString() && !isProfileTeamTrusted(*team.asString())) {
    return kCodeSignatureProfileNotTrusted;
  }
  return kCodeSignatureValid;
}

Status sealBundle(const fs::path& bundle, const std::optional<std::string>& profileTeam) {
  std::error_code ec;
  // The old seal goes first, so once it is removed, a failure further on leaves the bundle
  // unsigned rather than carrying a stale seal.
  fs::remove(bundle / kSealPath, ec);
  auto present = filesOf(bundle);
  if (!present) {
    return Error::withDescription(kErrorDomain, kCodeSignatureModified, "Cannot seal " + bundle.string() +
                                                                           ": it holds a link or cannot be listed");
  }
  Dictionary sealed;
  for (const auto& [relative, path] : *present) {
    auto digest = digestOf(path);
    if (!digest) return Error::withDescription(kErrorDomain, kCodeSignatureMissing, "Cannot read " + path.string());
    sealed.set(relative, Value(std::move(*digest)));
  }
  Dictionary seal{{"files", Value(std::move(sealed))}};
  if (profileTeam) seal.set("ProfileTeam", Value(*profileTeam));
  auto encoded = plist::encode(Value(std::move(seal)), plist::Format::Binary);
  if (!encoded) return encoded.error();
  Status made = files::createDirectory((bundle / kSealPath).parent_path(), files::Intermediates::Create);
  if (!made) return made;
  // Written last, when every digest is known, and atomically, so a reader does not meet half a
  // seal.
  return files::writeAtomically(bundle / kSealPath, *encoded, files::DataProtection::None);
}

std::string codeSigningErrorText(std::int32_t code) {
  switch (code) {
    case kCodeSignatureValid: return "The code signature is valid";
    case kCodeSignatureMissing: return "The bundle is not signed";
    case kCodeSignatureDamaged: return "The code signature cannot be read";
    case kCodeSignatureModified: return "The bundle was changed after it was signed";
    case kCodeSignatureProfileNotTrusted: return "The user has not trusted the provisioning profile's developer";
    default: return "Code signature error " + std::to_string(code);
  }
}

bool isProfileTeamTrusted(std::string_view team) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCodeSigningSettingsDomain);
  Value listed = defaults.copyAppValue(kTrustedProfileTeamsKey, kCodeSigningSettingsDomain);
  const Array* teams = listed.asArray();
  // A list that is absent or not an array trusts no team.
  if (!teams) return false;
  return std::any_of(teams->begin(), teams->end(), [&](const Value& v) { return v.asString() && *v.asString() == team; });
}

Status setProfileTeamTrusted(std::string_view team, bool trusted) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCodeSigningSettingsDomain);
  Value listed = defaults.copyAppValue(kTrustedProfileTeamsKey, kCodeSigningSettingsDomain);
  Array teams;
  if (const Array* old = listed.asArray()) {
    for (const Value& v : *old) {
      // Dropping each equal entry before appending keeps the team from being listed twice: from A,
      // B, A, trusting A gives B, A and revoking it gives B. Entries that are not strings are
      // kept.
      if (!(v.asString() && *v.asString() == team)) teams.push_back(v);
    }
  }
  if (trusted) teams.push_back(Value(std::string(team)));
  Status set = defaults.setAppValue(kTrustedProfileTeamsKey, Value(std::move(teams)), kCodeSigningSettingsDomain);
  if (!set) return set;
  Status synced = defaults.synchronize(kCodeSigningSettingsDomain);
  // Returning here holds back the notification, so listeners are not told of a change that failed
  // to synchronize.
  if (!synced) return synced;
  (void)notify::post(trusted ? kProfileTrustSetNotification : kProfileTrustRevokedNotification);
  return ok();
}

std::optional<std::string> signingIdentifier(const platform::ipc::Connection& connection) {
  Value value = connection.valueForEntitlement(kSigningIdentifierEntitlement);
  // An empty identifier counts as none, so callers need not test for it.
  if (const std::string* identifier = value.asString(); identifier && !identifier->empty()) return *identifier;
  return std::nullopt;
}

}  // namespace platform::codesign
