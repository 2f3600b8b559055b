// Descriptors as typed arguments: their ownership, the sealed memory files bulk bytes
// travel in, and a definition that declares one, in process and over the bus.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <optional>

#include "platform/ipc/Client.h"
#include "platform/ipc/Descriptor.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/ipc/testing/PrivateBus.h"

namespace platform::ipc {
namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

struct Bulk {
  static constexpr const char* kInterfaceName = "platform.ipc.test.Bulk";
  // (sealed memory file, its length) -> (the sum of its bytes)
  static constexpr Method<Returns<std::uint64_t>, FileDescriptor, std::uint64_t> kSum{"sum"};
  static constexpr auto kMethods = std::tuple(kSum);
};

void bindBulk(Service<Bulk>& service) {
  service.on(Bulk::kSum, [](RequestFor<Bulk::kSum> request, FileDescriptor fd, std::uint64_t length) {
    auto bytes = readSealedBytes(fd, length, 1 << 20);
    if (!bytes) return request.refuse(bytes.error().localizedDescription());
    std::uint64_t sum = 0;
    for (std::uint8_t b : *bytes) sum += b;
    request.reply(sum);
  });
}

TEST(FileDescriptorTest, CopiesShareTheDescriptorAndTheLastOneClosesIt) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[1]);
  const int raw = ends[0];
  std::optional<FileDescriptor> copy;
  {
    FileDescriptor first = FileDescriptor::adopt(raw);
    copy = first;
    EXPECT_EQ(copy->get(), raw);
  }
  EXPECT_TRUE(isOpen(raw)) << "closed while a copy held it";
  FileDescriptor duplicate = FileDescriptor::duplicate(raw);
  EXPECT_NE(duplicate.get(), raw);
  copy.reset();
  EXPECT_FALSE(isOpen(raw));
  EXPECT_TRUE(isOpen(duplicate.get()));
  EXPECT_FALSE(FileDescriptor::adopt(-1).valid());
}

TEST(FileDescriptorTest, SealedBytesReadBackOnlyAtTheirDeclaredLength) {
  const Data bytes{1, 2, 3, 4, 5};
  auto file = sealedBytes(bytes);
  ASSERT_TRUE(file.ok()) << file.error().description();
  // Sealed: the bytes can no longer change, nor the length.
  EXPECT_LT(::pwrite(file->get(), "x", 1, 0), 0);
  EXPECT_NE(ftruncate(file->get(), 2), 0);
  auto back = readSealedBytes(*file, bytes.size(), 16);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(*back, bytes);
  auto empty = sealedBytes(Data{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(readSealedBytes(*empty, 0, 16)->size(), 0u);
  for (std::size_t declared : {std::size_t{4}, std::size_t{6}}) {
    EXPECT_FALSE(readSealedBytes(*file, declared, 16).ok()) << declared;
  }
  EXPECT_FALSE(readSealedBytes(*file, bytes.size(), 4).ok()) << "over the reader's limit";
  EXPECT_FALSE(readSealedBytes(FileDescriptor(), 0, 16).ok());
}

TEST(FileDescriptorTest, AMappedFileOutlivesItsDescriptorAndKeepsTheReadersChecks) {
  Data bytes(3 * 4096 + 17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::optional<SealedMapping> kept;
  {
    auto file = sealedBytes(bytes);
    ASSERT_TRUE(file.ok()) << file.error().description();
    auto mapped = mapSealedBytes(*file, bytes.size(), 1 << 20);
    ASSERT_TRUE(mapped.ok()) << mapped.error().description();
    kept = *mapped;
  }
  ASSERT_EQ(kept->size(), bytes.size());
  EXPECT_EQ(Data(kept->data(), kept->data() + kept->size()), bytes) << "after the descriptor closed";
  kept.reset();

  auto empty = sealedBytes(Data{});
  ASSERT_TRUE(empty.ok());
  auto none = mapSealedBytes(*empty, 0, 16);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->size(), 0u);

  // A file its sender can still grow, write or cut short is no payload, whatever its length.
  auto open = [](const Data& content, unsigned seals) {
    FileDescriptor fd = FileDescriptor::adopt(memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(::pwrite(fd.get(), content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    if (seals) {
      EXPECT_EQ(fcntl(fd.get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
  };
  FileDescriptor growable = open(Data(100, 1), F_SEAL_SHRINK | F_SEAL_WRITE);
  ASSERT_EQ(ftruncate(growable.get(), 200), 0) << "grown after it was handed over";
  struct Case {
    const char* name;
    FileDescriptor fd;
    std::size_t declared;
    std::size_t limit;
  };
  const Case refused[] = {
      {"grown after sending", growable, 100, 1 << 20},
      {"grown, declared at its new length", growable, 200, 1 << 20},
      {"writable", open(Data(100, 1), F_SEAL_SHRINK | F_SEAL_GROW), 100, 1 << 20},
      {"not sealed at all", open(Data(100, 1), 0), 100, 1 << 20},
      {"shorter than declared", *sealedBytes(Data(100, 1)), 101, 1 << 20},
      {"longer than declared", *sealedBytes(Data(100, 1)), 99, 1 << 20},
      {"over the reader's limit", *sealedBytes(Data(100, 1)), 100, 64},
      {"no descriptor", FileDescriptor(), 0, 16},
  };
  for (const Case& c : refused) EXPECT_FALSE(mapSealedBytes(c.fd, c.declared, c.limit).ok()) << c.name;
}

// A pair of connected stream sockets: what is written into `sending` (kept open or closed
// as the case needs) is what the reader finds on `receiving`.
struct StreamPair {
  FileDescriptor receiving;
  FileDescriptor sending;
};

StreamPair streamPair(int type = SOCK_STREAM) {
  int ends[2];
  if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) != 0) return {};
  return {FileDescriptor::adopt(ends[0]), FileDescriptor::adopt(ends[1])};
}

FileDescriptor writtenAndClosed(const Data& bytes) {
  StreamPair pair = streamPair();
  EXPECT_EQ(::send(pair.sending.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  return pair.receiving;
}

constexpr auto kStreamTime = std::chrono::seconds(20);

// More than a socket buffer holds goes whole, the writer waiting on the reader; and the
// reader takes an empty stream that ends at once.
TEST(StreamedBytesTest, BytesLongerThanTheSocketBufferArriveWholeAndInOrder) {
  Data bytes(3 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 4096);
  auto stream = streamedBytes(bytes, kStreamTime);
  ASSERT_TRUE(stream.ok()) << stream.error().description();
  auto back = readStreamedBytes(*stream, bytes.size(), 4 << 20, kStreamTime);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_TRUE(*back == bytes);

  auto empty = streamedBytes(Data{}, kStreamTime);
  ASSERT_TRUE(empty.ok());
  auto none = readStreamedBytes(*empty, 0, 16, kStreamTime);
  ASSERT_TRUE(none.ok()) << none.error().description();
  EXPECT_TRUE(none->empty());
}

// A payload the socket's buffer takes at once is in it, and its end too, when the call
// returns: its reader finds it all there and waits for nothing.
TEST(StreamedBytesTest, APayloadTheSocketBufferTakesIsWrittenAndEndedBeforeTheCallReturns) {
  Data bytes(64 << 10);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  auto stream = streamedBytes(bytes, kStreamTime);
  ASSERT_TRUE(stream.ok()) << stream.error().description();
  pollfd ended{stream->get(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&ended, 1, 0), 1);
  EXPECT_TRUE(ended.revents & POLLRDHUP);
  int queued = 0;
  ASSERT_EQ(::ioctl(stream->get(), FIONREAD, &queued), 0);
  EXPECT_EQ(static_cast<std::size_t>(queued), bytes.size());
  auto back = readStreamedBytes(*stream, bytes.size(), bytes.size(), std::chrono::milliseconds(0));
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_TRUE(*back == bytes);
}

// A pending stream holds nothing and has not ended until it is written, then holds its
// bytes whole and ends; one dropped unwritten ends empty, so that its reader fails short
// rather than waiting for its time limit.
TEST(StreamedBytesTest, APendingStreamCarriesItsBytesOnlyOnceWritten) {
  Data bytes(256 << 10);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 11 + i / 512);
  auto pending = pendingStream(Data(bytes), kStreamTime);
  ASSERT_TRUE(pending.ok()) << pending.error().description();
  FileDescriptor receiving = pending->receiving;
  pollfd before{receiving.get(), POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(::poll(&before, 1, 0), 0) << "bytes or an end before the write";
  ASSERT_TRUE(pending->write().ok());
  EXPECT_TRUE(pending->write().ok()) << "a second write";
  auto back = readStreamedBytes(receiving, bytes.size(), bytes.size(), kStreamTime);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_TRUE(*back == bytes);

  FileDescriptor dropped;
  {
    auto unwritten = pendingStream(Data(bytes), kStreamTime);
    ASSERT_TRUE(unwritten.ok());
    dropped = unwritten->receiving;
  }
  const auto began = std::chrono::steady_clock::now();
  auto none = readStreamedBytes(dropped, bytes.size(), bytes.size(), kStreamTime);
  EXPECT_FALSE(none.ok());
  // Not a timing check: a stream left open would hold the reader for its whole limit.
  EXPECT_LT(std::chrono::steady_clock::now() - began, kStreamTime / 2);
}

// Borrowed bytes need last only for the call: what the socket's buffer does not take then
// goes on from a copy, so that the caller may reuse its buffer at once.
TEST(StreamedBytesTest, BorrowedBytesArriveAsTheyWereWhenWriteReturned) {
  // More than any socket buffer the system grants holds, so that a thread writes the rest.
  Data bytes(std::size_t{12} << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + i / 8192);
  const Data original = bytes;
  auto pending = pendingStream(bytes.size(), kStreamTime);
  ASSERT_TRUE(pending.ok()) << pending.error().description();
  FileDescriptor receiving = pending->receiving;
  ASSERT_TRUE(pending->write(bytes.data(), bytes.size()).ok());
  std::fill(bytes.begin(), bytes.end(), 0xEE);
  Data().swap(bytes);
  auto back = readStreamedBytes(receiving, original.size(), original.size(), kStreamTime);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_TRUE(*back == original);
}

// Whatever is not a stream of exactly the declared length that then ends is refused, and
// a peer that never writes (or never ends) costs the reader its time limit and no more.
TEST(StreamedBytesTest, AStreamThatIsNotExactlyTheDeclaredBytesIsRefusedWithinItsLimit) {
  const Data hundred(100, 7);
  StreamPair silent = streamPair();
  StreamPair unended = streamPair();
  ASSERT_EQ(::send(unended.sending.get(), hundred.data(), hundred.size(), MSG_NOSIGNAL), 100);
  StreamPair datagrams = streamPair(SOCK_DGRAM);
  int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FileDescriptor unconnected = FileDescriptor::adopt(listening);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  FileDescriptor pipeRead = FileDescriptor::adopt(pipeEnds[0]);
  FileDescriptor pipeWrite = FileDescriptor::adopt(pipeEnds[1]);
  ASSERT_EQ(::write(pipeWrite.get(), hundred.data(), hundred.size()), 100);
  pipeWrite = FileDescriptor();
  struct Case {
    const char* name;
    FileDescriptor fd;
    std::size_t declared;
    std::size_t limit;
  };
  const Case refused[] = {
      {"shorter than declared", writtenAndClosed(hundred), 101, 1 << 20},
      {"longer than declared", writtenAndClosed(hundred), 99, 1 << 20},
      {"over the reader's limit", writtenAndClosed(hundred), 100, 64},
      {"a peer that never writes", silent.receiving, 100, 1 << 20},
      {"a peer that never ends", unended.receiving, 100, 1 << 20},
      {"a datagram socket", datagrams.receiving, 0, 1 << 20},
      {"an unconnected socket", unconnected, 0, 1 << 20},
      {"a pipe", pipeRead, 100, 1 << 20},
      {"a sealed memory file", *sealedBytes(hundred), 100, 1 << 20},
      {"no descriptor", FileDescriptor(), 0, 16},
  };
  constexpr auto kShort = std::chrono::milliseconds(200);
  for (const Case& c : refused) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(readStreamedBytes(c.fd, c.declared, c.limit, kShort).ok()) << c.name;
    // Not a timing check: an unbounded read would hang here for good.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30)) << c.name;
  }
  ASSERT_TRUE(readStreamedBytes(writtenAndClosed(hundred), 100, 1 << 20, kShort).ok());
}

// A stream handed on unread is checked for what it is: only a connected Unix stream socket
// within the limit passes, whether its writer is still there or done; each other kind
// would carry its bytes (a connection over the network, packets, a listening socket's
// next caller) as no reader of a stream expects.
TEST(StreamedBytesTest, OnlyAConnectedUnixStreamPassesTheCheckOfAStreamHandedOn) {
  const Data hundred(100, 7);
  StreamPair open = streamPair();
  StreamPair packets = streamPair(SOCK_SEQPACKET);
  StreamPair datagrams = streamPair(SOCK_DGRAM);
  FileDescriptor unconnected = FileDescriptor::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A listening socket at an abstract address of its own, and a caller it has not taken.
  FileDescriptor listening = FileDescriptor::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "platform-ipc-test-listening-" + std::to_string(::getpid());
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto addressSize = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), addressSize), 0);
  ASSERT_EQ(::listen(listening.get(), 1), 0);
  FileDescriptor caller = FileDescriptor::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(caller.get(), reinterpret_cast<sockaddr*>(&address), addressSize), 0);
  // A connection over loopback: a stream, connected, but not a Unix socket.
  FileDescriptor server = FileDescriptor::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t loopbackSize = sizeof loopback;
  ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&loopback), loopbackSize), 0);
  ASSERT_EQ(::listen(server.get(), 1), 0);
  ASSERT_EQ(::getsockname(server.get(), reinterpret_cast<sockaddr*>(&loopback), &loopbackSize), 0);
  FileDescriptor network = FileDescriptor::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(network.get(), reinterpret_cast<sockaddr*>(&loopback), loopbackSize), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  FileDescriptor pipeRead = FileDescriptor::adopt(pipeEnds[0]);
  FileDescriptor pipeWrite = FileDescriptor::adopt(pipeEnds[1]);

  struct Case {
    const char* name;
    FileDescriptor fd;
    std::size_t declared;
    bool passes;
  };
  const Case cases[] = {
      {"a stream whose writer is still there", open.receiving, 100, true},
      {"a stream whose writer is done", writtenAndClosed(hundred), 100, true},
      {"a stream declared over the limit", writtenAndClosed(hundred), 1 << 20, false},
      {"packets", packets.receiving, 100, false},
      {"datagrams", datagrams.receiving, 100, false},
      {"an unconnected socket", unconnected, 100, false},
      {"a listening socket", listening, 100, false},
      {"a connection over the network", network, 100, false},
      {"a pipe", pipeRead, 100, false},
      {"a sealed memory file", *sealedBytes(hundred), 100, false},
      {"no descriptor", FileDescriptor(), 0, false},
  };
  for (const Case& c : cases) {
    Status checked = checkStreamedBytes(c.fd, c.declared, 4096);
    EXPECT_EQ(checked.ok(), c.passes) << c.name << (checked.ok() ? "" : ": " + checked.error().description());
  }
}

// A reader that must not wait takes what the writer has written so far and hears whether
// the stream has ended at its length; the rest is waited for and joins it in order, and a
// stream that goes wrong after the first step is refused at the step that finds it.
TEST(StreamedBytesTest, AReaderTakesWhatIsWrittenAtOnceAndWaitsOnlyForTheRest) {
  Data bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 3);
  auto part = [&](std::size_t from, std::size_t to) { return Data(bytes.begin() + from, bytes.begin() + to); };
  auto put = [](const StreamPair& pair, const Data& some) {
    return ::send(pair.sending.get(), some.data(), some.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(some.size());
  };
  struct Case {
    const char* name;
    Data first;         // written before the first step
    bool endedFirst;    // the writer closed before it
    Data rest;          // written after it
    std::size_t declared;
    bool firstEnded;    // what the first step answers, when it answers no error
    bool firstRefused;
    bool restRefused;
  };
  const Case cases[] = {
      {"all written and ended", bytes, true, {}, 300, true, false, false},
      {"empty and ended", {}, true, {}, 0, true, false, false},
      {"half written", part(0, 150), false, part(150, 300), 300, false, false, false},
      {"all written, not ended", bytes, false, {}, 300, false, false, false},
      {"nothing written yet", {}, false, bytes, 300, false, false, false},
      {"ended short", part(0, 150), true, {}, 300, false, true, false},
      {"more than declared at once", bytes, false, {}, 299, false, true, false},
      {"more than declared later", part(0, 150), false, part(150, 300), 200, false, false, true},
      {"short once ended later", part(0, 150), false, part(150, 200), 300, false, false, true},
  };
  for (const Case& c : cases) {
    StreamPair pair = streamPair();
    ASSERT_TRUE(put(pair, c.first)) << c.name;
    if (c.endedFirst) pair.sending = FileDescriptor();
    StreamedBytesReader reader(c.declared, 1 << 20);
    Result<bool> first = reader.readAvailable(pair.receiving);
    EXPECT_EQ(first.ok(), !c.firstRefused) << c.name;
    if (!first.ok()) continue;
    EXPECT_EQ(*first, c.firstEnded) << c.name;
    if (*first) {
      EXPECT_TRUE(reader.take() == part(0, c.declared)) << c.name;
      continue;
    }
    if (pair.sending) {
      ASSERT_TRUE(put(pair, c.rest)) << c.name;
      pair.sending = FileDescriptor();
    }
    auto whole = reader.readRest(pair.receiving, kStreamTime);
    EXPECT_EQ(whole.ok(), !c.restRefused) << c.name << ": " << (whole.ok() ? "" : whole.error().description());
    if (whole.ok()) {
      EXPECT_TRUE(*whole == bytes) << c.name;
    }
  }
  // The reader's checks come before its first byte, as the whole read's do.
  StreamedBytesReader overLimit(100, 64);
  EXPECT_FALSE(overLimit.readAvailable(writtenAndClosed(Data(100, 1))).ok());
  StreamedBytesReader notAStream(100, 1 << 20);
  EXPECT_FALSE(notAStream.readAvailable(*sealedBytes(Data(100, 1))).ok());
}

// A writer whose reader stops reading without closing gives up after its limit and closes
// its end, so no thread is left waiting on a reader for good.
TEST(StreamedBytesTest, TheWriterGivesUpOnAReaderThatStopsReading) {
  // More than any socket buffer the system grants holds.
  constexpr std::size_t kLength = std::size_t{32} << 20;
  auto abandoned = streamedBytes(Data(kLength, 1), std::chrono::milliseconds(100));
  ASSERT_TRUE(abandoned.ok());
  pollfd waiting{abandoned->get(), POLLRDHUP, 0};
  ASSERT_GT(::poll(&waiting, 1, 30'000), 0) << "the writer never ended";
  EXPECT_TRUE(waiting.revents & POLLRDHUP);
  Data taken(1 << 20);
  std::size_t total = 0;
  for (ssize_t n; (n = ::recv(abandoned->get(), taken.data(), taken.size(), MSG_DONTWAIT)) > 0;) {
    total += static_cast<std::size_t>(n);
  }
  EXPECT_LT(total, kLength) << "the writer went on with no reader";
}

TEST(FileDescriptorTest, ADefinitionDeclaringADescriptorServesInProcess) {
  testing::FakeService<Bulk> fake;
  bindBulk(fake.service());
  auto client = fake.client(std::chrono::seconds(10));
  auto file = sealedBytes(Data{10, 20, 30});
  ASSERT_TRUE(file.ok());
  auto sum = client.call(Bulk::kSum, *file, std::uint64_t{3});
  ASSERT_TRUE(sum.ok()) << sum.error().description();
  EXPECT_EQ(*sum, 60u);
  EXPECT_TRUE(isOpen(file->get()));
}

class DescriptorBusTest : public testing::PrivateBusTest {};

class BulkListener : public ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    auto service = std::make_shared<Service<Bulk>>();
    bindBulk(*service);
    Service<Bulk>::exportOn(*connection, service);
    connection->resume();
    return true;
  }
};

// (The service's direct socket is the integration tests' other build.)
TEST_F(DescriptorBusTest, ADefinitionDeclaringADescriptorSendsItBesideTheBus) {
  auto delegate = std::make_shared<BulkListener>();
  auto listener = Listener::create("platform.ipc.test.Bulk");
  listener->setDelegate(delegate);
  listener->resume();
  auto connection = Connection::create("platform.ipc.test.Bulk");
  Client<Bulk> client(connection, std::chrono::seconds(20));
  connection->resume();
  Data bytes(300000, 3);
  auto file = sealedBytes(bytes);
  ASSERT_TRUE(file.ok());
  auto sum = client.call(Bulk::kSum, *file, std::uint64_t{bytes.size()});
  ASSERT_TRUE(sum.ok()) << sum.error().description();
  EXPECT_EQ(*sum, 900000u);
  auto wrong = client.call(Bulk::kSum, *file, std::uint64_t{bytes.size() + 1});
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(isError(wrong.error(), ErrorCode::RequestRefused)) << wrong.error().description();
  connection->invalidate();
  listener->invalidate();
}

}  // namespace
}  // namespace platform::ipc
