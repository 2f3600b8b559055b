// The face snapshot service of the watch-face daemon, and the callback its peers export.
// A peer asks for pictures to be brought up to date and hears which snapshot keys have new
// pictures; it reads the pictures from the shared image cache (ZTKCacheDirectory()
// "/FaceSnapshots/<key>.png"). Keys follow from a face's content, so a peer's face can only
// ever fill the keys of what it shows. Only peers granted ZTKServiceClientEntitlement are
// accepted.
#pragma once

#include <string>
#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::watchface {

struct ZTKFaceSnapshotServerInterface {
  static constexpr const char* kInterfaceName = "com.orvek.dialmere.ZTKFaceSnapshotServer";
  // Peers hear of every changed key from their connection on; kept for peers that ask.
  static constexpr ipc::Method<ipc::OneWay> kRegisterForUpdates{"registerForUpdates"};
  static constexpr ipc::Method<ipc::OneWay> kUpdateAllSnapshots{"updateAllSnapshots"};
  // (a face in its JSON form)
  static constexpr ipc::Method<ipc::OneWay, Dictionary> kRequestSnapshotOfFace{"requestSnapshotOfFace"};
  // Answered once the snapshot work asked for before it has been done.
  static constexpr ipc::Method<ipc::Returns<>> kPerformAfterCompletingCurrentlyPendingSnapshots{
      "performAfterCompletingCurrentlyPendingSnapshots"};
  static constexpr auto kMethods = std::tuple(kRegisterForUpdates, kUpdateAllSnapshots, kRequestSnapshotOfFace,
                                              kPerformAfterCompletingCurrentlyPendingSnapshots);
};

struct ZTKFaceSnapshotClientInterface {
  static constexpr const char* kInterfaceName = "com.orvek.dialmere.ZTKFaceSnapshotClient";
  static constexpr ipc::Method<ipc::OneWay, std::string> kFaceSnapshotChangedForKey{"faceSnapshotChangedForKey"};
  static constexpr auto kMethods = std::tuple(kFaceSnapshotChangedForKey);
};

}  // namespace platform::watchface
