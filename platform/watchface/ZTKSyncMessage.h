// The unit of face sync between the phone and the wrist device, as both sides read and
// write it: one change of the library of faces or of the remote complications, carried
// as a keyed archive of class "ZTKDSyncMessage", with its payload.
//
// Types: -1 reset the data store (receiving side only), 0 face added (face archive),
// 1 configuration (face JSON), 2 resources (resource zip), 3 face removed, 4 selection
// (UUID text), 5 order (JSON array of UUID texts), 6 complication sample data,
// 7 complication removed, 8 complication template, 9 face upgraded (face archive).
//
// Payloads from the peer are untrusted: zips unpack only inside a fresh folder, without
// absolute, ".." or link entries and within size limits; a payload that does not decode
// gives nothing, never a partial value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Archive.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/watchface/ZTKFace.h"

namespace platform::watchface {

enum ZTKSyncMessageType : std::int64_t {
  kZTKSyncReset = -1,
  kZTKSyncFaceAdded = 0,
  kZTKSyncFaceConfiguration = 1,
  kZTKSyncFaceResources = 2,
  kZTKSyncFaceRemoved = 3,
  kZTKSyncSelection = 4,
  kZTKSyncOrder = 5,
  kZTKSyncComplicationSampleData = 6,
  kZTKSyncComplicationRemoved = 7,
  kZTKSyncComplicationTemplate = 8,
  kZTKSyncFaceUpgraded = 9,
};
// The types this build knows; a message of another type is news from a newer peer.
bool ZTKSyncMessageTypeIsKnown(std::int64_t type);

// The face sync service of the companion sync framework and the coordinator's name for it.
inline constexpr const char* kZTKFaceSyncServiceName = "com.orvek.private.velmet.clockface.sync";
inline constexpr const char* kZTKFaceSyncCoordinatorName = "com.orvek.pairedsync.clockface";

class ZTKDSyncMessage : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZTKDSyncMessage";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZTKDSyncMessage> initWithCoder(archive::KeyedUnarchiver& coder);

  std::int64_t messageType = 0;
  std::optional<Uuid> faceUUID;
  std::optional<Data> payloadData;
  double progress = 0.0;
  std::optional<std::string> complicationClientID;
  std::optional<std::int64_t> complicationFamily;

  // "<face UUID>", "face-selection", "face-order", "<client>", "<client>-<family>", "unknown".
  std::string objectIdentifier() const;
  // 1 add, 2 update, 3 delete.
  std::int64_t changeType() const;
  std::string description() const;

  Result<Data> archived() const;
  static Result<std::shared_ptr<ZTKDSyncMessage>> fromArchive(const Data& data);
  // As a peer record (platform/messaging/peer/Record.h): its archive; empty when it cannot
  // be archived.
  Data encode() const;
  static Result<ZTKDSyncMessage> decode(const Data& bytes);
};

// ---- payloads ----
// A face archive: a zip whose root holds "face.json" and, with resources, "Resources/".
Result<Data> ZTKArchiveDataForFace(const ZTKFace& face);
struct ZTKDecodedFace {
  ZTKFace face;
  std::filesystem::path temporaryDirectory;  // the caller removes it once it is applied
};
// Unpacks into a fresh folder below `scratch`; on any failure the folder is removed. An
// archive that does not unpack fails with kZTKErrorUnzip.
Result<ZTKDecodedFace> ZTKFaceFromArchiveData(const Data& data, const std::filesystem::path& scratch);

Result<Data> ZTKResourceZipForDirectory(const std::filesystem::path& directory);
// The extracted folder (below `scratch`), or an error; nothing is left behind on failure.
Result<std::filesystem::path> ZTKResourceDirectoryFromZip(const Data& data, const std::filesystem::path& scratch);

Data ZTKOrderPayload(const std::vector<Uuid>& order);
// None unless the payload is a JSON array of UUID strings only.
std::optional<std::vector<Uuid>> ZTKOrderFromPayload(const Data& data);
Data ZTKSelectionPayload(const Uuid& selected);
std::optional<Uuid> ZTKSelectionFromPayload(const Data& data);
Data ZTKConfigurationPayload(const ZTKFace& face);
std::optional<ZTKFaceConfiguration> ZTKConfigurationFromPayload(const Data& data);

// Out-of-band messages: 1 library validation hash, 2 photo memory viewed.
Result<Data> ZTKOutOfBandArchive(std::int64_t type, const std::string& message);
struct ZTKOutOfBandMessage {
  std::int64_t type = 0;
  std::string message;
  // As a peer record (platform/messaging/peer/Record.h): its archive; empty when it cannot
  // be archived.
  Data encode() const;
  static Result<ZTKOutOfBandMessage> decode(const Data& bytes);
};
std::optional<ZTKOutOfBandMessage> ZTKOutOfBandFromArchive(const Data& data);

}  // namespace platform::watchface
