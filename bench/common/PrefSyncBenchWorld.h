// What the settings-pane benchmarks share: the link service's real sockets to a simulated
// wrist device, a stand-in registry answering the one paired device, the synced-preferences
// service's logic in this process on its own queue (reached over the private bus), and a
// bare phone-side service on the same link for the baseline's round trip. The wrist side
// keeps the bytes of the last synced-preferences entry it received.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bench/common/LoopbackLink.h"
#include "bench/common/StandInRegistry.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Listener.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXService.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/prefsync/service/ZPSSyncServer.h"
#include "platform/registry/RegistryNames.h"

namespace bench {

// The bare service's word that the wrist device took a send.
class BareDeliveryDelegate : public platform::messaging::RVXServiceDelegate {
 public:
  void serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<platform::messaging::RVXService>&,
                                                           const std::shared_ptr<platform::messaging::RVXAccount>&,
                                                           const std::string&,
                                                           const platform::messaging::RVXMessageContext&) override {
    delivered.signal();
  }
  platform::dispatch::Semaphore delivered;
};

struct PrefSyncBenchWorld {
  static constexpr const char* kBareService = "com.orvek.bench.bare";

  LoopbackLink link;
  platform::Uuid pairingID = platform::Uuid::random();
  std::shared_ptr<platform::messaging::LinkConnection> connection;
  std::shared_ptr<StandInRegistry> registryStandIn;
  std::shared_ptr<platform::dispatch::Queue> serviceQueue = platform::dispatch::Queue::serial("bench.veskprefsyncd");
  std::shared_ptr<platform::prefsync::ZPSSyncServer> server;
  std::shared_ptr<platform::ipc::Listener> listener;
  std::shared_ptr<platform::messaging::RVXService> bare;
  std::shared_ptr<BareDeliveryDelegate> bareDelegate = std::make_shared<BareDeliveryDelegate>();

  std::mutex mutex;
  platform::Data lastEntry;  // the bytes of the last entry the wrist device received
  platform::dispatch::Semaphore entryReceived;

  // The link under a fresh root named after the benchmark; `beforeRegistry` runs once the
  // root exists (a benchmark that keeps files under the device root points it there).
  template <typename BeforeRegistry>
  bool startLink(const char* name, BeforeRegistry beforeRegistry) {
    using platform::messaging::PeerEndpoint;
    platform::log::setMinimumLevel(std::getenv("BENCH_LOG") ? platform::log::Level::Debug : platform::log::Level::Error);
    if (!link.start(name)) return false;
    beforeRegistry();
    registryStandIn = StandInRegistry::start(
        3, pairingID,
        {{platform::registry::ZRDevicePropertyBluetoothIdentifier, platform::Value(link.device)},
         {platform::registry::ZRDevicePropertySystemVersion, platform::Value("9.0")}});
    if (!registryStandIn) return false;
    link.peer->setHandler(platform::prefsync::kLinkServiceName, 0, PeerEndpoint::Direction::Request,
                          [this](const PeerEndpoint::Incoming& message) {
                            {
                              std::lock_guard lock(mutex);
                              lastEntry = message.payload;
                            }
                            entryReceived.signal();
                          });
    link.peer->setHandler(kBareService, 0, PeerEndpoint::Direction::Request, [](const PeerEndpoint::Incoming&) {});
    connection = platform::messaging::LinkConnection::create(link.phone);
    platform::messaging::LinkConnection::setCurrent(connection);
    bare = std::make_shared<platform::messaging::RVXService>(kBareService, connection);
    bare->addDelegate(bareDelegate, platform::dispatch::Queue::serial("bench.bare"));

    server = std::make_shared<platform::prefsync::ZPSSyncServer>(serviceQueue, link.root / "outboxes");
    server->setLink(platform::prefsync::ZPSSyncServer::standardLink(server, serviceQueue));
    serviceQueue->sync([&] { server->start(); });
    listener = platform::ipc::Listener::create(platform::prefsync::kServiceName);
    listener->setQueue(serviceQueue);
    listener->setDelegate(server);
    listener->resume();
    return true;
  }

  bool outboxEmpty() {
    bool empty = false;
    serviceQueue->sync([&] { empty = server->entries(pairingID.string()).empty(); });
    return empty;
  }

  // Until the service dropped its entry, the wrist device having acknowledged it.
  bool awaitOutboxEmpty() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!outboxEmpty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
  }

  // The last entry the wrist device received, decoded.
  std::optional<platform::Dictionary> lastEntryReceived() {
    platform::Data bytes;
    {
      std::lock_guard lock(mutex);
      bytes = lastEntry;
    }
    auto decoded = platform::plist::decode(bytes);
    if (!decoded || !decoded->asDictionary()) return std::nullopt;
    return *decoded->asDictionary();
  }

  // The entry sent again by the bare service, until the phone hears it was delivered.
  bool sendBare(const platform::Dictionary& entry) {
    using namespace platform::messaging;
    const platform::Dictionary options{{RVXSendMessageOptionWantsClientAcknowledgementKey, platform::Value(true)}};
    if (!bare->sendMessage(entry, {RVXDefaultPairedDevice}, 200, options).ok()) return false;
    return bareDelegate->delivered.wait(30.0);
  }

  ~PrefSyncBenchWorld() {
    if (listener) listener->invalidate();
    bare.reset();
    if (server) serviceQueue->sync([&] { server.reset(); });
    platform::messaging::LinkConnection::setCurrent(nullptr);
    if (connection) connection->close();
    if (link.peer) link.peer->disconnect();
    link.server.reset();
    if (registryStandIn) registryStandIn->stop();
    std::error_code ec;
    std::filesystem::remove_all(link.root, ec);
  }
};

}  // namespace bench
