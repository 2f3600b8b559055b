// Holds the records to the reference implementation, generated from peer_records.proto:
// what we write, it reads as the same fields with nothing left unknown and writes back
// byte for byte; what it writes from random records, we read and write back byte for byte.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <memory>
#include <random>
#include <string>

#include "daemons/registry/protocol/tests/RecordFixtures.h"
#include "peer_records.pb.h"

namespace registry::protocol::testing {
namespace {

namespace pb = google::protobuf;
using platform::protobuf::testing::hex;
using platform::protobuf::testing::toHex;
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<pb::Message> newOracle(const std::string& name) {
  // Linking the generated code registers its descriptors with the generated pool.
  (void)peer::ZRPBPropertyValue::descriptor();
  const auto* descriptor = pb::DescriptorPool::generated_pool()->FindMessageTypeByName("peer." + name);
  if (!descriptor) return nullptr;
  return std::unique_ptr<pb::Message>(pb::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

// Nothing in the message, at any depth, was read as a field the schema does not know.
bool hasUnknownFields(const pb::Message& message) {
  const auto* reflection = message.GetReflection();
  if (!reflection->GetUnknownFields(message).empty()) return true;
  std::vector<const pb::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const auto* field : fields) {
    if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        if (hasUnknownFields(reflection->GetRepeatedMessage(message, field, i))) return true;
      }
    } else if (hasUnknownFields(reflection->GetMessage(message, field))) {
      return true;
    }
  }
  return false;
}

Bytes serialize(const pb::Message& message) {
  const std::string s = message.SerializePartialAsString();
  return Bytes(s.begin(), s.end());
}

TEST(RecordOracleTest, ReferenceReadsOurBytesAsKnownFieldsAndWritesThemBack) {
  for (const auto& f : recordFixtures()) {
    SCOPED_TRACE(f.record + " " + f.name);
    const Bytes ours = f.make()->data();
    auto oracle = newOracle(f.record);
    ASSERT_TRUE(oracle);
    ASSERT_TRUE(oracle->ParsePartialFromArray(ours.data(), static_cast<int>(ours.size())));
    EXPECT_FALSE(hasUnknownFields(*oracle)) << oracle->DebugString();
    EXPECT_EQ(toHex(serialize(*oracle)), toHex(ours));
  }
}

// The reference's view of a few fixtures, written in its own terms (field names, not
// numbers): it must produce the same bytes as our records.
TEST(RecordOracleTest, ReferenceBuiltMessagesMatchOurBytes) {
  peer::ZRPBPingRequest ping;
  ping.set_responservxpriority(300);
  ping.set_timeout(1.5);
  ping.set_pingtype(2);
  ping.set_payload(std::string("\x01\x02", 2));

  peer::ZRPBPropertiesChanged changed;
  changed.set_thisisallofthem(true);
  auto* property = changed.add_properties();
  property->set_name("a");
  property->mutable_value()->set_stringvalue("b");
  changed.set_bornon(0.5);

  peer::ZRPBNumber number;
  number.set_int32value(-2);
  number.set_floatvalue(0.5f);
  number.set_doublevalue(-1.0);
  number.set_boolvalue(true);
  number.set_int64value(std::int64_t{1} << 40);
  number.set_isunsigned(true);
  number.set_isshortorchar(true);

  peer::ZRPBBTMigrationOOBRead oob;
  oob.set_oobkey(std::string("\x01", 1));
  oob.set_challenge(std::string("\x02\x03", 2));
  oob.set_errorcode(9);
  oob.set_errorisfatal(true);

  const std::pair<const pb::Message*, std::pair<std::string, std::string>> cases[] = {
      {&ping, {"ZRPBPingRequest", "every field"}},
      {&changed, {"ZRPBPropertiesChanged", "one property"}},
      {&number, {"ZRPBNumber", "every field"}},
      {&oob, {"ZRPBBTMigrationOOBRead", "every field"}},
  };
  const auto fixtures = recordFixtures();
  for (const auto& [message, key] : cases) {
    SCOPED_TRACE(key.first);
    const auto it = std::find_if(fixtures.begin(), fixtures.end(), [&key = key](const RecordFixture& f) {
      return f.record == key.first && f.name == key.second;
    });
    ASSERT_NE(it, fixtures.end());
    const Bytes theirs = serialize(*message);
    EXPECT_EQ(toHex(theirs), toHex(it->make()->data()));
    auto decoded = emptyRecord(key.first);
    ASSERT_TRUE(decoded->readFromData(theirs));
    EXPECT_TRUE(decoded->isEqual(*it->make()));
  }
}

// Random contents for every field of a message, through reflection. Required fields are
// always set, since our records always write them.
class RandomFiller {
 public:
  explicit RandomFiller(std::uint32_t seed) : rng_(seed) {}

  void fill(pb::Message& message, int depth) {
    const auto* descriptor = message.GetDescriptor();
    const auto* reflection = message.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const auto* field = descriptor->field(i);
      if (field->is_repeated()) {
        const int count = depth < 3 ? pick(0, 3) : 0;
        for (int n = 0; n < count; ++n) fill(*reflection->AddMessage(&message, field), depth + 1);
        continue;
      }
      if (!field->is_required() && pick(0, 2) == 0) continue;
      switch (field->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32: reflection->SetInt32(&message, field, int32()); break;
        case pb::FieldDescriptor::CPPTYPE_INT64: reflection->SetInt64(&message, field, int64()); break;
        case pb::FieldDescriptor::CPPTYPE_BOOL: reflection->SetBool(&message, field, pick(0, 1) == 1); break;
        case pb::FieldDescriptor::CPPTYPE_FLOAT: reflection->SetFloat(&message, field, static_cast<float>(real())); break;
        case pb::FieldDescriptor::CPPTYPE_DOUBLE: reflection->SetDouble(&message, field, real()); break;
        case pb::FieldDescriptor::CPPTYPE_STRING: reflection->SetString(&message, field, text(field)); break;
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
          if (depth < 3) fill(*reflection->MutableMessage(&message, field), depth + 1);
          break;
        default: FAIL() << "unexpected field type in " << field->full_name();
      }
    }
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  std::int32_t int32() {
    const std::int32_t edges[] = {0, 1, -1, 127, 128, INT32_MAX, INT32_MIN};
    if (pick(0, 1)) return edges[pick(0, 6)];
    return static_cast<std::int32_t>(rng_());
  }
  std::int64_t int64() {
    const std::int64_t edges[] = {0, -1, INT64_MAX, INT64_MIN, std::int64_t{1} << 35};
    if (pick(0, 1)) return edges[pick(0, 4)];
    return static_cast<std::int64_t>((std::uint64_t{rng_()} << 32) | rng_());
  }
  double real() {
    const double edges[] = {0.0, -0.0, 1.5, -2.25, 1e300, 1e-300, 0.1};
    if (pick(0, 1)) return edges[pick(0, 6)];
    return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
  }
  std::string text(const pb::FieldDescriptor* field) {
    std::string s(static_cast<std::size_t>(pick(0, 200)), '\0');
    for (auto& c : s) {
      // Strings stay ASCII: the reference complains about invalid UTF-8 in string fields.
      c = field->type() == pb::FieldDescriptor::TYPE_STRING ? static_cast<char>(pick(32, 126))
                                                            : static_cast<char>(pick(0, 255));
    }
    return s;
  }

  std::mt19937 rng_;
};

TEST(RecordOracleTest, RandomReferenceRecordsRoundTripByteForByte) {
  RandomFiller filler(20240611);
  for (const auto& name : recordClassNames()) {
    SCOPED_TRACE(name);
    for (int round = 0; round < 60; ++round) {
      auto oracle = newOracle(name);
      ASSERT_TRUE(oracle);
      filler.fill(*oracle, 0);
      const Bytes theirs = serialize(*oracle);

      auto ours = emptyRecord(name);
      ASSERT_TRUE(ours->readFromData(theirs)) << oracle->DebugString();
      const Bytes written = ours->data();
      ASSERT_EQ(toHex(written), toHex(theirs)) << oracle->DebugString();

      auto back = newOracle(name);
      ASSERT_TRUE(back->ParsePartialFromArray(written.data(), static_cast<int>(written.size())));
      EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*back, *oracle));

      // A deep copy writes the same bytes and is equal, with the same hash.
      const auto copy = ours->copy();
      EXPECT_EQ(copy->data(), written);
      EXPECT_TRUE(copy->isEqual(*ours));
      EXPECT_EQ(copy->hash(), ours->hash());
    }
  }
}

// Data a standard writer would not produce, for every record class: each fixture alone,
// twice over (a standard reader merges the second into the first), followed by a stray
// end-group tag, and followed by every field number with every wire type. We must reach
// the reference's verdict, and read what it reads where it accepts.
TEST(RecordOracleTest, OddWireDataGetsTheReferenceVerdict) {
  auto variants = [](const Bytes& base) {
    std::vector<std::pair<std::string, Bytes>> out;
    out.emplace_back("as written", base);
    Bytes twice = base;
    twice.insert(twice.end(), base.begin(), base.end());
    out.emplace_back("twice", twice);
    Bytes ended = base;
    ended.push_back(0x0c);
    out.emplace_back("stray end-group", ended);
    for (std::uint8_t field = 1; field <= 9; ++field) {
      for (const char* value : {"00 05", "01 01 02 03 04 05 06 07 08", "02 00", "02 01 41", "05 00 00 80 3f"}) {
        Bytes bytes = base;
        const Bytes tail = hex(value);
        bytes.push_back(static_cast<std::uint8_t>(field << 3 | tail[0]));
        bytes.insert(bytes.end(), tail.begin() + 1, tail.end());
        out.emplace_back("field " + std::to_string(field) + " as " + value, bytes);
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const auto& name : recordClassNames()) inputs.emplace_back(name, Bytes{});
  for (const auto& f : recordFixtures()) inputs.emplace_back(f.record, f.make()->data());
  int refused = 0;
  for (const auto& [name, base] : inputs) {
    for (const auto& [label, bytes] : variants(base)) {
      SCOPED_TRACE(name + " " + label + ": " + toHex(bytes));
      auto oracle = newOracle(name);
      ASSERT_TRUE(oracle);
      const bool theyAccept = oracle->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
      auto ours = emptyRecord(name);
      const bool weAccept = ours->readFromData(bytes);
      ASSERT_EQ(weAccept, theyAccept) << oracle->DebugString();
      if (!theyAccept) {
        ++refused;
        continue;
      }
      oracle->DiscardUnknownFields();
      EXPECT_EQ(toHex(ours->data()), toHex(serialize(*oracle)));
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace registry::protocol::testing
