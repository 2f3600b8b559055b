// The packet framing over a socket pair: what a sender writes comes back whole, and what no
// sender of this framing writes fails with its code, without desynchronizing what follows.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include "daemons/app-install/Shared/BXLError.h"
#include "daemons/app-install/Shared/BXLSocket.h"
#include "platform/base/PropertyList.h"

namespace braxil {
namespace {

using platform::Data;
using platform::Dictionary;
using platform::Value;

// Each test works on a fresh stream socket pair, sending on fds[0] and reading on fds[1].
// Well-formed packets come from the BXLWrite functions, while header() and raw() build by hand the
// ones those functions would not send. A header is five bytes, the type and then the payload
// length with its lowest byte first. A test that closes an end or gives it away must set that
// entry to -1, because TearDown closes whatever is left.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    for (int fd : fds) {
      // Closing a descriptor a second time could hit an unrelated one that has since been given
      // the same number.
      if (fd >= 0) ::close(fd);
    }
  }
  void raw(const Data& bytes) { ASSERT_EQ(::write(fds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // The casts keep the low byte of each shift, so header(7, 3) is 07 03 00 00 00.
  static Data header(std::uint8_t type, std::uint32_t length) {
    return {type, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  }
  int fds[2] = {-1, -1};
};

TEST_F(SocketTest, DataAndDictionariesRoundTripWithLongWritesSplitAndPingsSkipped) {
  // One byte more than twice 524288, so the split must leave a last piece of a single byte.
  Data big(1048577);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  // Writing no bytes succeeds and sends no packet: otherwise the first read below would return
  // data instead of the dictionary.
  ASSERT_TRUE(BXLWriteBytes(fds[0], nullptr, 0).ok());
  // The writes need their own thread: a megabyte is more than a socket buffer normally holds, so a
  // blocking write would wait for a reader that had not started yet.
  std::thread writer([&] {
    ASSERT_TRUE(BXLWritePing(fds[0]).ok());
    ASSERT_TRUE(BXLWriteDictionary(fds[0], Dictionary{{"T", Value(1)}, {"WI", Value("com.example.Tallyo.wrist")}}).ok());
    ASSERT_TRUE(BXLWriteBytes(fds[0], big.data(), big.size()).ok());
    ASSERT_TRUE(BXLWritePing(fds[0]).ok());
    ASSERT_TRUE(BXLWriteShutdown(fds[0]).ok());
  });
  auto hello = BXLReadDataOrDictionary(fds[1]);
  ASSERT_TRUE(hello.ok());
  EXPECT_EQ((*hello)["WI"].stringValue(), "com.example.Tallyo.wrist");
  Data joined;
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 3; ++i) {
    auto piece = BXLReadDataOrDictionary(fds[1]);
    ASSERT_TRUE(piece.ok() && piece->isData());
    sizes.push_back(piece->asData()->size());
    joined.insert(joined.end(), piece->asData()->begin(), piece->asData()->end());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{524288, 524288, 1}));
  EXPECT_EQ(joined, big);
  // The second ping is skipped here as well, and the shutdown packet reads as a closed stream
  // although the descriptor is still open.
  auto end = BXLReadDataOrDictionary(fds[1]);
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(end.error().is(kBXLErrorDomain, kBXLErrorStreamClosed));
  writer.join();
}

TEST_F(SocketTest, DictionaryAboveTheLimitIsRefusedAndNothingIsSent) {
  // The blob alone already fills the payload limit, so the property list around it takes the
  // encoding over.
  Dictionary huge{{"blob", Value(Data(kBXLMaxPacketPayload, 1))}};
  auto written = BXLWriteDictionary(fds[0], huge);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().is(kBXLErrorDomain, kBXLErrorDictionaryTooBig));
  ::close(fds[0]);
  fds[0] = -1;
  // With the writing end closed, this read ends at once instead of waiting. Had the refused
  // dictionary been sent whole, it would come back here.
  auto read = BXLReadDataOrDictionary(fds[1]);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().is(kBXLErrorDomain, kBXLErrorStreamClosed)) << read.error().description();
}

TEST_F(SocketTest, MalformedPacketsFailWithTheirCode) {
  // A valid property list with a correct length, so its format is the only ground for refusing it.
  auto xml = platform::plist::encode(Value(Dictionary{{"T", Value(2)}}), platform::plist::Format::Xml);
  ASSERT_TRUE(xml.ok());
  Data xmlPacket = header(1, static_cast<std::uint32_t>(xml->size()));
  xmlPacket.insert(xmlPacket.end(), xml->begin(), xml->end());
  // The 12 bytes are the eight of the binary signature and four of 0xFF, which gets the packet
  // past a look at the signature but not through decoding.
  Data garbage = header(1, 12);
  garbage.insert(garbage.end(), {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xFF, 0xFF, 0xFF, 0xFF});
  struct Case {
    const char* name;
    Data bytes;
    std::int64_t code;
  } cases[] = {
      {"4 GiB data length", header(2, 0xFFFFFFFFu), kBXLErrorMalformed},
      {"4 GiB dictionary length", header(1, 0xFFFFFFFFu), kBXLErrorMalformed},
      {"one byte above the limit", header(2, kBXLMaxPacketPayload + 1), kBXLErrorMalformed},
      {"XML property list", xmlPacket, kBXLErrorMalformed},
      {"damaged binary property list", garbage, kBXLErrorMalformed},
      {"empty dictionary packet", header(1, 0), kBXLErrorMalformed},
      {"ping with a length", header(3, 5), kBXLErrorMalformed},
      {"shutdown", header(4, 0), kBXLErrorStreamClosed},
      {"shutdown with a length", header(4, 2), kBXLErrorMalformed},
      {"cut inside the header", Data{2, 0}, kBXLErrorStreamClosed},
  };
  // A pair for each case keeps the unread bytes of one packet out of the next case.
  for (auto& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[0], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(pair[0], SHUT_WR);
    // Nothing more can arrive, so a reader that waits for a payload meets the end of the stream.
    // The oversized headers come without a payload and must still give the malformed code, not the
    // closed one, which shows that the length is judged before any payload is read.
    auto read = BXLReadDataOrDictionary(pair[1]);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_TRUE(read.error().is(kBXLErrorDomain, c.code)) << c.name << ": " << read.error().description();
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

// The three payload bytes have to be read off along with the header. Left in the stream, 01 02 03
// would be taken for the start of the next header, a dictionary whose length begins with 02 03.
TEST_F(SocketTest, UnknownTypeIsConsumedSoTheNextPacketReadsNormally) {
  Data unknown = header(7, 3);
  unknown.insert(unknown.end(), {1, 2, 3});
  raw(unknown);
  ASSERT_TRUE(BXLWriteDictionary(fds[0], Dictionary{{"T", Value(3)}}).ok());
  auto first = BXLReadDataOrDictionary(fds[1]);
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().is(kBXLErrorDomain, kBXLErrorUnexpectedType));
  auto second = BXLReadDataOrDictionary(fds[1]);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)["T"].int64Value(), 3);
}

TEST_F(SocketTest, EventsDeliverOnlyWhileResumedAndInvalidateClosesASuspendedSocket) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Value> objects;
  int fd = fds[1];
  fds[1] = -1;  // the socket owns it now
  auto socket = BXLSocket::initWithSocket(fd, [&](const std::optional<Value>& object, const std::optional<platform::Error>&) {
    // The callback can run on another thread than the test, so the list is touched under the mutex
    // on both sides.
    std::lock_guard lock(mutex);
    if (object) objects.push_back(*object);
    arrived.notify_all();
  });
  ASSERT_TRUE(BXLWritePing(fds[0]).ok());
  ASSERT_TRUE(BXLWriteDictionary(fds[0], Dictionary{{"T", Value(5)}}).ok());
  socket->resumeReadSource();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !objects.empty(); }));
    // Two packets were sent but one object came: the ping is not handed on as an object.
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]["T"].int64Value(), 5);
  }
  socket->suspendReadSource();
  socket->invalidate();
  // Repeated on purpose: invalidating a socket that is already closed must be accepted.
  socket->invalidate();
  EXPECT_EQ(socket->socketFD(), -1);
  // The peer sees the end of the stream once the socket is closed.
  char byte;
  // A result of 0 is the end of the stream. If the other end were still open, this read would
  // block.
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
}

}  // namespace
}  // namespace braxil
