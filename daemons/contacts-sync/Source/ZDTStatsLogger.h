// quivard's statistics: a logger that hands recorded values and events, one at a time and
// in order, to its adaptors on a background queue, the adaptor that turns them into
// counters of the metrics and counters service, and the full-sync metric record.
//
// Contract:
// - Keys become "<service name><key>" (for quivard "com.orvek.contavar.<key>"). A value is
//   a sample of that distribution; for the keys "transitMillis" and "transitSize" it also
//   counts in its bucket ("<full key>.<bucket>"). An event adds 1 to the scalar counter.
// - Recording never waits; every recording and registration runs on the logger's queue.
// - The counters go through the metrics service, whose records file only its owner may
//   read. The file adaptor (registered by nobody in the daemon) keeps its folder and file
//   to their owner as well: what a sync did is nobody else's to read or to change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

namespace contactssync {

class ZDTStatsLogger;

class ZDTStatsAdaptor {
 public:
  virtual ~ZDTStatsAdaptor() = default;
  virtual std::string name() const = 0;
  virtual void recordValue(const ZDTStatsLogger& logger, std::uint64_t value, const std::string& key) = 0;
  virtual void recordEvent(const ZDTStatsLogger& logger, const std::string& key) = 0;
};

class ZDTStatsLogger : public std::enable_shared_from_this<ZDTStatsLogger> {
 public:
  explicit ZDTStatsLogger(std::string serviceName,
                          platform::dispatch::QoS qos = platform::dispatch::QoS::Background);
  // The process's logger is the one the daemon made and registered, while the daemon
  // holds it; nothing before.
  static void registerSharedInstance(std::shared_ptr<ZDTStatsLogger> logger);
  static std::shared_ptr<ZDTStatsLogger> sharedInstance();

  // An adaptor of the same name is replaced.
  void registerAdaptor(std::shared_ptr<ZDTStatsAdaptor> adaptor);
  void recordValue(std::uint64_t value, const std::string& key);
  void recordEvent(const std::string& key);
  // Waits until everything recorded before has reached the adaptors.
  void flush();

  // v cut to its two leading digits: 12345 → 12000, 999 → 990, 99 → 99.
  static std::uint64_t lawyerRound2(std::uint64_t v);
  const std::string& serviceName() const { return serviceName_; }
  // Seconds of the monotonic clock, and the same in whole nanoseconds.
  static double machAbsoluteTime();
  static std::uint64_t machAbsoluteTimeNanoSeconds();
  static const std::string& pidString();
  // Resident and peak resident size in bytes; 0 when they cannot be read.
  static std::uint64_t currentRss();
  static std::uint64_t peakRss();
  static std::string rssString();
  // The one-minute load average ("%.1f"), or "-1.0".
  static std::string loadAverageString();

 private:
  std::string serviceName_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::map<std::string, std::shared_ptr<ZDTStatsAdaptor>> loggers_;  // on queue_
};

// The metrics and counters service's adaptor.
class CTVTlmdStats final : public ZDTStatsAdaptor {
 public:
  std::string name() const override { return "CTVTlmdStats"; }
  void recordValue(const ZDTStatsLogger& logger, std::uint64_t value, const std::string& key) override;
  void recordEvent(const ZDTStatsLogger& logger, const std::string& key) override;
  // The bucket of a duration in milliseconds and of a size in bytes.
  static const char* millisBucket(std::uint64_t millis);
  static const char* sizeBucket(std::uint64_t bytes);
};

// Writes each value as a line "<monotonic seconds>\t<key>\t<value>" into
// "/var/mobile/Library/Logs/Contavar/statlog-<pid>.tsv" under the device root; the file is
// made on the first value. Events are not written.
class CTVFileStats final : public ZDTStatsAdaptor {
 public:
  ~CTVFileStats() override;
  std::string name() const override { return "CTVFileStats"; }
  void recordValue(const ZDTStatsLogger& logger, std::uint64_t value, const std::string& key) override;
  void recordEvent(const ZDTStatsLogger&, const std::string&) override {}
  static std::filesystem::path folder();

 private:
  int fd_ = -1;
  bool opened_ = false;
};

// Sum, count, extremes and mean of one timing, logged in milliseconds.
class AStat {
 public:
  explicit AStat(std::string name) : name_(std::move(name)) {}
  void record(double x);
  double mean() const { return count_ == 0 ? 0 : amt_ / count_; }
  double amt() const { return amt_; }
  double count() const { return count_; }
  double max() const { return max_; }
  double min() const { return min_; }
  const std::string& name() const { return name_; }
  // "<name>MinMillis", "<name>MeanMillis", "<name>MaxMillis", "<name>TotalMillis" on the shared logger.
  void logIt() const;

 private:
  std::string name_;
  double amt_ = 0, count_ = 0;
  double max_ = 2.2250738585072014e-308;
  double min_ = 1.7976931348623157e308;
};

// The timings of one full sync; start() makes the shared instance, held by the caller until
// stop(), which logs it and drops it from the shared place.
class CTVFullSyncStats {
 public:
  static std::shared_ptr<CTVFullSyncStats> start();
  static std::shared_ptr<CTVFullSyncStats> sharedInstance();
  void recordDQSaveTime(double millis) { dqSave_.record(millis); }
  void recordVCardParseTime(double millis) { vCardParse_.record(millis); }
  void recordFlushTime(double millis) { flush_.record(millis); }
  void stop();
  const AStat& dqSave() const { return dqSave_; }
  double startTime() const { return startTime_; }
  double endTime() const { return endTime_; }

 private:
  AStat dqSave_{"dqSave"}, vCardParse_{"vCardParse"}, flush_{"flush"};
  double startTime_ = 0, endTime_ = 0;
};

inline constexpr std::uint16_t kCTVMetricsComponent = 56;
inline constexpr std::uint32_t kCTVFullSyncMetricID = 0x380000;

// The full-sync metric record "OWDContavarFullSyncEvent": result (0 success, 1 failure),
// and on success the objects sent (two leading digits) and the rate (whole records per
// second). Submitted on a background queue; the process is kept alive until it is.
void CTVReportFullSyncSuccess(bool success, std::uint64_t count, double rate);

}  // namespace contactssync
