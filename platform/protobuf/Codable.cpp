#include "platform/protobuf/Codable.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace platform::protobuf {

std::string Codable::className() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

namespace {

// Each thread encodes into a buffer it keeps, so an encoding costs one allocation of its
// exact size (the copy handed back) instead of a buffer grown, copied and trimmed; a
// large value goes into the copy directly (DataWriter::spillBytes). A
// record that asks for another's encoding while it writes its own gets a writer of its
// own. A buffer grown past kScratchKept by a large record is given back. The writer and
// its flag live side by side and are looked up once per encoding: in a shared library
// every look-up of a thread's variable is a call, which for a record of a few numbers
// cost as much as writing them.
constexpr std::size_t kScratchKept = 64 * 1024;
struct Scratch {
  DataWriter writer;
  bool inUse = false;
};
thread_local Scratch tScratch;

}  // namespace

std::vector<std::uint8_t> Codable::data() const {
  Scratch* held = &tScratch;
  // Keeps the address in a register: the compiler would otherwise look it up again after
  // each call.
  asm("" : "+r"(held));
  Scratch& scratch = *held;
  if (scratch.inUse) {
    DataWriter writer;
    writeTo(writer);
    return writer.takeData();
  }
  scratch.inUse = true;
  struct Done {
    Scratch& scratch;
    ~Done() {
      scratch.writer.spillInto(nullptr);
      scratch.writer.clear();
      if (scratch.writer.capacity() > kScratchKept) scratch.writer.release();
      scratch.inUse = false;
    }
  } done{scratch};
  DataWriter& writer = scratch.writer;
  writer.clear();
  std::vector<std::uint8_t> spilled;
  writer.spillInto(&spilled);
  writeTo(writer);
  writer.spillInto(nullptr);
  const auto bytes = writer.bytes();
  if (spilled.empty()) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  spilled.insert(spilled.end(), bytes.begin(), bytes.end());
  return spilled;
}

bool Codable::readFromData(std::span<const std::uint8_t> bytes) {
  DataReader reader(bytes);
  return readFrom(reader) && !reader.hasError();
}

std::string Codable::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  // Appended piece by piece: chained operator+ trips a false -Wrestrict in GCC 12 at -O3.
  std::string text = "<";
  text += className();
  text += ": ";
  text += address;
  text += "> ";
  text += Value(dictionaryRepresentation()).description();
  return text;
}

std::uint64_t hashFloating(double value) {
  if (!std::isfinite(value)) return 0;
  const double magnitude = std::fabs(value);
  const double rounded = std::floor(magnitude + 0.5);
  constexpr double kTwoTo64 = 18446744073709551616.0;
  const double wrapped = std::fmod(rounded, kTwoTo64);
  const double fraction = (magnitude - rounded) * kTwoTo64;
  const auto whole = static_cast<std::uint64_t>(wrapped);
  // The fraction lies in [-2^63, 2^63); only its non-negative part counts.
  const std::uint64_t part = fraction > 0 ? static_cast<std::uint64_t>(fraction) : 0;
  return whole * kHashMultiplier + part;
}

std::uint64_t hashField(const std::optional<std::string>& field) {
  return field ? std::hash<std::string_view>{}(*field) : 0;
}

std::uint64_t hashField(const std::optional<Data>& field) {
  if (!field) return 0;
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(field->data()), field->size()));
}

}  // namespace platform::protobuf
