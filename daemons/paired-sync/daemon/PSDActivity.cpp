/*
 * Sends begin and abort requests to one sync service and turns the service's progress calls into
 * delegate calls. Both requests go through send(), which runs the optional pre-launch, opens a
 * connection if none is in place, makes the call and brings the answer back to the queue. An
 * answer from the service ends in the completion handler, after which the connection is
 * invalidated; a failed launch or a failed call ends in the interruption handler. The connection's
 * callbacks hold the activity weakly, so they do not keep it alive.
 */
#include "daemons/paired-sync/daemon/PSDActivity.h"

#include <cmath>
#include <cstdio>

#include "platform/log/Log.h"

namespace gorvand {

namespace {
const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.pairedsync", "activity"); }
}  // namespace

PSDActivity::PSDActivity(PSYActivityInfo info, std::shared_ptr<platform::dispatch::Queue> queue,
                         PSDApplicationLauncher launcher)
    : info_(std::move(info)), queue_(std::move(queue)), launcher_(std::move(launcher)) {}

PSDActivity::~PSDActivity() {
  // The weak references held by the connection's handlers have expired by now, so the invalidation
  // does not reach back into this activity.
  if (connection_) connection_->invalidate();
}

void PSDActivity::setDelegate(std::weak_ptr<PSDActivityDelegate> delegate) {
  // delegate() takes the same lock, so a progress report can look the delegate up while another
  // thread replaces it.
  std::lock_guard<std::mutex> lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

std::string PSDActivity::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<PSDActivity " + std::string(address) + "; label=" + info_.label + ">";
}

void PSDActivity::startConnectionIfNeeded() {
  if (connection_) return;
  auto connection = platform::ipc::Connection::create(info_.machServiceName, platform::ipc::ConnectionOptions::Privileged);
  // The queue, the exported progress service and the invalidation handler are all in place before
  // resume() below, so nothing arrives on a connection that is half set up.
  connection->setQueue(queue_);
  std::weak_ptr<PSDActivity> weak = weak_from_this();
  platform::ipc::Service<platform::pairedsync::PSYActivityProgressHLN>::exportOn(*connection, makeProgress(weak));
  ActivityClient client(connection);
  // The handler gets a plain pointer because a shared one would make the connection own itself
  // through its handler. The pointer is compared and not dereferenced.
  platform::ipc::Connection* raw = connection.get();
  connection->setInvalidationHandler([weak, raw] {
    auto self = weak.lock();
    if (!self || !self->queue_) return;
    // The members are cleared on the activity's queue, where send() reads them. The weak reference
    // is locked again there because the activity may go away in between.
    self->queue_->async([weak, raw] {
      auto activity = weak.lock();
      if (!activity) return;
      logger().log("Connection was invalidated for %{public}@.", activity->description());
      // A newer connection made since belongs to the next request.
      if (activity->connection_.get() == raw) {
        activity->connection_ = nullptr;
        activity->client_ = {};
      }
    });
  });
  connection_ = connection;
  client_ = client;
  logger().log("PSDActivity - Creating new connection: %{public}@", info_.machServiceName);
  connection_->resume();
}

void PSDActivity::prelaunchThen(std::function<void()> next, InterruptionHandler interruption) {
  // Without a bundle identifier or a launcher, next runs at once, inside the caller's own call.
  if (info_.rearholdPrelaunchBundleIdentifier.empty() || !launcher_) {
    next();
    return;
  }
  logger().log("PSDActivity Preloading application with rearhold - %{public}@", info_.rearholdPrelaunchBundleIdentifier);
  auto queue = queue_;
  // The callback captures the queue and not the activity, and hops to it because the launcher may
  // answer on another thread. After a launch error the request is not made.
  launcher_(info_.rearholdPrelaunchBundleIdentifier,
            [queue, next = std::move(next), interruption = std::move(interruption)](std::optional<Error> error) {
              queue->async([next, interruption, error] {
                if (error)
                  interruption(*error);
                else
                  next();
              });
            });
}

std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYActivityProgressHLN>> PSDActivity::makeProgress(
    std::weak_ptr<PSDActivity> activity) {
  using P = platform::pairedsync::PSYActivityProgressHLN;
  // Each handler locks the weak reference for one call. A strong one would form a cycle: the
  // activity owns the connection, which would own the activity through this service.
  auto progress = std::make_shared<platform::ipc::Service<P>>();
  progress->on(P::kActivityDidCompleteSending, [activity]() {
    if (auto self = activity.lock()) self->progressDelegateDidCompleteSending();
  });
  progress->on(P::kActivityDidUpdateProgress, [activity](double fraction) {
    if (auto self = activity.lock()) self->progressDelegateDidUpdateProgress(static_cast<float>(fraction));
  });
  progress->on(P::kActivityWillSend, [activity](std::uint64_t bytes) {
    if (auto self = activity.lock()) self->progressDelegateWillSend(bytes);
  });
  return progress;
}

void PSDActivity::send(Request request, Completion completion, InterruptionHandler interruption) {
  queue_->assertCurrent();
  std::weak_ptr<PSDActivity> weak = weak_from_this();
  prelaunchThen(
      [weak, request = std::move(request), completion, interruption]() mutable {
        // If the activity went away during the launch, the request is dropped and neither handler
        // is called.
        auto self = weak.lock();
        if (!self) return;
        self->startConnectionIfNeeded();
        // The answer handler keeps its own reference, so it invalidates the connection the request
        // went out on, even if connection_ has been replaced since.
        auto connection = self->connection_;
        auto queue = self->queue_;
        request(self->client_, [queue, completion, interruption, connection, weak](ActivityAnswer answer) {
          if (!answer) {
            // A failed call says nothing about how the sync went, so it counts as an interruption.
            // A service that answers with success false goes to completion instead.
            queue->async([interruption, error = answer.error()] { interruption(error); });
            return;
          }
          queue->async([completion, connection, weak, success = std::get<0>(*answer), error = std::get<1>(*answer)] {
            completion(success, error);
            if (auto activity = weak.lock())
              logger().log("%{public}@ - invalidating the connection as part of our completion block.",
                           activity->description());
            connection->invalidate();
          });
        });
      },
      interruption);
}

void PSDActivity::beginSyncWithOptions(const PSYSyncOptions& options, Completion completion,
                                       InterruptionHandler interruption) {
  platform::Value value = options.toValue();
  // Options that do not convert to a dictionary are sent as an empty one.
  platform::Dictionary dictionary = value.isDictionary() ? *value.asDictionary() : platform::Dictionary{};
  send(
      [dictionary](const ActivityClient& client, std::function<void(ActivityAnswer)> answer) {
        client.call(platform::pairedsync::PSYActivityHLN::kBeginSyncWithOptions, dictionary, std::move(answer));
      },
      std::move(completion), std::move(interruption));
}

void PSDActivity::abortSyncWithCompletion(Completion completion, InterruptionHandler interruption) {
  // An abort takes the same path as a begin, pre-launch included, and opens a connection if none
  // is in place.
  send(
      [](const ActivityClient& client, std::function<void(ActivityAnswer)> answer) {
        client.call(platform::pairedsync::PSYActivityHLN::kAbortSync, std::move(answer));
      },
      std::move(completion), std::move(interruption));
}

std::shared_ptr<PSDActivityDelegate> PSDActivity::delegate() {
  // The lock is released on return, before the delegate is called, so a delegate may call
  // setDelegate() from its callback.
  std::lock_guard<std::mutex> lock(delegateMutex_);
  return delegate_.lock();
}

void PSDActivity::progressDelegateDidCompleteSending() {
  if (auto d = delegate()) d->activityDidCompleteSending(shared_from_this());
}

void PSDActivity::progressDelegateDidUpdateProgress(float progress) {
  if (std::isnan(progress)) {
    logger().error("%{public}@ sent NaN progress", info_.label);
    return;
  }
  if (auto d = delegate()) d->activityDidUpdateProgress(shared_from_this(), progress);
}

void PSDActivity::progressDelegateWillSend(std::uint64_t bytes) {
  if (auto d = delegate()) d->activityWillSend(shared_from_this(), bytes);
}

}  // namespace gorvand
