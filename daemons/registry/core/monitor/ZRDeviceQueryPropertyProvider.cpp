#include "daemons/registry/core/monitor/ZRDeviceQueryPropertyProvider.h"

#include <cmath>
#include <utility>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace reg = platform::registry;
using platform::Value;

extern const char* const kZRCapabilitiesJson;

namespace {

enum class Kind { String, Number };

struct Getter {
  const char* propertyKey;
  const char* queryKey;
  Kind kind;
};

// The properties answered by a query key, in the order they are read.
constexpr Getter kGetters[] = {
    {reg::ZRDevicePropertyName, "UserAssignedDeviceName", Kind::String},
    {reg::ZRDevicePropertyBluetoothMACAddress, "BluetoothAddress", Kind::String},
    {ZRDevicePropertyWIFIMACAddress, "WifiAddress", Kind::String},
    {reg::ZRDevicePropertySerialNumber, "SerialNumber", Kind::String},
    {ZRDevicePropertyProductType, "ProductType", Kind::String},
    {ZRDevicePropertyHomeButtonType, "JwLB44/jEB8aFDpXQ16Tuw", Kind::Number},
    {ZRDevicePropertyLocalizedModel, "DeviceName", Kind::String},
    {ZRDevicePropertyRegionCode, "RegionCode", Kind::String},
    {ZRDevicePropertyRegionInfo, "RegionInfo", Kind::String},
    {ZRDevicePropertyModelNumber, "ModelNumber", Kind::String},
    {reg::ZRDevicePropertyHWModelString, "HWModelStr", Kind::String},
    {ZRDevicePropertyUDID, "UniqueDeviceID", Kind::String},
    {ZRDevicePropertyMainScreenWidth, "main-screen-width", Kind::Number},
    {ZRDevicePropertyMainScreenHeight, "main-screen-height", Kind::Number},
    {ZRDevicePropertyClass, "DeviceClass", Kind::String},
    {ZRDevicePropertyScreenScale, "main-screen-scale", Kind::Number},
    {reg::ZRDevicePropertyBuildType, "ReleaseType", Kind::Number},
    {reg::ZRDevicePropertyEnclosureMaterial, "AtmPEO/j+Pdr8+WKxv4Aaw", Kind::Number},
    {ZRDevicePropertyVerdalDevice, "verdal", Kind::Number},
    {ZRDevicePropertySigningFuse, "SigningFuse", Kind::Number},
    {ZRDevicePropertyDeviceNameString, "device-name", Kind::String},
    {ZRDevicePropertyIMEI, "InternationalMobileEquipmentIdentity", Kind::String},
    {ZRDevicePropertyMEID, "MobileEquipmentIdentifier", Kind::String},
    {ZRDevicePropertyRegulatoryModelNumber, "RegulatoryModelNumber", Kind::String},
    {ZRDevicePropertyHasSEP, "HasSEP", Kind::Number},
    {ZRDevicePropertyHasSecureElement, "0dnM19zBqLw5ZPhIo4GEkg", Kind::Number},
    {ZRDevicePropertyMarketingProductName, "j9Th5smJpdztHwc+i39zIg", Kind::String},
};

// The one property whose query key is registered for updates.
constexpr const char* kUpdateNameQueryKey = "UserAssignedDeviceName";

const platform::Dictionary& capabilityTable() {
  static const platform::Dictionary table = [] {
    auto decoded = platform::json::decode(kZRCapabilitiesJson);
    const auto* dictionary = decoded.ok() ? decoded.value().asDictionary() : nullptr;
    return dictionary ? *dictionary : platform::Dictionary();
  }();
  return table;
}

void addCapability(ZRPropertyValue::Elements& elements, const Value& text) {
  if (const auto* string = text.asString()) {
    if (auto uuid = platform::Uuid::parse(*string)) elements.emplace_back(*uuid);
  }
}

}  // namespace

void ZRFileDevicePropertyQuery::refresh() {
  answers_ = platform::Dictionary();
  const auto path = platform::files::devicePath(phonePath_);
  auto contents = platform::files::readFile(path);
  if (!contents.ok()) return;
  auto decoded = platform::json::decode(std::string(contents.value().begin(), contents.value().end()));
  const auto* dictionary = decoded.ok() ? decoded.value().asDictionary() : nullptr;
  if (!dictionary) {
    reg::ZRDaemonLog().error("The device property answers at %{public}s are not a JSON object", path.string());
    return;
  }
  answers_ = *dictionary;
}

std::optional<Value> ZRFileDevicePropertyQuery::answer(std::string_view queryKey) const {
  const Value* value = answers_.find(queryKey);
  if (!value || value->isNull()) return std::nullopt;
  return *value;
}

ZRDeviceQueryPropertyProvider::ZRDeviceQueryPropertyProvider(std::shared_ptr<ZRDevicePropertyQuery> query,
                                                             std::shared_ptr<ZRLocalPropertyProvider> host,
                                                             CollectionSource collection)
    : query_(std::move(query)), host_(std::move(host)), collection_(std::move(collection)) {}

ZRPropertyValue ZRDeviceQueryPropertyProvider::capabilities(const ZRDevicePropertyQuery& query) {
  ZRPropertyValue::Elements elements;
  const auto& table = capabilityTable();
  if (const auto* always = table["always"].asArray()) {
    for (const auto& capability : *always) addCapability(elements, capability);
  }
  if (const auto* conditional = table["conditional"].asArray()) {
    for (const auto& entry : *conditional) {
      const Value& queryKey = entry["query"];
      bool holds = queryKey.isNull();
      if (!holds) {
        const auto answer = query.answer(queryKey.stringValue());
        holds = answer && answer->boolValue();
        if (!holds && queryKey.stringValue() == "telephony") {
          holds = reg::ZRIsInternalInstall() &&
                  platform::UserDefaults::shared().getAppBooleanValue(kZRFakeTelephonyCapabilityKey,
                                                                     reg::ZRDiagnosticsDefaultsDomain);
        }
      }
      if (holds) addCapability(elements, entry["capability"]);
    }
  }
  return ZRPropertyValue::set(std::move(elements));
}

ZRPropertyDictionary ZRDeviceQueryPropertyProvider::readProperties() {
  ZRPropertyDictionary properties = host_ ? host_->readProperties() : ZRPropertyDictionary();
  query_->refresh();
  updateNames_[kUpdateNameQueryKey] = reg::ZRDevicePropertyName;
  for (const auto& getter : kGetters) {
    const auto answer = query_->answer(getter.queryKey);
    if (getter.kind == Kind::String) {
      if (answer && answer->isString()) {
        properties[getter.propertyKey] = *answer->asString();
      } else if (!properties.contains(getter.propertyKey)) {
        properties[getter.propertyKey] = kZRUnknownPropertyString;
      }
    } else if (answer && answer->isNumber()) {
      properties[getter.propertyKey] = ZRPropertyValue::fromValue(*answer);
    } else {
      properties.erase(getter.propertyKey);
    }
  }
  std::uint64_t totalStorage = 0;
  if (const auto disk = query_->answer("DiskUsage")) totalStorage = (*disk)["TotalDataCapacity"].uint64Value();
  properties[ZRDevicePropertyTotalStorage] = ZRPropertyNumber::uint64(totalStorage);

  if (auto collection = collection_ ? collection_() : nullptr) {
    std::uint64_t count = 0;
    for (const auto& pairingID : *collection) {
      auto device = (*collection)[pairingID];
      if (device && (device->isPaired() || device->isActive())) ++count;
    }
    properties[ZRDevicePropertyPairedDeviceCount] = ZRPropertyNumber::uint64(count);
  } else {
    properties.erase(ZRDevicePropertyPairedDeviceCount);
  }
  const auto width = query_->answer("main-screen-width");
  const auto height = query_->answer("main-screen-height");
  if (width && height && width->isNumber() && height->isNumber()) {
    properties[ZRDevicePropertyScreenSize] = registry::protocol::ZRSize{
        std::trunc(width->doubleValue()), std::trunc(height->doubleValue())};
  } else {
    properties.erase(ZRDevicePropertyScreenSize);
  }

  std::optional<ZRPropertyValue> seed = seedSource_ ? seedSource_() : std::nullopt;
  if (seed && !seed->isNull()) {
    properties[ZRDevicePropertyAdvertisingIdentifierSeed] = std::move(*seed);
  } else {
    properties.erase(ZRDevicePropertyAdvertisingIdentifierSeed);
  }
  properties[reg::ZRDevicePropertyCapabilities] = capabilities(*query_);
  return properties;
}

}  // namespace quellind
