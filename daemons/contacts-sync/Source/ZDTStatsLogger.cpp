/*
 * Sends recorded statistics from any caller to a set of adaptors, and times a full sync. A logger
 * call copies its arguments into a block on a serial queue; there each adaptor turns the value
 * into counters or a line of a file. The adaptor map is touched only on that queue, which is why
 * it has no lock. Timings of a full sync gather in a separate object and reach the logger in one
 * go when the sync stops. The full-sync record bypasses logger and adaptors and goes straight to
 * the metrics connection.
 */
#include "daemons/contacts-sync/Source/ZDTStatsLogger.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "daemons/contacts-sync/Source/CTVSyncEngine.h"
#include "daemons/contacts-sync/Source/CTVSyncLog.h"
#include "platform/launch/SharedInstance.h"
#include "platform/base/Files.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"
#include "platform/protobuf/DataWriter.h"

namespace contactssync {
namespace {

// The slot is a function-local static, so it is built on first use and cannot be reached before it
// exists, whatever the order of static initialisation.
platform::launch::SharedInstance<ZDTStatsLogger>& statsLoggerSlot() {
  static platform::launch::SharedInstance<ZDTStatsLogger> slot("ZDTStatsLogger");
  return slot;
}

}  // namespace

ZDTStatsLogger::ZDTStatsLogger(std::string serviceName, platform::dispatch::QoS qos)
    : serviceName_(std::move(serviceName)), queue_(platform::dispatch::Queue::serial("ZDTStatsLogging", qos)) {}

void ZDTStatsLogger::registerSharedInstance(std::shared_ptr<ZDTStatsLogger> logger) { statsLoggerSlot().set(logger); }

std::shared_ptr<ZDTStatsLogger> ZDTStatsLogger::sharedInstance() { return statsLoggerSlot().get(); }

void ZDTStatsLogger::registerAdaptor(std::shared_ptr<ZDTStatsAdaptor> adaptor) {
  auto transaction = platform::launch::createTransaction("ZDTStatsLogging");
  // The block holds the logger, the adaptor and the transaction, so all three live until it has
  // run. shared_from_this() needs a logger owned by a shared_ptr; on one made on the stack it
  // throws std::bad_weak_ptr.
  queue_->async([self = shared_from_this(), adaptor = std::move(adaptor), transaction] {
    self->loggers_[adaptor->name()] = adaptor;
  });
}

void ZDTStatsLogger::recordValue(std::uint64_t value, const std::string& key) {
  auto transaction = platform::launch::createTransaction("ZDTStatsLogging");
  queue_->async([self = shared_from_this(), value, key, transaction] {
    // The map is ordered by name, so adaptors are called in name order, not in the order of
    // registration. The key is passed bare; an adaptor that wants the service name in front adds
    // it itself.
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
  // The queue is serial, so this empty block gets its turn only after the blocks queued before it
  // have finished.
  queue_->sync([] {});
}

std::uint64_t ZDTStatsLogger::lawyerRound2(std::uint64_t v) {
  std::uint64_t m = 1, n = v;
  // Both digits come from dividing the original v, so nothing is rounded up: 4567 gives n = 456,
  // then 45 with m = 100, and returns 4500. The product never exceeds v and so cannot overflow; 0
  // stays 0.
  while (n >= 100) {
    m *= 10;
    n = v / m;
  }
  return n * m;
}

double ZDTStatsLogger::machAbsoluteTime() {
  // The epoch of this clock is arbitrary, so only differences between two readings mean a
  // duration; it does not jump when the wall clock is set.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint64_t ZDTStatsLogger::machAbsoluteTimeNanoSeconds() {
  return static_cast<std::uint64_t>(machAbsoluteTime() * 1e9);
}

const std::string& ZDTStatsLogger::pidString() {
  // Made once per process and reused; the name of the statistics file is built from it.
  static const std::string pid = std::to_string(::getpid());
  return pid;
}

std::uint64_t ZDTStatsLogger::currentRss() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  // The fields are counted in pages and the resident size is the second, so the first is read only
  // to get past it. With pages of 4096 bytes, 1000 resident pages give 4096000.
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t ZDTStatsLogger::peakRss() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // Linux reports ru_maxrss in kilobytes, hence the factor to get bytes like currentRss().
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

std::string ZDTStatsLogger::rssString() {
  return std::to_string(currentRss()) + "/" + std::to_string(peakRss());
}

std::string ZDTStatsLogger::loadAverageString() {
  double load[1];
  // getloadavg returns how many samples it stored, or -1, so anything but 1 means there is no
  // figure.
  if (::getloadavg(load, 1) != 1) return "-1.0";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", load[0]);
  return text;
}

// Limits are in milliseconds and inclusive, labels in seconds: 1000 is "0_1", 1001 is "1_2". The
// tests must stay in rising order, since the first that fits decides.
const char* CTVTlmdStats::millisBucket(std::uint64_t v) {
  if (v <= 1000) return "0_1";
  if (v <= 2000) return "1_2";
  if (v <= 5000) return "2_5";
  if (v <= 8000) return "5_8";
  if (v <= 10000) return "8_10";
  if (v <= 20000) return "10_20";
  return "over20";
}

// Limits are inclusive here too: 256 is "0_256" and 257 is "257_512". Of the sizes above 16384,
// 20000 counts in "8193_32768" and 40000 in "8193_65536"; the ranges in those labels overlap, but
// each size is counted once.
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
  // Other keys get no bucket and leave only a sample. A "transitMillis" of 1500 adds 1 to
  // "<service name>transitMillis.1_2" and is also pushed as a sample of the key itself.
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
    // Made by the first report and shared by later ones.
    static const platform::metrics::MetricConnection connection(kCTVMetricsComponent);
    auto container = connection.newContainer(kCTVFullSyncMetricID);
    if (!container) return;
    container->recordName = "OWDContavarFullSyncEvent";
    platform::protobuf::DataWriter writer;
    // Each figure is written twice, as a numbered protobuf field and as a named field of the
    // container; the two must be kept in step.
    writer.writeUInt32(1, success ? 0 : 1);
    container->fields.set("result", platform::Value(std::uint64_t{success ? 0u : 1u}));
    if (success) {
      const std::uint64_t approximate = ZDTStatsLogger::lawyerRound2(count);
      // The fraction is dropped, so 12.9 becomes 12. A negative or NaN rate fails the comparison
      // and becomes 0, which keeps the cast defined.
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

namespace contactssync {

// ---- CTVFileStats ----

std::filesystem::path CTVFileStats::folder() { return platform::files::devicePath("/var/mobile/Library/Logs/Contavar"); }

CTVFileStats::~CTVFileStats() {
  if (fd_ >= 0) ::close(fd_);
}

void CTVFileStats::recordValue(const ZDTStatsLogger&, std::uint64_t value, const std::string& key) {
  if (!opened_) {
    // Set before the attempt, so a failed open is logged once and not tried again; later values
    // are then dropped silently.
    opened_ = true;
    std::error_code ec;
    std::filesystem::create_directories(folder(), ec);
    // Owner only, folder and file alike: statistics of a person's sync are theirs.
    ::chmod(folder().c_str(), 0700);
    const std::filesystem::path path = folder() / ("statlog-" + ZDTStatsLogger::pidString() + ".tsv");
    // The file starts empty even if an earlier process had the same pid, and a symbolic link in
    // its place makes the open fail.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) syncLog().error("The statistics file cannot be opened");
  }
  if (fd_ < 0) return;
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%f\t", ZDTStatsLogger::machAbsoluteTime());
  const std::string line = prefix + key + "\t" + std::to_string(value) + "\n";
  if (::write(fd_, line.data(), line.size()) < 0) syncLog().error("The statistics file cannot be written");
}

// ---- AStat, CTVFullSyncStats ----

void AStat::record(double x) {
  amt_ += x;
  count_ += 1;
  // Two separate tests, because a first sample of 7 has to become both the largest and the
  // smallest.
  if (x > max_) max_ = x;
  if (x < min_) min_ = x;
}

// Fractions are cut, so a mean of 5.33 is recorded as 5. Without a shared logger the figures are
// dropped.
void AStat::logIt() const {
  auto logger = ZDTStatsLogger::sharedInstance();
  if (!logger) return;
  logger->recordValue(static_cast<std::uint64_t>(min_), name_ + "MinMillis");
  logger->recordValue(static_cast<std::uint64_t>(mean()), name_ + "MeanMillis");
  logger->recordValue(static_cast<std::uint64_t>(max_), name_ + "MaxMillis");
  logger->recordValue(static_cast<std::uint64_t>(amt_), name_ + "TotalMillis");
}

namespace {
// Held by whoever started the sync's timings, not by the process: timings nobody holds
// any more are no one's to record into.
std::mutex fullSyncMutex;
std::weak_ptr<CTVFullSyncStats>& fullSyncShared() {
  static std::weak_ptr<CTVFullSyncStats> stats;
  return stats;
}
}  // namespace

std::shared_ptr<CTVFullSyncStats> CTVFullSyncStats::start() {
  auto stats = std::make_shared<CTVFullSyncStats>();
  stats->startTime_ = ZDTStatsLogger::machAbsoluteTime();
  std::lock_guard lock(fullSyncMutex);
  // Published only after the start time is set. A second start() takes the place over, while the
  // earlier holder keeps its own object.
  fullSyncShared() = stats;
  return stats;
}

std::shared_ptr<CTVFullSyncStats> CTVFullSyncStats::sharedInstance() {
  std::lock_guard lock(fullSyncMutex);
  // Null before any start(), after stop(), or once the last holder has let go.
  return fullSyncShared().lock();
}

void CTVFullSyncStats::stop() {
  endTime_ = ZDTStatsLogger::machAbsoluteTime();
  dqSave_.logIt();
  vCardParse_.logIt();
  flush_.logIt();
  if (auto logger = ZDTStatsLogger::sharedInstance()) {
    // Clock readings are in seconds: 1.5 s apart is recorded as 1500.
    logger->recordValue(static_cast<std::uint64_t>((endTime_ - startTime_) * 1000), "fullSyncTimeMillis");
  }
  std::lock_guard lock(fullSyncMutex);
  // Cleared only if the place is still this object's, so that stopping an older sync does not drop
  // the timings of one started since.
  if (fullSyncShared().lock().get() == this) fullSyncShared().reset();
}

}  // namespace contactssync
