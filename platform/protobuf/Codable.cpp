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
// own. A buffer grown past kScratchKept by a large record is given back.
constexpr std::size_t kScratchKept = 64 * 1024;
thread_local DataWriter tScratch;
thread_local bool tScratchInUse = false;

}  // namespace

std::vector<std::uint8_t> Codable::data() const {
  if (tScratchInUse) {
    DataWriter writer;
    writeTo(writer);
    return writer.takeData();
  }
  tScratchInUse = true;
  struct Done {
    ~Done() {
      tScratch.spillInto(nullptr);
      tScratch.clear();
      if (tScratch.capacity() > kScratchKept) tScratch.release();
      tScratchInUse = false;
    }
  } done;
  tScratch.clear();
  std::vector<std::uint8_t> spilled;
  tScratch.spillInto(&spilled);
  writeTo(tScratch);
  tScratch.spillInto(nullptr);
  const auto bytes = tScratch.bytes();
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
