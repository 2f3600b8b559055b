/*
 * Plays the device's end of a link over one frame channel: it greets with its identity, answers
 * key challenges, sends messages and files, and passes what arrives to handlers. Frames enter at
 * onFrame on queue_; messages go through take, files through takeResource and finishReceiving, and
 * both paths end in handle. receiving_ is used on queue_ and in the destructor without a lock,
 * while mutex_ guards the handlers, counters and lists that callers reach too. Handlers are taken
 * out under the mutex and called without it, so they may call back into the endpoint. Outgoing
 * files wait in sending_ for the phone's Go.
 */
#include "platform/messaging/PeerEndpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkEngine.h"
#include "platform/messaging/SocketFile.h"

namespace platform::messaging {

namespace {


const log::Logger& peerLog() { return log::Logger::get("com.orvek.rvx", "peer"); }

}  // namespace

PeerEndpoint::PeerEndpoint(Private, std::shared_ptr<FrameChannel> channel, RVXDevice::Fields identity,
                           std::shared_ptr<dispatch::Queue> queue)
    : channel_(std::move(channel)),
      queue_(queue ? std::move(queue) : dispatch::Queue::serial("com.orvek.rvx.peer")),
      identity_(std::move(identity)) {}

// Files still on their way die with the endpoint: their readers are told to stop and the partial
// files are removed.
PeerEndpoint::~PeerEndpoint() {
  channel_->close();
  for (auto& [id, r] : receiving_) {
    if (r.reading) {
      // The flag alone would not wake a thread blocked on the socket; the shutdown does. The
      // thread holds its own share of the SocketReading, so it may outlive this object.
      r.reading->cancelled.store(true);
      ::shutdown(r.reading->socket->fd(), SHUT_RDWR);
    }
    if (r.fd >= 0) ::close(r.fd);
    std::error_code ec;
    std::filesystem::remove(r.path, ec);
  }
  std::error_code ec;
  if (!spareFile_.empty()) {
    std::filesystem::remove(spareFile_, ec);
    // Removes the spare's folder as well. A folder that is not empty stays, and the error is
    // ignored.
    std::filesystem::remove(spareFile_.parent_path(), ec);
  }
}

std::shared_ptr<PeerEndpoint> PeerEndpoint::create(std::shared_ptr<FrameChannel> channel, RVXDevice::Fields identity,
                                                   std::shared_ptr<dispatch::Queue> queue, KeySource keySource) {
  // start needs weak_from_this, which works only once a shared_ptr owns the object, so it is
  // called here and not in the constructor. The key source is set before it, because a challenge
  // can come as soon as frames flow.
  auto peer = std::make_shared<PeerEndpoint>(Private{}, std::move(channel), std::move(identity), std::move(queue));
  peer->keySource_ = std::move(keySource);
  peer->start();
  return peer;
}

Result<std::shared_ptr<PeerEndpoint>> PeerEndpoint::connect(const std::filesystem::path& peerSocket,
                                                            RVXDevice::Fields identity,
                                                            std::shared_ptr<dispatch::Queue> queue,
                                                            KeySource keySource) {
  auto channel = connectSocketChannel(peerSocket);
  if (!channel.ok()) return channel.error();
  return create(std::move(*channel), std::move(identity), std::move(queue), std::move(keySource));
}

void PeerEndpoint::start() {
  // A strong reference in the callback would form a cycle through channel_, and the destructor
  // that closes the channel would not run.
  std::weak_ptr<PeerEndpoint> weak = weak_from_this();
  channel_->start(
      queue_,
      [weak](wire::Frame&& frame) {
        if (auto self = weak.lock()) self->onFrame(std::move(frame));
      },
      [] {});
  // The hello goes out after the callback is in place, so that its answer finds a receiver.
  updateIdentity(identity_);
}

Uuid PeerEndpoint::bluetoothUUID() const {
  std::lock_guard lock(mutex_);
  return identity_.nsuuid.value_or(Uuid());
}

void PeerEndpoint::setHandler(const std::string& service, std::uint16_t type, Direction direction, Handler handler) {
  std::lock_guard lock(mutex_);
  // Requests and responses of one type are separate keys, and setting a key again replaces its
  // handler. An empty handler stored here silences that message: handle finds the entry and does
  // not fall back to the default.
  handlers_[{service, type, direction == Direction::Response}] = std::move(handler);
}

void PeerEndpoint::setDefaultHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  defaultHandler_ = std::move(handler);
}

void PeerEndpoint::setAckHandler(AckHandler handler) {
  std::lock_guard lock(mutex_);
  ackHandler_ = std::move(handler);
}

void PeerEndpoint::setPairingHandler(PairingHandler handler) {
  std::lock_guard lock(mutex_);
  pairingHandler_ = std::move(handler);
}

void PeerEndpoint::setKeySource(KeySource source) {
  std::lock_guard lock(mutex_);
  keySource_ = std::move(source);
}

// A reply goes out even without a nonce, a key source or a usable key; its body then carries no
// proof. It repeats the challenge's request number so that the two can be matched.
void PeerEndpoint::answerChallenge(const wire::ControlFrame& challenge) {
  const Data* nonce = challenge.body.get("challenge").asData();
  KeySource source;
  Uuid uuid;
  {
    std::lock_guard lock(mutex_);
    source = keySource_;
    uuid = identity_.nsuuid.value_or(Uuid());
  }
  {
    // A device the phone took as paired until now: what it sends until the phone takes it
    // again is refused, and goes again then.
    std::lock_guard lock(mutex_);
    // From here until endProving, onFrame sets aside messages refused as not paired instead of
    // reporting them. A device that was not paired before gets its refusals at once.
    if (paired_) proving_ = true;
  }
  // The source is the caller's code and may use this endpoint, so it runs without the mutex.
  std::optional<Data> key = source ? source() : std::nullopt;
  Dictionary body;
  if (nonce && key && !key->empty()) {
    auto proof = peerProof(*key, *nonce, uuid);
    if (proof.ok()) body.set("proof", Value(*proof));
  }
  channel_->send(wire::ControlFrame{wire::FrameKind::Hello, challenge.request, control::kPeerProof, std::move(body)});
}

void PeerEndpoint::setDelivery(Delivery delivery) {
  std::lock_guard lock(mutex_);
  delivery_ = delivery;
}

void PeerEndpoint::setDeliveredHandler(DeliveredHandler handler) {
  std::lock_guard lock(mutex_);
  deliveredHandler_ = std::move(handler);
}

// Everything already in the folder is deleted, so it must be one that holds nothing else of value.
Status PeerEndpoint::setResourceDirectory(const std::filesystem::path& directory) {
  auto made = files::createDirectory(directory, files::Intermediates::Create);
  if (!made.ok()) return made;
  ::chmod(directory.c_str(), 0700);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) std::filesystem::remove_all(entry.path(), ec);
  std::lock_guard lock(mutex_);
  resourceDirectory_ = directory;
  // A spare is tied to the folder it was made for, so it is given up when the folder is set anew.
  if (!spareFile_.empty()) std::filesystem::remove(spareFile_, ec);
  spareFile_.clear();
  return ok();
}

std::filesystem::path PeerEndpoint::resourceDirectory() {
  {
    std::lock_guard lock(mutex_);
    if (!resourceDirectory_.empty()) return resourceDirectory_;
  }
  // With no folder set, one named after the device's UUID is used, which keeps the files of
  // different devices apart. The mutex is released by now because setResourceDirectory takes it
  // itself. An empty path tells the caller that no folder could be made.
  auto own = files::devicePath("/var/mobile/Library/Messaging/Peer") / identity_.nsuuid.value_or(Uuid()).string();
  if (!setResourceDirectory(own).ok()) return {};
  return own;
}

void PeerEndpoint::setRecordsReceived(bool record) {
  std::lock_guard lock(mutex_);
  record_ = record;
}

// Applies to files that come on a socket and are longer than the limit; such a file is read up to
// it, then waits and is dropped in the end. With 1000 set, a file of 1000 bytes arrives whole and
// one of 1001 stops after 1000. The limit is read at Begin, so a change does not touch files
// already under way.
void PeerEndpoint::setReceiveHold(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(mutex_);
  receiveHold_ = bytes;
}

void PeerEndpoint::releaseHeld() {
  std::weak_ptr<PeerEndpoint> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<wire::MessageFrame> held;
    {
      std::lock_guard lock(self->mutex_);
      // Emptying the list and changing the mode happen under one lock, so no frame can be added to
      // held_ after the swap and be left there. The mode becomes Acknowledge whatever it was
      // before.
      held.swap(self->held_);
      self->delivery_ = Delivery::Acknowledge;
    }
    for (auto& frame : held) self->take(std::move(frame));
  });
}

std::string PeerEndpoint::sendFrame(wire::MessageFrame frame) {
  if (frame.identifier.empty()) frame.identifier = Uuid::random().string();
  if (!frame.fireAndForget) {
    std::lock_guard lock(mutex_);
    // Kept before the send, so that a quick acknowledgement finds it. The copy is what endProving
    // sends again if the phone refused the message during a key proof.
    unacknowledged_.push_back(frame);
  }
  channel_->sendMessage(frame);
  return frame.identifier;
}

std::string PeerEndpoint::send(const std::string& service, std::uint16_t type, Data payload,
                               SendParameters parameters) {
  wire::MessageFrame frame;
  frame.service = service;
  frame.type = type;
  frame.payloadKind = parameters.payloadKind;
  frame.priority = parameters.priority;
  frame.expectsResponse = parameters.expectsResponse;
  frame.fireAndForget = parameters.fireAndForget;
  frame.wantsClientAck = parameters.wantsClientAck;
  frame.subService = parameters.subService;
  frame.identifier = parameters.identifier;
  if (parameters.absoluteExpiry) {
    frame.expiryKind = wire::ExpiryKind::Absolute;
    frame.expiry = *parameters.absoluteExpiry;
    frame.enforceRemoteTimeout = true;
  }
  frame.payload = std::move(payload);
  return sendFrame(std::move(frame));
}

std::string PeerEndpoint::respond(const Incoming& request, Data payload, SendParameters parameters) {
  wire::MessageFrame frame;
  frame.service = request.service;
  frame.type = request.type;
  frame.payloadKind = parameters.payloadKind;
  frame.priority = parameters.priority;
  frame.isResponse = true;
  // Ties the answer to its request. The frame has no identifier of its own yet, so sendFrame gives
  // it a fresh one.
  frame.inReplyTo = request.identifier;
  frame.subService = parameters.subService;
  frame.fireAndForget = parameters.fireAndForget;
  frame.wantsClientAck = parameters.wantsClientAck;
  frame.payload = std::move(payload);
  return sendFrame(std::move(frame));
}

// Only announces the file: Begin carries its name, length and metadata, and startSending moves the
// bytes once Go arrives. The result is empty if the path cannot be opened or is not a regular
// file.
std::string PeerEndpoint::sendResource(const std::string& service, const std::filesystem::path& path,
                                       Dictionary metadata, SendParameters parameters) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // The descriptor owns fd from here, so the return below needs no close. The open file is kept
  // until it is sent, so removing or renaming the path meanwhile does not disturb the transfer.
  auto file = std::make_shared<wire::Descriptor>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  wire::ResourceFrame begin;
  begin.step = wire::ResourceStep::Begin;
  begin.header.service = service;
  begin.header.identifier = parameters.identifier.empty() ? Uuid::random().string() : parameters.identifier;
  begin.header.priority = parameters.priority;
  begin.header.fireAndForget = parameters.fireAndForget;
  begin.header.expectsResponse = parameters.expectsResponse;
  begin.header.wantsClientAck = parameters.wantsClientAck;
  begin.header.subService = parameters.subService;
  begin.name = path.filename().string();
  // The length is fixed now: bytes appended later are not sent, and a file that shrinks before its
  // turn cannot be sent whole.
  begin.length = static_cast<std::uint64_t>(st.st_size);
  begin.metadata = std::move(metadata);
  const std::string identifier = begin.header.identifier;
  // The bytes wait for the phone's Go: on the socket that comes with it, or as chunks.
  begin.viaSocket = true;
  {
    std::lock_guard lock(mutex_);
    if (!sender_) sender_ = dispatch::Queue::serial("com.orvek.rvx.peer.file-sender");
    // Entered before Begin is sent, or a quick Go would find nothing here and be ignored.
    sending_[identifier] = Sending{file, begin.length, parameters.holdAfter};
  }
  channel_->send(begin);
  return identifier;
}

void PeerEndpoint::startSending(const wire::ResourceFrame& go) {
  Sending sending;
  {
    std::lock_guard lock(mutex_);
    auto it = sending_.find(go.identifier);
    if (it == sending_.end()) return;
    // The entry leaves the table with the first Go, so a second one for the same file does
    // nothing; nor does a Go for a file the phone has already refused.
    sending = std::move(it->second);
    sending_.erase(it);
  }
  auto channel = channel_;
  const std::string id = go.identifier;
  // A null socket selects the other path below, where the bytes travel as chunks on the channel.
  std::shared_ptr<wire::Descriptor> socket = go.viaSocket ? go.descriptor : nullptr;
  // Both paths can block, so they run on the sender's queue and leave queue_ free for frames. The
  // captures do not include the endpoint, which may go away meanwhile. The queue is serial, so a
  // held file keeps later ones waiting.
  sender_->async([channel, sending, id, socket] {
    // A file of 5000 bytes with holdAfter 2000 sends 2000, waits, and then reports 2000 in its
    // End, which does not match the 5000 announced. With holdAfter 9000 all 5000 bytes go, but the
    // wait still follows.
    const std::uint64_t length = std::min(sending.length, sending.holdAfter.value_or(sending.length));
    // What is held back waits for the link's end; a phone that drops the file's socket
    // ends the wait too.
    auto hold = [&] {
      if (!sending.holdAfter) return;
      while (!channel->isClosed()) {
        // poll ignores a descriptor of -1, so without a socket this is a pause of 50 milliseconds
        // between looks at the channel.
        pollfd hangup{socket ? socket->fd() : -1, POLLRDHUP, 0};
        if (::poll(&hangup, 1, 50) > 0 && (hangup.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
      }
    };
    std::uint64_t sent = 0;
    if (socket) {
      int fd = socket->fd();
      int flags = ::fcntl(fd, F_GETFL);
      // On a blocking socket a full buffer makes this thread wait instead of failing with EAGAIN.
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      // A phone gone in the middle gives a short count here, never the end of the process.
      const auto offset = sendFileToSocket(fd, sending.file->fd(), length, [&channel] { return channel->isClosed(); });
      hold();
      ::shutdown(fd, SHUT_WR);
      // A short file shows in the End: the phone drops it.
      sent = static_cast<std::uint64_t>(offset);
    } else {
      for (; sent < length && !channel->isClosed();) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wire::kResourceChunkLength, length - sent));
        std::size_t offset = 0;
        // The frame is made with room for n bytes, and offset is set to where they begin, so pread
        // fills it in place without another copy.
        Data chunk = wire::makeChunkFrame(id, sent, n, offset);
        ssize_t got = ::pread(sending.file->fd(), chunk.data() + offset, n, static_cast<off_t>(sent));
        // n stays within the length taken at Begin, so a short read means the file shrank and
        // counts as a failure too. Abort goes out in place of End, and the receiver drops its
        // part.
        if (got != static_cast<ssize_t>(n)) {
          wire::ResourceFrame abort;
          abort.step = wire::ResourceStep::Abort;
          abort.identifier = id;
          abort.reason = "The file could not be read";
          channel->send(abort);
          return;
        }
        channel->sendEncoded(std::move(chunk));
        sent += n;
      }
      hold();
    }
    // On the socket path this may overtake the last bytes, as it travels on the channel. The
    // receiving side therefore waits for both the End and the socket's end, in either order.
    wire::ResourceFrame end;
    end.step = wire::ResourceStep::End;
    end.identifier = id;
    end.length = sent;
    channel->send(end);
  });
}

void PeerEndpoint::sendRaw(Data bytes) { channel_->sendEncoded(std::move(bytes)); }

void PeerEndpoint::openStream(const std::string& name, double timeoutSeconds, StreamHandler handler) {
  wire::StreamFrame open;
  open.step = wire::StreamStep::Open;
  open.name = name;
  open.timeout = timeoutSeconds;
  {
    std::lock_guard lock(mutex_);
    // The handler is stored under a new number before Open is sent, so that the answer can find
    // it. onFrame removes it with the first answer, so it runs at most once.
    open.request = nextStream_++;
    streams_[open.request] = std::move(handler);
  }
  channel_->send(open);
}

void PeerEndpoint::takeResource(wire::ResourceFrame&& f) {
  const std::string id = f.transfer();
  // Gives up a transfer together with its partial file; an unknown identifier does nothing. For a
  // file on a socket, the flag and the shutdown make the reader thread stop.
  auto drop = [&](const std::string& transfer) {
    auto it = receiving_.find(transfer);
    if (it == receiving_.end()) return;
    if (it->second.reading) {
      it->second.reading->cancelled.store(true);
      ::shutdown(it->second.reading->socket->fd(), SHUT_RDWR);
    }
    if (it->second.fd >= 0) ::close(it->second.fd);
    std::error_code ec;
    std::filesystem::remove(it->second.path, ec);
    receiving_.erase(it);
  };
  switch (f.step) {
    case wire::ResourceStep::Begin: {
      // A refusal leaves receiving_ as it was. For a new identifier, later Chunk and End frames
      // then find no entry and are ignored; for one already in use, the first transfer stays.
      auto refuse = [&](const std::string& why) {
        peerLog().error("Refusing the file %{public}@ of %{public}@: %{public}@", id, f.header.service, why);
        if (!f.header.fireAndForget)
          channel_->send(wire::AckFrame{f.header.service, id, kRVXErrorInvalidArgument, why});
      };
      if (receiving_.count(id)) return refuse("The file is on its way already");
      // The name comes from the other side and is handed to the handler as resourceName. On disk
      // the file gets a generated name, so two files of the same name do not collide.
      if (!wire::isSafeResourceName(f.name)) return refuse("The file name is not safe");
      auto directory = resourceDirectory();
      if (directory.empty()) return refuse("There is no place for files");
      std::string pattern = (directory / "file-XXXXXX").string();
      if (f.viaSocket && !f.descriptor) return refuse("The file's socket did not come");
      // mkostemp writes the chosen name over the X's in pattern, which is the file's real path
      // from here on.
      int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd < 0) return refuse("Cannot make the file: " + std::system_category().message(errno));
      // Written over from its start, and cut to the new length once whole.
      if (auto spare = takeSpareFile(directory); !spare.empty() && ::rename(spare.c_str(), pattern.c_str()) == 0) {
        // The rename put the spare under this path, while fd still refers to the empty file it
        // replaced. The writes must go to the file that now has the name, so the descriptor is
        // exchanged.
        int reused = ::open(pattern.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (reused >= 0) {
          ::close(fd);
          fd = reused;
        }
      }
      std::shared_ptr<SocketReading> reading;
      if (f.viaSocket) {
        reading = std::make_shared<SocketReading>();
        reading->socket = f.descriptor;
        f.descriptor.reset();
      }
      // Copied out before f is moved into the entry, as the thread needs it too.
      const std::uint64_t length = f.length;
      Receiving r;
      r.begin = std::move(f);
      r.path = std::filesystem::path(pattern);
      r.fd = fd;
      r.reading = reading;
      receiving_[id] = std::move(r);
      if (!reading) return;
      // The thread writes through a descriptor of its own, so that a drop on the queue
      // never closes one under it.
      int out = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      std::weak_ptr<PeerEndpoint> weak = weak_from_this();
      auto queue = queue_;
      std::optional<std::uint64_t> hold;
      {
        std::lock_guard lock(mutex_);
        if (receiveHold_ && *receiveHold_ < length) hold = receiveHold_;
      }
      // Reading blocks, so a file on a socket gets its own thread and queue_ goes on serving
      // frames. The thread touches the endpoint only in the block it posts to queue_ at the end,
      // through a weak reference, so it neither keeps the endpoint alive nor needs a lock for
      // receiving_.
      std::thread([weak, queue, reading, out, length, id, hold] {
        int in = reading->socket->fd();
        int flags = ::fcntl(in, F_GETFL);
        if (flags >= 0) ::fcntl(in, F_SETFL, flags & ~O_NONBLOCK);
        std::uint64_t got = 0;
        bool failed = out < 0;
        // The blocks are set aside at once: the file system then does not look for room
        // at every page written. A file that ends short is removed all the same.
        if (!failed && length > 0) (void)::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
        if (!failed) std::tie(got, failed) = receiveIntoFile(in, out, hold.value_or(length), reading->cancelled);
        if (hold) {
          // The rest waits in the socket until the link or the sender goes; the file is cut.
          while (!reading->cancelled.load()) {
            pollfd hangup{in, POLLRDHUP, 0};
            if (::poll(&hangup, 1, 50) > 0 && (hangup.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
          }
          failed = true;
        }
        if (out >= 0) ::close(out);
        // A count that cannot equal the announced length makes finishReceiving drop the file: for
        // 500 bytes, got becomes 501.
        if (failed) got = length + 1;
        queue->async([weak, id, got] {
          auto self = weak.lock();
          if (!self) return;
          auto it = self->receiving_.find(id);
          // The transfer may have been dropped while the thread was reading; its result then has
          // no place to go.
          if (it == self->receiving_.end() || !it->second.reading) return;
          it->second.received = got;
          it->second.socketEnded = true;
          self->finishReceiving(id);
        });
      }).detach();
      return;
    }
    case wire::ResourceStep::Chunk: {
      auto it = receiving_.find(id);
      if (it == receiving_.end()) return;
      Receiving& r = it->second;
      if (r.reading) return;  // its bytes come on its socket
      // Chunks must follow each other without a gap. With a length of 100 and 60 received, the
      // offset must be 60 and at most 40 bytes may come. received does not pass the length here,
      // so the subtraction cannot wrap, while adding the chunk's length to it could.
      if (f.offset != r.received || f.chunkLength() > r.begin.length - r.received) {
        peerLog().error("The file %{public}@ arrived out of order or too long; dropping it", id);
        channel_->send(wire::AckFrame{r.begin.header.service, id, kRVXErrorInvalidArgument,
                                      "The file arrived out of order or too long"});
        return drop(id);
      }
      std::size_t done = 0;
      // write may store only a part or be interrupted by a signal, so the loop carries on with
      // what is left.
      while (done < f.chunkLength()) {
        ssize_t n = ::write(r.fd, f.chunkBytes() + done, f.chunkLength() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          channel_->send(wire::AckFrame{r.begin.header.service, id, kRVXErrorInvalidArgument, "The file cannot be stored"});
          return drop(id);
        }
        done += static_cast<std::size_t>(n);
      }
      r.received += f.chunkLength();
      return;
    }
    case wire::ResourceStep::Abort:
      peerLog().log("The file %{public}@ was given up: %{public}@", id, f.reason);
      return drop(id);
    case wire::ResourceStep::End: {
      auto it = receiving_.find(id);
      if (it == receiving_.end()) return;
      it->second.endLength = f.length;
      return finishReceiving(id);
    }
    case wire::ResourceStep::Go:
      // Go concerns a file this endpoint offered; the other steps concern files coming in.
      return startSending(f);
  }
}

// Once the End came and (for a file on its socket) the socket ended: hands the file on
// if it is whole, else drops it.
void PeerEndpoint::finishReceiving(const std::string& id) {
  auto it = receiving_.find(id);
  if (it == receiving_.end()) return;
  if (!it->second.endLength || (it->second.reading && !it->second.socketEnded)) return;
  // The entry is taken out before the handler runs, so a repeated End finds nothing and the file
  // is handed on once.
  Receiving r = std::move(it->second);
  receiving_.erase(it);
  // A file written over a spare one loses what was left of that one behind its end.
  if (r.received == r.begin.length && ::ftruncate(r.fd, static_cast<off_t>(r.received)) != 0) r.received = 0;
  ::close(r.fd);
  r.fd = -1;
  const auto& h = r.begin.header;
  // The bytes stored and the sender's own count must both match Begin. A file announced and stored
  // as 500 bytes is still dropped if its End says 300.
  if (r.received != r.begin.length || *r.endLength != r.begin.length) {
    peerLog().error("The file %{public}@ ended short; dropping it", id);
    channel_->send(wire::AckFrame{h.service, id, kRVXErrorInvalidArgument, "The file did not arrive whole"});
    std::error_code ec;
    std::filesystem::remove(r.path, ec);
    return;
  }
  Incoming message;
  message.service = h.service;
  message.type = h.type;
  message.payloadKind = wire::PayloadKind::Data;
  message.isResponse = h.isResponse;
  message.expectsResponse = h.expectsResponse;
  message.identifier = id;
  message.inReplyTo = h.inReplyTo;
  message.priority = h.priority;
  message.wantsClientAck = h.wantsClientAck;
  message.subService = h.subService;
  message.isResource = true;
  message.resourcePath = r.path;
  message.resourceName = r.begin.name;
  message.metadata = r.begin.metadata;
  // The file lies at resourcePath only during this call, so a handler that wants it must move or
  // copy it before it returns. A recorded message keeps the path, not the file.
  handle(message);
  keepOrRemove(r.path);
  // Acknowledged only once its handler has had it: a device that dies while it still
  // moves the file into place must not leave the sender believing it arrived.
  if (!h.fireAndForget) channel_->send(wire::AckFrame{h.service, id, 0, {}});
}

namespace {
// Where the spare file of a folder of received files lies: beside the folder, not in it.
std::filesystem::path sparePathFor(const std::filesystem::path& directory) {
  // For /a/files this gives /a/.files-spare/file. Staying under the same parent normally keeps
  // both on one file system, which rename needs.
  return directory.parent_path() / ("." + directory.filename().string() + "-spare") / "file";
}
}  // namespace

std::filesystem::path PeerEndpoint::takeSpareFile(const std::filesystem::path& directory) {
  std::lock_guard lock(mutex_);
  if (spareFile_.empty() || spareFile_ != sparePathFor(directory)) return {};
  // Handing the path out also clears it, so a spare serves one incoming file and the next one
  // starts afresh until another is kept.
  return std::exchange(spareFile_, {});
}

// After its call a received file is gone from where it was shown: kept as the spare when
// there is none (and it is not too large to keep lying around), else removed.
void PeerEndpoint::keepOrRemove(const std::filesystem::path& path) {
  // This is 256 MiB, or 268435456 bytes; a file of exactly that size is still kept.
  constexpr std::uintmax_t kMaxSpareBytes = 256u << 20;
  std::error_code ec;
  const auto directory = path.parent_path();
  {
    std::lock_guard lock(mutex_);
    struct stat info {};
    // The handler may have changed the folder or moved the file meanwhile, so both are looked at
    // again. lstat does not follow links, so a symbolic link left at the path is not taken as the
    // spare. If the file was moved away, the remove at the end finds nothing to do.
    if (spareFile_.empty() && directory == resourceDirectory_ && ::lstat(path.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= kMaxSpareBytes) {
      // Beside the folder, not in it: what is in the folder is only ever a file on its way
      // or in its call. Made this user's alone, as the folder is.
      const auto spare = sparePathFor(directory);
      const auto spares = spare.parent_path();
      if (files::createDirectory(spares, files::Intermediates::Create).ok() && ::chmod(spares.c_str(), 0700) == 0 &&
          ::rename(path.c_str(), spare.c_str()) == 0) {
        spareFile_ = spare;
        return;
      }
    }
  }
  std::filesystem::remove(path, ec);
}

void PeerEndpoint::updateIdentity(RVXDevice::Fields identity) {
  {
    std::lock_guard lock(mutex_);
    identity_ = identity;
  }
  // The answer comes back through onFrame, where it may be a challenge, an error or the paired
  // flag.
  channel_->send(wire::ControlFrame{wire::FrameKind::Hello, 1, control::kPeerHello, identity.toDictionary()});
}

void PeerEndpoint::disconnect() { channel_->close(); }

bool PeerEndpoint::isConnected() const { return !channel_->isClosed(); }

bool PeerEndpoint::isPaired() const {
  std::lock_guard lock(mutex_);
  return paired_;
}

// Returns a copy, so a test can go through it while more arrives. It holds what came while
// recording was on.
std::vector<PeerEndpoint::Incoming> PeerEndpoint::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// A stream's bytes go over a descriptor the handler owns and do not pass through handle, so
// whoever reads them reports the count here.
void PeerEndpoint::tallyStream(const std::string& service, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  Tally& tally = tally_[service];
  ++tally.streams;
  tally.bytes += bytes;
}

std::map<std::string, PeerEndpoint::Tally> PeerEndpoint::tally() const {
  std::lock_guard lock(mutex_);
  return tally_;
}

// Holds the latest status for each identifier. A refusal set aside during a key proof does not
// show until the proof has failed.
std::map<std::string, std::int64_t> PeerEndpoint::acknowledgements() const {
  std::lock_guard lock(mutex_);
  return acks_;
}

void PeerEndpoint::onFrame(wire::Frame&& frame) {
  if (auto* m = std::get_if<wire::MessageFrame>(&frame)) {
    take(std::move(*m));
  } else if (auto* r = std::get_if<wire::ResourceFrame>(&frame)) {
    {
      std::lock_guard lock(mutex_);
      // Drop ignores every step of a file, Go included. Hold applies to messages only, so files
      // still come in and are acknowledged in that mode.
      if (delivery_ == Delivery::Drop) return;
    }
    takeResource(std::move(*r));
  } else if (auto* s = std::get_if<wire::StreamFrame>(&frame)) {
    StreamHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = streams_.find(s->request);
      if (it == streams_.end()) return;
      handler = std::move(it->second);
      streams_.erase(it);
    }
    if (s->step == wire::StreamStep::Joined && s->descriptor) {
      // Ownership passes to the handler, which must close the descriptor. It is made blocking
      // first, so plain reads and writes wait.
      int fd = s->descriptor->release();
      int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      handler(fd, std::nullopt);
    } else {
      // The handler gets a real error even from a frame without a code or text:
      // kRVXErrorLinkUnavailable and a fixed description stand in.
      handler(-1, Error::withDescription(kRVXErrorDomain, s->code ? s->code : kRVXErrorLinkUnavailable,
                                         s->description.empty() ? "The stream was not joined" : s->description));
    }
  } else if (auto* a = std::get_if<wire::AckFrame>(&frame)) {
    AckHandler handler;
    {
      std::lock_guard lock(mutex_);
      // Files and fire-and-forget messages are not in this list; an acknowledgement for one goes
      // straight to acks_ and the handler.
      auto sent = std::find_if(unacknowledged_.begin(), unacknowledged_.end(),
                               [&](const wire::MessageFrame& f) { return f.identifier == a->identifier; });
      if (sent != unacknowledged_.end()) {
        // Such a refusal is not final yet: the message waits for endProving, and neither acks_ nor
        // the handler learns of it.
        if (proving_ && a->status == kRVXErrorNotPaired) {
          refusedWhileProving_.push_back(std::move(*sent));
          unacknowledged_.erase(sent);
          return;
        }
        unacknowledged_.erase(sent);
      }
      acks_[a->identifier] = a->status;
      // A file the phone refused before it said Go is not sent.
      if (a->status != 0) sending_.erase(a->identifier);
      handler = ackHandler_;
    }
    if (handler) handler(a->identifier, a->status);
  } else if (auto* c = std::get_if<wire::ControlFrame>(&frame)) {
    if (c->kind == wire::FrameKind::Event && c->name == control::kEventDelivered) {
      DeliveredHandler handler;
      {
        std::lock_guard lock(mutex_);
        handler = deliveredHandler_;
      }
      if (const std::string* id = c->body.get("identifier").asString(); id && handler) handler(*id);
      return;
    }
    // A challenge is answered before anything else, as it is a question and not an outcome. An
    // error is looked at before the paired flag and ends the proof as failed. Control frames with
    // none of these keys are ignored.
    if (c->body.contains("challenge")) return answerChallenge(*c);
    // The new key was not proven: the phone closes the link, and what it refused stays so.
    if (c->body.contains("error")) return endProving(false);
    if (!c->body.contains("paired")) return;
    pairingAnswered(c->body.get("paired").boolValue());
  }
}

void PeerEndpoint::pairingAnswered(bool paired) {
  PairingHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Set before the handler runs, so isPaired agrees with what the handler is told. Messages set
    // aside go out again only after that handler has returned.
    paired_ = paired;
    handler = pairingHandler_;
  }
  if (handler) handler(paired);
  endProving(paired);
}

// Settles the messages refused during a key proof: sent again if the phone took the device, else
// reported as not paired. With none set aside it only clears proving_.
void PeerEndpoint::endProving(bool taken) {
  AckHandler ackHandler;
  std::vector<wire::MessageFrame> refused;
  {
    std::lock_guard lock(mutex_);
    // Cleared before anything is sent again, so that a message refused a second time is reported,
    // unless a new challenge has begun by then.
    proving_ = false;
    refused.swap(refusedWhileProving_);
    ackHandler = ackHandler_;
    if (!taken)
      for (const auto& frame : refused) acks_[frame.identifier] = kRVXErrorNotPaired;
  }
  for (auto& frame : refused) {
    if (!taken) {
      if (ackHandler) ackHandler(frame.identifier, kRVXErrorNotPaired);
      continue;
    }
    peerLog().log("Sending %{public}@ of %{public}@ again: the phone refused it while the device proved its key",
                  frame.identifier, frame.service);
    // The identifier stays the same, so the one the caller got from the first send still matches
    // the acknowledgement. sendFrame locks the mutex itself, so this must run after the block
    // above.
    sendFrame(std::move(frame));
  }
}

void PeerEndpoint::take(wire::MessageFrame&& frame) {
  {
    std::lock_guard lock(mutex_);
    if (delivery_ == Delivery::Drop) return;
    if (delivery_ == Delivery::Hold) {
      // A held message is not acknowledged yet; that happens when releaseHeld passes it through
      // here again.
      held_.push_back(std::move(frame));
      return;
    }
  }
  // Unlike a file, a message is acknowledged before its handler runs, so a slow handler does not
  // delay it.
  if (!frame.fireAndForget) channel_->send(wire::AckFrame{frame.service, frame.identifier, 0, {}});
  Incoming message;
  message.service = frame.service;
  message.type = frame.type;
  message.payloadKind = frame.payloadKind;
  message.isResponse = frame.isResponse;
  message.expectsResponse = frame.expectsResponse;
  message.identifier = frame.identifier;
  message.inReplyTo = frame.inReplyTo;
  message.priority = frame.priority;
  message.payload = std::move(frame.payload);
  message.wantsClientAck = frame.wantsClientAck;
  message.subService = frame.subService;
  handle(message);
  // The buffer is given up for reuse once handle returns, so a handler must copy what it wants to
  // keep beyond its call.
  wire::recyclePayloadBuffer(std::move(message.payload));
}

void PeerEndpoint::handle(const Incoming& message) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (record_) received_.push_back(message);
    Tally& tally = tally_[message.service];
    if (message.isResource) {
      ++tally.files;
      std::error_code ec;
      const auto length = std::filesystem::file_size(message.resourcePath, ec);
      // If the size cannot be read, the file still counts in files but adds nothing to bytes.
      if (!ec) tally.bytes += length;
    } else {
      ++tally.messages;
      tally.bytes += message.payload.size();
    }
    auto it = handlers_.find({message.service, message.type, message.isResponse});
    handler = it != handlers_.end() ? it->second : defaultHandler_;
  }
  if (handler) handler(message);
  // Sent once the handler has returned, and also when there was none. It is separate from the
  // AckFrame, which a message gets before its handler and a file after this event.
  if (message.wantsClientAck)
    channel_->send(wire::ControlFrame{wire::FrameKind::Event, 0, control::kEventDelivered,
                                      Dictionary{{"service", Value(message.service)}, {"identifier", Value(message.identifier)}}});
}

}  // namespace platform::messaging
