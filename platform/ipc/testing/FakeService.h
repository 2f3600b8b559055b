// A service of a typed definition (platform/ipc/Service.h) served in process, for the
// tests of client code: bind the handlers the test needs with on(), hand client() to the
// code under test. The requests take the same road as over the bus, without the bus: the
// client's arguments are encoded and checked against the definition's interface, the
// handler gets them decoded, and its reply is checked and decoded back, so the code under
// test sees the same values, errors and refusals.
//
// Handlers run on the fake's queue (a serial queue of its own unless one is given), as a
// service's run on its connection's queue, and asynchronous answers reach the client
// there too. A synchronous call waits for the answer, at most the client's time limit; made
// from the fake's own queue it runs the handler at once.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Service.h"

namespace platform::ipc::testing {

template <class Def>
class FakeService {
 public:
  explicit FakeService(std::shared_ptr<dispatch::Queue> queue = nullptr)
      : FakeService(std::make_shared<Service<Def>>(), std::move(queue)) {}
  // Serves a service already made (a daemon's own, with its handlers bound).
  explicit FakeService(std::shared_ptr<Service<Def>> service, std::shared_ptr<dispatch::Queue> queue = nullptr)
      : queue_(queue ? std::move(queue) : dispatch::Queue::serial("platform.ipc.fake-service")),
        service_(std::move(service)),
        channel_(std::make_shared<InProcessChannel>(queue_, service_)) {}

  template <class M, class F>
  FakeService& on(const M& method, F handler) {
    service_->on(method, std::move(handler));
    return *this;
  }

  Client<Def> client(std::chrono::milliseconds timeout = Client<Def>::kDefaultTimeout) const {
    return Client<Def>(std::static_pointer_cast<Channel>(channel_), timeout);
  }
  Service<Def>& service() { return *service_; }
  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }
  std::vector<Fallback> fallbacks() const { return service_->fallbacks(); }
  // The requests that reached the fake, by method name, in order.
  std::vector<std::string> requests() const { return channel_->requests(); }

 private:
  class InProcessChannel final : public Channel {
   public:
    InProcessChannel(std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<Service<Def>> service)
        : queue_(std::move(queue)), service_(std::move(service)) {}

    void request(const MethodInfo& method, Array arguments, bool synchronous, std::chrono::milliseconds timeout,
                 Done done) override {
      const Interface& interface = Service<Def>::interface();
      {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(method.name);
      }
      if (Status fits = interface.checkArguments(method.name, arguments); !fits) {
        if (done) done(fits.error());
        return;
      }
      std::string name = method.name;
      if (!done) {
        queue_->async([service = service_, name, arguments = std::move(arguments)] {
          (void)service->serve(name, arguments, Answer());
        });
        return;
      }
      auto checked = [name, done = std::move(done)](Result<Array> answer) {
        if (answer) {
          if (Status fits = Service<Def>::interface().checkReply(name, *answer); !fits) return done(fits.error());
        }
        done(std::move(answer));
      };
      if (!synchronous) {
        queue_->async([service = service_, name, arguments = std::move(arguments), checked]() mutable {
          serveOrRefuse(*service, name, arguments, Answer(Answer::Sink(std::move(checked))));
        });
        return;
      }
      struct Wait {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Result<Array>> answer;
      };
      auto wait = std::make_shared<Wait>();
      Answer answer(Answer::Sink([wait](Result<Array> values) {
        std::lock_guard lock(wait->mutex);
        wait->answer.emplace(std::move(values));
        wait->answered.notify_all();
      }));
      if (queue_->isCurrent()) {
        serveOrRefuse(*service_, name, arguments, std::move(answer));
      } else {
        queue_->async([service = service_, name, arguments = std::move(arguments), answer = std::move(answer)]() mutable {
          serveOrRefuse(*service, name, arguments, std::move(answer));
        });
      }
      std::unique_lock lock(wait->mutex);
      if (!wait->answered.wait_for(lock, timeout, [&] { return wait->answer.has_value(); })) {
        lock.unlock();
        checked(makeError(ErrorCode::TimedOut, name + " was not answered in time"));
        return;
      }
      Result<Array> values = std::move(*wait->answer);
      lock.unlock();
      checked(std::move(values));
    }

    std::vector<std::string> requests() const {
      std::lock_guard lock(mutex_);
      return requests_;
    }

   private:
    static void serveOrRefuse(Service<Def>& service, const std::string& name, const Array& arguments, Answer answer) {
      Answer kept = answer;
      if (!service.serve(name, arguments, std::move(answer))) {
        // As the connection answers a method the exported object does not serve.
        kept.fail(makeError(ErrorCode::UnknownMethod, "the exported object has no method " + name));
      }
    }

    std::shared_ptr<dispatch::Queue> queue_;
    std::shared_ptr<Service<Def>> service_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
  };

  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<Service<Def>> service_;
  std::shared_ptr<InProcessChannel> channel_;
};

}  // namespace platform::ipc::testing
