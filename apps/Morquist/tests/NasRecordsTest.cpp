// The mobility-management, EMM and bearer records against libprotobuf's coding of the same
// tables and protoc's raw decoding, their names at the boundaries, and the store's NAS
// cases: the GUTI and tracking-area texts, the bearers' list and its stamps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/Morquist/metrics/MetricValidator.h"
#include "apps/Morquist/records/NasRecords.h"
#include "apps/Morquist/tests/RecordsTestSupport.h"
#include "cellular_nas.pb.h"

namespace morquist::records::nas_records {
namespace {

namespace w = morquist::wire;
using namespace morquist::testing;

// Libprotobuf messages shared by the pinned, truncation and store tests. Several enums hold the
// last named value of their table, such as 12, 111 and 10. A change here also changes the texts
// pinned in the first test.
struct Fixture {
  w::KCellularMmCommonInfo common;
  w::KCellularMmContext mm;
  w::KCellularGmmContext gmm;
  w::KCellularEmmContext emm;
  w::KCellularActivatedBearerContexts bearers;
  Fixture() {
    common.set_timestamp(7);
    // The explicit length is needed because the fifth byte is zero, and a plain literal would end
    // after four.
    common.set_imsi(std::string("\x09\x99\x99\x24\x00\x00\x10\x32\x54", 9));
    common.add_eplmn_list()->set_encoded_plmn("\x99\xF9\x24");
    common.add_eplmn_list()->set_encoded_plmn("\x99\xF9\x25");
    auto* flai = common.add_roaming_flai_list();
    flai->set_encoded_plmn("\x99\xF9\x26");
    flai->set_lac(0x2B03);
    // Only the area code is set, so the pinned text must show this entry without an encoded_plmn
    // key.
    common.add_reg_prov_ftai_list()->set_tac(4712);
    mm.set_reg_status(0);
    mm.set_update_status(4);
    mm.mutable_lai()->set_lac(0x2B02);
    // Above the signed 32-bit range, so a signed reading would show a negative number instead of
    // 3237998081. The P-TMSI below does the same with 3490512898.
    mm.set_tmsi(0xC0FFEE01);
    mm.set_t3212_dur_s(1800);
    mm.set_proc_failure_cause(11);
    mm.set_reject_cause(111);
    mm.set_is_combined_proc(true);
    gmm.set_reg_status(12);
    gmm.set_update_status(2);
    gmm.mutable_rai()->set_lac(0x2B02);
    gmm.mutable_rai()->set_rac(7);
    gmm.set_p_tmsi(0xD00D0002);
    gmm.set_reject_cause(63);
    gmm.set_reg_proc(10);
    // A zero that was set is still a present field: the pinned text shows "timestamp" = 0. The
    // same goes for reg_proc and its name for 0.
    emm.set_timestamp(0);
    emm.set_update_status(2);
    emm.set_ue_op_mode(3);
    emm.add_tai_list()->set_tac(4711);
    emm.mutable_guti()->set_m_tmsi(305);
    emm.set_reject_cause(40);
    emm.set_reg_proc(0);
    emm.set_is_ims_voice_supported(true);
    // Says 2 although one bearer is added. The count is a field of its own and is not derived from
    // the list.
    bearers.set_bearer_context_count(2);
    auto* b = bearers.add_bearer_contexts();
    b->set_cid(1);
    b->set_apn("net.orlen.example");
    b->set_pdp_type(0);
    // The third byte of the address is zero, so the length has to be given here too.
    b->set_pdp_addr(std::string("\x0A\x2A\x00\x07", 4));
    b->set_is_addr_irat_mobile(true);
  }
};

TEST(NasRecordsTest, LibprotobufsPayloadsAreTheRecordsOwnBytesAndProtocReadsThemTheSame) {
  Fixture f;
  // Each text lists just the fields the fixture set, in field order. Enums show their names, byte
  // fields show hex in angle brackets, and lists stand in round brackets.
  const PinnedCase cases[] = {
      {"common", KCellularMmCommonInfo::classDescriptor(), bytesOf(f.common.SerializeAsString()),
       R"x({"timestamp" = 7; "imsi" = <099999240000103254>; "eplmn_list" = ({"encoded_plmn" = <99f924>}, {"encoded_plmn" = <99f925>}); "roaming_flai_list" = ({"encoded_plmn" = <99f926>; "lac" = 11011}); "reg_prov_ftai_list" = ({"tac" = 4712})})x"},
      {"mm", KCellularMmContext::classDescriptor(), bytesOf(f.mm.SerializeAsString()),
       R"x({"reg_status" = "KREG_STATUS_NORMAL_SERVICE"; "update_status" = "STATUS_UPDATE_DISABLED"; "lai" = {"lac" = 11010}; "tmsi" = 3237998081; "t3212_dur_s" = 1800; "proc_failure_cause" = "KNAS_MM_PROC_FAILURE_CAUSE_REJECTED_BY_NW"; "reject_cause" = "KNAS_MM_REJ_CAUSE_PROTOCOL_ERROR_UNSPECIFIED"; "is_combined_proc" = true})x"},
      {"gmm", KCellularGmmContext::classDescriptor(), bytesOf(f.gmm.SerializeAsString()),
       R"x({"reg_status" = "KREG_STATUS_POWER_OFF_NO_SERVICE"; "update_status" = "GPRS_STATUS_ROAMING_NOT_ALLOWED"; "rai" = {"lac" = 11010; "rac" = 7}; "p_tmsi" = 3490512898; "reject_cause" = "KNAS_MM_REJ_CAUSE_RETRY_UPON_ENTRY_TO_NEW_CELL"; "reg_proc" = "KNAS_MM_REG_PROC_PROC_NONE"})x"},
      {"emm", KCellularEmmContext::classDescriptor(), bytesOf(f.emm.SerializeAsString()),
       R"x({"timestamp" = 0; "update_status" = "EPS_STATUS_ROAMING_NOT_ALLOWED"; "ue_op_mode" = "EPS_UE_OP_MODE_CSPS_MODE_2"; "tai_list" = ({"tac" = 4711}); "guti" = {"m_tmsi" = 305}; "reject_cause" = "EMM_CAUSE_NO_EPS_BEARER_CONTEXT_ACTIVATED"; "reg_proc" = "EMM_PROC_NO_PROC"; "is_ims_voice_supported" = true})x"},
      {"bearers", KCellularActivatedBearerContexts::classDescriptor(), bytesOf(f.bearers.SerializeAsString()),
       R"x({"bearer_context_count" = 2; "bearer_contexts" = ({"cid" = 1; "apn" = "net.orlen.example"; "pdp_type" = "PDP_TYPE_IPv4"; "pdp_addr" = <0a2a0007>; "is_addr_irat_mobile" = true})})x"},
  };
  for (const PinnedCase& c : cases) {
    std::shared_ptr<CellularRecord> record;
    // Hands the record it made back through the second argument, so the copy check below can use
    // it. The pointer is tested first because it stays null if no record was made.
    expectPinned(c, &record);
    if (record) {
      EXPECT_TRUE(record->isEqual(*record->copy())) << c.name;
    }
  }
  // A GUTI of M-TMSI 305 alone, the tag and its two-byte varint.
  EXPECT_EQ(bytesOf(f.emm.guti().SerializeAsString()), hex("18 B1 02"));
}

TEST(NasRecordsTest, EveryClassWritesWhatProtocAndLibprotobufReadAsTheModemsFields) {
  // One hand-written payload with two independent readings of it. The generated message only tells
  // libprotobuf which type to parse, so the default instance is enough.
  struct Case {
    const char* name;
    const RecordDescriptor& descriptor;
    const google::protobuf::Message& generated;
    const char* payload;
    const char* raw;
    // What the record writes back, when that is not the payload itself.
    const char* written = nullptr;
  };
  // In "10 83 1A" the tag 10 is field 2 as a varint, and 83 1A is 3 + 26 * 128 = 3331. The raw
  // texts name fields by number and escape bytes in octal, so 99 F9 24 reads \231\371$.
  const Case cases[] = {
      {"plmn", Plmn::classDescriptor(), w::Plmn::default_instance(), "0A 03 99 F9 24", "1: \"\\231\\371$\"\n"},
      {"location area", KCellularLocationAreaId::classDescriptor(), w::KCellularLocationAreaId::default_instance(),
       "0A 03 99 F9 24 10 83 1A", "1: \"\\231\\371$\"\n2: 3331\n"},
      {"tracking area", KCellularTrackingAreaId::classDescriptor(), w::KCellularTrackingAreaId::default_instance(),
       "0A 00 10 E7 24", "1: \"\"\n2: 4711\n"},
      {"routing area", RoutingAreaId::classDescriptor(), w::RoutingAreaId::default_instance(), "0A 00 18 06 20 07",
       "1: \"\"\n3: 6\n4: 7\n"},
      {"common", KCellularMmCommonInfo::classDescriptor(), w::KCellularMmCommonInfo::default_instance(),
       "08 01 12 02 09 99 1A 02 0A 00 22 02 10 02 2A 02 10 03 32 02 10 04 3A 02 10 05",
       "1: 1\n2: \"\\t\\231\"\n3 {\n  1: \"\"\n}\n4 {\n  2: 2\n}\n5 {\n  2: 3\n}\n6 {\n  2: 4\n}\n7 {\n  2: 5\n}\n"},
      {"mm", KCellularMmContext::classDescriptor(), w::KCellularMmContext::default_instance(),
       "08 05 10 01 18 04 22 02 10 02 28 0A 30 88 0E 38 0B 40 6F 48 01",
       "1: 5\n2: 1\n3: 4\n4 {\n  2: 2\n}\n5: 10\n6: 1800\n7: 11\n8: 111\n9: 1\n"},
      {"gmm", KCellularGmmContext::classDescriptor(), w::KCellularGmmContext::default_instance(),
       "10 0C 18 02 22 04 18 06 20 07 28 02 30 01 38 00 40 3F 48 0A",
       "2: 12\n3: 2\n4 {\n  3: 6\n  4: 7\n}\n5: 2\n6: 1\n7: 0\n8: 63\n9: 10\n"},
      {"guti", Guti::classDescriptor(), w::Guti::default_instance(), "08 81 80 02 10 03 18 B1 02", "1: 32769\n2: 3\n3: 305\n"},
      {"emm", KCellularEmmContext::classDescriptor(), w::KCellularEmmContext::default_instance(),
       "08 00 10 06 18 01 20 02 2A 04 0A 00 10 05 32 02 18 05 38 0F 40 05 48 A8 19 50 01 58 00",
       "1: 0\n2: 6\n3: 1\n4: 2\n5 {\n  1: \"\"\n  2: 5\n}\n6 {\n  3: 5\n}\n7: 15\n8: 5\n9: 3240\n10: 1\n11: 0\n"},
      {"bearer", BearerContext::classDescriptor(), w::BearerContext::default_instance(),
       "08 01 10 05 1A 03 6E 65 74 20 01 2A 02 FD 00 30 01 3A 01 35 40 00 4A 00 50 01",
       "1: 1\n2: 5\n3: \"net\"\n4: 1\n5: \"\\375\\000\"\n6: 1\n7: \"5\"\n8: 0\n9: \"\"\n10: 1\n"},
      {"bearers", KCellularActivatedBearerContexts::classDescriptor(), w::KCellularActivatedBearerContexts::default_instance(),
       "08 09 10 07 1A 02 08 01 1A 02 08 02", "1: 9\n2: 7\n3 {\n  1: 1\n}\n3 {\n  1: 2\n}\n"},
      // A GUTI in two pieces is one GUTI of both, as libprotobuf reads it; a later piece's
      // field wins over an earlier one's.
      {"guti in two pieces", KCellularEmmContext::classDescriptor(), w::KCellularEmmContext::default_instance(),
       "32 02 08 05 32 02 18 07", "6 {\n  1: 5\n  3: 7\n}\n", "32 04 08 05 18 07"},
      {"guti in three pieces", KCellularEmmContext::classDescriptor(), w::KCellularEmmContext::default_instance(),
       "32 02 08 05 08 01 32 02 18 07 32 02 08 06", "1: 1\n6 {\n  1: 6\n  3: 7\n}\n", "08 01 32 04 08 06 18 07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = CellularRecord::initWithData(c.descriptor, hex(c.payload));
    // The lines below use the record, so a payload that makes none has to end the test here.
    ASSERT_TRUE(record);
    const Data written = record->data();
    // Fields are written in number order whatever order they came in. In the three-piece case the
    // time between the pieces moves to the front, and the pieces become one GUTI with the last
    // mmegi, 6.
    EXPECT_EQ(written, hex(c.written ? c.written : c.payload));
    EXPECT_EQ(decodeRaw(written), c.raw);
    // Libprotobuf gets the original payload, not the rewritten one, so the merging cases compare
    // two independent merges.
    EXPECT_EQ(libprotobufRewrite(c.generated, hex(c.payload)), written);
  }
}

TEST(NasRecordsTest, EveryEnumTableNamesExactlyItsRowsAndShowsTheRestAsUnknown) {
  // Ties one enum field of a record to its table. The count covers the whole scanned range, and
  // the probes pin single names and the values next to gaps and ends.
  struct Table {
    const char* name;
    const RecordDescriptor& descriptor;
    // The field's number in the message, not its position in the descriptor.
    std::uint32_t field;
    int named;  // how many values of -5..200 have a name
    std::vector<std::pair<std::int32_t, const char*>> probes;
  };
  // The MM and EMM cause tables both name 36 values but not the same ones: 26 has a name as an EMM
  // cause and is unknown as an MM cause. An equal count therefore doesn't make one table fit for
  // the other.
  const Table tables[] = {
      {"registration status", KCellularMmContext::classDescriptor(), 2, 13,
       {{0, "KREG_STATUS_NORMAL_SERVICE"}, {12, "KREG_STATUS_POWER_OFF_NO_SERVICE"}, {13, "(unknown: 13)"}, {-1, "(unknown: -1)"}}},
      {"MM update status", KCellularMmContext::classDescriptor(), 3, 4,
       {{0, "(unknown: 0)"}, {1, "STATUS_UPDATED"}, {4, "STATUS_UPDATE_DISABLED"}, {5, "(unknown: 5)"}}},
      {"GPRS update status", KCellularGmmContext::classDescriptor(), 3, 3,
       {{0, "GPRS_STATUS_UPDATED"}, {2, "GPRS_STATUS_ROAMING_NOT_ALLOWED"}, {3, "(unknown: 3)"}}},
      {"procedure failure cause", KCellularGmmContext::classDescriptor(), 7, 16,
       {{0, "KNAS_MM_PROC_FAILURE_CAUSE_NONE"}, {15, "KNAS_MM_PROC_FAILURE_CAUSE_OTHER"}, {16, "(unknown: 16)"}}},
      {"MM reject cause", KCellularMmContext::classDescriptor(), 8, 36,
       {{0, "KNAS_MM_REJ_CAUSE_NONE"}, {1, "(unknown: 1)"}, {17, "KNAS_MM_REJ_CAUSE_NW_FAILURE"}, {18, "(unknown: 18)"},
        {19, "(unknown: 19)"}, {24, "(unknown: 24)"}, {25, "KNAS_MM_REJ_CAUSE_CSG_NOT_AUTHORIZED"}, {26, "(unknown: 26)"},
        {31, "(unknown: 31)"}, {35, "(unknown: 35)"}, {37, "(unknown: 37)"}, {39, "(unknown: 39)"}, {62, "(unknown: 62)"},
        {64, "(unknown: 64)"}, {94, "(unknown: 94)"}, {102, "(unknown: 102)"}, {110, "(unknown: 110)"},
        {111, "KNAS_MM_REJ_CAUSE_PROTOCOL_ERROR_UNSPECIFIED"}, {112, "(unknown: 112)"}, {-2, "(unknown: -2)"}}},
      {"GMM registration procedure", KCellularGmmContext::classDescriptor(), 9, 11,
       {{0, "KNAS_MM_REG_PROC_LOCATION_AREA_UPDATE"}, {10, "KNAS_MM_REG_PROC_PROC_NONE"}, {11, "(unknown: 11)"}}},
      {"EPS update status", KCellularEmmContext::classDescriptor(), 3, 3, {{0, "EPS_STATUS_UPDATED"}, {3, "(unknown: 3)"}}},
      {"UE operation mode", KCellularEmmContext::classDescriptor(), 4, 4,
       {{3, "EPS_UE_OP_MODE_CSPS_MODE_2"}, {4, "(unknown: 4)"}}},
      {"EMM cause", KCellularEmmContext::classDescriptor(), 7, 36,
       {{0, "EMM_CAUSE_NO_CAUSE"}, {1, "(unknown: 1)"}, {4, "(unknown: 4)"}, {26, "EMM_CAUSE_NON_EPS_AUTHENTICATION_UNACCEPTABLE"},
        {27, "(unknown: 27)"}, {34, "(unknown: 34)"}, {36, "(unknown: 36)"}, {38, "(unknown: 38)"},
        {39, "EMM_CAUSE_CS_DOMAIN_TEMPORARILY_NOT_AVAILABLE"}, {41, "(unknown: 41)"}, {94, "(unknown: 94)"},
        {102, "(unknown: 102)"}, {110, "(unknown: 110)"}, {111, "EMM_CAUSE_PROTOCOL_ERROR_UNSPECIFIED"}, {112, "(unknown: 112)"}}},
      {"EMM procedure", KCellularEmmContext::classDescriptor(), 8, 8,
       {{0, "EMM_PROC_NO_PROC"}, {7, "EMM_PROC_SERV_REQ"}, {8, "(unknown: 8)"}}},
      {"PDP type", BearerContext::classDescriptor(), 4, 8, {{0, "PDP_TYPE_IPv4"}, {7, "PDP_TYPE_NONE"}, {8, "(unknown: 8)"}}},
      {"primary DNS type", BearerContext::classDescriptor(), 6, 8, {{1, "PDP_TYPE_IPv6"}, {-1, "(unknown: -1)"}}},
      {"secondary DNS type", BearerContext::classDescriptor(), 8, 8, {{2, "PDP_TYPE_IPv4v6"}}},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    // Turns the field number into a position in the descriptor's list. A scalar without an enum
    // table is caught by the check that follows, before the table is used.
    const auto& field = t.descriptor.fields[static_cast<std::size_t>(t.descriptor.indexOf(t.field))];
    ASSERT_NE(field.enums, nullptr);
    int named = 0;
    // Asks the table directly for 206 values. A row too many or too few changes the count even
    // where no probe looks.
    for (std::int32_t v = -5; v <= 200; ++v)
      if (field.enums->nameOf(v).rfind("(unknown: ", 0) != 0) ++named;
    EXPECT_EQ(named, t.named);
    for (const auto& [value, name] : t.probes) {
      auto record = t.descriptor.make();
      // Scalars are stored as unsigned 32-bit values, so -1 goes in as 4294967295. It has to come
      // out as "(unknown: -1)", which shows that enums are read as signed.
      record->setScalar(t.field, static_cast<std::uint32_t>(value));
      // The probes go through the record's dictionary, so they also check that this field is
      // joined to the right table.
      EXPECT_EQ(record->dictionaryRepresentation()[field.key], Value(name)) << value;
    }
  }
  // GMM's no-procedure is 10, EMM's is 0.
  EXPECT_EQ(KCellularGmmContext::classDescriptor().fields[8].enums->nameOf(0), "KNAS_MM_REG_PROC_LOCATION_AREA_UPDATE");
}

TEST(NasRecordsTest, AbsentFieldsAnswerTheirDefaultsAndAreNeitherShownNorWritten) {
  KCellularMmContext mm;
  EXPECT_FALSE(mm.hasUpdateStatus());
  // The MM update status starts its table at 1, and an absent field answers that first value. The
  // GPRS and EPS statuses below start at 0 and answer 0.
  EXPECT_EQ(mm.updateStatus(), 1);
  EXPECT_EQ(mm.regStatus(), 0);
  mm.setTmsi(5);
  EXPECT_FALSE(mm.dictionaryRepresentation().contains("update_status"));
  // Only the TMSI was set: 28 is field 5 as a varint and 05 is its value. The default read above
  // adds no bytes.
  EXPECT_EQ(mm.data(), hex("28 05"));
  KCellularGmmContext gmm;
  EXPECT_EQ(gmm.updateStatus(), 0);
  // An absent procedure answers 0, which in GMM is the name of a location area update, not of no
  // procedure. The value alone can't tell an absent field from a real one.
  EXPECT_EQ(gmm.regProc(), 0);
  KCellularEmmContext emm;
  EXPECT_EQ(emm.updateStatus(), 0);
  EXPECT_TRUE(emm.dictionaryRepresentation().empty());
  // Lists left empty are left out: the common information keeps at most two keys.
  auto common = KCellularMmCommonInfo::initWithData(hex("08 01 12 00"));
  ASSERT_TRUE(common);
  EXPECT_EQ(common->dictionaryRepresentation().keys(), (std::vector<std::string>{"timestamp", "imsi"}));
}

TEST(NasRecordsTest, WhatTheModemSendsIsKeptAsItCameAndWrittenBackAsLibprotobufWould) {
  // A routing area's field 2 is no field of it: skipped, and never written.
  auto rai = RoutingAreaId::initWithData(hex("0A 02 99 F9 10 05 18 06 20 07"));
  ASSERT_TRUE(rai);
  EXPECT_EQ(rai->lac(), 6u);
  EXPECT_EQ(rai->rac(), 7u);
  EXPECT_EQ(rai->data(), hex("0A 02 99 F9 18 06 20 07"));
  // Two location areas merge: the second's code wins over the first's.
  auto mm = KCellularMmContext::initWithData(hex("22 02 10 01 22 02 10 02"));
  ASSERT_TRUE(mm);
  EXPECT_EQ(mm->dictionaryRepresentation()["lai"], Value(Dictionary{{"lac", Value(2u)}}));
  // A GUTI's second piece, read into a context whose GUTI another context shares, merges
  // into its own copy: the other keeps what it had.
  auto emm = KCellularEmmContext::initWithData(hex("32 02 08 05"));
  ASSERT_TRUE(emm);
  KCellularEmmContext sharing;
  // The copy is made before the second piece is read, so both contexts start from the same GUTI
  // with mmegi 5.
  emm->copyTo(sharing);
  const Data piece = hex("32 02 18 07");
  platform::protobuf::PBReader reader(piece);
  // Reads on top of what the context already holds, where initWithData would start from an empty
  // record.
  ASSERT_TRUE(emm->readFrom(reader));
  EXPECT_EQ(emm->dictionaryRepresentation()["guti"], Value(Dictionary{{"mmegi", Value(5u)}, {"m_tmsi", Value(7u)}}));
  EXPECT_EQ(sharing.dictionaryRepresentation()["guti"], Value(Dictionary{{"mmegi", Value(5u)}}));
  // Equivalent PLMNs, forbidden areas and PLMNs again, interleaved: read back grouped, equal
  // to libprotobuf's parse of the same bytes.
  const Data mixed = hex("1A 02 0A 00 22 02 10 01 1A 03 0A 01 AA 32 02 10 09 22 02 10 02");
  auto common = KCellularMmCommonInfo::initWithData(mixed);
  ASSERT_TRUE(common);
  EXPECT_EQ(common->eplmnListsCount(), 2u);
  EXPECT_EQ(common->roamingFlaiListsCount(), 2u);
  EXPECT_EQ(common->data(), libprotobufRewrite(w::KCellularMmCommonInfo::default_instance(), mixed));
  // Pinned as bytes as well, so the check above can't pass on two outputs that are both wrong in
  // the same way.
  EXPECT_EQ(common->data(), hex("1A 02 0A 00 1A 03 0A 01 AA 22 02 10 01 22 02 10 02 32 02 10 09"));
  auto again = KCellularMmCommonInfo::initWithData(common->data());
  ASSERT_TRUE(again);
  // The second record is read from the grouped bytes, the first from the interleaved ones.
  // Equality and hash depend on the content, not on the order on the wire.
  EXPECT_TRUE(again->isEqual(*common));
  EXPECT_EQ(again->hash(), common->hash());

  // A TMSI of -1 as a ten-byte varint keeps its low 32 bits, as libprotobuf does.
  const Data negative = hex("28 FF FF FF FF FF FF FF FF FF 01");
  auto tmsi = KCellularMmContext::initWithData(negative);
  ASSERT_TRUE(tmsi);
  w::KCellularMmContext generated;
  ASSERT_TRUE(generated.ParseFromString(stringOf(negative)));
  EXPECT_EQ(tmsi->tmsi(), generated.tmsi());
  EXPECT_EQ(tmsi->tmsi(), 0xFFFFFFFFu);
  // Ten varint bytes came in, but the field is unsigned and 32 bits wide, so five go out: FF FF FF
  // FF 0F.
  EXPECT_EQ(stringOf(tmsi->data()), generated.SerializeAsString());

  // A 16-byte address typed IPv4, a 300-byte IMSI and a count of 7 beside two bearers stay
  // as they came.
  w::KCellularActivatedBearerContexts bearers;
  bearers.set_bearer_context_count(7);
  auto* b = bearers.add_bearer_contexts();
  b->set_pdp_type(0);
  b->set_pdp_addr(std::string(16, '\x20'));
  bearers.add_bearer_contexts()->set_pdp_type(1);
  auto record = KCellularActivatedBearerContexts::initWithData(bytesOf(bearers.SerializeAsString()));
  ASSERT_TRUE(record);
  // Neither number corrects the other: the field says 7 while the list has 2 entries.
  EXPECT_EQ(record->bearerContextCount(), 7u);
  EXPECT_EQ(record->bearerContextsCount(), 2u);
  // Type and address are shown independently. The name still says IPv4 beside 16 bytes, and the
  // address is not cut to four.
  const Value first = record->dictionaryRepresentation()["bearer_contexts"].at(0);
  EXPECT_EQ(first["pdp_type"], Value("PDP_TYPE_IPv4"));
  EXPECT_EQ(first["pdp_addr"], Value(Data(16, 0x20)));
  w::KCellularMmCommonInfo big;
  big.set_imsi(std::string(300, '\x31'));
  auto imsi = KCellularMmCommonInfo::initWithData(bytesOf(big.SerializeAsString()));
  ASSERT_TRUE(imsi);
  EXPECT_EQ(imsi->imsi()->size(), 300u);

  // A context cut short makes no record; the same for a GUTI whose length runs past it.
  Fixture f;
  std::string cut = f.emm.SerializeAsString();
  // The last field written is a bool, so removing one byte leaves its tag without a value.
  cut.pop_back();
  EXPECT_FALSE(KCellularEmmContext::initWithData(bytesOf(cut)));
  // The GUTI announces five bytes and three follow.
  EXPECT_FALSE(KCellularEmmContext::initWithData(hex("32 05 18 B1 02")));
}

using NasStoreTest = StoreTest;

TEST_F(NasStoreTest, TheEmmPageShowsTheGutiAndTrackingAreasAsTexts) {
  w::KCellularEmmContext emm;
  emm.set_timestamp(0);
  emm.mutable_guti()->set_m_tmsi(305);
  auto* first = emm.add_tai_list();
  first->set_encoded_plmn("\x99\xF9\x24");
  first->set_tac(4711);
  // No PLMN here, so the text expected for this area has a tac alone.
  emm.add_tai_list()->set_tac(4712);
  emm.set_reg_proc(4);
  deliver(0x3CD50C, emm.SerializeAsString());
  const Dictionary& page = *store->myLTEEMMContextDict;
  EXPECT_EQ(page["timestamp"], Value("1970-01-01 00:00:00 UTC"));
  // The nested GUTI is turned into one text with square brackets and colons, unlike the braces and
  // equals signs of a record's description. The area list gets the same form, with bytes in angle
  // brackets.
  EXPECT_EQ(page["guti"], Value(R"(["m_tmsi": 305])"));
  EXPECT_EQ(page["tai_list"], Value(R"([["encoded_plmn": <99f924>, "tac": 4711], ["tac": 4712]])"));
  EXPECT_EQ(page["reg_proc"], Value("EMM_PROC_TAU"));
  // The identity never reaches the log; the areas do, as their texts.
  EXPECT_NE(out.str().find(R"(Received EMM Context is {"timestamp" = "1970-01-01 00:00:00 UTC"; "tai_list" = "[[\"encoded_plmn\")"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find(R"("guti" = "<private>")"), std::string::npos);
  // Searches everything the store wrote, so the check works only as long as no other value in this
  // report contains the digits 305.
  EXPECT_EQ(out.str().find("305"), std::string::npos);

  // An empty GUTI is [:]; neither GUTI nor areas: the other keys stay and neither is added.
  w::KCellularEmmContext empty;
  // Makes the GUTI present without setting a field in it, which is different from a context that
  // has none.
  empty.mutable_guti();
  deliver(0x3CD50C, empty.SerializeAsString());
  EXPECT_EQ((*store->myLTEEMMContextDict)["guti"], Value("[:]"));
  w::KCellularEmmContext bare;
  bare.set_t3412_dur_s(3240);
  deliver(0x3CD50C, bare.SerializeAsString());
  // The new report replaces the whole page: the GUTI of the report before is gone, not carried
  // over.
  EXPECT_EQ(store->myLTEEMMContextDict->keys(), (std::vector<std::string>{"t3412_dur_s"}));
  // An empty list reads [], which keeps it apart from the [:] of an empty record.
  EXPECT_EQ(MetricValidator::nasText(Value(platform::Array{})), "[]");
}

TEST_F(NasStoreTest, BearersFillTheCommonListWithTheReportsStampAndAnEmptyReportKeepsThem) {
  w::KCellularActivatedBearerContexts bearers;
  bearers.set_timestamp(0);
  // The count disagrees with the two bearers below. The list follows the bearers, while the page
  // shows the 7.
  bearers.set_bearer_context_count(7);
  auto* v4 = bearers.add_bearer_contexts();
  v4->set_cid(1);
  v4->set_apn("net.orlen.example");
  v4->set_pdp_addr(std::string("\x0A\x2A\x00\x07", 4));
  auto* v6 = bearers.add_bearer_contexts();
  v6->set_cid(2);
  v6->set_pdp_type(1);
  // The repeated 01 and the 02 of the DNS address tell the two 16-byte fields apart if they were
  // ever swapped.
  v6->set_pdp_addr(std::string(16, '\x01'));
  v6->set_primary_dns_type(1);
  v6->set_primary_dns_addr(std::string(16, '\x02'));
  deliver(0x3CD50D, bearers.SerializeAsString());
  const RecordList& list = store->myCommon.activeBearer;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["apn"], Value("net.orlen.example"));
  EXPECT_EQ(list[0]["timestamp"], Value("1970-01-01 00:00:00 UTC"));
  EXPECT_EQ(list[1]["pdp_type"], Value("PDP_TYPE_IPv6"));
  EXPECT_EQ(list[1]["primary_dns_addr"], Value(Data(16, 0x02)));
  // Five fields were set on this bearer, and the stamp is the sixth key.
  EXPECT_EQ(list[1].size(), 6u);
  const Dictionary& page = *store->myCellularActiveBearerDict;
  EXPECT_EQ(page["bearer_context_count"], Value(7u));
  // The stamp is added to the common list's entries alone, and the page's own bearers stay as the
  // modem sent them.
  EXPECT_FALSE(page["bearer_contexts"].at(0).asDictionary()->contains("timestamp"));
  // The line shows the milliseconds, the APN and addresses hidden.
  EXPECT_NE(out.str().find(R"(Received Bearer Context Info is {"timestamp" = 0; "bearer_context_count" = 7;)"), std::string::npos)
      << out.str();
  // Looks for a part of the APN in everything written so far, not just in the line checked above.
  EXPECT_EQ(out.str().find("orlen"), std::string::npos);

  // No bearers: the list stays, stamps included. Bearers without a time: no stamp.
  w::KCellularActivatedBearerContexts none;
  none.set_timestamp(60000);
  none.set_bearer_context_count(0);
  deliver(0x3CD50D, none.SerializeAsString());
  EXPECT_EQ(store->myCommon.activeBearer, list);
  w::KCellularActivatedBearerContexts untimed;
  untimed.add_bearer_contexts()->set_cid(3);
  deliver(0x3CD50D, untimed.SerializeAsString());
  // A report with bearers replaces the list instead of adding to it: two entries become one.
  ASSERT_EQ(store->myCommon.activeBearer.size(), 1u);
  EXPECT_FALSE(store->myCommon.activeBearer[0].contains("timestamp"));
}

TEST_F(NasStoreTest, MobilityContextsFillTheirPagesAndAPayloadThatDoesNotDecodeLeavesThemAsTheyWere) {
  w::KCellularMmCommonInfo common;
  common.set_timestamp(0);
  common.set_imsi(std::string("\x09\x99\x99", 3));
  deliver(0x3CD509, common.SerializeAsString());
  // Here the line shows the time already converted to text, while the bearer line prints the
  // milliseconds.
  EXPECT_NE(out.str().find(R"(Received MM Common Info Dict is : {"timestamp" = "1970-01-01 00:00:00 UTC"; "imsi" = "<private>"})"),
            std::string::npos)
      << out.str();
  Fixture f;
  // The MM and GMM contexts are delivered one after the other and must land on separate pages,
  // each with its own names.
  deliver(0x3CD50A, f.mm.SerializeAsString());
  deliver(0x3CD50B, f.gmm.SerializeAsString());
  EXPECT_EQ((*store->myMMContextDict)["update_status"], Value("STATUS_UPDATE_DISABLED"));
  EXPECT_EQ((*store->myGMMContextDict)["reg_proc"], Value("KNAS_MM_REG_PROC_PROC_NONE"));
  EXPECT_NE(out.str().find(R"("tmsi" = "<private>")"), std::string::npos);
  EXPECT_NE(out.str().find(R"("p_tmsi" = "<private>")"), std::string::npos);

  // A copy, not a reference, so the comparison below is against the page as it was before the cut
  // payload.
  const Dictionary mm = *store->myMMContextDict;
  std::string cut = f.mm.SerializeAsString();
  // Drops the value of the final bool and leaves its tag, so the payload ends in the middle of a
  // field.
  cut.pop_back();
  deliver(0x3CD50A, cut);
  EXPECT_EQ(*store->myMMContextDict, mm);
  EXPECT_NE(out.str().find("Could not decode the payload of metric 3CD50A"), std::string::npos);
  // Field 3 announces 16 bytes and one follows. No bearer report was decoded by this store before,
  // so the list must still be the placeholder.
  deliver(0x3CD50D, "\x1A\x10\x08");
  EXPECT_EQ(store->myCommon.activeBearer, placeholderList());
  // Two payloads came under this ID and only the whole one counts as decoded.
  EXPECT_EQ(store->decodedCounts().at(0x3CD50A), 1);
}

}  // namespace
}  // namespace morquist::records::nas_records
