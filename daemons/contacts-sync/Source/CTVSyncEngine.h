// The kind-independent diff-and-send machinery of quivard: the two sides of a diff (what
// the phone holds now, what was last handed to the wrist device), the objects they yield,
// the two-pass diff that turns them into a change set, the daemon-wide packet numbering,
// the serializer the companion sync framework calls, and the wrapper of a received record.
//
// Contract:
// - A side runs its lookups on its own serial queue; forEach() runs its block there, so
//   inside it the side itself is asked with the _LOCKED form and the other side with the
//   plain form. The two sides of one diff never share a queue.
// - The diff's added and modified objects are the current side's (they encode the data),
//   its deleted objects the old side's (they encode a deletion). generateDiffs() writes the
//   whole change set into the old side before it returns.
// - One packet counter per process stamps every envelope: the first number has the top bit
//   set (a gap before it is expected), each later one is the counter plus one, low 31 bits.
// - A received envelope is checked against the expected number; faults are only logged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/contacts-sync/Source/CTVPBMessages.h"
#include "platform/base/Value.h"
#include "platform/companion-sync/SYTypes.h"

namespace contactssync {

namespace sy = platform::companionsync;

inline constexpr const char* kCTVSubsystem = "com.orvek.contavar";
inline constexpr const char* kCTVCategory = "WatchSync";
inline constexpr const char* kCTVOptionEncoding = "encoding";
inline constexpr const char* kCTVOptionRemote = "remote";

// The key of an object on both sides: for contacts the identifier of one individual
// contact; for the favorites the one key "None".
class CTVContactsPortableKey {
 public:
  CTVContactsPortableKey() = default;
  explicit CTVContactsPortableKey(std::string guid) : guid_(std::move(guid)) {}
  // The stored identifier, or a made-up "FAKE-<uuid>" (new on every call) when it is empty,
  // so that a key without an identifier finds nothing on either side.
  std::string guid() const;
  const std::string& storedGuid() const { return guid_; }
  void setGuid(std::string guid) { guid_ = std::move(guid); }
  bool isEqualPortableKey(const CTVContactsPortableKey& other) const { return guid() == other.guid(); }
  bool operator==(const CTVContactsPortableKey& other) const { return isEqualPortableKey(other); }
  std::size_t hash() const { return std::hash<std::string>{}(guid_); }
  std::string description() const { return "<CTVContactsPortableKey: " + guid() + ">"; }

 private:
  std::string guid_;
};

// An object of a side.
class CTVDiffableObject : public sy::SYChange {
 public:
  // The bytes of one envelope, or nothing when the object cannot be encoded.
  virtual std::optional<platform::Data> createProtobufWithOptions(const platform::Dictionary& options) = 0;
  // True when both stand for the same data: nothing to send.
  virtual bool matches(const std::shared_ptr<CTVDiffableObject>& other) const = 0;
  virtual void setChangeType(sy::SYChangeType type) = 0;
  virtual std::string description() const { return objectIdentifier(); }
  // The envelope encoded ahead of the hand-over (by the worker that found the change); the
  // serializer takes it instead of encoding again. Packet numbers must follow the order of
  // sending, not the order of encoding: an envelope prepared without its stamp is stamped
  // by whoever hands the objects over in their order (stampPrepared), or else as it is sent.
  void setPrepared(platform::Data bytes, bool stamped) {
    prepared_ = std::move(bytes);
    preparedStamped_ = stamped;
  }
  bool hasPrepared() const { return prepared_.has_value(); }
  bool preparedIsStamped() const { return preparedStamped_; }
  // Takes the prepared envelope, stamped (now, when it was not yet).
  std::optional<platform::Data> takePrepared();

 private:
  std::optional<platform::Data> prepared_;
  bool preparedStamped_ = false;
};

// The base of the daemon's change objects, with the packet counter.
class CTVSyncObject : public CTVDiffableObject {
 public:
  std::optional<platform::Data> createProtobufWithOptions(const platform::Dictionary&) override { return std::nullopt; }
  bool matches(const std::shared_ptr<CTVDiffableObject>&) const override { return false; }
  std::string objectIdentifier() const override { return ""; }
  std::string sequencer() const override { return ""; }
  sy::SYChangeType changeType() const override { return changeType_; }
  void setChangeType(sy::SYChangeType type) override { changeType_ = type; }

  // The next outgoing packet number.
  static std::int32_t sequenceNumber();
  // Stamps the envelope with a packet number and the send time and answers its bytes.
  static platform::Data stamp(CTVPBSyncObject& envelope);
  // The same for an envelope already encoded without a stamp: the packet number and the
  // send time are its last fields, so they are appended, and the bytes are stamp()'s.
  static platform::Data stampEncoded(platform::Data unstamped);
  // For tests: the counter starts over from the seed.
  static void resetSequenceForTesting(std::uint32_t seed);

 private:
  sy::SYChangeType changeType_ = sy::SYChangeType::Update;
};

using CTVForEachBlock = std::function<void(const CTVContactsPortableKey& key, double progress)>;
using CTVObjectCompletion = std::function<void(std::shared_ptr<CTVDiffableObject> object)>;

class CTVSyncStateDiffable {
 public:
  virtual ~CTVSyncStateDiffable() = default;
  virtual void forEach(const CTVForEachBlock& block) = 0;
  // May answer later, on the side's queue.
  virtual void getSyncObjectForDiffKey(const CTVContactsPortableKey& key, CTVObjectCompletion completion) = 0;
  // For a caller already on the side's queue: answers before it returns.
  virtual void getSyncObjectForDiffKey_LOCKED(const CTVContactsPortableKey& key, CTVObjectCompletion completion) = 0;
};

class CTVSyncStateMutable : public CTVSyncStateDiffable {
 public:
  virtual void addObject(const std::shared_ptr<CTVDiffableObject>& object) = 0;
  virtual void deleteObject(const std::shared_ptr<CTVDiffableObject>& object) = 0;
  virtual void replaceObject(const std::shared_ptr<CTVDiffableObject>& object) = 0;
};

class CTVChangeSet {
 public:
  std::vector<std::shared_ptr<CTVDiffableObject>> added, modified, deleted;
  void addChanges(const CTVChangeSet& other);
  std::size_t count() const { return added.size() + modified.size() + deleted.size(); }
  bool isEmpty() const { return count() == 0; }
  std::string description() const;
  // The lists in log-safe form, four objects to a line.
  void logThyself() const;
};

// The generic manager: a subclass names its two sides.
class CTVSyncManager {
 public:
  virtual ~CTVSyncManager() = default;
  virtual std::shared_ptr<CTVSyncStateMutable> oldDb() = 0;
  virtual std::shared_ptr<CTVSyncStateDiffable> currentDb() = 0;
  // The two-pass diff; the old side records the change set before it comes back.
  std::shared_ptr<CTVChangeSet> generateDiffs();
  static void processChangesetInto(const CTVChangeSet& changes, CTVSyncStateMutable& old);
  virtual void deleteShadow() {}
  virtual void deleteReality() {}
};

// A record the wrist device sent: the envelope as it decoded (empty when it did not).
class CTVSyContainer final : public sy::SYChange {
 public:
  explicit CTVSyContainer(const platform::Data& data);
  const std::shared_ptr<CTVPBSyncObject>& pbObject() const { return pbObject_; }
  std::string objectIdentifier() const override { return ""; }
  std::string sequencer() const override { return ""; }
  sy::SYChangeType changeType() const override { return changeType_; }
  void setChangeType(sy::SYChangeType type) { changeType_ = type; }
  // For tests: the expected incoming number starts over at 0.
  static void resetExpectedForTesting();

 private:
  std::shared_ptr<CTVPBSyncObject> pbObject_;
  sy::SYChangeType changeType_ = sy::SYChangeType::Update;
};

// The framework's serializer: outgoing changes encode themselves with the session's
// options; incoming bytes become containers.
class CTVSerializer final : public sy::SYChangeSerializer {
 public:
  explicit CTVSerializer(platform::Dictionary options = {}) : options_(std::move(options)) {}
  const platform::Dictionary& options() const { return options_; }
  std::optional<platform::Data> dataFromChange(const sy::SYChange& change) override;
  std::shared_ptr<sy::SYChange> changeFromData(const platform::Data& data, sy::SYChangeType type) override;
  std::shared_ptr<sy::SYChange> decodeChangeData(const platform::Data& data, std::int64_t, sy::SYChangeType) override {
    return changeFromData(data, sy::SYChangeType::Update);
  }

 private:
  const platform::Dictionary options_;
};

double CTVNow2001();

}  // namespace contactssync

template <>
struct std::hash<contactssync::CTVContactsPortableKey> {
  std::size_t operator()(const contactssync::CTVContactsPortableKey& key) const { return key.hash(); }
};
