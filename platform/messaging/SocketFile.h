// A file's bytes on a socket of their own, as the link joins one between sender and
// receiver: how a receiver takes them into the file it stores them in.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace platform::messaging {

// Reads the (blocking) socket into the file until the socket ends, more than `length`
// bytes came, or `cancelled` is set; the socket's pages go to the file through a pipe
// where the system can, through a buffer otherwise. Returns the bytes that came (above
// `length` when more came) and whether writing the file failed.
std::pair<std::uint64_t, bool> receiveIntoFile(int socket, int file, std::uint64_t length,
                                               const std::atomic<bool>& cancelled);

}  // namespace platform::messaging
