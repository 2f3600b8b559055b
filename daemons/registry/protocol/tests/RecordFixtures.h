// Hand-written encodings of the peer records, worked out from each record's field numbers
// and types: a tag is field number * 8 + wire type, int32 values are sign-extended to ten
// bytes when negative, floats and doubles are little-endian. The tests check both
// directions against these bytes, and the fuzz targets' seed corpus is made from them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemons/registry/protocol/ZRPBRecords.h"
#include "platform/protobuf/tests/Hex.h"

namespace registry::protocol::testing {

// One test case: a way to build a record plus the bytes it must encode to. The tests look cases up
// or single them out by the pair of record and name, so that pair has to stay unique; "empty"
// alone is shared by several classes.
struct RecordFixture {
  // Must be a name that emptyRecord accepts, and also a message name under "peer." in the
  // reference schema, because the oracle test builds its counterpart from this string.
  std::string record;  // class name
  // Not just a label: RecordBytesTest exempts ZRPBDeviceWillUnpairRequest "empty" from its
  // equality check, and RecordOracleTest finds cases by names such as "every field" and "one
  // property". Renaming one here means changing it there.
  std::string name;
  // A factory rather than a finished record, so a test can ask for a fresh object each time and
  // changes to one cannot leak into the next.
  std::function<std::shared_ptr<platform::protobuf::Codable>()> make;
  // Spaces are for the reader: double spaces separate the fields of the outermost record, single
  // ones the bytes within a field.
  std::string hex;
};

// Record cannot be deduced from a lambda, so callers name it, as in build<ZRPBSize>(...). That
// also lets them write the filler with an auto& parameter.
template <typename Record>
std::shared_ptr<Record> build(const std::function<void(Record&)>& fill) {
  auto record = std::make_shared<Record>();
  // The filler runs before build returns and is not kept, so a lambda that captures locals by
  // reference is fine here.
  fill(*record);
  return record;
}

// Unlike build, this keeps the filler for later calls. Fillers passed here must not hold
// references to locals that are gone by the time make runs.
template <typename Record>
RecordFixture fixture(std::string name, std::function<void(Record&)> fill, std::string hex) {
  // The class name is read from a temporary record, so it cannot drift from the template argument.
  // The lambda copies fill, which lets make be called repeatedly after this function has returned.
  return RecordFixture{Record().className(), std::move(name),
                       [fill] { return std::static_pointer_cast<platform::protobuf::Codable>(build<Record>(fill)); },
                       std::move(hex)};
}

// An empty record of the named class, or null for a name that is no record.
inline std::shared_ptr<platform::protobuf::Codable> emptyRecord(const std::string& name) {
  // Built once, on the first call. A new record class needs a line here as well as in
  // recordClassNames; EveryRecordClassHasBytes fails for a listed name that has no maker.
  static const std::vector<std::function<std::shared_ptr<platform::protobuf::Codable>()>> makers = {
      [] { return std::make_shared<ZRPBDeviceWillUnpairRequest>(); },
      [] { return std::make_shared<ZRPBDeviceWillUnpairResponse>(); },
      [] { return std::make_shared<ZRPBPairingModeRequest>(); },
      [] { return std::make_shared<ZRPBPairingModeResponse>(); },
      [] { return std::make_shared<ZRPBPingRequest>(); },
      [] { return std::make_shared<ZRPBPingResponse>(); },
      [] { return std::make_shared<ZRPBWatchMigrationCompletionRequest>(); },
      [] { return std::make_shared<ZRPBPropertiesChanged>(); },
      [] { return std::make_shared<ZRPBPropertyRequest>(); },
      [] { return std::make_shared<ZRPBPropertyResponse>(); },
      [] { return std::make_shared<ZRPBProperty>(); },
      [] { return std::make_shared<ZRPBPropertyValue>(); },
      [] { return std::make_shared<ZRPBNumber>(); },
      [] { return std::make_shared<ZRPBSize>(); },
      [] { return std::make_shared<ZRPBMigrationSetKeyRequest>(); },
      [] { return std::make_shared<ZRPBMigrationSetKeyResponse>(); },
      [] { return std::make_shared<ZRPBMigrationRequest>(); },
      [] { return std::make_shared<ZRPBMigrationResponse>(); },
      [] { return std::make_shared<ZRPBMigratedAwayRequest>(); },
      [] { return std::make_shared<ZRPBBTMigrationOOBRead>(); },
      [] { return std::make_shared<ZRPBBTMigrationChallengeWrite>(); },
      [] { return std::make_shared<ZRPBBTMigrationCiphertext>(); },
  };
  // Records are built and dropped until one reports the wanted name: for "ZRPBPingRequest" four
  // are discarded and the fifth is returned. The cost is small and no separate name table is
  // needed.
  for (const auto& make : makers) {
    auto record = make();
    if (record->className() == name) return record;
  }
  return nullptr;
}

// Drives the tests that walk over the classes. Adding a name also calls for a maker in
// emptyRecord, at least one fixture, and a new count in EveryRecordClassHasBytes, which expects
// 22.
inline std::vector<std::string> recordClassNames() {
  return {"ZRPBDeviceWillUnpairRequest", "ZRPBDeviceWillUnpairResponse", "ZRPBPairingModeRequest",
          "ZRPBPairingModeResponse", "ZRPBPingRequest", "ZRPBPingResponse", "ZRPBWatchMigrationCompletionRequest",
          "ZRPBPropertiesChanged", "ZRPBPropertyRequest", "ZRPBPropertyResponse", "ZRPBProperty",
          "ZRPBPropertyValue", "ZRPBNumber", "ZRPBSize", "ZRPBMigrationSetKeyRequest",
          "ZRPBMigrationSetKeyResponse", "ZRPBMigrationRequest", "ZRPBMigrationResponse",
          "ZRPBMigratedAwayRequest", "ZRPBBTMigrationOOBRead", "ZRPBBTMigrationChallengeWrite",
          "ZRPBBTMigrationCiphertext"};
}

// Wraps text as field 1 of a property value, so "b" becomes 0a 01 62. Used both for a property's
// value and for a dictionary key.
inline std::shared_ptr<ZRPBPropertyValue> stringValue(const std::string& text) {
  return build<ZRPBPropertyValue>([&](auto& v) { v.setStringValue(text); });
}

// The expected bytes list fields in ascending field number, which is the order the records must
// write them in. The oracle test also takes these records as the base of its odd wire data, so a
// new case widens that test too.
inline std::vector<RecordFixture> recordFixtures() {
  using platform::Data;
  return {
      // Class D.
      fixture<ZRPBDeviceWillUnpairRequest>("every field",
                                           [](auto& r) {
                                             r.setAdvertisedName("W");
                                             r.setShouldObliterate(true);
                                             // Sign extension makes -1 a 64-bit value of all ones.
                                             // At seven bits a byte that is nine bytes of ff and a
                                             // last 01 for the one remaining bit.
                                             r.setPairingFailureCode(-1);
                                             r.setAbortReason("x");
                                             // An optional false that was set is still written, as
                                             // 28 00; being set is tracked apart from the value.
                                             r.setShouldBrick(false);
                                             r.setShouldPreserveESim(true);
                                           },
                                           "0a 01 57  10 01  18 ff ff ff ff ff ff ff ff ff 01  22 01 78  28 00  30 01"),
      // The required name is written even when it was never set.
      fixture<ZRPBDeviceWillUnpairRequest>("empty", [](auto&) {}, "0a 00"),
      fixture<ZRPBDeviceWillUnpairResponse>("empty", [](auto&) {}, ""),
      fixture<ZRPBPairingModeRequest>("mode only", [](auto& r) { r.setPairingMode(4); }, "08 04"),
      fixture<ZRPBPairingModeRequest>("every field",
                                      [](auto& r) {
                                        r.setPairingMode(3);
                                        // 300 is 2 * 128 + 44, so the low group goes first as 44
                                        // with the continuation bit, ac, and then 02.
                                        r.setPhonePairingProtocolVersionMax(300);
                                        r.setWatchPairingProtocolVersion(7);
                                        // The minimum is field 4 (tag 20) while the maximum is
                                        // field 2 (tag 10); the numbers do not follow the names.
                                        r.setPhonePairingProtocolVersionMin(1);
                                      },
                                      "08 03  10 ac 02  18 07  20 01"),
      fixture<ZRPBPairingModeResponse>("empty", [](auto&) {}, "08 00"),
      fixture<ZRPBPairingModeResponse>("success", [](auto& r) { r.setSuccess(true); }, "08 01"),
      fixture<ZRPBPingRequest>("empty", [](auto&) {}, "08 00  11 00 00 00 00 00 00 00 00  18 00"),
      fixture<ZRPBPingRequest>("every field",
                               [](auto& r) {
                                 r.setResponseRVXPriority(300);
                                 // 1.5 is 3ff8000000000000 as a double, hence f8 3f at the end.
                                 // Tag 11 is field 2 with wire type 1, eight fixed bytes.
                                 r.setTimeout(1.5);
                                 r.setPingType(2);
                                 r.setPayload(Data{1, 2});
                               },
                               "08 ac 02  11 00 00 00 00 00 00 f8 3f  18 02  22 02 01 02"),
      fixture<ZRPBPingResponse>("every field",
                                [](auto& r) {
                                  r.setResponseDate(2.0);
                                  r.setPayload(Data{0xff});
                                },
                                "09 00 00 00 00 00 00 00 40  12 01 ff"),
      fixture<ZRPBWatchMigrationCompletionRequest>("empty", [](auto&) {}, ""),
      fixture<ZRPBWatchMigrationCompletionRequest>("status 0", [](auto& r) { r.setStatus(0); }, "08 00"),

      // Class C and property values.
      fixture<ZRPBPropertiesChanged>("one property",
                                     [](auto& r) {
                                       r.setThisIsAllOfThem(true);
                                       // The property's body is 8 bytes: 0a 01 61 for the name,
                                       // then 12 03 0a 01 62 for the value, itself a message of 3
                                       // bytes.
                                       r.addProperties(build<ZRPBProperty>([](auto& p) {
                                         p.setName("a");
                                         p.setValue(stringValue("b"));
                                       }));
                                       r.setBornOn(0.5);
                                     },
                                     "08 01  12 08 0a 01 61 12 03 0a 01 62  19 00 00 00 00 00 00 e0 3f"),
      fixture<ZRPBPropertiesChanged>("empty", [](auto&) {}, "08 00"),
      fixture<ZRPBPropertyRequest>("empty", [](auto&) {}, ""),
      fixture<ZRPBPropertyResponse>("a named and an empty property",
                                    [](auto& r) {
                                      r.addProperties(build<ZRPBProperty>([](auto& p) { p.setName("k"); }));
                                      // An empty element must still be written, as 0a 00, or the
                                      // reader would count one property instead of two.
                                      r.addProperties(std::make_shared<ZRPBProperty>());
                                    },
                                    "0a 03 0a 01 6b  0a 00"),
      fixture<ZRPBProperty>("name and value",
                            [](auto& p) {
                              p.setName("n");
                              // A value that is present but empty gives 12 00, which differs from
                              // a property with no value.
                              p.setValue(std::make_shared<ZRPBPropertyValue>());
                            },
                            "0a 01 6e  12 00"),
      fixture<ZRPBPropertyValue>(
          "every field",
          [](auto& v) {
            v.setStringValue("s");
            v.setNumberValue(build<ZRPBNumber>([](auto& n) {
              n.setInt32Value(5);
              n.setIsShortOrChar(false);
            }));
            v.setUUIDValue(Data{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
            // Set to no bytes, which is written as 22 00 and not skipped.
            v.setDataValue(Data{});
            // Two floats of five bytes each, tag included, give the length 0a. 1.0f is 3f800000,
            // written 00 00 80 3f.
            v.setSizeValue(build<ZRPBSize>([](auto& s) {
              s.setWidth(1.0f);
              s.setHeight(2.0f);
            }));
            v.setDictionaryKey(stringValue("k"));
            // The element is itself a property value with field 8 true (40 01), while the outer
            // record sets the same field to false (40 00), so mixing up the levels would show.
            v.addArrayValues(build<ZRPBPropertyValue>([](auto& e) { e.setIsSet(true); }));
            v.setIsSet(false);
          },
          "0a 01 73  12 04 08 05 38 00  1a 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  22 00"
          "  2a 0a 0d 00 00 80 3f 15 00 00 00 40  32 03 0a 01 6b  3a 02 40 01  40 00"),
      fixture<ZRPBNumber>("every field",
                          [](auto& n) {
                            n.setInt32Value(-2);
                            n.setFloatValue(0.5f);
                            n.setDoubleValue(-1.0);
                            n.setBoolValue(true);
                            // Bit 40 lies in the sixth group of seven: five empty groups as 80,
                            // then 1 << 5, which is 20. The shift needs the 64-bit type, since a
                            // plain int is too narrow.
                            n.setInt64Value(std::int64_t{1} << 40);
                            n.setIsUnsigned(true);
                            n.setIsShortOrChar(true);
                          },
                          "08 fe ff ff ff ff ff ff ff ff 01  15 00 00 00 3f  19 00 00 00 00 00 00 f0 bf  20 01"
                          "  28 80 80 80 80 80 20  30 01  38 01"),
      // Both floats are always written.
      fixture<ZRPBSize>("empty", [](auto&) {}, "0d 00 00 00 00  15 00 00 00 00"),

      // Class A, cloud and the migration characteristics.
      fixture<ZRPBMigrationSetKeyRequest>("every field",
                                          [](auto& r) {
                                            r.setKey(Data{0xaa, 0xbb});
                                            r.setRevision(3);
                                          },
                                          "0a 02 aa bb  10 03"),
      fixture<ZRPBMigrationSetKeyResponse>("error code", [](auto& r) { r.setErrorCode(7); }, "08 07"),
      fixture<ZRPBMigrationRequest>("cancel", [](auto& r) { r.setShouldCancel(true); }, "08 01"),
      fixture<ZRPBMigrationResponse>("negative error code", [](auto& r) { r.setErrorCode(-3); },
                                     "08 fd ff ff ff ff ff ff ff ff 01"),
      fixture<ZRPBMigratedAwayRequest>("name", [](auto& r) { r.setAdvertisedName("ab"); }, "0a 02 61 62"),
      fixture<ZRPBBTMigrationOOBRead>("every field",
                                      [](auto& r) {
                                        r.setOobKey(Data{1});
                                        // In 12 02 02 03 the first 02 after the tag is the length;
                                        // the payload is 02 03.
                                        r.setChallenge(Data{2, 3});
                                        r.setErrorCode(9);
                                        r.setErrorIsFatal(true);
                                      },
                                      "0a 01 01  12 02 02 03  18 09  20 01"),
      fixture<ZRPBBTMigrationChallengeWrite>("every field",
                                             [](auto& r) {
                                               r.setChallenge(Data{4});
                                               r.setEncryptedPhoneName(Data{5, 6});
                                             },
                                             "0a 01 04  12 02 05 06"),
      fixture<ZRPBBTMigrationCiphertext>("every field",
                                         [](auto& r) {
                                           // Salt and ciphertext hold different bytes, so swapping
                                           // their field numbers would change the encoding.
                                           r.setSalt(Data{7});
                                           r.setCiphertext(Data{8});
                                         },
                                         "0a 01 07  12 01 08"),
  };
}

}  // namespace registry::protocol::testing
