// One plain sd-bus call of a few bytes to ipc_bench_plain_server, in a process of its own on
// the same bus, and its echo: the bare cost of a hop between two processes over sd-bus, for
// the benchmarks that set a daemon's own hop beside it. (The server copies the variant piece
// by piece: for megabytes it measures its own copy, some 115 ms a MiB; plainTake() carries
// megabytes one way and has one byte back.) The caller's target depends on
// ipc_bench_plain_server and links libsystemd.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/base/Value.h"

namespace bench {

inline sd_bus* plainBus() {
  static sd_bus* bus = [] {
    sd_bus* b = nullptr;
    if (sd_bus_new(&b) < 0) return static_cast<sd_bus*>(nullptr);
    sd_bus_set_address(b, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    sd_bus_set_bus_client(b, 1);
    if (sd_bus_start(b) < 0) {
      sd_bus_unref(b);
      return static_cast<sd_bus*>(nullptr);
    }
    return b;
  }();
  return bus;
}

// True when the same number of bytes came back.
inline bool plainEcho(const platform::Data& bytes) {
  sd_bus* bus = plainBus();
  if (!bus) return false;
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &m, "platform.ipc.bench.PlainEcho", "/", "platform.ipc.bench.PlainEcho",
                                         "Echo");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_call(bus, m, 10 * 1000 * 1000, &error, &reply);
  const void* echoed = nullptr;
  std::size_t size = 0;
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'v', "ay");
  if (r >= 0) r = sd_bus_message_read_array(reply, 'y', &echoed, &size);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return r >= 0 && size == bytes.size();
}

// The server's name on the bus; none on a direct socket, where the server is the peer.
inline const char* plainDestination(sd_bus* bus) {
  return sd_bus_is_bus_client(bus) > 0 ? "platform.ipc.bench.PlainEcho" : nullptr;
}

inline sd_bus_message* plainCall(sd_bus* bus, const char* member) {
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus, &m, plainDestination(bus), "/", "platform.ipc.bench.PlainEcho", member) <
      0) {
    return nullptr;
  }
  return m;
}

// One plain call carrying `bytes` as a byte array to the server, answered with one byte:
// a message's one way between two processes through the bus daemon. True when answered.
// On `bus`: plainBus(), or a direct one (PlainDirectEcho).
inline bool plainTake(sd_bus* bus, const platform::Data& bytes) {
  sd_bus_message* m = bus ? plainCall(bus, "Take") : nullptr;
  if (!m) return false;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
  if (r >= 0) r = sd_bus_call(bus, m, 10 * 1000 * 1000, &error, &reply);
  std::uint8_t answer = 0;
  if (r >= 0) r = sd_bus_message_read(reply, "y", &answer);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return r >= 0 && answer == 1;
}

// `count` plain echoes of `bytes` sent without waiting for each answer, at most `window`
// unanswered at once, until every answer is in: the hop's own cost in a windowed burst.
// `maxOutstanding` keeps the most unanswered at once. False when an echo failed or the
// answers stopped coming.
// On `bus`: plainBus(), or a direct one (PlainDirectEcho).
inline bool plainWindowedEchoes(sd_bus* bus, const platform::Data& bytes, int count, int window, int& maxOutstanding) {
  if (!bus) return false;
  struct Counts {
    int outstanding = 0;
    int answered = 0;
    bool failed = false;
  } counts;
  auto answered = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
    auto* c = static_cast<Counts*>(userdata);
    --c->outstanding;
    ++c->answered;
    if (sd_bus_message_is_method_error(reply, nullptr)) c->failed = true;
    return 0;
  };
  for (int sent = 0; counts.answered < count && !counts.failed;) {
    while (sent < count && counts.outstanding < window) {
      sd_bus_message* m = plainCall(bus, "Echo");
      int r = m ? sd_bus_message_open_container(m, 'v', "ay") : -1;
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
      if (r >= 0) r = sd_bus_message_close_container(m);
      // A floating slot: it goes with the answer.
      if (r >= 0) r = sd_bus_call_async(bus, nullptr, m, answered, &counts, 10 * 1000 * 1000);
      sd_bus_message_unref(m);
      if (r < 0) return false;
      ++sent;
      ++counts.outstanding;
      if (counts.outstanding > maxOutstanding) maxOutstanding = counts.outstanding;
    }
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return false;
    if (r == 0 && sd_bus_wait(bus, 10 * 1000 * 1000) <= 0) return false;
  }
  return !counts.failed;
}

// The plain echo server in a process of its own, answering on a socket pair's end past the
// bus daemon, peer to peer: the bare form of a daemon's direct socket to one client.
// `server` is ipc_bench_plain_server's path.
class PlainDirectEcho {
 public:
  explicit PlainDirectEcho(const char* server) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // the copy keeps no close-on-exec
    char* const argv[] = {const_cast<char*>(server), const_cast<char*>("--direct-fd"), const_cast<char*>("3"),
                          nullptr};
    const int spawned = posix_spawn(&pid_, server, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    int r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_fd(bus_, fds[0], fds[0]);
    if (r < 0) ::close(fds[0]);
    if (r >= 0) r = sd_bus_set_anonymous(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
    if (r < 0) bus_ = sd_bus_flush_close_unref(bus_);
  }
  ~PlainDirectEcho() {
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PlainDirectEcho(const PlainDirectEcho&) = delete;
  PlainDirectEcho& operator=(const PlainDirectEcho&) = delete;

  sd_bus* bus() const { return bus_; }

 private:
  pid_t pid_ = -1;
  sd_bus* bus_ = nullptr;
};

}  // namespace bench
