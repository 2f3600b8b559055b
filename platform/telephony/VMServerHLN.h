// The voicemail daemon cubrand's named service (the bus starts it on demand) and what it
// calls back on each client: the voicemail clients' side of the voicemail facility.
// VMVoicemailClient (VMVoicemailClient.h) is the client library.
//
// Contract:
// - Only a client whose entitlement kVMClientEntitlement is a boolean true is admitted;
//   any other connection is refused before it can call anything.
// - Voicemails travel as VMVoicemail::dictionary() (VMVoicemailStore.h), newest first,
//   without the ones deleted for good or whose audio is not on disk.
// - Capabilities travel as a keyed archive of VMVoicemailCapabilities
//   (VMVoicemailCapabilities.h); an archive that does not read refuses what carries it.
// - The flag changes are answered once they are on disk, before the carrier's server
//   hears of them; greetings and password changes are answered once the server took or
//   refused them, or with an error after their time-out: every request gets one answer.
// - A greeting is a VMGreeting (VMGreeting.h): {"type": 0 the default | 2 custom, "url":
//   its file ("" none), "duration": seconds}.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"
#include "platform/telephony/VMGreeting.h"
#include "platform/telephony/VMVoicemailCapabilities.h"
#include "platform/telephony/VMVoicemailStore.h"

namespace platform::ipc {
// A voicemail crosses as its dictionary; one that does not read refuses what carries it.
template <>
struct Codec<telephony::VMVoicemail> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const telephony::VMVoicemail& voicemail) { return Value(voicemail.dictionary()); }
  static std::optional<telephony::VMVoicemail> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    return telephony::VMVoicemail::fromDictionary(*d);
  }
};

// The capabilities cross as their keyed archive; one that cannot be archived goes as no
// bytes, which no client reads.
template <>
struct Codec<telephony::VMVoicemailCapabilities> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Data}; }
  static Value encode(const telephony::VMVoicemailCapabilities& capabilities) {
    auto archived = capabilities.archived();
    return Value(archived.ok() ? *archived : Data{});
  }
  static std::optional<telephony::VMVoicemailCapabilities> decode(const Value& v) {
    const auto* bytes = v.asData();
    if (!bytes) return std::nullopt;
    auto read = telephony::VMVoicemailCapabilities::unarchived(*bytes);
    if (!read.ok()) return std::nullopt;
    return std::move(*read);
  }
};

// A greeting crosses as its dictionary, and any dictionary reads as one (VMGreeting.h).
template <>
struct Codec<telephony::VMGreeting> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const telephony::VMGreeting& greeting) { return Value(greeting.dictionary()); }
  static std::optional<telephony::VMGreeting> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    return telephony::VMGreeting::fromDictionary(*d);
  }
};

template <>
struct Codec<telephony::VMMailboxGreeting> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const telephony::VMMailboxGreeting& mailbox) {
    return Value(mailbox.greeting ? mailbox.greeting->dictionary() : Dictionary{});
  }
  static std::optional<telephony::VMMailboxGreeting> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    if (d->empty()) return telephony::VMMailboxGreeting{};
    return telephony::VMMailboxGreeting{telephony::VMGreeting::fromDictionary(*d)};
  }
};
}  // namespace platform::ipc

namespace platform::telephony {

inline constexpr const char* kVMServiceName = "com.orvek.voicemail.cubrand";
inline constexpr const char* kVMClientEntitlement = "com.orvek.callnote.client";
// Posted once cubrand serves, so that clients that lost it connect again.
inline constexpr const char* kVMConnectionAvailableNotification = "com.orvek.voicemail.connectionavailable";

// Errors of a greeting request, as the client sees them (no details of the server's).
inline constexpr const char* kVMClientErrorDomain = "com.orvek.dralven";
enum VMClientError : std::int64_t {
  kVMErrorGreetingFetchFailed = 1034,
  kVMErrorGreetingSaveFailed = 1035,
};

struct VMServerHLNInterface {
  static constexpr const char* kInterfaceName = "com.orvek.voicemail.VMServerHLNProtocol";
  // () -> (capabilities, voicemails, subscribed, online, sync in progress)
  static constexpr ipc::Method<ipc::Returns<VMVoicemailCapabilities, std::vector<VMVoicemail>, bool, bool, bool>> kRequestInitialState{
      "requestInitialState"};
  static constexpr ipc::Method<ipc::OneWay> kSynchronize{"synchronize"};
  static constexpr ipc::Method<ipc::Returns<std::vector<VMVoicemail>>> kAllVoicemails{"allVoicemails"};
  // () -> (error or none, greeting; none when the mailbox has none of its own)
  static constexpr ipc::Method<ipc::ErrorFirst<VMMailboxGreeting>> kRetrieveVoicemailGreeting{"retrieveVoicemailGreeting"};
  static constexpr ipc::Method<ipc::ErrorFirst<>, VMGreeting> kSetVoicemailGreeting{"setVoicemailGreeting"};
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::vector<std::int64_t>> kSetTrashedForIdentifiers{"setTrashedForIdentifiers"};
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t> kRemoveVoicemailFromTrashWithIdentifier{
      "removeVoicemailFromTrashWithIdentifier"};
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t> kSetDeletedForIdentifier{"setDeletedForIdentifier"};
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::vector<std::int64_t>> kSetDeletedForIdentifiers{"setDeletedForIdentifiers"};
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t> kSetReadForIdentifier{"setReadForIdentifier"};
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::vector<std::int64_t>> kSetReadForIdentifiers{"setReadForIdentifiers"};
  static constexpr ipc::Method<ipc::OneWay, std::int64_t> kRetrieveDataForIdentifier{"retrieveDataForIdentifier"};
  static constexpr ipc::Method<ipc::ErrorFirst<>> kRemoveAllVoicemails{"removeAllVoicemails"};
  // (the mailbox's new password, 4 to 15 digits) -> (error or none); never logged
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::string> kChangePassword{"changePassword"};
  static constexpr ipc::Method<ipc::OneWay, std::int64_t> kReportTranscriptionProblemForIdentifier{
      "reportTranscriptionProblemForIdentifier"};
  static constexpr ipc::Method<ipc::OneWay, bool, std::int64_t> kReportTranscriptionRatedAccurate{
      "reportTranscriptionRatedAccurate"};
  static constexpr ipc::Method<ipc::Returns<bool>> kMailboxRequiresSetup{"mailboxRequiresSetup"};
  static constexpr ipc::Method<ipc::Returns<std::int64_t>> kMailboxGreetingState{"mailboxGreetingState"};
  static constexpr ipc::Method<ipc::Returns<std::int64_t>> kMaximumGreetingDuration{"maximumGreetingDuration"};
  static constexpr ipc::Method<ipc::Returns<std::int64_t>> kMinimumPasswordLength{"minimumPasswordLength"};
  static constexpr ipc::Method<ipc::Returns<std::int64_t>> kMaximumPasswordLength{"maximumPasswordLength"};
  static constexpr auto kMethods =
      std::tuple(kRequestInitialState, kSynchronize, kAllVoicemails, kRetrieveVoicemailGreeting, kSetVoicemailGreeting,
                 kSetTrashedForIdentifiers, kRemoveVoicemailFromTrashWithIdentifier, kSetDeletedForIdentifier,
                 kSetDeletedForIdentifiers, kSetReadForIdentifier, kSetReadForIdentifiers, kRetrieveDataForIdentifier,
                 kRemoveAllVoicemails, kChangePassword, kReportTranscriptionProblemForIdentifier,
                 kReportTranscriptionRatedAccurate, kMailboxRequiresSetup, kMailboxGreetingState, kMaximumGreetingDuration,
                 kMinimumPasswordLength, kMaximumPasswordLength);
};

// What cubrand pushes to each client.
struct VMClientHLNInterface {
  static constexpr const char* kInterfaceName = "com.orvek.voicemail.VMClientHLNProtocol";
  static constexpr ipc::Method<ipc::OneWay, VMVoicemailCapabilities> kSetCapabilities{"setCapabilities"};
  static constexpr ipc::Method<ipc::OneWay, std::vector<VMVoicemail>> kVoicemailsUpdated{"voicemailsUpdated"};
  static constexpr ipc::Method<ipc::OneWay, bool> kSetSubscribed{"setSubscribed"};
  static constexpr ipc::Method<ipc::OneWay, bool> kSetOnline{"setOnline"};
  static constexpr ipc::Method<ipc::OneWay, bool> kSetSyncInProgress{"setSyncInProgress"};
  static constexpr ipc::Method<ipc::OneWay, std::uint64_t> kSetStorageUsage{"setStorageUsage"};
  static constexpr auto kMethods =
      std::tuple(kSetCapabilities, kVoicemailsUpdated, kSetSubscribed, kSetOnline, kSetSyncInProgress, kSetStorageUsage);
};

}  // namespace platform::telephony

namespace platform::telephony {
// System notifications of the voicemail facility that cubrand is started for.
inline constexpr const char* kVMReloadServiceNotification = "com.orvek.voicemail.reloadservice";
inline constexpr const char* kVMMessageWaitingFallbackNotification = "com.orvek.voicemail.mwifallback";
inline constexpr const char* kVMVoicemailCallEndedNotification = "com.orvek.ringwell.quorvend.voicemailcallended";
inline constexpr const char* kVMRoamingSwitchChangedNotification = "com.orvek.radiohall.InternationalRoamingEDGE.changed";
inline constexpr const char* kVMSubscribedNotification = "com.orvek.voicemail.subscribed";
inline constexpr const char* kVMTranscribeAllNotification = "kVMVoicemailTranscriptionTaskTranscribeAllVoicemails";
}  // namespace platform::telephony
