// The UMTS records against libprotobuf's coding of the same tables, their names at the
// boundaries, and the store's UMTS cases: the lists rebuilt each from its own key, the
// stamps, the multi-band text and the neighbours' converted levels.
#include <gtest/gtest.h>

#include <string>

#include "apps/Morquist/metrics/MetricValidator.h"
#include "apps/Morquist/records/UmtsRecords.h"
#include "apps/Morquist/tests/RecordsTestSupport.h"
#include "cellular_umts.pb.h"

namespace morquist::records::umts_records {
namespace {

namespace w = morquist::wire;
using namespace morquist::testing;

// Each table is built with the generated classes, serialized by libprotobuf and paired with a
// record's descriptor and the exact text expected of it. Fields left unset have no key in that
// text, so a key too many shows up as plainly as one missing.
TEST(UmtsRecordsTest, LibprotobufsPayloadsAreTheRecordsOwnBytes) {
  w::KCellularWcdmaCellInfo cell;
  cell.set_timestamp(9);
  cell.set_wcdma_band(80);
  cell.set_psc(211);
  cell.set_hspa(4);
  // The three values sit around the ends of the name tables: establishment cause 22 still has a
  // name, while state 11 and release cause 18 have none and print as "(unknown: N)".
  w::KCellularWcdmaRrcConnectionState rrc;
  rrc.set_state(11);
  rrc.set_establishment_cause(22);
  rrc.set_release_cause(18);
  w::KCellularWcdmaScellMeasurement meas;
  meas.set_connected_mode(true);
  meas.add_rx_info()->set_rssi(-70);
  meas.add_rx_info()->set_snr(-3);
  w::KCellularWcdmaTxPower power;
  power.set_timestamp(3);
  // The first index is an explicit 0. The text still shows "subframe_index" = 0, so a field that
  // was set to zero is kept apart from one that was not set.
  for (int i = 0; i < 3; ++i) power.add_tx_power_info()->set_subframe_index(static_cast<unsigned>(i));
  // The setters run in another order than the expected text: the GSM entry is added before the
  // E-UTRA one, yet eutra_prio_info is printed first. The order of the calls therefore has no say
  // in the result.
  w::KCellularWcdmaSelReselCellInfo resel;
  resel.add_multi_band_info(1);
  resel.add_multi_band_info(8);
  resel.set_duplex_mode(1);
  resel.set_s_qual(-12);
  resel.set_s_cell_prio(5);
  resel.add_gsm_prio_info()->set_arfcn(62);
  resel.add_eutra_prio_info()->set_prio(6);
  // For the byte check at the end, -100 becomes 2 * 100 - 1 = 199. Its low seven bits, 47 hex,
  // take the continuation bit and make C7, and the remaining bit makes 01.
  w::KCellularWcdmaNbrCellMeas nbrs;
  nbrs.add_meas_utra_result()->set_rscp(-100);
  nbrs.add_meas_lte_result()->set_rsrq(-7);
  // The first two texts need the delimiter x, because "(unknown: 4)" contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  const PinnedCase cases[] = {
      {"cell", KCellularWcdmaCellInfo::classDescriptor(), bytesOf(cell.SerializeAsString()),
       R"x({"timestamp" = 9; "wcdma_band" = "SYS_BAND_WCDMA_I_IMT_2000"; "psc" = 211; "hspa" = "(unknown: 4)"})x"},
      {"rrc state", KCellularWcdmaRrcConnectionState::classDescriptor(), bytesOf(rrc.SerializeAsString()),
       R"x({"state" = "(unknown: 11)"; "establishment_cause" = "KRRC_EST_DELAY_TOLERANT_ACCESS"; "release_cause" = "(unknown: 18)"})x"},
      {"measurement", KCellularWcdmaScellMeasurement::classDescriptor(), bytesOf(meas.SerializeAsString()),
       R"({"connected_mode" = true; "rx_info" = ({"rssi" = -70}, {"snr" = -3})})"},
      {"power", KCellularWcdmaTxPower::classDescriptor(), bytesOf(power.SerializeAsString()),
       R"({"timestamp" = 3; "tx_power_info" = ({"subframe_index" = 0}, {"subframe_index" = 1}, {"subframe_index" = 2})})"},
      {"reselection", KCellularWcdmaSelReselCellInfo::classDescriptor(), bytesOf(resel.SerializeAsString()),
       R"({"duplex_mode" = "TDD"; "multi_band_info" = (1, 8); "s_qual" = -12; "s_cell_prio" = 5; "eutra_prio_info" = ({"prio" = 6}); "gsm_prio_info" = ({"arfcn" = 62})})"},
      {"neighbours", KCellularWcdmaNbrCellMeas::classDescriptor(), bytesOf(nbrs.SerializeAsString()),
       R"({"meas_utra_result" = ({"rscp" = -100}); "meas_lte_result" = ({"rsrq" = -7})})"},
  };
  for (const PinnedCase& c : cases) expectPinned(c);
  // RSCP -100 is the zigzag varint 199.
  EXPECT_EQ(bytesOf(nbrs.meas_utra_result(0).SerializeAsString()), hex("28 C7 01"));
}

// Payloads written by hand reach what the generated setters cannot produce: numbers outside the
// table, an overlong negative and interleaved lists.
TEST(UmtsRecordsTest, UnusedNumbersAreSkippedAndANegativeInAnUnsignedFieldKeepsItsLowBits) {
  // Fields 2, 3, 11 and 12 mean nothing to the cell: the ones around them are kept.
  auto cell = CellularRecord::initWithData(KCellularWcdmaCellInfo::classDescriptor(), hex("08 01 10 05 18 06 58 07 60 08 50 D3 01"));
  ASSERT_TRUE(cell);
  // A tag is the field number times 8 plus the wire type, so 10, 18, 58 and 60 are fields 2, 3, 11
  // and 12. What stays is field 1 with 1 and field 10 with 211 (D3 01 is 83 + 128).
  EXPECT_EQ(cell->data(), hex("08 01 50 D3 01"));
  // An Ec/N0 of -10 as the modem's ten-byte varint.
  auto utra = CellularRecord::initWithData(UtraCellMeasResult::classDescriptor(), hex("20 F6 FF FF FF FF FF FF FF FF 01"));
  ASSERT_TRUE(utra);
  // The varint is -10 in 64 bits. Its low 32 bits are FFFFFFF6, which read unsigned is 2^32 - 10 =
  // 4294967286.
  EXPECT_EQ(utra->dictionaryRepresentation()["ecno"], Value(4294967286u));
  // UTRA, GSM, UTRA arrive interleaved and go back grouped.
  auto mixed = KCellularWcdmaNbrCellMeas::initWithData(hex("12 02 08 01 1A 02 18 05 12 02 08 02"));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->measUtraResultsCount(), 2u);
  // Tag 12 is field 2 and tag 1A is field 3. Both entries of field 2 come out first and keep their
  // own order, 1 before 2.
  EXPECT_EQ(mixed->data(), hex("12 02 08 01 12 02 08 02 1A 02 18 05"));
  KCellularWcdmaRrcConnectionState rrc;
  // The getter answers 0 for a field that was not set, so only the dictionary tells an absent
  // state from a state of 0.
  EXPECT_EQ(rrc.state(), 0);
  EXPECT_FALSE(rrc.dictionaryRepresentation().contains("state"));
}

using UmtsStoreTest = StoreTest;

// The first report fills all three neighbour lists, and the second leaves one kind out to show
// that the lists are replaced independently.
TEST_F(UmtsStoreTest, NeighboursAreConvertedAndEachListRebuiltFromItsOwnKey) {
  w::KCellularWcdmaNbrCellMeas nbrs;
  nbrs.set_timestamp(0);
  auto* u = nbrs.add_meas_utra_result();
  u->set_rscp(-5);
  u->set_ecno(30);
  nbrs.add_meas_gsm_result()->set_rxlev(40);
  auto* l = nbrs.add_meas_lte_result();
  l->set_rsrp(60);
  l->set_rsrq(10);
  deliver(0x3CD105, nbrs.SerializeAsString());
  // The expected levels are shifted readings: -5 - 116 = -121 for RSCP, 40 - 110 = -70 for RXLEV
  // and 60 - 140 = -80 for RSRP. The two quality values fit half steps: 30 / 2 - 24.5 = -9.5 and
  // 10 / 2 - 19.5 = -14.5.
  EXPECT_EQ(store->myUMTS.utraNbrMeas.at(0)["rscp"], Value(-121));
  EXPECT_EQ(store->myUMTS.utraNbrMeas.at(0)["ecno"], Value(-9.5f));
  EXPECT_EQ(store->myUMTS.geraNbrMeas.at(0)["rxlev"], Value(-70));
  EXPECT_EQ(store->myUMTS.eUtraNbrMeas.at(0)["rsrp"], Value(-80));
  EXPECT_EQ(store->myUMTS.eUtraNbrMeas.at(0)["rsrq"], Value(-14.5f));
  EXPECT_EQ(store->myUMTS.eUtraNbrMeas.at(0)["timestamp"], Value("1970-01-01 00:00:00 UTC"));
  // The stored message dictionary keeps the raw -5, so the conversion must not write through to
  // it.
  EXPECT_EQ((*store->myUMTSNbrMeasDict)["meas_utra_result"].at(0)["rscp"], Value(-5));

  // A report without UTRA neighbours still rebuilds the GSM and LTE lists.
  const RecordList utra = store->myUMTS.utraNbrMeas;
  w::KCellularWcdmaNbrCellMeas noUtra;
  noUtra.add_meas_gsm_result()->set_rxlev(10);
  noUtra.add_meas_lte_result()->set_rsrp(0);
  deliver(0x3CD105, noUtra.SerializeAsString());
  EXPECT_EQ(store->myUMTS.utraNbrMeas, utra);
  EXPECT_EQ(store->myUMTS.geraNbrMeas.at(0)["rxlev"], Value(-100));
  // The second report has no time, and its entry has no timestamp key at all. The stamp of the
  // first report must not linger.
  EXPECT_FALSE(store->myUMTS.geraNbrMeas.at(0).contains("timestamp"));
  // An RSRP of 0 is a reading, not a missing value, and converts to 0 - 140 = -140.
  EXPECT_EQ(store->myUMTS.eUtraNbrMeas.at(0)["rsrp"], Value(-140));
}

TEST_F(UmtsStoreTest, ReselectionFillsItsFourteenKeysAndTheThreePriorityLists) {
  w::KCellularWcdmaSelReselCellInfo resel;
  resel.set_timestamp(0);
  resel.add_multi_band_info(1);
  resel.add_multi_band_info(8);
  resel.set_s_qual(-12);
  resel.add_gsm_prio_info()->set_arfcn(62);
  deliver(0x3CD104, resel.SerializeAsString());
  EXPECT_NE(out.str().find("\n[1, 8]\n"), std::string::npos);
  EXPECT_EQ((*store->myUMTSSelReselDict)["multi_band_info"], Value("[1, 8]"));
  const Dictionary& info = store->myUMTS.SelReselCellInfo;
  // The report sets only a few fields, yet the dictionary has its full set of keys; s_rxlev, which
  // was not sent, holds an empty text.
  EXPECT_EQ(info.size(), 14u);
  EXPECT_EQ(info["multi_band_info"], Value("[1, 8]"));
  EXPECT_EQ(info["s_qual"], Value(-12));
  EXPECT_EQ(info["s_rxlev"], Value(""));
  EXPECT_EQ(store->myUMTS.geraNbrs.at(0)["timestamp"], Value("1970-01-01 00:00:00 UTC"));
  // GSM priorities only: the other lists wait on; no time and no s_qual give empty texts.
  EXPECT_EQ(store->myUMTS.eUtraNbrs, placeholderList());
  w::KCellularWcdmaSelReselCellInfo later;
  later.add_gsm_prio_info()->set_arfcn(64);
  deliver(0x3CD104, later.SerializeAsString());
  // The -12 of the earlier report is gone: a field missing from the new report overwrites the old
  // value with an empty text. An empty band list reads "[]" instead.
  EXPECT_EQ(store->myUMTS.SelReselCellInfo["s_qual"], Value(""));
  EXPECT_EQ(store->myUMTS.SelReselCellInfo["multi_band_info"], Value("[]"));
  EXPECT_EQ(store->myUMTS.geraNbrs.at(0)["timestamp"], Value(""));
}

TEST_F(UmtsStoreTest, MeasurementAndPowerEntriesCarryTheirStamps) {
  w::KCellularWcdmaScellMeasurement meas;
  meas.set_timestamp(0);
  meas.set_connected_mode(true);
  meas.add_rx_info()->set_rssi(-70);
  deliver(0x3CD102, meas.SerializeAsString());
  // connected_mode and the time belong to the message, not to the rx_info entry, and are copied
  // onto the entry in the store.
  EXPECT_EQ(store->myUMTS.rXInfo.at(0)["connected_mode"], Value(true));
  EXPECT_EQ(store->myUMTS.rXInfo.at(0)["timestamp"], Value("1970-01-01 00:00:00 UTC"));
  w::KCellularWcdmaTxPower power;
  power.add_tx_power_info()->set_pucch_tx_power(-3);
  deliver(0x3CD103, power.SerializeAsString());
  // This report has a time but no power entries, and the list from the report before it must
  // survive.
  w::KCellularWcdmaTxPower none;
  none.set_timestamp(5);
  deliver(0x3CD103, none.SerializeAsString());
  // The size is asserted first, since the next line indexes the list.
  ASSERT_EQ(store->myUMTS.TxPower.size(), 1u);
  EXPECT_EQ(store->myUMTS.TxPower[0]["pucch_tx_power"], Value(-3));
  EXPECT_NE(out.str().find("Received Tx Power is "), std::string::npos);
}

}  // namespace
}  // namespace morquist::records::umts_records
