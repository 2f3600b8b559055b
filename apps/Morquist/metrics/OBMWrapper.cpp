#include "apps/Morquist/metrics/OBMWrapper.h"

#include <fstream>
#include <iterator>

#include "platform/log/Log.h"
#include "platform/telephony/CTBasebandManager.h"

namespace morquist {

namespace tel = platform::telephony;
using platform::Dictionary;
using platform::Value;

namespace {

platform::log::Logger& wrapperLog() { return platform::log::Logger::get("com.orvek.Morquist", "obm"); }

constexpr const char* kAddLogName = "-[OBMWrapper addOWDConfigForAppId:andProtofFilePath:]";
constexpr const char* kRemoveLogName = "-[OBMWrapper removeOWDConfigForAppid:]";
constexpr const char* kQueryLogName = "-[OBMWrapper querySpecificMetric:triggerRef:triggerType:triggerID:profileID:metricID:]";
constexpr const char* kListenLogName = "-[OBMWrapper listen]";
constexpr const char* kHandlerLogName = "-[OBMWrapper listen]_block_invoke";

class TelephonyConnection final : public OBMManagerConnection {
 public:
  explicit TelephonyConnection(std::shared_ptr<tel::CTBasebandManager> manager) : manager_(std::move(manager)) {}
  Answer perform(const std::string& command, const Dictionary& message) override {
    auto answer = manager_->perform(command, message);
    return Answer{answer.code, answer.message};
  }
  void registerHandler(const std::string& event, Handler handler) override { manager_->registerHandler(event, std::move(handler)); }
  void setEventDelivery(bool on) override { manager_->setEventDelivery(on); }

 private:
  std::shared_ptr<tel::CTBasebandManager> manager_;
};

std::mutex sharedLock;
std::shared_ptr<OBMWrapper>& sharedWrapper() {
  static std::shared_ptr<OBMWrapper> wrapper;
  return wrapper;
}

}  // namespace

OBMManagerOpener OBMTelephonyManagerOpener() {
  return [](const std::string& clientName, std::shared_ptr<platform::dispatch::Queue> queue) -> std::shared_ptr<OBMManagerConnection> {
    return std::make_shared<TelephonyConnection>(tel::CTBasebandManager::open(clientName, std::move(queue)));
  };
}

std::shared_ptr<OBMWrapper> OBMWrapper::create(OBMManagerOpener opener) {
  return std::make_shared<OBMWrapper>(Private{}, std::move(opener));
}

std::shared_ptr<OBMWrapper> OBMWrapper::sharedInstance() {
  std::lock_guard guard(sharedLock);
  if (!sharedWrapper()) sharedWrapper() = create(OBMTelephonyManagerOpener());
  return sharedWrapper();
}

void OBMWrapper::installShared(std::shared_ptr<OBMWrapper> wrapper) {
  std::lock_guard guard(sharedLock);
  sharedWrapper() = std::move(wrapper);
}

OBMWrapper::OBMWrapper(Private, OBMManagerOpener opener) {
  if (opener) obmManager_ = opener(kOBMClientName, queue());
}

const std::shared_ptr<platform::dispatch::Queue>& OBMWrapper::queue() {
  std::call_once(queueOnce_, [this] { queue_ = platform::dispatch::Queue::serial("com.orvek.FTMode.serialQ.queue"); });
  return queue_;
}

bool OBMWrapper::perform(const char* logName, const std::string& command, const Dictionary& message) {
  if (!obmManager_) return false;
  const OBMManagerConnection::Answer answer = obmManager_->perform(command, message);
  wrapperLog().log("%{public}s: error=%d msg=%{public}s", logName, answer.code, answer.message);
  return answer.code == 0;
}

bool OBMWrapper::addOWDConfigForAppId(const std::string& appName, const std::string& protoFilePath) {
  if (appName != kOBMClientName) return false;
  // An unreadable configuration sends nothing: an empty one would clear what the modem
  // collects as surely as a removal.
  std::ifstream in(protoFilePath, std::ios::binary);
  if (!in) return false;
  platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  Dictionary message;
  message.set(tel::kCTBasebandKeyAppID, Value(kOBMApplicationID));
  message.set(tel::kCTBasebandKeyPayload, Value(std::move(bytes)));
  message.set(tel::kCTBasebandKeyPayloadType, Value(std::int64_t{0}));
  return perform(kAddLogName, tel::kCTBasebandCommandAddConfig, message);
}

bool OBMWrapper::removeOWDConfigForAppid(const std::string& appName) {
  if (appName != kOBMClientName) return false;
  Dictionary message;
  message.set(tel::kCTBasebandKeyAppID, Value(kOBMApplicationID));
  return perform(kRemoveLogName, tel::kCTBasebandCommandClearConfig, message);
}

bool OBMWrapper::querySpecificMetric(const std::string& appName, std::int32_t triggerRef, std::int32_t triggerType,
                                     std::int32_t triggerID, std::int32_t profileID, std::int32_t metricID) {
  if (appName != kOBMClientName) return false;
  Dictionary message;
  message.set(tel::kCTBasebandKeyAppID, Value(kOBMApplicationID));
  message.set(tel::kCTBasebandKeyPayloadType, Value(std::int64_t{0}));
  message.set(tel::kCTBasebandKeyTriggerRef, Value(static_cast<std::int64_t>(triggerRef)));
  message.set(tel::kCTBasebandKeyTriggerType, Value(static_cast<std::int64_t>(triggerType)));
  message.set(tel::kCTBasebandKeyTriggerID, Value(static_cast<std::int64_t>(triggerID)));
  message.set(tel::kCTBasebandKeyProfileID, Value(static_cast<std::int64_t>(profileID)));
  message.set(tel::kCTBasebandKeyMetricID, Value(static_cast<std::int64_t>(metricID)));
  return perform(kQueryLogName, tel::kCTBasebandCommandQueryMetric, message);
}

void OBMWrapper::listen() {
  if (!obmManager_) return;
  // The handlers hold the wrapper weakly: the manager they are registered with is the
  // wrapper's own, and a strong hold would keep both alive for ever.
  std::weak_ptr<OBMWrapper> weak = weak_from_this();
  obmManager_->registerHandler(tel::kCTBasebandEventTrigger, [weak](const Dictionary& message, const Value&) {
    if (auto self = weak.lock()) self->hand("%{public}s: EventTrigger dict=%@", message, false);
  });
  obmManager_->registerHandler(tel::kCTBasebandEventMetric, [weak](const Dictionary& message, const Value&) {
    if (auto self = weak.lock()) self->hand("%{public}s: MetricsTrigger dict=%@", message, true);
  });
  obmManager_->setEventDelivery(false);
  obmManager_->setEventDelivery(true);
  wrapperLog().log("%{public}s: listening for events", kListenLogName);
}

void OBMWrapper::hand(const char* format, const Dictionary& dictionary, bool metric) {
  // The dictionary holds what the modem reports, subscriber identities among it: private.
  wrapperLog().log(format, kHandlerLogName, dictionary);
  if (!delegate()) return;
  std::weak_ptr<OBMWrapper> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, dictionary, metric] {
    auto self = weak.lock();
    auto delegate = self ? self->delegate() : nullptr;
    if (!delegate) return;
    if (metric) delegate->metricsDidUpdate(dictionary);
    else delegate->eventsDidUpdate(dictionary);
  });
}

std::shared_ptr<OBMWrapperDelegate> OBMWrapper::delegate() const {
  std::lock_guard guard(lock_);
  return delegate_.lock();
}

void OBMWrapper::setDelegate(std::weak_ptr<OBMWrapperDelegate> delegate) {
  std::lock_guard guard(lock_);
  delegate_ = std::move(delegate);
}

}  // namespace morquist
