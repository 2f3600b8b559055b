// Calls, as a process the manifest grants nothing, what only the sync coordinator, the link
// service or the settings panes may call, and prints the answer as its ready line:
// "ready code=ok", or "ready code=<error domain>:<code>".
//   sync-activity-stranger begin|abort BUS-NAME
//   sync-activity-stranger wake BUS-NAME
//   sync-activity-stranger music-workout|music-recommend
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/media/musicsync/ZMSMusicSync.h"
#include "platform/messaging/wake/RVXWake.h"
#include "platform/paired-sync/PairedSync.h"

namespace {

namespace ipc = platform::ipc;

// Turns a call's result into the text after "code=": "ok", or the error's domain and number, so
// domain platform.ipc with code 4108 reads platform.ipc:4108.
template <class R>
std::string code(const R& answer) {
  if (answer.ok()) return "ok";
  return answer.error().domain() + ":" + std::to_string(answer.error().code());
}

// Def has to be named by the caller since no argument carries it, while Call is deduced. The
// lambda returns a finished string, so nothing of the reply is needed once the connection is
// invalidated.
template <class Def, class Call>
std::string ask(const std::string& name, Call call) {
  auto connection = ipc::Connection::create(name);
  ipc::Client<Def> client(connection, std::chrono::seconds(20));
  connection->resume();
  std::string answer = call(client);
  connection->invalidate();
  return answer;
}

}  // namespace

// A refusal is a normal outcome here: it goes out on the ready line with exit status 0. Status 2
// means that no call was made, because the word was unknown or the argument count was not exact.
int main(int argc, char** argv) {
  using A = platform::pairedsync::PSYActivityHLN;
  using W = platform::messaging::RVXWakeInterface;
  using M = platform::media::ZMSMusicSyncService;
  const std::string what = argc > 1 ? argv[1] : "";
  const std::string name = argc > 2 ? argv[2] : "";
  std::string answer;
  if (what == "begin" && argc == 3) {
    platform::pairedsync::PSYSyncOptions options;
    options.pairingIdentifier = "5f0c8e1a-0000-4000-8000-00000000a11e";
    options.sessionIdentifier = "stranger-session";
    // Kept in a named variable because asDictionary() points into it, and the lambda dereferences
    // that pointer while the call is made.
    platform::Value value = options.toValue();
    answer = ask<A>(name, [&](auto& client) { return code(client.call(A::kBeginSyncWithOptions, *value.asDictionary())); });
  } else if (what == "abort" && argc == 3) {
    answer = ask<A>(name, [](auto& client) { return code(client.call(A::kAbortSync)); });
  } else if (what == "wake" && argc == 3) {
    // The bus name serves twice, as the connection's target and as the argument of the call.
    answer = ask<W>(name, [&](auto& client) { return code(client.call(W::kMessageWaiting, name)); });
  } else if (what == "music-workout" && argc == 2) {
    answer = ask<M>(platform::media::kMusicSyncServiceName,
                    [](auto& client) { return code(client.call(M::kSetWorkoutPlaylistID, std::int64_t{4242})); });
  } else if (what == "music-recommend" && argc == 2) {
    platform::Dictionary selections;
    selections.set("stranger-pick", platform::Value(true));
    answer = ask<M>(platform::media::kMusicSyncServiceName,
                    [&](auto& client) { return code(client.call(M::kPersistRecommendationSelections, selections)); });
  } else {
    std::fprintf(stderr, "usage: %s begin|abort|wake BUS-NAME | music-workout | music-recommend\n", argv[0]);
    return 2;
  }
  std::printf("ready code=%s\n", answer.c_str());
  // On a pipe stdout is block-buffered, so the flush hands the line to a waiting reader at once.
  std::fflush(stdout);
  return 0;
}
