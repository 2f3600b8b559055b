/*
 * Serves a line-based command protocol on a Unix stream socket and supplies the client side of it.
 * The server's listener and its client connections are read sources on one dispatch queue; bytes
 * collect per connection until a newline completes a line, which goes to the handler, and the
 * handler's answer returns as one line. The connection table is shared with the thread that
 * destroys the server, hence the mutex. On the client side a single exchange opens its own
 * connection, and the waiting variant repeats that exchange until an answer matches a pattern or
 * time runs out.
 */
#include "tools/wrist-sim/control/ControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <map>
#include <mutex>
#include <regex>

#include "platform/base/Files.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"

namespace wristsim {

using namespace platform;

namespace {

auto& controlLog() { return log::Logger::get("com.orvek.wristsim", "control"); }

Error socketError(const std::string& what, int err) {
  return Error::withDescription(kControlErrorDomainSocket, err, what + ": " + std::strerror(err));
}

// A command as the log may show it: the key of a link-key is a secret of the pairing.
std::string loggable(const std::string& line) {
  const auto start = line.find_first_not_of(" \t");
  if (line.compare(start, 9, "link-key ") != 0) return line;
  return line.substr(0, start) + "link-key <redacted>";
}

// The terminating NUL has to fit as well: with Linux's 108-byte sun_path the longest path is 107
// bytes. An empty path gets the same ENAMETOOLONG error.
Result<sockaddr_un> socketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof address.sun_path) return socketError("socket path " + text, ENAMETOOLONG);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A send may take only part of the text, so the loop resumes at done. MSG_NOSIGNAL turns a
    // vanished peer into an error return; without it SIGPIPE would by default end the process.
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

struct ControlServer::State : std::enable_shared_from_this<ControlServer::State> {
  // The buffer keeps the start of an unfinished line between reads.
  struct Client {
    std::shared_ptr<dispatch::ReadSource> source;
    std::string buffer;
  };
  std::shared_ptr<dispatch::Queue> queue;
  Handler handler;
  std::shared_ptr<dispatch::ReadSource> listener;
  std::mutex mutex;  // guards clients against the destructor's thread
  std::map<int, Client> clients;

  // Takes connections until accept4 fails, normally with EAGAIN once none is waiting. The
  // listening socket must be non-blocking for that, or the last call would hold up the queue.
  void accept(int listenFd) {
    for (;;) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      auto source = dispatch::ReadSource::create(fd, queue);
      // The state's map owns the source, so a strong capture here would be a cycle that keeps both
      // alive.
      std::weak_ptr<State> weak = weak_from_this();
      source->setEventHandler([weak, fd] {
        if (auto self = weak.lock()) self->readable(fd);
      });
      source->setCancelHandler([fd] { ::close(fd); });
      {
        // Registered before the source starts, because readable() ignores a descriptor it can't
        // find in the map.
        std::lock_guard lock(mutex);
        clients[fd] = Client{source, {}};
      }
      source->start();
    }
  }

  // Cancelling leads to the cancel handler, which closes the descriptor, so it must not be closed
  // here too. A second call for the same client finds no entry and does nothing.
  void drop(int fd) {
    std::shared_ptr<dispatch::ReadSource> source;
    {
      std::lock_guard lock(mutex);
      auto it = clients.find(fd);
      if (it == clients.end()) return;
      source = it->second.source;
      clients.erase(it);
    }
    source->cancel();
  }

  void readable(int fd) {
    char chunk[1024];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      drop(fd);
      return;
    }
    // Complete lines are gathered under the lock and handled after it is released: drop() takes
    // the same non-recursive mutex, and a slow handler would block the destructor.
    std::vector<std::string> lines;
    bool tooLong = false;
    {
      std::lock_guard lock(mutex);
      auto it = clients.find(fd);
      if (it == clients.end()) return;
      std::string& buffer = it->second.buffer;
      buffer.append(chunk, static_cast<std::size_t>(n));
      // With "sta" buffered, a read of "tus\nqu" yields the line "status" and leaves "qu" for the
      // next read.
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        lines.push_back(buffer.substr(0, end));
        buffer.erase(0, end + 1);
      }
      // Only the unfinished remainder counts, so many short commands sent at once don't trip the
      // limit.
      tooLong = buffer.size() > kMaxLineLength;
    }
    for (auto& line : lines) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A blank line gets no answer at all, so a client that sends one waits in vain.
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      controlLog().log("Control: %{public}@", loggable(line));
      // The newline ends the answer for sendControlCommand, which returns only the text before the
      // first one; a handler's answer should therefore be a single line.
      writeAll(fd, handler(line) + "\n");
    }
    if (tooLong) {
      controlLog().error("A control line was longer than %zu bytes; closing that connection", kMaxLineLength);
      drop(fd);
    }
  }
};

ControlServer::ControlServer(std::filesystem::path path, std::shared_ptr<State> state)
    : path_(std::move(path)), state_(std::move(state)) {}

// Empties the client map under the lock but cancels outside it; a readable() that looks up its
// client afterwards finds none and returns.
ControlServer::~ControlServer() {
  state_->listener->cancel();
  std::map<int, State::Client> clients;
  {
    std::lock_guard lock(state_->mutex);
    clients.swap(state_->clients);
  }
  for (auto& [fd, client] : clients) client.source->cancel();
  ::unlink(path_.c_str());
}

// Removes whatever file stands at the path before binding, since bind fails with EADDRINUSE on an
// existing one.
Result<std::unique_ptr<ControlServer>> ControlServer::listen(const std::filesystem::path& path,
                                                             std::shared_ptr<dispatch::Queue> queue,
                                                             Handler handler) {
  auto address = socketAddress(path);
  if (!address.ok()) return address.error();
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made.ok()) {
    return made.error();
  }
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return socketError("socket", errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) < 0 || ::listen(fd, 16) < 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return socketError("listen " + path.string(), err);
  }
  auto state = std::make_shared<State>();
  state->queue = queue;
  state->handler = std::move(handler);
  state->listener = dispatch::ReadSource::create(fd, queue);
  std::weak_ptr<State> weak = state;
  state->listener->setEventHandler([weak, fd] {
    if (auto self = weak.lock()) self->accept(fd);
  });
  state->listener->setCancelHandler([fd] { ::close(fd); });
  state->listener->start();
  return std::make_unique<ControlServer>(path, std::move(state));
}

Result<std::string> sendControlCommand(const std::filesystem::path& path, const std::string& command,
                                       double timeoutSeconds) {
  auto address = socketAddress(path);
  if (!address.ok()) return address.error();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return socketError("socket", errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) < 0) {
    int err = errno;
    ::close(fd);
    return socketError("connect " + path.string(), err);
  }
  writeAll(fd, command + "\n");
  std::string answer;
  pollfd p{fd, POLLIN, 0};
  // 2.5 seconds become 2500 ms. Each poll gets the full wait again, so this limits the silence
  // between reads, not the whole exchange.
  int waitMs = static_cast<int>(timeoutSeconds * 1000);
  while (answer.find('\n') == std::string::npos) {
    int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ::close(fd);
      return socketError("no answer from " + path.string(), ETIMEDOUT);
    }
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto end = answer.find('\n');
  if (end == std::string::npos) return socketError("the simulator closed the control connection", ECONNRESET);
  return answer.substr(0, end);
}

// Sends the command anew each round, so it suits queries better than commands with effects. Failed
// exchanges are retried too, which lets a caller start before the server listens.
Result<std::string> awaitControlAnswer(const std::filesystem::path& path, const std::string& command,
                                       const std::string& pattern, double seconds, double interval) {
  std::regex wanted;
  try {
    wanted = std::regex(pattern, std::regex::extended);
  } catch (const std::regex_error&) {
    return Error::withDescription(kControlErrorDomainSocket, EINVAL, "the pattern \"" + pattern + "\" does not read");
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::string last = "none";
  for (;;) {
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    // With 90 seconds left an attempt waits 30, with 0.2 left it waits 1, so the last attempt can
    // run past the deadline.
    auto answer = sendControlCommand(path, command, std::clamp(left, 1.0, 30.0));
    if (answer.ok() && std::regex_search(*answer, wanted)) return answer;
    last = answer.ok() ? "\"" + *answer + "\"" : answer.error().localizedDescription();
    // Checked after the attempt, so even a limit of zero seconds gets one try.
    if (Clock::now() >= deadline) {
      return Error::withDescription(kControlErrorDomainSocket, ETIMEDOUT,
                                    "no answer to \"" + loggable(command) + "\" matched \"" + pattern + "\" in time; the last: " + last);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(interval));
  }
}

}  // namespace wristsim
