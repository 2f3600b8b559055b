// call-history: the phone's call history as telephonyd serves it (started on demand on the
// bus), never by opening its file:
//
//   call-history list    one line a call, newest first, its fields parted by tabs:
//                        IDENTIFIER NUMBER STATUS READ DIRECTION CALLER-ID TTY DURATION
//                        STATUS answered, missed, cancelled, failed, busy or
//                        answered-elsewhere; READ read or unread; DIRECTION outgoing or
//                        incoming; CALLER-ID shown or withheld (NUMBER is then empty); TTY
//                        voice, tty or tty-relay; DURATION whole seconds connected, as "12 s"
//   call-history count   how many calls the history holds
//
// Exit status 0 once telephonyd answered, 1 with its error on standard error, 2 for a
// command it does not know.
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/telephony/TUCallService.h"

namespace {

namespace tel = platform::telephony;

const char* statusWord(tel::CHCallStatus status) {
  switch (status) {
    case tel::CHCallStatus::Answered: return "answered";
    case tel::CHCallStatus::Missed: return "missed";
    case tel::CHCallStatus::Cancelled: return "cancelled";
    case tel::CHCallStatus::Failed: return "failed";
    case tel::CHCallStatus::Busy: return "busy";
    case tel::CHCallStatus::AnsweredElsewhere: return "answered-elsewhere";
  }
  return "unknown";
}

const char* ttyWord(std::int64_t type) {
  switch (type) {
    case tel::kCHTTYTypeNone: return "voice";
    case tel::kCHTTYTypeDirect: return "tty";
    case tel::kCHTTYTypeRelay: return "tty-relay";
  }
  return "unknown";
}

// A field never holds the tab or line that parts the fields.
std::string field(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

int usage() {
  std::fprintf(stderr, "usage: call-history list | count\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  const std::string command = argv[1];
  if (command != "list" && command != "count") return usage();
  using Calls = tel::TUCallServiceInterface;
  auto connection = platform::ipc::Connection::create(tel::kTUCallServiceName);
  platform::ipc::Client<Calls> calls(connection);
  connection->resume();
  const auto recents = calls.call(Calls::kRecentCalls, std::int64_t{0});
  if (!recents.ok()) {
    std::fprintf(stderr, "call-history: telephonyd did not serve the history: %s\n", recents.error().description().c_str());
    return 1;
  }
  if (command == "count") {
    std::printf("%zu\n", recents->size());
    return 0;
  }
  for (const tel::CHRecentCall& call : *recents)
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.0f s\n", field(call.uniqueID).c_str(), field(call.callerID).c_str(),
                statusWord(call.status), call.read ? "read" : "unread", call.originated ? "outgoing" : "incoming",
                call.callerIdIsBlocked ? "withheld" : "shown", ttyWord(call.ttyType), std::round(call.duration));
  return 0;
}
