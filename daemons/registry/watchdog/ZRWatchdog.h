// The registry daemon's queue watchdog and its stack-shot bursts.
//
// Pinging. Every monitored queue is sent a small block; ten seconds later the watchdog
// checks that each one ran it. A queue found blocked is logged each time; a queue blocked
// for three checks in a row (about 30 s) gets a stack-shot burst, which is kept, and, on
// an internal install whose "veskregistryHangAlertDisabled" preference is exactly false,
// the hang alert. After such a report the watchdog rests for five minutes; a healthy
// queue is pinged about every 15 s. Cycles run only while at least one queue is
// monitored; adding or removing a queue restarts the cycle. Pings that ran late, after
// their cycle ended, are ignored.
//
// Bursts. takeStackshotBurstWithReason() writes two stack-shot reports about 2 s apart
// (platform/diagnostics), each reason followed by the burst's UUID; the UUIDs of bursts
// requested since the last save or delete are listed. saveStackshotBursts() forgets the
// list, so those reports stay; deleteStackshotBursts() removes the listed bursts' reports
// from the crash-log directory, even when their writing is still under way. Bursts are
// written on every install; only pinging is for internal installs.
//
// Threads. Every operation may be called from any thread and returns at once: the
// bookkeeping runs on queue(), report writing and deletion on timedStackshotQueue(),
// each alert on a queue of its own, and pings on the monitored queues. Nothing is
// reported back to callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace quellind {

class ZRWatchdog : public std::enable_shared_from_this<ZRWatchdog> {
 public:
  // Exception numbers of the bursts the daemon requests.
  static constexpr std::int64_t kQueueBlockedExceptionNumber = 0xABCD1234;
  static constexpr std::int64_t kStateMachineEventExceptionNumber = 0x5551212;
  static constexpr std::int64_t kSetupPhaseExceptionNumber = 0xBADCADFAD;
  static constexpr std::int64_t kPairingFailureExceptionNumber = 0xBAAAAAAD;

  static constexpr double kCheckDelaySeconds = 10.0;
  static constexpr double kCheckLeewaySeconds = 5.0;
  static constexpr double kHealthyRestSeconds = 5.0;
  static constexpr double kReportRestSeconds = 300.0;
  static constexpr double kReportIntervalSeconds = 2.0;
  static constexpr int kReportsPerBurst = 2;
  static constexpr int kBlockedChecksBeforeReport = 3;
  // How much of a report is searched for burst UUIDs.
  static constexpr std::size_t kStackshotSearchLength = 1024;

  // The watchdog quellind's main made; nothing (and a logged fault) before main set it.
  static std::shared_ptr<ZRWatchdog> sharedInstance();
  static void setSharedInstance(const std::shared_ptr<ZRWatchdog>& made);
  // A watchdog of its own, for tests; empty when it cannot be made.
  static std::shared_ptr<ZRWatchdog> create();

  ~ZRWatchdog();
  ZRWatchdog(const ZRWatchdog&) = delete;
  ZRWatchdog& operator=(const ZRWatchdog&) = delete;

  void addMonitoredQueue(std::shared_ptr<platform::dispatch::Queue> monitored);
  void removeMonitoredQueue(std::shared_ptr<platform::dispatch::Queue> monitored);
  // The daemon's start-up step: watch the queue only on an internal install (the registry
  // client library's test). True when the queue was added.
  bool addMonitoredQueueIfInternalInstall(std::shared_ptr<platform::dispatch::Queue> monitored);

  void takeStackshotBurstWithReason(std::string reason, std::int64_t exceptionNumber);
  void saveStackshotBursts();
  void deleteStackshotBursts();

  // stackshot:containsOneOrMoreStrings: — true when the file opens, its first 1024 bytes
  // are ASCII text and that text holds at least one of the strings.
  static bool stackshot(const std::filesystem::path& file, const std::vector<std::string>& strings);

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  const std::shared_ptr<platform::dispatch::Queue>& timedStackshotQueue() const { return timedStackshotQueue_; }

 private:
  struct Private {};

 public:
  explicit ZRWatchdog(Private);

 private:
  void _startWatchdog();
  void _stopWatchdog();
  void checkMonitoredQueues();
  void requestStackshotBurst(std::string reason, std::int64_t exceptionNumber);
  // Writes one report of a burst and schedules the next, or the end of the burst's hold
  // on the stack-shot queue. Runs on the watchdog's queue.
  static void writeBurst(const std::weak_ptr<ZRWatchdog>& weak, const std::string& reason,
                         std::int64_t exceptionNumber, int remaining,
                         const std::shared_ptr<platform::dispatch::Queue>& timed,
                         const std::shared_ptr<platform::dispatch::Queue>& watchdogQueue);
  void writeStackshotReport(const std::string& reason, std::int64_t exceptionNumber);
  void _tryToDisplayAnAlert(const std::string& queueList);
  bool _isVeskRegistryHangAlertDisabled();
  void _crashVeskRegistryWithQueueLabels(const std::string& queueList);
  bool isMonitored(const platform::dispatch::Queue* monitored) const;

  // All fields below are touched only on queue_.
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  // In the order added; a queue is listed once.
  std::vector<std::shared_ptr<platform::dispatch::Queue>> monitoredQueues_;
  std::vector<const platform::dispatch::Queue*> completedQueues_;
  std::int32_t testCounter_ = 0;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  std::int32_t failCounter_ = 0;
  std::string stackshotReason_;
  std::int64_t stackshotException_ = 0;
  const std::shared_ptr<platform::dispatch::Queue> timedStackshotQueue_;
  std::vector<platform::Uuid> stackShotBurstIDs_;

  std::once_flag hangAlertOnce_;
  bool hangAlertDisabled_ = true;
};

}  // namespace quellind
