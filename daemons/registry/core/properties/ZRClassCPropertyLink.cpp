#include "daemons/registry/core/properties/ZRClassCPropertyLink.h"

namespace quellind {

bool ZRClassCPropertyLink::hasConnectedDefaultPairedDevice() {
  auto link = link_ ? link_() : nullptr;
  return link && link->defaultPairedDevice() && link->isRVXConnected();
}

void ZRClassCPropertyLink::sendPropertyChanges(const ZRPropertyDictionary& properties, bool isAllProperties,
                                               const platform::Uuid& toRVXBTUUID,
                                               std::function<void(bool sent)> sentBlock) {
  auto link = link_ ? link_() : nullptr;
  if (!link) {
    if (sentBlock) sentBlock(false);
    return;
  }
  link->sendPropertyChanges(properties, isAllProperties, toRVXBTUUID, std::move(sentBlock));
}

void ZRClassCPropertyLink::sendPropertyRequestWithTimeout(
    std::optional<double> timeout, const platform::Uuid& toRVXBTUUID,
    std::function<void(const std::optional<ZRPropertyDictionary>& properties)> responseBlock) {
  auto link = link_ ? link_() : nullptr;
  if (!link) {
    if (responseBlock) responseBlock(std::nullopt);
    return;
  }
  link->sendPropertyRequestWithTimeout(timeout, toRVXBTUUID, std::move(responseBlock));
}

void ZRClassCPropertyLink::sendPropertyResponseWithTimeout(std::optional<double> timeout,
                                                           const ZRPropertyDictionary& properties,
                                                           const ZRRemoteObjectMessagePtr& requestIdentifier,
                                                           std::function<void(bool sent)> sentBlock) {
  auto link = link_ ? link_() : nullptr;
  if (!link) {
    if (sentBlock) sentBlock(false);
    return;
  }
  link->sendPropertyResponseWithTimeout(timeout, properties, requestIdentifier, std::move(sentBlock));
}

}  // namespace quellind
