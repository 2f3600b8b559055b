#include "platform/ipc/Listener.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-event.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <utility>

#include "platform/ipc/Entitlements.h"
#include "platform/ipc/internal/Core.h"
#include "platform/ipc/internal/PeerIdentifications.h"

namespace platform::ipc {

namespace internal {

namespace {

constexpr const char* kListenerBusName = "org.freedesktop.DBus";
constexpr const char* kListenerBusPath = "/org/freedesktop/DBus";

std::string listenerNameOwnerRule(const std::string& name) {
  return "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
         "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
         name + "'";
}

std::optional<std::string> readProcText(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Every Unix socket of this network namespace: its peer's inode and the name it is bound
// to (an accepted socket carries the name of the socket that accepted it).
struct UnixSocket {
  std::uint32_t peer = 0;
  std::string name;
};
std::optional<std::map<std::uint32_t, UnixSocket>> unixSockets() {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = ~0u;
  ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    close(fd);
    return std::nullopt;
  }
  std::map<std::uint32_t, UnixSocket> sockets;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto length = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        close(fd);
        return sockets;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        close(fd);
        return std::nullopt;
      }
      auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
      UnixSocket& entry = sockets[message->udiag_ino];
      auto attributesLength = static_cast<unsigned>(h->nlmsg_len - NLMSG_LENGTH(sizeof *message));
      for (auto* a = reinterpret_cast<rtattr*>(message + 1); RTA_OK(a, attributesLength);
           a = RTA_NEXT(a, attributesLength)) {
        if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(std::uint32_t)) {
          std::memcpy(&entry.peer, RTA_DATA(a), sizeof entry.peer);
        } else if (a->rta_type == UNIX_DIAG_NAME) {
          entry.name.assign(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
        }
      }
    }
  }
  close(fd);
  return std::nullopt;
}

std::optional<std::uint32_t> socketInode(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_ino);
}

// The bus sockets a process holds, by whether they stay open across an exec: one it
// opened itself has close-on-exec set (as every bus library sets it); one left open
// across an exec cannot have it, and after an exec the new image holds none of the old
// image's that had it.
struct HeldBusSockets {
  std::set<std::uint32_t> ownClosedOnExec;
  std::set<std::uint32_t> keptAcrossExec;
};
std::optional<HeldBusSockets> busSocketsOf(pid_t pid, const std::map<std::uint32_t, UnixSocket>& sockets,
                                           const std::string& busName) {
  const std::string dir = "/proc/" + std::to_string(pid);
  DIR* fds = opendir((dir + "/fd").c_str());
  if (!fds) return std::nullopt;
  HeldBusSockets held;
  while (dirent* e = readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    ssize_t n = readlink((dir + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) != 1) continue;
    auto it = sockets.find(static_cast<std::uint32_t>(inode));
    if (it == sockets.end() || !it->second.peer) continue;
    auto peer = sockets.find(it->second.peer);
    if (peer == sockets.end() || peer->second.name != busName) continue;
    auto info = readProcText(dir + "/fdinfo/" + e->d_name);
    const char* flags = info ? std::strstr(info->c_str(), "flags:") : nullptr;
    if (!flags) continue;
    unsigned long value = std::strtoul(flags + 6, nullptr, 8);
    (value & O_CLOEXEC ? held.ownClosedOnExec : held.keptAcrossExec).insert(it->first);
  }
  closedir(fds);
  return held;
}

std::atomic<std::uint64_t> identifications{0};
std::atomic<std::uint64_t> looks{0};

// A process whose end has reached its first thread but not yet every other one looks
// changed (its image and layout go with the first thread's memory): the look waits for
// the rest, a moment at most, rather than take an ending process for another program.
bool endedOrEnding(const ProcessWatch& watch) {
  if (watch.leaving()) {
    for (int n = 0; n < 200 && !watch.ended(); ++n) ::usleep(1000);
  }
  return watch.ended();
}

}  // namespace

std::uint64_t peerIdentifications() { return identifications.load(std::memory_order_relaxed); }
std::uint64_t peerLooks() { return looks.load(std::memory_order_relaxed); }

// One peer of a listener: a unique name on the listener's bus.
class PeerEndpoint : public Endpoint {
 public:
  enum class State { Identifying, Deciding, Accepted, Closed };

  PeerEndpoint(ListenerCore* listener, std::string peer, std::shared_ptr<ConnectionShared> shared)
      : Endpoint(std::move(peer), /*autoStart=*/false, std::move(shared)), listener_(listener) {
    ready_ = true;
  }

  ~PeerEndpoint() override {
    detach();
    for (sd_bus_message* m : held_) sd_bus_message_unref(m);
    for (sd_bus_message* m : batch_) sd_bus_message_unref(m);
  }

  // A request of an accepted peer waits, with those read after it in the same turn of the
  // loop, for one look at the peer's process that covers them all: each of them was read,
  // and so sent, before that look, as a look before each would have it. A request read
  // after the look waits for the next one.
  void incoming(sd_bus_message* m) {
    if (state_ == State::Accepted && resumed_ && EventLoop::shared().onLoopThread() && awaitLook()) {
      batch_.push_back(sd_bus_message_ref(m));
      if (batch_.size() >= kMostInABatch) settle();
      return;
    }
    settle();
    if (state_ == State::Accepted && resumed_ && !endedSinceAccepted_ && !stillTheSamePeer()) dropChangedPeer();
    handle(m);
  }

  // The requests waiting for a look: looked at once and handled in order.
  void settle() {
    if (batch_.empty()) return;
    auto batch = std::move(batch_);
    batch_.clear();
    if (state_ == State::Accepted && resumed_ && !endedSinceAccepted_ && !stillTheSamePeer()) dropChangedPeer();
    for (sd_bus_message* m : batch) {
      handle(m);
      sd_bus_message_unref(m);
    }
  }

  void handle(sd_bus_message* m) {
    if (state_ == State::Closed) {
      sendError(m, closedError_);
    } else if (state_ == State::Accepted && resumed_) {
      if (sd_bus_message_is_method_call(m, kControlInterface, kOpenDirectMember)) {
        openDirect(m);
      } else {
        deliverRequest(m);
      }
    } else {
      held_.push_back(sd_bus_message_ref(m));
    }
  }

  void resume() override {
    resumed_ = true;
    flush();
  }

  // The peer's process is kept open from when it is first seen, so that each look at it
  // before requests are handed on is a few reads of files already open, of that very process.
  void identified(std::shared_ptr<const ProcessWatch> watch, std::optional<ProcessImage> image) {
    watch_ = std::move(watch);
    image_ = image;
  }
  void deciding() { state_ = State::Deciding; }
  const std::string& peer() const { return destination_; }

  void accepted() {
    if (state_ == State::Closed) return;
    state_ = State::Accepted;
    flush();
  }

  void refused(std::string why = "the service refused the connection") {
    settle();
    closedError_ = makeError(ErrorCode::ConnectionRefused, std::move(why));
    state_ = State::Closed;
    watch_.reset();  // a closed connection holds no files of its process
    flush();
    close(closedError_, /*report=*/false);
  }

  void invalidateByOwner() override {
    if (state_ == State::Closed || !listener_) return;
    settle();  // read before the owner's word: handled as they would have been at once
    if (state_ == State::Closed) return;
    // Tell the client now rather than at its next request.
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(requestBus(), &m, requestDestination(), kObjectPath, kControlInterface,
                                       kInvalidateMember) >= 0 &&
        sd_bus_message_set_expect_reply(m, 0) >= 0 && sd_bus_message_set_auto_start(m, 0) >= 0) {
      sd_bus_send(requestBus(), m, nullptr);
    }
    sd_bus_message_unref(m);
    closedError_ = makeError(ErrorCode::ConnectionInvalid, "the service invalidated the connection");
    state_ = State::Closed;
    watch_.reset();
    flush();
    close(closedError_, /*report=*/true);
    listener_->releaseConnection(destination_);
  }

  // The peer's process ended before its unique name went: what it still sent is answered
  // as a request to a peer that went away would be, and the connection ends with it.
  void ended(bool report) {
    settle();
    closedError_ = makeError(ErrorCode::ConnectionInterrupted, "the peer's process ended");
    state_ = State::Closed;
    watch_.reset();
    flush();
    close(closedError_, report);
  }

  // The peer's unique name is gone: the end of the connection. What the peer wrote to its
  // own socket before it went is read first (the bus may tell of the name before that
  // socket's end is seen); a bound keeps a peer that still writes from holding the loop.
  void vanished() {
    for (int n = 0; direct_ && n < 100000 && sd_bus_process(direct_, nullptr) > 0; ++n) {
      if (batch_.size() >= kMostInABatch) settle();
    }
    settle();
    state_ = State::Closed;
    watch_.reset();
    for (sd_bus_message* m : held_) sd_bus_message_unref(m);
    held_.clear();
    close(makeError(ErrorCode::ConnectionInvalid, "the peer went away"), /*report=*/true);
    detach();
  }

  void detach() {
    lookSource_ = sd_event_source_disable_unref(lookSource_);
    nameSlot_ = sd_bus_slot_unref(nameSlot_);
    pidSlot_ = sd_bus_slot_unref(pidSlot_);
    closeDirect();
    listener_ = nullptr;
  }

  sd_bus_slot* nameSlot_ = nullptr;
  sd_bus_slot* pidSlot_ = nullptr;
  ListenerCore* listener_;

 protected:
  sd_bus* bus() const override { return listener_ ? listener_->bus() : nullptr; }
  sd_bus* requestBus() const override { return direct_ ? direct_ : bus(); }
  const char* requestDestination() const override { return direct_ ? nullptr : destination_.c_str(); }

 private:
  // The client asked for a socket of its own. Its requests there come to incoming() as
  // the bus's do, so the peer keeps the identity the bus showed and each request is looked
  // at as one on the bus is. Everything the client sent on the bus before the question has
  // been handled, and it sends nothing more there while it waits for the answer.
  void openDirect(sd_bus_message* m) {
    auto refuse = [&](const std::string& why) {
      sendError(m, makeError(ErrorCode::RequestRefused, "no direct socket: " + why));
    };
    if (direct_) return refuse("the connection has one");
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return refuse(std::strerror(errno));
    sd_bus* d = nullptr;
    int r = sd_bus_new(&d);
    if (r >= 0) r = sd_bus_set_fd(d, fds[0], fds[0]);
    if (r < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      sd_bus_unref(d);
      return refuse(std::strerror(-r));
    }
    sd_id128_t id;
    r = sd_id128_randomize(&id);
    if (r >= 0) r = sd_bus_set_server(d, 1, id);
    // The client was identified on the bus; the socket is handed to it alone.
    if (r >= 0) r = sd_bus_set_anonymous(d, 1);
    if (r >= 0) r = sd_bus_start(d);
    if (r >= 0) r = sd_bus_add_fallback(d, &directObjectSlot_, kObjectPath, &PeerEndpoint::onDirectMessage, this);
    if (r >= 0) r = sd_bus_add_filter(d, &directFilterSlot_, &PeerEndpoint::onDirectFilter, this);
    if (r >= 0) r = sd_bus_attach_event(d, EventLoop::shared().event(), SD_EVENT_PRIORITY_NORMAL);
    if (r >= 0) r = sd_bus_reply_method_return(m, "h", fds[1]);
    ::close(fds[1]);
    direct_ = d;
    if (r < 0) {
      closeDirect();
      return refuse(std::strerror(-r));
    }
  }

  void closeDirect() {
    directObjectSlot_ = sd_bus_slot_unref(directObjectSlot_);
    directFilterSlot_ = sd_bus_slot_unref(directFilterSlot_);
    if (!direct_) return;
    // Never freed from within its own dispatch.
    EventLoop::shared().post([d = direct_] { sd_bus_flush_close_unref(d); });
    direct_ = nullptr;
  }

  static int onDirectMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PeerEndpoint*>(userdata);
    if (!sd_bus_message_is_method_call(m, kObjectInterface, nullptr)) return 0;
    self->incoming(m);
    return 1;
  }

  // The client closed its socket: what is left to send to it takes the bus.
  static int onDirectFilter(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PeerEndpoint*>(userdata);
    if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.Local", "Disconnected")) self->closeDirect();
    return 0;
  }

  // The look is made once the loop has nothing more of higher rank to run. What the
  // peer's own socket holds by then is read first, so that a burst is one batch.
  bool awaitLook() {
    if (!lookSource_) {
      if (sd_event_add_defer(EventLoop::shared().event(), &lookSource_, &PeerEndpoint::onLook, this) < 0) {
        lookSource_ = nullptr;
        return false;
      }
      return true;
    }
    return sd_event_source_set_enabled(lookSource_, SD_EVENT_ONESHOT) >= 0;
  }

  static int onLook(sd_event_source*, void* userdata) {
    auto* self = static_cast<PeerEndpoint*>(userdata);
    for (std::size_t n = 0; self->direct_ && n < kMostInABatch && self->batch_.size() < kMostInABatch; ++n) {
      if (sd_bus_process(self->direct_, nullptr) <= 0) break;
    }
    self->settle();
    return 0;
  }

  static constexpr std::size_t kMostInABatch = 64;

  sd_bus* direct_ = nullptr;
  sd_bus_slot* directObjectSlot_ = nullptr;
  sd_bus_slot* directFilterSlot_ = nullptr;

  // The process still runs the image it ran when it was first seen, and nobody holds it.
  // Everything else of the peer (its process, executable, entitlements) was settled then,
  // once for the connection: only what the process may have become since is looked at.
  bool stillTheSamePeer() const {
    if (!watch_) return false;
    looks.fetch_add(1, std::memory_order_relaxed);
    // An image that could not be read then must stay unreadable (nothing was granted for it).
    if (!image_) return !watch_->image() && !watch_->held();
    return watch_->stillRuns(*image_);
  }

  void dropChangedPeer() {
    // A process that ended reads as changed (its image is gone with it): that is a peer
    // that went away, not one that turned into another program. What it sent while it ran
    // is still its own (a tool that sends and returns at once ends before it is read), and
    // is delivered in order; the connection ends when its name goes. A process cannot run
    // anything once it has ended, so the look is not made again.
    if (watch_ && endedOrEnding(*watch_)) {
      endedSinceAccepted_ = true;
      return;
    }
    logError("%{public}s (process %d) no longer runs the executable it was first seen with, or is traced; "
             "its connection ends",
             destination_.c_str(), static_cast<int>(watch_ ? watch_->pid() : 0));
    closedError_ = makeError(ErrorCode::ConnectionRefused, "the peer is no longer the executable it was");
    state_ = State::Closed;
    watch_.reset();
    flush();
    close(closedError_, /*report=*/true);
    if (listener_) listener_->releaseConnection(destination_);
  }

  void flush() {
    if (state_ != State::Closed && !(state_ == State::Accepted && resumed_)) return;
    auto held = std::move(held_);
    held_.clear();
    for (sd_bus_message* m : held) {
      incoming(m);
      sd_bus_message_unref(m);
    }
  }

  State state_ = State::Identifying;
  bool resumed_ = false;
  bool endedSinceAccepted_ = false;
  std::shared_ptr<const ProcessWatch> watch_;
  std::optional<ProcessImage> image_;
  Error closedError_;
  std::deque<sd_bus_message*> held_;
  std::vector<sd_bus_message*> batch_;
  sd_event_source* lookSource_ = nullptr;
};

// ---- ListenerCore ---------------------------------------------------------------------------

ListenerCore::~ListenerCore() {
  for (auto& [peer, entry] : peers_) entry.endpoint->detach();
  objectSlot_ = sd_bus_slot_unref(objectSlot_);
  filterSlot_ = sd_bus_slot_unref(filterSlot_);
  nameSlot_ = sd_bus_slot_unref(nameSlot_);
  if (bus_) sd_bus_flush_close_unref(bus_);
}

void ListenerCore::setDelegate(std::weak_ptr<ListenerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void ListenerCore::setQueue(Queue queue) {
  std::lock_guard lock(mutex_);
  queue_ = std::move(queue);
}

Queue ListenerCore::queue() {
  std::lock_guard lock(mutex_);
  if (!queue_) queue_ = dispatch::Queue::serial("platform.ipc.listener." + name_);
  return queue_;
}

void ListenerCore::open(std::shared_ptr<ListenerCore> self, std::function<void(const std::string&)> settled) {
  auto fail = [&](const std::string& why) {
    logError("listener %{public}s cannot start: %{public}s", name_.c_str(), why.c_str());
    if (settled) settled(why);
  };
  if (bus_ || ownerGone_) return fail("it is already started or released");
  if (!isValidBusName(name_)) return fail("not a service name");
  auto opened = openSessionBus(name_);
  if (!opened) return fail(opened.error().localizedDescription());
  self_ = std::move(self);
  bus_ = *opened;
  int r = sd_bus_add_fallback(bus_, &objectSlot_, kObjectPath, &ListenerCore::onMessage, this);
  if (r >= 0) r = sd_bus_add_filter(bus_, &filterSlot_, &ListenerCore::onFilter, this);
  if (r >= 0) {
    r = sd_bus_request_name_async(
        bus_, &nameSlot_, name_.c_str(), 0,
        [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
          auto* self = static_cast<ListenerCore*>(userdata);
          std::string failure;
          std::uint32_t answer = 0;
          if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
            failure = e->message ? e->message : e->name;
          } else if (sd_bus_message_read(m, "u", &answer) < 0) {
            failure = "the bus gave no answer to the request";
          } else if (answer != 1 && answer != 4) {  // primary owner, or already the owner
            failure = "the name is another process's";
          }
          if (!failure.empty()) {
            logError("cannot own the name %{public}s: %{public}s", self->name_.c_str(), failure.c_str());
          }
          if (self->settled_) std::exchange(self->settled_, nullptr)(failure);
          return 0;
        },
        this);
  }
  if (r < 0) return fail(std::strerror(-r));
  accepting_ = true;
  settled_ = std::move(settled);
}

void ListenerCore::stopAccepting() {
  if (!accepting_) return;
  accepting_ = false;
  if (bus_) sd_bus_release_name_async(bus_, nullptr, name_.c_str(), nullptr, nullptr);
}

void ListenerCore::ownerGone() {
  ownerGone_ = true;
  stopAccepting();
  maybeRelease();
}

void ListenerCore::maybeRelease() {
  if (ownerGone_ && peers_.empty() && self_) {
    objectSlot_ = sd_bus_slot_unref(objectSlot_);
    filterSlot_ = sd_bus_slot_unref(filterSlot_);
    nameSlot_ = sd_bus_slot_unref(nameSlot_);
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
    self_.reset();  // deletion is posted, so this object outlives the current call
  }
}

int ListenerCore::onMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<ListenerCore*>(userdata);
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
  if (!sd_bus_message_is_method_call(m, kObjectInterface, nullptr) &&
      !sd_bus_message_is_method_call(m, kControlInterface, kOpenDirectMember)) {
    return 0;
  }
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender || sender[0] != ':') return 0;
  auto it = self->peers_.find(sender);
  if (it != self->peers_.end()) {
    it->second.endpoint->incoming(m);
  } else if (self->accepting_) {
    self->newPeer(sender, m);
  } else {
    sd_bus_reply_method_errorf(m, errorName(ErrorCode::ConnectionInvalid).c_str(),
                               "the service no longer accepts connections");
  }
  return 1;
}

int ListenerCore::onFilter(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<ListenerCore*>(userdata);
  if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.Local", "Disconnected")) {
    logError("listener %{public}s lost the bus", self->name_.c_str());
    self->accepting_ = false;
    auto peers = std::move(self->peers_);
    self->peers_.clear();
    for (auto& [peer, entry] : peers) entry.endpoint->vanished();
    self->maybeRelease();
  }
  return 0;
}

void ListenerCore::newPeer(const std::string& peer, sd_bus_message* first) {
  auto connection = std::make_shared<Connection>(Connection::Private{}, name_, ConnectionOptions::None);
  connection->peerName_ = peer;
  auto endpoint = makeLoopOwned<PeerEndpoint>(this, peer, connection->shared_);
  connection->endpoint_ = endpoint;
  peers_[peer] = Entry{endpoint, connection};
  endpoint->incoming(first);

  // Watch the name before asking for its process, on the same connection: either the
  // name is still there when the bus answers, or its loss comes as a signal after.
  int r = sd_bus_add_match_async(
      bus_, &endpoint->nameSlot_, listenerNameOwnerRule(peer).c_str(),
      [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* e = static_cast<PeerEndpoint*>(userdata);
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 && !*newOwner && e->listener_) {
          e->listener_->removePeer(name);
        }
        return 0;
      },
      nullptr, endpoint.get());
  if (r >= 0) {
    r = sd_bus_call_method_async(
        bus_, &endpoint->pidSlot_, kListenerBusName, kListenerBusPath, kListenerBusName, "GetConnectionUnixProcessID",
        [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
          auto* e = static_cast<PeerEndpoint*>(userdata);
          ListenerCore* listener = e->listener_;
          std::uint32_t pid = 0;
          bool ok = !sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "u", &pid) >= 0;
          e->pidSlot_ = sd_bus_slot_unref(e->pidSlot_);
          if (!listener) return 0;
          if (ok) {
            listener->peerIdentified(e->peer(), static_cast<pid_t>(pid));
          } else {
            listener->removePeer(e->peer());
          }
          return 0;
        },
        endpoint.get(), "s", peer.c_str());
  }
  if (r < 0) {
    logError("cannot watch peer %{public}s: %{public}s", peer.c_str(), std::strerror(-r));
    removePeer(peer);
  }
}

void ListenerCore::peerIdentified(const std::string& peer, pid_t pid) {
  auto it = peers_.find(peer);
  if (it == peers_.end() || !it->second.connection) return;
  auto connection = it->second.connection;
  auto& endpoint = it->second.endpoint;
  std::shared_ptr<const ProcessWatch> watch;
  // A process that ended while an entitled image was looked at fails the looks (its image,
  // environment and sockets are gone with it): it is a peer that went away, not one refused.
  // (What a process sent before it ended is still decided on as an unentitled peer's when
  // its image could not be read at all, as a one-way request of a short-lived tool is.)
  auto gone = [&] {
    endpoint->ended(/*report=*/false);
    it->second.connection.reset();
  };
  auto refuse = [&](const std::string& why) {
    if (watch && endedOrEnding(*watch)) return gone();
    logError("%{public}s refused the connection of %{public}s (process %d): %{public}s", name_.c_str(), peer.c_str(),
             static_cast<int>(pid), why.c_str());
    endpoint->refused(why);
    it->second.connection.reset();
  };
  // The image first, then whether anyone holds the process: a process traced before
  // it ran the image is found held now; one traced after is found at its next request.
  identifications.fetch_add(1, std::memory_order_relaxed);
  watch = std::make_shared<const ProcessWatch>(pid);
  auto image = watch->image();
  endpoint->identified(watch, image);
  if (watch->held()) return refuse("the peer's process is traced or held stopped");
  Dictionary entitlements;
  if (image) entitlements = EntitlementsManifest::process().entitlementsForIdentity(image->executable);
  if (!entitlements.empty()) {
    // What the entitlements are given to must be the program itself: with no code the
    // loader was told to add, and speaking on a connection it opened itself.
    auto injecting = codeInjectingLoaderVariables(pid);
    if (!injecting) return refuse("the peer's environment cannot be read");
    if (!injecting->empty()) {
      std::string names;
      for (const auto& n : *injecting) names += (names.empty() ? "" : ", ") + n;
      return refuse("the peer was started with loader variables that add code (" + names + ")");
    }
    if (auto why = notItsOwnConnections(pid)) return refuse(*why);
    if (watch->image() != image) return refuse("the peer's process changed its image while it was identified");
  }
  connection->pid_ = pid;
  // From the process held since it was first seen, not from whatever now has its number.
  connection->executablePath_ = watch->executablePath();
  connection->entitlements_ = std::move(entitlements);
  {
    std::lock_guard lock(connection->shared_->mutex);
    connection->shared_->peerEntitlements = connection->entitlements_;
  }
  endpoint->deciding();

  // The delegate as the decision runs: a daemon that owns its names before it makes its
  // central object sets the delegate before its queue runs.
  queue()->async([core = self_, owner = owner_, connection, peer] {
    bool accept = false;
    auto listener = owner.lock();
    std::shared_ptr<ListenerDelegate> d;
    if (core) {
      std::lock_guard lock(core->mutex_);
      d = core->delegate_.lock();
    }
    if (listener && d) accept = d->shouldAcceptNewConnection(*listener, connection);
    EventLoop::shared().post([core, peer, accept] { core->peerDecided(peer, accept); });
  });
}

const std::string& ListenerCore::busSocketName() {
  if (busSocketName_.empty() && bus_) {
    auto sockets = unixSockets();
    auto own = socketInode(sd_bus_get_fd(bus_));
    if (sockets && own) {
      auto it = sockets->find(*own);
      if (it != sockets->end()) {
        auto peer = sockets->find(it->second.peer);
        if (peer != sockets->end()) busSocketName_ = peer->second.name;
      }
    }
  }
  return busSocketName_;
}

std::optional<int> ListenerCore::connectionsOfProcess(pid_t pid) {
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus_, kListenerBusName, kListenerBusPath, kListenerBusName, "ListNames", nullptr, &reply, "") < 0) return std::nullopt;
  std::vector<std::string> unique;
  if (sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
    const char* name = nullptr;
    while (sd_bus_message_read(reply, "s", &name) > 0) {
      if (name[0] == ':') unique.emplace_back(name);
    }
  }
  sd_bus_message_unref(reply);
  int count = 0;
  for (const auto& name : unique) {
    std::uint32_t owner = 0;
    reply = nullptr;
    if (sd_bus_call_method(bus_, kListenerBusName, kListenerBusPath, kListenerBusName, "GetConnectionUnixProcessID", nullptr, &reply, "s",
                           name.c_str()) >= 0 &&
        sd_bus_message_read(reply, "u", &owner) >= 0 && static_cast<pid_t>(owner) == pid) {
      ++count;
    }
    sd_bus_message_unref(reply);
  }
  return count;
}

// The bus takes a connection's process from its socket, as it was when the socket was
// connected, not when the connection first speaks: a process may connect a socket, run
// another program and leave the socket to a process of its own code. So a process is
// taken for its program only when it holds every connection the bus gives it, each
// opened by its present image.
std::optional<std::string> ListenerCore::notItsOwnConnections(pid_t pid) {
  const std::string& busName = busSocketName();
  // A connection the process has just closed keeps its name until the bus has seen the
  // socket end: a surplus is looked at again, briefly, before it counts.
  for (int attempt = 0;; ++attempt) {
    auto sockets = unixSockets();
    if (busName.empty() || !sockets) return "the peer's bus sockets cannot be looked at";
    auto held = busSocketsOf(pid, *sockets, busName);
    if (!held) return "the peer's open files cannot be looked at";
    if (!held->keptAcrossExec.empty()) return "the peer holds a bus connection left open across an exec";
    auto credited = connectionsOfProcess(pid);
    if (!credited) return "the bus did not say which connections are the peer's";
    if (static_cast<std::size_t>(*credited) <= held->ownClosedOnExec.size()) return std::nullopt;
    if (attempt == 3) return "a connection of the peer's process was opened before it ran its present program";
    usleep(10000);
  }
}

void ListenerCore::peerDecided(const std::string& peer, bool accepted) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  if (accepted) {
    it->second.endpoint->accepted();
  } else {
    logError("%{public}s refused the connection of %{public}s", name_.c_str(), peer.c_str());
    it->second.endpoint->refused();
    it->second.connection.reset();
  }
}

void ListenerCore::removePeer(const std::string& peer) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  Entry entry = std::move(it->second);
  peers_.erase(it);
  entry.endpoint->vanished();
  entry.connection.reset();
  maybeRelease();
}

void ListenerCore::releaseConnection(const std::string& peer) {
  auto it = peers_.find(peer);
  if (it != peers_.end()) it->second.connection.reset();
}

}  // namespace internal

// ---- Listener -------------------------------------------------------------------------------

bool isValidBusName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name[0] == ':' || name[0] == '.') return false;
  int elements = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    std::string_view element = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
    for (char c : element) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!ok) return false;
    }
    ++elements;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return elements >= 2;
}

std::shared_ptr<Listener> Listener::create(std::string serviceName) {
  auto listener = std::make_shared<Listener>(Private{}, std::move(serviceName));
  listener->core_ = internal::makeLoopOwned<internal::ListenerCore>(listener->serviceName_, listener);
  return listener;
}

Listener::Listener(Private, std::string serviceName) : serviceName_(std::move(serviceName)) {}

Listener::~Listener() {
  internal::EventLoop::shared().post([core = core_] { core->ownerGone(); });
}

void Listener::setDelegate(std::weak_ptr<ListenerDelegate> delegate) { core_->setDelegate(std::move(delegate)); }

void Listener::setQueue(Queue queue) { core_->setQueue(std::move(queue)); }

void Listener::resume() { (void)open(); }

Status Listener::resumeOwningName() { return open(); }

Status Listener::open() {
  auto& loop = internal::EventLoop::shared();
  if (loop.onLoopThread()) {
    loop.post([core = core_] { core->open(core, nullptr); });
    return makeError(ErrorCode::BusFailure, "the name request of " + serviceName_ + " cannot be awaited on the bus thread");
  }
  auto settled = std::make_shared<std::promise<std::string>>();
  loop.post([core = core_, settled] { core->open(core, [settled](const std::string& why) { settled->set_value(why); }); });
  // Clients may call the name as soon as this returns. The bus answers at once; the
  // bound only keeps a wedged bus from stopping the caller for good.
  auto answer = settled->get_future();
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    internal::logError("the bus did not answer the request for %{public}s", serviceName_.c_str());
    return makeError(ErrorCode::BusFailure, "the bus did not answer the request for " + serviceName_);
  }
  std::string why = answer.get();
  if (!why.empty()) return makeError(ErrorCode::BusFailure, "cannot own the name " + serviceName_ + ": " + why);
  return ok();
}

void Listener::invalidate() {
  internal::EventLoop::shared().post([core = core_] { core->stopAccepting(); });
}

}  // namespace platform::ipc
