// Values of the companion sync framework: its error codes, the change records it moves
// and the serializer that turns them into bytes and back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace platform::companionsync {

inline constexpr const char* SYErrorDomain = "SYErrorDomain";
enum SYErrorCode : std::int64_t {
  SYErrorCancelled = -128,          // one side cancelled the session
  SYErrorSessionRefused = 2001,     // the other side's delegate refused the session
  SYErrorApplyFailed = 2002,        // the receiving side could not apply a batch
  SYErrorProtocol = 2003,           // a message that does not fit the session
  SYErrorUnknownSession = 2004,     // the other side no longer knows the session
  SYErrorEnqueueStopped = 2005,     // the session delegate stopped the enqueue (result 3)
  SYErrorMessageTimedOut = 2006,    // a message was not answered within the per-message time-out
  SYErrorSessionTimedOut = 2007,    // the whole session outlived its full-session time-out
  SYErrorDecodeFailed = 2009,       // a received change could not be decoded
  SYErrorSerializeFailed = 2010,    // an outgoing change could not be serialized
  SYErrorNotResumed = 2011,         // the service is not running
  SYErrorNotHandled = 2012,         // the peer has nobody for out-of-band data
  SYErrorPairingSwitched = 2013,    // the active paired device changed under the session
  SYErrorCollisionLost = 2023,      // both sides started a session; the other one runs
  SYErrorPeerRefused = 2024,        // the link gave up the session's messages for good
};
Error SYError(SYErrorCode code, std::string description);

// The enqueue answer of a sending session's delegate.
enum class SYChangeEnqueueResult : std::int64_t { More = 1, AllEnqueued = 2, Stop = 3 };

enum class SYChangeType : std::int64_t { Add = 1, Update = 2, Delete = 3 };

// An object that syncs: its identifier across both devices.
class SYObject {
 public:
  virtual ~SYObject() = default;
  virtual std::string syncId() const = 0;
};

// One change record.
class SYChange : public SYObject {
 public:
  virtual std::string objectIdentifier() const = 0;
  // Orders changes of one object; the framework carries it and does not read it.
  virtual std::string sequencer() const = 0;
  virtual SYChangeType changeType() const = 0;
  std::string syncId() const override { return objectIdentifier(); }
};

// A plain change record: identifier, sequencer, type and opaque content.
class SYSimpleChange final : public SYChange {
 public:
  SYSimpleChange(std::string objectIdentifier, std::string sequencer, SYChangeType type, Data content = {})
      : id_(std::move(objectIdentifier)), seq_(std::move(sequencer)), type_(type), content_(std::move(content)) {}
  std::string objectIdentifier() const override { return id_; }
  std::string sequencer() const override { return seq_; }
  SYChangeType changeType() const override { return type_; }
  const Data& content() const { return content_; }

 private:
  std::string id_, seq_;
  SYChangeType type_;
  Data content_;
};

// Turns changes into bytes for the peer and back. The protocol-version forms are asked
// when the peer speaks another version than this side; by default they use the plain
// forms. A failure is nothing (no data, no change): the framework never sends or applies
// a change it could not convert.
class SYChangeSerializer {
 public:
  virtual ~SYChangeSerializer() = default;
  virtual std::optional<Data> dataFromChange(const SYChange& change) = 0;
  virtual std::shared_ptr<SYChange> changeFromData(const Data& data, SYChangeType type) = 0;
  virtual std::optional<Data> encodeSYChangeForBackwardCompatibility(const SYChange& change,
                                                                     std::int64_t protocolVersion) {
    (void)protocolVersion;
    return dataFromChange(change);
  }
  virtual std::shared_ptr<SYChange> decodeChangeData(const Data& data, std::int64_t fromProtocolVersion,
                                                     SYChangeType type) {
    (void)fromProtocolVersion;
    return changeFromData(data, type);
  }
};

// The serializer of SYSimpleChange: the record as a binary property list.
class SYSimpleChangeSerializer final : public SYChangeSerializer {
 public:
  std::optional<Data> dataFromChange(const SYChange& change) override;
  std::shared_ptr<SYChange> changeFromData(const Data& data, SYChangeType type) override;
};

}  // namespace platform::companionsync
