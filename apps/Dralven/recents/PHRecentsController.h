// The recents model: the calls of the call history as the recents tab shows them, each row
// standing for a run of calls of one caller, with its display item (name, label, count,
// date, glyph) named from the contacts, and the count of unread missed calls.
//
// Contract:
// - A row's title is its caller's contact name, else (for a number not withheld) the
//   business the metadata cache's maps entry names, else the network's name of the
//   caller, else the caller's number formatted, else "No Caller ID" for a withheld number
//   and "Unknown Caller" otherwise. Without a contact the label is the call directory's,
//   else the number's region, else "unknown".
// - The calls are telephonyd's (kRecentCalls, through the app's call center:
//   defaultCallCenter), newest first; a run of consecutive calls of the same caller that
//   are all missed or all not missed is one row (PHRecentCall), whose item shows the run's
//   count and its newest date. The first list is asked for as the model is made and shown
//   when telephonyd answers; until then the model holds no rows.
// - The model asks again at each kCHRecentCallsChangedNotification (any process's change)
//   and drops its contacts at each contacts change; when its rows changed (or the contacts
//   did) it then posts
//   kPHRecentsControllerRecentCallsDidChangeNotification, and when the unread count changed
//   kPHRecentsControllerUnreadCallCountDidChangeNotification, on the main queue with the
//   model as object.
// - Deletions and read marks go to telephonyd, which makes each in one transaction and
//   announces it with kCHRecentCallsChangedNotification so every process sees it: a row's
//   deletion deletes exactly the calls of its run. A change answers once the model has
//   read the history it left; one telephonyd refused (or that did not reach it) answers
//   its error and changes nothing the model shows.
// - A history telephonyd cannot read, or a telephonyd that does not answer, is no empty
//   list: the model keeps what it showed and logs the error. A damaged history set aside
//   (with a fresh one in its place, CHCallHistory.h) leaves a notice beside it: the model
//   holds it from its next answer until the list has told it (historySetAsideWasTold),
//   which removes it, so it is told once.
// - The state lives on the model's serial queue; reads from elsewhere wait for it. A read
//   or an item asked from inside the model's own queue is a broken contract: the assertion
//   line "** TUAssertion failure: %@" is logged and nothing is answered.
// - The contacts are read once, ahead, beside the first list (and again after each change),
//   and the contact of each caller is cached by caller id and handle type, including
//   "no contact", until the contacts change. The contacts and the index of their numbers
//   are kept for the process beside the models: a new model takes them while the store's
//   generation is the one they were read at, and each contacts change notice drops them.
//   Numbers go to the log as private values.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Archive.h"
#include "platform/base/DamagedDatabase.h"
#include "platform/base/Result.h"
#include "platform/contacts/Contact.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUMetadataCache.h"

namespace dralven {

struct PHRecentsContactsIndex;

inline constexpr const char* kPHRecentsControllerRecentCallsDidChangeNotification = "PHRecentsControllerRecentCallsDidChangeNotification";
inline constexpr const char* kPHRecentsControllerUnreadCallCountDidChangeNotification =
    "PHRecentsControllerUnreadCallCountDidChangeNotification";
inline constexpr const char* kPHRecentsCountry = "US";

// One row: a run of calls of one caller, newest first.
struct PHRecentCall {
  std::vector<platform::telephony::CHRecentCall> occurrences;
  const platform::telephony::CHRecentCall& latest() const { return occurrences.front(); }
  const std::string& uniqueID() const { return latest().uniqueID; }
  const std::string& callerID() const { return latest().callerID; }
  std::size_t numberOfOccurrences() const { return occurrences.size(); }
  bool isMissed() const { return latest().status == platform::telephony::CHCallStatus::Missed; }
  bool isUnread() const;
  std::vector<std::string> uniqueIDs() const;
};

// The runs of a newest-first list of calls.
std::vector<PHRecentCall> PHCoalesceRecentCalls(std::vector<platform::telephony::CHRecentCall> calls);

// What a row shows. Archived with the platform's keyed archive under its class name.
class PHRecentsItem : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "PHRecentsItem";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<PHRecentsItem> initWithCoder(platform::archive::KeyedUnarchiver& coder);
  static platform::Result<std::shared_ptr<PHRecentsItem>> fromArchive(const platform::Data& data);

  std::string localizedTitle;
  std::string localizedSubtitle;
  std::optional<std::string> localizedCount;  // "(3)"; none for a single call
  double date = 0;
  std::string glyph;  // "tty-relay", "tty-direct" (first), "outgoing-audio", "outgoing-video" or ""
};

class PHRecentsController : public std::enable_shared_from_this<PHRecentsController> {
 public:
  static std::shared_ptr<PHRecentsController> create();
  ~PHRecentsController();

  std::vector<PHRecentCall> recentCalls();
  // The same list without a copy of it.
  std::shared_ptr<const std::vector<PHRecentCall>> sharedRecentCalls();
  std::uint64_t unreadCallCount();
  // The item of a row (built once per list, from the row's whole run); nothing when asked
  // from the model's queue.
  std::shared_ptr<const PHRecentsItem> itemForRecentCall(const PHRecentCall& call);
  std::optional<platform::contacts::CNContact> contactForRecentCall(const PHRecentCall& call);

  // Each answers on the main queue once telephonyd has the change (or refused it).
  void deleteRecentCalls(const std::vector<PHRecentCall>& calls, std::function<void(platform::Status)> done = {});
  void deleteAllRecentCalls(std::function<void(platform::Status)> done = {});
  void markRecentCallsAsRead(std::function<void(platform::Status)> done = {});
  // The same for the audio calls only; video calls keep their unread mark.
  void markRecentAudioCallsAsRead(std::function<void(platform::Status)> done = {});
  // True when the history's rule makes `next` (the record after `row`) part of `row`'s run:
  // then its calls are appended to `row`, whose item is built again at the next ask. False,
  // and nothing changed, otherwise, and when asked from the model's own queue.
  bool coalesceRecentCall(PHRecentCall& row, const PHRecentCall& next);
  // Asks telephonyd for the history again now (as its notice does).
  void reload();
  // The notice of a damaged history set aside, until it was told; nothing when asked from
  // the model's own queue.
  std::optional<platform::files::DamagedDatabaseNotice> historySetAside();
  // Removes the notice: it was told.
  void historySetAsideWasTold();
  // The kinds of calls the list holds (PHCallHistoryOptions bits of PhoneApplication.h; all
  // until set): a change reads the history again and announces the new list.
  void setCallHistoryOptions(std::uint64_t options);
  std::uint64_t callHistoryOptions() const { return options_.load(); }
  // The option bit a call of the provider needs: the telephony provider's (and its
  // voicemail's) 4, a video call's 2, any other provider's 8.
  static std::uint64_t callHistoryOptionOfProvider(const std::string& provider);
  // A call's option: the provider's, except that the video-call service's audio calls are
  // option 1 and its video calls option 2.
  static std::uint64_t callHistoryOptionOfCall(const platform::telephony::CHRecentCall& call);
  static bool isVideoCallProvider(const std::string& provider);
  // The caller metadata that names callers without a contact: a business's name, else the
  // network's name, else the number; rows are built again as each update of it finishes.
  void setMetadataCache(std::shared_ptr<platform::telephony::TUMetadataCache> cache);
  // The cache set last, read on the model's queue (none from inside it).
  std::shared_ptr<platform::telephony::TUMetadataCache> metadataCache() const;

  std::shared_ptr<platform::dispatch::Queue> queue() const { return queue_; }
  // The call center the recents screens made without the app's services (the calls tables)
  // reach telephonyd's history through: the one the application class was registered with
  // (DralvenApplication::registerClass), else none, and then the process's center on the bus.
  static void setDefaultCallCenter(std::shared_ptr<platform::telephony::TUCallCenter> center);
  static std::shared_ptr<platform::telephony::TUCallCenter> defaultCallCenter();
  // Deletions and read marks of every model not yet answered.
  static std::size_t pendingStoreChanges();
  // How many contacts-store reads the model has made (for tests of its cache).
  std::size_t contactFetchCount() const { return contactFetches_.load(); }

  struct Private {};
  explicit PHRecentsController(Private);

 private:
  void start();
  // Asks telephonyd for the calls; `then` runs on the queue once the answer was taken (or
  // dropped). On the queue.
  void fetchRecentCalls(std::function<void()> then = {});
  // An answer, unless a later ask's was taken already. On the queue.
  void applyRecentCalls(std::uint64_t asked, platform::Result<std::vector<platform::telephony::CHRecentCall>> calls);
  // The first ask, once, on the queue.
  void ensureFirstFetch();
  std::optional<platform::contacts::CNContact> contactFor(const std::string& callerID);  // on the queue
  std::shared_ptr<const PHRecentsItem> buildItem(const PHRecentCall& call);            // on the queue
  bool refuseOnQueue(const char* what) const;
  void postOnMain(const char* name);
  void changeHistory(const char* what,
                     std::function<void(platform::telephony::TUCallCenter&, std::function<void(platform::Status)>)> change,
                     std::function<void(platform::Status)> done);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<const std::vector<PHRecentCall>> recentCalls_ = std::make_shared<const std::vector<PHRecentCall>>();
  std::uint64_t unreadCallCount_ = 0;
  std::optional<platform::files::DamagedDatabaseNotice> setAside_;  // on the queue
  std::map<std::string, std::shared_ptr<const PHRecentsItem>> itemCache_;
  std::map<std::string, std::optional<platform::contacts::CNContact>> contactCache_;
  // The contacts with their numbers' index, shared by the models of the process (see
  // PHRecentsContactsIndex in the source).
  std::shared_ptr<const struct PHRecentsContactsIndex> contacts_;
  // The contacts read ahead while the first list is read: by a worker, or by the first
  // item that needs them when no worker has started yet (the same read, on whichever thread
  // comes first, so a busy machine's late worker is never waited for).
  std::shared_ptr<struct PHRecentsContactsReadAhead> contactsAhead_;
  bool fetched_ = false;  // on the queue
  std::uint64_t fetchesAsked_ = 0, fetchApplied_ = 0;  // on the queue
  std::atomic<std::size_t> contactFetches_{0};
  std::atomic<std::uint64_t> options_{15};
  int historyToken_ = -1, contactsToken_ = -1;
  std::shared_ptr<platform::telephony::TUMetadataCache> metadataCache_;  // on the queue
  std::uint64_t metadataObserver_ = 0;                                     // on the main queue
  void requestMetadata();                                                  // on the queue
};

}  // namespace dralven
