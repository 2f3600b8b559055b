// The face library the phone keeps for a paired watch, as hostrand's collection service
// hands it to a peer: the order, the selection and each face. The fixture adds faces
// through it as the face gallery would, and the check reads what the phone holds.
//
//   auto library = syncholdings::FaceLibraryClient::open(pairingID);
//   (*library)->addFace(face, uuid);
//   auto held = (*library)->flush();   // once hostrand has every change sent before on disk
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/watchface/ZTKFace.h"

namespace syncholdings {

struct FaceLibrary {
  std::vector<platform::Uuid> order;
  std::optional<platform::Uuid> selected;
  std::map<platform::Uuid, platform::watchface::ZTKFace> faces;
};

class FaceLibraryClient {
 public:
  // A peer of the library collection of the paired watch `device` (the pairing's ID);
  // fails when hostrand does not answer a first flush in time.
  static platform::Result<std::unique_ptr<FaceLibraryClient>> open(const platform::Uuid& device);
  ~FaceLibraryClient();

  void addFace(const platform::watchface::ZTKFace& face, const platform::Uuid& uuid);
  void select(const platform::Uuid& uuid);
  // Waits until every change sent before is on hostrand's disk, then gives the library as
  // hostrand has told this peer of it.
  platform::Result<FaceLibrary> flush();

  struct State;

 private:
  FaceLibraryClient();
  std::shared_ptr<State> state_;
};

}  // namespace syncholdings
