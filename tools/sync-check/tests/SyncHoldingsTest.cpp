// The holdings form and its comparison: two contacts stores read alike when they hold the
// same records (whatever each names its link groups), and each kind of difference is named;
// the form reads back as written, and a record held twice is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/contacts/ContactStore.h"
#include "tools/sync-check/PhoneHoldings.h"
#include "tools/sync-check/SyncHoldings.h"

namespace {

namespace cn = platform::contacts;
using syncholdings::Holdings;

// Every person shares the family name and has a single mobile number, so two of them differ only
// by identifier, given name and number. The checks below that look for "Runa Quell" and "Sela
// Quell" rely on that fixed name.
cn::CNContact person(const std::string& id, const std::string& given, const std::string& number) {
  cn::CNContact c;
  c.identifier = id;
  c.givenName = given;
  c.familyName = "Quell";
  c.phoneNumbers = {{"", cn::CNLabelPhoneNumberMobile, number}};
  return c;
}

// Saves the contacts in the order given, and the links after them, in one request, then reads the
// store back into fresh holdings. Callers pass a new path for each store, so that no records from
// an earlier call are mixed in.
Holdings held(const std::filesystem::path& path, const std::vector<cn::CNContact>& contacts,
              const std::vector<std::pair<std::string, std::string>>& links) {
  auto store = cn::ContactStore::open(path);
  EXPECT_TRUE(store);
  cn::SaveRequest request;
  for (const auto& c : contacts) request.addContact(c);
  // In a pair the member comes first and the contact it is linked to second: {"C-2", "C-1"} links
  // C-2 to C-1.
  for (const auto& [member, anchor] : links) request.linkContact(member, anchor);
  EXPECT_TRUE((*store)->executeSaveRequest(request));
  Holdings out;
  EXPECT_TRUE(syncholdings::addContacts(**store, out).ok());
  return out;
}

// Looks for a fragment within any one line, so a check pins only the words it gives and not the
// whole message.
bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(SyncHoldingsTest, ContactsStoresCompareByWhatTheirRecordsCarry) {
  platform::testing::TemporaryDeviceRoot root("sync-holdings");
  const std::vector<cn::CNContact> base = {person("C-1", "Orla", "+1 555 0101"), person("C-2", "Piet", "+1 555 0102"),
                                           person("C-3", "Runa", "+1 555 0103")};
  // On the phone C-1 and C-2 are linked and C-3 stands alone.
  const Holdings phone = held(root.path() / "phone.sqlitedb", base, {{"C-2", "C-1"}});
  // The same records, linked the same way but saved in another order: each store names
  // its link group its own way.
  const Holdings same = held(root.path() / "same.sqlitedb", {base[2], base[1], base[0]}, {{"C-1", "C-2"}});
  // Comparing with an empty vector, not calling empty(), makes a failure print the unexpected
  // lines.
  EXPECT_EQ(syncholdings::differences(phone, same), std::vector<std::string>{});

  auto changed = base;
  changed[0].phoneNumbers[0].value = "+1 555 0199";
  // Index 2 is C-3. With it gone and C-4 added, the wrist holds C-1, C-2 and C-4, while base stays
  // as it was.
  changed.erase(changed.begin() + 2);
  changed.push_back(person("C-4", "Sela", "+1 555 0104"));
  // No links are passed, so C-2, whose own fields are unchanged, differs only by its lost link.
  const Holdings wrist = held(root.path() / "wrist.sqlitedb", changed, {});
  const auto lines = syncholdings::differences(phone, wrist);
  EXPECT_TRUE(mentions(lines, "contacts C-1: the phone has")) << lines.size();
  EXPECT_TRUE(mentions(lines, "contacts C-2: the phone has"));  // no longer linked
  EXPECT_TRUE(mentions(lines, "contacts C-3 (Runa Quell ")) << lines.front();
  EXPECT_TRUE(mentions(lines, "missing on the wrist"));
  EXPECT_TRUE(mentions(lines, "contacts C-4 (Sela Quell "));
  EXPECT_TRUE(mentions(lines, "only on the wrist"));
  // One line for each contact touched: C-1 has both a new number and a lost link, yet gives a
  // single line.
  EXPECT_EQ(lines.size(), 4u);
}

// An event of that rule in a store of its own, as the holdings see it.
Holdings eventWithRule(const std::filesystem::path& path, const std::string& rule) {
  namespace cal = platform::calendar;
  Holdings out;
  auto db = cal::CalendarDatabase::open(path);
  EXPECT_TRUE(db);
  // The store is set up before its default calendar is asked for, because the item below needs
  // that calendar's row.
  EXPECT_TRUE((*db)->ensureLocalStore().ok());
  auto calendar = (*db)->defaultCalendar(cal::kEvent);
  EXPECT_TRUE(calendar);
  cal::Item item;
  item.calendarRowID = calendar->rowID;
  // The identifier, summary and times (3600 seconds apart) are the same in every call, so two
  // holdings made here can differ only through the rule.
  item.uniqueIdentifier = "EV-1";
  item.summary = "Kiln firing";
  item.start = 800000000;
  item.end = 800003600;
  item.recurrenceRule = rule;
  EXPECT_TRUE((*db)->addItem(item).ok());
  EXPECT_TRUE(syncholdings::addCalendarItems(**db, out).ok());
  return out;
}

TEST(SyncHoldingsTest, RecurrenceRulesCompareByWhatTheySay) {
  platform::testing::TemporaryDeviceRoot root("sync-holdings");
  // The phone's rule spells out INTERVAL=1, which is what a recurrence rule means when it leaves
  // INTERVAL out. The first two cases below omit it and must still match.
  const Holdings phone = eventWithRule(root.path() / "phone.sqlitedb", "FREQ=MONTHLY;INTERVAL=1;COUNT=6");
  struct Case {
    const char* rule;
    bool same;
  };
  int n = 0;
  for (const Case& c : {Case{"FREQ=MONTHLY;COUNT=6", true}, Case{"COUNT=6;FREQ=MONTHLY", true},
                        Case{"FREQ=MONTHLY;INTERVAL=2;COUNT=6", false}, Case{"FREQ=MONTHLY;COUNT=7", false}}) {
    // The counter gives wrist-0 to wrist-3, a new database for each case. Reusing one would add
    // the same event to a store that already has it.
    const Holdings wrist = eventWithRule(root.path() / ("wrist-" + std::to_string(n++) + ".sqlitedb"), c.rule);
    EXPECT_EQ(syncholdings::differences(phone, wrist).empty(), c.same) << c.rule;
  }
}

TEST(SyncHoldingsTest, FormReadsBackAndKindsReadOnOneSideOnlyAreNamed) {
  Holdings phone;
  syncholdings::addPhoto("6F1C0B8A-0000-4000-8000-000000000001", 768, 576, phone);
  syncholdings::addFavorites({{"Orla Quell", "+1 555 0101", "mobile"}}, phone);
  // Indexing creates the kind with no records in it. That is not the same as a kind that is
  // absent, which stands for one that could not be read.
  phone["passes"];  // read, and empty
  auto back = syncholdings::parse(syncholdings::format(phone));
  ASSERT_TRUE(back.ok());
  // Equality covers the empty "passes" too, so the written form has to keep a kind that has no
  // records.
  EXPECT_EQ(*back, phone);

  Holdings wrist = phone;
  // From equal holdings, each side now lacks one kind the other has: the wrist has no "passes" and
  // the phone no "events". Both kinds are empty where they are present, so the two lines expected
  // below can come only from the absence.
  wrist.erase("passes");
  wrist["events"];
  const auto lines = syncholdings::differences(phone, wrist);
  EXPECT_EQ(lines, (std::vector<std::string>{"events: the phone's could not be read",
                                             "passes: the wrist's could not be read"}));

  // The two lines are identical, and even so the second is refused and not merged into the first.
  auto twice = syncholdings::parse("photos A 1x1\nphotos A 1x1\n");
  // This has to be an ASSERT, since the next line reads the error, which exists only if parsing
  // failed.
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().description().find("twice"), std::string::npos);
}

// The phone keeps a synced domain in a property list and the wrist in its own store: a
// value reads alike whatever number type or key order carried it, and every other change
// of a value, a key or a domain is a difference.
TEST(SyncHoldingsTest, SettingsCompareByTheirValuesWhateverTypeOrOrderCarriedThem) {
  using platform::Array;
  using platform::Dictionary;
  using platform::Value;
  // One value of each sort the cases below vary: a boolean, an integer, a real, an array and a
  // nested dictionary.
  const Dictionary phoneVesk{{"wornOnRightArm", Value(true)},
                             {"level", Value(1)},
                             {"brightness", Value(0.35)},
                             {"order", Value(Array{Value("a"), Value("b")})},
                             {"nested", Value(Dictionary{{"x", Value(1)}, {"y", Value("two words")}})}};
  Holdings phone;
  syncholdings::addSettings("com.orvek.vesk", phoneVesk, phone);
  // The spaces and the percent sign would be ambiguous in the written form, so this entry tests
  // the escaping on the way out and back.
  syncholdings::addSettings("com.example.odd domain", {{"a key%", Value("v")}}, phone);
  auto back = syncholdings::parse(syncholdings::format(phone));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, phone) << syncholdings::format(phone);
  // A space becomes %20 and the percent sign itself %25, so "a key%" is held as "a%20key%25". The
  // slash between domain and key is left as it is.
  EXPECT_EQ(phone["settings"].count("com.example.odd%20domain/a%20key%25"), 1u) << syncholdings::format(phone);

  struct Case {
    const char* what;
    const char* key;
    Value value;
    bool same;
  };
  // The integer 1 equals the real 1.0 but not the boolean true. Key order in a dictionary is
  // ignored, element order in an array counts, and a second space inside a string is a difference.
  for (const Case& c : {Case{"an integer as a real", "level", Value(1.0), true},
                        Case{"a dictionary in another order", "nested",
                             Value(Dictionary{{"y", Value("two words")}, {"x", Value(1)}}), true},
                        Case{"another real", "brightness", Value(0.36), false},
                        Case{"a boolean as a number", "wornOnRightArm", Value(1), false},
                        Case{"an array in another order", "order", Value(Array{Value("b"), Value("a")}), false},
                        Case{"a string that differs", "nested",
                             Value(Dictionary{{"x", Value(1)}, {"y", Value("two  words")}}), false},
                        Case{"a removed key", "level", Value(), false}}) {
    Dictionary wristVesk = phoneVesk;
    // A null value in a case means that the key is taken away, as the last case does with "level".
    if (c.value.isNull()) wristVesk.erase(c.key);
    else wristVesk.set(c.key, c.value);
    Holdings wrist;
    syncholdings::addSettings("com.orvek.vesk", wristVesk, wrist);
    // The same entry is on both sides, so whatever difference is found comes from the case's own
    // key.
    syncholdings::addSettings("com.example.odd domain", {{"a key%", Value("v")}}, wrist);
    const auto lines = syncholdings::differences(phone, wrist);
    EXPECT_EQ(lines.empty(), c.same) << c.what << (lines.empty() ? "" : ": " + lines.front());
    if (!c.same) {
      // The line names the top-level key, even when the change lies deeper: a new "y" inside the
      // dictionary is reported as com.orvek.vesk/nested.
      EXPECT_TRUE(mentions(lines, std::string("settings com.orvek.vesk/") + c.key)) << c.what;
    }
  }
}

TEST(SyncHoldingsTest, PhotosAreExpectedAtTheSizesThePhotosDaemonSends) {
  struct Case {
    int width, height;
    bool panorama;
    std::pair<int, int> expected;
  };
  // The longer side is brought down to 768, or 1536 for a panorama, and the other side by the same
  // factor: 4000x3000 is scaled by 768/4000 = 0.192, giving 768x576, and the 8000x1500 panorama by
  // 1536/8000, giving 1536x288. A photo already within the limit, such as 640x480, is not
  // enlarged.
  for (const Case& c : {Case{4000, 3000, false, {768, 576}}, Case{3000, 4000, false, {576, 768}},
                        Case{8000, 1500, true, {1536, 288}}, Case{8000, 1500, false, {768, 144}},
                        Case{640, 480, false, {640, 480}}, Case{768, 768, false, {768, 768}}}) {
    EXPECT_EQ(syncholdings::wristPhotoSize(c.width, c.height, c.panorama), c.expected)
        << c.width << "x" << c.height << (c.panorama ? " panorama" : "");
  }
}

// The two devices keep a face in forms of their own (the phone's JSON, the wrist's archive):
// what counts is the order, the selection and what each face shows, and each change of one
// of them is named on the face it touches.
TEST(SyncHoldingsTest, FacesCompareByOrderSelectionAndWhatEachShows) {
  namespace wf = platform::watchface;
  const auto a = *platform::Uuid::parse("0A5E0000-0000-4000-8000-00000000000A");
  const auto b = *platform::Uuid::parse("0B5E0000-0000-4000-8000-00000000000B");
  const auto c = *platform::Uuid::parse("0C5E0000-0000-4000-8000-00000000000C");
  const auto& styles = wf::ZTKFaceStyles();
  // The faces below use styles[0] and styles[1], so the test must stop here if there are fewer
  // than two.
  ASSERT_GE(styles.size(), 2u);
  std::map<platform::Uuid, wf::ZTKFace> faces{{a, *wf::ZTKFace::defaultFaceOfStyle(styles[0].style)},
                                              {b, *wf::ZTKFace::defaultFaceOfStyle(styles[1].style)},
                                              {c, *wf::ZTKFace::defaultFaceOfStyle(styles[0].style)}};
  // Faces a and c have the same style; this complication makes what they show different.
  faces.at(c).setComplication(wf::ZTKComplication{4, "", false}, wf::kZTKSlotTopLeft);
  Holdings phone;
  syncholdings::addFaces({a, b, c}, b, faces, phone);
  ASSERT_EQ(phone["faces"].size(), 3u);
  // The selection is written into the selected face's own record. That is why choosing c in place
  // of b, further down, touches both b and c.
  EXPECT_NE(phone["faces"][b.string()].find(" selected"), std::string::npos);

  auto recoloured = faces;
  recoloured.at(a).selectOption(3, wf::kZTKEditModeColor);
  // Only the place of the resources changes here, and it must not count as a difference.
  auto resourced = faces;
  resourced.at(a).setResourceDirectory(std::filesystem::path("/elsewhere/on/the/wrist"));
  // The library loses c, while the order passed with it still names c.
  auto lost = faces;
  lost.erase(c);
  struct Case {
    const char* what;
    std::vector<platform::Uuid> order;
    std::optional<platform::Uuid> selected;
    std::map<platform::Uuid, wf::ZTKFace> faces;
    std::vector<std::string> touched;  // the faces each difference names, in order
  };
  // In the swap, c keeps its third place and so is not named. The touched faces are listed by
  // identifier, not by the wrist's order: a comes before b although the wrist has b first.
  for (const Case& k : {Case{"the same library", {a, b, c}, b, faces, {}},
                        Case{"its resources kept elsewhere", {a, b, c}, b, resourced, {}},
                        Case{"two faces swapped", {b, a, c}, b, faces, {a.string(), b.string()}},
                        Case{"another face selected", {a, b, c}, c, faces, {b.string(), c.string()}},
                        Case{"one face recoloured", {a, b, c}, b, recoloured, {a.string()}},
                        Case{"a face the order names but the library lacks", {a, b, c}, b, lost, {c.string()}},
                        Case{"a face the order leaves out", {a, b}, b, faces, {c.string()}}}) {
    Holdings wrist;
    syncholdings::addFaces(k.order, k.selected, k.faces, wrist);
    const auto lines = syncholdings::differences(phone, wrist);
    std::vector<std::string> touched;
    // A line starts with "faces ", which is 6 characters, and then the face's identifier in its
    // 36-character text form.
    for (const auto& line : lines) touched.push_back(line.substr(6, 36));
    EXPECT_EQ(touched, k.touched) << k.what;
  }
  auto back = syncholdings::parse(syncholdings::format(phone));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, phone);
}

// A wrist app compares by every file of its bundle wherever the bundle lies, and its icon by
// the file its Info.plist names.
// The install daemon's records say which wrist apps belong on the watch: those installed,
// always installed or waiting for their install, whatever the user chose at set-up; those
// being removed, not wanted or whose install failed, and records that do not read, do not.
TEST(SyncHoldingsTest, TheWristAppsDueAreThoseTheInstallRecordsKeepOnTheWatch) {
  // Encodes a record as a binary property list and wraps the bytes as data, so the states hold
  // encoded records and not plain dictionaries.
  auto record = [](std::uint64_t status) {
    auto bytes = platform::plist::encode(
        platform::Value(platform::Dictionary{{"watchAppBundleID", platform::Value("w")}, {"installStatus", platform::Value(status)}}),
        platform::plist::Format::Binary);
    return platform::Value(*bytes);
  };
  // Statuses 1, 2 and 3 are due; 4, 5 and 7 are not. The garbled entry is data that does not
  // decode, and the last is a bare number 2, which does not count although an encoded record with
  // status 2 does.
  const platform::Dictionary states{{"com.example.Pending.wrist", record(1)},
                                    {"com.example.Installed.wrist", record(2)},
                                    {"com.example.Always.wrist", record(3)},
                                    {"com.example.Removing.wrist", record(4)},
                                    {"com.example.NotWanted.wrist", record(5)},
                                    {"com.example.Failed.wrist", record(7)},
                                    {"com.example.Garbled.wrist", platform::Value(platform::Data{0x01, 0x02})},
                                    {"com.example.NotData.wrist", platform::Value(std::uint64_t{2})}};
  EXPECT_EQ(syncholdings::wristAppsDue(states),
            (std::set<std::string>{"com.example.Always.wrist", "com.example.Installed.wrist", "com.example.Pending.wrist"}));
  EXPECT_TRUE(syncholdings::wristAppsDue({}).empty());
}

TEST(SyncHoldingsTest, WristAppsCompareByEveryFileAndTheirIcon) {
  namespace fs = std::filesystem;
  platform::testing::TemporaryDeviceRoot root("sync-holdings");
  // The parent directories are made first, as the extension's path needs two levels that do not
  // exist yet. A failed ASSERT leaves only this lambda, which must return void for it to compile.
  auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::files::writeAtomically(path, platform::Data(text.begin(), text.end()),
                                                 platform::files::DataProtection::None)
                    .ok());
  };
  const std::string info =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.Quill.wrist</string>\n"
      "\t<key>CFBundleIconFile</key>\n\t<string>Icon.jpg</string>\n</dict>\n</plist>\n";
  // Builds the same bundle under a new name, applies the change, if there is one, and returns the
  // record that the holdings keep for it.
  auto made = [&](const std::string& name, const std::function<void(const fs::path&)>& change) {
    const fs::path bundle = root.path() / name;
    write(bundle / "Info.plist", info);
    write(bundle / "Icon.jpg", "an icon");
    write(bundle / "PlugIns/Extension.appex/Info.plist", "extension");
    write(bundle / "payload.bin", "the app's code");
    if (change) change(bundle);
    Holdings held;
    EXPECT_TRUE(syncholdings::addWristApp("com.example.Quill.wrist", bundle, held).ok());
    return held["apps"]["com.example.Quill.wrist"];
  };
  const std::string phone = made("phone", {});
  // The four files are the two Info.plist files, the icon and the payload: files in subdirectories
  // count, directories do not.
  EXPECT_NE(phone.find("files=4 "), std::string::npos) << phone;
  EXPECT_EQ(phone.find("icon=none"), std::string::npos) << phone;
  // This bundle lies in another directory, so an equal record shows that the path is not part of
  // it.
  EXPECT_EQ(made("wrist-same", {}), phone);

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool iconDiffers;
  };
  // The first change swaps one letter for its capital and keeps the length, so a comparison by
  // file size alone would miss it.
  for (const Case& c : {Case{"a byte of its code", [&](const fs::path& b) { write(b / "payload.bin", "the app's codE"); }, false},
                        Case{"a file more", [&](const fs::path& b) { write(b / "extra.bin", "x"); }, false},
                        Case{"its extension lost", [](const fs::path& b) { fs::remove_all(b / "PlugIns"); }, false},
                        Case{"another icon", [&](const fs::path& b) { write(b / "Icon.jpg", "another icon"); }, true},
                        Case{"its icon lost", [](const fs::path& b) { fs::remove(b / "Icon.jpg"); }, true}}) {
    const std::string wrist = made(std::string("wrist-") + c.what, c.change);
    EXPECT_NE(wrist, phone) << c.what;
    // Compares the records from " icon=" to their end, so the icon part must change in the last
    // two cases and stay the same in the first three.
    EXPECT_EQ(wrist.substr(wrist.find(" icon=")) != phone.substr(phone.find(" icon=")), c.iconDiffers) << c.what;
  }
}

}  // namespace
