#include "platform/messaging/Channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>
#include <system_error>
#include <unordered_map>

#include "platform/base/Files.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"

namespace platform::messaging {
namespace {

constexpr const char* kChannelErrorDomain = "platform.messaging.channel";
// A peer that takes nothing for this long is taken as gone: a writer never waits forever.
constexpr int kWriteStallMilliseconds = 15000;
// Descriptors that arrived and wait for the frame that carries them.
constexpr std::size_t kMaxWaitingDescriptors = 16;
constexpr int kSocketBufferBytes = 4 << 20;
// A payload at least this long is written from where it lies, beside its header.
constexpr std::size_t kSeparatePayload = 4096;
// What a write batch gathers for one socket before it writes it anyway.
constexpr std::size_t kGatheredBytes = 64 * 1024;
// A payload at least this long goes from a phone process in a memory file, when the
// channel was asked to (a file costs more than copying a smaller one).
constexpr std::size_t kPayloadInFile = 32 * 1024;
// Payload files are made in sizes of this step, and one connection keeps at most this
// many bytes of them.
constexpr std::size_t kPayloadFileStep = 64 * 1024;
constexpr std::size_t kPayloadFileBytes = 16u << 20;
// The one payload area of a connection (beside which the files above serve what does not
// fit).
constexpr std::size_t kPayloadAreaBytes = 16u << 20;

const log::Logger& channelLog() { return log::Logger::get("com.orvek.rvx", "channel"); }

const std::shared_ptr<wire::Descriptor>* descriptorOf(const wire::Frame& frame) {
  if (const auto* stream = std::get_if<wire::StreamFrame>(&frame))
    return stream->descriptor ? &stream->descriptor : nullptr;
  if (const auto* file = std::get_if<wire::ResourceFrame>(&frame))
    return file->descriptor ? &file->descriptor : nullptr;
  return nullptr;
}

// Frames whose descriptor comes beside their bytes.
bool carriesDescriptor(const wire::Frame& frame) {
  if (const auto* stream = std::get_if<wire::StreamFrame>(&frame)) return stream->step == wire::StreamStep::Joined;
  if (const auto* file = std::get_if<wire::ResourceFrame>(&frame))
    return file->viaSocket && (file->step == wire::ResourceStep::Begin || file->step == wire::ResourceStep::Go);
  if (const auto* message = std::get_if<wire::MessageFrame>(&frame))
    return message->payloadInFile && (!message->payloadInArea || message->bringsPayloadArea);
  return false;
}

Error socketError(const std::string& what, int err) {
  return Error::withDescription(kChannelErrorDomain, err, what + ": " + std::system_category().message(err));
}

// ---------------------------------------------------------------------------------------
// In-process ends.

class LocalEnd final : public FrameChannel, public std::enable_shared_from_this<LocalEnd> {
 public:
  void start(std::shared_ptr<dispatch::Queue> queue, FrameHandler onFrame, CloseHandler onClose) override {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
    onFrame_ = std::move(onFrame);
    onClose_ = std::move(onClose);
    for (auto& frame : early_) lockedPost(std::move(frame));
    early_.clear();
    if (remoteClosed_) lockedPostClose();
  }

  void send(const wire::Frame& frame) override {
    if (isClosed()) return;
    auto other = other_.lock();
    if (!other) return;
    if (const auto* message = std::get_if<wire::MessageFrame>(&frame); message && message->payloadInFile) {
      wire::MessageFrame loaded = *message;
      if (!wire::loadPayloadFromFile(loaded)) {
        channelLog().error("Dropping message %{public}@: its payload file cannot be read", message->identifier);
        return;
      }
      return other->deliver(wire::Frame(std::move(loaded)));
    }
    other->deliver(wire::Frame(frame));
  }

  void sendEncoded(Data&& bytes) override {
    if (bytes.size() < 4) return;
    auto frame = wire::decodeBody(bytes.data() + 4, bytes.size() - 4);
    if (frame.ok()) {
      send(*frame);
    } else {
      channelLog().error("Skipping a damaged frame: %{public}@", frame.error().localizedDescription());
    }
  }

  void close() override {
    if (closed_.exchange(true)) return;
    if (auto other = other_.lock()) other->remoteClosed();
    std::lock_guard lock(mutex_);
    onFrame_ = nullptr;
    onClose_ = nullptr;
  }

  bool isClosed() const override { return closed_.load() || remoteClosedFlag_.load(); }

  std::weak_ptr<LocalEnd> other_;

 private:
  void deliver(wire::Frame&& frame) {
    std::lock_guard lock(mutex_);
    if (closed_.load()) return;
    if (!queue_) {
      early_.push_back(std::move(frame));
      return;
    }
    lockedPost(std::move(frame));
  }

  void lockedPost(wire::Frame&& frame) {
    auto self = shared_from_this();
    auto shared = std::make_shared<wire::Frame>(std::move(frame));
    queue_->async([self, shared] {
      FrameHandler handler;
      {
        std::lock_guard lock(self->mutex_);
        handler = self->onFrame_;
      }
      if (handler && !self->closed_.load()) handler(std::move(*shared));
    });
  }

  void remoteClosed() {
    std::lock_guard lock(mutex_);
    if (remoteClosed_) return;
    remoteClosed_ = true;
    remoteClosedFlag_.store(true);
    if (queue_) lockedPostClose();
  }

  void lockedPostClose() {
    auto self = shared_from_this();
    queue_->async([self] {
      CloseHandler handler;
      {
        std::lock_guard lock(self->mutex_);
        handler = std::move(self->onClose_);
        self->onClose_ = nullptr;
        self->onFrame_ = nullptr;
      }
      if (handler && !self->closed_.load()) handler();
    });
  }

  std::mutex mutex_;
  std::shared_ptr<dispatch::Queue> queue_;
  FrameHandler onFrame_;
  CloseHandler onClose_;
  std::deque<wire::Frame> early_;
  bool remoteClosed_ = false;
  std::atomic<bool> remoteClosedFlag_{false};
  std::atomic<bool> closed_{false};
};

// ---------------------------------------------------------------------------------------
// A phone process's payload files, reused: each is made once (sealed against shrinking,
// so the link service can rely on its length) and mapped here, so a payload is copied
// into pages that exist already instead of into fresh ones. The link service writes a
// file's pages to the device's socket without copying them, so the socket may hold them
// until the device has read them: a file is reused only after the link service reported
// its message delivered (the device acknowledged it, so it read every byte, and the
// link service holds the message no more). After any other report, or without one, the
// file is dropped, never written again.
class PayloadFiles {
 public:
  ~PayloadFiles() {
    for (auto& file : idle_) release(file);
    for (auto& [identifier, file] : busy_) release(file);
    releaseArea();
  }

  // A place in the connection's payload area that now holds `payload`, busy until the
  // report of `identifier`: one file for every payload, so that a message brings no
  // descriptor of its own (each costs the link service a read of its own, checks and a
  // close). The same rule as for a file of its own holds for each place: it is used again
  // only after its message was reported delivered; after any other report it is never
  // written again, and once such places fill a good part of the area, a fresh area takes
  // over (the old one lives on at the link service for as long as it holds messages in
  // it). Nothing when the area has no room (the caller takes a file of its own then).
  struct Place {
    int fd = -1;
    std::uint64_t offset = 0;
    bool bringsArea = false;  // the area's descriptor must go beside this frame
  };
  std::optional<Place> takeInArea(const std::string& identifier, const Data& payload) {
    std::lock_guard lock(mutex_);
    if (busy_.count(identifier) || placed_.count(identifier)) return std::nullopt;
    const std::size_t units = (payload.size() + kPayloadFileStep - 1) / kPayloadFileStep;
    if (units == 0 || units > kAreaUnits) return std::nullopt;
    if (lostUnits_ >= kAreaUnits / 4) retireArea();
    if (area_.fd < 0) {
      area_ = make(kAreaUnits * kPayloadFileStep);
      if (area_.fd < 0) return std::nullopt;
      bytes_ -= area_.size;  // the area is not one of the files the cap counts
      used_.assign(kAreaUnits, false);
      areaSent_ = false;
      ++generation_;
    }
    // The lowest free run: in a steady flow those are the places freed last round.
    std::size_t run = 0;
    for (std::size_t i = 0; i < kAreaUnits; ++i) {
      run = used_[i] ? 0 : run + 1;
      if (run < units) continue;
      const std::size_t first = i + 1 - units;
      for (std::size_t u = first; u <= i; ++u) used_[u] = true;
      std::memcpy(area_.map + first * kPayloadFileStep, payload.data(), payload.size());
      placed_[identifier] = Placed{generation_, first, units};
      return Place{area_.fd, first * kPayloadFileStep, !areaSent_};
    }
    return std::nullopt;
  }

  // The frame that brought the area went out: later ones need not bring it.
  void areaSent() {
    std::lock_guard lock(mutex_);
    areaSent_ = true;
  }

  bool holds(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    return busy_.count(identifier) > 0 || placed_.count(identifier) > 0;
  }

  // A file whose first bytes hold `payload`, busy until the report of `identifier`; -1
  // when there is no room for another file.
  int take(const std::string& identifier, const Data& payload) {
    std::lock_guard lock(mutex_);
    if (busy_.count(identifier)) return -1;
    File file;
    // The most recently freed first: its pages are the likeliest to be in cache.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->size < payload.size()) continue;
      file = *it;
      idle_.erase(std::next(it).base());
      break;
    }
    if (file.fd < 0) {
      std::size_t size = (payload.size() + kPayloadFileStep - 1) / kPayloadFileStep * kPayloadFileStep;
      if (bytes_ + size > kPayloadFileBytes && !idle_.empty()) {
        // The idle files are all too small: the oldest makes room.
        release(idle_.front());
        idle_.erase(idle_.begin());
      }
      if (bytes_ + size > kPayloadFileBytes) return -1;
      file = make(size);
      if (file.fd < 0) return -1;
    }
    std::memcpy(file.map, payload.data(), payload.size());
    busy_[identifier] = file;
    return file.fd;
  }

  // A message's report came (or its frame never went out: `delivered` false).
  void reported(const std::string& identifier, bool delivered) {
    std::lock_guard lock(mutex_);
    if (auto placed = placed_.find(identifier); placed != placed_.end()) {
      const Placed p = placed->second;
      placed_.erase(placed);
      if (p.generation != generation_ || area_.fd < 0) return;  // a retired area
      if (delivered) {
        for (std::size_t u = p.first; u < p.first + p.units; ++u) used_[u] = false;
      } else {
        lostUnits_ += p.units;
      }
      return;
    }
    auto it = busy_.find(identifier);
    if (it == busy_.end()) return;
    if (delivered) {
      idle_.push_back(it->second);
    } else {
      release(it->second);
    }
    busy_.erase(it);
  }

  // The file went out unused (the system refused its descriptor): nothing holds it.
  void unused(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    if (auto placed = placed_.find(identifier); placed != placed_.end()) {
      const Placed p = placed->second;
      placed_.erase(placed);
      if (p.generation == generation_ && area_.fd >= 0)
        for (std::size_t u = p.first; u < p.first + p.units; ++u) used_[u] = false;
      return;
    }
    auto it = busy_.find(identifier);
    if (it == busy_.end()) return;
    idle_.push_back(it->second);
    busy_.erase(it);
  }

 private:
  static constexpr std::size_t kAreaUnits = kPayloadAreaBytes / kPayloadFileStep;
  struct Placed {
    std::uint64_t generation = 0;
    std::size_t first = 0;
    std::size_t units = 0;
  };

  // This process writes the area no more: the link service keeps its own descriptor for
  // the messages still in it, and what the sockets hold of its pages stays as it is.
  void retireArea() {
    releaseArea();
    used_.clear();
    lostUnits_ = 0;
    for (auto it = placed_.begin(); it != placed_.end();)
      it = it->second.generation == generation_ ? placed_.erase(it) : std::next(it);
  }

  struct File {
    int fd = -1;
    std::uint8_t* map = nullptr;
    std::size_t size = 0;
  };

  File make(std::size_t size) {
    File file;
    int fd = ::memfd_create("message-payloads", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return file;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      ::close(fd);
      return file;
    }
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      ::close(fd);
      return file;
    }
    file.fd = fd;
    file.map = static_cast<std::uint8_t*>(map);
    file.size = size;
    bytes_ += size;
    return file;
  }

  void releaseArea() {
    if (area_.fd < 0) return;
    bytes_ += area_.size;
    release(area_);
  }

  void release(File& file) {
    if (file.map) ::munmap(file.map, file.size);
    if (file.fd >= 0) ::close(file.fd);
    bytes_ -= file.size;
    file = File{};
  }

  std::mutex mutex_;
  std::vector<File> idle_;
  std::unordered_map<std::string, File> busy_;
  std::size_t bytes_ = 0;
  File area_;
  std::vector<bool> used_;  // the area's units in use
  std::size_t lostUnits_ = 0;  // units of messages that failed: never written again
  bool areaSent_ = false;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, Placed> placed_;
};

// ---------------------------------------------------------------------------------------
// Socket ends.

class SocketEnd;

// The open write batches of this thread and the ends that gathered frames in them.
struct ThreadBatch {
  int depth = 0;
  std::vector<std::shared_ptr<SocketEnd>> ends;
};
thread_local ThreadBatch tBatch;

class SocketEnd final : public FrameChannel, public std::enable_shared_from_this<SocketEnd> {
 public:
  explicit SocketEnd(int fd) : fd_(fd) {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    // Room for a burst of large frames: a writer that fills a small buffer waits for the
    // reader's every wake-up, and each hop of the link would move in lock-step.
    int size = kSocketBufferBytes;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  ~SocketEnd() override {
    std::lock_guard lock(writeMutex_);
    if (!source_ && fd_ >= 0) ::close(fd_);
  }

  void start(std::shared_ptr<dispatch::Queue> queue, FrameHandler onFrame, CloseHandler onClose) override {
    onFrame_ = std::move(onFrame);
    onClose_ = std::move(onClose);
    std::lock_guard lock(writeMutex_);
    if (fd_ < 0) return;
    source_ = dispatch::ReadSource::create(fd_, std::move(queue));
    std::weak_ptr<SocketEnd> weak = weak_from_this();
    source_->setEventHandler([weak] {
      if (auto self = weak.lock()) self->readable();
    });
    int fd = fd_;
    auto state = closeState_;
    source_->setCancelHandler([fd, state] {
      std::lock_guard lock(*state);
      ::close(fd);
    });
    source_->start();
  }

  void send(const wire::Frame& frame) override {
    if (const auto* s = std::get_if<wire::ResourceFrame>(&frame); s && s->step == wire::ResourceStep::Chunk) {
      auto bytes = wire::encodeFrame(frame);
      if (bytes.ok()) sendEncoded(std::move(*bytes));
      return;
    }
    auto bytes = wire::encodeFrame(frame);
    if (!bytes.ok()) return;
    const auto* descriptor = descriptorOf(frame);
    write(*bytes, descriptor ? (*descriptor)->fd() : -1);
  }

  void sendEncoded(Data&& bytes) override { write(bytes, -1); }

  // The header is encoded alone and the payload written from the frame: a message the
  // link forwards is never copied into a frame of its own.
  void sendMessage(const wire::MessageFrame& frame) override { sendMessageWith(frame, frame.payload); }
  void sendMessage(const wire::MessageFrame& frame, const Data& payload) override {
    if (frame.payloadInFile || payload.size() > wire::kMaxPayloadLength) return;
    sendMessageWith(frame, payload);
  }

  // `bytes` is the payload (the frame's own, or one that lies apart from it).
  void sendMessageWith(const wire::MessageFrame& frame, const Data& bytes) {
    if (!wire::messageFits(frame)) return;
    std::lock_guard lock(writeMutex_);
    if (frame.payloadInFile) {
      // The payload goes from the file's pages to the socket, in the usual form.
      if (!frame.payloadFile) return;
      flushLocked();
      header_.clear();
      wire::appendMessageHeader(frame, header_);
      iovec part{header_.data(), header_.size()};
      if (!writeLocked(&part, 1, -1)) return;
      return writeFileLocked(frame.payloadFile->fd(), frame.payloadFileOffset, frame.payloadFileLength);
    }
    // A fire-and-forget message gets its report as soon as it is written, before the
    // device has read it: its bytes go in the frame.
    if (payloadFiles_ && bytes.size() >= kPayloadInFile && !frame.fireAndForget) {
      if (auto place = payloadFiles_->takeInArea(frame.identifier, bytes)) {
        header_.clear();
        wire::appendMessageHeaderForArea(frame, bytes.size(), place->offset, place->bringsArea, header_);
        if (!place->bringsArea && tBatch.depth > 0) {
          bool first = gathered_.empty();
          gathered_.insert(gathered_.end(), header_.begin(), header_.end());
          return gatheredLocked(first);
        }
        flushLocked();
        iovec part{header_.data(), header_.size()};
        bool refused = false;
        bool written = writeLocked(&part, 1, place->bringsArea ? place->fd : -1, &refused);
        if (written && place->bringsArea) payloadFiles_->areaSent();
        if (!refused) {
          if (!written) payloadFiles_->reported(frame.identifier, false);
          return;
        }
        // The area could not go (too many descriptors on their way): the bytes go in the
        // frame, and a later frame brings the area.
        payloadFiles_->unused(frame.identifier);
        return sendInFrameLocked(frame, bytes);
      }
      int file = payloadFiles_->take(frame.identifier, bytes);
      if (file >= 0) {
        flushLocked();
        header_.clear();
        wire::appendMessageHeaderFor(frame, bytes.size(), true, header_);
        iovec part{header_.data(), header_.size()};
        bool refused = false;
        bool written = writeLocked(&part, 1, file, &refused);
        // Refused when too many descriptors are on their way already: the bytes go in
        // the frame then.
        if (!refused) {
          if (!written) payloadFiles_->reported(frame.identifier, false);
          return;
        }
        payloadFiles_->unused(frame.identifier);
      }
    }
    sendInFrameLocked(frame, bytes);
  }

  // The payload's bytes in the frame (small ones gathered while a batch is open).
  void sendInFrameLocked(const wire::MessageFrame& frame, const Data& bytes) {
    if (bytes.size() < kSeparatePayload && tBatch.depth > 0) {
      bool first = gathered_.empty();
      wire::appendMessageHeaderFor(frame, bytes.size(), false, gathered_);
      gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
      return gatheredLocked(first);
    }
    flushLocked();
    header_.clear();
    if (bytes.size() < kSeparatePayload) {
      wire::appendMessageHeaderFor(frame, bytes.size(), false, header_);
      header_.insert(header_.end(), bytes.begin(), bytes.end());
      iovec part{header_.data(), header_.size()};
      writeLocked(&part, 1, -1);
      return;
    }
    wire::appendMessageHeaderFor(frame, bytes.size(), false, header_);
    iovec parts[2] = {{header_.data(), header_.size()}, {const_cast<std::uint8_t*>(bytes.data()), bytes.size()}};
    writeLocked(parts, 2, -1);
  }

  void close() override {
    {
      // What a batch gathered was sent before the close.
      std::lock_guard lock(writeMutex_);
      if (!closed_.load()) flushLocked();
    }
    if (closed_.exchange(true)) return;
    std::shared_ptr<dispatch::ReadSource> source;
    {
      std::lock_guard lock(writeMutex_);
      if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
      source = source_;
    }
    // The read side may be taking the handler at this moment (a remote close): only one
    // of the two may have it.
    CloseHandler dropped;
    {
      std::lock_guard lock(handlerMutex_);
      dropped = std::move(onClose_);
      onClose_ = nullptr;
    }
    if (source) source->cancel();
  }

  bool isClosed() const override { return closed_.load() || broken_.load(); }

  void batchWritesWhileHandling() override { batchesWrites_ = true; }
  void sendLargePayloadsInFiles() override {
    if (!payloadFiles_) payloadFiles_ = std::make_shared<PayloadFiles>();
  }
  void takePayloadFiles() override { takesPayloadFiles_ = true; }

  // Writes what a batch gathered.
  void flush() {
    std::lock_guard lock(writeMutex_);
    flushLocked();
  }

 private:
  // The bytes go out whole or the connection is given up; a descriptor rides on the
  // first byte.
  void write(const Data& bytes, int descriptor) {
    std::lock_guard lock(writeMutex_);
    if (descriptor < 0 && bytes.size() < kSeparatePayload && tBatch.depth > 0) {
      bool first = gathered_.empty();
      gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
      return gatheredLocked(first);
    }
    flushLocked();
    iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    writeLocked(&part, 1, descriptor);
  }

  // The file's first `length` bytes after what was written, from its pages; a failure
  // gives the connection up, as a failed write does.
  void writeFileLocked(int file, std::uint64_t start, std::size_t length) {
    if (closed_.load() || broken_.load() || fd_ < 0) return;
    // sendfile has no MSG_NOSIGNAL: a reader gone in the middle must give EPIPE here, not
    // end the process, so the signal is held for this thread and taken back.
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    off_t offset = static_cast<off_t>(start);
    const off_t end = static_cast<off_t>(start + length);
    int stalled = 0;
    bool failed = false;
    while (offset < end) {
      ssize_t n = ::sendfile(fd_, file, &offset, static_cast<std::size_t>(end - offset));
      if (n > 0) {
        stalled = 0;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 0) stalled += 1000;
        if (stalled < kWriteStallMilliseconds) continue;
        channelLog().error("The other end took nothing for %d s; giving the connection up",
                           kWriteStallMilliseconds / 1000);
      }
      if (n < 0 && errno == EPIPE) {
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
      }
      failed = true;
      break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failed) {
      broken_.store(true);
      ::shutdown(fd_, SHUT_RDWR);
    }
  }

  // After a frame was added to gathered_: the first one registers the end with the
  // thread's batch; a full buffer goes out at once.
  void gatheredLocked(bool first) {
    if (first) tBatch.ends.push_back(shared_from_this());
    if (gathered_.size() >= kGatheredBytes) flushLocked();
  }

  void flushLocked() {
    if (gathered_.empty()) return;
    iovec part{gathered_.data(), gathered_.size()};
    writeLocked(&part, 1, -1);
    gathered_.clear();
  }

  // True when every byte went out. With `descriptorRefused`, a descriptor the system will
  // not send (too many on their way) fails the write before anything went out, and the
  // connection stays usable.
  bool writeLocked(iovec* parts, int count, int descriptor, bool* descriptorRefused = nullptr) {
    if (closed_.load() || broken_.load() || fd_ < 0) return false;
    int stalled = 0;
    bool first = true;
    for (;;) {
      while (count > 0 && parts->iov_len == 0) {
        ++parts;
        --count;
      }
      if (count == 0) return true;
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(count);
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      if (descriptor >= 0 && first) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
      }
      ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (n > 0) {
        first = false;
        stalled = 0;
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= parts->iov_len) {
          left -= parts->iov_len;
          ++parts;
          --count;
        }
        if (count > 0) {
          parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + left;
          parts->iov_len -= left;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && first && descriptorRefused && (errno == ETOOMANYREFS || errno == EMFILE)) {
        *descriptorRefused = true;
        return false;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 0) stalled += 1000;
        if (stalled < kWriteStallMilliseconds) continue;
        channelLog().error("The other end took nothing for %d s; giving the connection up",
                           kWriteStallMilliseconds / 1000);
      }
      // The reading side notices the broken connection and reports the close (so this
      // does not count as closed yet: that would keep the report back).
      broken_.store(true);
      ::shutdown(fd_, SHUT_RDWR);
      return false;
    }
  }

  // Reads straight into the frame reader; descriptors that come along wait for their
  // frame. 0 at the end of the stream, -1 with errno otherwise.
  ssize_t receive() {
    std::size_t wanted = reader_.wanted();
    std::uint8_t* at = reader_.prepare(wanted);
    iovec iov{at, wanted};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
    reader_.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); n >= 0 && c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (descriptors_.size() >= kMaxWaitingDescriptors) {
          ::close(fd);
          continue;
        }
        descriptors_.push_back(std::make_shared<wire::Descriptor>(fd));
        descriptorArrived_ = true;
      }
    }
    return n;
  }

  void readable() {
    std::optional<WriteBatch> batch;
    if (batchesWrites_) batch.emplace();
    for (int round = 0; round < 64; ++round) {
      std::size_t wanted = reader_.wanted();
      descriptorArrived_ = false;
      ssize_t n = receive();
      if (n > 0) {
        if (!drain()) return remoteClosed();
        // A read stops at a frame that brings a descriptor, with more likely behind it.
        if (static_cast<std::size_t>(n) < wanted && !descriptorArrived_) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      drain();
      remoteClosed();
      return;
    }
  }

  // False when the stream cannot go on (a length beyond the limit).
  bool drain() {
    while (auto frame = reader_.next()) {
      if (!frame->ok()) {
        if (reader_.failed()) {
          channelLog().error("Dropping the connection: %{public}@", frame->error().localizedDescription());
          return false;
        }
        channelLog().error("Skipping a damaged frame: %{public}@", frame->error().localizedDescription());
        continue;
      }
      if (carriesDescriptor(frame->value()) && !descriptors_.empty()) {
        auto descriptor = std::move(descriptors_.front());
        descriptors_.pop_front();
        if (auto* stream = std::get_if<wire::StreamFrame>(&frame->value())) stream->descriptor = std::move(descriptor);
        if (auto* file = std::get_if<wire::ResourceFrame>(&frame->value())) file->descriptor = std::move(descriptor);
        if (auto* message = std::get_if<wire::MessageFrame>(&frame->value()))
          message->payloadFile = std::move(descriptor);
      }
      if (auto* message = std::get_if<wire::MessageFrame>(&frame->value());
          message && message->payloadInFile && !takePayloadFile(*message)) {
        channelLog().error("Skipping a damaged frame: the payload file of message %{public}@ is missing or open to change",
                           message->identifier);
        continue;
      }
      // The report of a message whose payload went in a file frees the file.
      if (const auto* ack = std::get_if<wire::AckFrame>(&frame->value()); ack && payloadFiles_)
        payloadFiles_->reported(ack->identifier, ack->status == 0);
      if (closed_.load() || !onFrame_) return true;
      onFrame_(std::move(frame->value()));
    }
    return true;
  }

  // A payload file is taken only where asked for, and only sealed and of its length;
  // beyond the number of files a process holds, it is read into memory instead.
  bool takePayloadFile(wire::MessageFrame& message) {
    if (!takesPayloadFiles_) return false;
    if (message.payloadInArea) {
      if (message.bringsPayloadArea) {
        // A later frame names this area: one that is refused leaves none, so that no
        // frame is read from the area before it.
        area_.reset();
        areaSize_ = 0;
        std::uint64_t size = 0;
        if (!message.payloadFile || !wire::isSealedPayloadArea(message.payloadFile->fd(), size)) return false;
        area_ = wire::adoptPayloadFile(message.payloadFile->release());
        areaSize_ = size;
        message.bringsPayloadArea = false;
      }
      if (!area_ || message.payloadFileOffset > areaSize_ || message.payloadFileLength > areaSize_ - message.payloadFileOffset)
        return false;
      message.payloadFile = area_;
      return true;
    }
    if (!message.payloadFile) return false;
    if (!wire::isSealedPayloadFile(message.payloadFile->fd(), message.payloadFileLength)) return false;
    if (wire::payloadFilesHeld() >= wire::kMaxHeldPayloadFiles) return wire::loadPayloadFromFile(message);
    message.payloadFile = wire::adoptPayloadFile(message.payloadFile->release());
    return true;
  }

  void remoteClosed() {
    bool wasClosed = closed_.exchange(true);
    std::shared_ptr<dispatch::ReadSource> source;
    {
      std::lock_guard lock(writeMutex_);
      source = source_;
    }
    if (source) source->cancel();
    CloseHandler handler;
    {
      std::lock_guard lock(handlerMutex_);
      handler = std::move(onClose_);
      onClose_ = nullptr;
    }
    onFrame_ = nullptr;
    if (!wasClosed && handler) handler();
  }

  int fd_;
  std::mutex writeMutex_;
  Data header_;    // under writeMutex_: the header of the message being written
  Data gathered_;  // under writeMutex_: small frames a write batch of some thread gathered
  bool batchesWrites_ = false;
  std::shared_ptr<PayloadFiles> payloadFiles_;  // set before start()
  bool takesPayloadFiles_ = false;
  // On the read side: the payload area the other end sent last, and its size.
  std::shared_ptr<wire::Descriptor> area_;
  std::uint64_t areaSize_ = 0;
  bool descriptorArrived_ = false;  // on the read side: the last read brought one
  std::shared_ptr<std::mutex> closeState_ = std::make_shared<std::mutex>();
  std::shared_ptr<dispatch::ReadSource> source_;
  wire::FrameReader reader_;
  std::deque<std::shared_ptr<wire::Descriptor>> descriptors_;
  FrameHandler onFrame_;
  CloseHandler onClose_;  // under handlerMutex_ once started: close() and a remote close race
  std::mutex handlerMutex_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> broken_{false};  // a write failed; the reader reports the close
};

Result<sockaddr_un> socketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof address.sun_path)
    return Error::withDescription(kChannelErrorDomain, ENAMETOOLONG, "Socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

std::pair<std::shared_ptr<FrameChannel>, std::shared_ptr<FrameChannel>> makeLocalChannelPair() {
  auto a = std::make_shared<LocalEnd>();
  auto b = std::make_shared<LocalEnd>();
  a->other_ = b;
  b->other_ = a;
  return {a, b};
}

std::shared_ptr<FrameChannel> makeSocketChannel(int fd) { return std::make_shared<SocketEnd>(fd); }

Result<std::shared_ptr<FrameChannel>> connectSocketChannel(const std::filesystem::path& path) {
  auto address = socketAddress(path);
  if (!address.ok()) return address.error();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return socketError("socket", errno);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    int err = errno;
    ::close(fd);
    return socketError("connect " + path.string(), err);
  }
  return makeSocketChannel(fd);
}

struct SocketListener::State {
  int fd = -1;
  std::shared_ptr<dispatch::ReadSource> source;
};

SocketListener::SocketListener(std::filesystem::path path, std::shared_ptr<State> state)
    : path_(std::move(path)), state_(std::move(state)) {}

std::optional<SocketPeer> socketPeer(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
    return std::nullopt;
  }
  return SocketPeer{credentials.pid, credentials.uid, credentials.gid};
}

Result<std::unique_ptr<SocketListener>> SocketListener::listen(const std::filesystem::path& path,
                                                               std::shared_ptr<dispatch::Queue> queue,
                                                               AcceptHandler onAccept, AdmitHandler admit) {
  auto address = socketAddress(path);
  if (!address.ok()) return address.error();
  auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create);
  if (!made.ok()) return made.error();
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return socketError("socket", errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) < 0 || ::listen(fd, 64) < 0) {
    int err = errno;
    ::close(fd);
    return socketError("listen " + path.string(), err);
  }
  auto state = std::make_shared<State>();
  state->fd = fd;
  state->source = dispatch::ReadSource::create(fd, std::move(queue));
  state->source->setEventHandler([fd, onAccept = std::move(onAccept), admit = std::move(admit)] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;  // EAGAIN: drained; anything else: try again on the next event
      }
      if (admit && !admit(socketPeer(client))) {
        ::close(client);
        continue;
      }
      onAccept(makeSocketChannel(client));
    }
  });
  state->source->setCancelHandler([fd] { ::close(fd); });
  state->source->start();
  return std::make_unique<SocketListener>(path, std::move(state));
}

WriteBatch::WriteBatch() { ++tBatch.depth; }

WriteBatch::~WriteBatch() {
  if (--tBatch.depth > 0) return;
  // A flush may not open a batch, but the list is taken first all the same.
  std::vector<std::shared_ptr<SocketEnd>> ends;
  ends.swap(tBatch.ends);
  for (auto& end : ends) end->flush();
}

SocketListener::~SocketListener() {
  if (state_ && state_->source) state_->source->cancel();
  ::unlink(path_.c_str());
}

}  // namespace platform::messaging
