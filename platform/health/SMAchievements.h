// The user's achievements as the health store keeps them: the definitions (built in, and the
// challenges of a downloaded definitions file under the device root), the earned awards
// ("Achievement" samples) and the viewed marks ("AchievementViewed" samples), read and
// written through the extended store.
//
// Contract:
// - A definitions file that does not read is logged and leaves the built-in definitions;
//   it never empties them.
// - A viewed mark is one saved sample: a process ended while saving leaves the award viewed
//   or not, never half of it. Marking an award that already carries a mark saves nothing.
// - The extended store's completions and change handlers run on the store's queue, never
//   inside the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/health/SMHealthStore.h"

namespace platform::health {

inline constexpr const char* kSMAchievementViewedType = "AchievementViewed";
inline constexpr const char* kSMAchievementDefinitionsPath = "/var/mobile/Library/Health/AchievementDefinitions.json";

struct SMAchievementDefinition {
  std::string identifier;
  std::string title;
  std::string achievedText;    // "You ..." once earned
  std::string unachievedText;  // how to earn it
  std::string shape = "circle";
  std::int64_t displayOrder = 0;
  bool hiddenWhileUnearned = false;  // its unearned visibility predicate
  bool isWorkoutAchievement = false;
  double goal = 1;
};

class SMAchievement;
class SMAchievementObserver {
 public:
  virtual ~SMAchievementObserver() = default;
  virtual void achievementProgressValueDidChange(SMAchievement&) {}
  virtual void achievementGoalValueDidChange(SMAchievement&) {}
};

class SMAchievement {
 public:
  // Nothing without a definition identifier.
  static std::shared_ptr<SMAchievement> make(const std::string& definitionIdentifier, std::optional<double> completedDate,
                                             std::optional<double> value, std::uint64_t workoutActivityType);
  std::shared_ptr<SMAchievement> copy() const;

  std::string definitionIdentifier;
  std::optional<double> completedDate;  // seconds since 1970; none while not earned
  std::optional<double> value;
  std::uint64_t workoutActivityType = 0;
  Uuid uuid;
  bool viewed = false;
  std::string title;  // of the definition, or the award's own when the definition is unknown
  std::string shape = "circle";

  double progressValue() const;
  double goalValue() const;
  // Both tell the observers (on the calling thread) when the value changes.
  void setProgressValue(double value);
  void setGoalValue(double value);
  void addObserver(const std::shared_ptr<SMAchievementObserver>& observer);
  void removeObserver(const SMAchievementObserver* observer);

  std::string localizedTitle() const;
  std::string localizedTitleWithIsWheelchairUser(bool wheelchair) const;
  std::string localizedDescriptionAchieved() const;
  std::string localizedDescriptionUnachieved() const;
  std::string localizedDescriptionWithNumberOfTimesAchieved(std::int64_t times) const;
  std::string localizedDescriptionFriendAchievedWithName(const std::string& name, bool wheelchair) const;
  std::string localizedShareDescriptionWithNumberOfTimesAchieved(std::int64_t times) const;

 private:
  mutable std::mutex mutex_;
  double progress_ = 0, goal_ = 0;
  std::vector<std::weak_ptr<SMAchievementObserver>> observers_;
};

class SMAchievementDefinitionLoader {
 public:
  // Loads on first use (built-in definitions, then the file under the device root).
  static std::shared_ptr<SMAchievementDefinitionLoader> sharedLoader();
  // Over these definitions and the file's text (tests; none for no file).
  SMAchievementDefinitionLoader(std::vector<SMAchievementDefinition> builtIn, std::optional<std::string> remoteText);

  std::vector<SMAchievementDefinition> allAchievementDefinitions() const;
  std::optional<SMAchievementDefinition> achievementDefinitionForIdentifier(const std::string& identifier) const;
  bool isDefinitionWithIdentifierLoaded(const std::string& identifier) const;
  bool isDefinitionWithIdentifierRemotelyDefined(const std::string& identifier) const;
  // The definition whose title is this (awards saved with a title only).
  std::optional<std::string> identifierForTitle(const std::string& title) const;
  // Reads the file again and tells the change handlers (on the calling thread).
  void reload();
  void addChangeHandler(std::function<void()> handler);

  static const std::set<std::string>& perWorkoutTypeDefinitionIdentifiers();
  static const std::set<std::string>& perMonthDefinitionIdentifiers();
  static const std::set<std::string>& suppressedDefinitionIdentifiers();
  static std::vector<SMAchievementDefinition> builtInDefinitions();
  // The challenges of a definitions file: {"definitions": [{"identifier", "title", ...}]}.
  static Result<std::vector<SMAchievementDefinition>> parseDefinitions(const std::string& text);

 private:
  void load(std::optional<std::string> remoteText);
  mutable std::mutex mutex_;
  std::vector<SMAchievementDefinition> builtIn_, all_;
  std::set<std::string> remote_;
  std::vector<std::function<void()>> changeHandlers_;
};

using SMAchievementPtr = std::shared_ptr<SMAchievement>;

class SMExtendedHealthStore {
 public:
  virtual ~SMExtendedHealthStore() = default;
  static std::shared_ptr<SMExtendedHealthStore> create(std::shared_ptr<SMHealthStore> store);

  virtual void setUnviewedAchievementDefinitionsChangedHandler(std::function<void()> handler) = 0;
  virtual void setAchievementsAddedOrRemovedHandler(std::function<void()> handler) = 0;
  // The list is none on failure.
  virtual void fetchAchievements(std::function<void(std::optional<std::vector<SMAchievementPtr>>, std::optional<Error>)> done) = 0;
  virtual void fetchUnviewedAchievementDefinitionIdentifiers(std::function<void(std::vector<std::string>)> done) = 0;
  virtual void fetchHiddenUnearnedAchievementDefinitionIdentifiersAmongIdentifiers(
      std::vector<std::string> identifiers, std::function<void(std::optional<std::vector<std::string>>, std::optional<Error>)> done) = 0;
  virtual void markAchievementDefinitionIdentifierAlertViewed(const std::string& identifier,
                                                              std::function<void(bool, std::optional<Error>)> done) = 0;
  virtual void markAchievementAsViewed(const SMAchievementPtr& achievement,
                                       std::function<void(SMAchievementPtr, std::optional<Error>)> done) = 0;
  virtual void progressAchievementWithIdentifier(const std::string& identifier, std::function<void(SMAchievementPtr)> done) = 0;
};

// An award sample as an achievement: its definition from the metadata "definition" or its
// title, its value from "value", its workout type from "workoutType".
SMAchievementPtr SMAchievementFromSample(const SMSample& sample, const SMAchievementDefinitionLoader& loader);

}  // namespace platform::health
