#include "platform/ipc/Descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/ipc/Errors.h"

namespace platform::ipc {

namespace {

// A descriptor encoded in process names its entry here by a token nobody can guess, and
// is taken out when it is sent or decoded; on the wire it names its place among the
// message's descriptors instead.
constexpr const char* kTokenKey = "platform.ipc.descriptor";
constexpr const char* kIndexKey = "platform.ipc.descriptorIndex";

struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, FileDescriptor> entries;
};

Registry& registry() {
  static auto* r = new Registry;  // outlives the threads that send at exit
  return *r;
}

std::uint64_t freshToken() {
  std::uint64_t token = 0;
  while (token == 0) {
    if (getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) token = 0;
  }
  return token;
}

std::optional<FileDescriptor> takeRegistered(std::uint64_t token) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(token);
  if (it == r.entries.end()) return std::nullopt;
  FileDescriptor fd = std::move(it->second);
  r.entries.erase(it);
  return fd;
}

thread_local std::vector<FileDescriptor>* tReceived = nullptr;

Error systemError(const char* what) {
  return makeError(ErrorCode::BusFailure, std::string(what) + ": " + std::strerror(errno));
}

const Value* keyed(const Value& value, const char* key) {
  const Dictionary* d = value.asDictionary();
  if (!d || d->size() != 1) return nullptr;
  const Value* v = d->find(key);
  return v && v->type() == ValueType::UInt ? v : nullptr;
}

}  // namespace

FileDescriptor::Owned::~Owned() {
  if (fd >= 0) ::close(fd);
}

FileDescriptor FileDescriptor::adopt(int fd) {
  FileDescriptor out;
  if (fd >= 0) out.owned_ = std::make_shared<const Owned>(fd);
  return out;
}

FileDescriptor FileDescriptor::duplicate(int fd) {
  return fd < 0 ? FileDescriptor() : adopt(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

Value Codec<FileDescriptor>::encode(FileDescriptor descriptor) {
  std::uint64_t token = freshToken();
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.emplace(token, std::move(descriptor));
  }
  Dictionary form;
  form.set(kTokenKey, Value(token));
  return Value(std::move(form));
}

std::optional<FileDescriptor> Codec<FileDescriptor>::decode(const Value& value) {
  if (tReceived) {
    // A request from a peer: only what came with it.
    const Value* index = keyed(value, kIndexKey);
    if (!index || index->uint64Value() >= tReceived->size()) return std::nullopt;
    FileDescriptor& slot = (*tReceived)[index->uint64Value()];
    if (!slot.valid()) return std::nullopt;  // named twice
    return std::exchange(slot, FileDescriptor());
  }
  const Value* token = keyed(value, kTokenKey);
  if (!token) return std::nullopt;
  return takeRegistered(token->uint64Value());
}

Result<FileDescriptor> sealedBytes(const std::uint8_t* bytes, std::size_t length) {
  FileDescriptor fd = FileDescriptor::adopt(memfd_create("ipc-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return systemError("cannot make a memory file");
  if (length > 0 && ftruncate(fd.get(), static_cast<off_t>(length)) != 0) return systemError("cannot size a memory file");
  for (std::size_t done = 0; done < length;) {
    ssize_t n = ::pwrite(fd.get(), bytes + done, length - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return systemError("cannot fill a memory file");
    done += static_cast<std::size_t>(n);
  }
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return systemError("cannot seal a memory file");
  }
  return fd;
}

namespace {

Status checkSealed(const FileDescriptor& descriptor, std::size_t declaredLength, std::size_t limit) {
  if (!descriptor) return makeError(ErrorCode::ArgumentsRefused, "no descriptor");
  if (declaredLength > limit) {
    return makeError(ErrorCode::ArgumentsRefused,
                     "the declared length " + std::to_string(declaredLength) + " is over " + std::to_string(limit));
  }
  // Without these seals the sender could still change the bytes, or cut the file short
  // under the reader.
  constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  int seals = fcntl(descriptor.get(), F_GET_SEALS);
  if (seals < 0 || (seals & kNeeded) != kNeeded) {
    return makeError(ErrorCode::ArgumentsRefused, "the descriptor is not a sealed memory file");
  }
  struct stat st {};
  if (fstat(descriptor.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return makeError(ErrorCode::ArgumentsRefused, "the descriptor is not a sealed memory file");
  }
  if (static_cast<std::uint64_t>(st.st_size) != declaredLength) {
    return makeError(ErrorCode::ArgumentsRefused, "the memory file holds " + std::to_string(st.st_size) +
                                                      " bytes where " + std::to_string(declaredLength) +
                                                      " were declared");
  }
  return ok();
}

}  // namespace

SealedMapping::Mapped::~Mapped() {
  if (length > 0) ::munmap(const_cast<std::uint8_t*>(bytes), length);
}

Result<SealedMapping> mapSealedBytes(const FileDescriptor& descriptor, std::size_t declaredLength, std::size_t limit) {
  if (Status checked = checkSealed(descriptor, declaredLength, limit); !checked) return checked.error();
  SealedMapping out;
  if (declaredLength == 0) return out;
  void* at = ::mmap(nullptr, declaredLength, PROT_READ, MAP_SHARED, descriptor.get(), 0);
  if (at == MAP_FAILED) return makeError(ErrorCode::ArgumentsRefused, "the memory file could not be mapped");
  out.mapped_ = std::make_shared<const SealedMapping::Mapped>(static_cast<const std::uint8_t*>(at), declaredLength);
  return out;
}

Result<Data> readSealedBytes(const FileDescriptor& descriptor, std::size_t declaredLength, std::size_t limit) {
  if (Status checked = checkSealed(descriptor, declaredLength, limit); !checked) return checked.error();
  Data out(declaredLength);
  for (std::size_t done = 0; done < declaredLength;) {
    ssize_t n = ::pread(descriptor.get(), out.data() + done, declaredLength - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return makeError(ErrorCode::ArgumentsRefused, "the memory file could not be read whole");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

Result<PendingStream> pendingStream(std::size_t length, std::chrono::milliseconds timeLimit) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return systemError("cannot make a socket pair");
  PendingStream out;
  out.receiving = FileDescriptor::adopt(ends[0]);
  out.sending_ = FileDescriptor::adopt(ends[1]);
  // A receiver that stops reading without closing its end must not keep the thread forever.
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeLimit.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeLimit.count() % 1000) * 1000);
  if (setsockopt(out.sending_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return systemError("cannot limit a socket's writes");
  }
  // Room for the whole payload where the system allows it, so that the writer hands it over
  // in one go instead of waking the reader for every buffer's worth (best effort: the
  // system caps it).
  int room = static_cast<int>(std::min<std::size_t>(length + (length >> 2), 4 << 20));
  (void)setsockopt(out.sending_.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  return out;
}

Result<PendingStream> pendingStream(Data&& bytes, std::chrono::milliseconds timeLimit) {
  auto out = pendingStream(bytes.size(), timeLimit);
  if (!out) return out;
  out->bytes_ = std::make_shared<Data>(std::move(bytes));
  return out;
}

Status PendingStream::write() {
  if (!bytes_) return ok();
  std::shared_ptr<Data> held = std::move(bytes_);
  return send(held->data(), held->size(), held);
}

Status PendingStream::write(const std::uint8_t* bytes, std::size_t length) {
  if (!sending_) return ok();
  return send(bytes, length, nullptr);
}

Status PendingStream::send(const std::uint8_t* bytes, std::size_t length, std::shared_ptr<Data> held) {
  FileDescriptor sending = std::move(sending_);
  // What the socket's buffer takes at once goes now, so that a payload that fits needs no
  // thread; a thread writes only the rest.
  std::size_t first = 0;
  while (first < length) {
    ssize_t n = ::send(sending.get(), bytes + first, length - first, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // No receiver any more (its request went nowhere): there is nobody to write the rest to.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ok();
    if (n <= 0) break;
    first += static_cast<std::size_t>(n);
  }
  if (first == length) return ok();
  // Borrowed bytes last only for the call: the thread gets its own copy of the rest.
  const bool owned = held != nullptr;
  std::size_t from = first;
  if (!owned) {
    held = std::make_shared<Data>(bytes + first, bytes + length);
    from = 0;
  }
  try {
    std::thread([sending, held, from] {
      const Data& out = *held;
      for (std::size_t done = from; done < out.size();) {
        ssize_t n = ::send(sending.get(), out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the receiver went away or gave up; its read fails short
        done += static_cast<std::size_t>(n);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: what is left stays unwritten, and the stream open for the caller
    // to drop (the receiver's read then fails short); bytes it owned go back to it whole.
    if (owned) bytes_ = std::move(held);
    sending_ = std::move(sending);
    errno = EAGAIN;
    return systemError("cannot start a socket's writer");
  }
  return ok();
}

Result<FileDescriptor> streamedBytes(Data&& bytes, std::chrono::milliseconds timeLimit) {
  auto pending = pendingStream(std::move(bytes), timeLimit);
  if (!pending) return pending.error();
  if (Status written = pending->write(); !written) {
    bytes = std::move(*pending->bytes_);
    return written.error();
  }
  return std::move(pending->receiving);
}

namespace {

Status checkStream(const FileDescriptor& descriptor, std::size_t declaredLength, std::size_t limit) {
  if (!descriptor) return makeError(ErrorCode::ArgumentsRefused, "no descriptor");
  if (declaredLength > limit) {
    return makeError(ErrorCode::ArgumentsRefused,
                     "the declared length " + std::to_string(declaredLength) + " is over " + std::to_string(limit));
  }
  const Error notAStream = makeError(ErrorCode::ArgumentsRefused, "the descriptor is not a connected stream socket");
  // Two calls tell it all, on the way of every large write: the peer's address is there
  // only for a socket (anything else fails with ENOTSOCK) that is connected (an unconnected
  // or listening one fails with ENOTCONN), and its family is the socket's own; the type
  // then tells a stream from datagrams and packets.
  sockaddr_storage peer{};
  socklen_t peerSize = sizeof peer;
  if (getpeername(descriptor.get(), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
      peerSize < sizeof peer.ss_family || peer.ss_family != AF_UNIX) {
    return notAStream;
  }
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(descriptor.get(), SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return notAStream;
  return ok();
}

}  // namespace

Status checkStreamedBytes(const FileDescriptor& descriptor, std::size_t declaredLength, std::size_t limit) {
  return checkStream(descriptor, declaredLength, limit);
}

Result<bool> StreamedBytesReader::readAvailable(const FileDescriptor& descriptor) {
  if (!checked_) {
    if (Status checked = checkStream(descriptor, declared_, limit_); !checked) return checked.error();
    out_.resize(declared_);
    checked_ = true;
  }
  // One byte past the declared length tells a stream that ends there from a longer one.
  std::uint8_t past = 0;
  for (;;) {
    const bool whole = done_ == declared_;
    ssize_t n = whole ? ::recv(descriptor.get(), &past, 1, MSG_DONTWAIT)
                      : ::recv(descriptor.get(), out_.data() + done_, declared_ - done_, MSG_DONTWAIT);
    if (n > 0) {
      if (whole) return makeError(ErrorCode::ArgumentsRefused, "the stream holds more than the declared length");
      done_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      if (whole) return true;
      return makeError(ErrorCode::ArgumentsRefused, "the stream ended after " + std::to_string(done_) + " of " +
                                                        std::to_string(declared_) + " bytes");
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return systemError("cannot read a stream");
    return false;
  }
}

Result<Data> StreamedBytesReader::readRest(const FileDescriptor& descriptor, std::chrono::milliseconds timeLimit) {
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  for (;;) {
    Result<bool> ended = readAvailable(descriptor);
    if (!ended) return ended.error();
    if (*ended) return take();
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      return makeError(ErrorCode::ArgumentsRefused, "the stream did not end within its time with " +
                                                        std::to_string(done_) + " of " + std::to_string(declared_) +
                                                        " bytes");
    }
    pollfd waiting{descriptor.get(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 60'000))) < 0 && errno != EINTR) {
      return systemError("cannot wait for a stream");
    }
  }
}

Result<Data> readStreamedBytes(const FileDescriptor& descriptor, std::size_t declaredLength, std::size_t limit,
                               std::chrono::milliseconds timeLimit) {
  return StreamedBytesReader(declaredLength, limit).readRest(descriptor, timeLimit);
}

namespace internal {

std::vector<FileDescriptor> takeDescriptors(Array& arguments) {
  std::vector<FileDescriptor> out;
  for (Value& argument : arguments) {
    const Value* token = keyed(argument, kTokenKey);
    if (!token) continue;
    auto fd = takeRegistered(token->uint64Value());
    // One already sent stays in the values as it was, names nothing among the message's
    // descriptors and does not decode at the other end.
    if (!fd) continue;
    Dictionary form;
    form.set(kIndexKey, Value(static_cast<std::uint64_t>(out.size())));
    argument = Value(std::move(form));
    out.push_back(std::move(*fd));
  }
  return out;
}

ReceivedDescriptors::ReceivedDescriptors(std::vector<FileDescriptor>& descriptors) : previous_(tReceived) {
  tReceived = &descriptors;
}

ReceivedDescriptors::~ReceivedDescriptors() { tReceived = previous_; }

}  // namespace internal

}  // namespace platform::ipc
