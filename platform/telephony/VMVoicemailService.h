// The voicemail service: the phone's side of the carrier's voicemail server, hosted by
// cubrand. It keeps the voicemail store (VMVoicemailStore.h) in step with the mailbox over
// its own link to the carrier's network (the mailbox link, beside telephonyd's call link),
// uploads and downloads the greeting, changes the password and tells the server what the
// user read, trashed and deleted. Each request is a task whose end is announced to the
// observers as kVMServiceTaskEnded (or kVMServiceTaskCancelled) with its task type.
//
// Contract:
// - Everything runs on the queue it was made with; the link's lines are read on a thread
//   of their own and handed to it.
// - The mailbox link: "VMHELLO" opens a sync, which the server answers with "MAILBOX
//   setup|ready", every message it holds ("VOICEMAIL UID SENDER FLAGS TRANSCRIPT AUDIO")
//   and "VMSYNCED". A message is stored once; then the store's flags of every message are
//   told to the server, so that a change made while the link was down (or cubrand died
//   between the store and the server) reaches it at the next sync.
// - A custom greeting being saved waits in the store's folder as kVMPendingGreetingFile
//   until the server took or refused it; a restarted service sends it again at its sync.
// - A message or greeting whose audio is no AMR-NB is refused with nothing written; a
//   line that does not read is logged and dropped, and the link serves on.
// - The link connects to the device setting kTUNetworkAddressKey (loopback only) and,
//   while down, tries again after kVMReconnectInterval seconds, twice as long after each
//   failure up to kVMReconnectIntervalLimit; only the first failure of a run is logged.
// - Passwords go to the server only, never to a log or a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/VMVoicemailStore.h"

namespace platform::telephony {

class CarrierLink;
namespace carrier {
class Binding;
}

// In-process notifications of the service, to its observers.
inline constexpr const char* kVMServiceTaskEnded = "VMServiceTaskEnded";
inline constexpr const char* kVMServiceTaskCancelled = "VMServiceTaskCancelled";
inline constexpr const char* kVMServiceSubscriptionStatusChanged = "VMServiceSubscriptionStatusChanged";
inline constexpr const char* kVMServiceOnlineStateChanged = "VMServiceOnlineStateChanged";
inline constexpr const char* kVMServiceNewService = "VMServiceNewService";
inline constexpr const char* kVMServiceSyncStatusChanged = "VMServiceSyncStatusChanged";
inline constexpr const char* kVMServiceMailboxUsageChanged = "VMServiceMailboxUsageChanged";
// User-info keys of the task notifications and the usage notification.
inline constexpr const char* kVMTaskTypeKey = "taskType";
inline constexpr const char* kVMTaskErrorKey = "error";  // {"domain", "code", "description"}
inline constexpr const char* kVMTaskWillBeRetriedKey = "willBeRetried";
inline constexpr const char* kVMTaskSuppressErrorKey = "suppressError";
// The share of the carrier's mailbox in use, in percent, as its server last told it.
inline constexpr const char* kVMMailboxUsageKey = "mailboxUsage";

enum VMTaskType : std::int64_t {
  kVMTaskGreetingFetch = 3,
  kVMTaskPasswordChange = 5,
  kVMTaskGreetingSaveCustom = 6,
  kVMTaskGreetingSaveDefault = 7,
};
// Errors of kVMErrorDomain from the service.
enum VMServiceError : std::int64_t {
  kVMServiceErrorNoLink = 20,
  kVMServiceErrorRefused = 21,
  kVMServiceErrorPasswordInvalid = 1024,
  kVMServiceErrorGreetingNotOnServer = 1033,
};

inline constexpr const char* kVMGreetingFile = "greeting.amr";
inline constexpr const char* kVMPendingGreetingFile = "greeting-pending.amr";
inline constexpr double kVMReconnectInterval = 2.0;
inline constexpr double kVMReconnectIntervalLimit = 16.0;
// A sync the server leaves unfinished stops holding the clients' first requests after this.
inline constexpr double kVMSyncTimeout = 15.0;
inline constexpr std::int64_t kVMMaximumGreetingSeconds = 180;

class VMVoicemailService : public std::enable_shared_from_this<VMVoicemailService> {
 public:
  using Observer = std::function<void(const std::string& name, const Dictionary& userInfo)>;
  // The store's folder: kVMVoicemailFolder under the device root when none is given.
  static std::shared_ptr<VMVoicemailService> create(std::shared_ptr<dispatch::Queue> queue, std::filesystem::path folder = {});
  ~VMVoicemailService();
  void stop();

  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t token);

  Result<VMVoicemailStore*> store();
  const std::filesystem::path& folder() const { return folder_; }
  // The greeting's file, empty when the mailbox has the default greeting.
  std::filesystem::path greetingPath() const;

  std::int64_t capabilityBits() const { return 3; }  // 1 password, 2 greeting
  bool mailboxRequiresSetup() const { return mailboxRequiresSetup_; }
  std::int64_t mailboxGreetingType() const;
  std::int64_t maximumGreetingDuration() const { return kVMMaximumGreetingSeconds; }
  std::int64_t minimumPasswordLength() const { return 4; }
  std::int64_t maximumPasswordLength() const { return 15; }
  bool transcriptionAvailable() const { return true; }
  bool isSubscribed() const { return subscribed_; }
  // What the server last told of its mailbox's use, in percent; nothing until it did.
  std::optional<std::uint64_t> mailboxUsage() const { return mailboxUsage_; }
  bool isOnline() const;
  bool isSyncInProgress() const { return syncing_; }
  // Whether the carrier's parameters leave the roaming switch out of voicemail.
  bool ignoresRoamingSwitch() const { return true; }

  void synchronize(bool userInitiated);
  // Runs the block once the sync under way ended (at once when none is): what a client
  // asks first is answered from the mailbox as the server has it.
  void whenSynced(std::function<void()> block);
  bool isGreetingFetchInProgress() const { return fetching_; }
  void retrieveGreeting();
  void setGreeting(std::int64_t type, const Data& audio, std::uint64_t seconds);
  void changePassword(const std::string& password);
  // The store's flags of the messages, told to the server.
  void tellFlags(const std::vector<VMVoicemail>& messages);
  void retrieveData(std::int64_t identifier);
  void reportTranscriptionProblem(std::int64_t identifier);
  void reportTranscriptionRating(bool accurate, std::int64_t identifier);

  // Telephony events.
  void dataAvailabilityChanged();
  void handleMessageIndicator(const Dictionary& userInfo);
  void simChanged();
  void smsServiceCentreAvailable();
  void smsReady(bool ready);
  void carrierBundleChanged();
  void dataRoamingChanged();
  void subscriptionStateChanged();
  void retranscribeAll();
  // The service's own reload: the mailbox starts over, the store with it.
  void reloadService();

  // For tests: lines go to the sink instead of the network, and come in by networkLine.
  void setLineSink(std::function<bool(const std::string&)> sink);
  void networkLine(const std::string& line);
  // The mailbox's verbs (CarrierLine.h) this end does not read; none.
  std::vector<std::string> unboundCarrierVerbs();
  // To the observers, as the service's own notifications go (a task a test ends by hand).
  void postNotification(const std::string& name, const Dictionary& userInfo) { post(name, userInfo); }

  struct Private {};
  VMVoicemailService(Private, std::shared_ptr<dispatch::Queue> queue, std::filesystem::path folder);

 private:
  void post(const std::string& name, const Dictionary& userInfo = {});
  void endTask(std::int64_t type, std::optional<Error> error);
  bool ensureLink();
  bool sendLine(const std::string& line);
  void linkClosed(const CarrierLink* closed);
  // The mailbox's lines this end reads, bound on first use.
  const carrier::Binding& binding();
  void scheduleReconnect();
  void storeMessage(const std::vector<std::string>& fields);
  // The user rated the transcript (or reported a problem with it): it is not asked again.
  void markTranscriptionRated(std::int64_t identifier);
  void synced();
  void sendPendingGreeting();
  void greetingAnswer(const std::string& word);
  void greetingIs(const std::string& word);

  std::shared_ptr<dispatch::Queue> queue_;
  std::filesystem::path folder_;
  std::unique_ptr<VMVoicemailStore> store_;
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextObserver_ = 1;
  bool mailboxRequiresSetup_ = false;
  bool subscribed_ = false;
  std::optional<std::uint64_t> mailboxUsage_;
  bool syncing_ = false;
  bool fetching_ = false;
  bool passwordPending_ = false;
  std::int64_t greetingPendingType_ = -1;  // the save the server has not answered, -1 none
  bool reconnectScheduled_ = false;
  double reconnectDelay_ = kVMReconnectInterval;
  std::function<bool(const std::string&)> sink_;
  std::vector<std::function<void()>> afterSync_;
  std::uint64_t syncGeneration_ = 0;
  void runAfterSync();

  mutable std::mutex writeLock_;
  std::shared_ptr<CarrierLink> link_;
  std::unique_ptr<carrier::Binding> binding_;
  std::atomic<bool> stopping_{false};
};

}  // namespace platform::telephony
