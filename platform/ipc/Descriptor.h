// A file descriptor as an argument of a request, and bytes that travel in one.
//
// A method that declares a FileDescriptor argument sends the descriptor itself beside the
// request's values (a D-Bus UNIX_FD after the values' byte array), so that bulk bytes go
// through it and not through the bus daemon: the sender puts them in a sealed memory file
// (sealedBytes()) and the receiver reads them back (readSealedBytes()), which checks the
// seals and the length the request declares before it reads a byte. Or the bytes go
// through a socket pair (streamedBytes(), readStreamedBytes()), the descriptor one end of it.
//
// Contract:
// - A FileDescriptor owns its descriptor; copies share it and the last one closes it,
//   once. Encoding it keeps it alive until the request is sent (or, in process, until
//   the service decodes it); sending it does not close the caller's copy.
// - Descriptors travel in a request's arguments, each a top-level argument; a reply
//   carries none.
// - On the receiving side a descriptor argument decodes only from the descriptors that
//   came with that very request: a value that merely looks like one (a peer naming a
//   descriptor it did not send, or another type in its place) does not decode, and the
//   request is answered as malformed without reaching its handler. Descriptors of a
//   request that no handler takes are closed when the request has been delivered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ipc/Codec.h"

namespace platform::ipc {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes `fd` over; a negative one makes an empty descriptor.
  static FileDescriptor adopt(int fd);
  // A duplicate of `fd` (close-on-exec); empty when it cannot be made.
  static FileDescriptor duplicate(int fd);

  int get() const { return owned_ ? owned_->fd : -1; }
  bool valid() const { return get() >= 0; }
  explicit operator bool() const { return valid(); }

 private:
  struct Owned {
    explicit Owned(int f) : fd(f) {}
    ~Owned();
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    int fd;
  };
  std::shared_ptr<const Owned> owned_;
};

template <>
struct Codec<FileDescriptor> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(FileDescriptor descriptor);
  static std::optional<FileDescriptor> decode(const Value& value);
};

// The bytes in a memory file sealed against writing, growing and shrinking, positioned
// at its start.
Result<FileDescriptor> sealedBytes(const std::uint8_t* bytes, std::size_t length);
inline Result<FileDescriptor> sealedBytes(const Data& bytes) { return sealedBytes(bytes.data(), bytes.size()); }

// The bytes of a sealed memory file whose length the request declared: an error (and
// nothing read) when the descriptor is not such a file, is not sealed against writing,
// growing and shrinking, holds another length than `declaredLength`, or more than
// `limit`.
Result<Data> readSealedBytes(const FileDescriptor& descriptor, std::size_t declaredLength, std::size_t limit);

// A sealed memory file's bytes mapped read-only in place, with no copy. The mapping holds
// the file's pages by itself: it stays readable after the descriptor is closed, and copies
// share it, the last one unmapping it. The file's seals keep the bytes as they were sent.
class SealedMapping {
 public:
  SealedMapping() = default;
  const std::uint8_t* data() const { return mapped_ ? mapped_->bytes : nullptr; }
  std::size_t size() const { return mapped_ ? mapped_->length : 0; }

 private:
  friend Result<SealedMapping> mapSealedBytes(const FileDescriptor&, std::size_t, std::size_t);
  struct Mapped {
    Mapped(const std::uint8_t* b, std::size_t l) : bytes(b), length(l) {}
    ~Mapped();
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    const std::uint8_t* bytes;
    std::size_t length;
  };
  std::shared_ptr<const Mapped> mapped_;
};

// As readSealedBytes(), with the same checks, but mapping the bytes instead of reading them.
Result<SealedMapping> mapSealedBytes(const FileDescriptor& descriptor, std::size_t declaredLength, std::size_t limit);

// Bytes on a stream of their own: one end of a connected pair of Unix stream sockets
// travels with the request and the sender writes the bytes into the other end, then closes
// it. What the socket's buffer takes at once is written before the call returns; the rest,
// after the request has gone, on a thread of its own (so that a full socket buffer never
// holds up the caller or the bus), which gives up once the receiver has closed its end or
// has read nothing for `timeLimit`. The bytes are taken only when the stream is made; on
// an error they are left as they were.
Result<FileDescriptor> streamedBytes(Data&& bytes, std::chrono::milliseconds timeLimit);
inline Result<FileDescriptor> streamedBytes(const Data& bytes, std::chrono::milliseconds timeLimit) {
  return streamedBytes(Data(bytes), timeLimit);
}

// Such a stream with its bytes not yet written, for a sender whose receiver gets the stream
// only after hops of its own: the request goes first, carrying `receiving`, and write()
// then writes the bytes as streamedBytes() does while the request is on its way, instead of
// before it leaves. Dropped unwritten, the stream ends empty and its reader fails short.
class PendingStream {
 public:
  FileDescriptor receiving;
  // What the socket's buffer takes at once now, the rest on a thread of its own; the
  // sending end is closed once written. An error when no thread could be started for the
  // rest (nothing more is written); a second call does nothing.
  Status write();
  // The same for a stream made without its bytes, from the caller's: what the buffer does
  // not take at once is copied for the thread, so the bytes need only last for the call.
  Status write(const std::uint8_t* bytes, std::size_t length);

 private:
  friend Result<PendingStream> pendingStream(Data&&, std::chrono::milliseconds);
  friend Result<PendingStream> pendingStream(std::size_t, std::chrono::milliseconds);
  friend Result<FileDescriptor> streamedBytes(Data&&, std::chrono::milliseconds);
  Status send(const std::uint8_t* bytes, std::size_t length, std::shared_ptr<Data> held);
  FileDescriptor sending_;
  std::shared_ptr<Data> bytes_;
};

// The stream of `bytes`, unwritten; the bytes are taken only when it is made.
Result<PendingStream> pendingStream(Data&& bytes, std::chrono::milliseconds timeLimit);
// A stream for `length` bytes that its write(bytes, length) brings.
Result<PendingStream> pendingStream(std::size_t length, std::chrono::milliseconds timeLimit);

// What readStreamedBytes() checks before it reads a byte, for a receiver that hands the
// stream on unread: an error when the descriptor is not a connected Unix stream socket or
// when `declaredLength` is over `limit`. The stream's length is then the reader's to check.
Status checkStreamedBytes(const FileDescriptor& descriptor, std::size_t declaredLength, std::size_t limit);

// The bytes of such a stream whose length the request declared: an error when the
// descriptor is not a connected Unix stream socket, when `declaredLength` is over `limit`,
// or when the stream does not hold exactly that many bytes and then end, all within
// `timeLimit` from the call. Never more than the declared length is read.
Result<Data> readStreamedBytes(const FileDescriptor& descriptor, std::size_t declaredLength, std::size_t limit,
                               std::chrono::milliseconds timeLimit);

// The same read in steps, for a reader that must not wait for the writer but may take what
// it has written already: readAvailable() reads what the stream holds now and answers
// whether it has ended at the declared length (the bytes are then take()n), false while
// more is to come; readRest() waits for the rest as readStreamedBytes() does, at most
// `timeLimit` from its call. Checks and errors are readStreamedBytes()'s; after an error
// the reader is done with.
class StreamedBytesReader {
 public:
  StreamedBytesReader(std::size_t declaredLength, std::size_t limit) : declared_(declaredLength), limit_(limit) {}
  Result<bool> readAvailable(const FileDescriptor& descriptor);
  Result<Data> readRest(const FileDescriptor& descriptor, std::chrono::milliseconds timeLimit);
  Data take() { return std::move(out_); }

 private:
  std::size_t declared_;
  std::size_t limit_;
  bool checked_ = false;
  std::size_t done_ = 0;
  Data out_;
};

namespace internal {

// Sending side: takes out of the arguments the descriptors they carry, in order, leaving
// in their place the index each has among the message's descriptors.
std::vector<FileDescriptor> takeDescriptors(Array& arguments);

// Receiving side: while a request is delivered, its descriptor arguments decode from the
// descriptors that came with it, and from nothing else.
class ReceivedDescriptors {
 public:
  explicit ReceivedDescriptors(std::vector<FileDescriptor>& descriptors);
  ~ReceivedDescriptors();
  ReceivedDescriptors(const ReceivedDescriptors&) = delete;
  ReceivedDescriptors& operator=(const ReceivedDescriptors&) = delete;

 private:
  std::vector<FileDescriptor>* previous_;
};

// How many descriptors one request may carry.
inline constexpr std::size_t kMaxDescriptorsPerMessage = 8;

}  // namespace internal

}  // namespace platform::ipc
