// The device's side of the registry daemon's two migration services: the class-A service
// (the phone hands the device its migration key) and the cloud service (the phone asks
// the device to move to it; the device tells the phone it moved elsewhere).
//
// What they answer, as the phone's links expect:
//   class A  0 set-key request    -> a set-key response with the configured error code
//                                    (default 0); the key's revision is recorded, the key
//                                    itself is neither kept nor logged
//   cloud    0 migration request  -> a migration response with the configured error code
//                                    (default 0); the cancel flag is recorded
// and on command the cloud handler sends a migrated-away request (type 1) with an
// advertised name (the device's own unless told otherwise, or none). The phone sends no
// answer to it. Answers pass the device's answer rules (Faults.h) like every other.
//
// A record that does not decode is counted and used as far as it was read; a type the
// handlers do not know is logged and ignored.
//
// Thread-safety: the handlers run on the device's queue; the inspection calls and the
// setters may be made from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/protocol/ZRClassAProtocol.h"
#include "daemons/registry/protocol/ZRCloudProtocol.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kRegistryClassAService = ::registry::protocol::ZRClassAProtocol::kServiceName;
inline constexpr const char* kRegistryCloudService = ::registry::protocol::ZRCloudProtocol::kServiceName;

enum RegistryClassAType : std::uint16_t {
  kClassAMigrationSetKey = ::registry::protocol::ZRClassAProtocol::kMigrationSetKey.type,
};

enum RegistryCloudType : std::uint16_t {
  kCloudMigration = ::registry::protocol::ZRCloudProtocol::kMigration.type,
  kCloudMigratedAway = ::registry::protocol::ZRCloudProtocol::kMigratedAway.type,
};

class ClassAHandler : public ServiceHandler {
 public:
  // What one set-key request carried, without the key.
  struct SetKeyRequest {
    bool hadKey = false;
    std::optional<std::int32_t> revision;
    bool operator==(const SetKeyRequest&) const = default;
  };

  // Whether a set-key request read whole, with its record, before it is answered (the
  // migration side keeps the key of one it accepts).
  using SetKeyObserver = std::function<void(const ::registry::protocol::ZRPBMigrationSetKeyRequest&, bool whole)>;

  ClassAHandler();
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

  void setErrorCode(std::int32_t code);
  std::int32_t errorCode() const;
  std::vector<SetKeyRequest> setKeyRequests() const;
  std::size_t undecodable() const;
  void setSetKeyObserver(SetKeyObserver observer);

  using ClassA = ::registry::protocol::ZRClassAProtocol;
  peer::Endpoint<ClassA>& endpoint() { return side_.endpoint(); }

 private:
  template <class Answer>
  void setKey(const ::registry::protocol::ZRPBMigrationSetKeyRequest& request, bool whole, const Answer& answer);

  mutable std::mutex mutex_;
  std::int32_t errorCode_ = 0;
  std::vector<SetKeyRequest> requests_;
  std::size_t undecodable_ = 0;
  SetKeyObserver observer_;
  PeerSide<ClassA> side_;
};

class CloudHandler : public ServiceHandler {
 public:
  // Sees each migration request (as far as it reads) before it is recorded and answered;
  // false leaves it unrecorded and unanswered (a device that is gone).
  using MigrationObserver = std::function<bool(const ::registry::protocol::ZRPBMigrationRequest&)>;

  CloudHandler();
  void setMigrationObserver(MigrationObserver observer);
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

  // Sends the notice; the message's identifier, empty when the link is down. Nothing for
  // `advertisedName`: a notice without a name.
  std::string sendMigratedAway(const std::shared_ptr<Outbox>& outbox, const std::optional<std::string>& advertisedName);

  void setErrorCode(std::int32_t code);
  std::int32_t errorCode() const;
  // The cancel flag of each migration request, in order (false when absent).
  std::vector<bool> migrationRequests() const;
  std::size_t undecodable() const;

  using Cloud = ::registry::protocol::ZRCloudProtocol;
  peer::Endpoint<Cloud>& endpoint() { return side_.endpoint(); }

 private:
  template <class Answer>
  void migrate(const ::registry::protocol::ZRPBMigrationRequest& request, bool whole, const Answer& answer);

  mutable std::mutex mutex_;
  std::string advertisedName_;
  std::int32_t errorCode_ = 0;
  std::vector<bool> requests_;
  std::size_t undecodable_ = 0;
  MigrationObserver observer_;
  PeerSide<Cloud> side_;
};

}  // namespace wristsim
