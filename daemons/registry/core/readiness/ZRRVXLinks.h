// The registry daemon's four messaging links as the readiness tracker sees them, and the
// adapters that put the real links (ZRRemoteObject and its subclasses) behind that view.
//
// A link is named in the links' callbacks by its ZRRemoteObject; identity() gives that
// object's address (as a ZRRemoteObject*), so the tracker and the compatibility keeper can
// tell which of their links a callback is about: pass them `link.get()` of the callback's
// std::shared_ptr<ZRRemoteObject>.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "daemons/registry/core/compat/ZRCompatibilityInterfaces.h"
#include "daemons/registry/links/ZRRemoteObject.h"
#include "daemons/registry/links/ZRRemoteObjectClassD.h"

namespace quellind {

class ZRRVXLink {
 public:
  virtual ~ZRRVXLink() = default;
  // Empty while the link has none or is held disconnected.
  virtual std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const = 0;
  virtual void setDisconnected(bool disconnected) = 0;
  virtual void invalidate() = 0;
  virtual const void* identity() const = 0;
  // The real link, for the components that take it (the migration auto-trigger and key
  // pusher); empty for stand-ins.
  virtual std::shared_ptr<ZRRemoteObject> remoteObject() const { return nullptr; }
};

// The class-D link also carries pings, the pairing-mode request and the traffic classes.
class ZRRVXClassDLink : public ZRRVXLink, public ZRClassDTrafficLink {
 public:
  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const override = 0;
  const void* identity() const override = 0;
  // The block is called once, on the registry daemon queue.
  virtual void sendPingRequestType(std::int32_t type, std::int64_t priority, std::uint64_t size, double timeout,
                                   const platform::Uuid& toRVXBTUUID,
                                   ZRRemoteObjectClassD::PingResponseBlock response) = 0;
};

// Set once, together.
struct ZRRVXLinkSet {
  std::shared_ptr<ZRRVXLink> cloud;
  std::shared_ptr<ZRRVXLink> classA;
  std::shared_ptr<ZRRVXLink> classC;
  std::shared_ptr<ZRRVXClassDLink> classD;

  bool complete() const { return cloud && classA && classC && classD; }
};

// Any link behind the tracker's view.
class ZRRemoteObjectRVXLink final : public ZRRVXLink {
 public:
  explicit ZRRemoteObjectRVXLink(std::shared_ptr<ZRRemoteObject> link) : link_(std::move(link)) {}
  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const override { return link_->defaultPairedDevice(); }
  void setDisconnected(bool disconnected) override { link_->setDisconnected(disconnected); }
  void invalidate() override { link_->invalidate(); }
  const void* identity() const override { return link_.get(); }
  std::shared_ptr<ZRRemoteObject> remoteObject() const override { return link_; }

 private:
  std::shared_ptr<ZRRemoteObject> link_;
};

// The class-D link behind both the tracker's and the compatibility keeper's view.
class ZRRemoteObjectClassDRVXLink final : public ZRRVXClassDLink {
 public:
  explicit ZRRemoteObjectClassDRVXLink(std::shared_ptr<ZRRemoteObjectClassD> link) : link_(std::move(link)) {}
  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const override { return link_->defaultPairedDevice(); }
  void setDisconnected(bool disconnected) override { link_->setDisconnected(disconnected); }
  void invalidate() override { link_->invalidate(); }
  // The base object's address: the callbacks carry the link as a ZRRemoteObject.
  const void* identity() const override { return static_cast<const ZRRemoteObject*>(link_.get()); }
  std::shared_ptr<ZRRemoteObject> remoteObject() const override { return link_; }
  void updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses> classes) override {
    link_->updateTrafficClassesWithClasses(std::move(classes));
  }
  void sendPairingModeRequest(ZRCompatibilityState mode, const platform::Uuid& toRVXBTUUID) override {
    link_->sendPairingModeRequest(mode, toRVXBTUUID, nullptr);
  }
  void sendPingRequestType(std::int32_t type, std::int64_t priority, std::uint64_t size, double timeout,
                           const platform::Uuid& toRVXBTUUID,
                           ZRRemoteObjectClassD::PingResponseBlock response) override {
    link_->sendPingRequestType(type, priority, size, timeout, toRVXBTUUID, std::move(response));
  }
  const std::shared_ptr<ZRRemoteObjectClassD>& classD() const { return link_; }

 private:
  std::shared_ptr<ZRRemoteObjectClassD> link_;
};

}  // namespace quellind
