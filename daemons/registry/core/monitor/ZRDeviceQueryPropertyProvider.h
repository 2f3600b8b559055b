// The phone's device properties that come from the device-property query (identifiers,
// hardware facts, the capability set), over the host provider's values.
//
// Contract:
// - The query answers by query key; ZRFileDevicePropertyQuery reads its answers from a
//   JSON object file under the device root, afresh for each read of the properties, so a
//   tool or a test can change them. A missing or damaged file answers nothing (a damaged
//   one is logged, by path only).
// - A string property the query answers replaces the host provider's value; one it does
//   not answer keeps the host's value, or reads "Unknown". A number property the query
//   does not answer has no value. The total storage reads 0 without an answer.
// - The paired-device count counts the devices that are paired or active; it has no value
//   without a device collection.
// - The capability set is the fixed list of ZRCapabilities.json plus each conditional
//   capability whose query answers true (the telephony one also on an internal install
//   with "FakeTelephonyCapability" set); the migration-key capability is always there.
// - The screen size is the width and height answers, each taken as a whole number; it has
//   no value unless both are answered.
// - The advertising seed is whatever the seed source gives, as given; without a source, or
//   when it gives nothing, the property has no value.
// - The device name's query key is listed in updateNames(), for update registration.
// - Values are never logged: several of them identify the phone's owner.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemons/registry/core/monitor/ZRLocalPropertyProvider.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind {

using registry::protocol::ZRPropertyNumber;

// Property keys of the phone that the registry names do not hold yet.
inline constexpr const char* ZRDevicePropertyUDID = "udid";
inline constexpr const char* ZRDevicePropertyIMEI = "imei";
inline constexpr const char* ZRDevicePropertyMEID = "meid";
inline constexpr const char* ZRDevicePropertyWIFIMACAddress = "wifiMACAddress";
inline constexpr const char* ZRDevicePropertyTotalStorage = "totalStorage";
inline constexpr const char* ZRDevicePropertyHomeButtonType = "homeButtonType";
inline constexpr const char* ZRDevicePropertyLocalizedModel = "localizedModel";
inline constexpr const char* ZRDevicePropertyRegionInfo = "regionInfo";
inline constexpr const char* ZRDevicePropertyModelNumber = "modelNumber";
inline constexpr const char* ZRDevicePropertyMainScreenWidth = "mainScreenWidth";
inline constexpr const char* ZRDevicePropertyMainScreenHeight = "mainScreenHeight";
inline constexpr const char* ZRDevicePropertyClass = "deviceClass";
inline constexpr const char* ZRDevicePropertyScreenScale = "screenScale";
inline constexpr const char* ZRDevicePropertyPairedDeviceCount = "pairedDeviceCount";
inline constexpr const char* ZRDevicePropertyVerdalDevice = "verdalDevice";
inline constexpr const char* ZRDevicePropertySigningFuse = "signingFuse";
inline constexpr const char* ZRDevicePropertyDeviceNameString = "deviceNameString";
inline constexpr const char* ZRDevicePropertyRegulatoryModelNumber = "regulatoryModelNumber";
inline constexpr const char* ZRDevicePropertyHasSEP = "hasSEP";
inline constexpr const char* ZRDevicePropertyHasSecureElement = "hasSecureElement";
inline constexpr const char* ZRDevicePropertyMarketingProductName = "marketingProductName";
inline constexpr const char* ZRDevicePropertyScreenSize = "screenSize";
inline constexpr const char* ZRDevicePropertyAdvertisingIdentifierSeed = "advertisingIdentifierSeed";

inline constexpr const char* kZRDevicePropertyQueryPhonePath = "/var/mobile/Library/DeviceRegistry/DevicePropertyQuery.json";
inline constexpr const char* kZRFakeTelephonyCapabilityKey = "FakeTelephonyCapability";

class ZRDevicePropertyQuery {
 public:
  virtual ~ZRDevicePropertyQuery() = default;
  // Reads the answers once for a batch of questions.
  virtual void refresh() = 0;
  virtual std::optional<platform::Value> answer(std::string_view queryKey) const = 0;
};

class ZRFileDevicePropertyQuery final : public ZRDevicePropertyQuery {
 public:
  explicit ZRFileDevicePropertyQuery(std::string phonePath = kZRDevicePropertyQueryPhonePath)
      : phonePath_(std::move(phonePath)) {}
  void refresh() override;
  std::optional<platform::Value> answer(std::string_view queryKey) const override;

 private:
  std::string phonePath_;
  platform::Dictionary answers_;
};

class ZRDeviceQueryPropertyProvider final : public ZRLocalPropertyProvider {
 public:
  using CollectionSource = std::function<std::shared_ptr<const platform::registry::ZRMutableDeviceCollection>()>;

  ZRDeviceQueryPropertyProvider(std::shared_ptr<ZRDevicePropertyQuery> query,
                                std::shared_ptr<ZRLocalPropertyProvider> host, CollectionSource collection);
  using SeedSource = std::function<std::optional<ZRPropertyValue>()>;

  ZRPropertyDictionary readProperties() override;
  // The phone's seed for automatic-switch advertising identifiers.
  void setAdvertisingSeedSource(SeedSource source) { seedSource_ = std::move(source); }

  // Query key -> property key of the properties that can be told of updates.
  const std::map<std::string, std::string>& updateNames() const override { return updateNames_; }
  // The capability set for the query's current answers.
  static ZRPropertyValue capabilities(const ZRDevicePropertyQuery& query);

 private:
  std::shared_ptr<ZRDevicePropertyQuery> query_;
  std::shared_ptr<ZRLocalPropertyProvider> host_;
  CollectionSource collection_;
  SeedSource seedSource_;
  std::map<std::string, std::string> updateNames_;
};

}  // namespace quellind
