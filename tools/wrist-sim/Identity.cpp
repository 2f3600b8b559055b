#include "tools/wrist-sim/Identity.h"

#include <charconv>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"

namespace wristsim {

using namespace platform;

namespace {
auto& identityLog() { return log::Logger::get("com.orvek.wristsim", "identity"); }
}  // namespace

std::optional<OSVersion> parseOSVersion(const std::string& text) {
  OSVersion version;
  std::int64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p || *parts[i] < 0) return std::nullopt;
    p = next;
    if (p == end) return version;
    if (*p != '.' || i == 2) return std::nullopt;
    ++p;
  }
  return std::nullopt;
}

messaging::RVXDevice::Fields Identity::fields() const {
  messaging::RVXDevice::Fields f;
  f.nsuuid = bluetoothUUID;
  f.name = name;
  f.productName = "Wrist OS";
  f.productVersion = osVersion;
  f.productBuildVersion = osBuild;
  f.uniqueIDOverride = uniqueIDOverride();
  // A current device: it speaks the phone's pairing protocol and compatibility range.
  f.modelIdentifier = "Wrist1,1";
  f.pairingProtocolVersion = kPairingProtocolVersion;
  f.minCompatibilityVersion = kMinCompatibilityVersion;
  f.maxCompatibilityVersion = needsUpdate ? kOutdatedMaxCompatibilityVersion : kMaxCompatibilityVersion;
  if (auto v = parseOSVersion(osVersion)) {
    f.osMajor = v->major;
    f.osMinor = v->minor;
    f.osPatch = v->patch;
  }
  return f;
}

std::string Identity::uniqueIDOverride() const { return "wristsim-" + bluetoothUUID.string(); }

std::string Identity::udid() const {
  std::string hex;
  for (char c : bluetoothUUID.string())
    if (c != '-') hex += c;
  return "00008" + hex.substr(0, 3) + "-" + hex.substr(3, 16);
}

Dictionary Identity::toDictionary() const {
  Dictionary d{{"BluetoothUUID", Value(bluetoothUUID.string())},
               {"Name", Value(name)},
               {"OSVersion", Value(osVersion)},
               {"OSBuild", Value(osBuild)}};
  if (needsUpdate) d.set("NeedsUpdate", Value(true));
  return d;
}

std::optional<Identity> Identity::fromDictionary(const Dictionary& d) {
  auto text = [&](const char* key) -> const std::string* {
    const Value* v = d.find(key);
    return v ? v->asString() : nullptr;
  };
  const std::string *uuid = text("BluetoothUUID"), *name = text("Name"), *version = text("OSVersion"),
                    *build = text("OSBuild");
  if (!uuid || !name || !version || !build) return std::nullopt;
  auto parsed = Uuid::parse(*uuid);
  if (!parsed || parsed->isNull()) return std::nullopt;
  Identity identity{*parsed, *name, *version, *build};
  if (const Value* outdated = d.find("NeedsUpdate")) {
    if (!outdated->isBool()) return std::nullopt;
    identity.needsUpdate = outdated->boolValue();
  }
  return identity;
}

Status saveIdentity(const std::filesystem::path& stateDirectory, const Identity& identity) {
  if (auto made = files::createDirectory(stateDirectory, files::Intermediates::Create); !made.ok()) return made;
  auto bytes = plist::encode(Value(identity.toDictionary()), plist::Format::Xml);
  if (!bytes.ok()) return bytes.error();
  return files::writeAtomically(stateDirectory / kIdentityFileName, *bytes, files::DataProtection::None);
}

Result<Identity> loadIdentity(const std::filesystem::path& stateDirectory, const IdentityOverrides& overrides) {
  auto path = stateDirectory / kIdentityFileName;
  std::optional<Identity> stored;
  auto bytes = files::readFile(path);
  if (bytes.ok()) {
    auto value = plist::decode(*bytes);
    if (value.ok() && value->isDictionary()) stored = Identity::fromDictionary(*value->asDictionary());
    if (!stored) {
      identityLog().error("The identity file %{public}@ is damaged; setting it aside", path.string());
      (void)files::setAsideDamagedFile(path);
    }
  } else if (bytes.error().code() != files::kErrorNotFound) {
    identityLog().error("Cannot read the identity file %{public}@: %@", path.string(), bytes.error());
  }

  Identity identity = stored.value_or(Identity{Uuid::random(), kDefaultDeviceName, kDefaultOSVersion, kDefaultOSBuild});
  if (overrides.bluetoothUUID) identity.bluetoothUUID = *overrides.bluetoothUUID;
  if (overrides.name) identity.name = *overrides.name;
  if (overrides.osVersion) identity.osVersion = *overrides.osVersion;
  if (overrides.osBuild) identity.osBuild = *overrides.osBuild;
  if (overrides.needsUpdate) identity.needsUpdate = *overrides.needsUpdate;
  if (!stored || !(*stored == identity)) {
    if (auto saved = saveIdentity(stateDirectory, identity); !saved.ok()) return saved.error();
  }
  return identity;
}

}  // namespace wristsim
