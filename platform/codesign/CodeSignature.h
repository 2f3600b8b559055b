// Code signatures of app bundles, as the phone's installer and trust services keep them.
//
//   platform::codesign::sealBundle(bundle, "EXAMPLETEAM");
//   auto result = platform::codesign::validateBundle(bundle, {.validateSignatureOnly = true,
//                                                             .respectUserProfileTrust = true});
//
// Contract:
// - A bundle's signature is its seal, the binary property list kSealPath inside it:
//   {"files": {relative path: SHA-256 of the file's bytes}} and, for a bundle signed under
//   a provisioning profile, "ProfileTeam" (the profile's team identifier).
// - validateBundle answers kCodeSignatureValid only when the seal lists every regular file
//   of the bundle (the seal's own folder aside) with its digest and names no file that is
//   not there. A link anywhere in the bundle, or anything that is neither a file nor a
//   folder, is never sealed, so it fails the signature: nothing outside the bundle can
//   pass as part of it. With respectUserProfileTrust, a bundle signed under a profile is
//   valid only while the user trusts the profile's team. validateSignatureOnly asks for
//   the signature alone: this layer checks nothing else (no revocation list), so both
//   values give the same answer today.
// - The user's trust of profile teams is the array kTrustedProfileTeamsKey of
//   kCodeSigningSettingsDomain, read on every call. setProfileTeamTrusted changes it and
//   posts kProfileTrustSetNotification or kProfileTrustRevokedNotification (no payload).
// - codeSigningErrorText names each result code; an unknown code is named by its number.
// - signingIdentifier: the signing identifier of a service's peer, the string
//   kSigningIdentifierEntitlement of what the build's entitlements manifest records for
//   the peer's executable (platform/ipc/Entitlements.h); nothing when the connection is
//   gone or its executable has none. Nothing the peer sends takes part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/ipc/Connection.h"

namespace platform::codesign {

inline constexpr const char* kSealPath = "_CodeSignature/CodeResources";
inline constexpr const char* kCodeSigningSettingsDomain = "com.orvek.codesigning";
inline constexpr const char* kTrustedProfileTeamsKey = "TrustedProfileTeams";
inline constexpr const char* kProfileTrustSetNotification = "com.orvek.codesigning.profile-trust-set";
inline constexpr const char* kProfileTrustRevokedNotification = "com.orvek.codesigning.profile-trust-revoked";
inline constexpr const char* kSigningIdentifierEntitlement = "com.orvek.private.signing-identifier";

enum CodeSignatureResult : std::int32_t {
  kCodeSignatureValid = 0,
  kCodeSignatureMissing = 1,          // no seal, or not a bundle folder
  kCodeSignatureDamaged = 2,          // a seal that cannot be read
  kCodeSignatureModified = 3,         // a file added, changed or removed; a link or device node
  kCodeSignatureProfileNotTrusted = 4,
};

struct ValidationOptions {
  bool validateSignatureOnly = false;
  bool respectUserProfileTrust = false;
};

std::int32_t validateBundle(const std::filesystem::path& bundle, const ValidationOptions& options);
// Seals the bundle's files as they are now; a profile team marks it signed under a profile.
Status sealBundle(const std::filesystem::path& bundle, const std::optional<std::string>& profileTeam = std::nullopt);
std::string codeSigningErrorText(std::int32_t code);

bool isProfileTeamTrusted(std::string_view team);
Status setProfileTeamTrusted(std::string_view team, bool trusted);

std::optional<std::string> signingIdentifier(const platform::ipc::Connection& connection);

}  // namespace platform::codesign
