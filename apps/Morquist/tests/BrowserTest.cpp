// The browser driven as a user does, in process on the virtual clock: the launch list, a
// section's menu, metric pages that follow the store at each 5-second reload and stop
// once left, and the page catalogue's kinds and edges. The app is handed its baseband
// manager in process and no bus is started: the session bus address leads nowhere, and
// TearDown fails a test whose app looked for a service there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "apps/Morquist/app/MorquistApplication.h"
#include "apps/Morquist/browser/PageCatalogue.h"
#include "cellular_lte.pb.h"
#include "cellular_nas.pb.h"
#include "platform/ipc/BusUse.h"
#include "platform/telephony/CTBasebandService.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/testing/Driver.h"

namespace morquist {
namespace {

namespace ui = platform::ui;
using platform::Data;
using platform::Dictionary;
using platform::Value;

// Answers each request with an empty Answer and keeps the handlers by event name, so a test can
// play the manager and raise events by calling them. A second registration for an event replaces
// the first.
class SilentManager : public OBMManagerConnection {
 public:
  Answer perform(const std::string&, const Dictionary&) override { return {}; }
  void registerHandler(const std::string& event, Handler handler) override { handlers[event] = std::move(handler); }
  void setEventDelivery(bool) override {}
  std::map<std::string, Handler> handlers;
};

// Launches the application for each test over a store and wrapper that the test itself holds, so a
// test can change the store's data directly or through the silent manager and then look at the
// pages.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address is copied because the setenv below may invalidate the pointer getenv returned.
    // An empty optional means the variable was unset, and TearDown then removes it instead of
    // setting it to an empty string.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) busAddress = address;
    // No bus listens there: a stray look on the bus fails at once, and is recorded.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + ::testing::TempDir() + "morquist-no-bus").c_str(), 1);
    (void)platform::ipc::takeSessionBusUse();
    manager = std::make_shared<SilentManager>();
    wrapper = OBMWrapper::create([this](const std::string&, auto) -> std::shared_ptr<OBMManagerConnection> { return manager; });
    store = MetricValidator::create(wrapper, &out);
    // Registration has to precede the launch, which finds the application class by name; it also
    // hands the application this test's wrapper and store.
    MorquistApplication::registerClass({wrapper, store});
    d.launch(kMorquistApplicationClass, kMorquistApplicationClass);
  }
  void TearDown() override {
    // SetUp took the names recorded earlier, so those left here come from this test.
    for (const auto& name : platform::ipc::takeSessionBusUse()) ADD_FAILURE() << "the app looked for " << name << " on the bus";
    if (busAddress) setenv("DBUS_SESSION_BUS_ADDRESS", busAddress->c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Dereferences the shared application and its root controller unchecked, so it may be used only
  // after the launch in SetUp.
  ui::UINavigationController& navigation() { return *MorquistApplication::shared()->rootNavigationController(); }
  // Plays one metric event: wraps the identifier and payload bytes as the manager would, calls the
  // registered handler directly and runs pending work until idle. The store can be read straight
  // afterwards, but a page on screen needs the clock moved to its next reload. If nothing
  // registered for the event, at() throws.
  void deliver(std::int64_t id, const std::string& payload) {
    Dictionary r;
    r.set("kKeyMetricID", Value(id));
    r.set("kKeyPayload", Value(Data(payload.begin(), payload.end())));
    manager->handlers.at(platform::telephony::kCTBasebandEventMetric)(r, Value());
    d.runUntilIdle();
  }
  bool shows(const std::string& text) { return d.find("text:" + text) != nullptr; }

  ui::testing::AppDriver d;
  std::shared_ptr<SilentManager> manager;
  std::shared_ptr<OBMWrapper> wrapper;
  std::shared_ptr<MetricValidator> store;
  std::ostringstream out;
  std::optional<std::string> busAddress;
};

TEST_F(BrowserTest, ThePagesFollowTheStoreAtEachReloadAndStopOnceLeft) {
  for (const char* section : {"Device Info", "LTE", "UMTS", "GSM"}) EXPECT_TRUE(shows(section)) << section;
  ASSERT_TRUE(d.pickRow("LTE"));
  d.finishTransitions();
  auto* menu = dynamic_cast<FirstLevelViewController*>(navigation().topViewController());
  ASSERT_TRUE(menu);
  // Each segue passes on the text of the tapped row. The next page holds both selections, "LTE"
  // and "RRC State", which together make the catalogue key "LTE RRC State".
  EXPECT_EQ(menu->seguedThroughRow, "LTE");
  EXPECT_EQ(menu->tableViewNumberOfRowsInSection(menu->tableView(), 0), 14);
  ASSERT_TRUE(d.pickRow("RRC State"));
  d.finishTransitions();
  auto* page = dynamic_cast<SecondLevelViewController*>(navigation().topViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->firstSelection, "LTE");
  EXPECT_EQ(page->seguedThroughRow, "RRC State");
  // No record yet: one row, its cell untouched.
  EXPECT_EQ(page->tableViewNumberOfRowsInSection(page->tableView(), 0), 1);

  morquist::wire::KCellularLteRrcState rrc;
  rrc.set_state(3);
  deliver(0x3C4E04, rrc.SerializeAsString());
  // Delivery changes only the store; one reload period must pass before the page shows the new
  // state.
  d.advance(5.0);
  EXPECT_TRUE(shows("KLTE_RRC_STATE_CONNECTED"));
  rrc.set_state(1);
  deliver(0x3C4E04, rrc.SerializeAsString());
  d.advance(5.0);
  EXPECT_TRUE(shows("KLTE_RRC_STATE_IDLE"));

  // A weak pointer keeps the test from holding the page alive itself. If the page is gone after
  // going back there is nothing left to check; if something still holds it, its reload count must
  // not have moved during the 20 seconds, which is four reload periods.
  std::weak_ptr<ui::UIViewController> left = page->shared_from_this();
  const int reloads = page->reloads();
  ASSERT_TRUE(d.tapBack());
  d.finishTransitions();
  d.advance(20.0);
  if (auto still = std::dynamic_pointer_cast<SecondLevelViewController>(left.lock())) {
    EXPECT_FALSE(still->isReloading());
    EXPECT_EQ(still->reloads(), reloads);
  }
}

TEST_F(BrowserTest, ListPagesHeadTheirEntriesAndPlaceholdersSayComeBackLater) {
  ASSERT_TRUE(d.pickRow("Device Info"));
  d.finishTransitions();
  ASSERT_TRUE(d.pickRow("IMSI"));
  d.finishTransitions();
  EXPECT_TRUE(d.findAll("text:Come back later").size() >= 2);
  ASSERT_TRUE(d.tapBack());
  d.finishTransitions();
  ASSERT_TRUE(d.pickRow("SIM Files"));
  d.finishTransitions();
  // Before any report: one section headed "SIM Content 0" reading "Waiting for Update".
  EXPECT_TRUE(shows("SIM Content 0"));
  EXPECT_TRUE(shows("Waiting for Update"));
  morquist::wire::KCellularSimCardFiles files;
  // Headings count from 0, so three files with different identifiers end at "SIM Content 2".
  for (unsigned id : {1u, 2u, 3u}) files.add_ef_list()->set_ef_id(id);
  deliver(0x3C0013, files.SerializeAsString());
  d.advance(5.0);
  EXPECT_TRUE(shows("SIM Content 2"));
  EXPECT_FALSE(shows("Waiting for Update"));
}

TEST_F(BrowserTest, TheMobilityPagesShowTheContextsAndEveryTechnologyTheSameBearers) {
  ASSERT_TRUE(d.pickRow("LTE"));
  d.finishTransitions();
  ASSERT_TRUE(d.pickRow("NAS"));
  d.finishTransitions();
  morquist::wire::KCellularEmmContext emm;
  emm.mutable_guti()->set_m_tmsi(305);
  emm.add_tai_list()->set_tac(4711);
  deliver(0x3CD50C, emm.SerializeAsString());
  d.advance(5.0);
  // A nested message shows as one bracketed dictionary, while a repeated one gets a further pair
  // of brackets for the list, even with a single entry.
  EXPECT_TRUE(shows(R"(["m_tmsi": 305])"));
  EXPECT_TRUE(shows(R"([["tac": 4711]])"));

  morquist::wire::KCellularActivatedBearerContexts bearers;
  // The count deliberately disagrees with the two contexts added below: the pages must make two
  // sections from the list itself, not seven from this field.
  bearers.set_bearer_context_count(7);
  bearers.add_bearer_contexts()->set_apn("internet.orlen.example");
  auto* v6 = bearers.add_bearer_contexts();
  v6->set_pdp_type(1);
  v6->set_pdp_addr(std::string(16, '\x01'));
  deliver(0x3CD50D, bearers.SerializeAsString());
  morquist::wire::KCellularMmContext mm;
  mm.mutable_lai()->set_lac(0x2B02);
  deliver(0x3CD50A, mm.SerializeAsString());
  std::ostringstream said;
  // The page functions read the store directly, so no clock step is needed here. One delivered
  // record has to serve the keys of all three technologies.
  for (const char* key : {"LTE Active Bearers", "UMTS Active Bearers", "GSM Active Bearers"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(pageSectionCount(*store, key), 2);
    EXPECT_EQ(pageHeaderTitle(*store, key, 1), "PDP 1");
    EXPECT_EQ(pageRowCount(*store, key, 1, said), 2);
    // A new cell for each key, so text left from the previous key cannot satisfy the checks.
    ui::UITableViewCell cell(ui::UITableViewCellStyle::Subtitle, "SecondClickView");
    pageFillCell(cell, *store, key, {1, 1});
    // Section 1 is the second context, which has only pdp_type and pdp_addr set, so row 1 is the
    // address. Its 16 bytes print in hexadecimal as four groups of four.
    EXPECT_EQ(cell.textLabel()->text(), "pdp_addr");
    EXPECT_EQ(cell.detailTextLabel()->text(), "<01010101 01010101 01010101 01010101>");
  }
  for (const char* key : {"UMTS NAS MM", "GSM NAS MM"}) {
    ui::UITableViewCell cell(ui::UITableViewCellStyle::Subtitle, "SecondClickView");
    pageFillCell(cell, *store, key, {0, 0});
    EXPECT_EQ(cell.textLabel()->text(), "lai") << key;
  }
}

TEST_F(BrowserTest, TheCatalogueKeysAndTheEdgesOfItsData) {
  struct Case {
    const char* key;
    PageKind kind;
    const char* prefix;
  };
  // A key is the section, one space and the row's text, so "GSM GSM GPRS Config" is the row "GSM
  // GPRS Config" under "GSM". Matching is exact: the lower-case "lte" and the doubled space both
  // fall back to the placeholder kind.
  const Case cases[] = {
      {"LTE RRC State", PageKind::StoreDictionary, ""},
      {"LTE Serving Cell Meas", PageKind::FirstEntry, ""},
      {"LTE Sel Resel Parameters", PageKind::RecordDictionary, ""},
      {"LTE CA Status", PageKind::List, "Component Carrier "},
      {"GSM GSM GPRS Config", PageKind::StoreDictionary, ""},
      {"UMTS Serving Cell Meas", PageKind::List, "RxInfo "},
      {"Device Info SIM Files", PageKind::List, "SIM Content "},
      {"Device Info IMSI", PageKind::Placeholder, ""},
      {"lte RRC State", PageKind::Placeholder, ""},
      {"LTE  RRC State", PageKind::Placeholder, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(pageForKey(c.key).kind, c.kind);
    EXPECT_STREQ(pageForKey(c.key).headerPrefix, c.prefix);
  }
  // A missing first selection counts as empty text, but the separating space stays.
  EXPECT_EQ(pageKey(std::nullopt, std::string("C-DRX")), " C-DRX");

  std::ostringstream said;
  // An absent serving cell says so once per count; an empty dictionary has no rows.
  EXPECT_EQ(pageRowCount(*store, "LTE Serving Cell Info", 0, said), 1);
  EXPECT_EQ(said.str(), "You are screwed\n");
  store->myLTECDRXConfigDict = Dictionary{};
  EXPECT_EQ(pageRowCount(*store, "LTE C-DRX", 0, said), 0);
  // Three entries are three sections; an empty list none; a first-entry page over an
  // empty list and indexes past the data show nothing.
  store->myLTE.CAStatusList = {Dictionary{{"a", Value(1)}}, Dictionary{}, Dictionary{}};
  EXPECT_EQ(pageSectionCount(*store, "LTE CA Status"), 3);
  EXPECT_EQ(pageHeaderTitle(*store, "LTE CA Status", 2), "Component Carrier 2");
  store->myLTE.RsrpRsrqSinr.clear();
  EXPECT_EQ(pageRowCount(*store, "LTE Serving Cell Meas", 0, said), 0);
  ui::UITableViewCell cell(ui::UITableViewCellStyle::Subtitle, "SecondClickView");
  pageFillCell(cell, *store, "LTE Serving Cell Meas", {0, 0});
  pageFillCell(cell, *store, "LTE CA Status", {7, 3});
  EXPECT_EQ(cell.textLabel()->text(), "");
  // Whole floats keep one decimal, which tells 10.0 from the integer 5. The value 1.4f is not
  // exact in binary, and must still print as "1.4" without the digits that widening to double
  // would bring out.
  EXPECT_EQ(pageValueText(Value(10.0f)), "10.0");
  EXPECT_EQ(pageValueText(Value(-10.5f)), "-10.5");
  EXPECT_EQ(pageValueText(Value(1.4f)), "1.4");
  EXPECT_EQ(pageValueText(Value(5)), "5");

  // A segue whose sender is no cell, or whose destination is not the menu, sets nothing.
  FTMViewController launch(store);
  auto menu = std::make_shared<FirstLevelViewController>(store);
  FTMSegue toMenu{menu};
  // The destination is right but the sender is a plain view, so there is no row text to pass on.
  // The second call below turns this round, with a real cell and the wrong destination.
  launch.prepareForSegue(toMenu, std::make_shared<ui::UIView>());
  EXPECT_FALSE(menu->seguedThroughRow);
  FTMSegue elsewhere{std::make_shared<ThirdLevelViewController>()};
  launch.prepareForSegue(elsewhere, std::make_shared<ui::UITableViewCell>());
  EXPECT_EQ(FTMViewItems(), FTMViewItems::shared());
}

}  // namespace
}  // namespace morquist
