// A two-way pipe of frames (platform/messaging/Frame.h): over a Unix domain socket
// between processes, or in process for the loopback link.
//
// Contract:
// - start() is called once; until then nothing is delivered (frames that arrive early
//   wait). Frame and close handlers run on the queue given to start(), one at a time, in
//   arrival order.
// - send() may be called from any thread; frames from one thread arrive in the order sent.
//   After close (either end), send() drops the frame silently: the close handler is the
//   one place where a channel reports that it went away.
// - The close handler runs at most once: when the other end closes, the socket fails, or
//   a frame's length is beyond the limit (the channel is then closed, since the stream
//   cannot be resynchronised). A local close() does not call the local close handler.
// - A frame whose body does not decode is logged and skipped (its length says where the
//   next one starts); only a length beyond the limit, which is refused before anything
//   is allocated for it, ends the channel.
// - A Joined stream frame carries its descriptor: in process as the object, over a socket
//   as SCM_RIGHTS on the frame's first byte.
// - A message whose payload lies in a memory file is written out whole, the payload from
//   the file's pages; an in-process end reads the file into the payload first.
// - A writer waits at most 15 s for a peer that takes nothing; then the channel is
//   given up as broken.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/Frame.h"

namespace platform::messaging {

class FrameChannel {
 public:
  using FrameHandler = std::function<void(wire::Frame&&)>;
  using CloseHandler = std::function<void()>;

  virtual ~FrameChannel() = default;
  virtual void start(std::shared_ptr<dispatch::Queue> queue, FrameHandler onFrame, CloseHandler onClose) = 0;
  virtual void send(const wire::Frame& frame) = 0;
  // The same as send(Frame(frame)); a socket writes the payload from where it lies.
  virtual void sendMessage(const wire::MessageFrame& frame) { send(wire::Frame(frame)); }
  // The frame with `payload` as its payload (its own is not looked at), for a sender
  // whose bytes lie elsewhere: a socket writes them from there, never copying them into
  // a frame first.
  virtual void sendMessage(const wire::MessageFrame& frame, const Data& payload) {
    wire::MessageFrame whole = frame;
    whole.payload = payload;
    send(wire::Frame(std::move(whole)));
  }
  // Sends an already encoded frame (length prefix included), as made by the wire codec.
  virtual void sendEncoded(Data&& bytes) = 0;
  virtual void close() = 0;
  virtual bool isClosed() const = 0;
  // Asks the channel to open a WriteBatch around each run of its frame handler, for a
  // handler that never waits for an answer to what it sends. Before start(); sockets only.
  virtual void batchWritesWhileHandling() {}
  // A phone process's end of the phone socket: large payloads go in sealed memory files
  // beside their frames (wire::MessageFrame::payloadInFile), so that the link service
  // need not copy them. Before start(); sockets only.
  virtual void sendLargePayloadsInFiles() {}
  // The link service's end of the phone socket: such payload files are taken (else a
  // frame that names one is skipped as damaged). Before start(); sockets only.
  virtual void takePayloadFiles() {}
};

// While one is open on a thread, the small frames that thread sends on socket channels
// are gathered per channel and written together when the outermost batch closes; a large
// frame, or one with a descriptor, goes out at once after what its channel gathered, so
// each channel's frames keep their order. Whoever opens one must not wait for an answer
// to what it sends before the batch closes.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
};

// Two connected in-process ends. Frames are handed over as objects (no encoding).
std::pair<std::shared_ptr<FrameChannel>, std::shared_ptr<FrameChannel>> makeLocalChannelPair();

// Takes ownership of a connected stream socket.
std::shared_ptr<FrameChannel> makeSocketChannel(int fd);

// Connects to the Unix socket at the path.
Result<std::shared_ptr<FrameChannel>> connectSocketChannel(const std::filesystem::path& path);

// Who the system says is at the other end of a connected Unix socket, as it was when that
// end connected: nothing the process sent takes part.
struct SocketPeer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
std::optional<SocketPeer> socketPeer(int fd);

// A listening Unix socket; each accepted connection is handed over as a channel (not yet
// started) on the queue. An old socket file at the path is replaced; the parent directory
// is created. The socket is closed and its file removed on destruction. With `admit`, a
// connection it refuses (or whose peer cannot be told) is closed before it is read.
class SocketListener {
 public:
  using AcceptHandler = std::function<void(std::shared_ptr<FrameChannel>)>;
  using AdmitHandler = std::function<bool(const std::optional<SocketPeer>&)>;
  static Result<std::unique_ptr<SocketListener>> listen(const std::filesystem::path& path,
                                                        std::shared_ptr<dispatch::Queue> queue,
                                                        AcceptHandler onAccept, AdmitHandler admit = nullptr);
  ~SocketListener();
  const std::filesystem::path& path() const { return path_; }

  struct State;
  SocketListener(std::filesystem::path path, std::shared_ptr<State> state);

 private:
  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::messaging
