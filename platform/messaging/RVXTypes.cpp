/*
 * Converts device records to and from property-list dictionaries, and builds the destination
 * strings that sends use. toDictionary() and fromDictionary() share their key names, so a key
 * renamed in one must be renamed in the other. Reading is lenient about missing keys but strict
 * about types: a missing key leaves the field's default, while a value of the wrong type rejects
 * the whole record.
 */
#include "platform/messaging/RVXTypes.h"

namespace platform::messaging {
namespace {

// Returns false only for a value that is present but not a string. A missing key returns true and
// leaves `out` untouched, so the caller's default stands.
template <typename T>
bool readString(const Dictionary& d, const char* key, T& out) {
  const Value* v = d.find(key);
  if (!v) return true;
  const std::string* s = v->asString();
  if (!s) return false;
  out = *s;
  return true;
}

bool readBool(const Dictionary& d, const char* key, bool& out) {
  const Value* v = d.find(key);
  if (!v) return true;
  if (!v->isBool()) return false;
  out = v->boolValue();
  return true;
}

// Follows the same rule as readString(), with one addition: an integer that does not fit, such as
// 9223372036854775808 (2^63), sets `out` to kRVXVersionAbsent and still returns true, so one
// oversized number does not cost the whole record.
bool readInt(const Dictionary& d, const char* key, std::int64_t& out) {
  const Value* v = d.find(key);
  if (!v) return true;
  if (!v->isInteger()) return false;
  auto i = v->asInt64();
  if (!i) {
    // An unsigned value above the signed range counts as "not reported".
    out = kRVXVersionAbsent;
    return true;
  }
  out = *i;
  return true;
}

}  // namespace

Error makeRVXError(RVXErrorCode code, std::string description) {
  return Error::withDescription(kRVXErrorDomain, code, std::move(description));
}

Dictionary RVXDevice::Fields::toDictionary() const {
  Dictionary d;
  // Unset optionals are left out rather than written as a placeholder, because fromDictionary()
  // would reject a "nsuuid" that is not a parseable UUID string.
  if (nsuuid) d.set("nsuuid", Value(nsuuid->string()));
  d.set("uniqueID", Value(uniqueID));
  if (uniqueIDOverride) d.set("uniqueIDOverride", Value(*uniqueIDOverride));
  if (!service.empty()) d.set("service", Value(service));
  d.set("name", Value(name));
  d.set("modelIdentifier", Value(modelIdentifier));
  d.set("productName", Value(productName));
  d.set("productVersion", Value(productVersion));
  d.set("productBuildVersion", Value(productBuildVersion));
  d.set("deviceColor", Value(deviceColor));
  d.set("enclosureColor", Value(enclosureColor));
  d.set("isDefaultPairedDevice", Value(isDefaultPairedDevice));
  d.set("isLocallyPaired", Value(isLocallyPaired));
  d.set("isActive", Value(isActive));
  d.set("isNearby", Value(isNearby));
  d.set("isConnected", Value(isConnected));
  d.set("locallyPresent", Value(locallyPresent));
  d.set("isHSATrusted", Value(isHSATrusted));
  d.set("isSetupCompleted", Value(isSetupCompleted));
  d.set("pairingProtocolVersion", Value(pairingProtocolVersion));
  d.set("minCompatibilityVersion", Value(minCompatibilityVersion));
  d.set("maxCompatibilityVersion", Value(maxCompatibilityVersion));
  // Written even when there are no URIs; an empty array reads back as an empty list.
  Array uris;
  for (const auto& uri : linkedUserURIs) uris.emplace_back(uri);
  d.set("linkedUserURIs", Value(std::move(uris)));
  if (!pushToken.empty()) d.set("pushToken", Value(pushToken));
  if (lastActivityDate) d.set("lastActivityDate", Value(*lastActivityDate));
  d.set("osMajor", Value(osMajor));
  d.set("osMinor", Value(osMinor));
  d.set("osPatch", Value(osPatch));
  return d;
}

// All or nothing: the result is a complete Fields or nullopt, never a partly read record. Unknown
// keys are ignored, so a sender may add keys without breaking this reader.
std::optional<RVXDevice::Fields> RVXDevice::Fields::fromDictionary(const Dictionary& d) {
  Fields f;
  if (const Value* v = d.find("nsuuid")) {
    const std::string* s = v->asString();
    if (!s) return std::nullopt;
    f.nsuuid = Uuid::parse(*s);
    // Text that does not parse as a UUID rejects the record, just as a non-string does; only a
    // missing key leaves nsuuid unset.
    if (!f.nsuuid) return std::nullopt;
  }
  if (const Value* v = d.find("uniqueIDOverride")) {
    const std::string* s = v->asString();
    if (!s) return std::nullopt;
    f.uniqueIDOverride = *s;
  }
  // The chain stops at the first mistyped value. Fields read before it are already set in `f`, but
  // `f` is discarded below. A new field needs a line here as well as in toDictionary(), or it is
  // silently lost on the way across.
  bool ok = readString(d, "uniqueID", f.uniqueID) && readString(d, "service", f.service) &&
            readString(d, "name", f.name) && readString(d, "modelIdentifier", f.modelIdentifier) &&
            readString(d, "productName", f.productName) && readString(d, "productVersion", f.productVersion) &&
            readString(d, "productBuildVersion", f.productBuildVersion) &&
            readString(d, "deviceColor", f.deviceColor) && readString(d, "enclosureColor", f.enclosureColor) &&
            readBool(d, "isDefaultPairedDevice", f.isDefaultPairedDevice) &&
            readBool(d, "isLocallyPaired", f.isLocallyPaired) && readBool(d, "isActive", f.isActive) &&
            readBool(d, "isNearby", f.isNearby) && readBool(d, "isConnected", f.isConnected) &&
            readBool(d, "locallyPresent", f.locallyPresent) && readBool(d, "isHSATrusted", f.isHSATrusted) &&
            readBool(d, "isSetupCompleted", f.isSetupCompleted) &&
            readInt(d, "pairingProtocolVersion", f.pairingProtocolVersion) &&
            readInt(d, "minCompatibilityVersion", f.minCompatibilityVersion) &&
            readInt(d, "maxCompatibilityVersion", f.maxCompatibilityVersion) && readInt(d, "osMajor", f.osMajor) &&
            readInt(d, "osMinor", f.osMinor) && readInt(d, "osPatch", f.osPatch);
  if (!ok) return std::nullopt;
  if (const Value* v = d.find("linkedUserURIs")) {
    const Array* a = v->asArray();
    if (!a) return std::nullopt;
    for (const auto& item : *a) {
      const std::string* s = item.asString();
      // A single non-string element rejects the record, not just that element.
      if (!s) return std::nullopt;
      f.linkedUserURIs.push_back(*s);
    }
  }
  if (const Value* v = d.find("pushToken")) {
    const Data* data = v->asData();
    if (!data) return std::nullopt;
    f.pushToken = *data;
  }
  if (const Value* v = d.find("lastActivityDate")) {
    f.lastActivityDate = v->asDate();
    if (!f.lastActivityDate) return std::nullopt;
  }
  return f;
}

// A device whose uniqueID() is "A1" gives "device:A1". A null device gives an empty string, so
// callers can tell it from a real destination, which has at least the prefix.
std::string RVXCopyIDForDevice(const std::shared_ptr<RVXDevice>& device) {
  if (!device) return {};
  return "device:" + device->uniqueID();
}

// True for this one exact name; the same name without ".cloud" gives false.
bool RVXServiceReachesAccountDevices(const std::string& service) {
  return service == "com.orvek.private.velmet.bluetoothregistry.cloud";
}

}  // namespace platform::messaging
