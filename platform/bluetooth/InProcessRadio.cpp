/*
 * Connects hosts to an air that lives in the same process, using two queues in place of a wire.
 * Commands hop to the air's serial queue, and events and replies hop back to the queue given to
 * start(). Queued tasks hold the air and the Shared block instead of the transport, so they can
 * finish after it is destroyed. start() must come before any command, since it sets the reply
 * queue and opens the session.
 */
#include <atomic>
#include <mutex>

#include "platform/bluetooth/Air.h"
#include "platform/bluetooth/Radio.h"
#include "platform/log/Log.h"

namespace platform::bluetooth {

namespace {

// A Host's line to an air in this process: commands go to the air's queue, replies and
// events come back on the Host's queue.
class InProcessTransport : public RadioTransport {
 public:
  explicit InProcessTransport(std::shared_ptr<Air> air) : air_(std::move(air)), shared_(std::make_shared<Shared>()) {}
  ~InProcessTransport() override { close(); }

  // The loss callback is ignored: this transport does not report a lost radio.
  void start(std::shared_ptr<dispatch::Queue> queue, EventHandler events, std::function<void()>) override {
    shared_->queue = std::move(queue);
    shared_->events = std::move(events);
    air_->queue()->async([air = air_, shared = shared_] {
      // The air's queue is serial, so commands posted after start() find the session already set.
      shared->session = air->openSession([shared](const std::string& name, Array args) {
        shared->queue->async([shared, name, args = std::move(args)]() mutable {
          // Checked at delivery, so an event that was queued before close() is dropped as well.
          if (!shared->closed.load()) shared->events(name, std::move(args));
        });
      });
    });
  }

  void command(const std::string& method, Array args, Reply reply) override {
    air_->queue()->async([air = air_, shared = shared_, method, args = std::move(args), reply = std::move(reply)]() mutable {
      air->handle(shared->session, method, std::move(args), [shared, reply, method](Result<Array> result) {
        if (!reply) {
          // Nobody waits for it: only the log hears of its failure.
          if (!result.ok()) {
            log::Logger::get("platform.bluetooth", "air").info("Bluetooth %{public}@ failed: %@", method, result.error());
          }
          return;
        }
        shared->queue->async([reply, result = std::move(result)]() mutable { reply(std::move(result)); });
      });
    });
  }

  void close() override {
    // The exchange lets only the first call through, so an explicit close() followed by the
    // destructor closes the session once.
    if (shared_->closed.exchange(true)) return;
    air_->queue()->async([air = air_, shared = shared_] { air->closeSession(shared->session); });
  }

 private:
  struct Shared {
    std::shared_ptr<dispatch::Queue> queue;
    EventHandler events;
    Air::SessionId session = 0;  // air queue only
    std::atomic<bool> closed{false};
  };
  std::shared_ptr<Air> air_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<InProcessRadio> InProcessRadio::create() { return std::make_shared<InProcessRadio>(Private{}); }

// Transports opened from one radio share this air and its queue.
InProcessRadio::InProcessRadio(Private) : air_(Air::create(dispatch::Queue::serial("platform.bluetooth.air"))) {}

std::unique_ptr<RadioTransport> InProcessRadio::openTransport() { return std::make_unique<InProcessTransport>(air_); }

}  // namespace platform::bluetooth
