// The face collection service of the watch-face daemon, and the callbacks its peers
// export. A peer registers for one collection (identifier, device or none for a global
// one, and the last sequence id it saw), then edits it and hears of every change.
//
// Faces travel in their JSON form (ZTKFace.h), configurations in theirs; a full load
// carries the faces as a dictionary from the UUID's text to the face.
// Only peers granted ZTKServiceClientEntitlement are accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::watchface {

struct ZTKCollectionServerInterface {
  static constexpr const char* kInterfaceName = "com.orvek.dialmere.ZTKCollectionServer";
  // (collection identifier, device or none, last sequence id seen or none)
  static constexpr ipc::Method<ipc::OneWay, std::string, std::optional<Uuid>, std::optional<std::uint64_t>>
      kRegister{"registerForCollectionIdentifier"};
  static constexpr ipc::Method<ipc::OneWay, std::optional<Uuid>> kSetSelectedFaceUUID{"setSelectedFaceUUID"};
  static constexpr ipc::Method<ipc::OneWay, std::vector<Uuid>> kSetOrderedFaceUUIDs{"setOrderedFaceUUIDs"};
  // (face, configuration)
  static constexpr ipc::Method<ipc::OneWay, Uuid, Dictionary> kUpdateFaceConfiguration{"updateFaceWithConfiguration"};
  // (face, a directory below ZTKResourceStagingDirectory or none)
  static constexpr ipc::Method<ipc::OneWay, Uuid, std::optional<std::string>> kUpdateFaceResourceDirectory{
      "updateFaceWithResourceDirectory"};
  static constexpr ipc::Method<ipc::OneWay, Dictionary, Uuid> kUpgradeFace{"upgradeFace"};
  static constexpr ipc::Method<ipc::OneWay, Dictionary, Uuid> kAddFace{"addFace"};
  static constexpr ipc::Method<ipc::OneWay, Uuid> kRemoveFace{"removeFace"};
  static constexpr ipc::Method<ipc::OneWay> kResetCollection{"resetCollection"};
  // Answered with ZTKCollectionClientInterface::kFlushComplete once every change queued
  // before it has reached the peer.
  static constexpr ipc::Method<ipc::OneWay, std::string> kFlushUpdates{"flushUpdatesWithIdentifier"};
  static constexpr auto kMethods =
      std::tuple(kRegister, kSetSelectedFaceUUID, kSetOrderedFaceUUIDs, kUpdateFaceConfiguration,
                 kUpdateFaceResourceDirectory, kUpgradeFace, kAddFace, kRemoveFace, kResetCollection, kFlushUpdates);
};

struct ZTKCollectionClientInterface {
  static constexpr const char* kInterfaceName = "com.orvek.dialmere.ZTKCollectionClient";
  // (order, selection, UUID text -> face, sequence id); answered once the peer took it
  static constexpr ipc::Method<ipc::Returns<>, std::vector<Uuid>, std::optional<Uuid>, Dictionary, std::uint64_t>
      kLoadFullCollection{"loadFullCollection"};
  static constexpr ipc::Method<ipc::OneWay, std::optional<Uuid>, std::uint64_t> kUpdateSelectedFaceUUID{
      "updateSelectedFaceUUID"};
  static constexpr ipc::Method<ipc::OneWay, std::vector<Uuid>, std::uint64_t> kUpdateOrderedFaceUUIDs{
      "updateOrderedFaceUUIDs"};
  static constexpr ipc::Method<ipc::OneWay, Uuid, Dictionary, std::uint64_t> kUpdateFaceConfiguration{
      "updateFaceWithConfiguration"};
  // Answered once the peer no longer needs the previous directory.
  static constexpr ipc::Method<ipc::Returns<>, Uuid, std::optional<std::string>, std::uint64_t>
      kUpdateFaceResourceDirectory{"updateFaceWithResourceDirectory"};
  static constexpr ipc::Method<ipc::OneWay, Dictionary, Uuid, std::uint64_t> kUpgradeFace{"upgradeFace"};
  static constexpr ipc::Method<ipc::OneWay, Dictionary, Uuid, std::uint64_t> kAddFace{"addFace"};
  // Answered once the peer is done with the face.
  static constexpr ipc::Method<ipc::Returns<>, Uuid, std::uint64_t> kRemoveFace{"removeFace"};
  static constexpr ipc::Method<ipc::OneWay> kResetClientCollection{"resetClientCollection"};
  static constexpr ipc::Method<ipc::OneWay, std::string> kFlushComplete{"flushCompleteForIdentifier"};
  // Instead of kFlushComplete when what was queued before is not on disk (a full disk):
  // (identifier, why). The changes may still be lost; nothing was acknowledged.
  static constexpr ipc::Method<ipc::OneWay, std::string, std::string> kFlushFailed{"flushFailedForIdentifier"};
  static constexpr auto kMethods =
      std::tuple(kLoadFullCollection, kUpdateSelectedFaceUUID, kUpdateOrderedFaceUUIDs, kUpdateFaceConfiguration,
                 kUpdateFaceResourceDirectory, kUpgradeFace, kAddFace, kRemoveFace, kResetClientCollection,
                 kFlushComplete, kFlushFailed);
};

}  // namespace platform::watchface
