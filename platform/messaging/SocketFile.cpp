#include "platform/messaging/SocketFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

namespace platform::messaging {
namespace {

// Moves the bytes of a file's socket into the file until the socket ends (or more than
// `length` came, which the caller refuses): the socket's pages go to the file through a
// pipe, never through this process. Nothing when the system cannot splice these two
// (the caller copies then); UINT64_MAX when writing failed.
std::optional<std::uint64_t> spliceIntoFile(int in, int out, std::uint64_t length, const std::atomic<bool>& cancelled) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  constexpr int kPipeBytes = 1 << 20;
  int capacity = ::fcntl(pipe[1], F_SETPIPE_SZ, kPipeBytes);
  if (capacity <= 0) capacity = ::fcntl(pipe[1], F_GETPIPE_SZ);
  if (capacity <= 0) capacity = 64 * 1024;
  std::uint64_t got = 0;
  std::optional<std::uint64_t> result;
  bool first = true;
  while (got <= length && !cancelled.load()) {
    // One byte more than announced is asked for, so that a longer file shows.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - got + 1, static_cast<std::uint64_t>(capacity)));
    ssize_t n = ::splice(in, nullptr, pipe[1], nullptr, want, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && first && (errno == EINVAL || errno == ENOSYS)) break;  // not for these: copy instead
    first = false;
    if (n <= 0) {
      result = got;
      break;
    }
    got += static_cast<std::uint64_t>(n);
    for (ssize_t left = n; left > 0;) {
      ssize_t w = ::splice(pipe[0], nullptr, out, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE | SPLICE_F_MORE);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return std::numeric_limits<std::uint64_t>::max();
      }
      left -= w;
    }
    if (got > length) result = got;  // longer than announced: refused by the caller
  }
  if (!result && !first) result = got;
  ::close(pipe[0]);
  ::close(pipe[1]);
  return result;
}

// The same through a buffer of this process; {bytes that came, whether writing failed}.
std::pair<std::uint64_t, bool> copyIntoFile(int in, int out, std::uint64_t length, const std::atomic<bool>& cancelled) {
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t got = 0;
  while (got <= length && !cancelled.load()) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
    if (got > length) break;  // longer than announced: refused by the caller
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return {got, true};
      done += w;
    }
  }
  return {got, false};
}

}  // namespace

std::pair<std::uint64_t, bool> receiveIntoFile(int socket, int file, std::uint64_t length,
                                               const std::atomic<bool>& cancelled) {
  std::optional<std::uint64_t> moved = spliceIntoFile(socket, file, length, cancelled);
  if (!moved) return copyIntoFile(socket, file, length, cancelled);
  if (*moved == std::numeric_limits<std::uint64_t>::max()) return {length + 1, true};
  return {*moved, false};
}

std::uint64_t sendFileToSocket(int socket, int file, std::uint64_t length, const std::function<bool()>& stopped) {
  sigset_t pipe, previous;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &previous);
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < length && !stopped()) {
    const auto left = static_cast<std::size_t>(
        std::min<std::uint64_t>(length - static_cast<std::uint64_t>(offset), std::uint64_t{1} << 30));
    const ssize_t n = ::sendfile(socket, file, &offset, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  const timespec now{};
  while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return static_cast<std::uint64_t>(offset);
}

}  // namespace platform::messaging
