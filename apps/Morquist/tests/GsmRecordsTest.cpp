// The GSM records: their wire bytes pinned both ways, libprotobuf's coding of the same
// tables as the other side, the system band and radio state names at their boundaries,
// and the neighbour lists' order, grouping and truncation.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "apps/Morquist/records/GsmRecords.h"
#include "apps/Morquist/tests/RecordsTestSupport.h"
#include "cellular_gsm.pb.h"

namespace morquist::records {
namespace {

namespace w = morquist::wire;
using namespace morquist::testing;

TEST(GsmRecordsTest, PinnedPayloadsReadToTheirKeysAndWriteTheSameBytesBack) {
  // The bytes are protobuf fields: a tag holding field number and wire type, then the value. In
  // the first case A9 01 is the varint 41 + 128 = 169, and zigzag turns the odd 169 into -(169 +
  // 1) / 2 = -85. In the packed case 01 02 03 become -1, 1 and -2. In the last case 1A 00 is a
  // neighbour of length zero, which still appears as an empty dictionary in its list.
  const PinnedCase cases[] = {
      {"idle rxlev is zigzag", KCellularGsmIdleScellMeasurement::classDescriptor(), hex("28 A9 01"), R"({"idle_rxlev_dBm" = -85})"},
      {"idle arfcn alone", KCellularGsmIdleScellMeasurement::classDescriptor(), hex("10 3E"), R"({"scell_arfcn" = 62})"},
      {"idle config flags stay numbers", KCellularGsmIdleConfig::classDescriptor(), hex("08 07 98 01 03 D8 01 01"),
       R"({"timestamp" = 7; "cr_offset" = 3; "emerg_call_allowed" = 1})"},
      {"serving cell names", KCellularGsmScellInfo::classDescriptor(), hex("20 E7 07 40 2C 58 11"),
       R"x({"mcc" = 999; "gsm_band" = "SYS_BAND_GSM_EGSM_900"; "state" = "(unknown: 17)"})x"},
      {"packed transmit powers", KCellularGsmCsRfMeasurement::classDescriptor(), hex("10 3E 2A 03 01 02 03 30 20"),
       R"({"scell_arfcn" = 62; "cs_tx_pwr" = (-1, 1, -2); "cs_rxlev_sub" = 32})"},
      {"gprs bools", KCellularGsmGprsConfig::classDescriptor(), hex("10 01 18 07 20 00"),
       R"({"gprs_sup" = true; "rac" = 7; "sp_pg_cy" = false})"},
      {"neighbours of three kinds", KCellularGsmGrrEventMeasCr::classDescriptor(), hex("08 01 12 02 38 28 1A 00 22 02 18 32"),
       R"({"timestamp" = 1; "gsm_ncell_meas" = ({"rxlev" = 40}); "umts_ncell_meas" = ({}); "lte_ncell_meas" = ({"rsrp" = 50})})"},
  };
  for (const PinnedCase& c : cases) expectPinned(c);
}

TEST(GsmRecordsTest, LibprotobufsPayloadsAreTheRecordsOwnBytes) {
  w::KCellularGsmIdleConfig idle;
  // Reflection fills each field without naming it. All but the timestamp get 100 plus their index,
  // so a swapped or dropped field shows up as a wrong number. With 34 fields the last index is 33,
  // hence the 133 expected below.
  const std::string full = [&] {
    auto* d = idle.GetDescriptor();
    auto* r = idle.GetReflection();
    r->SetUInt64(&idle, d->field(0), 1780306200000ull);
    for (int i = 1; i < d->field_count(); ++i) r->SetUInt32(&idle, d->field(i), 100u + static_cast<unsigned>(i));
    return idle.SerializeAsString();
  }();
  auto config = CellularRecord::initWithData(KCellularGsmIdleConfig::classDescriptor(), bytesOf(full));
  ASSERT_TRUE(config);
  const Dictionary d = config->dictionaryRepresentation();
  EXPECT_EQ(d.size(), 34u);
  EXPECT_EQ(d["si_2_ter_needed"], Value(133u));
  // The name sounds like a flag, but the value must stay an unsigned number and not become a
  // boolean.
  EXPECT_EQ(d["half_rate_supported"].type(), platform::ValueType::UInt);
  EXPECT_EQ(config->data(), bytesOf(full));

  w::KCellularGsmCsRfMeasurement rf;
  rf.set_timestamp(5);
  // The last value is the smallest 32-bit integer, the extreme for zigzag coding. It is written as
  // a subtraction because 2147483648 does not fit an int before the minus sign applies.
  for (int p : {-3, 0, 33, -2147483647 - 1}) rf.add_cs_tx_pwr(p);
  rf.set_scell_band(44);
  auto r = KCellularGsmCsRfMeasurement::initWithData(bytesOf(rf.SerializeAsString()));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->csTxPwrsCount(), 4u);
  EXPECT_EQ(r->csTxPwrAtIndex(3), -2147483647 - 1);
  EXPECT_EQ(r->data(), bytesOf(rf.SerializeAsString()));
  // Index 4 equals the count, so it is the first one past the end. The exception is caught by hand
  // because its text is checked as well as its type.
  try {
    r->csTxPwrAtIndex(4);
    ADD_FAILURE() << "no range error";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "idx (4) is out of range (4)");
  }

  w::KCellularGsmGprsConfig gprs;
  gprs.set_gprs_sup(true);
  // A field set to false is still present, so it must appear in the dictionary and be written
  // back, unlike one that was never set.
  gprs.set_ext_upl_tbf_supported(false);
  gprs.set_cell_bar_access_2(1);
  auto g = KCellularGsmGprsConfig::initWithData(bytesOf(gprs.SerializeAsString()));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->dictionaryRepresentation()["ext_upl_tbf_supported"], Value(false));
  EXPECT_EQ(g->data(), bytesOf(gprs.SerializeAsString()));

  // Unsigned levels stay unsigned, however large.
  w::KCellularGsmGrrEventMeasCr meas;
  // This is 2^32 - 100, which would come out as -100 if the level passed through a signed 32-bit
  // integer.
  meas.add_lte_ncell_meas()->set_rsrp(4294967196u);
  auto m = CellularRecord::initWithData(KCellularGsmGrrEventMeasCr::classDescriptor(), bytesOf(meas.SerializeAsString()));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->dictionaryRepresentation()["lte_ncell_meas"].at(0)["rsrp"], Value(4294967196u));
}

TEST(GsmRecordsTest, BandAndStateNamesAtTheirBoundaries) {
  const EnumTable& bands = systemBandTable();
  EXPECT_EQ(bands.names.size(), 78u);
  // The values sit on both sides of the gaps in the table: 48 is the last GSM name, 49 and 79 have
  // none, and 80 starts WCDMA. The LTE names listed follow band = value - 119, so 136 is band 17
  // and 152 is band 33. The WCDMA names do not run on evenly, since 91 is XIX directly after XI.
  const std::pair<std::int32_t, const char*> cases[] = {
      {-1, "(unknown: -1)"},
      {0, "SYS_BAND_BC0"},
      {1, "SYS_BAND_BC1"},
      {2, "(unknown: 2)"},
      {19, "SYS_BAND_BC19"},
      {20, "(unknown: 20)"},
      {39, "(unknown: 39)"},
      {40, "SYS_BAND_GSM_450"},
      {44, "SYS_BAND_GSM_EGSM_900"},
      {48, "SYS_BAND_GSM_PCS_1900"},
      {49, "(unknown: 49)"},
      {79, "(unknown: 79)"},
      {80, "SYS_BAND_WCDMA_I_IMT_2000"},
      {88, "SYS_BAND_WCDMA_IX_1700"},
      {89, "(unknown: 89)"},
      {90, "SYS_BAND_WCDMA_XI_1500"},
      {91, "SYS_BAND_WCDMA_XIX_850"},
      {92, "(unknown: 92)"},
      {119, "(unknown: 119)"},
      {120, "SYS_BAND_LTE_EUTRAN_BAND1"},
      {121, "SYS_BAND_LTE_EUTRAN_BAND2"},
      {133, "SYS_BAND_LTE_EUTRAN_BAND14"},
      {134, "(unknown: 134)"},
      {136, "SYS_BAND_LTE_EUTRAN_BAND17"},
      {141, "(unknown: 141)"},
      {145, "SYS_BAND_LTE_EUTRAN_BAND26"},
      {151, "(unknown: 151)"},
      {152, "SYS_BAND_LTE_EUTRAN_BAND33"},
      {162, "SYS_BAND_LTE_EUTRAN_BAND43"},
      {163, "SYS_BAND_UMTS_BAND1"},
      {168, "SYS_BAND_UMTS_BAND6"},
      {169, "(unknown: 169)"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(bands.nameOf(value), name) << value;

  // An absent state reads as dedicated; a present 0 is 0 and has no name.
  KCellularGsmScellInfo cell;
  EXPECT_EQ(cell.state(), 1);
  cell.setState(0);
  EXPECT_EQ(cell.state(), 0);
  EXPECT_EQ(cell.dictionaryRepresentation()["state"], Value("(unknown: 0)"));
  // Clearing the presence flag brings back the default of 1, even though 0 was the last value
  // stored.
  cell.setHasState(false);
  EXPECT_EQ(cell.state(), 1);
  cell.setState(2);
  cell.setGsmBand(121);
  const Dictionary d = cell.dictionaryRepresentation();
  EXPECT_EQ(d["state"], Value("NON_DEDICATED_STATE"));
  EXPECT_EQ(d["gsm_band"], Value("SYS_BAND_LTE_EUTRAN_BAND2"));
}

TEST(GsmRecordsTest, NeighbourListsKeepTheirOrderAndAreWrittenBackGrouped) {
  // UMTS, GSM, UMTS, LTE interleaved, and keys for the serving cell's unused numbers.
  const Data interleaved = hex("1A 02 20 01 12 02 38 05 1A 02 20 02 22 02 18 07");
  auto record = KCellularGsmGrrEventMeasCr::initWithData(interleaved);
  ASSERT_TRUE(record);
  // Order is kept within each kind: the neighbour with level 1 came first, so index 1 holds level
  // 2. How the kinds were interleaved is not kept, so writing puts them out by field number, 2, 3,
  // then 4.
  ASSERT_EQ(record->umtsNcellMeasCount(), 2u);
  EXPECT_EQ(record->umtsNcellMeasAtIndex(1)->dictionaryRepresentation()["cpich_rscp"], Value(2u));
  const Data grouped = record->data();
  EXPECT_EQ(grouped, hex("12 02 38 05 1A 02 20 01 1A 02 20 02 22 02 18 07"));
  EXPECT_EQ(libprotobufRewrite(w::KCellularGsmGrrEventMeasCr::default_instance(), interleaved), grouped);
  auto again = KCellularGsmGrrEventMeasCr::initWithData(grouped);
  // Equality survives the regrouping because each kind is compared as its own list.
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->isEqual(*record));

  // Keys 2, 3 and 12 mean nothing to the serving cell and are skipped.
  auto cell = KCellularGsmScellInfo::initWithData(hex("10 05 1A 01 00 60 09 48 3E"));
  ASSERT_TRUE(cell);
  // The skipped keys come in two wire forms, varints for 2 and 12 and a length-prefixed value for
  // 3. Each must be passed over by its exact size, or the 48 3E after them would not be read as
  // arfcn 62.
  EXPECT_EQ(Value(cell->dictionaryRepresentation()).description(), R"({"arfcn" = 62})");

  // Cut inside the second GSM neighbour: no record, though a reader keeps both.
  const Data cut = hex("12 02 38 05 12 04 38 06");
  // The second neighbour announces four bytes and only two follow. initWithData gives no record at
  // all, while readFrom reports failure but leaves what it had read, including the neighbour it
  // was cut off in.
  EXPECT_FALSE(KCellularGsmGrrEventMeasCr::initWithData(cut));
  KCellularGsmGrrEventMeasCr partial;
  platform::protobuf::PBReader reader(cut);
  EXPECT_FALSE(partial.readFrom(reader));
  EXPECT_EQ(partial.gsmNcellMeasCount(), 2u);

  // An emptied list is not a list never made, though neither shows its key.
  KCellularGsmGrrEventMeasCr emptied, fresh;
  emptied.addGsmNcellMeas(std::make_shared<GsmNcellMeas>());
  emptied.clearGsmNcellMeas();
  EXPECT_FALSE(emptied.isEqual(fresh));
  EXPECT_FALSE(emptied.dictionaryRepresentation().contains("gsm_ncell_meas"));

  // A transmit-power list of nothing writes nothing but still shows its key.
  KCellularGsmCsRfMeasurement rf;
  EXPECT_TRUE(rf.data().empty());
  // This differs from the neighbour lists above, which leave their key out when empty.
  EXPECT_EQ(Value(rf.dictionaryRepresentation()).description(), R"({"cs_tx_pwr" = ()})");
  // Here each power has its own tag, 28, instead of sharing one length-prefixed block. Both forms
  // must be readable, but writing uses the packed one: tag 2A, length 3, then the three values.
  auto separate = KCellularGsmCsRfMeasurement::initWithData(hex("28 01 28 02 28 03"));
  ASSERT_TRUE(separate);
  EXPECT_EQ(separate->data(), hex("2A 03 01 02 03"));
}

}  // namespace
}  // namespace morquist::records
