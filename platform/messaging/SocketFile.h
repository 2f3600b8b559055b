// A file's bytes on a socket of their own, as the link joins one between sender and
// receiver: how a receiver takes them into the file it stores them in.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace platform::messaging {

// Reads the (blocking) socket into the file until the socket ends, more than `length`
// bytes came, or `cancelled` is set; the socket's pages go to the file through a pipe
// where the system can, through a buffer otherwise. Returns the bytes that came (above
// `length` when more came) and whether writing the file failed.
std::pair<std::uint64_t, bool> receiveIntoFile(int socket, int file, std::uint64_t length,
                                               const std::atomic<bool>& cancelled);

// Writes the file's first `length` bytes to the (blocking) socket until they are all
// written, the socket fails, or `stopped()` says so; returns the bytes written. sendfile
// has no MSG_NOSIGNAL, so a receiver gone in the middle raises SIGPIPE: it is held for this
// thread while the bytes go, and taken before the thread's mask comes back, whatever ended
// the loop (a pending one would otherwise end the process then).
std::uint64_t sendFileToSocket(int socket, int file, std::uint64_t length, const std::function<bool()>& stopped);

}  // namespace platform::messaging
