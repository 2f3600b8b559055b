// Real processes on a private bus: the test process as a client of ipc_test_server
// (started by activation) and as a service for ipc_test_client.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Descriptor.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/internal/EventLoop.h"
#include "platform/ipc/internal/PeerIdentifications.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ipc/tests/TestInterfaces.h"
#include "platform/ipc/tests/TestProcesses.h"

namespace platform::ipc {
namespace {

using testing::PrivateBusTest;

// Holds the first value given to it; wait() fails the test instead of hanging.
template <typename T>
class Latch {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
    ready_.notify_all();
  }
  std::optional<T> wait() {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::seconds(30), [&] { return value_.has_value(); })) {
      ADD_FAILURE() << "gave up waiting";
    }
    return value_;
  }
  bool isSet() {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

#ifndef IPC_TEST_DIRECT
#define IPC_TEST_DIRECT 0
#endif
// Built twice: once with every client connection on the bus, once with each taking the
// service's direct socket (and ipc_test_client doing the same), so that every behaviour
// here holds both ways.
constexpr bool kDirect = IPC_TEST_DIRECT;

std::shared_ptr<Connection> newConnection(const std::string& name) {
  auto c = Connection::create(name);
  c->setPrefersDirectPeer(kDirect);
  return c;
}

std::shared_ptr<Connection> connect(const std::string& name) {
  auto c = newConnection(name);
  c->setRemoteObjectInterface(test::serverInterface());
  return c;
}

Result<Array> call(const std::shared_ptr<Connection>& c, const std::string& method, Array args = {}) {
  auto latch = std::make_shared<Latch<Result<Array>>>();
  c->remoteObjectProxyWithErrorHandler([latch](const Error& e) { latch->set(e); })
      .call(method, std::move(args), [latch](const Array& v) { latch->set(v); });
  auto r = latch->wait();
  if (!r) return makeError(ErrorCode::TimedOut, "test gave up");
  return *r;
}

// Runs the queue's pending blocks, so that handlers already queued have run.
void drain(const std::shared_ptr<Connection>& c) { c->queue()->sync([] {}); }

// Counts a connection's invalidations; `seen` is set by the first.
struct InvalidationWatch {
  explicit InvalidationWatch(Connection& c) {
    c.setInvalidationHandler([this] {
      ++count;
      seen.set(true);
    });
  }
  std::atomic<int> count{0};
  Latch<bool> seen;
};

using test::ChildRun;

ChildRun runClient(const std::string& service, const std::string& method) {
  return test::runProgram(IPC_TEST_CLIENT_PATH, {service, method});
}

std::int64_t firstInt(const Result<Array>& r) { return r.ok() && !r->empty() ? (*r)[0].int64Value(-1) : -1; }
std::string firstString(const Result<Array>& r) { return r.ok() && !r->empty() ? (*r)[0].stringValue() : "<none>"; }

#if IPC_TEST_DIRECT
// The same cases under names of their own, beside the bus-only build's.
#define IpcTest IpcOverDirectSocketTest
// Inherited by ipc_test_client, which every case that runs it here starts.
[[maybe_unused]] const bool kClientsTakeDirectSockets = setenv("IPC_TEST_DIRECT_PEER", "1", 1) == 0;
#endif
using IpcTest = PrivateBusTest;

int socketCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

// Calls and one-way requests made at once after resume() (while a direct socket is still
// being asked for) and after it keep their order, and so do the service's calls back;
// the connection holds the service's socket beside its bus connection when it asked.
TEST_F(IpcTest, RequestsAndCallbacksKeepTheirOrderAcrossTheWayToTheService) {
  const int socketsBefore = socketCount();
  auto c = connect(test::kServerName);
  std::mutex mutex;
  std::vector<std::string> notified, echoed;
  Latch<bool> allNotified, allEchoed;
  constexpr int kCount = 100;  // under the bus's limit of pending replies per connection
  auto table = std::make_shared<test::RawMethodTable>();
  table->on("notified", [&](const Array& args, Reply) {
    std::lock_guard lock(mutex);
    notified.push_back(args[0].stringValue());
    if (notified.size() == kCount) allNotified.set(true);
  });
  c->setExportedInterface(test::clientInterface());
  c->setExportedObject(table);
  c->resume();
  auto proxy = c->remoteObjectProxyWithErrorHandler([](const Error& e) { ADD_FAILURE() << e.description(); });
  for (int i = 0; i < kCount; ++i) {
    proxy.send("notify", {Value(std::to_string(i))});
    proxy.call("echo", {Value(std::to_string(i))}, [&](const Array& values) {
      std::lock_guard lock(mutex);
      echoed.push_back(values.empty() ? "" : values[0].stringValue());
      if (echoed.size() == kCount) allEchoed.set(true);
    });
  }
  ASSERT_TRUE(allNotified.wait());
  ASSERT_TRUE(allEchoed.wait());
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back(std::to_string(i));
  std::lock_guard lock(mutex);
  EXPECT_EQ(notified, expected);
  EXPECT_EQ(echoed, expected);
  EXPECT_EQ(socketCount() - socketsBefore, kDirect ? 2 : 1);
}

TEST_F(IpcTest, FirstCallStartsTheServiceWithTheBusEnvironment) {
  auto c = connect(test::kServerName);
  c->resume();
  auto pid = call(c, "pid");
  ASSERT_TRUE(pid.ok()) << pid.error().description();
  EXPECT_NE(firstInt(pid), getpid());
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(firstInt(pid)) + "/exe"),
            std::filesystem::path(IPC_TEST_SERVER_PATH));

  auto env = call(c, "environment");
  ASSERT_TRUE(env.ok());
  EXPECT_EQ((*env)[0], Value(bus_.deviceRoot()));
  EXPECT_EQ((*env)[1], Value(testing::PrivateBus::manifestPath()));
}

TEST_F(IpcTest, ServiceSeesTheCallerFromTheBusCredentials) {
  auto c = connect(test::kServerName);
  c->resume();
  auto who = call(c, "identify");
  ASSERT_TRUE(who.ok()) << who.error().description();
  EXPECT_EQ((*who)[0], Value(static_cast<std::int64_t>(getpid())));
  EXPECT_EQ((*who)[1], Value(std::filesystem::read_symlink("/proc/self/exe").string()));
  EXPECT_EQ((*who)[2], Value(true));
}

TEST_F(IpcTest, EntitledCallerIsGrantedAndOtherExecutableRefused) {
  auto c = connect(test::kServerName);
  c->resume();
  EXPECT_EQ(firstString(call(c, "guarded")), "granted");
  ChildRun other = runClient(test::kServerName, "guarded");
  EXPECT_EQ(other.output, "error " + std::to_string(static_cast<int>(ErrorCode::NotEntitled)) + "\n");
}

TEST_F(IpcTest, EveryRefusalIsAnErrorTheClientTellsFromAReply) {
  auto c = newConnection(test::kServerName);  // no remote interface: the service judges
  c->resume();
  struct Case {
    const char* name;
    std::string method;
    Array arguments;
    ErrorCode error;
  } cases[] = {
      {"the service refuses", "refuseMe", {}, ErrorCode::RequestRefused},
      {"the service finds an entitlement missing", "refuseMissing", {}, ErrorCode::NotEntitled},
      {"unknown method", "nonesuch", {}, ErrorCode::UnknownMethod},
      {"wrong argument count", "echo", {}, ErrorCode::ArgumentsRefused},
      {"wrong argument type", "typed", {Value(std::int64_t{1}), Value(Array{})}, ErrorCode::ArgumentsRefused},
  };
  for (const auto& k : cases) {
    auto r = call(c, k.method, k.arguments);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_TRUE(isError(r.error(), k.error)) << k.name << ": " << r.error().description();
    EXPECT_TRUE(isRefusal(r.error())) << k.name;
  }
  // A refusal is the request's answer: the connection goes on.
  EXPECT_EQ(firstString(call(c, "echo", {Value("still")})), "still");
  EXPECT_FALSE(isRefusal(makeError(ErrorCode::ConnectionInterrupted, "gone")));
}

std::int64_t peakMemoryKiB(std::int64_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// A MiB of nulls decodes to some 90 MiB of values: refused before that is made, for
// the unentitled caller before anything is decoded, for the open method by its budget.
TEST_F(IpcTest, MessageOfManySmallValuesIsRefusedBeforeItsValuesAreMade) {
  auto c = connect(test::kServerName);
  c->resume();
  std::int64_t server = firstInt(call(c, "pid"));
  ASSERT_GT(server, 0);
  const std::string count = std::to_string(1 << 20);
  struct Case {
    const char* method;
    const char* answer;
  } cases[] = {
      {"guardedEcho", "error platform.ipc.Error.NotEntitled\n"},
      {"echo", "error platform.ipc.Error.MalformedMessage\n"},
  };
  const std::int64_t before = peakMemoryKiB(server);
  for (const auto& k : cases) {
    ChildRun flood = test::runProgram(IPC_TEST_CLIENT_PATH, {test::kServerName, k.method, "nulls", count});
    EXPECT_EQ(flood.output, k.answer) << k.method;
  }
  // Receiving the message costs a few times its size (more under the address sanitizer,
  // which never reuses what a growing buffer gave back); its values would cost 90 times.
  EXPECT_LT(peakMemoryKiB(server) - before, 40 * 1024) << "the service made the values";
  EXPECT_EQ(firstString(call(c, "echo", {Value("after")})), "after");
}

Value descriptorArgument(FileDescriptor fd) { return Codec<FileDescriptor>::encode(std::move(fd)); }

// A megabyte goes to the service in a sealed memory file beside the request; the
// descriptor arrives as the service's own and the sender keeps its copy.
TEST_F(IpcTest, BytesTravelInASealedMemoryFileBesideTheRequest) {
  auto c = connect(test::kServerName);
  c->resume();
  Data bytes(1 << 20);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) sum += bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  auto file = sealedBytes(bytes);
  ASSERT_TRUE(file.ok()) << file.error().description();
  auto r = call(c, "sealedSum", {descriptorArgument(*file), Value(std::uint64_t{bytes.size()})});
  ASSERT_TRUE(r.ok()) << r.error().description();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].uint64Value(), sum);
  EXPECT_EQ((*r)[1].uint64Value(), bytes.size());
  EXPECT_GE(fcntl(file->get(), F_GETFD), 0) << "sending closed the caller's descriptor";
}

FileDescriptor unsealedMemoryFile(std::size_t length) {
  auto fd = FileDescriptor::adopt(memfd_create("unsealed", MFD_CLOEXEC));
  if (fd && ftruncate(fd.get(), static_cast<off_t>(length)) != 0) return {};
  return fd;
}

FileDescriptor pipeEnd() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  ::close(ends[1]);
  return FileDescriptor::adopt(ends[0]);
}

// What a peer sends in place of a sealed file of the declared length is refused, nothing
// beyond the declared length is read, and the service goes on serving.
TEST_F(IpcTest, ADescriptorThatIsMissingForgedOrNotASealedFileOfTheDeclaredLengthIsRefused) {
  auto c = connect(test::kServerName);
  c->resume();
  Dictionary forged;
  forged.set("platform.ipc.descriptorIndex", Value(std::uint64_t{0}));
  const Data page(4096, 1);
  struct Case {
    const char* name;
    Value descriptor;
    std::uint64_t declared;
  } cases[] = {
      {"shorter than declared", descriptorArgument(*sealedBytes(page)), 4097},
      {"longer than declared", descriptorArgument(*sealedBytes(page)), 4095},
      {"declared over the limit", descriptorArgument(*sealedBytes(page)), std::uint64_t{1} << 40},
      {"not sealed", descriptorArgument(unsealedMemoryFile(4096)), 4096},
      {"a pipe", descriptorArgument(pipeEnd()), 4096},
      {"an index with no descriptor sent", Value(forged), 4096},
  };
  for (const auto& k : cases) {
    auto r = call(c, "sealedSum", {k.descriptor, Value(k.declared)});
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_TRUE(isError(r.error(), ErrorCode::RequestRefused)) << k.name << ": " << r.error().description();
  }
  ChildRun raw = test::runProgram(IPC_TEST_CLIENT_PATH, {test::kServerName, "sealedSum", "number-for-descriptor"});
  EXPECT_EQ(raw.output, "error platform.ipc.Error.MalformedMessage\n");
  auto fine = call(c, "sealedSum", {descriptorArgument(*sealedBytes(page)), Value(std::uint64_t{4096})});
  ASSERT_TRUE(fine.ok()) << fine.error().description();
  EXPECT_EQ((*fine)[0].uint64Value(), 4096u);
}

// The bytes go through one end of a socket pair that travels with the request: the
// service reads them whole from another process, refuses a stream that is short, long,
// silent or no stream at all within its limit, and goes on serving.
TEST_F(IpcTest, BytesTravelThroughASocketPairBesideTheRequest) {
  auto c = connect(test::kServerName);
  c->resume();
  Data bytes(1 << 20);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) sum += bytes[i] = static_cast<std::uint8_t>(i * 11 + 5);
  auto stream = streamedBytes(bytes, std::chrono::seconds(20));
  ASSERT_TRUE(stream.ok()) << stream.error().description();
  auto r = call(c, "streamedSum", {descriptorArgument(*stream), Value(std::uint64_t{bytes.size()})});
  ASSERT_TRUE(r.ok()) << r.error().description();
  EXPECT_EQ((*r)[0].uint64Value(), sum);
  EXPECT_EQ((*r)[1].uint64Value(), bytes.size());

  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  FileDescriptor silent = FileDescriptor::adopt(ends[0]);
  FileDescriptor neverWritten = FileDescriptor::adopt(ends[1]);
  const Data page(4096, 1);
  struct Case {
    const char* name;
    Value descriptor;
    std::uint64_t declared;
  } cases[] = {
      {"shorter than declared", descriptorArgument(*streamedBytes(page, std::chrono::seconds(20))), 4097},
      {"longer than declared", descriptorArgument(*streamedBytes(page, std::chrono::seconds(20))), 4095},
      {"a peer that never writes", descriptorArgument(silent), 4096},
      {"a sealed file", descriptorArgument(*sealedBytes(page)), 4096},
      {"a pipe", descriptorArgument(pipeEnd()), 4096},
  };
  for (const auto& k : cases) {
    auto refused = call(c, "streamedSum", {k.descriptor, Value(k.declared)});
    ASSERT_FALSE(refused.ok()) << k.name;
    EXPECT_TRUE(isError(refused.error(), ErrorCode::RequestRefused)) << k.name << ": " << refused.error().description();
  }
  auto fine = call(c, "streamedSum", {descriptorArgument(*streamedBytes(page, std::chrono::seconds(20))),
                                      Value(std::uint64_t{4096})});
  ASSERT_TRUE(fine.ok()) << fine.error().description();
  EXPECT_EQ((*fine)[0].uint64Value(), 4096u);
}

// Every descriptor a request brings is closed in the service once the request has been
// handled, whether a handler took it or not; and one encoded value is sent once.
TEST_F(IpcTest, ReceivedDescriptorsAreClosedOnceTheRequestIsHandled) {
  auto c = connect(test::kServerName);
  c->resume();
  const std::int64_t before = firstInt(call(c, "openDescriptors"));
  ASSERT_GT(before, 0);
  const Data bytes(100, 2);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(call(c, "ignoreDescriptor", {descriptorArgument(*sealedBytes(bytes))}).ok());
    auto summed = call(c, "sealedSum", {descriptorArgument(*sealedBytes(bytes)), Value(std::uint64_t{100})});
    ASSERT_TRUE(summed.ok()) << summed.error().description();
    ASSERT_EQ((*summed)[0].uint64Value(), 200u);
  }
  EXPECT_EQ(firstInt(call(c, "openDescriptors")), before);
  Value once = descriptorArgument(*sealedBytes(bytes));
  EXPECT_TRUE(call(c, "sealedSum", {once, Value(std::uint64_t{100})}).ok());
  EXPECT_FALSE(call(c, "sealedSum", {once, Value(std::uint64_t{100})}).ok()) << "a sent descriptor went again";

  // A request the client refuses itself (its length is missing) keeps nothing of its file.
  struct stat made {};
  int raw = -1;
  {
    auto file = sealedBytes(bytes);
    ASSERT_TRUE(file.ok());
    raw = file->get();
    ASSERT_EQ(fstat(raw, &made), 0);
    auto refused = call(c, "sealedSum", {descriptorArgument(*file)});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(isError(refused.error(), ErrorCode::ArgumentsRefused)) << refused.error().description();
  }
  struct stat now {};
  EXPECT_TRUE(fstat(raw, &now) != 0 || now.st_ino != made.st_ino) << "the refused request kept the file open";
}

TEST_F(IpcTest, ArgumentsThatDoNotFitAreRefusedBeforeDelivery) {
  auto c = newConnection(test::kServerName);  // no remote interface: nothing checked here
  c->resume();
  Array uuids{Value(Uuid::random())};
  struct Case {
    const char* name;
    std::string method;
    Array arguments;
    std::optional<ErrorCode> error;
  } cases[] = {
      {"fits", "typed", {Value("a"), Value(uuids)}, std::nullopt},
      {"wrong type", "typed", {Value(std::int64_t{1}), Value(uuids)}, ErrorCode::ArgumentsRefused},
      {"wrong element", "typed", {Value("a"), Value(Array{Value("x")})}, ErrorCode::ArgumentsRefused},
      {"missing argument", "typed", {Value("a")}, ErrorCode::ArgumentsRefused},
      {"unknown method", "nonesuch", {}, ErrorCode::UnknownMethod},
  };
  for (const auto& k : cases) {
    auto r = call(c, k.method, k.arguments);
    if (k.error) {
      ASSERT_FALSE(r.ok()) << k.name;
      EXPECT_TRUE(isError(r.error(), *k.error)) << k.name << ": " << r.error().description();
    } else {
      EXPECT_EQ(firstString(r), "ok") << k.name;
    }
  }
  // Only the request that fitted reached the exported object.
  EXPECT_EQ(firstInt(call(c, "typedCount")), 1);
}

TEST_F(IpcTest, ClientChecksItsRequestsAgainstTheRemoteInterface) {
  auto c = connect(test::kServerName);
  c->resume();
  auto r = call(c, "typed", {Value(std::int64_t{1}), Value(Array{})});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isError(r.error(), ErrorCode::ArgumentsRefused));
}

TEST_F(IpcTest, ReplyMayComeFromAnotherQueueAndOnlyTheFirstCounts) {
  auto c = connect(test::kServerName);
  c->resume();
  EXPECT_EQ(firstString(call(c, "replyFromOtherQueue")), "other");
  auto twice = call(c, "replyTwice");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(*twice, (Array{Value("first")}));
  // The connection is still in order after the ignored second reply.
  EXPECT_EQ(firstString(call(c, "echo", {Value("still")})), "still");
}

TEST_F(IpcTest, DroppedReplyEndsTheRequestWithAnError) {
  auto c = connect(test::kServerName);
  c->resume();
  auto r = call(c, "dropReply");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isError(r.error(), ErrorCode::NoReply)) << r.error().description();
}

// A client that sends one-way requests and returns from main at once: everything it
// sent reaches the service, though its process has ended before the service reads them.
TEST_F(IpcTest, OneWayRequestsSentJustBeforeTheProcessEndsAllArrive) {
  test::runProgram(IPC_TEST_CLIENT_PATH, {test::kServerName, "tally", "400"});
  auto c = connect(test::kServerName);
  c->resume();
  // The service reads them in its own time: asked until all have come, or for a bound.
  std::int64_t tallied = -1;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until;) {
    tallied = firstInt(call(c, "tallied"));
    if (tallied >= 400) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(tallied, 400);
}

TEST_F(IpcTest, OneWayRequestAndCallbackIntoTheClient) {
  auto c = connect(test::kServerName);
  Latch<std::string> notified;
  auto table = std::make_shared<test::RawMethodTable>();
  table->on("notified", [&](const Array& args, Reply reply) {
    EXPECT_FALSE(reply.expectsReply());
    notified.set(args[0].stringValue());
  });
  c->setExportedInterface(test::clientInterface());
  c->setExportedObject(table);
  c->resume();
  c->remoteObjectProxyWithErrorHandler([](const Error& e) { ADD_FAILURE() << e.description(); })
      .send("notify", {Value("ping")});
  EXPECT_EQ(notified.wait(), "ping");
}

TEST_F(IpcTest, SynchronousProxyGivesUpAfterItsTimeLimit) {
  auto c = connect(test::kServerName);
  c->resume();
  std::optional<Error> failure;
  bool replied = false;
  auto proxy = c->synchronousRemoteObjectProxyWithErrorHandler([&](const Error& e) { failure = e; },
                                                               std::chrono::milliseconds(300));
  proxy.call("never", {}, [&](const Array&) { replied = true; });
  // Both handlers run on this thread before call() returns.
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(isError(*failure, ErrorCode::TimedOut)) << failure->description();
  EXPECT_FALSE(replied);

  std::string echoed;
  c->synchronousRemoteObjectProxyWithErrorHandler([](const Error& e) { ADD_FAILURE() << e.description(); })
      .call("echo", {Value("after")}, [&](const Array& v) { echoed = v[0].stringValue(); });
  EXPECT_EQ(echoed, "after");
}

// Synchronous callers read their replies off the connection's bus themselves; nothing
// that arrives there for anyone else may be lost, held back, reordered or misdelivered.
TEST_F(IpcTest, SynchronousCallersTakeOnlyTheirOwnRepliesFromABusOthersUseToo) {
  auto c = connect(test::kServerName);
  std::atomic<int> notified{0};
  auto table = std::make_shared<test::RawMethodTable>();
  table->on("notified", [&](const Array&, Reply) { ++notified; });
  c->setExportedInterface(test::clientInterface());
  c->setExportedObject(table);
  c->resume();
  ASSERT_TRUE(call(c, "pid").ok());

  auto never = std::make_shared<Latch<Result<Array>>>();
  c->remoteObjectProxyWithErrorHandler([never](const Error& e) { never->set(e); })
      .call("never", {}, [never](const Array& v) { never->set(v); });

  constexpr int kThreads = 4;
  constexpr int kSyncCalls = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      auto proxy = c->synchronousRemoteObjectProxyWithErrorHandler([&](const Error&) { ++wrong; },
                                                                   std::chrono::seconds(20));
      for (int i = 0; i < kSyncCalls; ++i) {
        std::string mine = "caller " + std::to_string(t) + " call " + std::to_string(i);
        std::string got;
        proxy.call("echo", {Value(mine)}, [&](const Array& v) { got = v[0].stringValue(); });
        if (got != mine) ++wrong;
      }
    });
  }
  // In rounds, as the bus limits the requests one connection may have waiting.
  constexpr int kRounds = 5;
  constexpr int kPerRound = 40;
  std::vector<std::int64_t> order;
  auto async = c->remoteObjectProxyWithErrorHandler([](const Error& e) { ADD_FAILURE() << e.description(); });
  for (int round = 0; round < kRounds; ++round) {
    auto replied = std::make_shared<Latch<bool>>();
    async.send("notify", {Value("tick")});
    for (int i = 0; i < kPerRound; ++i) {
      std::int64_t n = round * kPerRound + i;
      async.call("echo", {Value(n)}, [&order, replied, n](const Array& v) {
        order.push_back(v[0].int64Value(-1));
        if (n % kPerRound == kPerRound - 1) replied->set(true);
      });
    }
    ASSERT_EQ(replied->wait(), true) << "round " << round;
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  std::vector<std::int64_t> expected(kRounds * kPerRound);
  for (int i = 0; i < kRounds * kPerRound; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  // Each notification was sent before a request whose reply is in.
  EXPECT_EQ(notified.load(), kRounds);
  EXPECT_FALSE(never->isSet());
}

// How a synchronous call ends when the far side ends while it waits.
TEST_F(IpcTest, SynchronousCallEndsWithTheServiceOrTheBus) {
  // The service exits instead of answering: the call is interrupted, and the connection
  // goes on with the service started anew.
  {
    auto c = newConnection(test::kServerName);  // no remote interface: "exit" is called as a request
    c->resume();
    std::optional<Error> failure;
    auto proxy = c->synchronousRemoteObjectProxyWithErrorHandler([&](const Error& e) { failure = e; },
                                                                 std::chrono::seconds(20));
    proxy.call("exit", {}, [](const Array&) { ADD_FAILURE() << "exit answered"; });
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(isError(*failure, ErrorCode::ConnectionInterrupted)) << failure->description();
    failure.reset();
    std::string echoed;
    proxy.call("echo", {Value("again")}, [&](const Array& v) { echoed = v[0].stringValue(); });
    EXPECT_FALSE(failure.has_value()) << failure->description();
    EXPECT_EQ(echoed, "again");
  }
  // The bus goes away: the call fails, the connection is invalidated once, and later
  // calls fail at once.
  {
    auto c = connect(test::kServerName);
    InvalidationWatch invalidation(*c);
    c->resume();
    ASSERT_TRUE(call(c, "pid").ok());
    std::optional<Error> failure;
    std::thread caller([&] {
      c->synchronousRemoteObjectProxyWithErrorHandler([&](const Error& e) { failure = e; }, std::chrono::seconds(20))
          .call("never", {}, [](const Array&) { ADD_FAILURE() << "never answered"; });
    });
    // The bus ends only once the service holds the request.
    while (firstInt(call(c, "neverCount")) == 0) {
    }
    bus_.stop();
    caller.join();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(isError(*failure, ErrorCode::ConnectionInterrupted)) << failure->description();
    EXPECT_TRUE(invalidation.seen.wait().value_or(false));
    failure.reset();
    c->synchronousRemoteObjectProxyWithErrorHandler([&](const Error& e) { failure = e; }, std::chrono::seconds(20))
        .call("pid", {}, [](const Array&) { ADD_FAILURE() << "answered without a bus"; });
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(isError(*failure, ErrorCode::ConnectionInvalid)) << failure->description();
    drain(c);
    EXPECT_EQ(invalidation.count.load(), 1);
  }
}

TEST_F(IpcTest, ServiceExitInterruptsAndTheNextRequestStartsItAgain) {
  auto c = connect(test::kServerName);
  Latch<bool> interrupted;
  std::atomic<int> invalidations{0};
  c->setInterruptionHandler([&] { interrupted.set(true); });
  c->setInvalidationHandler([&] { ++invalidations; });
  c->resume();
  auto first = firstInt(call(c, "pid"));
  auto waiting = std::make_shared<Latch<Result<Array>>>();
  c->remoteObjectProxyWithErrorHandler([waiting](const Error& e) { waiting->set(e); })
      .call("never", {}, [waiting](const Array& v) { waiting->set(v); });
  c->remoteObjectProxyWithErrorHandler(nullptr).send("exit", {});

  EXPECT_TRUE(interrupted.wait().value_or(false));
  auto pending = waiting->wait();
  ASSERT_TRUE(pending && !pending->ok());
  EXPECT_TRUE(isError(pending->error(), ErrorCode::ConnectionInterrupted)) << pending->error().description();

  auto second = firstInt(call(c, "pid"));
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  drain(c);
  EXPECT_EQ(invalidations.load(), 0);
}

TEST_F(IpcTest, ServiceInvalidatingTheConnectionEndsIt) {
  auto c = connect(test::kServerName);
  Latch<bool> invalidated;
  std::atomic<int> interruptions{0};
  c->setInvalidationHandler([&] { invalidated.set(true); });
  c->setInterruptionHandler([&] { ++interruptions; });
  c->resume();
  EXPECT_EQ(firstString(call(c, "invalidateMe")), "bye");
  EXPECT_TRUE(invalidated.wait().value_or(false));
  EXPECT_TRUE(c->isInvalidated());
  auto after = call(c, "pid");
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(isError(after.error(), ErrorCode::ConnectionInvalid));
  drain(c);
  EXPECT_EQ(interruptions.load(), 0);
}

TEST_F(IpcTest, UnknownServiceInvalidatesTheConnection) {
  auto c = connect(test::kMissingName);
  Latch<bool> invalidated;
  c->setInvalidationHandler([&] { invalidated.set(true); });
  c->resume();
  auto r = call(c, "pid");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isError(r.error(), ErrorCode::ConnectionInvalid)) << r.error().description();
  EXPECT_TRUE(invalidated.wait().value_or(false));
}

TEST_F(IpcTest, InvalidatingTheClientFailsWhatIsPending) {
  auto c = connect(test::kServerName);
  InvalidationWatch invalidation(*c);
  c->resume();
  ASSERT_TRUE(call(c, "pid").ok());
  auto waiting = std::make_shared<Latch<Result<Array>>>();
  c->remoteObjectProxyWithErrorHandler([waiting](const Error& e) { waiting->set(e); })
      .call("never", {}, [waiting](const Array& v) { waiting->set(v); });
  c->invalidate();
  c->invalidate();
  auto pending = waiting->wait();
  ASSERT_TRUE(pending && !pending->ok());
  EXPECT_TRUE(isError(pending->error(), ErrorCode::ConnectionInvalid));
  EXPECT_TRUE(invalidation.seen.wait().value_or(false));
  drain(c);
  EXPECT_EQ(invalidation.count.load(), 1);
}

// The test process as the service, ipc_test_client as its peer.
class Delegate : public ListenerDelegate {
 public:
  using Decide = std::function<bool(Listener&, const std::shared_ptr<Connection>&)>;
  explicit Delegate(Decide decide) : decide_(std::move(decide)) {}
  bool shouldAcceptNewConnection(Listener& l, const std::shared_ptr<Connection>& c) override { return decide_(l, c); }

 private:
  Decide decide_;
};

TEST_F(IpcTest, ListenerSeesPeerCredentialsAndInvalidationWhenThePeerExits) {
  struct Seen {
    pid_t pid;
    std::string executable;
    Dictionary entitlements;
  };
  Latch<Seen> seen;
  Latch<bool> invalidated;
  auto delegate = std::make_shared<Delegate>([&](Listener&, const std::shared_ptr<Connection>& c) {
    seen.set({c->processIdentifier(), c->executablePath(), c->entitlements()});
    Interface exported("inprocess");
    exported.addMethod("hello", {});
    auto table = std::make_shared<test::RawMethodTable>();
    table->on("hello", [](const Array&, Reply reply) { reply({Value("hi")}); });
    c->setExportedInterface(exported);
    c->setExportedObject(table);
    c->setInvalidationHandler([&] { invalidated.set(true); });
    c->resume();
    return true;
  });
  auto listener = Listener::create(test::kInProcessName);
  listener->setDelegate(delegate);
  listener->resume();

  ChildRun child = runClient(test::kInProcessName, "hello");
  EXPECT_EQ(child.output, "reply (\"hi\")\n");
  auto peer = seen.wait();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, child.pid);
  EXPECT_EQ(peer->executable, IPC_TEST_CLIENT_PATH);
  EXPECT_TRUE(peer->entitlements.empty());
  EXPECT_TRUE(invalidated.wait().value_or(false));
}

TEST_F(IpcTest, RefusedPeerGetsConnectionRefused) {
  auto delegate = std::make_shared<Delegate>([](Listener&, const std::shared_ptr<Connection>&) { return false; });
  auto listener = Listener::create(test::kInProcessName);
  listener->setDelegate(delegate);
  listener->resume();
  ChildRun child = runClient(test::kInProcessName, "hello");
  EXPECT_EQ(child.output, "error " + std::to_string(static_cast<int>(ErrorCode::ConnectionRefused)) + "\n");
}

// A peer is identified once, when it is first seen, and each later request on its
// connection is judged by that identity: a guarded method stays refused to an unentitled
// peer however many requests it has made, and granted to the entitled executable, while
// the peer's process, image and manifest entry are not read again for any of them.
TEST_F(IpcTest, EachRequestOfAnEstablishedPeerIsJudgedByTheIdentityItWasFirstSeenWith) {
  std::atomic<int> accepted{0};
  auto delegate = std::make_shared<Delegate>([&](Listener&, const std::shared_ptr<Connection>& c) {
    ++accepted;
    Interface exported("inprocess");
    exported.addMethod("hello", {});
    exported.addMethod("guarded", {});
    exported.requireEntitlement("guarded", test::kGuardedEntitlement);
    auto table = std::make_shared<test::RawMethodTable>();
    table->on("hello", [](const Array&, Reply reply) { reply({Value("hi")}); });
    table->on("guarded", [](const Array&, Reply reply) { reply({Value("granted")}); });
    c->setExportedInterface(exported);
    c->setExportedObject(table);
    c->resume();
    return true;
  });
  auto listener = Listener::create(test::kInProcessName);
  listener->setDelegate(delegate);
  listener->resume();

  const std::string refused = "error " + std::to_string(static_cast<int>(ErrorCode::NotEntitled)) + "\n";
  const std::string hi = "reply (\"hi\")\n";
  struct Case {
    const char* peer;
    std::string program;
    std::vector<std::string> arguments;
    std::string answers;
  } cases[] = {
      {"unentitled client",
       IPC_TEST_CLIENT_PATH,
       {test::kInProcessName, "calls", "guarded", "hello", "guarded", "hello", "guarded", "guarded"},
       refused + hi + refused + hi + refused + refused},
      {"entitled executable",
       IPC_TEST_ENTITLED_PATH,
       {"call", test::kInProcessName, "guarded", "hello", "guarded", "guarded"},
       "reply\nreply\nreply\nreply\n"},
  };
  for (const auto& k : cases) {
    const int acceptedBefore = accepted.load();
    const auto identifiedBefore = internal::peerIdentifications();
    EXPECT_EQ(test::runProgram(k.program, k.arguments).output, k.answers) << k.peer;
    EXPECT_EQ(accepted.load() - acceptedBefore, 1) << k.peer;
    EXPECT_EQ(internal::peerIdentifications() - identifiedBefore, 1u) << k.peer;
  }
}

// A service whose handlers are short opts in to running requests on the thread that read
// them while their queue is idle. Two clients send bursts of one-way requests at once;
// partway through one handler holds the queue for as long as the clients are still
// running (so that later requests pile up behind it and are queued): every request of
// each arrives, in the order it was sent, on the queue, and some of them, with the
// replies that let each client start, are handled on the loop itself.
TEST_F(IpcTest, RequestsRunOnTheLoopWhileTheQueueIsIdleAndKeepTheirOrder) {
  constexpr int kEach = 300;
  auto queue = dispatch::Queue::serial("test.on-loop");
  struct Seen {
    std::mutex mutex;
    std::map<pid_t, std::vector<int>> order;
    int total = 0;
    int onLoop = 0;
    int offQueue = 0;
    int pidsOnLoop = 0;
    int pids = 0;
    std::vector<std::weak_ptr<Connection>> connections;
    std::condition_variable changed;
  };
  auto seen = std::make_shared<Seen>();
  auto clientsDone = std::make_shared<dispatch::Semaphore>();
  auto held = std::make_shared<std::atomic<bool>>(false);
  auto delegate = std::make_shared<Delegate>([&](Listener&, const std::shared_ptr<Connection>& c) {
    Interface exported("inprocess");
    exported.addMethod("pid", {});
    exported.addOneWayMethod("tally", {{ArgumentSpec::any()}});
    auto table = std::make_shared<test::RawMethodTable>();
    const pid_t pid = c->processIdentifier();
    table->on("pid", [seen, pid](const Array&, Reply reply) {
      {
        std::lock_guard lock(seen->mutex);
        if (internal::EventLoop::shared().onLoopThread()) ++seen->pidsOnLoop;
        ++seen->pids;
      }
      reply({Value(std::int64_t{pid})});
    });
    table->on("tally", [seen, pid, queue, clientsDone, held](const Array& arguments, Reply) {
      const int i = std::stoi(arguments.at(0).stringValue());
      const bool onLoop = internal::EventLoop::shared().onLoopThread();
      bool bothStarted;
      {
        std::lock_guard lock(seen->mutex);
        bothStarted = seen->pids == 2;
        seen->order[pid].push_back(i);
        ++seen->total;
        if (onLoop) ++seen->onLoop;
        if (!queue->isCurrent() || dispatch::Queue::current() != queue.get()) ++seen->offQueue;
        seen->changed.notify_all();
      }
      // The slow one: a worker holds the queue until both clients have ended and the loop
      // has read both connections to their end (a client's one-way requests outlive it), so
      // what this client sent after this request was read while the queue was held. Not
      // before both have been answered their first call, which would wait behind it.
      if (i == kEach / 3 && bothStarted && !held->exchange(true)) {
        queue->async([seen, clientsDone] {
          EXPECT_TRUE(clientsDone->wait(60));
          std::unique_lock lock(seen->mutex);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          // The loop marks a connection invalidated where it reads its end, and tells no
          // one on this held queue: looked at again every few milliseconds.
          auto bothRead = [&] {
            return std::all_of(seen->connections.begin(), seen->connections.end(),
                               [](const std::weak_ptr<Connection>& weak) {
                                 auto connection = weak.lock();
                                 return !connection || connection->isInvalidated();
                               });
          };
          while (!bothRead() && std::chrono::steady_clock::now() < deadline) {
            seen->changed.wait_for(lock, std::chrono::milliseconds(5));
          }
          EXPECT_TRUE(bothRead()) << "the loop never read a client's connection to its end";
        });
      }
    });
    {
      std::lock_guard lock(seen->mutex);
      seen->connections.push_back(c);
    }
    c->setQueue(queue);
    c->setHandlesRequestsOnLoopWhenIdle(true);
    c->setExportedInterface(exported);
    c->setExportedObject(table);
    c->resume();
    return true;
  });
  auto listener = Listener::create(test::kInProcessName);
  listener->setDelegate(delegate);
  ASSERT_TRUE(listener->resumeOwningName().ok());

  auto burst = [&] { test::runProgram(IPC_TEST_CLIENT_PATH, {test::kInProcessName, "tally", std::to_string(kEach)}); };
  std::thread first(burst);
  std::thread second(burst);
  first.join();
  second.join();
  clientsDone->signal();
  std::unique_lock lock(seen->mutex);
  ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen->total >= 2 * kEach; }))
      << "only " << seen->total << " of " << 2 * kEach << " arrived";
  std::vector<int> expected(kEach);
  for (int i = 0; i < kEach; ++i) expected[i] = i;
  ASSERT_EQ(seen->order.size(), 2u);
  for (const auto& [pid, order] : seen->order) EXPECT_EQ(order, expected) << "client " << pid;
  EXPECT_EQ(seen->offQueue, 0) << "every handler runs as a block of the connection's queue";
  EXPECT_GT(seen->onLoop, 0) << "an idle queue's requests run where they were read";
  EXPECT_LT(seen->onLoop, 2 * kEach) << "those that came while the queue was held were queued";
  EXPECT_EQ(seen->pidsOnLoop, 2) << "each client's first call was answered from the loop";
}

// A client whose handlers are short opts in to running, on the thread that read them while
// its queue is idle, both the replies it gets and the service's calls back. The service
// sends each call back (for a notify) before the answer to the echo asked after it. Partway
// through a burst a worker holds the queue until a second connection's call has been
// answered: every call back and answer still runs as a block of the queue in the order the
// service sent them; some answers ran on the loop, and those that came while it was held
// were queued.
TEST_F(IpcTest, RepliesRunOnTheLoopWhileTheQueueIsIdleAndStayAfterTheCallsBackBeforeThem) {
  constexpr int kCount = 90;  // under the bus's limit of pending replies per connection
  auto queue = dispatch::Queue::serial("test.replies-on-loop");
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> order;
    int repliesOnLoop = 0;
    int offQueue = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto note = [seen, queue](const std::string& what, bool isReply) {
    std::lock_guard lock(seen->mutex);
    seen->order.push_back(what);
    if (isReply && internal::EventLoop::shared().onLoopThread()) ++seen->repliesOnLoop;
    if (dispatch::Queue::current() != queue.get()) ++seen->offQueue;
  };
  auto c = connect(test::kServerName);
  c->setQueue(queue);
  c->setHandlesRequestsOnLoopWhenIdle(true);
  c->setHandlesRepliesOnLoopWhenIdle(true);
  auto table = std::make_shared<test::RawMethodTable>();
  table->on("notified", [note](const Array& args, Reply) { note("notified " + args[0].stringValue(), false); });
  c->setExportedInterface(test::clientInterface());
  c->setExportedObject(table);
  c->resume();
  auto release = std::make_shared<dispatch::Semaphore>();
  Latch<bool> held, all;
  auto proxy = c->remoteObjectProxyWithErrorHandler([](const Error& e) { ADD_FAILURE() << e.description(); });
  for (int i = 0; i < kCount; ++i) {
    proxy.send("notify", {Value(std::to_string(i))});
    proxy.call("echo", {Value(std::to_string(i))}, [&, i, note, queue, release](const Array& values) {
      note("echo " + (values.empty() ? std::string() : values[0].stringValue()), true);
      if (i == kCount / 3) {
        queue->async([&held, release] {
          held.set(true);
          EXPECT_TRUE(release->wait(60));
        });
      }
      if (i == kCount - 1) all.set(true);
    });
  }
  ASSERT_TRUE(held.wait());
  // Sent after the burst: by its answer the service has answered the burst too.
  auto other = connect(test::kServerName);
  other->resume();
  EXPECT_EQ(firstString(call(other, "echo", {Value("after")})), "after");
  release->signal();
  ASSERT_TRUE(all.wait());
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) {
    expected.push_back("notified " + std::to_string(i));
    expected.push_back("echo " + std::to_string(i));
  }
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->order, expected);
  EXPECT_EQ(seen->offQueue, 0) << "every handler runs as a block of the connection's queue";
  EXPECT_GT(seen->repliesOnLoop, 0) << "an idle queue's replies run where they were read";
  EXPECT_LT(seen->repliesOnLoop, kCount) << "those that came while the queue was held were queued";
}

// A daemon learns that its name is another's; a plain resume() still runs on without it,
// and the owner keeps serving.
TEST_F(IpcTest, ASecondListenerOfANameIsToldTheNameIsNotItsOwn) {
  auto delegate = std::make_shared<Delegate>([](Listener&, const std::shared_ptr<Connection>& c) {
    Interface exported("inprocess");
    exported.addMethod("hello", {});
    auto table = std::make_shared<test::RawMethodTable>();
    table->on("hello", [](const Array&, Reply reply) { reply({Value("hi")}); });
    c->setExportedInterface(exported);
    c->setExportedObject(table);
    c->resume();
    return true;
  });
  auto owner = Listener::create(test::kInProcessName);
  owner->setDelegate(delegate);
  auto owned = owner->resumeOwningName();
  EXPECT_TRUE(owned.ok()) << owned.error().description();

  auto second = Listener::create(test::kInProcessName);
  second->setDelegate(delegate);
  auto refused = second->resumeOwningName();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(isError(refused.error(), ErrorCode::BusFailure));
  EXPECT_NE(refused.error().description().find(test::kInProcessName), std::string::npos);
  auto third = Listener::create(test::kInProcessName);
  third->resume();

  ChildRun child = runClient(test::kInProcessName, "hello");
  EXPECT_EQ(child.output, "reply (\"hi\")\n");
}

}  // namespace
}  // namespace platform::ipc
