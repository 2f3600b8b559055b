// The simulator's control channel: a Unix stream socket (by default control.sock in the
// state directory) that takes one command per line (see ControlCommand.h) and answers
// each with one line, "ok[ detail]" or "error <why>".
//
// Contract: the handler runs on the queue given to listen(), one line at a time. Lines
// longer than kMaxLineLength close the connection. Destroying the server closes the
// socket, every open connection, and removes the socket file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {

class ControlServer {
 public:
  using Handler = std::function<std::string(const std::string& line)>;
  static constexpr std::size_t kMaxLineLength = 4096;

  static platform::Result<std::unique_ptr<ControlServer>> listen(const std::filesystem::path& path,
                                                                 std::shared_ptr<platform::dispatch::Queue> queue,
                                                                 Handler handler);
  ~ControlServer();
  const std::filesystem::path& path() const { return path_; }

  struct State;
  ControlServer(std::filesystem::path path, std::shared_ptr<State> state);

 private:
  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

// Sends one command to a running simulator and returns its answer line (without the
// newline). Fails when nothing listens at the path or no answer comes in time; the wait is
// long because a simulator answering on a busy queue, on a loaded machine, is slow, not gone.
platform::Result<std::string> sendControlCommand(const std::filesystem::path& path, const std::string& command,
                                                 double timeoutSeconds = 30.0);

// Sends the command again, every `interval` seconds, until its answer matches `pattern`
// (an extended regular expression, found anywhere in the answer, as grep -E finds it), and
// returns that answer; a simulator not answering yet is asked again too. Fails once
// `seconds` have gone by, saying what the last answer was, and at once for a pattern that
// does not read. A script waiting for the simulator's state waits in this one process
// rather than start a client at each look.
platform::Result<std::string> awaitControlAnswer(const std::filesystem::path& path, const std::string& command,
                                                 const std::string& pattern, double seconds, double interval = 0.1);

}  // namespace wristsim
