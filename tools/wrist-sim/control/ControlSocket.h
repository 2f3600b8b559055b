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

}  // namespace wristsim
