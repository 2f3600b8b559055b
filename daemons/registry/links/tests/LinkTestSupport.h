// The shared fixture of the link tests: the virtual clock, the in-process loopback link
// with one scripted, paired wrist device, a client queue, and a delegate that records every
// call it gets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/links/ZRRemoteObject.h"
#include "daemons/registry/links/ZRRemoteObjectClassC.h"
#include "daemons/registry/links/ZRRemoteObjectClassD.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/messaging/Loopback.h"
#include "platform/protobuf/Codable.h"

namespace quellind::testing {

using platform::Data;
using platform::Uuid;
using platform::messaging::LoopbackLink;
using platform::messaging::PeerEndpoint;

// A record whose encoding is exactly the bytes it holds.
class RawRecord final : public platform::protobuf::Codable {
 public:
  explicit RawRecord(Data bytes = {}) : bytes_(std::move(bytes)) {}
  void writeTo(platform::protobuf::DataWriter& writer) const override {
    writer.writeRawBytes(bytes_.data(), bytes_.size());
  }
  bool readFrom(platform::protobuf::DataReader&) override { return true; }
  platform::Dictionary dictionaryRepresentation() const override { return {}; }
  std::shared_ptr<platform::protobuf::Codable> copy() const override { return std::make_shared<RawRecord>(bytes_); }
  void copyTo(platform::protobuf::Codable&) const override {}
  void mergeFrom(const platform::protobuf::Codable&) override {}
  bool isEqual(const platform::protobuf::Codable& other) const override {
    auto* raw = dynamic_cast<const RawRecord*>(&other);
    return raw && raw->bytes_ == bytes_;
  }
  std::uint64_t hash() const override { return bytes_.size(); }
  std::string className() const override { return "RawRecord"; }

 private:
  Data bytes_;
};

// Records every call as a short line, and whether it ran on the client queue.
class RecordingDelegate : public ZRRemoteObjectClassDDelegate, public ZRRemoteObjectClassCDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<platform::dispatch::Queue> client) : client_(std::move(client)) {}

  std::vector<std::string> events;
  bool allOnClientQueue = true;

  // Traffic classes handed out when asked; none: answer nothing.
  std::shared_ptr<ZRRemoteObjectTrafficClasses> classes;
  // When set, the classes are chosen for the device asked about.
  std::function<std::shared_ptr<ZRRemoteObjectTrafficClasses>(const ZRImmutableRVXDevice&)> classesFor;
  int trafficClassQuestions = 0;

  // Class D.
  std::vector<ZRWillUnpairRequest> unpairRequests;
  std::vector<std::optional<Uuid>> unpairSenders;
  std::vector<std::int32_t> pingTypes;
  std::vector<std::uint64_t> migrationStatuses;
  std::int64_t maxVersion = 12, minVersion = 7;

  // Class C.
  std::vector<ZRPropertyDictionary> propertyUpdates;
  std::vector<bool> propertyUpdatesAll;
  std::vector<ZRRemoteObjectMessagePtr> propertyRequests;

  void remoteObjectRVXServiceAvailable(const std::shared_ptr<ZRRemoteObject>&,
                                       const std::shared_ptr<ZRImmutableRVXDevice>& device) override {
    note("available:" + (device ? device->name() : std::string("?")));
  }
  void remoteObjectRVXServiceUnavailable(const std::shared_ptr<ZRRemoteObject>&) override { note("unavailable"); }
  void remoteObjectIsNearby(const std::shared_ptr<ZRRemoteObject>&, bool nearby) override {
    note(std::string("nearby:") + (nearby ? "1" : "0"));
  }
  void remoteObjectIsConnected(const std::shared_ptr<ZRRemoteObject>&, bool connected) override {
    note(std::string("connected:") + (connected ? "1" : "0"));
  }
  void remoteObjectDefaultPairedDeviceDidChange(const std::shared_ptr<ZRRemoteObject>&,
                                                const std::shared_ptr<ZRImmutableRVXDevice>& device) override {
    note("switched:" + (device ? device->name() : std::string("none")));
  }
  void remoteObjectDevicesChanged(const std::shared_ptr<ZRRemoteObject>&) override { note("devices"); }
  std::shared_ptr<ZRRemoteObjectTrafficClasses> remoteObjectNeedsTrafficClasses(
      const std::shared_ptr<ZRRemoteObject>&, const std::shared_ptr<ZRImmutableRVXDevice>& device) override {
    checkQueue();
    ++trafficClassQuestions;
    if (classesFor && device) return classesFor(*device);
    return classes;
  }

  void remoteObjectReceivedUnpairRequest(const std::shared_ptr<ZRRemoteObjectClassD>&,
                                         const ZRWillUnpairRequest& request, const ZRRemoteObjectMessagePtr&,
                                         const std::optional<Uuid>& from) override {
    checkQueue();
    unpairRequests.push_back(request);
    unpairSenders.push_back(from);
  }
  std::int64_t maxPairingCompatibilityVersion() override { return maxVersion; }
  std::int64_t minPairingCompatibilityVersion() override { return minVersion; }
  void receivedPingRequestOfType(std::int32_t type) override {
    checkQueue();
    pingTypes.push_back(type);
  }
  void remoteObjectReceivedWatchMigrationCompletion(std::uint64_t status) override {
    checkQueue();
    migrationStatuses.push_back(status);
  }

  void remoteObjectReceivedPropertyChanges(const std::shared_ptr<ZRRemoteObjectClassC>&,
                                           const ZRPropertyDictionary& properties, bool all,
                                           const std::optional<Uuid>&) override {
    checkQueue();
    propertyUpdates.push_back(properties);
    propertyUpdatesAll.push_back(all);
  }
  void remoteObjectReceivedPropertyRequestWithRequestIdentifier(const std::shared_ptr<ZRRemoteObjectClassC>&,
                                                                const ZRRemoteObjectMessagePtr& request,
                                                                const std::optional<Uuid>&) override {
    checkQueue();
    propertyRequests.push_back(request);
  }

  // The recorded events of one kind ("available", "nearby", ...), in order.
  std::vector<std::string> only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }

 private:
  void checkQueue() {
    if (!client_->isCurrent()) allOnClientQueue = false;
  }
  void note(std::string event) {
    checkQueue();
    events.push_back(std::move(event));
  }
  std::shared_ptr<platform::dispatch::Queue> client_;
};

class LinkTest : public ::testing::Test {
 protected:
  platform::dispatch::testing::ManualClock clock{1'700'000'000.0};
  LoopbackLink loopback;
  std::shared_ptr<platform::dispatch::Queue> client = platform::dispatch::Queue::serial("test.client");
  std::shared_ptr<PeerEndpoint> watch = loopback.pairPeer(LoopbackLink::identity("Watch"));
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(client);

  void run() { clock.runUntilIdle(); }
  Uuid watchUUID() const { return watch->bluetoothUUID(); }

  // The messages the watch received on one service and type, in order.
  std::vector<PeerEndpoint::Incoming> received(const std::string& service, std::uint16_t type) const {
    std::vector<PeerEndpoint::Incoming> out;
    for (auto& m : watch->received())
      if (m.service == service && m.type == type) out.push_back(m);
    return out;
  }
};

}  // namespace quellind::testing
