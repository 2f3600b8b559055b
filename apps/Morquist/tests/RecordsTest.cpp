// The cellular records: the wire bytes pinned both ways, the reader's rules on hostile
// input, the family's copy, equality, hash and merge, and libprotobuf's coding of the same
// field tables as the independent side.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/Morquist/records/LteRecords.h"
#include "apps/Morquist/tests/RecordsTestSupport.h"
#include "cellular_lte.pb.h"
#include "platform/log/Log.h"

namespace morquist::records {
namespace {

using platform::Array;
using namespace morquist::testing;

// The lines the records log.
class LogLines : public platform::log::Sink {
 public:
  void write(const platform::log::Entry& entry, std::string_view) override {
    std::lock_guard guard(lock);
    lines.emplace_back(entry.message);
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

template <typename Record>
std::shared_ptr<CellularRecord> readAll(const Data& bytes, bool* ok = nullptr) {
  auto record = std::make_shared<Record>();
  platform::protobuf::PBReader reader(bytes);
  const bool read = record->readFrom(reader);
  if (ok) *ok = read;
  return record;
}

TEST(RecordsTest, PinnedPayloadsReadToTheirKeysAndWriteTheSameBytesBack) {
  const PinnedCase cases[] = {
      {"rrc state", KCellularLteRrcState::classDescriptor(), hex("08 01 10 03 18 01 20 E8 07 28 FE 01"),
       R"({"timestamp" = 1; "state" = "KLTE_RRC_STATE_CONNECTED"; "prev_state" = "KLTE_RRC_STATE_IDLE"; "prev_state_dur_ms" = 1000; "cause" = "KLTE_RRC_CAUSE_NO_SERVICE"})"},
      {"tx power", KCellularLteTxPower::classDescriptor(), hex("08 05 12 06 08 05 10 2E 18 09"),
       R"({"timestamp" = 5; "tx_power_info" = ({"pucch_tx_power" = -3; "pusch_tx_power" = 23; "subframe_index" = 9})})"},
      {"secondary cells", KCellularLteSecondaryCellMeasurements::classDescriptor(), hex("08 01 12 0C 08 01 10 BD 01 18 15 20 18 28 8B 01"),
       R"({"timestamp" = 1; "scc_rx_measurement" = ({"index" = 1; "rsrp" = -95; "rsrq" = -11; "snr" = 12; "rssi" = -70})})"},
      {"packed bands", KCellularLteSelReselCellInfo::classDescriptor(), hex("12 03 01 03 07"),
       R"({"multi_band_info" = (1, 3, 7)})"},
      {"sim files", KCellularSimCardFiles::classDescriptor(), hex("08 02 12 07 08 E2 5F 12 02 98 10"),
       R"({"timestamp" = 2; "ef_list" = ({"ef_id" = 12258; "content" = <9810>})})"},
  };
  for (const PinnedCase& c : cases) expectPinned(c);
}

TEST(RecordsTest, TheReaderTakesWhatTheFamilysRulesSay) {
  // Three separate varints of field 2 make the same list as one packed run.
  auto separate = readAll<KCellularLteSelReselCellInfo>(hex("10 01 10 03 10 07"));
  EXPECT_EQ(separate->dictionaryRepresentation()["multi_band_info"], Value(Array{Value(1u), Value(3u), Value(7u)}));
  EXPECT_EQ(separate->data(), hex("12 03 01 03 07"));
  // A record without the packed field still shows it, empty, and writes nothing of it.
  auto empty = readAll<KCellularLteSelReselCellInfo>({});
  EXPECT_EQ(Value(empty->dictionaryRepresentation()).description(), R"({"multi_band_info" = ()})");
  EXPECT_TRUE(empty->data().empty());

  // Field 65538 is field 2 to a family reader, and stays 65538 to the secondary-cell ones.
  auto aliased = readAll<KCellularLteRrcState>(hex("90 80 20 03"));
  EXPECT_EQ(aliased->dictionaryRepresentation()["state"], Value("KLTE_RRC_STATE_CONNECTED"));
  bool ok = false;
  auto scc = readAll<SccRxMeasurement>(hex("90 80 20 03 9A 01 02 08 07"), &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(scc->dictionaryRepresentation().empty());

  // An 11-byte varint reads as 0 for ten bytes; the eleventh is the next key.
  auto overlong = readAll<KCellularLteRrcState>(hex("20 FF FF FF FF FF FF FF FF FF FF 08 09"), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(overlong->dictionaryRepresentation()["prev_state_dur_ms"], Value(0u));
  // The 0x08 after it is field 1's key, reading 9.
  EXPECT_EQ(overlong->dictionaryRepresentation()["timestamp"], Value(9ull));

  // An end-group key stops reading; what follows is not read.
  auto stopped = readAll<KCellularLteRrcState>(hex("08 01 0C 20 05"), &ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(stopped->has(4));

  // An enum without a name stays stored and shows as unknown; a cause of -1 as ten bytes.
  auto unknown = readAll<KCellularLteRrcState>(hex("10 07 28 FF FF FF FF FF FF FF FF FF 01"));
  EXPECT_EQ(unknown->dictionaryRepresentation()["state"], Value("(unknown: 7)"));
  EXPECT_EQ(unknown->dictionaryRepresentation()["cause"], Value("(unknown: -1)"));
  KCellularLteRrcState fresh;
  EXPECT_EQ(fresh.enumValue(2), 0);
  fresh.setHas(2, true);
  EXPECT_EQ(fresh.dictionaryRepresentation()["state"], Value("KLTE_RRC_STATE_NULL"));

  // An undefined field number is skipped by its wire type; fields after it are read.
  auto skipped = readAll<KCellularLteScellInfo>(hex("68 05 6A 02 01 02 10 2D"), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Value(skipped->dictionaryRepresentation()).description(), R"({"phy_cell_id" = 45})");
}

TEST(RecordsTest, AMetricTagFieldIsLoggedAndConsumedAsOneVarint) {
  auto lines = std::make_shared<LogLines>();
  platform::log::addSink(lines);
  // Field 0xD001 with 40; then the same number length-delimited: only its length goes,
  // and the bytes inside are read as fields of the record itself.
  auto record = readAll<KCellularLteRrcState>(hex("88 80 1A 28 8A 80 1A 02 10 03"));
  platform::log::removeSink(lines);
  EXPECT_EQ(Value(record->dictionaryRepresentation()).description(), R"({"state" = "KLTE_RRC_STATE_CONNECTED"})");
  std::lock_guard guard(lines->lock);
  EXPECT_NE(std::find(lines->lines.begin(), lines->lines.end(), "Unknown tag: d001:40"), lines->lines.end());
  EXPECT_NE(std::find(lines->lines.begin(), lines->lines.end(), "valid metricId tag"), lines->lines.end());
  EXPECT_TRUE(KBBMetricUtility::isValidMetricIdTag(Value(19u), nullptr));
  EXPECT_TRUE(KBBMetricUtility::isValidMetricIdTag(Value(11788), nullptr));
  EXPECT_TRUE(KBBMetricUtility::isValidMetricIdTag(Value(54541), nullptr));
  for (int notATag : {0, 1, 54039}) EXPECT_FALSE(KBBMetricUtility::isValidMetricIdTag(Value(notATag), nullptr)) << notATag;
  EXPECT_FALSE(KBBMetricUtility::isValidMetricIdTag(Value("19"), nullptr));
}

TEST(RecordsTest, APayloadThatDoesNotDecodeMakesNoRecordAndAReadKeepsWhatItHad) {
  struct Case {
    const char* name;
    const char* payload;
  };
  const Case refused[] = {
      {"cut inside a value", "08 01 20 E8"},
      {"nested length beyond its record", "08 05 12 7F 08 05"},
      {"nested value cut short", "08 05 12 06 08 05 10"},
      {"a skipped value cut short", "68 05 6A 09 01"},
      {"wire type 7", "6F"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CellularRecord::initWithData(KCellularLteTxPower::classDescriptor(), hex(c.payload)));
  }
  // What was read before the cut stays, and the field being read is present as 0.
  bool ok = true;
  auto partial = readAll<KCellularLteRrcState>(hex("08 01 20 E8"), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(partial->dictionaryRepresentation()["timestamp"], Value(1ull));
  EXPECT_EQ(partial->dictionaryRepresentation()["prev_state_dur_ms"], Value(0u));
  // A megabyte of nonsense neither hangs nor decodes.
  EXPECT_FALSE(CellularRecord::initWithData(KCellularLteCarrierAggregationStatus::classDescriptor(), Data(1 << 20, 0xFF)));
}

TEST(RecordsTest, CopiesEqualityHashAndMergeFollowTheFamily) {
  KCellularLteRrcState one;
  one.setScalar(1, 1);
  EXPECT_EQ(one.hash(), 2654435761u);
  EXPECT_EQ(KCellularLteRrcState().hash(), 0u);

  // A subclass is another class; a flag without its value differs from none.
  struct Sub : KCellularLteRrcState {};
  Sub sub;
  sub.setScalar(1, 1);
  EXPECT_FALSE(one.isEqual(sub));
  KCellularLteRrcState flagged;
  flagged.setHas(1, true);
  EXPECT_FALSE(flagged.isEqual(KCellularLteRrcState()));

  // Merging a nested record into none adopts the same object.
  KCellularLteRsrpRsrqSinr into, from;
  auto avg = std::make_shared<RsrpRsrqSinr>();
  avg->setScalar(1, 301);
  from.setMessage(14, avg);
  into.mergeFrom(from);
  EXPECT_EQ(into.message(14), avg);
  // A copy is deep.
  auto copy = from.copy();
  EXPECT_TRUE(copy->isEqual(from));
  EXPECT_NE(copy->message(14), avg);

  // Lists in another order are unequal; equal lists hash alike.
  auto a = readAll<KCellularLteNbrEutraCellMeas>(hex("08 01 12 02 08 01 12 02 08 02"));
  auto b = readAll<KCellularLteNbrEutraCellMeas>(hex("08 01 12 02 08 01 12 02 08 02"));
  auto c = readAll<KCellularLteNbrEutraCellMeas>(hex("08 01 12 02 08 02 12 02 08 01"));
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(*c));

  // Element getters check their index.
  KCellularLteSelReselCellInfo resel;
  resel.addPacked(2, 3);
  EXPECT_EQ(resel.packedAt(2, 0), 3u);
  try {
    (void)resel.packedAt(2, 1);
    ADD_FAILURE() << "no range exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "idx (1) is out of range (1)");
  }
  EXPECT_THROW((void)resel.listAt(21, 0), std::out_of_range);
}

// libprotobuf, from the same field tables, encodes what the records read to the same keys;
// what the records write libprotobuf reads back as the same message.
TEST(RecordsTest, LibprotobufsPayloadsReadToTheKeysAndTheRecordsWritesParseBack) {
  namespace w = morquist::wire;
  w::KCellularLteCarrierAggregationStatus ca;
  ca.set_timestamp(1780306200000ull);
  for (int i = 0; i < 3; ++i) {
    auto* s = ca.add_scc_list();
    s->set_index(static_cast<unsigned>(i));
    s->set_state(i == 2 ? 3 : 2);
    s->set_dl_bandwidth(3);
    s->set_has_uplink(false);
    s->set_rsrp(-9550);
    s->set_rsrq(-1050);
  }
  auto record = CellularRecord::initWithData(KCellularLteCarrierAggregationStatus::classDescriptor(), bytesOf(ca.SerializeAsString()));
  ASSERT_TRUE(record);
  const Dictionary d = record->dictionaryRepresentation();
  ASSERT_EQ(d["scc_list"].asArray()->size(), 3u);
  const Value& third = d["scc_list"].at(2);
  EXPECT_EQ(third["state"], Value("(unknown: 3)"));
  EXPECT_EQ(third["has_uplink"], Value(false));
  EXPECT_EQ(third["rsrp"], Value(-9550));
  EXPECT_EQ(d["timestamp"], Value(1780306200000ull));
  const Data written = record->data();
  // Field by field in the same order, so the very bytes libprotobuf writes.
  EXPECT_EQ(written, bytesOf(ca.SerializeAsString()));
  EXPECT_EQ(libprotobufRewrite(w::KCellularLteCarrierAggregationStatus::default_instance(), written), bytesOf(ca.SerializeAsString()));

  w::KCellularLteSelReselCellInfo resel;
  resel.add_multi_band_info(3);
  resel.add_multi_band_info(7);
  resel.set_qrxlevmin(-70);
  resel.set_thresh_serving_lowp(4);
  resel.set_thresh_serving_lowq(5);
  resel.add_nbr_eutra()->set_frame_type(2);
  auto r = CellularRecord::initWithData(KCellularLteSelReselCellInfo::classDescriptor(), bytesOf(resel.SerializeAsString()));
  ASSERT_TRUE(r);
  const Dictionary rd = r->dictionaryRepresentation();
  EXPECT_EQ(rd["QRxLevMin"], Value(-70));
  EXPECT_EQ(rd["Thresh_serving_lowP"], Value(4u));
  EXPECT_EQ(rd["Thresh_serving_lowQ"], Value(5u));
  EXPECT_EQ(rd["nbr_eutra"].at(0)["frame_type"], Value("INVALID"));
  EXPECT_EQ(libprotobufRewrite(w::KCellularLteSelReselCellInfo::default_instance(), r->data()), bytesOf(resel.SerializeAsString()));
}

}  // namespace
}  // namespace morquist::records

namespace morquist::records {
namespace {

TEST(RecordsTest, TheTypedAccessorsWrapTheFields) {
  SecondaryComponentCarrier carrier;
  EXPECT_FALSE(carrier.hasHasUplink());
  carrier.setHasUplink(false);
  EXPECT_TRUE(carrier.hasHasUplink());
  EXPECT_FALSE(carrier.hasUplink());
  EXPECT_EQ(carrier.dictionaryRepresentation()["has_uplink"], platform::Value(false));
  carrier.setRsrp(-100);
  EXPECT_EQ(carrier.rsrp(), -100);
  EXPECT_EQ(carrier.state(), 0);
  EXPECT_EQ(carrier.data(), (platform::Data{0x38, 0x00, 0x58, 0xC7, 0x01}));

  KCellularSimCardFiles files;
  EXPECT_EQ(files.efListsCount(), 0u);
  auto file = std::make_shared<ElementaryFile>();
  file->setContent({1, 2});
  EXPECT_FALSE(file->hasEfId());
  EXPECT_TRUE(file->hasContent());
  files.addEfList(file);
  EXPECT_EQ(files.efListAtIndex(0), file);
  EXPECT_THROW((void)files.efListAtIndex(1), std::out_of_range);

  KCellularLteSelReselCellInfo resel;
  const std::uint32_t bands[] = {1, 3, 7};
  resel.setMultiBandInfos(bands, 3);
  EXPECT_EQ(resel.multiBandInfosCount(), 3u);
  EXPECT_EQ(resel.multiBandInfoAtIndex(2), 7u);
  resel.setQRxLevMin(-70);
  EXPECT_EQ(resel.qRxLevMin(), -70);
  auto read = KCellularLteSelReselCellInfo::initWithData(resel.data());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->isEqual(resel));

  KCellularLteRrcState rrc;
  rrc.setCause(255);
  EXPECT_TRUE(rrc.hasCause());
  EXPECT_EQ(rrc.dictionaryRepresentation()["cause"], platform::Value("KLTE_RRC_CAUSE_NA"));
}

}  // namespace
}  // namespace morquist::records
