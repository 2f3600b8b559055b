#include "daemons/registry/core/push/ZRSwitchedOffRadio.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/Value.h"
#include "platform/bluetooth/Types.h"

namespace quellind {

namespace bt = platform::bluetooth;

namespace {

class ZRSwitchedOffTransport final : public bt::RadioTransport {
 public:
  void start(std::shared_ptr<platform::dispatch::Queue> queue, EventHandler, std::function<void()>) override {
    queue_ = std::move(queue);
  }
  void command(const std::string& method, platform::Array, Reply reply) override {
    if (!reply || !queue_) return;
    platform::Result<platform::Array> result =
        method == "attach"
            ? platform::Result<platform::Array>(platform::Array{
                  platform::Value(identifier_), platform::Value(static_cast<std::int64_t>(bt::SJManagerState::PoweredOff))})
            : platform::Result<platform::Array>(
                  platform::Error::withDescription("quellind.push", 1, "Bluetooth is switched off"));
    queue_->async([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
  }
  void close() override {}

 private:
  const platform::Uuid identifier_ = platform::Uuid::random();
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

}  // namespace

std::unique_ptr<bt::RadioTransport> ZRSwitchedOffRadio::openTransport() {
  return std::make_unique<ZRSwitchedOffTransport>();
}

}  // namespace quellind
