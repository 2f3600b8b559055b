// The friend records' coding (every field checked, one bad record refuses the list) and the
// friend cache (a replace is whole; a damaged database is an error, never empty).
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <fstream>

#include <sqlite3.h>

#include "platform/activitysharing/ASActivitySharing.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace as = platform::activitysharing;
using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

// Builds a friend with fixed, sound day values, so a test that spoils one field knows that this
// field alone caused the refusal. Fields not set here keep the defaults of ASFriend.
as::ASFriend friendNamed(const std::string& id, const std::string& name, bool invited = false) {
  as::ASFriend f;
  f.identifier = id;
  f.name = name;
  f.invitedMe = invited;
  f.move = 210;
  f.moveGoal = 400;
  f.exerciseMinutes = 12;
  f.standHours = 6;
  return f;
}

// Encodes records directly instead of through encodeFriends, which lets a test hand the decoder
// records of a wrong type or value.
Data encodeRecords(const Array& records) { return *platform::plist::encode(Value(records), platform::plist::Format::Binary); }

TEST(ASFriendRecordsTest, AListRoundTripsAndAnyUnsoundRecordRefusesTheWholeReply) {
  const std::vector<as::ASFriend> friends{friendNamed("tamsin-7", "Tamsin Orrow"), friendNamed("bo-2", "Bo Vell", true)};
  auto bytes = as::encodeFriends(friends);
  ASSERT_TRUE(bytes.ok());
  auto back = as::decodeFriends(*bytes);
  ASSERT_TRUE(back.ok());
  // Compares whole records. One friend has invitedMe set and the other has not, so a flag that is
  // lost or stuck would show.
  EXPECT_EQ(*back, friends);

  // Comes from a friend that has just round-tripped, so a spoiled copy differs from an accepted
  // record in one field.
  const Dictionary good = friends[0].toDictionary();
  // Works on a fresh copy for each call, so one case cannot spoil the next: with("move", NaN)
  // still carries the sound identifier and name.
  auto with = [&](const char* key, Value value) {
    Dictionary d = good;
    d.set(key, std::move(value));
    return Value(d);
  };
  struct Case {
    const char* what;
    Data bytes;
  };
  const std::string junk = "\x02\x7f not a list";
  // The cases go from the outside in: the bytes, the top-level type, the type of a record, then
  // single fields. The third case puts a sound record before the bad one, so a decoder that kept
  // what it could read would return one friend, and the test would fail.
  const Case cases[] = {
      {"not a property list", Data(junk.begin(), junk.end())},
      {"not an array", *platform::plist::encode(Value(good), platform::plist::Format::Binary)},
      {"a record that is no dictionary", encodeRecords(Array{Value(good), Value("x")})},
      {"an identifier with a path in it", encodeRecords(Array{with("identifier", Value("../../x"))})},
      {"no name", encodeRecords(Array{with("name", Value(""))})},
      {"a day of NaN", encodeRecords(Array{with("move", Value(std::nan("")))})},
      {"a negative goal", encodeRecords(Array{with("moveGoal", Value(-5.0))})},
      {"steps that are text", encodeRecords(Array{with("steps", Value("many"))})},
      {"pushes without end", encodeRecords(Array{with("pushes", Value(std::numeric_limits<double>::infinity()))})},
      {"an invitation that is a string", encodeRecords(Array{with("invitedMe", Value("yes"))})},
      {"a name with control characters", encodeRecords(Array{with("name", Value("Nell\x1b[2J"))})},
      {"a 10 KB name with control characters",
       encodeRecords(Array{with("name", Value(std::string(10 * 1024, 'n') + "\x07\r"))})},
      {"a mute flag that is a number", encodeRecords(Array{with("muted", Value(std::int64_t{1}))})},
      {"a workout that is no text", encodeRecords(Array{with("workouts", Value(Array{Value(std::int64_t{3})}))})},
      {"an award title with a line break", encodeRecords(Array{with("badges", Value(Array{Value("Perfect\nWeek")}))})},
      {"a friendship that starts as text", encodeRecords(Array{with("since", Value("last spring"))})},
      {"a friendship that starts before 1970", encodeRecords(Array{with("since", Value(-86400.0))})},
  };
  for (const Case& c : cases) {
    auto decoded = as::decodeFriends(c.bytes);
    // Stops at the first accepted case, because the next check reads the error and an accepted
    // reply has none.
    ASSERT_FALSE(decoded.ok()) << c.what;
    // The domain and code are checked too, so a refusal for some unrelated reason does not pass.
    EXPECT_TRUE(decoded.error().is(as::kASErrorDomain, as::kASErrorGarbage)) << c.what;
  }
}

TEST(ASFriendRecordsTest, TheDaysWorkoutsAwardsAndFlagsRoundTripAndAnOlderRecordReadsWithoutThem) {
  as::ASFriend f = friendNamed("nell-4", "Nell Varrick");
  f.invitedByMe = true;
  f.muted = true;
  f.hidden = true;
  f.hidesFromMe = true;
  f.exerciseGoal = 30;
  f.standGoal = 12;
  f.steps = 8400;
  f.pushes = 120;
  f.workouts = {"07:10 Outdoor Run, 5.10 KM"};
  f.badges = {"Perfect Week"};
  f.relationshipStart = 1796500000;
  // One day has a workout and the other an empty list, so the round trip covers both forms.
  f.pastDays = {as::ASFriendDay{"2027-01-12", 350, 400, 25, 9, {"07:10 Outdoor Run"}}, as::ASFriendDay{"2027-01-11", 90, 400, 5, 3, {}}};
  auto back = as::decodeFriends(*as::encodeFriends({f}));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->front(), f);
  // Asserted before the next line dereferences the result. A date that is not in the list, such as
  // 2027-01-10 below, must give an empty result and not the nearest day.
  ASSERT_TRUE(back->front().dayWithDate("2027-01-11"));
  EXPECT_EQ(back->front().dayWithDate("2027-01-11")->move, 90);
  EXPECT_FALSE(back->front().dayWithDate("2027-01-10"));
  // A day without a sound date or value refuses the reply.
  for (const Value& day : {Value(Dictionary{{"date", Value("2027-13-01")}}), Value(Dictionary{{"date", Value("yesterday")}}),
                           Value(Dictionary{{"date", Value("2027-01-12")}, {"move", Value(-5.0)}}), Value("2027-01-12")}) {
    // Only the days are replaced, and the rest is the record accepted above. "2027-13-01" has the
    // right shape but a thirteenth month, so a check of the shape alone would let it through. The
    // last case is a bare string where a dictionary belongs.
    Dictionary record = f.toDictionary();
    record.set("days", Value(Array{day}));
    EXPECT_FALSE(as::decodeFriends(encodeRecords(Array{Value(record)})).ok());
  }
  // A record of before these fields: all of them read as absent.
  Dictionary older{{"identifier", Value("bo-2")}, {"name", Value("Bo Vell")}, {"invitedMe", Value(true)}};
  // Just three keys are present. Missing flags must read as false, missing lists as empty and
  // missing counts as 0.
  auto old = as::decodeFriends(encodeRecords(Array{Value(older)}));
  ASSERT_TRUE(old.ok());
  EXPECT_FALSE(old->front().muted);
  EXPECT_FALSE(old->front().hidesFromMe);
  EXPECT_TRUE(old->front().workouts.empty());
  EXPECT_TRUE(old->front().pastDays.empty());
  // An absent start is tested as not set, which is different from a start at 0.
  EXPECT_FALSE(old->front().relationshipStart);
  EXPECT_EQ(old->front().steps, 0);
  EXPECT_EQ(old->front().pushes, 0);
}

TEST(ASFriendCacheTest, TheRestOfEachRecordSurvivesAReopenAndAnOlderCacheStillReads) {
  platform::testing::TemporaryDeviceRoot root("activitysharing-extras");
  const auto path = root.path() / "friends.sqlite";
  {
    // A cache of before the records table: only the friends table exists.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Raw SQL makes the file, since the cache class would bring its own tables along. The values
    // follow the column order: position 0, identifier, name, invitedMe 1, then four zero day
    // values.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE friends (position INTEGER PRIMARY KEY, identifier TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
                           " invitedMe INTEGER NOT NULL, move REAL, moveGoal REAL, exerciseMinutes REAL, standHours REAL);"
                           "INSERT INTO friends VALUES (0, 'bo-2', 'Bo Vell', 1, 0, 0, 0, 0)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the cache opens the same file, so no second connection is left on it.
    sqlite3_close(db);
  }
  as::ASFriend nell = friendNamed("nell-4", "Nell Varrick");
  // These three fields have no column in the friends table above, so they can only come back if
  // the cache stores them elsewhere.
  nell.muted = true;
  nell.workouts = {"07:10 Outdoor Run"};
  nell.relationshipStart = 1796500000;
  {
    // The block ends the first cache's life, so the later load has to read what was stored on
    // disk.
    auto cache = as::ASFriendCache::open(path);
    ASSERT_TRUE(cache.ok());
    auto loaded = (*cache)->load();
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->front().name, "Bo Vell");
    // Replaces Bo Vell's row as well: the size of 1 after the reopen shows that the old friend is
    // gone and not merely joined by the new one.
    ASSERT_TRUE((*cache)->replace({nell}).ok());
  }
  auto cache = as::ASFriendCache::open(path);
  ASSERT_TRUE(cache.ok());
  auto loaded = (*cache)->load();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front(), nell);
}

TEST(ASFriendCacheTest, AReplaceIsWholeAndADamagedDatabaseIsAnErrorNotEmpty) {
  platform::testing::TemporaryDeviceRoot root("activitysharing-cache");
  // The test does not create the "sharing" directory, so open() has to make it.
  const auto path = root.path() / "sharing" / "friends.sqlite";
  {
    auto cache = as::ASFriendCache::open(path);
    ASSERT_TRUE(cache.ok());
    ASSERT_TRUE((*cache)->replace({friendNamed("a-1", "Ines Darrow"), friendNamed("b-2", "Oto Praile", true)}).ok());
    // Two friends of one identifier: the second insert fails, and the first list stays whole.
    EXPECT_FALSE((*cache)->replace({friendNamed("c-3", "Ula Fenn"), friendNamed("c-3", "Ula Fenn")}).ok());
  }
  {
    // Reads through a new cache after the failed replace. Two friends in their first order prove
    // that the old rows were neither deleted nor mixed with "c-3".
    auto cache = as::ASFriendCache::open(path);
    ASSERT_TRUE(cache.ok());
    auto loaded = (*cache)->load();
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].name, "Ines Darrow");
    EXPECT_TRUE((*loaded)[1].invitedMe);
  }
  // SQLite can keep committed pages in the -wal file. If it stayed, sound content could come back
  // over the damaged main file. Removing a file that is not there is no error.
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // next open.
  std::ofstream(path, std::ios::trunc) << "this is not a database at all, not even close to one....................";
  // SQLite may not read the file until the first statement, so the damage may show in open() or
  // only in load(). Either is accepted, but a successful load, even of an empty list, is not.
  auto damaged = as::ASFriendCache::open(path);
  if (damaged.ok()) {
    auto loaded = (*damaged)->load();
    EXPECT_FALSE(loaded.ok());
  }
}

}  // namespace
