// The device's side of a migration to this phone: it plays a wrist device paired to
// another phone whose user agreed to move it here.
//
// It answers the registry daemon's class-A and cloud services (through ClassAHandler and
// CloudHandler, which keep answering as before) and keeps the migration key the phone
// pushes with a successful set-key request. On the radio it adds the two migration
// characteristics to the pairing service:
//   read   889DBEA2-...  a ZRPBBTMigrationOOBRead sealed with the migration key: a fresh
//                        out-of-band key and challenge for every read (or, when told to
//                        refuse, only an error code)
//   write  35646DF5-...  the phone's sealed ZRPBBTMigrationChallengeWrite; the echoed
//                        challenge must be the one read last. Only then does the device
//                        answer the out-of-band pairing prompt with that read's key.
// A pairing completed after a verified challenge is the migration: the device forgets the
// other phone's pairing and counts itself this phone's. Once the new phone's messaging
// pairing has brought the device its full property set (and the device has answered with
// its own), the device reports the end of its side with a watch-migration completion on
// the class-D service: status 0, or 1 when told to fail it.
//
// Control (the "migration" command, ControlCommand.h):
//   migration key HEX|none        the migration key (32 bytes) held without a push
//   migration consent             answer normally (the default)
//   migration refuse [CODE] [fatal]  the read carries error CODE (default 1), fatal or not
//   migration fail read|challenge|pairing|completion
//                                 the read gives bytes that do not decrypt / the challenge
//                                 write is refused / the pairing prompt is declined / the
//                                 completion reports failure (status 1)
//   migration vanish              off the air: no advertising, reads, writes, pairing
//                                 answers or migration answers
//   migration clock-offset SECONDS   seal and open as if the clock were that far off
//   migration pair-phone NAME     the phone takes the device over as the advertiser: the
//                                 device, as the central, finds the phone advertising NAME,
//                                 opens the sealed record the phone offers on the read
//                                 characteristic and pairs out of band with its key; a
//                                 completed pairing is the migration, as above
//   migration status              one line of what happened so far
//
// The key is a secret: only its digest (the first six hexadecimal characters of its
// SHA-256) reaches the log or the status line.
//
// Thread-safety: runs on the device's queue like every handler; key() and status() may
// be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "tools/wrist-sim/ServiceHandler.h"
#include "tools/wrist-sim/registry/MigrationHandlers.h"
#include "tools/wrist-sim/registry/RegistryHandler.h"

namespace wristsim {

class PhonePairing;

inline constexpr const char* kMigrationReadCharacteristicUUID = "889DBEA2-6C42-4B56-A453-8EAB0976D184";
inline constexpr const char* kMigrationWriteCharacteristicUUID = "35646DF5-E240-4355-8A8D-41271B5C4562";
inline constexpr std::size_t kMigrationOOBKeyLength = 16;
inline constexpr std::size_t kMigrationChallengeLength = 16;

class MigrationSide : public ServiceHandler, public std::enable_shared_from_this<MigrationSide> {
 public:
  enum class Conduct { Consent, Refuse, FailRead, FailChallenge, FailPairing, FailCompletion, Vanish };

  MigrationSide();

  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;
  void radioAttached(const std::shared_ptr<RadioPresence>& presence) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;
  // The handler of the class-C and class-D services, through which the completion goes.
  void attachRegistry(const std::shared_ptr<RegistryHandler>& registry);

  std::optional<platform::Data> key() const;
  std::string status() const;
  const std::shared_ptr<ClassAHandler>& classA() const { return classA_; }
  const std::shared_ptr<CloudHandler>& cloud() const { return cloud_; }

  // What the read characteristic gives and what the write characteristic answers (an ATT
  // status; nothing: no answer). Public for tests that drive the side without a radio.
  std::optional<platform::Data> readOOB();
  std::optional<std::int64_t> writeChallenge(const platform::Data& value);
  void pairingEnded(const platform::Uuid& peer, bool completed);
  // The new phone has the device's full property set: report the migration's end, once.
  void messagingPaired(const std::shared_ptr<Outbox>& outbox);

 private:
  std::optional<std::string> migrationControl(const std::vector<std::string>& arguments);
  void setConduct(Conduct conduct);
  void movedByThePhone(const platform::Uuid& phone, bool paired);
  platform::Date now() const;

  std::shared_ptr<ClassAHandler> classA_ = std::make_shared<ClassAHandler>();
  std::shared_ptr<CloudHandler> cloud_ = std::make_shared<CloudHandler>();
  std::weak_ptr<RadioPresence> presence_;
  std::weak_ptr<RegistryHandler> registry_;

  mutable std::mutex mutex_;
  std::optional<platform::Data> key_;
  Conduct conduct_ = Conduct::Consent;
  std::int32_t refusalCode_ = 1;
  bool refusalFatal_ = false;
  double clockOffset_ = 0.0;
  std::optional<platform::Data> oobKey_;
  std::optional<platform::Data> challenge_;
  bool challengeVerified_ = false;
  std::string lastChallenge_ = "none";
  std::optional<std::string> phoneName_;
  std::size_t migrationRequests_ = 0;
  std::size_t reads_ = 0;
  bool formerPhoneForgotten_ = false;
  std::optional<platform::Uuid> newPhone_;
  std::optional<std::int32_t> completionSent_;
  std::shared_ptr<PhonePairing> centralPairing_;
};

}  // namespace wristsim
