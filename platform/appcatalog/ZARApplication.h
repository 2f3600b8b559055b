// The records of the wrist device's app registry as the phone mirrors it: a wrist
// application, a glance and an application's state flags, and the snapshot of the whole
// registry (ZARWorkspaceInfo) that the app registry daemon hands to its clients.
//
// Contract:
// - Every record turns into a dictionary and back (toValue / fromValue). That form is
//   what the app registry store archives and what the workspace service carries, so a
//   record written reads back equal. fromValue checks every type it reads and answers
//   nothing for a value that is not such a record.
// - An application's identifier is its info dictionary's "CFBundleIdentifier"; its parent
//   (the phone app it belongs to) is "ZARCompanionAppIdentifier"; it is hidden when its
//   tags hold "hidden". Identifiers name folders on the phone, so isSafeRecordIdentifier()
//   tells the ones that are a single path component.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"

namespace platform::appcatalog {

inline constexpr const char* kZARParentApplicationKey = "ZARCompanionAppIdentifier";
inline constexpr const char* kZARHiddenTag = "hidden";

// True for a non-empty identifier that is one path component: no "/", no NUL, not "."
// nor "..", at most 255 bytes.
bool isSafeRecordIdentifier(std::string_view identifier);

struct ZARGlance {
  std::optional<std::string> glanceID;
  std::optional<std::string> displayName;
  std::optional<std::string> appID;
  std::optional<std::map<std::string, std::string>> localizedDisplayNameMap;

  Value toValue() const;
  static std::optional<ZARGlance> fromValue(const Value& value);
  bool operator==(const ZARGlance&) const = default;
};

struct ZARApplicationState {
  bool restricted = false;
  bool removedSystemApp = false;
  bool operator==(const ZARApplicationState&) const = default;
};

struct ZARApplication {
  Dictionary infoPlist;
  // localization -> (key -> localized value)
  std::map<std::string, std::map<std::string, std::string>> localizedStrings;
  std::optional<std::map<std::string, std::string>> sorraPlistStrings;
  std::uint32_t sequenceNumber = 0;
  std::optional<std::string> launchServicesBundleType;
  std::optional<ZARGlance> glance;
  std::vector<std::string> appTags;
  ZARApplicationState appState;

  std::string applicationIdentifier() const;
  std::optional<std::string> parentApplicationBundleIdentifier() const;
  bool isHidden() const;
  // "CFBundleDisplayName", else "CFBundleName", else the identifier.
  std::string localizedDisplayName() const;
  // localization -> display name, from the localized strings.
  std::map<std::string, std::string> localizedBundleNames() const;

  Value toValue() const;
  static std::optional<ZARApplication> fromValue(const Value& value);
  bool operator==(const ZARApplication&) const = default;
};

struct ZARWorkspaceInfo {
  std::vector<ZARApplication> applications;
  std::optional<Uuid> UUID;
  std::optional<std::uint64_t> sequenceNumber;
  std::vector<ZARGlance> standaloneGlances;

  Dictionary toDictionary() const;
  static std::optional<ZARWorkspaceInfo> fromDictionary(const Dictionary& dictionary);
};

}  // namespace platform::appcatalog
