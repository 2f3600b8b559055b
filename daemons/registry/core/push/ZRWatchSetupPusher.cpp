#include "daemons/registry/core/push/ZRWatchSetupPusher.h"

#include <cstring>
#include <optional>

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/launch/Transaction.h"
#include "platform/base/Utf8.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Array;
using platform::Value;
namespace reg = platform::registry;

namespace {

// UTF-16 code units of UTF-8 text, with the unit at `index` when there is one; nothing
// for text that is not UTF-8.
struct Utf16View {
  std::size_t length = 0;
  std::optional<std::uint32_t> unitAtIndex;
};

std::optional<Utf16View> utf16View(const std::string& text, std::size_t index) {
  Utf16View view;
  auto addUnit = [&](std::uint32_t unit) {
    if (view.length == index) view.unitAtIndex = unit;
    ++view.length;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = platform::decodeUtf8(text, i);
    if (!sequence) return std::nullopt;
    const std::uint32_t code = sequence->codePoint;
    if (code >= 0x10000) {
      addUnit(0xD800 + ((code - 0x10000) >> 10));
      addUnit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      addUnit(code);
    }
    i += sequence->length;
  }
  return view;
}

platform::Data pushValue() {
  const char* text = kZRWatchSetupPushValue;
  return platform::Data(text, text + std::strlen(text));
}

}  // namespace

bool ZRIsWatchSetupPushCandidateName(const std::string& bluetoothName) {
  auto view = utf16View(bluetoothName, 5);
  return view && view->length == 8 && view->unitAtIndex == std::uint32_t{'C'};
}

std::shared_ptr<ZRWatchSetupPusher> ZRWatchSetupPusher::create(ZRWatchSetupPusherEnvironment environment,
                                                               std::weak_ptr<ZRDaemonContext> context) {
  return std::make_shared<ZRWatchSetupPusher>(Private{}, std::move(environment), std::move(context));
}

ZRWatchSetupPusher::ZRWatchSetupPusher(Private, ZRWatchSetupPusherEnvironment environment,
                                       std::weak_ptr<ZRDaemonContext> context)
    : env_(std::move(environment)), context_(std::move(context)) {
  if (!env_.delayPairingRequestQueue) env_.delayPairingRequestQueue = env_.queue;
  if (!env_.absoluteTime) {
    env_.absoluteTime = [] {
      auto now = std::chrono::steady_clock::now().time_since_epoch();
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    };
  }
}

platform::UserDefaults& ZRWatchSetupPusher::defaults() const {
  return env_.defaults ? *env_.defaults : platform::UserDefaults::shared();
}

// ---- the push ------------------------------------------------------------------------------

void ZRWatchSetupPusher::startPushing() {
  ZRDaemonLog().log("Request to start pushing");
  if (peers_.checkAndDisableStandAloneMode) {
    peers_.checkAndDisableStandAloneMode();
  } else {
    ZRDaemonLog().log("checkAndDisableStandAloneMode: no pairing entry points, stand-alone mode left as it is");
  }
  if (defaults().getAppBooleanValue(kZRPushDisabledKey, kZRPushDefaultsDomain)) {
    ZRDaemonLog().log("Pushing is disabled by %{public}@", std::string(kZRPushDisabledKey));
    ++uncountedStops_;
    return;
  }
  if (watchPusherReferenceCounter_ == 0) {
    // The engine's objects live on its factory's queue, which is this one.
    KXFactory::sharedFactoryWithQueue(env_.queue, env_.host);
    pusherPipeManager_ = KXScalablePipeManagerManagerFactory::sharedPipeManagerManagerFactory().pipeManagerManagerWithName(
        kZRPusherPipeName, kZRPusherPipeType, kZRPusherPipePriority);
    pusherPipe_ = pusherPipeManager_->newManagerWithDelegate(weak_from_this());
    watchPusherTransaction_ = platform::launch::createTransaction(kZRWatchPusherTransactionName);
    env_.delayPairingRequestQueue->async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      if (self->watchPusher_) self->watchPusher_->invalidate();
      self->watchPusher_ = KXBulkCharacteristicWriter::initWithCharacteristicUUID(
          *platform::Uuid::parse(kZRWatchSetupPushCharacteristicUUID),
          [](const std::optional<std::string>& name) { return name && ZRIsWatchSetupPushCandidateName(*name); },
          pushValue());
    });
  }
  ++watchPusherReferenceCounter_;
}

void ZRWatchSetupPusher::stopPushing() {
  ZRDaemonLog().log("Request to stop pushing");
  if (uncountedStops_ > 0) {
    --uncountedStops_;
    return;
  }
  if (watchPusherReferenceCounter_ == 0) return;
  if (--watchPusherReferenceCounter_ != 0) return;
  pusherPipe_.reset();
  pusherPipeManager_.reset();
  watchPusherTransaction_.reset();
  queueWriterInvalidation();
}

void ZRWatchSetupPusher::abortWatchPusher() {
  if (watchPusherReferenceCounter_ == 0) return;
  ZRDaemonLog().log("Aborting the watch set-up push (%llu requests)",
                    static_cast<unsigned long long>(watchPusherReferenceCounter_));
  // The requesters still believe they push; their stops must not end a later requester's push.
  uncountedStops_ += watchPusherReferenceCounter_;
  watchPusherReferenceCounter_ = 0;
  watchPusherTransaction_.reset();
  queueWriterInvalidation();
}

void ZRWatchSetupPusher::queueWriterInvalidation() {
  env_.delayPairingRequestQueue->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->watchPusher_) return;
    self->watchPusher_->invalidate();
    self->watchPusher_.reset();
  });
}

// ---- requests ------------------------------------------------------------------------------

void ZRWatchSetupPusher::hlnStartWatchSetupPushWithBlock(const std::function<void()>& reply) {
  startPushing();
  if (reply) reply();
}

void ZRWatchSetupPusher::hlnStopWatchSetupPushWithBlock(const std::function<void()>& reply) {
  stopPushing();
  if (reply) reply();
}

void ZRWatchSetupPusher::hlnIsWatchSetupPushActiveWithBlock(const std::function<void(bool)>& reply) {
  if (reply) reply(isActive());
}

void ZRWatchSetupPusher::hlnPingActiveKivraWithPriorityWithMessageSizeWithBlock(std::int64_t priority,
                                                                                std::uint64_t messageSize,
                                                                                PingReply reply) {
  auto context = context_.lock();
  auto collection = context ? context->deviceCollection() : nullptr;
  auto active = collection ? collection->activeDevice() : nullptr;
  // The same identifier the compatibility keeper names the device by on the links.
  auto uuid = active ? ZRCompatibilityStateKeeper::_rvxBTUUIDForDevice(*active) : std::nullopt;
  auto readiness = peers_.readiness.lock();
  std::shared_ptr<ZRRVXClassDLink> link = uuid && readiness ? readiness->links().classD : nullptr;
  if (link) {
    // The link's block comes back once, on the registry daemon queue.
    link->sendPingRequestType(kZRActiveKivraPingType, priority, messageSize, kZRActiveKivraPingTimeout, *uuid,
                              [reply](bool answered, double timeToPeer, double timeBack) {
                                if (reply) reply(answered, timeToPeer, timeBack);
                              });
    return;
  }
  ZRDaemonLog().error("Cannot ping the active device: %{public}@",
                      uuid ? std::string("no class-D link") : std::string("no active device"));
  if (reply) reply(false, 0.0, 0.0);
}

void ZRWatchSetupPusher::registerRequests(ZRServiceTable& table) {
  using Private = reg::ZRPrivateService;
  std::weak_ptr<ZRWatchSetupPusher> weak = weak_from_this();
  // A client starts a push once and stops only its own; it pushes until it stops or goes.
  table.on(Private::kStartWatchSetupPush, [weak](const ZRRequestFor<Private::kStartWatchSetupPush>& request) {
    if (request.context().pushing()) return request.refuse();
    request.context().setPushing(true);
    if (auto self = weak.lock()) self->startPushing();
    request.reply();
  });
  table.on(Private::kStopWatchSetupPush, [weak](const ZRRequestFor<Private::kStopWatchSetupPush>& request) {
    if (!request.context().pushing()) return request.refuse();
    request.context().setPushing(false);
    if (auto self = weak.lock()) self->stopPushing();
    request.reply();
  });
  table.on(Private::kIsWatchSetupPushActive, [weak](const ZRRequestFor<Private::kIsWatchSetupPushActive>& request) {
    auto self = weak.lock();
    request.reply(self && self->isActive());
  });
  table.on(Private::kPingActiveKivra, [weak](const ZRRequestFor<Private::kPingActiveKivra>& request,
                                             reg::ZRSignedNumber priority, reg::ZRCount size) {
        auto self = weak.lock();
        if (!self) return request.unavailable();
        self->hlnPingActiveKivraWithPriorityWithMessageSizeWithBlock(
            priority.value, size.value, [request](bool answered, double timeToPeer, double timeBack) {
              request.reply(answered, timeToPeer, timeBack);
            });
      });
}

// ---- stack shots and time ------------------------------------------------------------------

bool ZRWatchSetupPusher::shouldCollectPairingPerfStackshots() const {
  if (!reg::ZRIsInternalInstall()) return false;
  return !defaults().getAppBooleanValue(kZRShouldNotCollectPairingPerfStackshotsKey, kZRPushDefaultsDomain);
}

std::uint64_t ZRWatchSetupPusher::abs_to_nanos(std::uint64_t absoluteTime) const {
  if (env_.timebaseDenom == 0) return 0;
  // value × numer ÷ denom without the intermediate product overflowing: the remainder's
  // product fits, since both factors are below 2^32.
  std::uint64_t whole = absoluteTime / env_.timebaseDenom;
  std::uint64_t rest = absoluteTime % env_.timebaseDenom;
  return whole * env_.timebaseNumer + rest * env_.timebaseNumer / env_.timebaseDenom;
}

double ZRWatchSetupPusher::abs_to_seconds(std::uint64_t absoluteTime) const {
  return static_cast<double>(abs_to_nanos(absoluteTime)) / 1'000'000'000.0;
}

double ZRWatchSetupPusher::machTime() const { return abs_to_seconds(env_.absoluteTime()); }

}  // namespace quellind
