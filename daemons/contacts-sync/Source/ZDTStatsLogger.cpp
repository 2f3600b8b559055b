#include "daemons/contacts-sync/Source/ZDTStatsLogger.h"

#include <mutex>

#include "daemons/contacts-sync/Source/CTVSyncEngine.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"
#include "platform/protobuf/DataWriter.h"

namespace contactssync {
namespace {

auto& syncLog() { return platform::log::Logger::get(kCTVSubsystem, kCTVCategory); }

std::mutex sharedMutex;
std::shared_ptr<ZDTStatsLogger>& shared() {
  static std::shared_ptr<ZDTStatsLogger> logger;
  return logger;
}

}  // namespace

ZDTStatsLogger::ZDTStatsLogger(std::string serviceName, platform::dispatch::QoS qos)
    : serviceName_(std::move(serviceName)), queue_(platform::dispatch::Queue::serial("ZDTStatsLogging", qos)) {}

void ZDTStatsLogger::registerSharedInstance(std::shared_ptr<ZDTStatsLogger> logger) {
  std::lock_guard lock(sharedMutex);
  shared() = std::move(logger);
}

std::shared_ptr<ZDTStatsLogger> ZDTStatsLogger::sharedInstance() {
  std::lock_guard lock(sharedMutex);
  return shared();
}

void ZDTStatsLogger::registerAdaptor(std::shared_ptr<ZDTStatsAdaptor> adaptor) {
  auto transaction = platform::launch::createTransaction("ZDTStatsLogging");
  queue_->async([self = shared_from_this(), adaptor = std::move(adaptor), transaction] {
    self->loggers_[adaptor->name()] = adaptor;
  });
}

void ZDTStatsLogger::recordValue(std::uint64_t value, const std::string& key) {
  auto transaction = platform::launch::createTransaction("ZDTStatsLogging");
  queue_->async([self = shared_from_this(), value, key, transaction] {
    for (const auto& [name, adaptor] : self->loggers_) adaptor->recordValue(*self, value, key);
  });
}

void ZDTStatsLogger::recordEvent(const std::string& key) {
  auto transaction = platform::launch::createTransaction("ZDTStatsLogging");
  queue_->async([self = shared_from_this(), key, transaction] {
    for (const auto& [name, adaptor] : self->loggers_) adaptor->recordEvent(*self, key);
  });
}

void ZDTStatsLogger::flush() {
  queue_->sync([] {});
}

std::uint64_t ZDTStatsLogger::lawyerRound2(std::uint64_t v) {
  std::uint64_t m = 1, n = v;
  while (n >= 100) {
    m *= 10;
    n = v / m;
  }
  return n * m;
}

const char* CTVTlmdStats::millisBucket(std::uint64_t v) {
  if (v <= 1000) return "0_1";
  if (v <= 2000) return "1_2";
  if (v <= 5000) return "2_5";
  if (v <= 8000) return "5_8";
  if (v <= 10000) return "8_10";
  if (v <= 20000) return "10_20";
  return "over20";
}

const char* CTVTlmdStats::sizeBucket(std::uint64_t v) {
  if (v <= 256) return "0_256";
  if (v <= 512) return "257_512";
  if (v <= 1024) return "513_1024";
  if (v <= 2048) return "1025_2048";
  if (v <= 4096) return "2049_4096";
  if (v <= 8192) return "4097_8192";
  if (v <= 16384) return "8193_16384";
  // The labels above 16384 keep the lower bound of 8193 that readers of these counters know.
  if (v <= 32768) return "8193_32768";
  if (v <= 65536) return "8193_65536";
  return "over65536";
}

void CTVTlmdStats::recordValue(const ZDTStatsLogger& logger, std::uint64_t value, const std::string& key) {
  const std::string fullKey = logger.serviceName() + key;
  const char* bucket = key == "transitMillis" ? millisBucket(value) : key == "transitSize" ? sizeBucket(value) : nullptr;
  if (bucket) (void)platform::metrics::addScalar(fullKey + "." + bucket, 1);
  (void)platform::metrics::pushDistribution(fullKey, static_cast<double>(value));
}

void CTVTlmdStats::recordEvent(const ZDTStatsLogger& logger, const std::string& key) {
  (void)platform::metrics::addScalar(logger.serviceName() + key, 1);
}

void CTVReportFullSyncSuccess(bool success, std::uint64_t count, double rate) {
  auto transaction = platform::launch::createTransaction("CTVOWDInterface");
  platform::dispatch::Queue::global(platform::dispatch::QoS::Default)->async([success, count, rate, transaction] {
    static const platform::metrics::MetricConnection connection(kCTVMetricsComponent);
    auto container = connection.newContainer(kCTVFullSyncMetricID);
    if (!container) return;
    container->recordName = "OWDContavarFullSyncEvent";
    platform::protobuf::DataWriter writer;
    writer.writeUInt32(1, success ? 0 : 1);
    container->fields.set("result", platform::Value(std::uint64_t{success ? 0u : 1u}));
    if (success) {
      const std::uint64_t approximate = ZDTStatsLogger::lawyerRound2(count);
      const auto perSecond = static_cast<std::uint64_t>(rate > 0 ? rate : 0);
      writer.writeUInt64(2, approximate);
      writer.writeUInt64(3, perSecond);
      container->fields.set("approximateRecordCount", platform::Value(approximate));
      container->fields.set("recordsPerSecond", platform::Value(perSecond));
    }
    container->data = writer.takeData();
    if (!connection.submit(std::move(*container))) syncLog().error("Error submitting metrics.");
  });
}

}  // namespace contactssync
