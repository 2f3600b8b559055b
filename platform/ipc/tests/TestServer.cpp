// The service of the integration tests, started by bus activation.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Descriptor.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/tests/TestInterfaces.h"

using namespace platform;
using namespace platform::ipc;

namespace {

class Server : public ListenerDelegate, public std::enable_shared_from_this<Server> {
 public:
  explicit Server(std::shared_ptr<dispatch::Queue> queue) : queue_(std::move(queue)) {}

  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    std::weak_ptr<Connection> weak = connection;
    auto table = std::make_shared<test::RawMethodTable>();
    table->on("echo", [](const Array& args, Reply reply) { reply({args[0]}); });
    table->on("identify", [weak](const Array&, Reply reply) {
      auto c = weak.lock();
      if (!c) return;
      reply({Value(static_cast<std::int64_t>(c->processIdentifier())), Value(c->executablePath()),
             c->valueForEntitlement(test::kGuardedEntitlement)});
    });
    // The interface lets only entitled callers reach these.
    table->on("guarded", [](const Array&, Reply reply) { reply({Value("granted")}); });
    table->on("guardedEcho", [](const Array& args, Reply reply) { reply({args[0]}); });
    table->on("refuseMe", [](const Array&, Reply reply) { reply.refuse("not today"); });
    table->on("refuseMissing", [](const Array&, Reply reply) {
      reply.refuseMissingEntitlement("platform.ipc.test.absent");
    });
    table->on("ignoreTerminate", [](const Array&, Reply reply) {
      // As a service holding a transaction does: SIGTERM does not end it.
      signal(SIGTERM, SIG_IGN);
      reply({Value(static_cast<std::int64_t>(getpid()))});
    });
    table->on("typed", [this](const Array&, Reply reply) {
      ++typedCount_;
      reply({Value("ok")});
    });
    table->on("typedCount", [this](const Array&, Reply reply) { reply({Value(typedCount_)}); });
    table->on("tally", [this](const Array&, Reply) { ++tallied_; });
    table->on("tallied", [this](const Array&, Reply reply) { reply({Value(tallied_)}); });
    table->on("replyFromOtherQueue", [this](const Array&, Reply reply) {
      other_->async([reply] { reply({Value("other")}); });
    });
    table->on("notify", [weak](const Array& args, Reply) {
      if (auto c = weak.lock()) {
        c->remoteObjectProxyWithErrorHandler(nullptr).send("notified", {args[0]});
      }
    });
    table->on("never", [this](const Array&, Reply reply) { kept_.push_back(reply); });
    table->on("neverCount", [this](const Array&, Reply reply) { reply({Value(static_cast<std::int64_t>(kept_.size()))}); });
    table->on("dropReply", [](const Array&, Reply) {});
    table->on("replyTwice", [](const Array&, Reply reply) {
      reply({Value("first")});
      reply({Value("second")});
    });
    table->on("pid", [](const Array&, Reply reply) { reply({Value(static_cast<std::int64_t>(getpid()))}); });
    table->on("environment", [](const Array&, Reply reply) {
      const char* root = std::getenv("DEVICE_ROOT");
      reply({Value(root ? root : ""), Value(EntitlementsManifest::defaultPath())});
    });
    table->on("exit", [](const Array&, Reply) { _exit(0); });
    table->on("sealedSum", [](const Array& args, Reply reply) {
      auto fd = Codec<FileDescriptor>::decode(args[0]);
      if (!fd) return reply.refuse("no descriptor came with the request");
      auto bytes = readSealedBytes(*fd, args[1].uint64Value(), 16 << 20);
      if (!bytes) return reply.refuse(bytes.error().localizedDescription());
      std::uint64_t sum = 0;
      for (std::uint8_t b : *bytes) sum += b;
      reply({Value(sum), Value(static_cast<std::uint64_t>(bytes->size()))});
    });
    table->on("streamedSum", [](const Array& args, Reply reply) {
      auto fd = Codec<FileDescriptor>::decode(args[0]);
      if (!fd) return reply.refuse("no descriptor came with the request");
      auto bytes = readStreamedBytes(*fd, args[1].uint64Value(), 16 << 20, std::chrono::seconds(2));
      if (!bytes) return reply.refuse(bytes.error().localizedDescription());
      std::uint64_t sum = 0;
      for (std::uint8_t b : *bytes) sum += b;
      reply({Value(sum), Value(static_cast<std::uint64_t>(bytes->size()))});
    });
    table->on("ignoreDescriptor", [](const Array&, Reply reply) { reply({Value(true)}); });
    table->on("openDescriptors", [](const Array&, Reply reply) {
      std::int64_t count = 0;
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
      reply({Value(count)});
    });
    table->on("invalidateMe", [weak](const Array&, Reply reply) {
      reply({Value("bye")});
      if (auto c = weak.lock()) c->invalidate();
    });
    connection->setQueue(queue_);
    connection->setExportedInterface(test::serverInterface());
    connection->setRemoteObjectInterface(test::clientInterface());
    connection->setExportedObject(table);
    connection->resume();
    return true;
  }

 private:
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<dispatch::Queue> other_ = dispatch::Queue::serial("platform.ipc.test.other");
  std::int64_t typedCount_ = 0;
  std::int64_t tallied_ = 0;
  std::vector<Reply> kept_;
};

}  // namespace

int main() {
  auto queue = dispatch::Queue::main();
  auto server = std::make_shared<Server>(queue);
  auto listener = Listener::create(test::kServerName);
  listener->setQueue(queue);
  listener->setDelegate(server);
  listener->resume();
  dispatch::runMain();
  return 0;
}
