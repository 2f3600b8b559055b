// The coordinator's handle on one sync service for the length of one session: it
// connects to the service's own inter-process service, may pre-launch an application
// first, asks the service to begin or abort its sync, and passes the service's progress
// reports to its delegate (the scheduler).
//
// Begin and abort must be called on the activity's queue; their completion and
// interruption handlers always run on it. Progress reports arrive on the connection's
// queue and reach the delegate from there; a delegate that is gone or cleared gets none.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/paired-sync/PairedSync.h"

namespace gorvand {

using platform::Error;
using platform::pairedsync::PSYActivityInfo;
using platform::pairedsync::PSYSyncOptions;

class PSDActivity;

class PSDActivityDelegate {
 public:
  virtual ~PSDActivityDelegate() = default;
  virtual void activityDidCompleteSending(const std::shared_ptr<PSDActivity>& activity) = 0;
  virtual void activityDidUpdateProgress(const std::shared_ptr<PSDActivity>& activity, float progress) = 0;
  virtual void activityWillSend(const std::shared_ptr<PSDActivity>& activity, std::uint64_t bytes) = 0;
};

// Opens an application without bringing it to the front; the callback, on any thread,
// gets an error or none.
using PSDApplicationLauncher =
    std::function<void(const std::string& bundleIdentifier, std::function<void(std::optional<Error>)> done)>;

class PSDActivity : public std::enable_shared_from_this<PSDActivity> {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;
  using InterruptionHandler = std::function<void(const Error& error)>;

  PSDActivity(PSYActivityInfo info, std::shared_ptr<platform::dispatch::Queue> queue,
              PSDApplicationLauncher launcher = {});
  virtual ~PSDActivity();
  PSDActivity(const PSDActivity&) = delete;
  PSDActivity& operator=(const PSDActivity&) = delete;

  const PSYActivityInfo& activityInfo() const { return info_; }
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  void setDelegate(std::weak_ptr<PSDActivityDelegate> delegate);
  // "<PSDActivity 0x...; label=...>"
  std::string description() const;

  virtual void beginSyncWithOptions(const PSYSyncOptions& options, Completion completion,
                                    InterruptionHandler interruption);
  virtual void abortSyncWithCompletion(Completion completion, InterruptionHandler interruption);

  void progressDelegateDidCompleteSending();
  void progressDelegateDidUpdateProgress(float progress);
  void progressDelegateWillSend(std::uint64_t bytes);

  bool hasConnection() const { return connection_ != nullptr; }

  // What the activity serves its sync service on the connection: the progress reports.
  static std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYActivityProgressHLN>> makeProgress(
      std::weak_ptr<PSDActivity> activity);

 private:
  void prelaunchThen(std::function<void()> next, InterruptionHandler interruption);
  using ActivityClient = platform::ipc::Client<platform::pairedsync::PSYActivityHLN>;
  using ActivityAnswer = platform::Result<std::tuple<bool, std::optional<Error>>>;
  // Makes the request through the client; `answer` takes the service's answer.
  using Request = std::function<void(const ActivityClient& client, std::function<void(ActivityAnswer)> answer)>;
  void send(Request request, Completion completion, InterruptionHandler interruption);
  void startConnectionIfNeeded();
  std::shared_ptr<PSDActivityDelegate> delegate();

  const PSYActivityInfo info_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  PSDApplicationLauncher launcher_;
  std::mutex delegateMutex_;
  std::weak_ptr<PSDActivityDelegate> delegate_;
  std::shared_ptr<platform::ipc::Connection> connection_;
  ActivityClient client_;
};

}  // namespace gorvand
