// The watch set-up push, the ping of the active wrist device and the daemon's
// absolute-time conversions.
//
// While clients ask for it, the push writes "push" to the set-up characteristic of every
// nearby wrist device whose Bluetooth name marks it as waiting to be set up (8
// characters, "C" the sixth), so that the device reacts to the phone.
//
// Contract:
// - Made and used on the registry daemon queue; every reply comes back there.
// - Starts are counted. The first takes the "watchPusher" transaction and the pipe
//   "com.orvek.kx" at once and queues the writer's creation on the delayed-pairing-request
//   queue. Pipe and writer are the pairing engine's, on its factory (made by the first
//   start when nothing made it before, on the registry daemon queue and env.host): the
//   pipe's endpoint is shared with the engine's other holders of that name, and the writer
//   writes each proximate waiting device once, again after it has been out of reach; the stop that brings the count back to 0 drops transaction and pipe at once and
//   queues the writer's invalidation behind it, so the two stay in order even while that
//   queue is suspended. isActive() answers from the count, not from the writer.
// - abortWatchPusher() (a pairing is starting) ends the push at once whatever the count;
//   the pipe stays until the next start replaces it.
// - Starts while the preference "pushDisabled" of "com.orvek.VeskRegistry" is true do
//   nothing. Stops carry no sign of their requester, so a stop that may belong to a start
//   that was not counted (refused while disabled, or cut off by an abort) is absorbed
//   before the count is lowered: a stop never ends the push of a requester whose start
//   was counted and who has not stopped.
// - Every start first leaves stand-alone mode through the pairing entry points.
// - A ping goes over the readiness tracker's class-D link to the Bluetooth identifier of
//   the history's active device, and replies once: (true, time to the peer, time back)
//   when the device answered, (false, 0, 0) when it did not within 120 s, when there is
//   no active device or no class-D link.
// - The pusher holds the daemon's context weakly: once the daemon is gone, starts leave
//   stand-alone mode alone and pings fail at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "daemons/registry/bluetooth/KXCharacteristicWriter.h"
#include "daemons/registry/bluetooth/KXScalablePipe.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRServiceTable.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRRVXReadiness;

inline constexpr const char* kZRWatchSetupPushCharacteristicUUID = "1F9636E6-CA97-4C30-BC5F-C477D6A6CF32";
inline constexpr const char* kZRWatchSetupPushValue = "push";
inline constexpr const char* kZRWatchPusherTransactionName = "watchPusher";
inline constexpr const char* kZRPusherPipeName = "com.orvek.kx";
inline constexpr std::int64_t kZRPusherPipeType = 1;
inline constexpr std::int64_t kZRPusherPipePriority = 1;
inline constexpr const char* kZRPushDefaultsDomain = "com.orvek.VeskRegistry";
inline constexpr const char* kZRPushDisabledKey = "pushDisabled";
inline constexpr const char* kZRShouldNotCollectPairingPerfStackshotsKey = "shouldNotCollectPairingPerfStackshots";
inline constexpr std::int32_t kZRActiveKivraPingType = 0;
inline constexpr double kZRActiveKivraPingTimeout = 120.0;

// Whether the push goes to a device of this Bluetooth name: exactly 8 characters with "C"
// as the sixth (characters counted as UTF-16 code units; text that is not UTF-8 is
// refused).
bool ZRIsWatchSetupPushCandidateName(const std::string& bluetoothName);

struct ZRWatchSetupPusherEnvironment {
  std::shared_ptr<platform::dispatch::Queue> queue;                     // registry daemon queue
  std::shared_ptr<platform::dispatch::Queue> delayPairingRequestQueue;  // targets `queue`
  // The phone's Bluetooth device, for the pairing engine's factory when the first push
  // makes it (the daemon's pairing coordinator usually has); empty: Host::shared().
  std::shared_ptr<platform::bluetooth::Host> host;
  // Empty: UserDefaults::shared().
  platform::UserDefaults* defaults = nullptr;
  // The absolute-time timebase, read once where the daemon is made.
  std::uint32_t timebaseNumer = 1;
  std::uint32_t timebaseDenom = 1;
  // The system's absolute time; empty: steady_clock nanoseconds (timebase 1/1).
  std::function<std::uint64_t()> absoluteTime;
};

class ZRWatchSetupPusher : public KXResourceOwnerDelegate,
                           public std::enable_shared_from_this<ZRWatchSetupPusher> {
 public:
  using PingReply = std::function<void(bool answered, double timeToPeer, double timeBack)>;

  static std::shared_ptr<ZRWatchSetupPusher> create(ZRWatchSetupPusherEnvironment environment,
                                                    std::weak_ptr<ZRDaemonContext> context);

  void startPushing();
  void stopPushing();
  void abortWatchPusher();

  // Requests of the private registry service.
  void hlnStartWatchSetupPushWithBlock(const std::function<void()>& reply);
  // The private proxy sends it without a reply when its client goes away.
  void hlnStopWatchSetupPushWithBlock(const std::function<void()>& reply);
  void hlnIsWatchSetupPushActiveWithBlock(const std::function<void(bool)>& reply);
  void hlnPingActiveKivraWithPriorityWithMessageSizeWithBlock(std::int64_t priority, std::uint64_t messageSize,
                                                              PingReply reply);
  // hlnStartWatchSetupPushWithBlock, hlnStopWatchSetupPushWithBlock,
  // hlnIsWatchSetupPushActiveWithBlock and hlnPingActiveKivraWithPriorityWithMessageSizeWithBlock.
  void registerRequests(ZRServiceTable& table);

  // Asked by the state machine before a stack-shot burst for a pairing event.
  bool shouldCollectPairingPerfStackshots() const;

  // Absolute-time units to nanoseconds (0 when the timebase denominator is 0), to seconds,
  // and the current absolute time in seconds.
  std::uint64_t abs_to_nanos(std::uint64_t absoluteTime) const;
  double abs_to_seconds(std::uint64_t absoluteTime) const;
  double machTime() const;

  // State, for the daemon's diagnostics and for tests.
  std::uint64_t watchPusherReferenceCounter() const { return watchPusherReferenceCounter_; }
  bool isActive() const { return watchPusherReferenceCounter_ != 0; }
  bool holdsWatchPusherTransaction() const { return watchPusherTransaction_ != nullptr; }
  const std::shared_ptr<KXScalablePipeManagerManager>& pusherPipeManager() const { return pusherPipeManager_; }
  const std::shared_ptr<KXScalablePipeManager>& pusherPipe() const { return pusherPipe_; }
  const std::shared_ptr<KXBulkCharacteristicWriter>& watchPusher() const { return watchPusher_; }

  // The peers it calls, held weakly or as a plain call: the daemon owns them and it. One
  // left empty is skipped.
  struct Peers {
    // Ends the phone's stand-alone mode before a push (the pairing entry points' check).
    std::function<void()> checkAndDisableStandAloneMode;
    std::weak_ptr<ZRRVXReadiness> readiness;  // whose class D link pings the active device
  };
  void setPeers(Peers peers) { peers_ = std::move(peers); }

  struct Private {};
  ZRWatchSetupPusher(Private, ZRWatchSetupPusherEnvironment environment, std::weak_ptr<ZRDaemonContext> context);

 private:
  void queueWriterInvalidation();
  platform::UserDefaults& defaults() const;

  ZRWatchSetupPusherEnvironment env_;
  std::weak_ptr<ZRDaemonContext> context_;
  Peers peers_;

  std::uint64_t watchPusherReferenceCounter_ = 0;
  // Stops still to come from starts that were not counted; absorbed before the count.
  std::uint64_t uncountedStops_ = 0;
  std::shared_ptr<void> watchPusherTransaction_;
  std::shared_ptr<KXScalablePipeManagerManager> pusherPipeManager_;
  std::shared_ptr<KXScalablePipeManager> pusherPipe_;
  // Made and dropped only on the delayed-pairing-request queue.
  std::shared_ptr<KXBulkCharacteristicWriter> watchPusher_;
};

}  // namespace quellind
