/*
 * Holds both ends of a reindex request, which travel between two processes as command-line
 * arguments one way and an exit status the other. The requesting side forks, runs the extension
 * and polls for its end; the extension side turns the arguments into one handler call and its
 * acknowledgement into the exit status.
 */
#include "platform/search/CSIndexExtension.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/search/CSSearchableIndex.h"

namespace platform::search {

int CSIndexExtensionMain(int argc, char** argv, const std::function<std::unique_ptr<CSIndexExtensionRequestHandler>()>& factory) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool all = args.size() == 1 && args[0] == "--reindex-all";
  // A bare "--reindex" is accepted and gives the handler an empty list, while "--reindex-all" must
  // stand alone.
  const bool some = !args.empty() && args[0] == "--reindex";
  if (!all && !some) {
    std::fprintf(stderr, "usage: %s --reindex-all | --reindex ID...\n", argc > 0 ? argv[0] : "extension");
    return 2;
  }
  const std::vector<std::string> identifiers(args.begin() + (some ? 1 : 0), args.end());
  // Shared, because the thread's lambda keeps a copy of its own.
  auto handler = std::shared_ptr<CSIndexExtensionRequestHandler>(factory());
  // Starts as failure, so only an acknowledgement without an error can turn the exit status to 0.
  int status = 1;
  // Captures status by reference, which holds because this frame outlives the main loop that the
  // acknowledgement ends.
  CSAcknowledgementHandler ack = [&status](const std::optional<Error>& error) {
    if (error) std::printf("failed: %s\n", error->description().c_str());
    else std::printf("acknowledged\n");
    std::fflush(stdout);
    status = error ? 1 : 0;
    dispatch::stopMain();
  };
  // The host calls the handler on a thread of its own.
  std::thread request([handler, all, identifiers, ack] {
    if (all) handler->reindexAllSearchableItems(ack);
    else handler->reindexSearchableItemsWithIdentifiers(identifiers, ack);
  });
  dispatch::runMain();
  // The handler may still be returning after it acknowledged, and destroying a joinable
  // std::thread would terminate the program.
  request.join();
  return status;
}

Status CSRequestReindex(const std::filesystem::path& extension, CSReindexScope scope, const std::vector<std::string>& identifiers,
                        double timeoutSeconds) {
  std::vector<std::string> args{extension.string()};
  if (scope == CSReindexScope::All) {
    args.push_back("--reindex-all");
  } else {
    args.push_back("--reindex");
    args.insert(args.end(), identifiers.begin(), identifiers.end());
  }
  // These pointers lead into the strings of args, so args must not change from here until execv.
  // The closing null is how execv finds the end.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return Error::withDescription(kCSErrorDomain, kCSErrorIndex, "The index extension was not started");
  if (child == 0) {
    // execv returns only on failure. _exit then ends the child without running the parent's exit
    // handlers or flushing its copied buffers, and the parent reports exit 127.
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  int wstatus = 0;
  for (;;) {
    // WNOHANG answers 0 while the child runs. Polling comes before the deadline check, so a child
    // that has already ended is not reported as late.
    const pid_t done = waitpid(child, &wstatus, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      // Collects the killed child, which would otherwise stay behind as a zombie.
      waitpid(child, &wstatus, 0);
      return Error::withDescription(kCSErrorDomain, kCSErrorIndex, "The index extension did not acknowledge in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal has no exit code and is reported as -1.
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
    return Error::withDescription(kCSErrorDomain, kCSErrorIndex,
                                  "The index extension failed (exit " + std::to_string(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1) + ")");
  return platform::ok();
}

}  // namespace platform::search
