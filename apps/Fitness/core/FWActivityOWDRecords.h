// The activity app's diagnostic records for the metrics service (component 67): a tab
// visit (0x430001), a share (0x430002) and a change of the friend list (0x430005). Varint
// fields with presence flags, written in field order; reading skips unknown fields and
// stops at an end-group key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace fitness {

// The component number is also the upper half of each metric ID below: 67 is 0x43, and (67 << 16)
// | 1 gives 0x430001. A change of the component has to change the three IDs too if that relation
// is to hold.
inline constexpr std::uint16_t kFitnessDiagnosticsComponent = 67;
inline constexpr std::uint32_t kFWTabVisitMetricID = 0x430001;
inline constexpr std::uint32_t kFWShareMetricID = 0x430002;
inline constexpr std::uint32_t kFWFriendChangeMetricID = 0x430005;

// The records store plain 32-bit integers and their setters check no range, so a number outside
// these lists is kept as given. Here 0 is a real choice, ActivityTab_History, and also what tab()
// returns for an unset field.
enum ActivityTab : std::int32_t { ActivityTab_History = 0, ActivityTab_Workouts = 1, ActivityTab_Achievements = 2, ActivityTab_Sharing = 3 };
enum VisitDuration : std::int32_t { LessThan_5 = 0, Range_5_60 = 1, MoreThan_60 = 2 };
enum ShareItem : std::int32_t { ShareItemRings = 0, ShareItemWorkout = 1, ShareItemAchievement = 2 };
enum ShareDestination : std::int32_t { ShareDestinationOther = 0, ShareDestinationEmail = 1, ShareDestinationMessages = 2 };
// Numbering starts at 1, so 0 names no action, and action() falls back to 1 rather than to 0.
enum FriendAction : std::int32_t { Action_Add = 1, Action_Remove = 2, Action_Hide = 3, Action_Unhide = 4 };

// These take the raw integer that the getters return, so a stored number needs no cast to its enum
// first.
std::string tabAsString(std::int32_t value);
std::string visitDurationAsString(std::int32_t value);
std::string itemAsString(std::int32_t value);
std::string shareDestinationAsString(std::int32_t value);
std::string friendActionAsString(std::int32_t value);

// The getters fold an unset field into 0 or false and the class offers no has-method, so through
// tab() a call of setTab(0) and no call at all read the same.
class FWActivityOWDActivityCompanionTabVisitEvent final : public platform::protobuf::Codable {
 public:
  void setTab(std::int32_t v) { tab_.set(v); }
  std::int32_t tab() const { return tab_.has() ? tab_.value() : 0; }
  void setVisitDuration(std::int32_t v) { visitDuration_.set(v); }
  std::int32_t visitDuration() const { return visitDuration_.has() ? visitDuration_.value() : 0; }
  void setDidScroll(bool v) { didScroll_.set(v); }
  // has() is tested first, so value() is read only from a field that was set; unset and set to
  // false both give false.
  bool didScroll() const { return didScroll_.has() && didScroll_.value(); }
  void setChildViewVisits(std::int64_t v) { childViewVisits_.set(v); }
  std::int64_t childViewVisits() const { return childViewVisits_.has() ? childViewVisits_.value() : 0; }

  std::string className() const override { return "FWActivityOWDActivityCompanionTabVisitEvent"; }
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  platform::protobuf::OptionalField<std::uint64_t> timestamp_;
  platform::protobuf::OptionalField<std::int32_t> tab_;
  platform::protobuf::OptionalField<std::int32_t> visitDuration_;
  platform::protobuf::OptionalField<bool> didScroll_;
  platform::protobuf::OptionalField<std::int64_t> childViewVisits_;
};

class FWActivityOWDActivityCompanionShareEvent final : public platform::protobuf::Codable {
 public:
  void setItem(std::int32_t v) { item_.set(v); }
  // Gives 0 for an unset item, the same number as ShareItemRings, and there is no has-method here
  // to tell the two apart.
  std::int32_t item() const { return item_.has() ? item_.value() : 0; }
  void setShareDestination(std::int32_t v) { shareDestination_.set(v); }
  // Tells an unset destination from ShareDestinationOther, since shareDestination() returns 0 for
  // both. Ask this before treating 0 as a recorded choice.
  bool hasShareDestination() const { return shareDestination_.has(); }
  std::int32_t shareDestination() const { return shareDestination_.has() ? shareDestination_.value() : 0; }

  std::string className() const override { return "FWActivityOWDActivityCompanionShareEvent"; }
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  platform::protobuf::OptionalField<std::uint64_t> timestamp_;
  platform::protobuf::OptionalField<std::int32_t> item_;
  platform::protobuf::OptionalField<std::int32_t> shareDestination_;
};

class FWActivityOWDActivityCompanionFriendChangeEvent final : public platform::protobuf::Codable {
 public:
  void setAction(std::int32_t v) { action_.set(v); }
  // The fallback is 1, unlike the 0 of the other getters: an event on which no action was set
  // reads as Action_Add.
  std::int32_t action() const { return action_.has() ? action_.value() : Action_Add; }
  void setDaysSinceFriendAdded(std::int64_t v) { daysSinceFriendAdded_.set(v); }
  // A count of 0 can be set on purpose, and daysSinceFriendAdded() also gives 0 when nothing was
  // set; this call separates the two.
  bool hasDaysSinceFriendAdded() const { return daysSinceFriendAdded_.has(); }
  std::int64_t daysSinceFriendAdded() const { return daysSinceFriendAdded_.has() ? daysSinceFriendAdded_.value() : 0; }

  std::string className() const override { return "FWActivityOWDActivityCompanionFriendChangeEvent"; }
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  platform::protobuf::OptionalField<std::uint64_t> timestamp_;
  platform::protobuf::OptionalField<std::int32_t> action_;
  platform::protobuf::OptionalField<std::int64_t> daysSinceFriendAdded_;
};

}  // namespace fitness
