// The baseband metrics client over a fake manager, the store's decoder and its LTE
// conversions, and the root navigation's start-up against both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/Morquist/app/MorquistApplication.h"
#include "apps/Morquist/metrics/MetricValidator.h"
#include "apps/Morquist/metrics/OBMWrapper.h"
#include "cellular_lte.pb.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/CTBasebandService.h"

namespace morquist {
namespace {

namespace tel = platform::telephony;
namespace w = morquist::wire;
using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;

// A baseband manager that records what it is asked and answers with scripted codes; its
// handlers are called at once, as telephonyd's client does on the wrapper's queue.
class FakeManager : public OBMManagerConnection {
 public:
  // Logs the command and message, then answers by lookup in codes. A command without an entry gets
  // 0 and "OK". An entry of 0, as the normal start below sets for AddConfig, gets 0 with the text
  // "refused", so success has to be read from the code.
  Answer perform(const std::string& command, const Dictionary& message) override {
    commands.push_back(command);
    messages.push_back(message);
    auto code = codes.find(command);
    return Answer{code == codes.end() ? 0 : code->second, code == codes.end() ? "OK" : "refused"};
  }
  // Keeps one handler per event, so registering again replaces the earlier one. The registration
  // goes into the same list as the commands, which lets a test check the order across both.
  void registerHandler(const std::string& event, Handler handler) override {
    handlers[event] = std::move(handler);
    commands.push_back("register " + event);
  }
  void setEventDelivery(bool on) override { commands.push_back(on ? "delivery on" : "delivery off"); }
  // Runs the handler on the caller's thread before returning, with an empty second argument. An
  // event nobody registered for is dropped without a trace.
  void push(const std::string& event, const Dictionary& message) {
    if (auto h = handlers.find(event); h != handlers.end()) h->second(message, Value());
  }

  std::vector<std::string> commands;
  // Filled by perform alone, so its indexes don't match those of commands, which also holds
  // registrations and delivery switches.
  std::vector<Dictionary> messages;
  // Scripted answers by command name. They stay in force until overwritten.
  std::map<std::string, std::int64_t> codes;
  std::map<std::string, Handler> handlers;
};

// Builds a metric report with an integer ID, the payload as raw bytes and profile 0. A payload
// given as a plain literal ends at its first zero byte, so one that holds zeros needs a string
// with an explicit length.
Dictionary report(std::int64_t id, const std::string& payload) {
  Dictionary d;
  d.set("kKeyMetricID", Value(id));
  d.set("kKeyPayload", Value(Data(payload.begin(), payload.end())));
  d.set("kKeyProfileID", Value(std::int64_t{0}));
  return d;
}

// Joins fake manager, wrapper and store into one chain. Reports enter through the fake, wait on
// the main queue until the clock runs it, and show up in the store's pages and in the text written
// to out.
class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected stamps end in "UTC", so the zone is fixed here, and tzset makes the C library
    // take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    fake = std::make_shared<FakeManager>();
    // Hands out the same fake whatever name is asked for and notes that name, so a test can check
    // it.
    wrapper = OBMWrapper::create([this](const std::string& name, auto) -> std::shared_ptr<OBMManagerConnection> {
      openedAs = name;
      return fake;
    });
    store = MetricValidator::create(wrapper, &out);
  }
  // Hands the report as the manager does and runs the main queue.
  void deliver(const Dictionary& r) {
    fake->push(tel::kCTBasebandEventMetric, r);
    // The push above only queues the work. Without this run the store's pages would still be the
    // old ones.
    clock.runUntilIdle();
  }
  // Returns the lines written since the last call and empties the stream. A bare call therefore
  // discards what earlier reports said.
  std::vector<std::string> lines() {
    std::vector<std::string> all;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) all.push_back(l);
    out.str("");
    return all;
  }

  // Declared first, so it exists before the wrapper and the store are made and is destroyed after
  // them.
  platform::dispatch::testing::ManualClock clock;
  std::shared_ptr<FakeManager> fake;
  std::shared_ptr<OBMWrapper> wrapper;
  std::shared_ptr<MetricValidator> store;
  std::ostringstream out;
  std::string openedAs;
};

TEST_F(MetricsTest, TheWrapperSendsItsCommandsOnlyForItsNameAndListensOnce) {
  EXPECT_EQ(openedAs, "fieldtest");
  // The store's creation listened: both handlers, delivery off and on.
  EXPECT_EQ(fake->commands, (std::vector<std::string>{"register TriggerEvent", "register MetricEvent", "delivery off", "delivery on"}));
  fake->commands.clear();
  // The name has to match exactly: another case and a trailing digit are both refused. The third
  // call has the right name but a file that isn't there. All three fail before a command is sent.
  EXPECT_FALSE(wrapper->removeOWDConfigForAppid("FieldTest"));
  EXPECT_FALSE(wrapper->querySpecificMetric("fieldtest2", 1, 2, 3, 4, 5));
  EXPECT_FALSE(wrapper->addOWDConfigForAppId("fieldtest", "/nonexistent/vok_test_lte.deviceconfig"));
  EXPECT_TRUE(fake->commands.empty());

  // The wrapper adds the app ID 2 and payload type 0 itself. The arguments follow in the order
  // trigger reference, type and ID, and 0x7F0013 shows as 8323091.
  EXPECT_TRUE(wrapper->querySpecificMetric("fieldtest", -1, 0, 0x7F0013, 0, 0));
  ASSERT_EQ(fake->messages.size(), 1u);
  EXPECT_EQ(Value(fake->messages[0]).description(),
            R"({"kKeyAppID" = 2; "kKeyPayloadType" = 0; "kKeyTriggerRef" = -1; "kKeyTriggerType" = 0; "kKeyTriggerID" = 8323091; "kKeyProfileID" = 0; "kKeyMetricID" = 0})");
  // A nonzero code from the manager has to come back to the caller as false.
  fake->codes[tel::kCTBasebandCommandClearConfig] = 5;
  EXPECT_FALSE(wrapper->removeOWDConfigForAppid("fieldtest"));

  // A second listen replaces the handlers: a report is decoded once.
  wrapper->listen();
  w::KCellularLteRrcState rrc;
  rrc.set_state(3);
  deliver(report(0x3C4E04, rrc.SerializeAsString()));
  EXPECT_EQ(store->decodedCounts().at(0x3C4E04), 1);
}

TEST_F(MetricsTest, ReportsReachTheDelegateInOrderAndNobodyOnceItWent) {
  w::KCellularLteRrcState first, second;
  first.set_state(1);
  second.set_state(3);
  // All three events are queued before the queue runs. State 3 came last, so its name on the page
  // shows that the reports were handled in order.
  fake->push(tel::kCTBasebandEventMetric, report(0x3C4E04, first.SerializeAsString()));
  fake->push(tel::kCTBasebandEventTrigger, Dictionary{{"reason", Value(1)}});
  fake->push(tel::kCTBasebandEventMetric, report(0x3C4E04, second.SerializeAsString()));
  clock.runUntilIdle();
  EXPECT_EQ((*store->myLTERRCStateDict)["state"], Value("KLTE_RRC_STATE_CONNECTED"));
  const auto all = lines();
  EXPECT_NE(std::find(all.begin(), all.end(), "I dont care for events"), all.end());
  EXPECT_EQ(store->decodedCounts().at(0x3C4E04), 2);
  // A store gone before its task runs gets nothing.
  fake->push(tel::kCTBasebandEventMetric, report(0x3C4E04, first.SerializeAsString()));
  std::weak_ptr<MetricValidator> gone = store;
  store.reset();
  clock.runUntilIdle();
  // The fake still holds the registered handlers here. If one of them owned the store, it would
  // not have expired.
  EXPECT_TRUE(gone.expired());
}

TEST_F(MetricsTest, TheDecoderStoresPagesWithTheirConversions) {
  w::KCellularLteScellInfo cell;
  cell.set_timestamp(1500000000000ull);
  // The serving cell's bandwidths are halved as integers: 100 gives 50, and 7 gives 3 with the
  // remainder dropped.
  cell.set_dl_bw(100);
  cell.set_ul_bw(7);
  deliver(report(0x3C40C2, cell.SerializeAsString()));
  EXPECT_EQ((*store->myLTESCellInfoDict)["dl_bw"], Value(50));
  EXPECT_EQ((*store->myLTESCellInfoDict)["ul_bw"], Value(3));
  // The modem's time is in milliseconds, so 1500000000000 is 1500000000 seconds after the epoch.
  EXPECT_EQ((*store->myLTESCellInfoDict)["timestamp"], Value("2017-07-14 02:40:00 UTC"));
  auto all = lines();
  EXPECT_EQ(all.front(), "Metric ID in Hex = 3C40C2");
  EXPECT_EQ(all.back(), "Received Valid Metric");

  w::KCellularLteCarrierAggregationStatus ca;
  ca.set_timestamp(0);
  auto* s = ca.add_scc_list();
  // RSRP and RSSI are divided by 100 and cut towards zero, so -9550 gives -95 and -6099 gives -60.
  // RSRQ keeps its fraction, so -1050 gives -10.5. SNR passes unchanged.
  s->set_rsrp(-9550);
  s->set_rsrq(-1050);
  s->set_rssi(-6099);
  s->set_dl_bandwidth(3);
  s->set_snr(12);
  auto* t = ca.add_scc_list();
  // Carrier bandwidth is a code, not a width: 3 above becomes 10.0, while 6 has no width and its
  // key is left out.
  t->set_dl_bandwidth(6);
  deliver(report(0x3CD313, ca.SerializeAsString()));
  ASSERT_EQ(store->myLTE.CAStatusList.size(), 2u);
  // Refers into the store's list, so it is read before the next report of this kind is delivered.
  const Dictionary& entry = store->myLTE.CAStatusList[0];
  EXPECT_EQ(entry["rsrp"], Value(-95));
  EXPECT_EQ(entry["rsrq"], Value(-10.5f));
  EXPECT_EQ(entry["rssi"], Value(-60));
  EXPECT_EQ(entry["dl_bandwidth"], Value(10.0f));
  EXPECT_EQ(entry["snr"], Value(12));
  EXPECT_EQ(entry["timestamp"], Value("1970-01-01 00:00:00 UTC"));
  EXPECT_FALSE(store->myLTE.CAStatusList[1].contains("dl_bandwidth"));
  // The page keeps what the modem said; a report without carriers keeps the list.
  EXPECT_EQ((*store->myLTECAStatusDict)["scc_list"].at(0)["rsrp"], Value(-9550));
  w::KCellularLteCarrierAggregationStatus off;
  off.set_timestamp(1000);
  deliver(report(0x3CD313, off.SerializeAsString()));
  EXPECT_EQ(store->myLTE.CAStatusList.size(), 2u);

  w::KCellularLteSelReselCellInfo resel;
  resel.add_multi_band_info(3);
  resel.add_multi_band_info(7);
  // This dl_bw uses the coded form, 3 for 10.0, unlike the serving cell's field of the same name,
  // which is halved.
  resel.add_nbr_eutra()->set_dl_bw(3);
  lines();
  deliver(report(0x3CD30E, resel.SerializeAsString()));
  all = lines();
  EXPECT_NE(std::find(all.begin(), all.end(), "[3, 7]"), all.end());
  EXPECT_EQ((*store->myLTESelReselDict)["multi_band_info"], Value("[3, 7]"));
  EXPECT_EQ(store->myLTE.SelReselCellInfo["multi_band_info"], Value("[3, 7]"));
  // The reselection entry has a fixed set of 20 keys, and what the report lacks is an empty text
  // instead of a missing key.
  EXPECT_EQ(store->myLTE.SelReselCellInfo["Q_hyst"], Value(""));
  EXPECT_EQ(store->myLTE.SelReselCellInfo.size(), 20u);
  EXPECT_EQ(store->myLTE.EutraNbrs[0]["dl_bw"], Value(10.0f));
  EXPECT_EQ(store->myLTE.EutraNbrs[0]["timestamp"], Value(""));

  w::KCellularLteNbrEutraCellMeas eutra;
  auto* n = eutra.add_meas_nbr_eutra();
  // Neighbour levels arrive as reporting steps: 50 - 140 gives -90 for RSRP, and 25 / 2 - 19.5
  // gives -7.0 for RSRQ.
  n->set_nbr_rsrp(50);
  n->set_nbr_rsrq(25);
  deliver(report(0x3CD30F, eutra.SerializeAsString()));
  EXPECT_EQ(store->myLTE.EutraNbrsMeas[0]["nbr_rsrp"], Value(-90));
  EXPECT_EQ(store->myLTE.EutraNbrsMeas[0]["nbr_rsrq"], Value(-7.0f));

  w::KCellularLteNbrInterRatCellMeas irat;
  // The GERAN level has its own offset: 40 - 110 gives -70. The report has no UTRA cells, so that
  // list keeps its placeholder.
  irat.add_meas_nbr_geran()->set_rxlev(40);
  deliver(report(0x3CD310, irat.SerializeAsString()));
  EXPECT_EQ(store->myLTE.GeraNbrsMeas[0]["rxlev"], Value(-70));
  EXPECT_EQ(store->myLTE.UtraNbrsMeas, placeholderList());

  w::KCellularLteRsrpRsrqSinr samples;
  samples.set_timestamp(0);
  samples.add_inst_values()->set_sinr0(20);
  // SINR is halved with its fraction kept, 7 giving 3.5. The report's one time is copied as text
  // into each sample checked, while the page keeps the number.
  samples.add_inst_values()->set_sinr0(7);
  deliver(report(0x3C4F6A, samples.SerializeAsString()));
  EXPECT_EQ(store->myLTE.RsrpRsrqSinr[1]["sinr0"], Value(3.5f));
  EXPECT_EQ(store->myLTE.RsrpRsrqSinr[1]["timestamp"], Value("1970-01-01 00:00:00 UTC"));
  EXPECT_EQ((*store->myLTERsrpRsrqSinrDict)["timestamp"], Value(0ull));
}

TEST_F(MetricsTest, SIMFilesFillTheirListAndAReportWithoutFilesKeepsIt) {
  w::KCellularSimCardFiles three, none;
  // The repeated ID checks that files are not merged by ID: three come in and three are listed.
  for (unsigned id : {0x2FE2u, 0x6F07u, 0x6F07u}) {
    auto* f = three.add_ef_list();
    f->set_ef_id(id);
    f->set_content("\x08\x99");
  }
  deliver(report(0x3C0013, three.SerializeAsString()));
  ASSERT_EQ(store->myCommon.simContents.size(), 3u);
  EXPECT_EQ(store->myCommon.simContents[1]["ef_id"], Value(0x6F07u));
  // The SIM's contents never reach the diagnostic lines.
  for (const std::string& l : lines()) EXPECT_EQ(l.find("<0899>"), std::string::npos) << l;
  // Only a time is set, so the file list is empty and must not clear the three entries.
  none.set_timestamp(5);
  deliver(report(0x3C0013, none.SerializeAsString()));
  EXPECT_EQ(store->myCommon.simContents.size(), 3u);
}

TEST_F(MetricsTest, WhatDoesNotDecodeChangesNothingButTheMetricID) {
  w::KCellularLteRrcState rrc;
  rrc.set_state(3);
  deliver(report(0x3C4E04, rrc.SerializeAsString()));
  // The cases below share one store that is not reset between them, so this page has to survive
  // all of them.
  const PageDictionary before = store->myLTERRCStateDict;
  lines();
  struct Case {
    const char* name;
    Dictionary report;
    bool touchesPage;
  };
  // The payload is well formed, so it is the type of the ID alone that stops this report.
  Dictionary textID = report(0x3C4E04, "\x10\x01");
  textID.set("kKeyMetricID", Value("3C4E04"));
  // The truncated payload ends in a byte that promises a further varint byte. The nested one
  // announces 127 bytes with two left. The last two have IDs for which the store fills no page.
  const Case cases[] = {
      {"truncated", report(0x3C4E04, "\x10\x01\x20\xE8"), false},
      {"garbage", report(0x3C4E04, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x0A\x7F", 13)), false},
      {"a nested length past its record", report(0x3CD302, "\x08\x05\x12\x7F\x08\x05"), false},
      {"a text metric ID", textID, false},
      {"an ID of no page", report(0x3C4E25, "\x08\x01"), false},
      {"the serving-cell measurement", report(0x3CD301, "\x10\x02"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliver(c.report);
    EXPECT_EQ(store->myLTERRCStateDict, before);
    EXPECT_FALSE(store->myLTETxPowerDict);
    const auto all = lines();
    EXPECT_EQ(std::find(all.begin(), all.end(), "Received Valid Metric"), all.end());
  }
  // The recorded ID follows the latest report even when nothing was decoded from it.
  EXPECT_FALSE(store->metricID.has_value() && *store->metricID == 0x3C4E04);
  deliver(report(0x3C4E25, ""));
  EXPECT_EQ(lines(), (std::vector<std::string>{"Metric ID in Hex = 3C4E25", "I dont care for this Metric"}));
  EXPECT_EQ(store->metricID, 0x3C4E25);
}

TEST_F(MetricsTest, TheRootNavigationStartsCollectionInItsOrder) {
  // The process ID keeps test runs at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("morquist-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "vok_test_lte.deviceconfig") << "metrics 3C4E04\n";
  // Captures the directory by value and answers nothing for a file that doesn't exist.
  auto resources = [dir](const std::string& name, const std::string& type) -> std::optional<std::filesystem::path> {
    auto path = dir / (name + "." + type);
    if (std::filesystem::exists(path)) return path;
    return std::nullopt;
  };
  struct Case {
    const char* name;
    bool resource;
    std::int64_t addCode;
    std::vector<std::string> commands;
    std::vector<std::string> lines;
  };
  // ClearConfig goes out even without a resource. A refused AddConfig ends the start before any
  // handler is registered or the SIM query is sent.
  const Case cases[] = {
      {"a normal start", true, 0,
       {"ClearConfig", "AddConfig", "register TriggerEvent", "register MetricEvent", "delivery off", "delivery on", "QueryMetric"},
       {"pushing metric file", "Querying SIM files"}},
      {"no resource", false, 0, {"ClearConfig"}, {"Metric Log File path doesnt exist"}},
      {"a refused configuration", true, 7, {"ClearConfig", "AddConfig"}, {"pushing metric file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store's creation in SetUp and the previous case both left entries here.
    fake->commands.clear();
    fake->messages.clear();
    fake->codes[tel::kCTBasebandCommandAddConfig] = c.addCode;
    std::ostringstream said;
    auto root = std::make_shared<RootNavigationController>(wrapper, store, c.resource ? ResourceLocator(resources) : ResourceLocator(), &said);
    root->viewDidLoad();
    EXPECT_EQ(fake->commands, c.commands);
    std::vector<std::string> lines;
    std::istringstream in(said.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_EQ(lines, c.lines);
    // The other two cases send fewer than three messages, so these indexes would run past the end.
    if (c.resource && c.addCode == 0) {
      EXPECT_EQ(fake->messages[1]["kKeyPayload"], Value(Data{'m', 'e', 't', 'r', 'i', 'c', 's', ' ', '3', 'C', '4', 'E', '0', '4', '\n'}));
      EXPECT_EQ(fake->messages[2]["kKeyTriggerRef"], Value(std::int64_t{9999}));
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ModelsTest, InitialValuesAndTheAppIDCheck) {
  const LTE lte;
  EXPECT_EQ(lte.SelReselCellInfo.size(), 20u);
  EXPECT_EQ(lte.CAStatusList, placeholderList());
  EXPECT_EQ(lte.IMSI, Value("Come Back Later"));
  EXPECT_EQ(UMTS().SelReselCellInfo.size(), 14u);
  EXPECT_EQ(GSM().geraNbrMeas, placeholderList());
  EXPECT_EQ(placeholderList()[0].size(), 1u);
  AppIDValidator check;
  EXPECT_TRUE(check.isValidAppID(Dictionary{{"kKeyAppID", Value(2)}}));
  // The ID is remembered even from a refused message: 2 after the accepted one, then 3 from the
  // last refusal below. The text "2" is not converted to a number.
  EXPECT_EQ(check.appID, 2);
  for (const Dictionary& d : {Dictionary{}, Dictionary{{"kKeyAppID", Value("2")}}, Dictionary{{"kKeyAppID", Value(3)}}})
    EXPECT_FALSE(check.isValidAppID(d));
  EXPECT_EQ(check.appID, 3);
  EXPECT_EQ(MetricValidator::convertTimestamp(0).substr(0, 19), "1970-01-01 00:00:00");
}

}  // namespace
}  // namespace morquist
