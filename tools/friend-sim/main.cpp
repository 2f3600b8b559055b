// friend-sim: the stand-in for the friends of the phone's cloud account and the account
// itself, serving "com.orvek.activitysharingd" (the bus starts it on demand).
//
//   friend-sim                          serves until SIGTERM
//   friend-sim add ID NAME [--move KCAL] [--goal KCAL] [--exercise MIN] [--stand HOURS]
//                  [--exercise-goal MIN] [--stand-goal HOURS] [--workout TEXT]... [--badge TITLE]...
//                  [--address ADDRESS]... [--since SECONDS] [--steps N] [--pushes N] [--hides]
//                                       (--hides: the friend hides their activity from the phone)
//                                       a friend who shares with the phone (or their new day);
//                                       the friendship starts now unless --since says when
//   friend-sim invite ID NAME           a friend's invitation awaiting the phone's answer
//   friend-sim accept NAME | ignore NAME
//                                       the friend's answer to the phone's invitation (NAME: identifier or name)
//   friend-sim list                     the friends, one a line
//   friend-sim devices YYYY-MM-DD... | devices none
//                                       the days on which more than one of the user's own
//                                       devices shares activity data
//   friend-sim reachable ADDRESS both|cloud|messaging|none
//                                       which services carry an invitation to ADDRESS (a mail
//                                       address reaches both, a phone number messaging, unless set)
//   friend-sim ctl status               what each friend holds and sees
//   friend-sim ctl fail CODE | lag SECONDS | silent | garbage | crash | account-off | clear
//                                       how the service answers from now on (account-off and
//                                       clear are announced as a change of the account and
//                                       of the friends)
// Changes to the friends are announced with kASFriendsDidChangeNotification.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Daemon.h"
#include "platform/notify/Notify.h"
#include "tools/friend-sim/FriendSimService.h"

namespace {

namespace as = platform::activitysharing;

int usage() {
  std::fprintf(stderr,
               "usage: friend-sim [add ID NAME [--move KCAL] [--goal KCAL] [--exercise MIN] [--stand HOURS] [--since SECONDS]\n"
               "                   [--steps N] [--pushes N] [--hides] [--day YYYY-MM-DD,MOVE,GOAL,EXERCISE,STAND[,WORKOUT]]... |\n"
               "                   invite ID NAME | accept NAME | ignore NAME | list | ctl status |\n"
               "                   reachable ADDRESS both|cloud|messaging|none | devices YYYY-MM-DD...|none |\n"
               "                   ctl fail CODE | lag SECONDS | silent | garbage | crash | account-off | clear]\n");
  return 2;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "friend-sim: %s\n", why.c_str());
  return 1;
}

bool number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end && *end == '\0' && end != text && out >= 0 && out < 1e7;
}

class Server : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<Server> {
 public:
  platform::Status start() {
    listener_ = platform::ipc::Listener::create(as::kASFriendServiceName);
    listener_->setDelegate(weak_from_this());
    return listener_->resumeOwningName();
  }
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override {
    platform::ipc::Service<as::ASFriendServiceInterface>::exportOn(*connection, friendsim::makeService(queue_));
    connection->resume();
    return true;
  }

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("com.orvek.activitysharingd.work");
  std::shared_ptr<platform::ipc::Listener> listener_;
};

int serve() {
  platform::launch::DaemonSpec spec;
  spec.name = "friend-sim";
  std::shared_ptr<Server> server;
  spec.start = [&](platform::launch::DaemonContext&) {
    server = std::make_shared<Server>();
    if (auto started = server->start(); !started) {
      std::fprintf(stderr, "friend-sim: %s\n", started.error().description().c_str());
      return 1;
    }
    return 0;
  };
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  return platform::launch::runDaemon(std::move(spec));
}

int control(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[2];
  auto& defaults = platform::UserDefaults::shared();
  std::vector<std::pair<std::string, platform::Value>> values;
  if (what == "clear") {
    for (const char* key : {"FailCode", "LagSeconds", "Silent", "Garbage", "CrashMidAnswer", "AccountOff"})
      values.emplace_back(key, platform::Value());
  } else if (what == "fail" && argc == 4) {
    const long long code = std::atoll(argv[3]);
    if (code <= 0) return fail("the code to fail with is a positive number");
    values.emplace_back("FailCode", platform::Value(static_cast<std::int64_t>(code)));
  } else if (what == "lag" && argc == 4) {
    double seconds = 0;
    if (!number(argv[3], seconds) || seconds > 600) return fail("the lag is 0 to 600 seconds");
    values.emplace_back("LagSeconds", platform::Value(seconds));
  } else if (what == "silent" || what == "garbage" || what == "crash" || what == "account-off") {
    const char* key = what == "silent" ? "Silent" : what == "garbage" ? "Garbage" : what == "crash" ? "CrashMidAnswer" : "AccountOff";
    values.emplace_back(key, platform::Value(true));
  } else {
    return usage();
  }
  if (auto set = defaults.setAppValues(values, friendsim::kFriendSimSettingsDomain); !set) return fail(set.error().description());
  // The account's state is the clients' to ask again, and the friend list answers otherwise now.
  if (what == "account-off" || what == "clear") {
    platform::notify::post(as::kASAccountStatusDidChangeNotification);
    platform::notify::post(as::kASFriendsDidChangeNotification);
  }
  return 0;
}

int change(int argc, char** argv, bool invitation) {
  if (argc < 4) return usage();
  as::ASFriend f;
  f.identifier = argv[2];
  f.name = argv[3];
  f.invitedMe = invitation;
  if (!as::ASIsValidFriendIdentifier(f.identifier)) return fail("\"" + f.identifier + "\" is no friend identifier");
  if (f.name.empty() || f.name.size() > 128) return fail("a friend's name is 1 to 128 bytes");
  for (int i = 4; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--hides") {  // a flag without a value
      f.hidesFromMe = true;
      --i;
      continue;
    }
    if (i + 1 < argc && (option == "--workout" || option == "--badge" || option == "--address")) {
      (option == "--workout" ? f.workouts : option == "--badge" ? f.badges : f.destinations).push_back(argv[i + 1]);
      continue;
    }
    if (i + 1 < argc && option == "--day") {
      // An earlier day the friend shares: its date, its values and at most one workout.
      std::vector<std::string> fields;
      std::string field;
      for (const char* c = argv[i + 1];; ++c) {
        if (*c == ',' || *c == '\0') {
          fields.push_back(field);
          field.clear();
          if (*c == '\0') break;
        } else {
          field += *c;
        }
      }
      if (fields.size() < 5 || fields.size() > 6 || !as::ASIsSharedDayDate(fields[0])) return usage();
      as::ASFriendDay day;
      day.date = fields[0];
      double* values[] = {&day.move, &day.moveGoal, &day.exerciseMinutes, &day.standHours};
      for (int k = 0; k < 4; ++k)
        if (!number(fields[static_cast<std::size_t>(k) + 1].c_str(), *values[k])) return usage();
      if (fields.size() == 6 && !fields[5].empty()) day.workouts.push_back(fields[5]);
      f.pastDays.push_back(day);
      continue;
    }
    double value = 0;
    if (i + 1 < argc && option == "--since") {
      // A moment, not an amount: seconds since 1970, up to the year 5138.
      char* end = nullptr;
      value = std::strtod(argv[i + 1], &end);
      if (!end || *end != '\0' || end == argv[i + 1] || !(value >= 0 && value < 1e11)) return usage();
      f.relationshipStart = value;
      continue;
    }
    if (i + 1 >= argc || !number(argv[i + 1], value)) return usage();
    if (option == "--exercise-goal") f.exerciseGoal = value;
    else if (option == "--stand-goal") f.standGoal = value;
    else if (option == "--move") f.move = value;
    else if (option == "--goal") f.moveGoal = value;
    else if (option == "--exercise") f.exerciseMinutes = value;
    else if (option == "--stand") f.standHours = value;
    else if (option == "--steps") f.steps = value;
    else if (option == "--pushes") f.pushes = value;
    else return usage();
  }
  auto friends = friendsim::loadFriends();
  if (!friends.ok()) return fail("the friends do not read: " + friends.error().description());
  bool found = false;
  for (auto& existing : *friends)
    if (existing.identifier == f.identifier) {
      if (!invitation) f.invitedMe = false;  // a day of a friend who shares: the invitation was answered
      // The phone's own choices about the friend stay.
      f.muted = existing.muted;
      f.hidden = existing.hidden;
      if (!f.relationshipStart) f.relationshipStart = existing.relationshipStart;
      existing = f;
      found = true;
    }
  if (!found) {
    if (!f.relationshipStart && !invitation) f.relationshipStart = platform::Date::now().unixTime();
    friends->push_back(f);
  }
  if (auto saved = friendsim::saveFriends(*friends); !saved) return fail("the friends were not saved: " + saved.error().description());
  platform::notify::post(as::kASFriendsDidChangeNotification);
  return 0;
}

}  // namespace

// The friend's answer to the phone's invitation.
int answer(int argc, char** argv, bool accept) {
  if (argc != 3) return usage();
  const std::string who = argv[2];
  auto friends = friendsim::loadFriends();
  if (!friends.ok()) return fail("the friends do not read: " + friends.error().description());
  auto it = std::find_if(friends->begin(), friends->end(),
                         [&](const as::ASFriend& f) { return f.invitedByMe && (f.identifier == who || f.name == who); });
  if (it == friends->end()) return fail("no invitation of the phone's to " + who + " is waiting");
  if (accept) {
    it->invitedByMe = false;
    if (!it->relationshipStart) it->relationshipStart = platform::Date::now().unixTime();
  }
  else friends->erase(it);
  if (auto saved = friendsim::saveFriends(*friends); !saved) return fail("the friends were not saved: " + saved.error().description());
  platform::notify::post(as::kASFriendsDidChangeNotification);
  return 0;
}

int status() {
  auto friends = friendsim::loadFriends();
  if (!friends.ok()) return fail("the friends do not read: " + friends.error().description());
  for (const auto& f : *friends) {
    const char* state = f.invitedMe ? "invites the phone" : f.invitedByMe ? "invited by the phone" : "friend";
    std::printf("%s %s: %s%s%s%s; move %.0f/%.0f, exercise %.0f/%.0f, stand %.0f/%.0f; %zu workout(s), %zu award(s)\n",
                f.identifier.c_str(), f.name.c_str(), state, f.muted ? ", muted" : "", f.hidden ? ", the phone hides from them" : "", f.hidesFromMe ? ", hides from the phone" : "",
                f.move, f.moveGoal, f.exerciseMinutes, f.exerciseGoal, f.standHours, f.standGoal, f.workouts.size(), f.badges.size());
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 1) return serve();
  const std::string command = argv[1];
  if (command == "add") return change(argc, argv, false);
  if (command == "invite") return change(argc, argv, true);
  if (command == "accept" || command == "ignore") return answer(argc, argv, command == "accept");
  if (command == "ctl" && argc == 3 && std::string(argv[2]) == "status") return status();
  if (command == "ctl") return control(argc, argv);
  if (command == "reachable" && argc == 4) {
    const std::string rule = argv[3];
    if (rule != "both" && rule != "cloud" && rule != "messaging" && rule != "none") return usage();
    if (auto set = friendsim::setReachabilityRule(argv[2], rule); !set.ok()) return fail(set.error().description());
    return 0;
  }
  if (command == "devices" && argc >= 3) {
    platform::Array days;
    if (!(argc == 3 && std::string(argv[2]) == "none"))
      for (int i = 2; i < argc; ++i) {
        if (!as::ASIsSharedDayDate(argv[i])) return fail(std::string("\"") + argv[i] + "\" is no day (YYYY-MM-DD)");
        days.push_back(platform::Value(std::string(argv[i])));
      }
    if (auto set = platform::UserDefaults::shared().setAppValue("MultipleDevicesDays", platform::Value(std::move(days)),
                                                                friendsim::kFriendSimSettingsDomain);
        !set)
      return fail(set.error().description());
    return 0;
  }
  if (command == "list" && argc == 2) {
    auto friends = friendsim::loadFriends();
    if (!friends.ok()) return fail("the friends do not read: " + friends.error().description());
    for (const auto& f : *friends)
      std::printf("%s %s%s move %.0f/%.0f\n", f.identifier.c_str(), f.name.c_str(), f.invitedMe ? " (invites you)" : "", f.move,
                  f.moveGoal);
    return 0;
  }
  return usage();
}
