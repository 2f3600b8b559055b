// The set-up channel: how the companion app keeps the wrist device's set-up screen in step
// with its own, over the device-to-device messaging service. One declaration for both ends
// (the app's client below, the wrist device's side in tools/wrist-sim/setup).
//
// Each message is a request of the service kSetupChannelService; its type number says what
// it asks, its payload is the record the message is declared with, as a binary property
// list. The wrist device acknowledges each message; nothing is answered.
//
//   SetupChannelClient::shared().send(SetupChannel::kPushPageType, PageTypeRecord{10});
//
// Contract: send() returns at once, from any thread: the service is opened and the
// message sent on the client's own serial queue, in the order of the calls. Nothing is
// sent while the link service does not know the paired device (before the pairing ends
// it knows none): the messages wait, in order, until the link service's device list
// names it, and a message the link service hands back for want of that device takes its
// place again. At most kSetupChannelPending wait; when more come, the oldest one-way
// message is dropped first. Without a link service nothing is sent and the set-up goes on
// without the wrist device's screen.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/peer/Definition.h"

namespace platform::messaging {
class LinkConnection;
class RVXService;
namespace peer {
template <Protocol Def>
class Endpoint;
}  // namespace peer
}

namespace platform::setupchannel {

inline constexpr const char* kSetupChannelService = "com.orvek.private.vazuda.setup";
inline constexpr std::size_t kSetupChannelPending = 32;
inline constexpr double kSetupChannelResponseWait = 60;
// How long a request with an answer waits for the link service to know the paired device.
inline constexpr double kSetupChannelLinkWait = 60;

// Why a request got no answer.
inline constexpr const char* kSetupChannelErrorDomain = "com.orvek.Vazuda.setupchannel";
enum SetupChannelError : std::int64_t {
  kSetupChannelErrorNoLink = 1,        // no link service runs, or it went away
  kSetupChannelErrorWatchUnknown = 2,  // the link service did not come to know the paired device in time
  kSetupChannelErrorNotSent = 3,       // the link service refused the message or could not deliver it
  kSetupChannelErrorNoResponse = 4,    // the wrist device did not answer within kSetupChannelResponseWait
  kSetupChannelErrorDropped = 5,       // pushed out of a full queue, or could not be sent at once
};

// A set-up page type number (the app's page order names them).
struct PageTypeRecord {
  std::uint32_t pageType = 0;
  bool operator==(const PageTypeRecord&) const = default;
};

// The side of the crown, as the user chose it for a watch worn on the right wrist.
struct CrownOrientationRecord {
  bool crownOnRight = false;
  bool operator==(const CrownOrientationRecord&) const = default;
};

// Asks the wrist device to get ready for the initial sync; its response says it is.
struct PrepareForInitialSyncRecord {
  bool operator==(const PrepareForInitialSyncRecord&) const = default;
};

// A switch the phone tells the wrist device about (location services, diagnostics).
struct FlagRecord {
  bool on = false;
  bool operator==(const FlagRecord&) const = default;
};

// The phone's device-management passcode rules, for the wrist device's passcode entry.
struct PasscodeRestrictionsRecord {
  bool passcodeRequired = false;
  bool alphanumericRequired = false;
  std::uint32_t minimumLength = 0;
  bool operator==(const PasscodeRestrictionsRecord&) const = default;
};

// What the wrist device reports of its own set-up steps; no fields.
struct WristEventRecord {
  bool operator==(const WristEventRecord&) const = default;
};

// An account the phone saves to the wrist device: its type and identity, and whether a
// credential goes with it (never the credential itself).
struct AccountSaveRecord {
  std::string accountType;
  std::string username;
  std::string DSID;
  std::string altDSID;
  bool hasCredential = false;
  bool operator==(const AccountSaveRecord&) const = default;
};
// The wrist device's answer to a save: 0 saved, else the account service's error code;
// for -7 the wrist device's description for the proxied authentication.
struct AccountSaveAnswerRecord {
  std::int64_t code = 0;
  Data proxiedDeviceData;
  bool operator==(const AccountSaveAnswerRecord&) const = default;
};
// The terms documents the wrist device carries, asked for when the phone cannot get them
// online; the answer holds each one it has (HTML, or the multi-terms markup).
struct OfflineTermsRecord {
  Data license, multiterms, warranty;
  bool operator==(const OfflineTermsRecord&) const = default;
};
// Whether the wrist device still carries its warranty marker, with its languages and
// locale; asked with the name of the device being restored (empty: none).
struct WarrantySentinelRecord {
  std::string restoreDeviceName;
  bool exists = false;
  std::vector<std::string> languages;
  std::string locale;
  bool operator==(const WarrantySentinelRecord&) const = default;
};
// The user agreed to the terms: the wrist device removes its warranty marker.
struct DeleteWarrantySentinelRecord {
  bool operator==(const DeleteWarrantySentinelRecord&) const = default;
};
// The accounts the wrist device is signed in to, asked with an empty record; the answer
// names each one's type and identity and, when the wrist device says, whether it is
// authenticated (never a credential).
struct AccountInfoEntry {
  std::string accountType;
  std::string username;
  std::string DSID;
  std::string altDSID;
  std::optional<bool> authenticated;
  bool operator==(const AccountInfoEntry&) const = default;
};
struct AccountsInfoRecord {
  std::vector<AccountInfoEntry> accounts;
  bool operator==(const AccountsInfoRecord&) const = default;
};

// The phone's languages, most wanted first, and its region (a locale identifier such as
// "nl_BE"), for the wrist device to take as its own during set-up.
struct LanguagesAndLocaleRecord {
  std::vector<std::string> languages;
  std::string locale;
  bool operator==(const LanguagesAndLocaleRecord&) const = default;
};
// The wrist device's answer: 0 when it took them, else its own failure code.
struct LanguagesAndLocaleAnswerRecord {
  std::uint16_t status = 0;
  bool operator==(const LanguagesAndLocaleAnswerRecord&) const = default;
};

template <class Record>
struct ChannelMessage {
  std::uint16_t type;
};

struct SetupChannel {
  // The phone shows a set-up page of this type.
  static constexpr ChannelMessage<PageTypeRecord> kPushPageType{1};
  // The phone went back to the page of this type.
  static constexpr ChannelMessage<PageTypeRecord> kPopToPageType{2};
  // The crown is on this side: the wrist device turns its screen to match.
  static constexpr ChannelMessage<CrownOrientationRecord> kSetCrownOrientation{3};
  // A request: the wrist device answers once it is ready for the initial sync.
  static constexpr ChannelMessage<PrepareForInitialSyncRecord> kPrepareForInitialSync{4};
  // The user's location-services choice: the wrist device follows it.
  static constexpr ChannelMessage<FlagRecord> kSetLocationEnabled{5};
  // The user's diagnostics choice.
  static constexpr ChannelMessage<FlagRecord> kSetDiagnosticsEnabled{6};
  // The passcode rules, sent before the wrist device's passcode entry starts.
  static constexpr ChannelMessage<PasscodeRestrictionsRecord> kPasscodeRestrictions{7};
  // From the wrist device: its passcode was created, or creating it failed.
  static constexpr ChannelMessage<WristEventRecord> kPasscodeCreated{8};
  static constexpr ChannelMessage<WristEventRecord> kPasscodeFailed{9};
  // From the wrist device: unlocking with the phone is paired.
  static constexpr ChannelMessage<WristEventRecord> kUnlockPairingComplete{10};
  // Requests answered with a record of their own (the answer's type in the comment).
  static constexpr ChannelMessage<AccountSaveRecord> kSaveAccount{11};  // AccountSaveAnswerRecord
  static constexpr ChannelMessage<OfflineTermsRecord> kOfflineTerms{12};  // OfflineTermsRecord
  static constexpr ChannelMessage<WarrantySentinelRecord> kWarrantySentinel{13};  // WarrantySentinelRecord
  static constexpr ChannelMessage<DeleteWarrantySentinelRecord> kDeleteWarrantySentinel{14};
  static constexpr ChannelMessage<AccountsInfoRecord> kAccountsInfo{15};  // AccountsInfoRecord
  static constexpr ChannelMessage<LanguagesAndLocaleRecord> kSetLanguagesAndLocale{16};  // LanguagesAndLocaleAnswerRecord
};

Data encodeRecord(const PageTypeRecord& record);
std::optional<PageTypeRecord> decodePageTypeRecord(const Data& payload);
Data encodeRecord(const CrownOrientationRecord& record);
std::optional<CrownOrientationRecord> decodeCrownOrientationRecord(const Data& payload);
Data encodeRecord(const PrepareForInitialSyncRecord& record);
// The records without fields read from any dictionary.
std::optional<PrepareForInitialSyncRecord> decodePrepareForInitialSyncRecord(const Data& payload);
Data encodeRecord(const FlagRecord& record);
std::optional<FlagRecord> decodeFlagRecord(const Data& payload);
Data encodeRecord(const PasscodeRestrictionsRecord& record);
std::optional<PasscodeRestrictionsRecord> decodePasscodeRestrictionsRecord(const Data& payload);
Data encodeRecord(const WristEventRecord& record);
std::optional<WristEventRecord> decodeWristEventRecord(const Data& payload);
Data encodeRecord(const AccountSaveRecord& record);
std::optional<AccountSaveRecord> decodeAccountSaveRecord(const Data& payload);
Data encodeRecord(const AccountSaveAnswerRecord& record);
std::optional<AccountSaveAnswerRecord> decodeAccountSaveAnswerRecord(const Data& payload);
Data encodeRecord(const OfflineTermsRecord& record);
std::optional<OfflineTermsRecord> decodeOfflineTermsRecord(const Data& payload);
Data encodeRecord(const WarrantySentinelRecord& record);
std::optional<WarrantySentinelRecord> decodeWarrantySentinelRecord(const Data& payload);
Data encodeRecord(const DeleteWarrantySentinelRecord& record);
std::optional<DeleteWarrantySentinelRecord> decodeDeleteWarrantySentinelRecord(const Data& payload);
Data encodeRecord(const AccountsInfoRecord& record);
std::optional<AccountsInfoRecord> decodeAccountsInfoRecord(const Data& payload);
Data encodeRecord(const LanguagesAndLocaleRecord& record);
std::optional<LanguagesAndLocaleRecord> decodeLanguagesAndLocaleRecord(const Data& payload);
Data encodeRecord(const LanguagesAndLocaleAnswerRecord& record);
std::optional<LanguagesAndLocaleAnswerRecord> decodeLanguagesAndLocaleAnswerRecord(const Data& payload);

// The channel's messages as both ends bind them: the client below (which takes only what
// the wrist device reports of its own) and the wrist device's set-up side (wrist-sim). The
// type numbers and records are SetupChannel's; this names who sends each and how it is
// answered.
namespace peer = platform::messaging::peer;

// A set-up record as a peer record: the same bytes, read by the record's own reader.
template <class R, std::optional<R> (*Read)(const Data&)>
struct SetupPeerRecord {
  R value;

  Data encode() const { return encodeRecord(value); }
  static Result<SetupPeerRecord> decode(const Data& bytes) {
    auto read = Read(bytes);
    if (!read) return Error::withDescription(kSetupChannelErrorDomain, 6, "a set-up record that does not read");
    return SetupPeerRecord{std::move(*read)};
  }
};

using PageTypePeerRecord = SetupPeerRecord<PageTypeRecord, decodePageTypeRecord>;
using CrownOrientationPeerRecord = SetupPeerRecord<CrownOrientationRecord, decodeCrownOrientationRecord>;
using PreparePeerRecord = SetupPeerRecord<PrepareForInitialSyncRecord, decodePrepareForInitialSyncRecord>;
using FlagPeerRecord = SetupPeerRecord<FlagRecord, decodeFlagRecord>;
using PasscodeRestrictionsPeerRecord = SetupPeerRecord<PasscodeRestrictionsRecord, decodePasscodeRestrictionsRecord>;
using WristEventPeerRecord = SetupPeerRecord<WristEventRecord, decodeWristEventRecord>;
using AccountSavePeerRecord = SetupPeerRecord<AccountSaveRecord, decodeAccountSaveRecord>;
using AccountSaveAnswerPeerRecord = SetupPeerRecord<AccountSaveAnswerRecord, decodeAccountSaveAnswerRecord>;
using OfflineTermsPeerRecord = SetupPeerRecord<OfflineTermsRecord, decodeOfflineTermsRecord>;
using WarrantySentinelPeerRecord = SetupPeerRecord<WarrantySentinelRecord, decodeWarrantySentinelRecord>;
using DeleteWarrantySentinelPeerRecord =
    SetupPeerRecord<DeleteWarrantySentinelRecord, decodeDeleteWarrantySentinelRecord>;
using AccountsInfoPeerRecord = SetupPeerRecord<AccountsInfoRecord, decodeAccountsInfoRecord>;
using LanguagesAndLocalePeerRecord = SetupPeerRecord<LanguagesAndLocaleRecord, decodeLanguagesAndLocaleRecord>;
using LanguagesAndLocaleAnswerPeerRecord =
    SetupPeerRecord<LanguagesAndLocaleAnswerRecord, decodeLanguagesAndLocaleAnswerRecord>;

// The phone sends at 300, the wrist device (its reports and answers) at 200.
inline constexpr peer::Delivery kSetupSend{.priority = 300, .devicePriority = 200};
inline constexpr peer::Delivery kSetupAsk{.priority = 300, .devicePriority = 200,
                                          .requestTimeout = kSetupChannelResponseWait};

struct SetupChannelProtocol {
  static constexpr const char* kServiceName = kSetupChannelService;

  static constexpr peer::Message<PageTypePeerRecord> kPushPageType{SetupChannel::kPushPageType.type, "PushPageType",
                                                                   peer::Sender::Phone, kSetupSend};
  static constexpr peer::Message<PageTypePeerRecord> kPopToPageType{SetupChannel::kPopToPageType.type, "PopToPageType",
                                                                    peer::Sender::Phone, kSetupSend};
  static constexpr peer::Message<CrownOrientationPeerRecord> kSetCrownOrientation{
      SetupChannel::kSetCrownOrientation.type, "SetCrownOrientation", peer::Sender::Phone, kSetupSend};
  static constexpr peer::Message<PreparePeerRecord, PreparePeerRecord> kPrepareForInitialSync{
      SetupChannel::kPrepareForInitialSync.type, "PrepareForInitialSync", peer::Sender::Phone, kSetupAsk};
  static constexpr peer::Message<FlagPeerRecord> kSetLocationEnabled{
      SetupChannel::kSetLocationEnabled.type, "SetLocationEnabled", peer::Sender::Phone, kSetupSend};
  static constexpr peer::Message<FlagPeerRecord> kSetDiagnosticsEnabled{
      SetupChannel::kSetDiagnosticsEnabled.type, "SetDiagnosticsEnabled", peer::Sender::Phone, kSetupSend};
  static constexpr peer::Message<PasscodeRestrictionsPeerRecord> kPasscodeRestrictions{
      SetupChannel::kPasscodeRestrictions.type, "PasscodeRestrictions", peer::Sender::Phone, kSetupSend};
  static constexpr peer::Message<WristEventPeerRecord> kPasscodeCreated{
      SetupChannel::kPasscodeCreated.type, "PasscodeCreated", peer::Sender::Device, kSetupSend};
  static constexpr peer::Message<WristEventPeerRecord> kPasscodeFailed{
      SetupChannel::kPasscodeFailed.type, "PasscodeFailed", peer::Sender::Device, kSetupSend};
  static constexpr peer::Message<WristEventPeerRecord> kUnlockPairingComplete{
      SetupChannel::kUnlockPairingComplete.type, "UnlockPairingComplete", peer::Sender::Device, kSetupSend};
  static constexpr peer::Message<AccountSavePeerRecord, AccountSaveAnswerPeerRecord> kSaveAccount{
      SetupChannel::kSaveAccount.type, "SaveAccount", peer::Sender::Phone, kSetupAsk};
  static constexpr peer::Message<OfflineTermsPeerRecord, OfflineTermsPeerRecord> kOfflineTerms{
      SetupChannel::kOfflineTerms.type, "OfflineTerms", peer::Sender::Phone, kSetupAsk};
  static constexpr peer::Message<WarrantySentinelPeerRecord, WarrantySentinelPeerRecord> kWarrantySentinel{
      SetupChannel::kWarrantySentinel.type, "WarrantySentinel", peer::Sender::Phone, kSetupAsk};
  static constexpr peer::Message<DeleteWarrantySentinelPeerRecord> kDeleteWarrantySentinel{
      SetupChannel::kDeleteWarrantySentinel.type, "DeleteWarrantySentinel", peer::Sender::Phone, kSetupSend};
  static constexpr peer::Message<AccountsInfoPeerRecord, AccountsInfoPeerRecord> kAccountsInfo{
      SetupChannel::kAccountsInfo.type, "AccountsInfo", peer::Sender::Phone, kSetupAsk};
  static constexpr peer::Message<LanguagesAndLocalePeerRecord, LanguagesAndLocaleAnswerPeerRecord>
      kSetLanguagesAndLocale{SetupChannel::kSetLanguagesAndLocale.type, "SetLanguagesAndLocale", peer::Sender::Phone,
                             kSetupAsk};

  static constexpr auto kMessages =
      std::tuple(kPushPageType, kPopToPageType, kSetCrownOrientation, kPrepareForInitialSync, kSetLocationEnabled,
                 kSetDiagnosticsEnabled, kPasscodeRestrictions, kPasscodeCreated, kPasscodeFailed,
                 kUnlockPairingComplete, kSaveAccount, kOfflineTerms, kWarrantySentinel, kDeleteWarrantySentinel,
                 kAccountsInfo, kSetLanguagesAndLocale);
};

class SetupChannelClient {
 public:
  static SetupChannelClient& shared();
  // The end the client takes the wrist device's own reports with; each that decodes goes to
  // `report` by its type.
  static std::shared_ptr<messaging::peer::Endpoint<SetupChannelProtocol>> makeEndpoint(
      std::shared_ptr<dispatch::Queue> queue, std::function<void(std::uint16_t type)> report);
  void send(const ChannelMessage<PageTypeRecord>& message, const PageTypeRecord& record);
  void send(const ChannelMessage<CrownOrientationRecord>& message, const CrownOrientationRecord& record);
  void send(const ChannelMessage<FlagRecord>& message, const FlagRecord& record);
  void send(const ChannelMessage<PasscodeRestrictionsRecord>& message, const PasscodeRestrictionsRecord& record);
  // What the wrist device sends of its own (kPasscodeCreated, kPasscodeFailed,
  // kUnlockPairingComplete) goes to `handler`, by message type, on the client's queue;
  // the service is opened now so nothing sent from then on is missed. Types the phone does
  // not know, and reports that do not read, are dropped.
  void listen(std::function<void(std::uint16_t type)> handler);
  // `done` runs once, on the client's queue: with true when the wrist device's response
  // comes; with false at once when the link service cannot take the request now (it does
  // not know the paired device yet, or messages wait before it), when the link service
  // cannot deliver it, or when no response comes within kSetupChannelResponseWait. This
  // request never waits in the queue: what it asks for is of no use later.
  void request(const ChannelMessage<PrepareForInitialSyncRecord>& message, const PrepareForInitialSyncRecord& record,
               std::function<void(bool answered)> done);
  // The requests with an answer: `done` runs once, on the client's queue, with the answer
  // as it came (to be decoded by the caller), or with why none came. Such a request waits
  // in the queue, in its place, until the link service knows the paired device, at most
  // kSetupChannelLinkWait (then kSetupChannelErrorWatchUnknown); once sent, its answer is
  // waited for kSetupChannelResponseWait.
  template <class Record>
  void requestAnswer(const ChannelMessage<Record>& message, const Record& record,
                     std::function<void(const Result<Data>& answer)> done) {
    enqueueRequest(message.type, encodeRecord(record), std::move(done));
  }
  void send(const ChannelMessage<DeleteWarrantySentinelRecord>& message, const DeleteWarrantySentinelRecord& record);

 private:
  class Listener;
  SetupChannelClient();
  void open();
  void flush();
  bool linkKnowsWatch() const;
  using Done = std::function<void(const Result<Data>&)>;
  struct Pending {
    std::uint64_t sequence = 0;  // the order of the calls
    std::uint16_t type = 0;
    Data payload;
    Done done;           // a request's; none for a one-way message
    bool waits = false;  // a request that waits for the link service to know the paired device
    bool bounded = false;  // its wait's end is armed
  };
  void enqueue(Pending message);
  void enqueueRequest(std::uint16_t type, Data payload, Done done);
  void putBack(Pending message);
  void boundWaitingRequests();
  void expire(std::uint64_t sequence);
  void linkLost(const std::string& why);
  void sendReported(const std::string& identifier, bool success, const std::optional<Error>& error);
  void responseArrived(const std::string& requestIdentifier, const std::optional<Data>& answer);
  void incoming(std::uint16_t type, const std::string& identifier, Data payload);
  void report(std::uint16_t type);
  std::function<void(std::uint16_t)> incomingHandler_;
  std::shared_ptr<messaging::peer::Endpoint<SetupChannelProtocol>> endpoint_;
  std::shared_ptr<dispatch::Queue> queue_;
  // On queue_.
  std::shared_ptr<messaging::LinkConnection> link_;
  std::shared_ptr<messaging::RVXService> service_;
  std::shared_ptr<Listener> listener_;
  bool linkAlive_ = false;
  // Set when the link service handed a message back for want of the paired device while
  // its device list named one: nothing more is sent until that list changes.
  bool heldUntilDevicesChange_ = false;
  std::uint64_t nextSequence_ = 0;
  std::deque<Pending> pending_;         // not sent yet, in sequence order
  std::map<std::string, Pending> sent_;  // by send identifier, until reported (one-way) or answered
};

}  // namespace platform::setupchannel
