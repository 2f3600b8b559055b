// The model of the achievements tab: the store's earned awards merged with a placeholder
// for every definition not yet earned, counted per definition and variant, split into the
// challenges (section 0) and the built-in awards (section 1), each in display order; the
// unread count of the tab's badge; viewed marks; progress and goal values for the detail.
//
// Contract:
// - Everything here runs on the main queue; the build, split, sort and preload of a load run
//   on the store's queue over values that are only replaced whole.
// - A load that fails keeps both sections as they were and tells the failure handler, so the
//   screen can stop its spinner and ask again.
// - The unread count never goes below zero; an unchanged count tells nobody.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/health/SMAchievements.h"
#include "platform/ui/Table.h"

namespace fitness {

using platform::health::SMAchievement;
using platform::health::SMAchievementDefinitionLoader;
using platform::health::SMAchievementPtr;
using platform::health::SMExtendedHealthStore;
using platform::ui::NSIndexPath;

class CountedAchievement {
 public:
  explicit CountedAchievement(SMAchievementPtr achievement);
  void addAchievement(SMAchievementPtr achievement);
  void replaceTopAchievementWithAchievement(SMAchievementPtr achievement);
  const SMAchievementPtr& topAchievement() const { return sorted_.back(); }
  const std::vector<SMAchievementPtr>& sortedAchievements() const { return sorted_; }
  const std::string& definitionIdentifier() const { return definition_; }
  std::uint64_t activityType() const { return activityType_; }
  std::uint64_t numberOfTimesEarned() const { return earned_; }

 private:
  std::string definition_;
  std::uint64_t activityType_ = 0;
  std::uint64_t earned_ = 0;
  std::vector<SMAchievementPtr> sorted_;
};
using CountedAchievementPtr = std::shared_ptr<CountedAchievement>;

class AchievementsViewControllerDataSource : public std::enable_shared_from_this<AchievementsViewControllerDataSource> {
 public:
  struct Options {
    std::shared_ptr<SMAchievementDefinitionLoader> loader;  // the shared loader when none
    std::string timeZone = "UTC";
    std::function<std::int64_t()> displayState;  // the preference when none
  };
  static std::shared_ptr<AchievementsViewControllerDataSource> create(std::shared_ptr<SMExtendedHealthStore> store,
                                                                      Options options);
  ~AchievementsViewControllerDataSource();

  long numberOfAchievementsInSection(long section) const;
  SMAchievementPtr achievementAtIndexPath(NSIndexPath path) const;
  std::optional<NSIndexPath> indexPathOfAchievement(const SMAchievementPtr& achievement) const;
  // The earned award of that sample, with the times its definition was earned; nothing when
  // the grid does not hold it (not loaded yet, or gone).
  std::pair<SMAchievementPtr, std::uint64_t> earnedAchievementWithUUID(const platform::Uuid& uuid) const;
  std::uint64_t numberOfTimesAchievementAtIndexPathWasEarned(NSIndexPath path) const;
  bool hasLoaded() const { return loaded_; }

  using Preload = std::function<void(const SMAchievementPtr&, std::int64_t timesEarned)>;
  void reloadAchievements(Preload preload, std::function<void(const std::vector<SMAchievementPtr>&)> completion,
                          std::function<void()> failure = {});
  void markAchievementAsViewed(const SMAchievementPtr& achievement,
                               std::function<void(SMAchievementPtr, std::optional<NSIndexPath>)> completion);
  bool hasBadgeAssetsForAchievement(const SMAchievement& achievement) const;
  void getProgressGoalValuesForAchievement(const SMAchievementPtr& achievement, std::function<void(double, double)> completion);

  std::int64_t unreadCount() const { return unreadCount_; }
  void setUnreadCount(std::int64_t count) { unreadCount_ = count; }
  std::function<void(AchievementsViewControllerDataSource&)> unreadCountChangedHandler;
  std::function<void(AchievementsViewControllerDataSource&)> achievementsChangedHandler;

  // Unix seconds; both ends belong to the range.
  std::pair<double, double> perfectMonthBadgeAvailabilityRange() const;
  void setPerfectMonthBadgeAvailabilityRange(std::pair<double, double> range);
  std::set<std::string> unviewedDefinitionIdentifiers() const;

  // The key that merges awards into one entry.
  std::string typeKeyForAchievement(const SMAchievement& achievement) const;
  static std::optional<double> valueForUnearnedDefinitionIdentifier(const std::string& identifier, bool nowInPerfectMonthRange,
                                                                    double now);
  std::vector<SMAchievementPtr> allPossibleAchievements() const;

  // Stand-ins for the system's notifications (tests and the app's observers call them).
  void dayChanged();
  void achievementDefinitionsChanged() { reloadRequest(); }
  void timeZoneChanged();
  void achievementsDisplayStateChanged() { reloadRequest(); }
  void reloadUnviewedAchievementDefinitions();

 private:
  AchievementsViewControllerDataSource(std::shared_ptr<SMExtendedHealthStore> store, Options options);
  void start();
  void reloadRequest();
  void setUnreadCountNotifying(std::int64_t count);
  bool hasBadgeAssetsForAchievementThumbnail(const SMAchievement& achievement) const;
  bool inPerfectMonthRange(double t) const;
  void build(std::vector<SMAchievementPtr> earned, std::function<void(std::vector<CountedAchievementPtr>)> done) const;
  const CountedAchievementPtr* entryAt(NSIndexPath path) const;

  std::shared_ptr<SMExtendedHealthStore> store_;
  std::shared_ptr<SMAchievementDefinitionLoader> loader_;
  std::string timeZone_;
  std::function<std::int64_t()> displayState_;
  std::optional<std::vector<CountedAchievementPtr>> challenges_, achievements_;
  bool loaded_ = false;
  std::int64_t unreadCount_ = 0;
  mutable std::mutex mutex_;  // the two values the store's queue reads
  std::set<std::string> unviewed_;
  mutable std::optional<std::pair<double, double>> range_;
  std::vector<std::uint64_t> tokens_;
  int displayToken_ = -1;
};

}  // namespace fitness
