// Writes the fuzz target's seed corpus: encodings of a few example records, one from a
// later peer with unknown fields of every wire type.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/protobuf/tests/Oracle.h"
#include "platform/protobuf/tests/TestRecords.h"

namespace {

using platform::Data;
using platform::protobuf::testing::TestDeviceProperty;
using platform::protobuf::testing::TestScalars;

// Binary mode keeps the bytes as they are where a text stream would translate line ends. The
// folder must exist by now, which main sees to before the first call.
void save(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies the record bytes into a string so that they and the string from SerializePartialAsString
// share one writer.
void save(const std::filesystem::path& dir, const std::string& name, const Data& bytes) {
  save(dir, name, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);

  save(dir, "empty-property", TestDeviceProperty().data());

  // Held by shared pointer because the same record is saved alone here and then nested in
  // rich-property below.
  auto scalars = std::make_shared<TestScalars>();
  scalars->i32.set(-1);
  scalars->i64.set(1234567890123);
  scalars->u32.set(4000000000u);
  scalars->u64.set(~std::uint64_t{0});
  // Written as a subtraction because 2147483648 does not fit a 32-bit int literal; the result is
  // the lowest 32-bit value.
  scalars->s32.set(-2147483647 - 1);
  scalars->s64.set(-5);
  scalars->flag.set(true);
  scalars->kind.set(-3);
  scalars->f32.set(7);
  scalars->f64.set(8);
  scalars->sf32.set(-9);
  scalars->sf64.set(-10);
  scalars->real32.set(1.5f);
  scalars->real64.set(-2.25);
  scalars->text = "text";
  scalars->blob = Data{0, 1, 2, 255};
  scalars->far.set(1);
  save(dir, "all-scalars", scalars->data());

  TestDeviceProperty rich;
  rich.setComplete(true);
  rich.setName("com.example.name");
  rich.setRevision(42);
  // Parentheses mean 140 bytes of 0x5a, where braces would list two bytes. A length above 127
  // needs a two-byte varint: 140 is 0x8C 0x01.
  rich.setPayload(Data(140, 0x5a));
  rich.setBornOn(7.5e8);
  rich.setWeight(0.25f);
  rich.setScalars(scalars);
  for (int i = 0; i < 3; ++i) {
    auto child = std::make_shared<TestDeviceProperty>();
    child->setName("child" + std::to_string(i));
    // Gives revisions 0, -1 and -2, so the first child carries a zero that was set explicitly.
    child->setRevision(-i);
    rich.addChildren(child);
  }
  save(dir, "rich-property", rich.data());

  TestDeviceProperty chain;
  // Points at the deepest record so far. The local child pointer ends with each pass, so this
  // relies on the parent sharing ownership of the child. After 30 passes the name lands 30 levels
  // below chain.
  TestDeviceProperty* at = &chain;
  for (int i = 0; i < 30; ++i) {
    auto child = std::make_shared<TestDeviceProperty>();
    at->addChildren(child);
    at = child.get();
  }
  at->setName("bottom");
  save(dir, "deep-chain", chain.data());

  fixture::DevicePropertyV2 later;
  later.set_complete(true);
  later.set_name("later peer");
  later.set_extravarint(~std::uint64_t{0});
  later.set_extrafixed64(1);
  later.set_extratext("unknown");
  later.mutable_extragroup()->set_inner(5);
  later.mutable_extragroup()->mutable_deeper()->set_bits(6);
  later.set_extrafixed32(7);
  later.add_extrapacked(1);
  later.add_extrapacked(-1);
  later.mutable_extrarecord()->set_name("far away");
  // Puts an unknown field inside a child too, so that skipping is also exercised below the top
  // level.
  later.add_children()->set_extratext("inside a child");
  // The partial form serializes without insisting that required fields are set.
  save(dir, "later-peer", later.SerializePartialAsString());

  std::printf("seeds written to %s\n", dir.c_str());
  return 0;
}
