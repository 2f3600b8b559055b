// The store's GSM cases: each record onto its page with its date text and log line, and the
// neighbour case's conversions into the three lists, each rebuilt only from its own key.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "apps/Morquist/metrics/MetricValidator.h"
#include "apps/Morquist/tests/RecordsTestSupport.h"
#include "cellular_gsm.pb.h"

namespace morquist::gsm_metrics {
namespace {

namespace w = morquist::wire;
using platform::Value;

class GsmMetricsTest : public testing::StoreTest {
 protected:
  std::vector<std::string> lines() {
    std::vector<std::string> all;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) all.push_back(l);
    out.str("");
    return all;
  }
};

TEST_F(GsmMetricsTest, EachRecordReachesItsPageWithItsDateAndLogLine) {
  w::KCellularGsmScellInfo cell;
  cell.set_timestamp(1500000000000ull);
  cell.set_gsm_band(44);
  cell.set_arfcn(62);
  w::KCellularGsmIdleConfig idle;
  idle.set_timestamp(0);
  idle.set_cr_offset(3);
  w::KCellularGsmIdleScellMeasurement idleMeas;
  idleMeas.set_idle_rxlev_dbm(-85);
  w::KCellularGsmCsRfMeasurement rf;
  rf.add_cs_tx_pwr(-1);
  w::KCellularGsmGprsConfig gprs;
  gprs.set_gprs_sup(true);
  struct Case {
    std::int64_t id;
    std::string payload;
    PageDictionary MetricValidator::* page;
    const char* key;
    Value value;
    const char* logLine;
  };
  const Case cases[] = {
      {0x3C2E0C, cell.SerializeAsString(), &MetricValidator::myGSMScellInfoDict, "gsm_band", Value("SYS_BAND_GSM_EGSM_900"),
       R"(Received GSM Serving Cell Info {"timestamp" = "2017-07-14 02:40:00 UTC"; "gsm_band" = "SYS_BAND_GSM_EGSM_900"; "arfcn" = 62})"},
      {0x3CD001, idle.SerializeAsString(), &MetricValidator::myGSMIdleConfigInfoDict, "cr_offset", Value(3u),
       R"(Received GSM Idle Config Info is {"timestamp" = "1970-01-01 00:00:00 UTC"; "cr_offset" = 3})"},
      {0x3CD002, idleMeas.SerializeAsString(), &MetricValidator::myGSMIdleScellMeasDict, "idle_rxlev_dBm", Value(-85),
       R"(Received GSM Idle Serving Cell Meas Info is {"idle_rxlev_dBm" = -85})"},
      {0x3CD003, rf.SerializeAsString(), &MetricValidator::myGSMConnRfMeasDict, "cs_tx_pwr", Value(platform::Array{Value(-1)}),
       R"(Received GSM Connected Serving Cell Meas Info is {"cs_tx_pwr" = (-1)})"},
      {0x3CD00C, gprs.SerializeAsString(), &MetricValidator::myGSMGPRSConfigDict, "gprs_sup", Value(true),
       R"(Received GSM GPRS Config Info is {"gprs_sup" = true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logLine);
    deliver(c.id, c.payload);
    const PageDictionary& page = (*store).*c.page;
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)[c.key], c.value);
    const auto all = lines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], c.logLine);
    EXPECT_EQ(all[2], "Received Valid Metric");
  }
  // A payload that does not decode leaves the page as it was.
  const PageDictionary before = store->myGSMScellInfoDict;
  deliver(0x3C2E0C, "\x48\x80");
  EXPECT_EQ(store->myGSMScellInfoDict, before);
  EXPECT_EQ(lines().back(), "Could not decode the payload of metric 3C2E0C");
}

TEST_F(GsmMetricsTest, NeighboursAreConvertedStampedAndEachListRebuiltFromItsOwnKey) {
  w::KCellularGsmGrrEventMeasCr meas;
  meas.set_timestamp(0);
  meas.add_gsm_ncell_meas()->set_rxlev(0);
  auto* second = meas.add_gsm_ncell_meas();
  second->set_rxlev(63);
  second->set_arfcn(62);
  meas.add_gsm_ncell_meas()->set_bsic(9);  // no level: appended as it is
  auto* u = meas.add_umts_ncell_meas();
  u->set_cpich_rscp(30);
  u->set_cpich_ecn0(40);
  auto* l = meas.add_lte_ncell_meas();
  l->set_rsrp(50);
  l->set_rsrq(20);
  // Single precision does not hold this level exactly, so it stays as the modem said it.
  meas.add_lte_ncell_meas()->set_rsrq(16777217u);
  deliver(0x3CD009, meas.SerializeAsString());
  const auto& gera = store->myGSM.geraNbrMeas;
  ASSERT_EQ(gera.size(), 3u);
  EXPECT_EQ(gera[0]["rxlev"], Value(-110));
  EXPECT_EQ(gera[1]["rxlev"], Value(-47));
  EXPECT_EQ(gera[1]["arfcn"], Value(62u));
  EXPECT_FALSE(gera[2].contains("rxlev"));
  EXPECT_EQ(gera[2]["timestamp"], Value("1970-01-01 00:00:00 UTC"));
  EXPECT_EQ(store->myGSM.utraNbrMeas.at(0)["cpich_rscp"], Value(-86));
  EXPECT_EQ(store->myGSM.utraNbrMeas.at(0)["cpich_ecn0"], Value(-4.5f));
  EXPECT_EQ(store->myGSM.eUtraNbrMeas.at(0)["rsrp"], Value(-90));
  EXPECT_EQ(store->myGSM.eUtraNbrMeas.at(0)["rsrq"], Value(-9.5f));
  EXPECT_EQ(store->myGSM.eUtraNbrMeas.at(1)["rsrq"], Value(16777217u));
  // The page keeps the modem's own values.
  EXPECT_EQ((*store->myGSMNbrMeasDict)["gsm_ncell_meas"].at(1)["rxlev"], Value(63u));

  // GSM neighbours only, and no time: the other two lists stay, and entries get no stamp.
  const RecordList utra = store->myGSM.utraNbrMeas, lte = store->myGSM.eUtraNbrMeas;
  w::KCellularGsmGrrEventMeasCr gsmOnly;
  gsmOnly.add_gsm_ncell_meas()->set_rxlev(10);
  deliver(0x3CD009, gsmOnly.SerializeAsString());
  ASSERT_EQ(store->myGSM.geraNbrMeas.size(), 1u);
  EXPECT_EQ(store->myGSM.geraNbrMeas[0]["rxlev"], Value(-100));
  EXPECT_FALSE(store->myGSM.geraNbrMeas[0].contains("timestamp"));
  EXPECT_EQ(store->myGSM.utraNbrMeas, utra);
  EXPECT_EQ(store->myGSM.eUtraNbrMeas, lte);

  // UMTS neighbours only: GSM's list is kept, LTE's still waits for its first entries.
  MetricValidator::create(nullptr, &out).swap(store);
  w::KCellularGsmGrrEventMeasCr umtsOnly;
  umtsOnly.add_umts_ncell_meas()->set_cpich_rscp(0);
  deliver(0x3CD009, umtsOnly.SerializeAsString());
  EXPECT_EQ(store->myGSM.utraNbrMeas.at(0)["cpich_rscp"], Value(-116));
  EXPECT_EQ(store->myGSM.geraNbrMeas, placeholderList());
  EXPECT_EQ(store->myGSM.eUtraNbrMeas, placeholderList());
}

}  // namespace
}  // namespace morquist::gsm_metrics
