/*
 * Turns three event records, for a tab visit, a share and a friend change, into protobuf bytes and
 * back, and into dictionaries with readable names. Fields carry their own presence mark, and
 * writing, printing and merging pass over those that are absent. The readFrom methods share
 * readVarints, which walks the stream and hands values to a switch on the field number. Those
 * numbers must agree with the ones in writeTo, and a new field has to be added to every method
 * that lists the fields.
 */
#include "apps/Fitness/core/FWActivityOWDRecords.h"

#include <utility>

namespace fitness {

namespace pb = platform::protobuf;
using platform::Dictionary;
using platform::Value;

namespace {

using Names = std::initializer_list<std::pair<std::int32_t, const char*>>;
// The numbers are what goes on the wire and the texts appear in dictionaries, so renumbering an
// entry would change the meaning of records already written. The lists stand at namespace scope,
// which keeps their backing arrays alive when nameOf takes one by value.
constexpr Names kTabs = {{0, "ActivityTab_History"}, {1, "ActivityTab_Workouts"}, {2, "ActivityTab_Achievements"},
                         {3, "ActivityTab_Sharing"}};
constexpr Names kDurations = {{0, "LessThan_5"}, {1, "Range_5_60"}, {2, "MoreThan_60"}};
constexpr Names kItems = {{0, "Rings"}, {1, "Workout"}, {2, "Achievement"}};
constexpr Names kDestinations = {{0, "Other"}, {1, "Email"}, {2, "Messages"}};
// Numbering starts at 1, so an action of 0 prints as "(unknown: 0)".
constexpr Names kFriendActions = {{1, "Action_Add"}, {2, "Action_Remove"}, {3, "Action_Hide"}, {4, "Action_Unhide"}};

// An unlisted number stays visible in the text: 7 gives "(unknown: 7)".
std::string nameOf(Names names, std::int32_t value) {
  for (const auto& [known, name] : names)
    if (known == value) return name;
  return "(unknown: " + std::to_string(value) + ")";
}

// Reads varint fields into `set(field, value)`; others are skipped by their wire type.
template <class Set>
bool readVarints(pb::DataReader& reader, Set set) {
  while (reader.hasMore() && !reader.hasError()) {
    // A key packs the field number above a three-bit wire type: 24 is field 3 with type 0, a
    // varint.
    const std::uint64_t key = reader.readVarint();
    // Wire type 4 closes a group. It ends the reading without counting as an error, so the result
    // is still true if the reader reports none.
    if (reader.hasError() || (key & 7) == 4) break;
    const std::uint64_t field = key >> 3;
    // The value is read as a varint only under wire type 0. A known field number that arrives with
    // another type does not reach set and goes to skipField.
    if ((key & 7) == 0 && set(field, reader.readVarint())) continue;
    // The range is checked before the cast, which would otherwise cut a large number down to its
    // low 32 bits and name a different field.
    if (field > 0xFFFFFFFFu || !reader.skipField(pb::Tag{static_cast<std::uint32_t>(field), static_cast<pb::WireType>(key & 7)}))
      return false;
  }
  return !reader.hasError();
}

}  // namespace

std::string tabAsString(std::int32_t value) { return nameOf(kTabs, value); }
std::string visitDurationAsString(std::int32_t value) { return nameOf(kDurations, value); }
std::string itemAsString(std::int32_t value) { return nameOf(kItems, value); }
std::string shareDestinationAsString(std::int32_t value) { return nameOf(kDestinations, value); }
std::string friendActionAsString(std::int32_t value) { return nameOf(kFriendActions, value); }

// ---- tab visit

void FWActivityOWDActivityCompanionTabVisitEvent::writeTo(pb::DataWriter& writer) const {
  // Presence, not value, decides what is written: a tab set to 0 goes out, while an unset tab
  // leaves no bytes. Tab 2 becomes the bytes 0x10 0x02.
  if (timestamp_.has()) writer.writeUInt64(1, timestamp_.value());
  if (tab_.has()) writer.writeInt32(2, tab_.value());
  if (visitDuration_.has()) writer.writeInt32(3, visitDuration_.value());
  if (didScroll_.has()) writer.writeBool(4, didScroll_.value());
  if (childViewVisits_.has()) writer.writeInt64(5, childViewVisits_.value());
}

// Fields not in the stream keep what the record held before, so reading into a used record adds to
// it. A field that comes twice ends with its last value.
bool FWActivityOWDActivityCompanionTabVisitEvent::readFrom(pb::DataReader& reader) {
  return readVarints(reader, [this](std::uint64_t field, std::uint64_t v) {
    switch (field) {
      case 1: timestamp_.set(v); return true;
      // A negative int32 travels as a varint sign-extended to 64 bits, so keeping the low 32 bits
      // gives the same number back.
      case 2: tab_.set(static_cast<std::int32_t>(v)); return true;
      case 3: visitDuration_.set(static_cast<std::int32_t>(v)); return true;
      case 4: didScroll_.set(v != 0); return true;
      case 5: childViewVisits_.set(static_cast<std::int64_t>(v)); return true;
      default: return false;
    }
  });
}

// Enum numbers become their names, while the timestamp, the flag and the visit count keep their
// values. An unset field leaves no key, which tells it apart from one set to 0 or false.
Dictionary FWActivityOWDActivityCompanionTabVisitEvent::dictionaryRepresentation() const {
  Dictionary d;
  if (timestamp_.has()) d.set("timestamp", Value(timestamp_.value()));
  if (tab_.has()) d.set("tab", Value(tabAsString(tab_.value())));
  if (visitDuration_.has()) d.set("visitDuration", Value(visitDurationAsString(visitDuration_.value())));
  if (didScroll_.has()) d.set("didScroll", Value(didScroll_.value()));
  if (childViewVisits_.has()) d.set("childViewVisits", Value(childViewVisits_.value()));
  return d;
}

std::shared_ptr<pb::Codable> FWActivityOWDActivityCompanionTabVisitEvent::copy() const {
  return std::make_shared<FWActivityOWDActivityCompanionTabVisitEvent>(*this);
}

// Merges rather than replaces: a field unset here keeps its value in the other record. A record of
// another class is left as it was.
void FWActivityOWDActivityCompanionTabVisitEvent::copyTo(pb::Codable& other) const {
  if (auto* o = pb::sameClass(*this, other)) o->mergeFrom(*this);
}

// Present fields of the other record win. Merging one that has only didScroll into one that has
// only tab leaves both set.
void FWActivityOWDActivityCompanionTabVisitEvent::mergeFrom(const pb::Codable& other) {
  const auto* o = pb::sameClass(*this, other);
  if (!o) return;
  pb::takeIfPresent(timestamp_, o->timestamp_);
  pb::takeIfPresent(tab_, o->tab_);
  pb::takeIfPresent(visitDuration_, o->visitDuration_);
  pb::takeIfPresent(didScroll_, o->didScroll_);
  pb::takeIfPresent(childViewVisits_, o->childViewVisits_);
}

bool FWActivityOWDActivityCompanionTabVisitEvent::isEqual(const pb::Codable& other) const {
  const auto* o = pb::sameClass(*this, other);
  return o && timestamp_ == o->timestamp_ && tab_ == o->tab_ && visitDuration_ == o->visitDuration_ &&
         didScroll_ == o->didScroll_ && childViewVisits_ == o->childViewVisits_;
}

// Must cover no field that isEqual leaves out, or two equal records could hash apart.
std::uint64_t FWActivityOWDActivityCompanionTabVisitEvent::hash() const {
  return pb::hashField(timestamp_) ^ pb::hashField(tab_) ^ pb::hashField(visitDuration_) ^ pb::hashField(didScroll_) ^
         pb::hashField(childViewVisits_);
}

// ---- share

void FWActivityOWDActivityCompanionShareEvent::writeTo(pb::DataWriter& writer) const {
  // Takes item 1 sent to destination 2 as the bytes 0x10 0x01 0x18 0x02, after the timestamp if
  // there is one.
  if (timestamp_.has()) writer.writeUInt64(1, timestamp_.value());
  if (item_.has()) writer.writeInt32(2, item_.value());
  if (shareDestination_.has()) writer.writeInt32(3, shareDestination_.value());
}

bool FWActivityOWDActivityCompanionShareEvent::readFrom(pb::DataReader& reader) {
  return readVarints(reader, [this](std::uint64_t field, std::uint64_t v) {
    switch (field) {
      case 1: timestamp_.set(v); return true;
      case 2: item_.set(static_cast<std::int32_t>(v)); return true;
      case 3: shareDestination_.set(static_cast<std::int32_t>(v)); return true;
      default: return false;
    }
  });
}

// Item 1 with destination 2 reads as "Workout" and "Messages"; a number outside the lists is
// printed as unknown rather than left out.
Dictionary FWActivityOWDActivityCompanionShareEvent::dictionaryRepresentation() const {
  Dictionary d;
  if (timestamp_.has()) d.set("timestamp", Value(timestamp_.value()));
  if (item_.has()) d.set("item", Value(itemAsString(item_.value())));
  if (shareDestination_.has()) d.set("shareDestination", Value(shareDestinationAsString(shareDestination_.value())));
  return d;
}

// Copies presence marks along with values, so fields unset here are unset in the copy, unlike
// copyTo, which can leave older values standing.
std::shared_ptr<pb::Codable> FWActivityOWDActivityCompanionShareEvent::copy() const {
  return std::make_shared<FWActivityOWDActivityCompanionShareEvent>(*this);
}

void FWActivityOWDActivityCompanionShareEvent::copyTo(pb::Codable& other) const {
  if (auto* o = pb::sameClass(*this, other)) o->mergeFrom(*this);
}

// Another class is ignored without any report to the caller.
void FWActivityOWDActivityCompanionShareEvent::mergeFrom(const pb::Codable& other) {
  const auto* o = pb::sameClass(*this, other);
  if (!o) return;
  pb::takeIfPresent(timestamp_, o->timestamp_);
  pb::takeIfPresent(item_, o->item_);
  pb::takeIfPresent(shareDestination_, o->shareDestination_);
}

bool FWActivityOWDActivityCompanionShareEvent::isEqual(const pb::Codable& other) const {
  const auto* o = pb::sameClass(*this, other);
  return o && timestamp_ == o->timestamp_ && item_ == o->item_ && shareDestination_ == o->shareDestination_;
}

std::uint64_t FWActivityOWDActivityCompanionShareEvent::hash() const {
  return pb::hashField(timestamp_) ^ pb::hashField(item_) ^ pb::hashField(shareDestination_);
}

// ---- friend change

void FWActivityOWDActivityCompanionFriendChangeEvent::writeTo(pb::DataWriter& writer) const {
  if (timestamp_.has()) writer.writeUInt64(1, timestamp_.value());
  if (action_.has()) writer.writeInt32(2, action_.value());
  // Values of 128 and more take several bytes: 200 days is written as 0x18 0xC8 0x01.
  if (daysSinceFriendAdded_.has()) writer.writeInt64(3, daysSinceFriendAdded_.value());
}

bool FWActivityOWDActivityCompanionFriendChangeEvent::readFrom(pb::DataReader& reader) {
  return readVarints(reader, [this](std::uint64_t field, std::uint64_t v) {
    switch (field) {
      case 1: timestamp_.set(v); return true;
      case 2: action_.set(static_cast<std::int32_t>(v)); return true;
      // The cast restores negative counts, as int64 fields travel in two's complement without
      // zigzag coding.
      case 3: daysSinceFriendAdded_.set(static_cast<std::int64_t>(v)); return true;
      default: return false;
    }
  });
}

Dictionary FWActivityOWDActivityCompanionFriendChangeEvent::dictionaryRepresentation() const {
  Dictionary d;
  if (timestamp_.has()) d.set("timestamp", Value(timestamp_.value()));
  // The stored number is kept as it came; the name is looked up at printing, so 2 gives
  // "Action_Remove".
  if (action_.has()) d.set("action", Value(friendActionAsString(action_.value())));
  if (daysSinceFriendAdded_.has()) d.set("daysSinceFriendAdded", Value(daysSinceFriendAdded_.value()));
  return d;
}

std::shared_ptr<pb::Codable> FWActivityOWDActivityCompanionFriendChangeEvent::copy() const {
  return std::make_shared<FWActivityOWDActivityCompanionFriendChangeEvent>(*this);
}

void FWActivityOWDActivityCompanionFriendChangeEvent::copyTo(pb::Codable& other) const {
  if (auto* o = pb::sameClass(*this, other)) o->mergeFrom(*this);
}

// The timestamp is merged like the other fields, so the result may pair one record's time with the
// other's action.
void FWActivityOWDActivityCompanionFriendChangeEvent::mergeFrom(const pb::Codable& other) {
  const auto* o = pb::sameClass(*this, other);
  if (!o) return;
  pb::takeIfPresent(timestamp_, o->timestamp_);
  pb::takeIfPresent(action_, o->action_);
  pb::takeIfPresent(daysSinceFriendAdded_, o->daysSinceFriendAdded_);
}

// A record of another class compares unequal, and the null check comes first so that its fields
// are not read.
bool FWActivityOWDActivityCompanionFriendChangeEvent::isEqual(const pb::Codable& other) const {
  const auto* o = pb::sameClass(*this, other);
  return o && timestamp_ == o->timestamp_ && action_ == o->action_ && daysSinceFriendAdded_ == o->daysSinceFriendAdded_;
}

std::uint64_t FWActivityOWDActivityCompanionFriendChangeEvent::hash() const {
  return pb::hashField(timestamp_) ^ pb::hashField(action_) ^ pb::hashField(daysSinceFriendAdded_);
}

}  // namespace fitness
