// The activity sharing client: friend-sim's typed service "com.orvek.activitysharingd" (the
// friends of the phone's cloud account, their days and their invitations), ASClient over
// it, the friend-data cache under the device root and the friend list section manager the
// sharing tab and its badge read.
//
// Contract:
// - Friend records travel as encodeFriends() gives them; a reply that does not decode is
//   an error of kASErrorDomain (kASErrorGarbage), never an empty list.
// - The cache is one SQLite database; a refresh replaces its friends in one transaction,
//   so a process killed inside it leaves the old friends whole.
// - The section manager answers from the cache until a refresh succeeds; a failed, garbled
//   or unanswered refresh is logged and changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Service.h"

namespace platform::sqlite {
class Database;
}

namespace platform::activitysharing {

inline constexpr const char* kASFriendServiceName = "com.orvek.activitysharingd";
inline constexpr const char* kASErrorDomain = "com.orvek.activitysharing";
// The two services that carry an invitation, the cloud's preferred.
inline constexpr const char* kASNimbraServiceIdentifier = "com.orvek.activitysharing.service.cloud";
inline constexpr const char* kASPellinServiceIdentifier = "com.orvek.activitysharing.service.messaging";
// System-wide (platform/notify): friend-sim's friends or invitations changed.
inline constexpr const char* kASFriendsDidChangeNotification = "com.orvek.activitysharing.friends-changed";
// System-wide (platform/notify): the phone's cloud account for sharing went on or off.
inline constexpr const char* kASAccountStatusDidChangeNotification = "com.orvek.activitysharing.account-changed";
// In-process: the section manager's list changed.
inline constexpr const char* kASFriendListChangedNotificationKey = "ASFriendListChangedNotification";
inline constexpr const char* kASFriendCachePath = "/var/mobile/Library/ActivitySharing/friends.sqlite";
inline constexpr std::size_t kASMaxNumberOfFriends = 40;
// A refresh that friend-sim leaves unanswered this long is given up.
inline constexpr double kASRefreshTimeout = 10;

enum ASErrorCode : std::int64_t {
  kASErrorConfigured = 1,   // a device setting of friend-sim made the operation fail
  kASErrorGarbage = 2,      // a reply that does not read
  kASErrorAccountOff = 3,   // the phone's cloud account is off
  kASErrorNoAnswer = 4,     // friend-sim did not answer in time
  kASErrorCache = 5,        // the friend cache cannot be read or written
};

// One earlier day a friend shares: its date ("YYYY-MM-DD", the friend's calendar day) and values.
struct ASFriendDay {
  std::string date;
  double move = 0, moveGoal = 0, exerciseMinutes = 0, standHours = 0;
  std::vector<std::string> workouts;  // "HH:MM Title, details"
  bool operator==(const ASFriendDay&) const = default;
};

struct ASFriend {
  std::string identifier;  // [A-Za-z0-9-]{1,64}
  std::string name;
  bool invitedMe = false;  // an invitation awaiting this phone's answer
  double move = 0, moveGoal = 0, exerciseMinutes = 0, standHours = 0;  // the friend's today
  // Absent from older records (read as false, zero or none).
  bool invitedByMe = false;  // this phone's invitation awaiting the friend's answer
  bool muted = false;        // the friend's notifications are muted on this phone
  bool hidden = false;       // this phone hides its activity from the friend
  bool hidesFromMe = false;  // the friend hides their activity from this phone
  double exerciseGoal = 0, standGoal = 0;
  double steps = 0, pushes = 0;  // the friend's today, pushes for a wheelchair user
  std::vector<std::string> workouts;  // today's, as "HH:MM Title, details", sorted by start
  std::vector<std::string> badges;    // today's award titles
  std::vector<std::string> destinations;  // the addresses the friend is reached at, where known
  std::optional<double> relationshipStart;  // when the friendship began (seconds since 1970), where known
  std::vector<ASFriendDay> pastDays;  // the earlier days the friend shares, newest first; absent from older records
  // The shared day of a date, when the friend shares it.
  const ASFriendDay* dayWithDate(const std::string& date) const;

  Dictionary toDictionary() const;
  static Result<ASFriend> fromDictionary(const Dictionary& record);
  bool operator==(const ASFriend&) const = default;
};

bool ASIsValidFriendIdentifier(const std::string& identifier);
// "YYYY-MM-DD" with a month of 1 to 12 and a day of 1 to 31.
bool ASIsSharedDayDate(const std::string& date);
// The messaging application's URL addressed to the recipients (each percent-encoded), which
// the caller opens; nothing without a recipient.
std::optional<std::string> ASLaunchToMessagesURLWithRecipients(const std::vector<std::string>& recipients);
Result<Data> encodeFriends(const std::vector<ASFriend>& friends);
// Every record must read: one bad record refuses the whole reply.
Result<std::vector<ASFriend>> decodeFriends(const Data& bytes);

struct ASFriendServiceInterface {
  static constexpr const char* kInterfaceName = "com.orvek.activitysharingd.ASFriends";
  // () -> (error or none, the friends as encodeFriends gives them)
  static constexpr ipc::Method<ipc::ErrorFirst<Data>> kFriends{"friends"};
  // () -> (error or none, whether the phone's cloud account is on)
  static constexpr ipc::Method<ipc::ErrorFirst<bool>> kAccountStatus{"accountStatus"};
  // (address) -> (error or none, the invited friend's identifier): an invitation friend-sim
  // holds until the friend answers (`friend-sim accept|ignore`); one address, one invitation.
  static constexpr ipc::Method<ipc::ErrorFirst<std::string>, std::string> kSendInvitation{"sendInvitation"};
  // (action, friend identifier) -> (error or none, done): accept, ignore, withdraw, remove,
  // hide, show, mute, unmute.
  static constexpr ipc::Method<ipc::ErrorFirst<bool>, std::string, std::string> kFriendAction{"friendAction"};
  // (service, addresses) -> (error or none, those of the addresses the service can carry an
  // invitation to): kASNimbraServiceIdentifier or kASPellinServiceIdentifier.
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<std::string>>, std::string, std::vector<std::string>> kReachability{
      "reachability"};
  // (date "YYYY-MM-DD") -> (error or none, whether more than one of the user's devices
  // shares activity data for that day).
  static constexpr ipc::Method<ipc::ErrorFirst<bool>, std::string> kMultipleDevicesSharing{"multipleDevicesSharing"};
  static constexpr auto kMethods =
      std::tuple(kFriends, kAccountStatus, kSendInvitation, kFriendAction, kReachability, kMultipleDevicesSharing);
};

class ASClient {
 public:
  static std::shared_ptr<ASClient> create();
  ~ASClient();
  // The callback runs once, on the client's own queue.
  void fetchFriends(std::function<void(Result<std::vector<ASFriend>>)> completion);
  void fetchAccountStatus(std::function<void(Result<bool>)> completion);
  void sendInvitation(const std::string& address, std::function<void(Result<std::string>)> completion);
  void performAction(const std::string& action, const std::string& identifier, std::function<void(Status)> completion);
  void queryReachability(const std::string& service, const std::vector<std::string>& addresses,
                         std::function<void(Result<std::vector<std::string>>)> completion);
  // Whether several of the user's devices share activity data for the day ("YYYY-MM-DD").
  void fetchAreMultipleDevicesSharingData(const std::string& date, std::function<void(Result<bool>)> completion);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class ASFriendCache {
 public:
  // A database that does not open or read is an error, never an empty cache.
  static Result<std::unique_ptr<ASFriendCache>> open(const std::filesystem::path& path);
  ~ASFriendCache();
  Result<std::vector<ASFriend>> load();
  // All the friends, replaced in one transaction.
  Status replace(const std::vector<ASFriend>& friends);

 private:
  explicit ASFriendCache(std::unique_ptr<sqlite::Database> db);
  std::unique_ptr<sqlite::Database> db_;
};

// Runs on the main queue.
class ASFriendListSectionManager : public std::enable_shared_from_this<ASFriendListSectionManager> {
 public:
  ASFriendListSectionManager(std::shared_ptr<ASClient> client, std::filesystem::path cachePath);
  // Reads the cache (logged when it cannot be), then asks friend-sim.
  void start();
  // `ended` runs on the main queue once this refresh (or a newer one that took its place)
  // has its answer, its failure or its timeout, whichever comes first.
  void refresh(double timeoutSeconds = kASRefreshTimeout, std::function<void()> ended = {});
  const std::vector<ASFriend>& friends() const { return friends_; }
  std::size_t numberOfFriendsWithInvitesAwaitingResponseFromMe() const;
  // How many more friends the list may take: those who share and those the user invited
  // count, invitations awaiting the user's answer do not (each is checked again when it is
  // accepted), so people inviting the user never keep a list short of the limit from
  // inviting anyone.
  std::size_t numberOfNewFriendsAllowed() const {
    const std::size_t counted = friends_.size() - numberOfFriendsWithInvitesAwaitingResponseFromMe();
    return counted >= kASMaxNumberOfFriends ? 0 : kASMaxNumberOfFriends - counted;
  }
  // Whether the list is full: no invitation may be sent or accepted.
  bool hasReachedMaxNumberOfFriends() const { return numberOfNewFriendsAllowed() == 0; }
  const ASFriend* friendWithIdentifier(const std::string& identifier) const;
  // The addresses of every listed friend, invited ones included.
  std::vector<std::string> allDestinationsForActiveOrPendingFriends() const;
  // The last refresh's failure, cleared by a success.
  const std::optional<Error>& lastError() const { return lastError_; }
  std::size_t refreshesEnded() const { return ended_; }
  // Called on the main queue after each change of the list.
  std::function<void()> onChange;
  // Both refresh the list once friend-sim took them; `done` (main queue) gets the outcome.
  // An action's friend must be listed, and an address is 1 to 254 bytes without control
  // characters; anything else is refused without asking friend-sim.
  void sendInvitation(const std::string& address, std::function<void(Status)> done);
  void performAction(const std::string& action, const std::string& identifier, std::function<void(Status)> done);
  const std::shared_ptr<ASClient>& client() const { return client_; }

 private:
  void answered(std::uint64_t generation, Result<std::vector<ASFriend>> result);
  std::shared_ptr<ASClient> client_;
  std::filesystem::path cachePath_;
  std::unique_ptr<ASFriendCache> cache_;
  std::vector<ASFriend> friends_;
  std::optional<Error> lastError_;
  std::uint64_t generation_ = 0;
  std::size_t ended_ = 0;
  std::vector<std::function<void()>> endedHandlers_;
};

}  // namespace platform::activitysharing
