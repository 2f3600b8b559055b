// The wrist device's settings service on "com.orvek.private.velmet.kivrasettings": it
// answers the phone's about, usage, locales and legal-text questions from its own figures,
// takes a new name (and tells the phone's registry of it as a property of its own), purges
// a usage bundle and, asked to erase itself, agrees and then asks the phone to unpair.
// Garbage and silence come from the device's answer rules (`answer garbage|silent SERVICE`).
//
// Commands (the words after `settings`):
//   state                          ok renamed=N about-asked=N usage-asked=N locales-asked=N
//                                  legal-asked=N purged=ID,...|-
//                                  erased=N preserve-esim=0|1|- name=NAME (the name last:
//                                  it may hold spaces)
//   about APPS SONGS PHOTOS BYTES  the figures of the next about answers
//   battery trusted|untrusted      whether the usage answers' battery figures can be trusted
//
// The usage answer holds two apps, the settings bundle with the downloaded update (purgeable,
// until it is purged) and a plain bundle, music (songs and audiobooks) and the photos app
// with no photo figures.
//   refuse CODE|none               answer every request with the refusal CODE, or again normally
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/watchsettings/ZSSPeerProtocol.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

class RegistryHandler;

// The device's end of ZSSPeerProtocol: a request that does not decode reaches no handler
// and is not answered.
class SettingsSide : public ServiceHandler {
 public:
  SettingsSide();
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

  // The registry side that carries the new name and the unpair request to the phone.
  void attachRegistry(const std::shared_ptr<RegistryHandler>& registry) { registry_ = registry; }

  peer::Endpoint<platform::watchsettings::ZSSPeerProtocol>& endpoint() { return side_.endpoint(); }

 private:
  using P = platform::watchsettings::ZSSPeerProtocol;
  using Request = peer::Request<P::Asked>;
  // What an answer leads to once it left: the registry told of the new name, the phone
  // asked to unpair.
  struct After {
    std::string newName;
    bool unpair = false;
    bool keepPlans = false;
  };
  // One handler per message: the answer to the request's fields, under the lock.
  using Answer = platform::Dictionary (SettingsSide::*)(const platform::Dictionary& request, After& after);
  void bind(const P::Asked& message, Answer answer);
  platform::Dictionary aboutInfo(const platform::Dictionary& request, After& after);
  platform::Dictionary setDeviceName(const platform::Dictionary& request, After& after);
  platform::Dictionary usage(const platform::Dictionary& request, After& after);
  platform::Dictionary purgeUsageBundle(const platform::Dictionary& request, After& after);
  platform::Dictionary localesInfo(const platform::Dictionary& request, After& after);
  platform::Dictionary legalDocuments(const platform::Dictionary& request, After& after);
  platform::Dictionary obliterate(const platform::Dictionary& request, After& after);

  PeerSide<P> side_;
  std::mutex mutex_;
  std::string name_;
  std::int64_t renamed_ = 0, aboutAsked_ = 0, erased_ = 0, usageAsked_ = 0, localesAsked_ = 0, legalAsked_ = 0;
  bool batteryTrusted_ = true;
  bool updatePurged_ = false;
  std::optional<bool> preserveESIM_;
  std::vector<std::string> purged_;
  std::uint64_t apps_ = 14, songs_ = 230, photos_ = 96, availableBytes_ = 5'368'709'120ull;
  std::optional<std::int64_t> refusal_;
  std::weak_ptr<RegistryHandler> registry_;
};

}  // namespace wristsim
