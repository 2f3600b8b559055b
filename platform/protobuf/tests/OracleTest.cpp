// Holds our reader and writer to the reference implementation on the same records: the
// same bytes out, the same values in, the same verdict on cut-off data.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/protobuf/tests/Hex.h"
#include "platform/protobuf/tests/Oracle.h"
#include "platform/protobuf/tests/TestRecords.h"

namespace platform::protobuf::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes the record with the reference library. The partial variant leaves out the required-field
// check, which would pass anyway because toOracle sets complete on each device property.
Bytes oracleBytes(const TestDeviceProperty& record) {
  fixture::DeviceProperty message;
  toOracle(record, message);
  const std::string serialized = message.SerializePartialAsString();
  return Bytes(serialized.begin(), serialized.end());
}

// Our bytes equal the reference's; each side reads the other's bytes back to the record.
void expectAgreement(const TestDeviceProperty& record, const std::string& label) {
  const Bytes ours = record.data();
  const Bytes theirs = oracleBytes(record);
  // Byte equality comes first, so the two cross-reads below start from identical input. A fatal
  // assertion returns from this helper only, not from the calling test; a caller that wants to
  // stop has to ask HasFatalFailure().
  ASSERT_EQ(toHex(ours), toHex(theirs)) << label;

  const auto decoded = Codable::initWithData<TestDeviceProperty>(theirs);
  ASSERT_TRUE(decoded) << label;
  EXPECT_TRUE(decoded->isEqual(record)) << label << "\n" << decoded->description() << "\n" << record.description();

  fixture::DeviceProperty message;
  // Parses our bytes rather than theirs, so this half exercises our writer against the reference
  // reader, and the half above does the reverse.
  ASSERT_TRUE(message.ParsePartialFromArray(ours.data(), static_cast<int>(ours.size()))) << label;
  EXPECT_TRUE(fromOracle(message)->isEqual(record)) << label;
}

// Builds a scalars record inside one expression, so a table row can nest it in a property() call.
// The fill function runs before the pointer is returned and may set any number of fields.
std::shared_ptr<TestScalars> scalars(const std::function<void(TestScalars&)>& fill) {
  auto s = std::make_shared<TestScalars>();
  fill(*s);
  return s;
}

std::shared_ptr<TestDeviceProperty> property(const std::function<void(TestDeviceProperty&)>& fill) {
  auto p = std::make_shared<TestDeviceProperty>();
  fill(*p);
  return p;
}

// Runs hand-picked edge cases through expectAgreement, one record per row: sign handling, presence
// of zeros, length prefixes of growing width and deep nesting. The row name becomes the label of a
// failure.
TEST(OracleTest, RecordTableMatchesTheReference) {
  using I32 = std::numeric_limits<std::int32_t>;
  using I64 = std::numeric_limits<std::int64_t>;
  using U32 = std::numeric_limits<std::uint32_t>;
  using U64 = std::numeric_limits<std::uint64_t>;
  using F = std::numeric_limits<float>;
  using D = std::numeric_limits<double>;
  struct Case {
    const char* name;
    std::shared_ptr<TestDeviceProperty> record;
  };
  const Case cases[] = {
      {"empty", property([](auto&) {})},
      {"required set", property([](auto& p) { p.setComplete(true); })},
      {"negative ints", property([](auto& p) {
         // Negative values of the plain integer types are sign-extended to 64 bits before they
         // become varints, so -1 takes ten bytes even in the 32-bit i32 field. A writer that
         // stopped at 32 bits would produce five.
         p.setRevision(-1);
         p.setScalars(scalars([](auto& s) {
           s.i32.set(-1);
           s.i64.set(I64::min());
           s.kind.set(fixture::KIND_NEGATIVE);
           s.sf32.set(I32::min());
           s.sf64.set(I64::min());
           s.far.set(I32::min());
         }));
       })},
      {"zig-zag extremes low", property([](auto& p) {
         p.setScalars(scalars([](auto& s) {
           // Zig-zag maps signed to unsigned as (n << 1) ^ (n >> 31) for 32 bits, so the minimum
           // becomes 4294967295, the largest code there is. The maximum, in the next row, becomes
           // 4294967294.
           s.s32.set(I32::min());
           s.s64.set(I64::min());
         }));
       })},
      {"zig-zag extremes high", property([](auto& p) {
         p.setScalars(scalars([](auto& s) {
           s.s32.set(I32::max());
           s.s64.set(I64::max());
           s.i32.set(I32::max());
           s.i64.set(I64::max());
         }));
       })},
      {"zig-zag small", property([](auto& p) {
         p.setScalars(scalars([](auto& s) {
           // Small magnitudes stay short under zig-zag: -1 is sent as 1, and 1 is sent as 2.
           s.s32.set(-1);
           s.s64.set(1);
         }));
       })},
      {"unsigned extremes", property([](auto& p) {
         p.setScalars(scalars([](auto& s) {
           s.u32.set(U32::max());
           s.u64.set(U64::max());
           s.f32.set(U32::max());
           s.f64.set(U64::max());
         }));
       })},
      {"zeros present", property([](auto& p) {
         // Each of these is set to its zero value and must still be written, because presence and
         // not the value decides. A writer that dropped zeros would give shorter bytes than the
         // reference.
         p.setRevision(0);
         p.setBornOn(0.0);
         p.setWeight(0.0f);
         p.setScalars(scalars([](auto& s) {
           s.i32.set(0);
           s.u64.set(0);
           s.flag.set(false);
           s.kind.set(fixture::KIND_UNKNOWN);
           s.f32.set(0);
           s.real64.set(0.0);
         }));
       })},
      {"floating specials", property([](auto& p) {
         p.setBornOn(D::infinity());
         p.setWeight(-F::infinity());
         p.setScalars(scalars([](auto& s) {
           s.real32.set(F::denorm_min());
           s.real64.set(-D::max());
         }));
       })},
      {"empty string and bytes", property([](auto& p) {
         p.setName("");
         p.setPayload(Data{});
         p.setScalars(scalars([](auto& s) {
           // Present but empty: the field goes out as a key and a zero length, and must come back
           // as present.
           s.text = "";
           s.blob = Data{};
         }));
       })},
      {"empty embedded records", property([](auto& p) {
         p.setScalars(std::make_shared<TestScalars>());
         p.addChildren(std::make_shared<TestDeviceProperty>());
       })},
      {"text that is not ASCII", property([](auto& p) { p.setName("Zürich \xE2\x8C\x9A \xF0\x9F\x93\xB1"); })},
      {"bytes with every value", property([](auto& p) {
         Data all(256);
         for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
         p.setPayload(all);
       })},
      {"length needs two bytes", property([](auto& p) { p.setPayload(Data(200, 0xab)); })},
      {"length needs three bytes", property([](auto& p) {
         // 16384 is 2 to the 14th, the first length that no longer fits in two varint bytes of
         // seven bits each. 70000 is still below 2 to the 21st, so it takes three as well.
         p.setName(std::string(16384, 'n'));
         p.setPayload(Data(70000, 0xcd));
       })},
      {"embedded lengths of several bytes", property([](auto& p) {
         // An outer length has to count the inner length prefixes too. The grandchild is 2 bytes
         // of complete plus 1 + 2 + 130 of name, 135 in all, which needs a two-byte length. The
         // child is then 2 + (1 + 3 + 20000) + (1 + 2 + 135) = 20144 bytes, which needs a
         // three-byte one.
         p.setScalars(scalars([](auto& s) { s.blob = Data(300, 1); }));
         p.addChildren(property([](auto& c) {
           c.setPayload(Data(20000, 2));
           c.addChildren(property([](auto& g) { g.setName(std::string(130, 'g')); }));
         }));
       })},
      {"highest field number", property([](auto& p) { p.setScalars(scalars([](auto& s) { s.far.set(1); })); })},
      {"deep chain with a large bottom", [] {
         auto root = std::make_shared<TestDeviceProperty>();
         // A raw cursor to the current bottom of the chain. It stays valid because each child is
         // owned by its parent's list, and root owns the top.
         TestDeviceProperty* at = root.get();
         for (int i = 0; i < 20; ++i) {
           auto child = std::make_shared<TestDeviceProperty>();
           child->setRevision(i);
           at->addChildren(child);
           at = child.get();
         }
         // The bottom record comes to 2 + 2 + (1 + 2 + 5000) = 5007 bytes, so each of the 20
         // enclosing length prefixes needs two bytes, and an error in one shifts everything around
         // it.
         at->setPayload(Data(5000, 9));
         return root;
       }()},
  };
  // A fatal failure in one row ends only that call, so the remaining rows still run.
  for (const auto& c : cases) expectAgreement(*c.record, c.name);
}

// Random records, from a fixed seed: every field present or not, values drawn from the
// extremes and from the whole range.
class RecordGenerator {
 public:
  explicit RecordGenerator(std::uint32_t seed) : random_(seed) {}

  // Builds a random tree. At depth 0 no children are added, which ends the recursion; with up to
  // three children per record, depth 3 gives at most 1 + 3 + 9 + 27 = 40 records.
  std::shared_ptr<TestDeviceProperty> property(int depth) {
    auto p = std::make_shared<TestDeviceProperty>();
    p->setComplete(coin());
    if (coin()) p->setName(text());
    if (coin()) p->setRevision(static_cast<std::int64_t>(wide()));
    if (coin()) p->setPayload(bytes());
    if (coin()) p->setBornOn(real());
    if (coin()) p->setWeight(static_cast<float>(real()));
    if (coin()) p->setScalars(scalars());
    if (depth > 0) {
      const int children = static_cast<int>(random_() % 4);
      for (int i = 0; i < children; ++i) p->addChildren(property(depth - 1));
    }
    return p;
  }

  std::shared_ptr<TestScalars> scalars() {
    auto s = std::make_shared<TestScalars>();
    if (coin()) s->i32.set(static_cast<std::int32_t>(wide()));
    if (coin()) s->i64.set(static_cast<std::int64_t>(wide()));
    if (coin()) s->u32.set(static_cast<std::uint32_t>(wide()));
    if (coin()) s->u64.set(wide());
    if (coin()) s->s32.set(static_cast<std::int32_t>(wide()));
    if (coin()) s->s64.set(static_cast<std::int64_t>(wide()));
    if (coin()) s->flag.set(coin());
    // Limited to four fixed values, since toOracle passes kind to a generated setter that asserts
    // on undeclared ones; an arbitrary integer would abort the run in a debug build.
    if (coin()) s->kind.set(std::array{0, 1, 2, -3}[random_() % 4]);
    if (coin()) s->f32.set(static_cast<std::uint32_t>(wide()));
    if (coin()) s->f64.set(wide());
    if (coin()) s->sf32.set(static_cast<std::int32_t>(wide()));
    if (coin()) s->sf64.set(static_cast<std::int64_t>(wide()));
    if (coin()) s->real32.set(static_cast<float>(real()));
    if (coin()) s->real64.set(real());
    if (coin()) s->text = text();
    if (coin()) s->blob = bytes();
    if (coin()) s->far.set(static_cast<std::int32_t>(wide()));
    return s;
  }

 private:
  bool coin() { return random_() & 1; }
  // Small, boundary and arbitrary values, so every varint length turns up.
  std::uint64_t wide() {
    // The first case gives 0 to 299, varints of one or two bytes. The second gives the top three
    // 64-bit values, which turn into -1 to -3 once cast to a signed type. The third sets a single
    // bit and so hits the points where a varint grows: 1 << 6 = 64 fits one byte, 1 << 7 = 128
    // needs two.
    switch (random_() % 4) {
      case 0: return random_() % 300;
      case 1: return ~std::uint64_t{0} - random_() % 3;
      case 2: return std::uint64_t{1} << (random_() % 64);
      default: return (std::uint64_t{random_()} << 32) | random_();
    }
  }
  // A signed 32-bit-sized integer scaled by 2 to the power of -40 to 39. The magnitude never
  // exceeds 2 to the 70th, so the casts to float elsewhere in this class stay finite, and NaN,
  // which would not equal itself, cannot arise.
  double real() { return std::ldexp(static_cast<double>(random_()) - 2147483648.0, static_cast<int>(random_() % 80) - 40); }
  std::string text() {
    std::string s(random_() % 40, ' ');
    for (char& c : s) c = static_cast<char>('a' + random_() % 26);
    return s;
  }
  Data bytes() {
    // About one draw in three allows up to 399 bytes, enough for lengths of 128 and more that take
    // two bytes; the others stay below ten, which keeps the trees small.
    Data d(random_() % 3 == 0 ? random_() % 400 : random_() % 10);
    for (auto& b : d) b = static_cast<std::uint8_t>(random_());
    return d;
  }

  // The state behind each draw. Adding, removing or moving a draw changes all records generated
  // after it.
  std::mt19937 random_;
};

TEST(OracleTest, RandomRecordsMatchTheReference) {
  // One generator serves the whole loop, so a record depends on those drawn before it. To
  // reproduce record 57, run the loop from the start instead of calling property() once.
  RecordGenerator generator(20240601);
  for (int i = 0; i < 300; ++i) {
    const auto record = generator.property(3);
    expectAgreement(*record, "random record " + std::to_string(i));
    // Needed because the assertions sit in a helper: without this check the loop would go on after
    // a mismatch and repeat similar failures.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A later peer's record: every known field plus unknown fields of every wire type,
// inside children as well.
void fillV2(fixture::DevicePropertyV2& m, TestDeviceProperty& expected, int depth) {
  // Known values go to both m and expected, the extra ones to m alone, so expected ends up as the
  // record that must remain once the unknown fields are skipped. Both arguments should come in
  // empty, as children are appended.
  m.set_complete(true);
  expected.setComplete(true);
  m.set_name("v2");
  expected.setName("v2");
  m.set_revision(-5);
  expected.setRevision(-5);
  m.mutable_scalars()->set_s64(-9);
  expected.setScalars(std::make_shared<TestScalars>());
  expected.scalars()->s64.set(-9);
  m.set_extravarint(~std::uint64_t{0});
  m.set_extrafixed64(0x1122334455667788u);
  m.set_extratext(std::string(300, 'u'));
  // A group carries no length prefix, so a reader can skip it only by walking its fields, the
  // nested deeper record included, until the matching end tag.
  m.mutable_extragroup()->set_inner(-1);
  m.mutable_extragroup()->set_note("in a group");
  m.mutable_extragroup()->mutable_deeper()->set_bits(7);
  m.set_extrafixed32(0xdeadbeef);
  for (int v : {1, -1, 300}) m.add_extrapacked(v);
  m.mutable_extrarecord()->set_name("unknown record");
  // Two children per level: depth 2 gives 1 + 2 + 4 = 7 records, each with its own unknown fields,
  // so skipping is also tested within the bounds of an embedded record.
  if (depth > 0) {
    for (int i = 0; i < 2; ++i) {
      auto child = std::make_shared<TestDeviceProperty>();
      fillV2(*m.add_children(), *child, depth - 1);
      expected.addChildren(child);
    }
  }
}

TEST(OracleTest, UnknownFieldsOfALaterPeerAreSkipped) {
  fixture::DevicePropertyV2 message;
  TestDeviceProperty expected;
  fillV2(message, expected, 2);
  const std::string serialized = message.SerializePartialAsString();
  const Bytes bytes(serialized.begin(), serialized.end());

  const auto decoded = Codable::initWithData<TestDeviceProperty>(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->isEqual(expected)) << decoded->description();

  // Unknown fields are not kept: our encoding is the reference's with them discarded.
  fixture::DeviceProperty known;
  ASSERT_TRUE(known.ParsePartialFromString(serialized));
  // The reference keeps unknown fields and would write them out again. This call drops them in
  // embedded records and children too; without it the byte comparison below could not hold.
  known.DiscardUnknownFields();
  const std::string knownBytes = known.SerializePartialAsString();
  EXPECT_EQ(toHex(decoded->data()), toHex(Bytes(knownBytes.begin(), knownBytes.end())));
}

// Every prefix of a rich fixture: where the reference accepts the prefix we must read the
// same record from it, and where it refuses so must we, without reading past the prefix.
TEST(OracleTest, EveryCutPointOfAFixtureGetsTheReferenceVerdict) {
  fixture::DevicePropertyV2 message;
  // Only there because fillV2 demands a second record. The expectation for each cut comes from the
  // reference's own parse of the same prefix.
  TestDeviceProperty unused;
  fillV2(message, unused, 1);
  message.set_payload(std::string(150, 'p'));
  message.set_bornon(1.25);
  message.set_weight(2.5f);
  const std::string serialized = message.SerializePartialAsString();

  int accepted = 0;
  // Runs from the empty prefix up to and including the full length, so the uncut message is
  // covered as well.
  for (std::size_t cut = 0; cut <= serialized.size(); ++cut) {
    // An exactly sized heap copy, so that a read past the cut is caught by the sanitizer.
    const Bytes prefix(serialized.begin(), serialized.begin() + static_cast<std::ptrdiff_t>(cut));
    fixture::DeviceProperty reference;
    // The full parse, not the partial one: it also refuses data that lacks a required field. The
    // empty prefix is therefore rejected although it is well formed.
    const bool theyAccept = reference.ParseFromArray(prefix.data(), static_cast<int>(prefix.size()));
    TestDeviceProperty ours;
    const bool weAccept = ours.readFromData(prefix);
    ASSERT_EQ(weAccept, theyAccept) << "cut at " << cut << " of " << serialized.size();
    // Contents are compared only after acceptance, because a refused parse can leave a record
    // partly filled.
    if (theyAccept) {
      ++accepted;
      EXPECT_TRUE(ours.isEqual(*fromOracle(reference))) << "cut at " << cut;
    }
  }
  // Only the field boundaries of the outer record are valid cuts.
  EXPECT_GT(accepted, 5);
  // The two bounds keep the agreement from being hollow: readers that both refused each cut, or
  // both accepted each cut, would pass the comparison above as well.
  EXPECT_LT(accepted, 40);
}

// Bytes a standard writer would not produce but a standard reader still has a verdict on:
// we must reach the same verdict, and the same record when both accept.
TEST(OracleTest, OddWireDataGetsTheReferenceVerdict) {
  struct Case {
    const char* name;
    // Hex text, converted by hex() in the loop; the spaces are there to set fields apart for the
    // eye.
    const char* bytes;
  };
  const Case cases[] = {
      // A known field number with another wire type is an unknown field.
      {"float sent as a varint", "08 01  30 05"},
      {"string sent as a fixed32", "08 01  15 61 62 63 64"},
      {"int64 sent length-delimited", "08 01  1a 02 01 02  18 07"},
      {"double sent as a fixed32", "08 01  2d 00 00 80 3f"},
      {"embedded record sent as a varint", "08 01  38 05"},
      {"child sent as a group", "08 01  43 08 01 44"},
      {"required field only as a fixed64", "09 01 00 00 00 00 00 00 00"},
      {"required field as a varint after a wrong-typed one", "0d 00 00 00 00  08 01"},
      // End-group tags outside a group.
      {"stray end-group at the top", "08 01  0c  12 01 61"},
      {"stray end-group of another field", "08 01  14"},
      {"stray end-group inside a child", "08 01  42 04 08 00 0c 00"},
      {"group closed by another field's end", "08 01  5b 64"},
      // Embedded records merge.
      {"embedded record in two pieces", "08 01  3a 04 08 01 10 05  3a 02 10 02"},
      {"embedded record in three pieces", "08 01  3a 02 08 01  3a 02 78 03  3a 03 7a 01 61"},
      {"children append, each whole", "08 01  42 02 08 00  42 04 08 01 18 02"},
      // Required fields.
      {"empty input", ""},
      {"required field missing", "12 01 61"},
      {"required field of a child missing", "08 01  42 02 18 05"},
      {"required field given twice", "08 01  08 00"},
  };
  for (const auto& c : cases) {
    // Attaches the row name to failures in this iteration, since the verdict assertion below
    // carries no label.
    SCOPED_TRACE(c.name);
    const Bytes bytes = hex(c.bytes);
    fixture::DeviceProperty reference;
    const bool theyAccept = reference.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    TestDeviceProperty ours;
    const bool weAccept = ours.readFromData(bytes);
    // This assertion is in the test body itself, so the first row with a differing verdict ends
    // the test and later rows do not run.
    ASSERT_EQ(weAccept, theyAccept);
    if (theyAccept) {
      EXPECT_TRUE(ours.isEqual(*fromOracle(reference))) << ours.description();
    }
  }
}

}  // namespace
}  // namespace platform::protobuf::testing
