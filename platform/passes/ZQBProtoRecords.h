// The wire records of the pass mirror between the phone's agent and the wrist device's
// pass agent, on the general service "com.orvek.private.velmet.ovari.general".
//
// Field numbers are a contract with the wrist device (both ends build from this file).
// Hashes and pass archives are bytes; IDs are unsigned 32-bit; an absent field is absent
// (std::nullopt), never a default. A reader skips fields it does not know; a field of the
// wrong wire type, a truncated buffer or a malformed nested record fails the whole read
// with a clear error.
//
// Message types (the messaging envelope's type number):
//   to the wrist: 1 add, 2 update, 3 remove, 7 catalog changed, 8 new library hash
//   from the wrist: 4 resync needed, 6 wrist-initiated delete, 9 newest hash received,
//                   10 wrist-initiated add, 40 terms accepted
// ZQBGeneralProtocol.h binds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::passes {

inline constexpr const char* kZQBGeneralServiceName = "com.orvek.private.velmet.ovari.general";
inline constexpr const char* kZQBRelevancyServiceName = "com.orvek.private.velmet.ovari.relevancy";

enum ZQBGeneralMessageType : std::uint16_t {
  kZQBMessageAddPass = 1,
  kZQBMessageUpdatePass = 2,
  kZQBMessageRemovePass = 3,
  kZQBMessageResyncNeeded = 4,
  kZQBMessageKivraInitiatedDeletePass = 6,
  kZQBMessageCatalogChanged = 7,
  kZQBMessageNewLibraryHash = 8,
  kZQBMessageKivraReceivedNewLibraryHash = 9,
  kZQBMessageKivraInitiatedAddPass = 10,
  // No body: the phone asks the wrist device to let it leave lost mode.
  kZQBMessageLostModeExitAuth = 11,
  kZQBMessageTermsAccepted = 40,
};

inline constexpr const char* kZQBWireErrorDomain = "com.orvek.passes.wire";

// Fields: 1 pass (bytes: the pass archive), 2 libraryHash, 3 catalog, 4 syncID,
// 5 resyncID, 6 lastKnownResyncID, 7 previousManifestHash (updates only).
struct ZQBProtoPassChange {
  std::optional<Data> passData;
  std::optional<Data> libraryHash;
  std::optional<Data> catalog;
  std::optional<std::uint32_t> syncID, resyncID, lastKnownResyncID;
  std::optional<Data> previousManifestHash;

  Data encode() const;
  static Result<ZQBProtoPassChange> decode(const Data& bytes);
};
using ZQBProtoAddPassRequest = ZQBProtoPassChange;
using ZQBProtoUpdatePassRequest = ZQBProtoPassChange;

// Fields: 1 passID, 2 libraryHash, 3 catalog, 4 syncID, 5 resyncID, 6 lastKnownResyncID.
struct ZQBProtoRemovePassRequest {
  std::string passID;
  std::optional<Data> libraryHash;
  std::optional<Data> catalog;
  std::optional<std::uint32_t> syncID, resyncID, lastKnownResyncID;

  Data encode() const;
  static Result<ZQBProtoRemovePassRequest> decode(const Data& bytes);
};

// The library's new catalog (type 7). Fields: 1 catalog (a ZQBCatalog archive, as the
// catalog field of the pass messages), 2 lastKnownResyncID.
struct ZQBProtoCatalogChangedRequest {
  std::optional<Data> catalog;
  std::optional<std::uint32_t> lastKnownResyncID;

  Data encode() const;
  static Result<ZQBProtoCatalogChangedRequest> decode(const Data& bytes);
};

// Fields: 1 libraryHash, 2 syncID, 3 resyncID, 4 lastKnownResyncID.
struct ZQBProtoNewLibraryHashRequest {
  std::optional<Data> libraryHash;
  std::optional<std::uint32_t> syncID, resyncID, lastKnownResyncID;

  Data encode() const;
  static Result<ZQBProtoNewLibraryHashRequest> decode(const Data& bytes);
};

// Fields: 1 expectedHash, 2 uniqueIDs (repeated), 3 manifestHashes (repeated, parallel to
// the IDs), 4 fullResyncNeeded, 5 resyncID.
struct ZQBProtoResyncNeededRequest {
  std::optional<Data> expectedHash;
  std::vector<std::string> uniqueIDs;
  std::vector<Data> manifestHashes;
  bool fullResyncNeeded = false;
  std::optional<std::uint32_t> resyncID;

  Data encode() const;
  static Result<ZQBProtoResyncNeededRequest> decode(const Data& bytes);
};

// The wrist device's word that it holds the newest library hash (type 9). Field 1 syncID:
// the sync whose message carried the hash it found matching (absent from older devices).
struct ZQBProtoKivraReceivedNewLibraryHashRequest {
  std::optional<std::uint32_t> syncID;
  Data encode() const;
  static Result<ZQBProtoKivraReceivedNewLibraryHashRequest> decode(const Data& bytes);
};

// Field 1 passID.
struct ZQBProtoKivraInitiatedDeletePassRequest {
  std::string passID;
  Data encode() const;
  static Result<ZQBProtoKivraInitiatedDeletePassRequest> decode(const Data& bytes);
};

// Field 1 passData (a pass archive).
struct ZQBProtoKivraInitiatedAddPassRequest {
  Data passData;
  Data encode() const;
  static Result<ZQBProtoKivraInitiatedAddPassRequest> decode(const Data& bytes);
};

// The phone's ask to leave lost mode (type 11) and the wrist device's ask to accept the
// peer-payment terms (type 40). No fields: what they carry is skipped, but bytes that are
// no record at all are refused.
struct ZQBProtoLostModeExitAuthRequest {
  Data encode() const;
  static Result<ZQBProtoLostModeExitAuthRequest> decode(const Data& bytes);
};
struct ZQBProtoTermsAcceptedRequest {
  Data encode() const;
  static Result<ZQBProtoTermsAcceptedRequest> decode(const Data& bytes);
};

// The relevancy service "com.orvek.private.velmet.ovari.relevancy" has numbers of its own:
// to the wrist 1 the relevant passes, 2 a list is on its way; from the wrist 3 relevant
// passes needed (its fields are not read). ZQBRelevancyProtocol.h binds them.
enum ZQBRelevancyMessageType : std::uint16_t {
  kZQBRelevancyMessageRelevantPasses = 1,
  kZQBRelevancyMessageRelevantPassesPending = 2,
  kZQBRelevancyMessageRelevantPassesNeeded = 3,
};

// How long the wrist device's copy of the relevant passes stays good without a new one, in
// seconds.
inline constexpr double ZQBMaximumRelevancyResultsAge = 600.0;

// Fields: 1 passID, 2 relevantText.
struct ZQBProtoRelevantPassTuple {
  std::string passID;
  std::string relevantText;
  bool operator==(const ZQBProtoRelevantPassTuple&) const = default;
};

// Field 1 passRelevancyTuples (repeated ZQBProtoRelevantPassTuple), in the library's order.
struct ZQBProtoRelevantPassesRequest {
  std::vector<ZQBProtoRelevantPassTuple> passRelevancyTuples;
  Data encode() const;
  static Result<ZQBProtoRelevantPassesRequest> decode(const Data& bytes);
};

// No fields.
struct ZQBProtoRelevantPassesPendingRequest {
  Data encode() const;
  static Result<ZQBProtoRelevantPassesPendingRequest> decode(const Data& bytes);
};

// The wrist device's ask for the relevant passes (type 3). No fields: what it carries is
// skipped, but bytes that are no record at all are refused.
struct ZQBProtoRelevantPassesNeededRequest {
  Data encode() const;
  static Result<ZQBProtoRelevantPassesNeededRequest> decode(const Data& bytes);
};

// The hash of a pass collection: for each pass in ascending unique-ID order, the ID's
// bytes, a zero byte and the pass's complete hash of the version, all under SHA-256.
// Nothing for an empty collection.
std::optional<Data> ZQBLibraryHash(const std::vector<std::pair<std::string, Data>>& completeHashesSortedByID);

}  // namespace platform::passes
