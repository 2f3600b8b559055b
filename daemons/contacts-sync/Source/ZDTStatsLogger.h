// quivard's statistics: a logger that hands recorded values and events, one at a time and
// in order, to its adaptors on a background queue, the adaptor that turns them into
// counters of the metrics and counters service, and the full-sync metric record.
//
// Contract:
// - Keys become "<service name><key>" (for quivard "com.orvek.contavar.<key>"). A value is
//   a sample of that distribution; for the keys "transitMillis" and "transitSize" it also
//   counts in its bucket ("<full key>.<bucket>"). An event adds 1 to the scalar counter.
// - Recording never waits; every recording and registration runs on the logger's queue.
// - Nothing here writes a file of its own: the counters go through the metrics service,
//   whose records file only its owner may read.
#pragma once

#include <cstdint>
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

inline constexpr std::uint16_t kCTVMetricsComponent = 56;
inline constexpr std::uint32_t kCTVFullSyncMetricID = 0x380000;

// The full-sync metric record "OWDContavarFullSyncEvent": result (0 success, 1 failure),
// and on success the objects sent (two leading digits) and the rate (whole records per
// second). Submitted on a background queue; the process is kept alive until it is.
void CTVReportFullSyncSuccess(bool success, std::uint64_t count, double rate);

}  // namespace contactssync
