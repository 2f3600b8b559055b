// The radio service's protocol on the bus. A client sends every command as
// command(method, arguments) and gets [true, results] or [false, error]; the service
// sends the air's events to the client as event(name, arguments), one way. A command whose
// sender wants no answer goes one way too (commandOneWay, commandOneWayWithStream): it is
// handled in order with the others, and the service logs its failure, as nobody else
// hears of it.
//
// A command or event whose arguments carry a large payload (a long write, a pipe's
// message) sends it beside the bus daemon: the payload's place among the arguments is
// left none, and the bytes go in a sealed memory file whose descriptor and length travel
// with them (commandWithBytes, eventWithBytes). The receiver reads exactly that length,
// from a sealed file only, and puts the bytes back in their place. Or the bytes go
// through one end of a stream socket pair that travels instead of the file
// (commandWithStream, eventWithStream), which the receiver reads to exactly that length
// within kStreamTimeLimit, off its queue; the senders use this road. A write's stream
// goes on from the radio service to the characteristic's owner unread (the service checks
// that it is a stream and its declared length against kMaxBytesBesideTheBus, the owner
// reads it), so its bytes cross between the two clients once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Descriptor.h"
#include "platform/ipc/Service.h"

namespace platform::bluetooth::bus {

struct RadioService {
  static constexpr const char* kInterfaceName = "platform.bluetooth.Radio";
  // (method, arguments) -> (succeeded, the results array or the error's dictionary)
  static constexpr ipc::Method<ipc::Returns<bool, Value>, std::string, Array> kCommand{"command"};
  // (method, arguments with one left none, its place, the sealed file of its bytes, their
  // length) -> as command
  static constexpr ipc::Method<ipc::Returns<bool, Value>, std::string, Array, std::uint64_t, ipc::FileDescriptor,
                               std::uint64_t>
      kCommandWithBytes{"commandWithBytes"};
  // (method, arguments with one left none, its place, one end of a stream socket carrying
  // its bytes, their length) -> as command
  static constexpr ipc::Method<ipc::Returns<bool, Value>, std::string, Array, std::uint64_t, ipc::FileDescriptor,
                               std::uint64_t>
      kCommandWithStream{"commandWithStream"};
  // As command and commandWithStream, one way.
  static constexpr ipc::Method<ipc::OneWay, std::string, Array> kCommandOneWay{"commandOneWay"};
  static constexpr ipc::Method<ipc::OneWay, std::string, Array, std::uint64_t, ipc::FileDescriptor, std::uint64_t>
      kCommandOneWayWithStream{"commandOneWayWithStream"};
  static constexpr auto kMethods =
      std::tuple(kCommand, kCommandWithBytes, kCommandWithStream, kCommandOneWay, kCommandOneWayWithStream);
};

struct RadioClient {
  static constexpr const char* kInterfaceName = "platform.bluetooth.RadioClient";
  // (name, arguments), one way
  static constexpr ipc::Method<ipc::OneWay, std::string, Array> kEvent{"event"};
  // (name, arguments with one left none, its place, the sealed file of its bytes, their
  // length), one way
  static constexpr ipc::Method<ipc::OneWay, std::string, Array, std::uint64_t, ipc::FileDescriptor, std::uint64_t>
      kEventWithBytes{"eventWithBytes"};
  // (name, arguments with one left none, its place, one end of a stream socket carrying its
  // bytes, their length), one way
  static constexpr ipc::Method<ipc::OneWay, std::string, Array, std::uint64_t, ipc::FileDescriptor, std::uint64_t>
      kEventWithStream{"eventWithStream"};
  static constexpr auto kMethods = std::tuple(kEvent, kEventWithBytes, kEventWithStream);
};

// Payloads from this size on go beside the bus; the most one may carry.
inline constexpr std::size_t kBytesBesideTheBus = 64 << 10;
inline constexpr std::size_t kMaxBytesBesideTheBus = 64 << 20;
// How long a receiver waits for a stream's bytes, and a writer for its reader.
inline constexpr std::chrono::milliseconds kStreamTimeLimit{5000};

struct BytesBeside {
  std::uint64_t place = 0;
  ipc::FileDescriptor file;
  std::uint64_t length = 0;
};

// Bytes that arrived beside the bus and may go on in the file they came in: its seals make
// it immutable, so a peer can be handed the very same file. `copy` is where they were put
// back among the arguments.
struct ReceivedBytes {
  ipc::FileDescriptor file;
  ipc::SealedMapping mapping;
  const std::uint8_t* copy = nullptr;
};

// Moves the first large data argument into a sealed memory file, leaving none in its
// place; nothing (and the arguments as they were) when there is none or no file can be made.
// When the argument holds just the bytes that came in `received`, their file goes on
// instead of a new one.
std::optional<BytesBeside> takeBytesBeside(Array& args, const ReceivedBytes* received = nullptr);
// Puts the file's bytes back in their place: an error, and the arguments unchanged, when
// the place is not a none among them or the file is not a sealed one of that length.
// `received`, when given, keeps the file to pass on.
Status putBytesBack(Array& args, std::uint64_t place, const ipc::FileDescriptor& file, std::uint64_t length,
                    ReceivedBytes* received = nullptr);

// Moves the first large data argument onto a stream socket of its own, leaving none in its
// place; nothing (and the arguments as they were) when there is none or no stream can be made.
std::optional<BytesBeside> takeBytesOnStream(Array& args);
// Puts a stream's bytes back in their place: an error, and the arguments unchanged, when the
// place is not a none among them or the stream does not carry exactly that length in time.
Status putStreamedBytesBack(Array& args, std::uint64_t place, const ipc::FileDescriptor& stream,
                            std::uint64_t length);

// One peer's messages handled in the order they came, on one queue: while one waits for its
// stream's bytes off the queue (`reading`), the next ones are `held`, and run once it is done.
struct InOrder {
  bool reading = false;
  std::deque<std::function<void()>> held;
  void run(std::function<void()> message);
  // After a message that was reading is done.
  void drain();
};

// Whether a stream's writer is done with it (it closed or shut down its end), so that
// reading it to its end waits for nothing: what it holds is all there is.
bool streamWriterIsDone(const ipc::FileDescriptor& stream);

// What a client serves the radio service: the air's events, to `events`, in the order they
// came. Served on `queue`, it reads a stream's bytes off that queue (the events after it
// wait for them); without one, on the spot.
// `order`, when given, is theirs to share with what else must come after the events before it.
std::shared_ptr<ipc::Service<RadioClient>> makeClientEvents(std::function<void(const std::string&, Array)> events,
                                                            std::shared_ptr<dispatch::Queue> queue = nullptr,
                                                            std::shared_ptr<InOrder> order = nullptr);

}  // namespace platform::bluetooth::bus
