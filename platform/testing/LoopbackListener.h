// A TCP listener on loopback for the tests of network clients: each connection is taken on
// the listener's own thread and handed to the handler, which owns the descriptor from then
// on (it closes it, or keeps it to leave a request unanswered).
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace platform::testing {

class LoopbackListener {
 public:
  using Handler = std::function<void(int connection)>;

  explicit LoopbackListener(Handler handler);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Stops taking connections and waits for the handler's last call to end; the owner calls
  // it before it tears down what the handler uses.
  void stop();

  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace platform::testing
