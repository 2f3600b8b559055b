// Descriptors as typed arguments: their ownership, the sealed memory files bulk bytes
// travel in, and a definition that declares one, in process and over the bus.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
