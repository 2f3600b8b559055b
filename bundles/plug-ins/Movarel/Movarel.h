// Movarel, the data migrator's plug-in for the data class "Fitness": after a system
// upgrade it moves the outdoor running and walking workouts' default pace metric to the
// average pace, points the achievement assets at the production server on internal
// installs, and replaces a breathing reminder frequency that is no longer offered by 18000,
// which it sends to the paired watch.
//
// Contract:
// - performMigration() runs the three steps in order and answers once all are done: the
//   assets step waits (a bounded while) for health-service's answer, and its failure makes
//   the migration fail, with "FWActivityAssetsMigrationToProductionURLCompleted" left unset.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "tools/data-migrator/host/DMDataClassMigrator.h"

namespace movarel {

inline constexpr const char* kMovarelDataClass = "Fitness";
inline constexpr const char* kCalmiraDomain = "com.orvek.Calmira";
inline constexpr const char* kReminderFrequencyKey = "ReminderFrequency";
inline constexpr std::int64_t kSupportedDefaultReminderFrequency = 18000;
inline constexpr const char* kAssetsMigratedDefault = "FWActivityAssetsMigrationToProductionURLCompleted";
// The migrator's own defaults domain.
inline constexpr const char* kMovarelDefaultsDomain = "com.orvek.DataMigrator";
inline constexpr const char* kAchievementAssetsURLKey = "AchievementAssetsServerURL";
inline constexpr const char* kProductionAssetsURL = "https://achievements.fitness.orvek.example/assets";

// The breathing reminder frequencies the watch offers (seconds).
const std::vector<std::int64_t>& supportedReminderFrequencies();

struct MovarelPlatform {
  std::function<bool()> isInternalInstall;
  std::function<bool()> isHealthDataAvailable;
  // Sets the achievement assets' server in health-service; `done` gets the error or none.
  std::function<void(const std::string& url, std::function<void(std::optional<platform::Error>)> done)> setAssetsURL;
  double assetsTimeout = 30;
  // Sends keys of a phone domain to the paired watch.
  std::function<void(const std::string& domain, const std::vector<std::string>& keys)> syncToWatch;
  std::function<void(const std::string& line)> log;

  static MovarelPlatform system();
};

class Movarel : public datamigrator::DMDataClassMigrator {
 public:
  explicit Movarel(MovarelPlatform platform = MovarelPlatform::system());
  std::string dataClassName() const override { return kMovarelDataClass; }
  bool performMigration() override;

  bool migrateDefaultPaceForOutdoorRunningAndWalking();
  bool updateActivityAssetsURLToProduction();
  bool migrateUnsupportedCalmiraReminderFrequency();

 private:
  MovarelPlatform platform_;
};

}  // namespace movarel
