// The camera driver's access service: driver services matched by class, their registry
// properties, and the user client through which methods are called by selector. The
// driver lives in another process (isp-sim here) behind a Unix socket per service.
//
//   auto services = platform::ispdriver::matchServices("OrvekJ58CamIn");
//   platform::ispdriver::UserClient client;
//   if (client.open(services.front(), 42) == 0) client.call(5, {}, {}, 1, 0);
//
// Contract:
// - A service is the socket "<class>.sock" in kServiceFolder under the device root; the
//   driver process makes it. matchServices() answers those present, in name order.
// - property() asks the driver for a registry property of the service; with
//   searchParents the driver looks through the service's parents as well.
// - call() sends the selector's scalars and structure input and answers the status, the
//   output scalars and the output structure. The output never holds more than the caller
//   asked for: a reply with more scalars or bytes than asked is the driver's garbage and
//   answers kIOReturnError with nothing copied.
// - Every call on a closed client, and on one whose socket failed, answers kIOReturnError
//   without reaching the driver. A failed open leaves the client closed, its socket shut.
// - An asynchronous method's completion is its reply: the caller waits for it.
// - A UserClient is used from one thread at a time (the driver serialises its calls).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace platform::ispdriver {

inline constexpr std::uint32_t kIOReturnSuccess = 0;
inline constexpr std::uint32_t kIOReturnError = 0xE00002BC;
inline constexpr std::uint32_t kIOReturnNoMemory = 0xE00002BD;
inline constexpr std::uint32_t kIOReturnNoResources = 0xE00002BE;
inline constexpr std::uint32_t kIOReturnNoDevice = 0xE00002C0;
inline constexpr std::uint32_t kIOReturnBadArgument = 0xE00002C2;
inline constexpr std::uint32_t kIOReturnExclusiveAccess = 0xE00002C5;
inline constexpr std::uint32_t kIOReturnUnsupported = 0xE00002C7;
inline constexpr std::uint32_t kIOReturnNotOpen = 0xE00002CD;
inline constexpr std::uint32_t kIOReturnTimeout = 0xE00002D6;
inline constexpr std::uint32_t kIOReturnNotReady = 0xE00002D8;

inline constexpr const char* kServiceFolder = "/var/run/ispdriver";
// The largest frame either side takes: a firmware image and its framing fit.
inline constexpr std::uint32_t kMaxFrame = 64u << 20;

struct Service {
  std::string className;
  std::filesystem::path socket;

  // The property's bytes, or nothing when the driver has none (or cannot be reached).
  std::optional<Data> property(const std::string& name, bool searchParents = true) const;
  // A property of another registry entry the driver publishes, found by the entry's name
  // and searched through its parents.
  std::optional<Data> entryProperty(const std::string& entry, const std::string& name) const;
};

std::filesystem::path servicePath(const std::string& className);
std::vector<Service> matchServices(const std::string& className);

// Arrivals of a class's services: a descriptor that turns readable when the service folder
// changes, for a thread's poll loop; matched() then answers the services present. The
// folder is made when missing, so a driver that comes later is seen.
class MatchingNotification {
 public:
  explicit MatchingNotification(std::string className);
  ~MatchingNotification();
  MatchingNotification(const MatchingNotification&) = delete;
  MatchingNotification& operator=(const MatchingNotification&) = delete;

  // -1 when the folder cannot be watched.
  int fd() const { return fd_; }
  // Takes what the watch reported and answers the services matching now.
  std::vector<Service> matched();

 private:
  std::string className_;
  int fd_ = -1;
};

struct CallResult {
  std::uint32_t status = kIOReturnError;
  std::vector<std::uint64_t> scalars;
  Data structure;
};

class UserClient {
 public:
  UserClient() = default;
  ~UserClient();
  UserClient(const UserClient&) = delete;
  UserClient& operator=(const UserClient&) = delete;

  std::uint32_t open(const Service& service, std::uint32_t type);
  void close();
  bool isOpen() const { return fd_ >= 0; }

  CallResult call(std::uint32_t selector, std::span<const std::uint64_t> scalars, const Data& input,
                  std::uint32_t scalarOutMax, std::uint32_t structOutMax);

 private:
  int fd_ = -1;
};

// The wire, for the driver's side. Little-endian.
//   request:  u32 length, u8 kind, body
//     'O' open:     u32 type
//     'C' call:     u32 selector, u32 n, u64 scalars[n], u32 m, u8 input[m], u32 scalarOutMax, u32 structOutMax
//     'P' property: u8 searchParents, u32 m, name[m]   (name "<entry>/<property>" names
//                   another registry entry's property; a bare name the service's own)
//   reply:    u32 length, u32 status, u32 n, u64 scalars[n], u32 m, u8 structure[m]
namespace wire {
enum class Kind : std::uint8_t { Open = 'O', Call = 'C', Property = 'P' };

struct Request {
  Kind kind = Kind::Call;
  std::uint32_t type = 0;
  std::uint32_t selector = 0;
  std::vector<std::uint64_t> scalars;
  Data input;
  std::uint32_t scalarOutMax = 0;
  std::uint32_t structOutMax = 0;
  bool searchParents = false;
  std::string name;
};

// Nothing when the peer went away or sent a frame that does not parse.
std::optional<Request> readRequest(int fd);
bool writeReply(int fd, const CallResult& reply);

// Listens on the service's socket, replacing a stale one; -1 on failure.
int listenOn(const std::filesystem::path& socket);
}  // namespace wire

}  // namespace platform::ispdriver
