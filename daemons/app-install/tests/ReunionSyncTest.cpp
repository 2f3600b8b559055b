// The reunion's rules over one wrist response and one table of records: each row is an
// app as the phone's catalogue and records hold it and as the wrist reports it, with the
// status it must end at (0: the record is gone). A response that is refused changes
// nothing and leaves the reunion due.
#include <gtest/gtest.h>

#include "daemons/app-install/Companion/Daemon/BXLReunionSync.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/notify/Notify.h"

namespace braxil::reunion_sync {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

constexpr const char* kPairing = "2B9E41C7-58D3-4F6A-A1E0-7C3D5B9F2E84";

BXLApplication app(const std::string& name) {
  BXLApplication record;
  record.bundleIdentifier = "com.example." + name + ".wrist";
  record.companionAppBundleID = "com.example." + name;
  record.isTrusted = true;
  record.bundleVersion = "7";
  record.bundleShortVersion = "1.2";
  record.TivolenVersion = "2.0";
  return record;
}

Dictionary onWrist(const std::string& name, Dictionary extra = {}) {
  Dictionary entry{{"B", Value("com.example." + name + ".wrist")}, {"C", Value("com.example." + name)},
                   {"W", Value("7")},   {"V", Value("1.2")},
                   {"K", Value("2.0")}, {"P", Value(false)}};
  for (const auto& [key, value] : extra) entry.set(key, value);
  return entry;
}

std::string id(const std::string& name) { return "com.example." + name + ".wrist"; }

class ReunionSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::notify::useInProcess();
    BXLKivraState::Device device;
    device.isActive = [] { return true; };
    device.osVersion = [] { return std::optional<std::string>("3.1"); };
    state_ = BXLKivraState::create(kPairing, root_.path() / "pairing", [](const Dictionary&) {}, device);
    ASSERT_TRUE(state_);
    inputs_.osVersion = "3.1";
  }
  void record(const std::string& name, std::uint64_t status) {
    ASSERT_TRUE(state_->setStatus(id(name), "com.example." + name, status));
  }
  std::uint64_t status(const std::string& name) { return state_->installStatusForApp(id(name)); }
  bool hasRecord(const std::string& name) { return state_->app(id(name)).has_value(); }

  platform::testing::TemporaryDeviceRoot root_;
  std::shared_ptr<BXLKivraState> state_;
  BXLReunionInputs inputs_;
};

TEST_F(ReunionSyncTest, EveryRuleOfOneResponseGivesItsStatus) {
  struct Row {
    const char* name;
    std::optional<std::uint64_t> recorded;  // none: no record
    bool inCatalogue;
    std::function<void(BXLApplication&)> phone;
    std::optional<Dictionary> wrist;  // none: not reported in "IA"
    std::uint64_t expected;           // 0: no record left
  };
  auto none = [](BXLApplication&) {};
  const std::vector<Row> rows = {
      {"Uptodate", 5, true, none, onWrist("Uptodate"), 2},
      {"Newversion", 2, true, [](BXLApplication& a) { a.bundleVersion = "8"; }, onWrist("Newversion"), 1},
      {"Shortversion", 2, true, [](BXLApplication& a) { a.bundleShortVersion = "1.3"; }, onWrist("Shortversion"), 1},
      {"Profile", 2, true, [](BXLApplication& a) { a.isProfileValidated = true; }, onWrist("Profile"), 1},
      {"Framework", 2, true, none, onWrist("Framework", {{"K", Value("1.0")}}), 1},
      {"Betanow", 2, true, [](BXLApplication& a) { a.isBetaApp = true; }, onWrist("Betanow", {{"BE", Value(false)}}), 1},
      // Built into the wrist's system: always installed, whatever its versions say.
      {"Wristbuiltin", 2, true, [](BXLApplication& a) { a.bundleVersion = "99"; },
       onWrist("Wristbuiltin", {{"BI", Value(true)}}), 3},
      {"Untrusted", 2, true, [](BXLApplication& a) { a.isTrusted = false; }, onWrist("Untrusted"), 4},
      {"Unrunnable", 2, true, [](BXLApplication& a) { a.minimumOSVersion = "9.0"; }, onWrist("Unrunnable"), 4},
      {"Gonefromphone", 2, false, none, onWrist("Gonefromphone"), 4},
      // Neither side knows it any more: purged, whatever it was waiting for.
      {"Neither", 4, false, none, std::nullopt, 0},
      {"Neitherpending", 1, false, none, std::nullopt, 0},
      // Pending statuses the scan decided nothing about stay.
      {"Removing", 4, true, none, onWrist("Removing"), 4},
      {"Installing", 1, true, none, std::nullopt, 1},
      {"Lostonwrist", 2, true, none, std::nullopt, 5},
      // The phone app is still being installed on the phone: left alone.
      {"Phoneplaceholder", 4, true, none, onWrist("Phoneplaceholder", {{"W", Value("1")}}), 4},
      // Apps without a record.
      {"Freshnew", std::nullopt, true, none, std::nullopt, 1},
      {"Phonebuiltin", std::nullopt, true, [](BXLApplication& a) { a.isBuiltIn = true; }, std::nullopt, 1},
      {"Outdatednorecord", std::nullopt, true, [](BXLApplication& a) { a.bundleVersion = "8"; },
       onWrist("Outdatednorecord"), 1},
      {"Currentnorecord", std::nullopt, true, none, onWrist("Currentnorecord"), 2},
      {"Untrustednotonwrist", std::nullopt, true, [](BXLApplication& a) { a.isTrusted = false; }, std::nullopt, 5},
  };
  Array installed;
  for (const auto& row : rows) {
    if (row.recorded) record(row.name, *row.recorded);
    if (row.inCatalogue) {
      BXLApplication a = app(row.name);
      row.phone(a);
      inputs_.catalogue[a.bundleIdentifier] = a;
    }
    if (row.wrist) installed.push_back(Value(*row.wrist));
  }
  inputs_.placeholders = {"com.example.Phoneplaceholder"};
  inputs_.alwaysInstall = true;
  // An element without an identifier is skipped; the rest counts.
  installed.push_back(Value(Dictionary{{"W", Value("3")}}));
  state_->setNeedsReunionSync(true);
  ASSERT_TRUE(BXLApplyReunion(*state_, Dictionary{{"T", Value(std::uint64_t{2})}, {"IA", Value(installed)}}, inputs_));
  for (const auto& row : rows) {
    if (row.expected == 0) {
      EXPECT_FALSE(hasRecord(row.name)) << row.name;
    } else {
      EXPECT_EQ(status(row.name), row.expected) << row.name;
    }
  }
  EXPECT_FALSE(state_->needsReunionSync());
}

TEST_F(ReunionSyncTest, PlaceholdersOnTheWristAreInstalledUnlessKeptAndNewAppsFollowAlwaysInstall) {
  for (const char* name : {"Placed", "Placedrecorded", "Placedremoving", "Placedgone", "Placeduntrusted", "Newapp"}) {
    inputs_.catalogue[id(name)] = app(name);
  }
  inputs_.catalogue.erase(id("Placedgone"));
  inputs_.catalogue[id("Placeduntrusted")].isTrusted = false;
  record("Placedrecorded", 5);
  record("Placedremoving", 4);
  record("Placedgone", 2);
  inputs_.alwaysInstall = false;
  Array placeholders{Value(id("Placed")), Value(id("Placedrecorded")), Value(id("Placedremoving")), Value(id("Placedgone")),
                     Value(id("Placeduntrusted"))};
  ASSERT_TRUE(BXLApplyReunion(
      *state_, Dictionary{{"T", Value(std::uint64_t{2})}, {"IA", Value(Array{})}, {"IP", Value(placeholders)}}, inputs_));
  EXPECT_EQ(status("Placed"), 1u);
  EXPECT_EQ(status("Placedrecorded"), 1u);
  EXPECT_EQ(status("Placedremoving"), 4u);
  EXPECT_EQ(status("Placedgone"), 4u);  // the wrist still has it; the phone does not
  EXPECT_EQ(status("Placeduntrusted"), 4u);
  EXPECT_EQ(status("Newapp"), 5u);  // not always installing: marked not installed
}

TEST_F(ReunionSyncTest, ARefusedResponseChangesNothingAndLeavesTheReunionDue) {
  inputs_.catalogue[id("Kept")] = app("Kept");
  record("Kept", 2);
  record("Waiting", 1);
  state_->setNeedsReunionSync(true);
  const std::vector<std::pair<const char*, Dictionary>> refused = {
      {"another type", Dictionary{{"T", Value(std::uint64_t{5})}, {"IA", Value(Array{})}}},
      {"no type", Dictionary{{"IA", Value(Array{})}}},
      {"no IA", Dictionary{{"T", Value(std::uint64_t{2})}}},
      {"IA not an array", Dictionary{{"T", Value(std::uint64_t{2})}, {"IA", Value("all")}}},
      {"IA of strings", Dictionary{{"T", Value(std::uint64_t{2})}, {"IA", Value(Array{Value(id("Kept"))})}}},
      {"IP of numbers",
       Dictionary{{"T", Value(std::uint64_t{2})}, {"IA", Value(Array{})}, {"IP", Value(Array{Value(std::uint64_t{3})})}}},
  };
  for (const auto& [why, response] : refused) {
    EXPECT_FALSE(BXLApplyReunion(*state_, response, inputs_)) << why;
    EXPECT_EQ(status("Kept"), 2u) << why;
    EXPECT_EQ(status("Waiting"), 1u) << why;
    EXPECT_TRUE(state_->needsReunionSync()) << why;
  }
  // An "IP" that is empty or no array means no placeholders, not a damaged response.
  EXPECT_TRUE(BXLApplyReunion(
      *state_, Dictionary{{"T", Value(std::uint64_t{2})}, {"IA", Value(Array{Value(onWrist("Kept"))})}, {"IP", Value("x")}},
      inputs_));
  EXPECT_EQ(status("Kept"), 2u);
  EXPECT_FALSE(state_->needsReunionSync());
}

}  // namespace
}  // namespace braxil::reunion_sync
