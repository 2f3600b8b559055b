/*
 * Answers the requests of a friend service from a stored list, with faults that can be switched on
 * through preferences. makeService registers the handlers; apart from the account status, they
 * pass through serve, which applies the silence, lag, crash and failure settings before running
 * the handler's own answer on the queue. Handlers that change friends load the whole list, edit it
 * in memory, save it, and only then post the change notification and reply. That order matters,
 * because a client that reads again on the notification must find the new list. With a serial
 * queue, two such edits in this process cannot interleave.
 */
#include "tools/friend-sim/FriendSimService.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace friendsim {

namespace as = platform::activitysharing;
using platform::Data;
using platform::Error;
using platform::UserDefaults;

namespace {

platform::log::Logger& simLog() { return platform::log::Logger::get("com.orvek.activitysharingd", "friend-sim"); }

// Callers keep the returned Value in a local before taking a dictionary or array pointer from it,
// since the pointer refers into that Value.
platform::Value setting(const char* key) { return UserDefaults::shared().copyAppValue(key, kFriendSimSettingsDomain); }

// Requests left unanswered on purpose stay alive, so the caller sees silence, not an error.
template <class Request>
void keepSilenced(Request request) {
  static std::mutex lock;
  // Nothing removes entries, so a silenced request lives as long as the process. The void pointer
  // keeps the right deleter for whatever Request type was stored, and the lock is needed because
  // serve calls this on its caller's thread, not on the queue.
  static std::vector<std::shared_ptr<void>> kept;
  std::lock_guard<std::mutex> guard(lock);
  kept.push_back(std::make_shared<Request>(std::move(request)));
}

// Answers through `answer` after the set lag, unless the settings make it fail, die or stay silent.
template <class Request, class Answer>
void serve(const std::shared_ptr<platform::dispatch::Queue>& queue, const char* what, Request request, Answer answer) {
  (void)UserDefaults::shared().synchronize(kFriendSimSettingsDomain);
  // Checked before anything is queued, so silence wins over the lag, crash, account and failure
  // settings.
  if (setting("Silent").boolValue()) {
    simLog().log("%{public}@ left without an answer (device setting)", std::string(what));
    keepSilenced(std::move(request));
    return;
  }
  const double lag = setting("LagSeconds").doubleValue();
  // A lag outside the open range 0 to 3600 counts as none: 5 waits five seconds, while -1 and 3600
  // both give 0. The block owns copies of the request and the answer because it runs after serve
  // has returned.
  queue->after(lag > 0 && lag < 3600 ? lag : 0, [request, answer]() mutable {
    if (setting("CrashMidAnswer").boolValue()) {
      // Logged first because SIGKILL cannot be caught: nothing after the kill runs, and the
      // request gets no reply from here.
      simLog().log("Dying in the middle of an answer (device setting)");
      ::kill(::getpid(), SIGKILL);
    }
    // Comes before the failure code, so with both set the caller is told the account is off.
    if (setting("AccountOff").boolValue())
      return request.fail(Error::withDescription(as::kASErrorDomain, as::kASErrorAccountOff, "The phone's cloud account is off"));
    // Zero means no failure is set, so it cannot be used as a code to fail with.
    if (const std::int64_t code = setting("FailCode").int64Value(); code != 0)
      return request.fail(Error::withDescription(as::kASErrorDomain, code, "friend-sim was set to fail with code " + std::to_string(code)));
    answer(request);
  });
}

}  // namespace

std::string reachabilityRule(const std::string& address) {
  (void)UserDefaults::shared().synchronize(kFriendSimSettingsDomain);
  const auto rules = setting("Reachability");
  if (const auto* byAddress = rules.asDictionary()) {
    if (const auto* rule = byAddress->find(address); rule && rule->asString()) return *rule->asString();
  }
  // A mail address reaches both services, a phone number only messaging.
  return address.find('@') != std::string::npos ? "both" : "messaging";
}

platform::Status setReachabilityRule(const std::string& address, const std::string& rule) {
  // Starts from the rules already stored, because the whole dictionary is written back and the
  // other addresses' rules would otherwise be lost.
  auto rules = setting("Reachability");
  platform::Dictionary byAddress = rules.asDictionary() ? *rules.asDictionary() : platform::Dictionary{};
  byAddress.set(address, platform::Value(rule));
  return UserDefaults::shared().setAppValue("Reachability", platform::Value(std::move(byAddress)), kFriendSimSettingsDomain);
}

std::optional<std::string> identifierForAddress(const std::string& address) {
  if (address.empty() || address.size() > 254) return std::nullopt;
  std::string id;
  // The unsigned type matters: isalnum and tolower are undefined for negative values, which a
  // plain char can hold for bytes above 0x7f.
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (std::isalnum(c)) id += static_cast<char>(std::tolower(c));
    else if (!id.empty() && id.back() != '-') id += '-';
  }
  while (!id.empty() && id.back() == '-') id.pop_back();
  if (id.size() > 64) id.resize(64);
  // Tested last, after the cut to 64, so the rule applies to the identifier exactly as it will be
  // stored.
  if (id.empty() || !as::ASIsValidFriendIdentifier(id)) return std::nullopt;
  return id;
}

platform::Result<std::vector<as::ASFriend>> loadFriends() {
  auto bytes = platform::files::readFile(platform::files::devicePath(kFriendSimStatePath));
  if (!bytes.ok()) {
    if (bytes.error().is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) return std::vector<as::ASFriend>{};
    return bytes.error();
  }
  return as::decodeFriends(*bytes);
}

platform::Status saveFriends(const std::vector<as::ASFriend>& friends) {
  auto bytes = as::encodeFriends(friends);
  // Encoding is finished before the disk is touched, so a list that cannot be encoded leaves the
  // stored one as it was.
  if (!bytes.ok()) return bytes.error();
  const auto path = platform::files::devicePath(kFriendSimStatePath);
  if (auto made = platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create); !made) return made;
  return platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::None, platform::files::Durability::Flushed);
}

std::shared_ptr<platform::ipc::Service<as::ASFriendServiceInterface>> makeService(std::shared_ptr<platform::dispatch::Queue> queue) {
  using I = as::ASFriendServiceInterface;
  auto service = std::make_shared<platform::ipc::Service<I>>();
  service->on(I::kFriends, [queue](platform::ipc::RequestFor<I::kFriends> request) {
    serve(queue, "friends", request, [](auto& r) {
      // Sent as a successful reply, so it is the caller's decoding that meets the bad bytes. Only
      // this request looks at the setting.
      if (setting("Garbage").boolValue()) {
        const std::string junk = "\x02\x7f not a friend list";
        return r.reply(Data(junk.begin(), junk.end()));
      }
      // The stored bytes are what encodeFriends made: once they read, they go out as they are.
      auto bytes = platform::files::readFile(platform::files::devicePath(kFriendSimStatePath));
      if (!bytes.ok() && bytes.error().is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) {
        auto none = as::encodeFriends({});
        return none.ok() ? r.reply(*none) : r.fail(none.error());
      }
      if (!bytes.ok()) return r.fail(bytes.error());
      // Bytes the same as the last that read need not be read again; any change is.
      static std::mutex lock;
      // Shared by the services of all connections, and replaced only after a successful decode, so
      // a damaged file is decoded and refused again on the next request.
      static Data lastSound;
      {
        std::lock_guard guard(lock);
        if (*bytes != lastSound) {
          if (auto sound = as::decodeFriends(*bytes); !sound.ok()) return r.fail(sound.error());
          lastSound = *bytes;
        }
      }
      r.reply(*bytes);
    });
  });
  service->on(I::kReachability, [queue](platform::ipc::RequestFor<I::kReachability> request, const std::string& service,
                                        const std::vector<std::string>& addresses) {
    serve(queue, "reachability", request, [service, addresses](auto& r) {
      if (service != as::kASNimbraServiceIdentifier && service != as::kASPellinServiceIdentifier)
        return r.fail(Error::withDescription(as::kASErrorDomain, as::kASErrorGarbage, "No such service"));
      // Only the addresses asked about are answered, each by its own rule.
      std::vector<std::string> reachable;
      for (const auto& address : addresses) {
        // An address that sendInvitation would refuse is left out of the answer rather than
        // failing the whole request.
        if (!identifierForAddress(address)) continue;
        const std::string rule = reachabilityRule(address);
        const bool cloud = service == as::kASNimbraServiceIdentifier;
        // A rule of "messaging" lists the address for the messaging service only, "both" for
        // either, and "none" matches neither.
        if (rule == "both" || rule == (cloud ? "cloud" : "messaging")) reachable.push_back(address);
      }
      r.reply(reachable);
    });
  });
  service->on(I::kSendInvitation, [queue](platform::ipc::RequestFor<I::kSendInvitation> request, const std::string& address) {
    serve(queue, "sendInvitation", request, [address](auto& r) {
      auto identifier = identifierForAddress(address);
      if (!identifier) return r.fail(Error::withDescription(as::kASErrorDomain, as::kASErrorGarbage, "That is no address"));
      auto friends = loadFriends();
      if (!friends.ok()) return r.fail(friends.error());
      // One address, one invitation: sending again (after a lost answer) changes nothing.
      bool known = false;
      // Matches a friend in any state, so inviting someone who already accepted returns the
      // identifier without saving or notifying.
      for (const auto& f : *friends) known = known || f.identifier == *identifier;
      if (!known) {
        as::ASFriend f;
        f.identifier = *identifier;
        // The name is cut to 128 bytes, the same limit the command line tool sets; the full
        // address stays in destinations.
        f.name = address.substr(0, 128);
        f.invitedByMe = true;
        f.destinations = {address};
        friends->push_back(f);
        if (auto saved = saveFriends(*friends); !saved) return r.fail(saved.error());
        simLog().log("Holding the phone's invitation to %{public}@ until they answer", *identifier);
        platform::notify::post(as::kASFriendsDidChangeNotification);
      }
      r.reply(*identifier);
    });
  });
  service->on(I::kFriendAction, [queue](platform::ipc::RequestFor<I::kFriendAction> request, const std::string& action,
                                        const std::string& identifier) {
    serve(queue, "friendAction", request, [action, identifier](auto& r) {
      auto friends = loadFriends();
      if (!friends.ok()) return r.fail(friends.error());
      auto it = std::find_if(friends->begin(), friends->end(), [&](const auto& f) { return f.identifier == identifier; });
      if (it == friends->end()) return r.fail(Error::withDescription(as::kASErrorDomain, as::kASErrorConfigured, "No such friend"));
      // An accept, ignore or withdraw that does not fit the friend's state changes nothing, yet
      // still saves, notifies and replies true, so a repeated accept succeeds. An unknown action
      // fails before the save. The erase invalidates the iterator, so it must not be used after
      // this chain.
      if (action == "accept" && it->invitedMe) it->invitedMe = false;
      else if ((action == "ignore" && it->invitedMe) || (action == "withdraw" && it->invitedByMe) || action == "remove") friends->erase(it);
      else if (action == "hide" || action == "show") it->hidden = action == "hide";
      else if (action == "mute" || action == "unmute") it->muted = action == "mute";
      else if (action != "accept" && action != "ignore" && action != "withdraw")
        return r.fail(Error::withDescription(as::kASErrorDomain, as::kASErrorGarbage, "No such action"));
      if (auto saved = saveFriends(*friends); !saved) return r.fail(saved.error());
      simLog().log("The phone's %{public}@ of %{public}@ was applied", action, identifier);
      platform::notify::post(as::kASFriendsDidChangeNotification);
      r.reply(true);
    });
  });
  service->on(I::kMultipleDevicesSharing, [queue](platform::ipc::RequestFor<I::kMultipleDevicesSharing> request, const std::string& date) {
    serve(queue, "multipleDevicesSharing", request, [date](auto& r) {
      if (!as::ASIsSharedDayDate(date)) return r.fail(Error::withDescription(as::kASErrorDomain, as::kASErrorGarbage, "That is no day"));
      // The days `friend-sim devices` named: more than one of the user's devices shares them.
      bool several = false;
      const platform::Value named = setting("MultipleDevicesDays");
      if (const auto* days = named.asArray())
        for (const auto& day : *days) several = several || (day.isString() && day.stringValue() == date);
      r.reply(several);
    });
  });
  // Answers at once without serve, so silence, lag and failure codes do not affect it, and an
  // account that is off is a normal reply of false instead of an error.
  service->on(I::kAccountStatus, [](platform::ipc::RequestFor<I::kAccountStatus> request) {
    (void)UserDefaults::shared().synchronize(kFriendSimSettingsDomain);
    request.reply(!setting("AccountOff").boolValue());
  });
  return service;
}

}  // namespace friendsim
