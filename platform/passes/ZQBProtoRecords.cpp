#include "platform/passes/ZQBProtoRecords.h"

#include <functional>

#include "platform/crypto/Digest.h"
#include "platform/protobuf/DataReader.h"
#include "platform/protobuf/DataWriter.h"
#include "platform/protobuf/WireFormat.h"

namespace platform::passes {

namespace pb = platform::protobuf;

namespace {

Error wireError(const std::string& record, const std::string& why) {
  return Error::withDescription(kZQBWireErrorDomain, 1, "Malformed " + record + ": " + why);
}

Data finish(pb::DataWriter& writer) {
  auto bytes = writer.bytes();
  return Data(bytes.begin(), bytes.end());
}

void putBytes(pb::DataWriter& w, std::uint32_t field, const std::optional<Data>& value) {
  if (value) w.writeBytes(field, *value);
}
void putID(pb::DataWriter& w, std::uint32_t field, const std::optional<std::uint32_t>& value) {
  if (value) w.writeUInt32(field, *value);
}

// Reads the record's fields: `field` returns false for a field it does not know (skipped)
// and reads the value of one it does. A wrong wire type for a known field fails.
struct Fields {
  pb::DataReader& reader;
  std::string error;

  bool bytes(pb::Tag tag, std::optional<Data>& out) {
    if (tag.wireType != pb::WireType::LengthDelimited) return fail("field " + std::to_string(tag.fieldNumber) + " is not bytes");
    out = reader.readBytes();
    return !reader.hasError();
  }
  bool text(pb::Tag tag, std::string& out) {
    if (tag.wireType != pb::WireType::LengthDelimited) return fail("field " + std::to_string(tag.fieldNumber) + " is not text");
    out = reader.readString();
    return !reader.hasError();
  }
  bool id(pb::Tag tag, std::optional<std::uint32_t>& out) {
    if (tag.wireType != pb::WireType::Varint) return fail("field " + std::to_string(tag.fieldNumber) + " is not a number");
    const std::uint64_t v = reader.readVarint();
    if (v > 0xFFFFFFFFull) return fail("field " + std::to_string(tag.fieldNumber) + " is out of range");
    out = static_cast<std::uint32_t>(v);
    return !reader.hasError();
  }
  bool flag(pb::Tag tag, bool& out) {
    if (tag.wireType != pb::WireType::Varint) return fail("field " + std::to_string(tag.fieldNumber) + " is not a flag");
    out = reader.readVarint() != 0;
    return !reader.hasError();
  }
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }
};

// `field` returns 1 when read, 0 when unknown, -1 on failure.
Status readAll(const Data& data, const std::string& record, const std::function<int(Fields&, pb::Tag)>& field) {
  pb::DataReader reader(data);
  Fields fields{reader, {}};
  while (reader.hasMore()) {
    const pb::Tag tag = reader.readTag();
    if (reader.hasError()) return wireError(record, "bad tag");
    const int read = field(fields, tag);
    if (read < 0) return wireError(record, fields.error.empty() ? "truncated" : fields.error);
    if (read == 0 && !reader.skipField(tag)) return wireError(record, "cannot skip an unknown field");
    if (reader.hasError()) return wireError(record, "truncated");
  }
  return ok();
}

int r(bool ok) { return ok ? 1 : -1; }

}  // namespace

Data ZQBProtoPassChange::encode() const {
  pb::DataWriter w;
  putBytes(w, 1, passData);
  putBytes(w, 2, libraryHash);
  putBytes(w, 3, catalog);
  putID(w, 4, syncID);
  putID(w, 5, resyncID);
  putID(w, 6, lastKnownResyncID);
  putBytes(w, 7, previousManifestHash);
  return finish(w);
}

Result<ZQBProtoPassChange> ZQBProtoPassChange::decode(const Data& bytes) {
  ZQBProtoPassChange out;
  auto read = readAll(bytes, "pass change", [&](Fields& f, pb::Tag tag) {
    switch (tag.fieldNumber) {
      case 1: return r(f.bytes(tag, out.passData));
      case 2: return r(f.bytes(tag, out.libraryHash));
      case 3: return r(f.bytes(tag, out.catalog));
      case 4: return r(f.id(tag, out.syncID));
      case 5: return r(f.id(tag, out.resyncID));
      case 6: return r(f.id(tag, out.lastKnownResyncID));
      case 7: return r(f.bytes(tag, out.previousManifestHash));
      default: return 0;
    }
  });
  if (!read.ok()) return read.error();
  if (!out.passData) return wireError("pass change", "no pass");
  return out;
}

Data ZQBProtoRemovePassRequest::encode() const {
  pb::DataWriter w;
  w.writeString(1, passID);
  putBytes(w, 2, libraryHash);
  putBytes(w, 3, catalog);
  putID(w, 4, syncID);
  putID(w, 5, resyncID);
  putID(w, 6, lastKnownResyncID);
  return finish(w);
}

Result<ZQBProtoRemovePassRequest> ZQBProtoRemovePassRequest::decode(const Data& bytes) {
  ZQBProtoRemovePassRequest out;
  bool hasID = false;
  auto read = readAll(bytes, "pass removal", [&](Fields& f, pb::Tag tag) {
    switch (tag.fieldNumber) {
      case 1: hasID = true; return r(f.text(tag, out.passID));
      case 2: return r(f.bytes(tag, out.libraryHash));
      case 3: return r(f.bytes(tag, out.catalog));
      case 4: return r(f.id(tag, out.syncID));
      case 5: return r(f.id(tag, out.resyncID));
      case 6: return r(f.id(tag, out.lastKnownResyncID));
      default: return 0;
    }
  });
  if (!read.ok()) return read.error();
  if (!hasID) return wireError("pass removal", "no pass ID");
  return out;
}

Data ZQBProtoCatalogChangedRequest::encode() const {
  pb::DataWriter w;
  putBytes(w, 1, catalog);
  putID(w, 2, lastKnownResyncID);
  return finish(w);
}

Result<ZQBProtoCatalogChangedRequest> ZQBProtoCatalogChangedRequest::decode(const Data& bytes) {
  ZQBProtoCatalogChangedRequest out;
  auto read = readAll(bytes, "catalog change", [&](Fields& f, pb::Tag tag) {
    switch (tag.fieldNumber) {
      case 1: return r(f.bytes(tag, out.catalog));
      case 2: return r(f.id(tag, out.lastKnownResyncID));
      default: return 0;
    }
  });
  if (!read.ok()) return read.error();
  if (!out.catalog) return wireError("catalog change", "no catalog");
  return out;
}

Data ZQBProtoNewLibraryHashRequest::encode() const {
  pb::DataWriter w;
  putBytes(w, 1, libraryHash);
  putID(w, 2, syncID);
  putID(w, 3, resyncID);
  putID(w, 4, lastKnownResyncID);
  return finish(w);
}

Result<ZQBProtoNewLibraryHashRequest> ZQBProtoNewLibraryHashRequest::decode(const Data& bytes) {
  ZQBProtoNewLibraryHashRequest out;
  auto read = readAll(bytes, "library hash", [&](Fields& f, pb::Tag tag) {
    switch (tag.fieldNumber) {
      case 1: return r(f.bytes(tag, out.libraryHash));
      case 2: return r(f.id(tag, out.syncID));
      case 3: return r(f.id(tag, out.resyncID));
      case 4: return r(f.id(tag, out.lastKnownResyncID));
      default: return 0;
    }
  });
  if (!read.ok()) return read.error();
  return out;
}

Data ZQBProtoResyncNeededRequest::encode() const {
  pb::DataWriter w;
  putBytes(w, 1, expectedHash);
  for (const auto& id : uniqueIDs) w.writeString(2, id);
  for (const auto& hash : manifestHashes) w.writeBytes(3, hash);
  if (fullResyncNeeded) w.writeBool(4, true);
  putID(w, 5, resyncID);
  return finish(w);
}

Result<ZQBProtoResyncNeededRequest> ZQBProtoResyncNeededRequest::decode(const Data& bytes) {
  ZQBProtoResyncNeededRequest out;
  auto read = readAll(bytes, "resync request", [&](Fields& f, pb::Tag tag) {
    switch (tag.fieldNumber) {
      case 1: return r(f.bytes(tag, out.expectedHash));
      case 2: {
        std::string id;
        if (!f.text(tag, id)) return -1;
        out.uniqueIDs.push_back(std::move(id));
        return 1;
      }
      case 3: {
        std::optional<Data> hash;
        if (!f.bytes(tag, hash)) return -1;
        out.manifestHashes.push_back(std::move(*hash));
        return 1;
      }
      case 4: return r(f.flag(tag, out.fullResyncNeeded));
      case 5: return r(f.id(tag, out.resyncID));
      default: return 0;
    }
  });
  if (!read.ok()) return read.error();
  if (out.uniqueIDs.size() != out.manifestHashes.size()) {
    return wireError("resync request", "the unique IDs and manifest hashes do not pair up");
  }
  return out;
}

Data ZQBProtoKivraReceivedNewLibraryHashRequest::encode() const {
  pb::DataWriter w;
  putID(w, 1, syncID);
  return finish(w);
}

Result<ZQBProtoKivraReceivedNewLibraryHashRequest> ZQBProtoKivraReceivedNewLibraryHashRequest::decode(const Data& bytes) {
  ZQBProtoKivraReceivedNewLibraryHashRequest out;
  auto read = readAll(bytes, "newest hash received", [&](Fields& f, pb::Tag tag) {
    if (tag.fieldNumber != 1) return 0;
    return r(f.id(tag, out.syncID));
  });
  if (!read.ok()) return read.error();
  return out;
}

Data ZQBProtoKivraInitiatedDeletePassRequest::encode() const {
  pb::DataWriter w;
  w.writeString(1, passID);
  return finish(w);
}

Result<ZQBProtoKivraInitiatedDeletePassRequest> ZQBProtoKivraInitiatedDeletePassRequest::decode(const Data& bytes) {
  ZQBProtoKivraInitiatedDeletePassRequest out;
  bool has = false;
  auto read = readAll(bytes, "wrist deletion", [&](Fields& f, pb::Tag tag) {
    if (tag.fieldNumber != 1) return 0;
    has = true;
    return r(f.text(tag, out.passID));
  });
  if (!read.ok()) return read.error();
  if (!has) return wireError("wrist deletion", "no pass ID");
  return out;
}

Data ZQBProtoKivraInitiatedAddPassRequest::encode() const {
  pb::DataWriter w;
  w.writeBytes(1, passData);
  return finish(w);
}

Result<ZQBProtoKivraInitiatedAddPassRequest> ZQBProtoKivraInitiatedAddPassRequest::decode(const Data& bytes) {
  ZQBProtoKivraInitiatedAddPassRequest out;
  std::optional<Data> pass;
  auto read = readAll(bytes, "wrist addition", [&](Fields& f, pb::Tag tag) {
    if (tag.fieldNumber != 1) return 0;
    return r(f.bytes(tag, pass));
  });
  if (!read.ok()) return read.error();
  if (!pass) return wireError("wrist addition", "no pass");
  out.passData = std::move(*pass);
  return out;
}

Data ZQBProtoRelevantPassesRequest::encode() const {
  pb::DataWriter w;
  for (const auto& tuple : passRelevancyTuples) {
    pb::DataWriter t;
    t.writeString(1, tuple.passID);
    t.writeString(2, tuple.relevantText);
    w.writeBytes(1, finish(t));
  }
  return finish(w);
}

Result<ZQBProtoRelevantPassesRequest> ZQBProtoRelevantPassesRequest::decode(const Data& bytes) {
  ZQBProtoRelevantPassesRequest out;
  std::string nestedError;
  auto read = readAll(bytes, "relevant passes", [&](Fields& f, pb::Tag tag) {
    if (tag.fieldNumber != 1) return 0;
    std::optional<Data> nested;
    if (!f.bytes(tag, nested)) return -1;
    ZQBProtoRelevantPassTuple tuple;
    auto inner = readAll(*nested, "relevant pass", [&](Fields& g, pb::Tag innerTag) {
      if (innerTag.fieldNumber == 1) return r(g.text(innerTag, tuple.passID));
      if (innerTag.fieldNumber == 2) return r(g.text(innerTag, tuple.relevantText));
      return 0;
    });
    if (!inner.ok()) return f.fail(inner.error().description()) ? 1 : -1;
    out.passRelevancyTuples.push_back(std::move(tuple));
    return 1;
  });
  if (!read.ok()) return read.error();
  return out;
}

Data ZQBProtoRelevantPassesPendingRequest::encode() const { return Data(); }

Result<ZQBProtoRelevantPassesPendingRequest> ZQBProtoRelevantPassesPendingRequest::decode(const Data& bytes) {
  auto read = readAll(bytes, "relevant passes pending", [](Fields&, pb::Tag) { return 0; });
  if (!read.ok()) return read.error();
  return ZQBProtoRelevantPassesPendingRequest{};
}

namespace {
// A record of no fields: anything it carries is skipped.
template <class Record>
Result<Record> decodeNoFields(const Data& bytes, const char* name) {
  auto read = readAll(bytes, name, [](Fields&, pb::Tag) { return 0; });
  if (!read.ok()) return read.error();
  return Record{};
}
}  // namespace

Data ZQBProtoRelevantPassesNeededRequest::encode() const { return Data(); }
Result<ZQBProtoRelevantPassesNeededRequest> ZQBProtoRelevantPassesNeededRequest::decode(const Data& bytes) {
  return decodeNoFields<ZQBProtoRelevantPassesNeededRequest>(bytes, "relevant passes needed");
}

Data ZQBProtoLostModeExitAuthRequest::encode() const { return Data(); }
Result<ZQBProtoLostModeExitAuthRequest> ZQBProtoLostModeExitAuthRequest::decode(const Data& bytes) {
  return decodeNoFields<ZQBProtoLostModeExitAuthRequest>(bytes, "lost mode exit");
}

Data ZQBProtoTermsAcceptedRequest::encode() const { return Data(); }
Result<ZQBProtoTermsAcceptedRequest> ZQBProtoTermsAcceptedRequest::decode(const Data& bytes) {
  return decodeNoFields<ZQBProtoTermsAcceptedRequest>(bytes, "terms accepted");
}

std::optional<Data> ZQBLibraryHash(const std::vector<std::pair<std::string, Data>>& sorted) {
  if (sorted.empty()) return std::nullopt;
  Data input;
  for (const auto& [id, hash] : sorted) {
    input.insert(input.end(), id.begin(), id.end());
    input.push_back(0);
    input.insert(input.end(), hash.begin(), hash.end());
  }
  return crypto::sha256(input);
}

}  // namespace platform::passes
