/*
 * Converts the wrist device's registry records to and from bytes, and maps them to the application
 * and glance records the phone keeps. Incoming bytes pass through changeFromData(), which opens
 * the envelope and hands out a single nested record; the mapping functions at the end then turn
 * that into a ZARApplication or ZARGlance. Outgoing changes go the other way through
 * dataFromChange(). In each record writeTo(), readFrom() and dictionaryRepresentation() cover the
 * same fields, so a new field belongs in all three, with one number for writing and reading.
 */
#include "daemons/app-registry/wire/ZARPBMessages.h"

#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"

namespace appregistry {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using pb::FieldRead;
using pb::lengthDelimitedTag;
using pb::varintTag;

auto& workspaceLog() { return platform::log::Logger::get("com.orvek.veskappregistry", "workspace"); }

// Serves the dictionary representations; the wire form of a list is made by writeStrings().
Value strings(const std::vector<std::string>& list) {
  Array array;
  for (const auto& s : list) array.emplace_back(s);
  return Value(std::move(array));
}

// Writes one complete field per string: {"a", "b"} in field 2 becomes 12 01 61 12 01 62. An empty
// list writes nothing, so a reader cannot tell it from an absent one.
void writeStrings(pb::DataWriter& writer, std::uint32_t field, const std::vector<std::string>& list) {
  for (const auto& s : list) writer.writeString(field, s);
}

// A repeated string that cannot be read is not added (and fails the read).
FieldRead readInto(pb::DataReader& reader, std::vector<std::string>& list) {
  std::string s = reader.readString();
  if (reader.hasError()) return FieldRead::Failed;
  list.push_back(std::move(s));
  return FieldRead::Read;
}

// For fields holding one nested record. Repeated nested records go through pb::readElement
// instead.
template <typename Record>
FieldRead readNested(pb::DataReader& reader, std::shared_ptr<Record>& field) {
  return pb::readEmbedded(reader, field);
}

}  // namespace

// ---- ZARPBLocalizationInfo ----

void ZARPBLocalizationInfo::writeTo(pb::DataWriter& writer) const {
  if (localization) writer.writeString(1, *localization);
  writeStrings(writer, 2, keys);
  writeStrings(writer, 3, localizedValues);
}

// A tag combines field number and wire type, so field 1 matches here only as length-delimited
// (10). The same number sent as a varint (8) falls through to Unknown.
bool ZARPBLocalizationInfo::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): localization = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(2): return readInto(reader, keys);
      case lengthDelimitedTag(3): return readInto(reader, localizedValues);
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZARPBLocalizationInfo::dictionaryRepresentation() const {
  Dictionary d;
  if (localization) d.set("localization", Value(*localization));
  // The names in the dictionary are singular, "key" and "localizedValue", unlike the members they
  // come from.
  if (!keys.empty()) d.set("key", strings(keys));
  if (!localizedValues.empty()) d.set("localizedValue", strings(localizedValues));
  return d;
}

// ---- ZARPBApplicationStateWrapper ----

void ZARPBApplicationStateWrapper::writeTo(pb::DataWriter& writer) const {
  // has() separates unset from false: a flag explicitly set to false is still written, and the
  // other side sees it as present.
  if (isRestricted.has()) writer.writeBool(1, isRestricted.value());
  if (isRemovedSystemApp.has()) writer.writeBool(2, isRemovedSystemApp.value());
}

bool ZARPBApplicationStateWrapper::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): isRestricted.set(reader.readBool()); return FieldRead::Read;
      case varintTag(2): isRemovedSystemApp.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZARPBApplicationStateWrapper::dictionaryRepresentation() const {
  Dictionary d;
  if (isRestricted.has()) d.set("isRestricted", Value(isRestricted.value()));
  if (isRemovedSystemApp.has()) d.set("isRemovedSystemApp", Value(isRemovedSystemApp.value()));
  return d;
}

// ---- ZARPBGlanceWrapper ----

void ZARPBGlanceWrapper::writeTo(pb::DataWriter& writer) const {
  if (appID) writer.writeString(1, *appID);
  if (displayName) writer.writeString(2, *displayName);
  if (glanceID) writer.writeString(3, *glanceID);
  writeStrings(writer, 4, localizedDisplayNameMapKeys);
  writeStrings(writer, 5, localizedDisplayNameMapValues);
}

bool ZARPBGlanceWrapper::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): appID = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(2): displayName = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(3): glanceID = reader.readString(); return FieldRead::Read;
      // The flags note that the field occurred in the bytes, and ZARGlanceFromWrapper() builds no
      // name map unless both are set. Filling the lists directly does not set them, so a wrapper
      // made by hand has to be encoded and decoded before its names are mapped.
      case lengthDelimitedTag(4): sawKeys_ = true; return readInto(reader, localizedDisplayNameMapKeys);
      case lengthDelimitedTag(5): sawValues_ = true; return readInto(reader, localizedDisplayNameMapValues);
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZARPBGlanceWrapper::dictionaryRepresentation() const {
  Dictionary d;
  if (appID) d.set("appID", Value(*appID));
  if (displayName) d.set("displayName", Value(*displayName));
  if (glanceID) d.set("glanceID", Value(*glanceID));
  if (!localizedDisplayNameMapKeys.empty()) d.set("localizedDisplayNameMapKeys", strings(localizedDisplayNameMapKeys));
  if (!localizedDisplayNameMapValues.empty()) {
    d.set("localizedDisplayNameMapValues", strings(localizedDisplayNameMapValues));
  }
  return d;
}

// ---- ZARPBWorkspaceMetadata ----

void ZARPBWorkspaceMetadata::writeTo(pb::DataWriter& writer) const {
  // With number 42 and identifier "AB" the record is 08 2a 12 02 41 42: tag 8 and the varint, then
  // tag 18, the length 2 and the two characters.
  if (sequenceNumber.has()) writer.writeUInt32(1, sequenceNumber.value());
  if (uUID) writer.writeString(2, *uUID);
}

bool ZARPBWorkspaceMetadata::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): sequenceNumber.set(reader.readUInt32()); return FieldRead::Read;
      case lengthDelimitedTag(2): uUID = reader.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZARPBWorkspaceMetadata::dictionaryRepresentation() const {
  Dictionary d;
  // Widened from the 32 bits of the wire field to the 64-bit integer the dictionary holds.
  if (sequenceNumber.has()) d.set("sequenceNumber", Value(static_cast<std::uint64_t>(sequenceNumber.value())));
  if (uUID) d.set("UUID", Value(*uUID));
  return d;
}

// ---- ZARPBApplicationWrapper ----

void ZARPBApplicationWrapper::writeTo(pb::DataWriter& writer) const {
  // Fields go out in ascending number, and unset ones are left out. The numbers are shared with
  // the wrist device, so an existing one must not be reused or given another type.
  if (version.has()) writer.writeUInt32(1, version.value());
  if (syncID) writer.writeString(2, *syncID);
  if (sparsePlistData) writer.writeBytes(3, *sparsePlistData);
  // Each element is dereferenced here and in dictionaryRepresentation(), so the list must hold no
  // null pointers when a record is encoded or described.
  for (const auto& localization : infoPlistLocalizations) writer.writeMessage(4, *localization);
  writeStrings(writer, 5, sorraPlistKeys);
  writeStrings(writer, 6, sorraPlistValues);
  if (sequenceNumber.has()) writer.writeUInt32(7, sequenceNumber.value());
  if (launchServicesBundleType) writer.writeString(8, *launchServicesBundleType);
  if (containsGlanceWithMatchingMetadata.has()) writer.writeBool(9, containsGlanceWithMatchingMetadata.value());
  if (glance) writer.writeMessage(10, *glance);
  if (appState) writer.writeMessage(11, *appState);
  writeStrings(writer, 12, appTags);
}

bool ZARPBApplicationWrapper::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): version.set(reader.readUInt32()); return FieldRead::Read;
      case lengthDelimitedTag(2): syncID = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(3): sparsePlistData = reader.readBytes(); return FieldRead::Read;
      // Each occurrence of field 4 adds one localization to the list, in the order of the bytes.
      case lengthDelimitedTag(4): return pb::readElement(reader, infoPlistLocalizations);
      case lengthDelimitedTag(5): return readInto(reader, sorraPlistKeys);
      case lengthDelimitedTag(6): return readInto(reader, sorraPlistValues);
      case varintTag(7): sequenceNumber.set(reader.readUInt32()); return FieldRead::Read;
      case lengthDelimitedTag(8): launchServicesBundleType = reader.readString(); return FieldRead::Read;
      case varintTag(9): containsGlanceWithMatchingMetadata.set(reader.readBool()); return FieldRead::Read;
      case lengthDelimitedTag(10): return readNested(reader, glance);
      case lengthDelimitedTag(11): return readNested(reader, appState);
      case lengthDelimitedTag(12): return readInto(reader, appTags);
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZARPBApplicationWrapper::dictionaryRepresentation() const {
  Dictionary d;
  if (version.has()) d.set("version", Value(static_cast<std::uint64_t>(version.value())));
  // The dictionary spells this name "syncId", not like the member.
  if (syncID) d.set("syncId", Value(*syncID));
  if (sparsePlistData) d.set("sparsePlistData", Value(*sparsePlistData));
  if (!infoPlistLocalizations.empty()) {
    Array list;
    for (const auto& l : infoPlistLocalizations) list.emplace_back(l->dictionaryRepresentation());
    d.set("infoPlistLocalizations", Value(std::move(list)));
  }
  if (!sorraPlistKeys.empty()) d.set("sorraPlistKeys", strings(sorraPlistKeys));
  if (!sorraPlistValues.empty()) d.set("sorraPlistValues", strings(sorraPlistValues));
  if (sequenceNumber.has()) d.set("sequenceNumber", Value(static_cast<std::uint64_t>(sequenceNumber.value())));
  if (launchServicesBundleType) d.set("launchServicesBundleType", Value(*launchServicesBundleType));
  if (containsGlanceWithMatchingMetadata.has()) {
    d.set("containsGlanceWithMatchingMetadata", Value(containsGlanceWithMatchingMetadata.value()));
  }
  if (glance) d.set("glance", Value(glance->dictionaryRepresentation()));
  if (appState) d.set("appState", Value(appState->dictionaryRepresentation()));
  if (!appTags.empty()) d.set("appTags", strings(appTags));
  return d;
}

// ---- ZARPBProtoBuffMessage ----

void ZARPBProtoBuffMessage::writeTo(pb::DataWriter& writer) const {
  // Writes whichever records are set. dataFromChange() fills in exactly one of them.
  if (applicationWrapper) writer.writeMessage(1, *applicationWrapper);
  if (workspaceMetadata) writer.writeMessage(2, *workspaceMetadata);
  if (glanceWrapper) writer.writeMessage(3, *glanceWrapper);
}

// Accepts an envelope with several records set. Choosing between them is left to changeFromData().
bool ZARPBProtoBuffMessage::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): return readNested(reader, applicationWrapper);
      case lengthDelimitedTag(2): return readNested(reader, workspaceMetadata);
      case lengthDelimitedTag(3): return readNested(reader, glanceWrapper);
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZARPBProtoBuffMessage::dictionaryRepresentation() const {
  Dictionary d;
  if (applicationWrapper) d.set("applicationWrapper", Value(applicationWrapper->dictionaryRepresentation()));
  if (workspaceMetadata) d.set("workspaceMetadata", Value(workspaceMetadata->dictionaryRepresentation()));
  if (glanceWrapper) d.set("glanceWrapper", Value(glanceWrapper->dictionaryRepresentation()));
  return d;
}

// ---- serializer ----

std::optional<platform::Data> ZARSYStoreSerializer::dataFromChange(const platform::companionsync::SYChange& change) {
  // A deletion travels as the bare bytes of its identifier, without an envelope: "x.y" is three
  // bytes. Nothing in them marks a deletion, so the receiver has to learn that from the change
  // type.
  if (const auto* deleted = dynamic_cast<const ZARSYDeletedObject*>(&change)) {
    const std::string id = deleted->objectIdentifier();
    return platform::Data(id.begin(), id.end());
  }
  ZARPBProtoBuffMessage envelope;
  if (const auto* app = dynamic_cast<const ZARPBApplicationWrapper*>(&change)) {
    // The change arrives as a const reference that the envelope cannot share ownership of, so the
    // envelope gets a copy of its own.
    envelope.applicationWrapper = std::static_pointer_cast<ZARPBApplicationWrapper>(app->copy());
  } else if (const auto* meta = dynamic_cast<const ZARPBWorkspaceMetadata*>(&change)) {
    envelope.workspaceMetadata = std::static_pointer_cast<ZARPBWorkspaceMetadata>(meta->copy());
  } else if (const auto* glance = dynamic_cast<const ZARPBGlanceWrapper*>(&change)) {
    envelope.glanceWrapper = std::static_pointer_cast<ZARPBGlanceWrapper>(glance->copy());
  } else {
    // Another kind of change has no field in the envelope and cannot be encoded.
    return std::nullopt;
  }
  return envelope.data();
}

std::shared_ptr<platform::companionsync::SYChange> ZARSYStoreSerializer::changeFromData(
    const platform::Data& data, platform::companionsync::SYChangeType type) {
  // The type is looked at before the bytes, because an identifier must not be parsed as an
  // envelope.
  if (type == platform::companionsync::SYChangeType::Delete) {
    std::string id(data.begin(), data.end());
    // Empty data would name no object, so it gives no change instead of a deletion with an empty
    // identifier.
    if (id.empty()) return nullptr;
    return std::make_shared<ZARSYDeletedObject>(std::move(id));
  }
  auto envelope = pb::Codable::initWithData<ZARPBProtoBuffMessage>(data);
  if (!envelope) return nullptr;
  // The first record present wins, in the order application, metadata, glance, and the rest are
  // dropped. For 0a 03 12 01 61 1a 03 1a 01 67 the application "a" is returned and the glance "g"
  // is lost. An envelope with none of them yields null.
  if (envelope->applicationWrapper) return envelope->applicationWrapper;
  if (envelope->workspaceMetadata) return envelope->workspaceMetadata;
  if (envelope->glanceWrapper) return envelope->glanceWrapper;
  return nullptr;
}

// Asks the wrist device to send its registry from the start. If the encoding fails the result is
// empty data, so callers get no separate error.
platform::Data ZADResetRequestData() {
  auto bytes = platform::plist::encode(Value(Dictionary{{"request", Value("resetSync")}}), platform::plist::Format::Binary);
  return bytes.ok() ? *bytes : platform::Data{};
}

// ---- mapping ----

platform::appcatalog::ZARGlance ZARGlanceFromWrapper(const ZARPBGlanceWrapper& wrapper) {
  platform::appcatalog::ZARGlance glance;
  glance.displayName = wrapper.displayName;
  glance.glanceID = wrapper.glanceID;
  glance.appID = wrapper.appID;
  // Both lists must have occurred in the bytes. If one is missing altogether, the map stays unset
  // and nothing is logged.
  if (wrapper.sawKeys_ && wrapper.sawValues_) {
    const auto& keys = wrapper.localizedDisplayNameMapKeys;
    const auto& values = wrapper.localizedDisplayNameMapValues;
    if (keys.size() == values.size()) {
      std::map<std::string, std::string> map;
      // When a key is repeated the last value wins: keys "en", "en" with values "A", "B" give "en"
      // the name "B".
      for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = values[i];
      glance.localizedDisplayNameMap = std::move(map);
    } else {
      // Two keys with one value cannot be paired reliably, so the whole map is given up and the
      // counts are logged. The glance itself is still returned with its other fields.
      workspaceLog().error("Localized keys and values for glance with ID %{public}@ contain different counts.\nkeys: "
                           "%zu\nvalues: %zu",
                           wrapper.glanceID.value_or(""), keys.size(), values.size());
    }
  }
  return glance;
}

// Gives no record when the property list is missing or unusable; other defects merely cost the
// part concerned. The order matters, as the glance derived near the end reads the property list
// and the localizations filled in before it.
std::optional<platform::appcatalog::ZARApplication> ZARApplicationFromWrapper(const ZARPBApplicationWrapper& wrapper) {
  platform::appcatalog::ZARApplication app;
  if (!wrapper.sparsePlistData) return std::nullopt;
  auto plist = platform::plist::decode(*wrapper.sparsePlistData);
  // A list that decodes to something other than a dictionary, such as a string, is refused too.
  if (!plist.ok() || !plist.value().asDictionary()) return std::nullopt;
  // The application's identifier comes from this dictionary. The wrapper's syncID is not
  // consulted, and the two are not compared.
  app.infoPlist = *plist.value().asDictionary();

  for (const auto& info : wrapper.infoPlistLocalizations) {
    // Skips an entry that is null, has no values, pairs unevenly or names no localization, and
    // carries on with the others. Keys "a", "b" with the single value "A" are dropped for that one
    // language.
    if (!info || info->localizedValues.empty() || info->localizedValues.size() != info->keys.size() ||
        !info->localization) {
      continue;
    }
    std::map<std::string, std::string> strings;
    for (std::size_t i = 0; i < info->keys.size(); ++i) strings[info->keys[i]] = info->localizedValues[i];
    // A second entry for the same localization replaces the first table as a whole; the two are
    // not merged.
    app.localizedStrings[*info->localization] = std::move(strings);
  }
  // Two empty lists count as equal, so the property becomes an empty map. One key and no value
  // leaves it unset, which keeps "nothing there" apart from "does not pair".
  if (wrapper.sorraPlistKeys.size() == wrapper.sorraPlistValues.size()) {
    std::map<std::string, std::string> sorra;
    for (std::size_t i = 0; i < wrapper.sorraPlistKeys.size(); ++i) {
      sorra[wrapper.sorraPlistKeys[i]] = wrapper.sorraPlistValues[i];
    }
    app.sorraPlistStrings = std::move(sorra);
  }
  app.sequenceNumber = wrapper.sequenceNumber.value();
  app.launchServicesBundleType = wrapper.launchServicesBundleType;
  // A glance sent with the application takes precedence, and the flag is then not looked at.
  if (wrapper.glance) {
    app.glance = ZARGlanceFromWrapper(*wrapper.glance);
  } else if (wrapper.containsGlanceWithMatchingMetadata.value()) {
    platform::appcatalog::ZARGlance glance;
    glance.glanceID = app.applicationIdentifier();
    glance.displayName = app.localizedDisplayName();
    glance.appID = app.applicationIdentifier();
    // The names come from the application's own localizations: if "fr" maps CFBundleDisplayName to
    // "Comptine", the glance is called that in French as well.
    glance.localizedDisplayNameMap = app.localizedBundleNames();
    app.glance = std::move(glance);
  }
  app.appTags = wrapper.appTags;
  // Without a state record the application keeps its default state.
  if (wrapper.appState) {
    app.appState.restricted = wrapper.appState->isRestricted.value();
    app.appState.removedSystemApp = wrapper.appState->isRemovedSystemApp.value();
  }
  return app;
}

}  // namespace appregistry
