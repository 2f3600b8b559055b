// The voicemail tab's model: the voicemail messages cubrand serves (inbox, deleted and
// blocked alike, newest first), the sender's display texts, and the user's read, trash,
// restore and delete actions, which go to cubrand's store (and from there to the carrier's
// server).
//
// Contract:
// - The list is read at creation and comes again with each list cubrand pushes; every
//   new list, and every change that invalidates the texts, posts
//   kDVVoicemailControllerMessagesDidChangeNotification on the main queue with the model as
//   object. A store that does not answer keeps the last list and sets loadError(); it is
//   never taken as empty.
// - Titles: the sender's contact name, else the formatted number, else "Unknown"; the
//   subtitle is the contact's label of that number, else the caller metadata's call
//   directory, suggestion or region text, else "DVVOICEMAIL_TABLE_VIEW_CELL_SUBTITLE_UNKNOWN".
//   Both are cached per message until the contacts, the locale or the metadata change; each
//   new list asks the metadata cache about its senders.
// - The contacts are read off the main queue: at the first title asked and after each
//   contacts change. Until the first read answers a title is the number (and not cached);
//   after a change the names read before stay until the new read answers. Either answer
//   posts the change notification. A store that does not read keeps what was read before.
// - Actions change nothing here: the store's next list shows them. Their completion comes
//   on the main queue with cubrand's answer; pendingStoreActions() counts the ones not
//   yet answered, for scripts that must not end the app before they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/telephony/TUMetadataCache.h"
#include "platform/telephony/VMVoicemailClient.h"
#include "platform/telephony/VMVoicemailStore.h"

namespace dralven {

inline constexpr const char* kDVVoicemailControllerMessagesDidChangeNotification = "DVVoicemailControllerMessagesDidChangeNotification";
// Posted on the main queue, with the model as object, when the voicemail service goes
// offline or comes back.
inline constexpr const char* kDVVoicemailControllerOnlineStatusDidChangeNotification = "DVVoicemailControllerOnlineStatusDidChangeNotification";

// Posted on the main queue, with the model as object, when cubrand says the mailbox's
// visual-voicemail subscription, or how full the mailbox is, changed.
inline constexpr const char* kDVVoicemailControllerSubscriptionStatusDidChangeNotification = "DVVoicemailControllerSubscriptionStatusDidChangeNotification";
inline constexpr const char* kDVVoicemailControllerStorageUsageDidChangeNotification = "DVVoicemailControllerStorageUsageDidChangeNotification";
// Posted on the main queue, with the model as object, when cubrand's capabilities turn
// transcription on or off.
inline constexpr const char* kDVVoicemailControllerTranscriptionAvailabilityDidChangeNotification =
    "DVVoicemailControllerTranscriptionAvailabilityDidChangeNotification";

struct DVVoicemail {
  std::int64_t identifier = 0;
  std::string remoteUID;
  std::string senderDestinationID;
  double date = 0;
  double duration = 0;
  std::int64_t flags = 0;
  std::string transcript;
  double transcriptConfidence = 1;
  std::int64_t transcriptConfidenceRating = 0;
  std::vector<platform::telephony::VMTranscriptSegment> transcriptSegments;
  bool transcriptionRated = false;
  std::filesystem::path dataURL;
  bool isRead() const { return flags & platform::telephony::kVMFlagRead; }
  bool isDeleted() const { return flags & platform::telephony::kVMFlagDeleted; }
  bool isBlocked() const { return (flags & platform::telephony::kVMFlagBlocked) && !isDeleted(); }
  bool isTrashed() const { return (flags & platform::telephony::kVMFlagTrashed) && !isDeleted() && !isBlocked(); }
  bool isInInbox() const { return !isTrashed() && !isDeleted() && !isBlocked(); }
  bool isDataAvailable() const;
  static std::optional<DVVoicemail> fromDictionary(const platform::Dictionary& d);
};

class DVVoicemailController : public std::enable_shared_from_this<DVVoicemailController> {
 public:
  using Completion = std::function<void(platform::Status)>;
  static std::shared_ptr<DVVoicemailController> create(std::shared_ptr<platform::telephony::VMVoicemailClient> center = nullptr);
  ~DVVoicemailController();

  const std::shared_ptr<platform::telephony::VMVoicemailClient>& voicemailClient() const { return center_; }
  std::vector<DVVoicemail> messages() const;
  std::vector<DVVoicemail> messagesPassingTest(const std::function<bool(const DVVoicemail&)>& test) const;
  std::optional<DVVoicemail> messageForIdentifier(std::int64_t identifier) const;
  bool loaded() const;
  // Whether the voicemail service reaches the carrier's mailbox; true until it said
  // otherwise (and for a model without a service). Read on the main queue.
  bool isOnline() const { return online_; }
  void setOnline(bool online);
  std::optional<platform::Error> loadError() const;
  // Whether the voicemail service transcribes messages, as its capabilities last said:
  // false until it said (and for a model without a service). Read on the main queue.
  bool isTranscriptionEnabled() const;
  void setTranscriptionEnabled(bool enabled);
  // Whether the mailbox is subscribed to visual voicemail: true until cubrand said it is
  // not (and for a model without a service), so a launch never shows the out-of-order
  // screen before cubrand answered. Read on the main queue.
  bool isSubscribed() const { return subscribed_; }
  void setSubscribed(bool subscribed);
  // How full the mailbox is, in percent: 0 until cubrand said. Read on the main queue.
  std::uint64_t storageUsage() const { return storageUsage_; }
  void setStorageUsage(std::uint64_t usage);

  std::string localizedTitleForMessage(const DVVoicemail& message);
  // The name of the sender's contact, from the contacts the titles read (none before they
  // answered, or for a number nobody has).
  std::optional<std::string> contactNameForMessage(const DVVoicemail& message) const;
  // What the caller metadata says of the sender's region, if anything.
  std::optional<std::string> geoLocationForMessage(const DVVoicemail& message) const;
  std::string localizedSubtitleForMessage(const DVVoicemail& message);
  // The caller-metadata cache the tabs share; none leaves subtitles to the contacts.
  void setMetadataCache(std::shared_ptr<platform::telephony::TUMetadataCache> cache);
  // Whether a read of the contacts for the titles is under way. Read on the main queue.
  bool contactsLoadPending() const { return contactsLoading_; }

  void markMessagesAsRead(const std::vector<DVVoicemail>& messages, Completion done = {});
  void trashMessages(const std::vector<DVVoicemail>& messages, Completion done = {});
  void moveMessagesToInbox(const std::vector<DVVoicemail>& messages, Completion done = {});
  void deleteMessages(const std::vector<DVVoicemail>& messages, Completion done = {});
  // The user's word on a transcript, and a transcript sent for analysis as a problem, told
  // to the voicemail service without an answer.
  void reportTranscriptionRatedAccurate(const DVVoicemail& message, bool accurate);
  void reportTranscriptionProblem(const DVVoicemail& message);
  static std::size_t pendingStoreActions();

  void reload();
  // For tests: the list as if the store had answered it, and a stand-in for cubrand's
  // flag changes (identifiers, flags set, flags cleared).
  void setMessages(std::vector<DVVoicemail> messages);
  void setLoadError(platform::Error error);
  using ActionHandler = std::function<void(const std::vector<std::int64_t>&, std::int64_t, std::int64_t, Completion)>;
  void setActionHandler(ActionHandler handler) { actionHandler_ = std::move(handler); }

  struct Private {};
  DVVoicemailController(Private, std::shared_ptr<platform::telephony::VMVoicemailClient> center);

 private:
  void start();
  void change(const std::vector<DVVoicemail>& messages, std::int64_t set, std::int64_t clear, Completion done);
  void postChange();
  void contactsChanged();
  void localeChanged();
  void loadContacts();

  std::shared_ptr<platform::telephony::VMVoicemailClient> center_;
  ActionHandler actionHandler_;
  mutable std::mutex lock_;
  std::vector<DVVoicemail> messages_;
  bool loaded_ = false;
  std::optional<platform::Error> loadError_;
  std::map<std::string, std::string> titles_, subtitles_;
  struct ContactName {
    std::string name, label;
  };
  std::optional<std::map<std::string, ContactName>> contacts_;  // by the number's last ten digits
  bool contactsLoading_ = false;
  std::shared_ptr<platform::telephony::TUMetadataCache> metadataCache_;
  std::uint64_t metadataObserver_ = 0;
  std::uint64_t contactsGeneration_ = 0;
  int voicemailToken_ = -1, contactsToken_ = -1;
  std::uint64_t pushObserver_ = 0, onlineObserver_ = 0, localeObserver_ = 0, mailboxObserver_ = 0;
  bool online_ = true;
  bool subscribed_ = true;
  bool transcriptionEnabled_ = false;
  std::uint64_t storageUsage_ = 0;
  std::uint64_t reloads_ = 0;
};

}  // namespace dralven
