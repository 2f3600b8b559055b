/*
 * Turns snapshot contexts into a keyed archive and back, and reads the release of the time-zone
 * data that a context records. The caller's map is wrapped in a table object private to this file,
 * whose single "contexts" entry holds the whole dictionary, so both directions pass through that
 * table. Decoding insists on a context's date and on the dictionary itself, while missing strings
 * are let through as empty. Each failed decode is reported through the coder as well as by a null
 * return.
 */
#include "platform/watchface/ZTKFaceSnapshotContext.h"

#include <fstream>

namespace platform::watchface {

// These keys are the stored format. initWithCoder looks up the same strings, so a string key
// renamed on one side only would read back as empty without an error.
void ZTKFaceSnapshotContext::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeDate("date", date);
  coder.encodeString("calendar", calendar);
  coder.encodeString("location", location);
  coder.encodeString("monogram", monogram);
  coder.encodeString("locale", locale);
  coder.encodeBool("uses24hTime", uses24hTime);
  coder.encodeString("buildVersion", buildVersion);
  coder.encodeString("tzVersion", tzVersion);
  coder.encodeBool("enhanceTextLegibilityEnabled", enhanceTextLegibilityEnabled);
  coder.encodeString("lunarCalendarLocaleID", lunarCalendarLocaleID);
}

std::shared_ptr<ZTKFaceSnapshotContext> ZTKFaceSnapshotContext::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto context = std::make_shared<ZTKFaceSnapshotContext>();
  auto date = coder.decodeDateForKey("date");
  // The date is the one field whose absence fails the whole context; the strings below fall back
  // to empty instead.
  if (!date) {
    coder.failWithError(Error::withDescription(archive::kErrorDomain, archive::kErrorInvalidObject,
                                               "A snapshot context without its date"));
    return nullptr;
  }
  context->date = *date;
  context->calendar = coder.decodeStringForKey("calendar").value_or("");
  context->location = coder.decodeStringForKey("location").value_or("");
  context->monogram = coder.decodeStringForKey("monogram").value_or("");
  context->locale = coder.decodeStringForKey("locale").value_or("");
  context->uses24hTime = coder.decodeBoolForKey("uses24hTime");
  context->buildVersion = coder.decodeStringForKey("buildVersion").value_or("");
  context->tzVersion = coder.decodeStringForKey("tzVersion").value_or("");
  context->enhanceTextLegibilityEnabled = coder.decodeBoolForKey("enhanceTextLegibilityEnabled");
  context->lunarCalendarLocaleID = coder.decodeStringForKey("lunarCalendarLocaleID").value_or("");
  return context;
}

namespace {
// The file's root: snapshot key to context.
class ZTKFaceSnapshotContextTable : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZTKFaceSnapshotContextTable";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override { coder.encodeDictionaryOfObjects("contexts", contexts); }
  static std::shared_ptr<ZTKFaceSnapshotContextTable> initWithCoder(archive::KeyedUnarchiver& coder) {
    auto table = std::make_shared<ZTKFaceSnapshotContextTable>();
    // The class set lets only contexts stand as the dictionary's values.
    auto read = coder.decodeDictionaryOfObjectsOfClasses<ZTKFaceSnapshotContext>(
        "contexts", archive::ClassSet::of<ZTKFaceSnapshotContext>());
    if (!read) {
      coder.failWithError(Error::withDescription(archive::kErrorDomain, archive::kErrorInvalidObject,
                                                 "Snapshot contexts that are no table of contexts"));
      return nullptr;
    }
    table->contexts = std::move(*read);
    return table;
  }
  archive::ObjectDictionary<ZTKFaceSnapshotContext> contexts;
};
}  // namespace

Result<Data> ZTKArchiveSnapshotContexts(const std::map<std::string, ZTKFaceSnapshotContext>& contexts) {
  ZTKFaceSnapshotContextTable table;
  // The dictionary holds its values by shared pointer, so each context is copied into an object of
  // its own and the caller's map stays untouched.
  for (const auto& [key, context] : contexts) table.contexts[key] = std::make_shared<ZTKFaceSnapshotContext>(context);
  return archive::KeyedArchiver::archivedData(table);
}

Result<std::map<std::string, ZTKFaceSnapshotContext>> ZTKUnarchiveSnapshotContexts(const Data& data) {
  // The set has to name the nested context class beside the root table, as both occur in the
  // archive.
  auto table = archive::KeyedUnarchiver::unarchiveObject<ZTKFaceSnapshotContextTable>(
      data, archive::ClassSet::of<ZTKFaceSnapshotContextTable, ZTKFaceSnapshotContext>());
  if (!table.ok()) return table.error();
  std::map<std::string, ZTKFaceSnapshotContext> contexts;
  for (const auto& [key, context] : (*table)->contexts) contexts[key] = *context;
  return contexts;
}

std::string ZTKTimeZoneDataVersion() {
  // The compiled zone data names its release on its first line: "# version 2025b".
  std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
  std::string line;
  // A file that cannot be opened fails here just as an empty one does, and both give an empty
  // release.
  if (!std::getline(in, line)) return "";
  constexpr std::string_view prefix = "# version ";
  // Searching backwards from position 0 can match only at the start of the line. "# version 2025b"
  // loses its ten-character prefix and gives "2025b"; a first line of another form gives an empty
  // string.
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "";
}

}  // namespace platform::watchface
