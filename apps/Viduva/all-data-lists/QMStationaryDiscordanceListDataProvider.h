// The all-data list of stationary discordance events (display type 101): each event's
// row shows the range of the heart rates recorded during it.
//
// Contract:
// - Before a page reaches the list, one heart-rate query per event runs, all at once;
//   the page goes on once, after the last of them answered. Each answer annotates only
//   its own event, in memory: the range text goes into the event's metadata under
//   kQMDiscordanceMinMaxHeartRateKey, and nothing is written to the store.
// - A page the store refused goes on with no samples and without heart-rate queries.
// - A heart-rate query that fails or finds nothing leaves its event without a range; the
//   row then shows "HEART_RATE_NO_VALUE".
// - An event pushed by the store is listed only after the list was collected again, so
//   no row ever stands without its range having been asked for.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"

namespace viduva {

inline constexpr long kQMStationaryDiscordanceDisplayType = 101;
inline constexpr long kQMHeartRateDisplayType = 6;
inline constexpr const char* kQMDiscordanceMinMaxHeartRateKey = "_SMPrivateMetadataKeyDiscordanceMinMaxHeartRate";

class QMStationaryDiscordanceListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  std::vector<std::string> sampleTypes() override;
  // "LONG_BEATS_PER_MINUTE" once any event is listed, else empty.
  std::string titleForSection(long section) override;
  std::string textForObject(long section, long row) override;
  void updateControllerDidReceiveUpdateForType(const std::string& type, const std::vector<platform::health::SMSample>& added,
                                               const std::vector<platform::Uuid>& deleted) override;
  // The "SHOW_ALL_DATA_MIN_MAX" text of the readings (both ends also when equal); none
  // for no readings.
  static std::optional<std::string> minMaxHeartStringForHeartRates(const std::vector<platform::health::SMSample>& rates);
  // The event's range text, or "HEART_RATE_NO_VALUE".
  static std::string valueTextForEvent(const platform::health::SMSample& event);
  std::size_t heartRateQueries() const { return heartRateQueries_.load(); }

 protected:
  void annotatePage(std::vector<platform::health::SMSample> page,
                    std::function<void(std::vector<platform::health::SMSample>)> done) override;

 private:
  std::atomic<std::size_t> heartRateQueries_{0};
};

}  // namespace viduva
