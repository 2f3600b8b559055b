// Find-locally as the pairing support services define it: the messaging service the
// phone and the wrist device ring each other over, its four records, the local service a
// phone application asks the daemon through, and the resources of the alert.
//
// Contract:
// - Requests (type 1: sound; type 2: sound and torch) carry the time they were made, in
//   seconds since 1970, as a double in field 1; responses of the same type carry in field
//   1 whether the sound started. Unknown fields are skipped; a record that does not read
//   is refused whole.
// - The local service admits only clients granted kZSKFindLocalDeviceEntitlementName
//   (true). A client serves ZSKWhereIsMyCompanionConnectionProtocol back: the daemon asks
//   it for its application identifier and tells it what the wrist device answered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"
#include "platform/protobuf/Codable.h"

namespace platform::pairingsupport {

namespace pb = platform::protobuf;

inline constexpr const char* kZSKFindLocallyMessagingService = "com.orvek.private.velmet.seekwelllocaldevice";
inline constexpr const char* kZSKFindLocalDeviceServerName = "com.orvek.pairingsupport.findlocaldevice";
inline constexpr const char* kZSKFindLocalDeviceEntitlementName = "com.orvek.pairingsupport.findlocaldevice.allowed";

enum ZSKFindLocallyType : std::uint16_t {
  kZSKTypePlaySound = 1,
  kZSKTypePlaySoundAndFlashLED = 2,
};

// The system notifications the find-locally daemon observes: stop every alert, play the
// sound, play the sound and flash the torch.
inline constexpr const char* kZSKCancelAllAlertsNotification = "4c1e-9a07-d2b3-5f68-0e9c-a741";
inline constexpr const char* kZSKPlaySoundNotification = "b83d-26f1-7c4a-e905-13d7-6b2e";
inline constexpr const char* kZSKPlaySoundAndFlashNotification = "e2a9-508c-f316-4db7-9c20-87f5";

// The alert's sound, under the device root.
std::filesystem::path ZSKSoundResourcePath();  // ".../PairingSupport.framework/ping.aiff"

class ZSKProtoPlaySoundRequest final : public pb::EncodedRecord<ZSKProtoPlaySoundRequest> {
 public:
  double timeStamp = 0;  // 1, always
  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZSKProtoPlaySoundRequest"; }
};

class ZSKProtoPlaySoundAndFlashLEDRequest final : public pb::EncodedRecord<ZSKProtoPlaySoundAndFlashLEDRequest> {
 public:
  double timeStamp = 0;  // 1, always
  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZSKProtoPlaySoundAndFlashLEDRequest"; }
};

class ZSKProtoDidPlaySoundResponse final : public pb::EncodedRecord<ZSKProtoDidPlaySoundResponse> {
 public:
  bool didPlay = false;  // 1, always
  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZSKProtoDidPlaySoundResponse"; }
};

class ZSKProtoDidPlaySoundAndFlashLEDResponse final
    : public pb::EncodedRecord<ZSKProtoDidPlaySoundAndFlashLEDResponse> {
 public:
  bool didPlay = false;  // 1, always
  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZSKProtoDidPlaySoundAndFlashLEDResponse"; }
};

// What the daemon serves its local clients.
struct ZSKSeekwellController {
  static constexpr const char* kInterfaceName = "ZSKSeekwellController";
  static constexpr ipc::Method<ipc::OneWay> kPlaySoundRemotely{"playSoundRemotely",
                                                               kZSKFindLocalDeviceEntitlementName};
  static constexpr ipc::Method<ipc::OneWay> kPlaySoundAndFlashRemotely{"playSoundAndFlashRemotely",
                                                                       kZSKFindLocalDeviceEntitlementName};
  static constexpr auto kMethods = std::tuple(kPlaySoundRemotely, kPlaySoundAndFlashRemotely);
};

// What every local client serves the daemon.
struct ZSKWhereIsMyCompanionConnectionProtocol {
  static constexpr const char* kInterfaceName = "ZSKWhereIsMyCompanionConnectionProtocol";
  // () -> (the client's application identifier)
  static constexpr ipc::Method<ipc::Returns<std::string>> kApplicationIdentifier{"applicationIdentifierWithReply"};
  static constexpr ipc::Method<ipc::OneWay, bool> kPlayedSound{"playedSound"};
  static constexpr ipc::Method<ipc::OneWay, bool> kPlayedSoundAndLED{"playedSoundAndLED"};
  static constexpr auto kMethods = std::tuple(kApplicationIdentifier, kPlayedSound, kPlayedSoundAndLED);
};

}  // namespace platform::pairingsupport
