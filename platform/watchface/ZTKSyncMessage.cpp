/*
 * Turns sync messages and their payloads into bytes and back. A ZTKDSyncMessage is a keyed archive
 * that carries its payload as opaque bytes; the free functions make and read such bytes: a zipped
 * folder for a face or its resources, JSON for an order or a configuration, bare text for a
 * selection. Readers answer bad input with an error or none, while the encoders that return plain
 * Data answer a failure with empty bytes. A folder unpacked successfully stays on disk, and
 * nothing here removes it later.
 */
#include "platform/watchface/ZTKSyncMessage.h"

#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/zip/SZMemoryArchive.h"

namespace platform::watchface {
namespace {

namespace fs = std::filesystem;
constexpr auto kProtection = files::DataProtection::CompleteUntilFirstUserAuthentication;

// What one payload may unpack to: a face's pictures, not a flood.
zip::SZExtractorLimits payloadLimits() {
  // A shift by 20 counts in MiB: at most 32 MiB zipped, 64 MiB unpacked and 2000 entries, for
  // faces and resource folders alike.
  zip::SZExtractorLimits limits;
  limits.maxArchiveBytes = 32ull << 20;
  limits.maxUnpackedBytes = 64ull << 20;
  limits.maxEntries = 2000;
  return limits;
}

Error payloadError(const std::string& why) { return Error::withDescription(kZTKErrorDomain, kZTKErrorInvalidFace, why); }

std::string text(const Data& data) { return std::string(data.begin(), data.end()); }

// The random name gives each call a folder of its own below scratch, so calls running at once
// share no files and a failed one can remove its whole folder.
fs::path freshDirectory(const fs::path& scratch) {
  fs::path dir = scratch / Uuid::random().string();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace


// -1 counts as known although the switches below have no case for it: it gets the identifier
// "unknown" and change type 2.
bool ZTKSyncMessageTypeIsKnown(std::int64_t type) { return type >= -1 && type <= 9; }

void ZTKDSyncMessage::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeInt64("messageType", messageType);
  // Optional fields are written only when set, so that the reader can tell an absent one from an
  // empty one.
  if (faceUUID) coder.encodeUuid("faceUUID", *faceUUID);
  if (payloadData) coder.encodeData("payload", *payloadData);
  coder.encodeDouble("progress", progress);
  if (complicationClientID) coder.encodeString("complicationClientID", *complicationClientID);
  if (complicationFamily) coder.encodeInt64("complicationFamily", *complicationFamily);
}

std::shared_ptr<ZTKDSyncMessage> ZTKDSyncMessage::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto message = std::make_shared<ZTKDSyncMessage>();
  message->messageType = coder.decodeInt64ForKey("messageType");
  message->faceUUID = coder.decodeUuidForKey("faceUUID");
  message->payloadData = coder.decodeDataForKey("payload");
  message->progress = coder.decodeDoubleForKey("progress");
  message->complicationClientID = coder.decodeStringForKey("complicationClientID");
  // Presence is asked first because the decoded integer alone cannot say that no family was sent.
  if (coder.containsValueForKey("complicationFamily")) message->complicationFamily = coder.decodeInt64ForKey("complicationFamily");
  return message;
}

// Names the thing a message is about, by the field that matters for its type. Selection and order
// have fixed names, as neither belongs to one face. Type 8 joins client and family: client "a"
// with family 3 gives "a-3", and with no family "a-(null)".
std::string ZTKDSyncMessage::objectIdentifier() const {
  switch (messageType) {
    case 0: case 1: case 2: case 3: case 9:
      return faceUUID ? faceUUID->string() : std::string("unknown");
    case 4: return "face-selection";
    case 5: return "face-order";
    case 6: case 7: return complicationClientID.value_or("unknown");
    case 8:
      return complicationClientID.value_or("(null)") + "-" +
             (complicationFamily ? std::to_string(*complicationFamily) : std::string("(null)"));
    default: return "unknown";
  }
}

// Types 0, 3 and 7 are the special cases; all others, unknown ones included, fall through to 2.
std::int64_t ZTKDSyncMessage::changeType() const {
  if (messageType == 0) return 1;
  if (messageType == 3 || messageType == 7) return 3;
  return 2;
}

std::string ZTKDSyncMessage::description() const {
  return "type=" + std::to_string(messageType) + ", faceUUID=" + (faceUUID ? faceUUID->string() : "(null)") +
         ", complicationClientID=" + complicationClientID.value_or("(null)") +
         ", complicationFamily=" + (complicationFamily ? std::to_string(*complicationFamily) : "(null)");
}

Result<Data> ZTKDSyncMessage::archived() const { return archive::KeyedArchiver::archivedData(*this); }

Result<std::shared_ptr<ZTKDSyncMessage>> ZTKDSyncMessage::fromArchive(const Data& data) {
  return archive::KeyedUnarchiver::unarchiveObject<ZTKDSyncMessage>(data, archive::ClassSet::of<ZTKDSyncMessage>());
}

// Drops the error of a failed archive; call archived() where the reason matters.
Data ZTKDSyncMessage::encode() const {
  auto archive = archived();
  return archive.ok() ? std::move(archive).value() : Data{};
}

Result<ZTKDSyncMessage> ZTKDSyncMessage::decode(const Data& bytes) {
  auto message = fromArchive(bytes);
  if (!message.ok()) return message.error();
  return ZTKDSyncMessage(*message.value());
}

// ---- payloads ----

Result<Data> ZTKArchiveDataForFace(const ZTKFace& face) {
  // This folder becomes the root of the zip: face.json beside an optional Resources folder, the
  // layout ZTKFaceFromArchiveData looks for. It is removed before each return.
  fs::path dir = freshDirectory(fs::temp_directory_path() / "dialmere-face-archives");
  auto json = json::encode(face.JSONObjectRepresentation());
  std::error_code ec;
  if (!json.ok()) {
    fs::remove_all(dir, ec);
    return json.error();
  }
  auto written = files::writeAtomically(dir / "face.json", Data(json.value().begin(), json.value().end()), kProtection);
  if (written.ok() && face.resourceDirectory()) {
    // The tree is made again and its files linked, not copied.
    fs::copy(*face.resourceDirectory(), dir / "Resources",
             fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::skip_symlinks, ec);
  }
  Result<Data> zipped = written.ok() ? zip::zippedDataForFolder(dir) : Result<Data>(written.error());
  // The zip is already in memory here. Removing the folder drops only the extra links, so the
  // face's own resource files stay.
  fs::remove_all(dir, ec);
  return zipped;
}

Result<ZTKDecodedFace> ZTKFaceFromArchiveData(const Data& data, const fs::path& scratch) {
  fs::path dir = freshDirectory(scratch);
  std::error_code ec;
  // Each failure after the folder is made goes through here, so that no half-unpacked face stays
  // in scratch.
  auto fail = [&](Error error) -> Result<ZTKDecodedFace> {
    fs::remove_all(dir, ec);
    return error;
  };
  if (Status unzipped = zip::unzipData(data, dir, payloadLimits()); !unzipped.ok()) {
    // The zip error becomes text under kZTKErrorUnzip, which lets a caller tell a bad archive from
    // bad face data; ZTKResourceDirectoryFromZip passes the zip error on unchanged.
    return fail(Error::withDescription(kZTKErrorDomain, kZTKErrorUnzip,
                                       "couldn\u2019t unzip: " + unzipped.error().description()));
  }
  auto bytes = files::readFile(dir / "face.json");
  if (!bytes.ok()) return fail(payloadError("couldn\u2019t find face JSON"));
  auto json = json::decode(text(bytes.value()));
  if (!json.ok()) return fail(payloadError("couldn\u2019t load face JSON"));
  auto face = ZTKFace::faceWithJSONObjectRepresentation(json.value());
  if (!face.ok()) return fail(face.error());
  ZTKFace result = std::move(face).value();
  // Resources are optional. The face is given a path inside dir, so dir is returned with it and
  // must outlive its use.
  if (fs::is_directory(dir / "Resources", ec)) result.setResourceDirectory(dir / "Resources");
  return ZTKDecodedFace{std::move(result), dir};
}

Result<Data> ZTKResourceZipForDirectory(const fs::path& directory) { return zip::zippedDataForFolder(directory); }

Result<fs::path> ZTKResourceDirectoryFromZip(const Data& data, const fs::path& scratch) {
  fs::path dir = freshDirectory(scratch);
  if (Status unzipped = zip::unzipData(data, dir, payloadLimits()); !unzipped.ok()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return unzipped.error();
  }
  return dir;
}

// The order is the array's own order. An empty list still encodes as an array, unlike the empty
// bytes of a failure.
Data ZTKOrderPayload(const std::vector<Uuid>& order) {
  Array array;
  for (const Uuid& uuid : order) array.push_back(Value(uuid.string()));
  auto json = json::encode(Value(std::move(array)));
  return json.ok() ? Data(json.value().begin(), json.value().end()) : Data{};
}

std::optional<std::vector<Uuid>> ZTKOrderFromPayload(const Data& data) {
  auto json = json::decode(text(data));
  if (!json.ok() || !json.value().asArray()) return std::nullopt;
  std::vector<Uuid> order;
  for (const Value& v : *json.value().asArray()) {
    auto uuid = v.isString() ? Uuid::parse(v.stringValue()) : std::nullopt;
    // One item that is no UUID refuses the whole list, so a caller never gets a partial order. An
    // empty array gives an empty order, not none, and duplicates are kept.
    if (!uuid) return std::nullopt;
    order.push_back(*uuid);
  }
  return order;
}

// The UUID's text alone, without JSON quotes, because ZTKSelectionFromPayload parses the whole
// payload as one UUID.
Data ZTKSelectionPayload(const Uuid& selected) {
  std::string s = selected.string();
  return Data(s.begin(), s.end());
}

std::optional<Uuid> ZTKSelectionFromPayload(const Data& data) { return Uuid::parse(text(data)); }

// Carries the face's JSON only; its resource files travel by ZTKArchiveDataForFace.
Data ZTKConfigurationPayload(const ZTKFace& face) {
  auto json = json::encode(face.JSONObjectRepresentation());
  return json.ok() ? Data(json.value().begin(), json.value().end()) : Data{};
}

std::optional<ZTKFaceConfiguration> ZTKConfigurationFromPayload(const Data& data) {
  auto json = json::decode(text(data));
  if (!json.ok()) return std::nullopt;
  // A whole face is built just to take its configuration, so JSON that makes no valid face gives
  // none.
  auto face = ZTKFace::faceWithJSONObjectRepresentation(json.value());
  if (!face.ok()) return std::nullopt;
  return face.value().configuration();
}

Result<Data> ZTKOutOfBandArchive(std::int64_t type, const std::string& message) {
  // The root is a plain dictionary rather than an archived class; its two keys must match those
  // read in ZTKOutOfBandFromArchive.
  return archive::KeyedArchiver::archivedDataWithRootValue(Value(
      Dictionary{{"com.orvek.dialmere.messageType", Value(type)}, {"com.orvek.dialmere.message", Value(message)}}));
}

Data ZTKOutOfBandMessage::encode() const {
  auto archive = ZTKOutOfBandArchive(type, message);
  return archive.ok() ? std::move(archive).value() : Data{};
}

Result<ZTKOutOfBandMessage> ZTKOutOfBandMessage::decode(const Data& bytes) {
  auto decoded = ZTKOutOfBandFromArchive(bytes);
  if (!decoded) return Error::withDescription(kZTKErrorDomain, 2, "no out-of-band message");
  return std::move(*decoded);
}

std::optional<ZTKOutOfBandMessage> ZTKOutOfBandFromArchive(const Data& data) {
  auto root = archive::KeyedUnarchiver::unarchiveRootValue(data);
  if (!root.ok() || !root.value().asDictionary()) return std::nullopt;
  const Dictionary& d = *root.value().asDictionary();
  // Both kinds are checked before either value is read; other keys in the dictionary are ignored.
  if (!d.get("com.orvek.dialmere.messageType").isInteger() || !d.get("com.orvek.dialmere.message").isString()) {
    return std::nullopt;
  }
  return ZTKOutOfBandMessage{d.get("com.orvek.dialmere.messageType").int64Value(),
                             d.get("com.orvek.dialmere.message").stringValue()};
}

}  // namespace platform::watchface
