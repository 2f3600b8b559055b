// The readiness tracker as the tests of its peers use it: the class-D link they script, and
// three links for the other classes that have no device and ignore what they are told.
#pragma once

#include <memory>

#include "daemons/registry/core/readiness/ZRRVXReadiness.h"

namespace quellind::testing {

class QuietLink final : public ZRRVXLink {
 public:
  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const override { return nullptr; }
  void setDisconnected(bool) override {}
  void invalidate() override {}
  const void* identity() const override { return this; }
};

// Made, not started: the caller runs initRVXAsyncWithBlock on the queue to store the links.
inline std::shared_ptr<ZRRVXReadiness> makeQuietReadiness(std::shared_ptr<platform::dispatch::Queue> queue,
                                                          std::shared_ptr<ZRRVXClassDLink> classD,
                                                          const std::shared_ptr<ZRDaemonContext>& context) {
  return std::make_shared<ZRRVXReadiness>(
      std::move(queue),
      [classD = std::move(classD)](std::weak_ptr<ZRRVXReadiness>) {
        ZRRVXLinkSet links;
        links.cloud = std::make_shared<QuietLink>();
        links.classA = std::make_shared<QuietLink>();
        links.classC = std::make_shared<QuietLink>();
        links.classD = classD;
        return links;
      },
      context);
}

}  // namespace quellind::testing
