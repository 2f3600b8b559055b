// ZRPropertyLink over the daemon's class-C link. The link is looked up at every call, so
// the adapter follows the daemon when it replaces its links; while there is none, sends
// report failure at once.
#pragma once

#include <functional>
#include <memory>

#include "daemons/registry/core/properties/ZRPropertyInterfaces.h"
#include "daemons/registry/links/ZRRemoteObjectClassC.h"

namespace quellind {

class ZRClassCPropertyLink final : public ZRPropertyLink {
 public:
  using LinkGetter = std::function<std::shared_ptr<ZRRemoteObjectClassC>()>;
  explicit ZRClassCPropertyLink(LinkGetter link) : link_(std::move(link)) {}

  bool hasConnectedDefaultPairedDevice() override;
  void sendPropertyChanges(const ZRPropertyDictionary& properties, bool isAllProperties, const platform::Uuid& toRVXBTUUID,
                           std::function<void(bool sent)> sentBlock) override;
  void sendPropertyRequestWithTimeout(
      std::optional<double> timeout, const platform::Uuid& toRVXBTUUID,
      std::function<void(const std::optional<ZRPropertyDictionary>& properties)> responseBlock) override;
  void sendPropertyResponseWithTimeout(std::optional<double> timeout, const ZRPropertyDictionary& properties,
                                       const ZRRemoteObjectMessagePtr& requestIdentifier,
                                       std::function<void(bool sent)> sentBlock) override;

 private:
  LinkGetter link_;
};

}  // namespace quellind
