// Writes the seed corpora: every record fixture of the protocol tests into its record's
// folder, and packed property values of every kind, with a property update, into
// property-values.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "daemons/registry/protocol/ZRPropertyPacking.h"
#include "daemons/registry/protocol/tests/RecordFixtures.h"

namespace {

using namespace registry::protocol;
using N = ZRPropertyNumber;
using PV = ZRPropertyValue;

// Turns each character that is not a letter or digit into a dash, so "empty set" becomes
// "empty-set". Names that differ just in such characters would share one file. The cast matters
// because isalnum is undefined for negative char values.
std::string slug(const std::string& text) {
  std::string s;
  for (char c : text) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return s;
}

// Creates the folder on each call, since the fixtures spread over one folder per record; an
// existing folder is left alone. Just the file name goes through slug, not the folder.
void save(const std::filesystem::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / slug(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  for (const auto& f : testing::recordFixtures()) save(root / f.record, f.name, f.make()->data());

  std::array<std::uint8_t, 16> uuid{};
  // Steps of 17 give 0x00, 0x11, 0x22 up to 0xFF, so the sixteen bytes all differ and a swapped or
  // lost one shows.
  for (std::uint8_t i = 0; i < 16; ++i) uuid[i] = static_cast<std::uint8_t>(i * 17);
  // Many integers lie outside the next smaller or the signed range: 200 is above 127, -300 needs
  // 16 bits, 60000 is above 32767 and -5000000000 needs 64. The names serve as file names and
  // later as property keys, so they must stay distinct.
  const std::pair<const char*, PV> values[] = {
      {"int8", N::int8(-1)},
      {"uint8", N::uint8(200)},
      {"int16", N::int16(-300)},
      {"uint16", N::uint16(60000)},
      {"int32", N::int32(-70000)},
      {"uint32", N::uint32(4000000000u)},
      {"int64", N::int64(-5000000000)},
      {"uint64", N::uint64(~std::uint64_t{0})},
      {"bool", N::boolean(true)},
      {"float", N::float32(0.1f)},
      {"double", N::float64(-2.5)},
      {"size", ZRSize{1.5, 2.25}},
      {"string", "Kivra"},
      {"uuid", platform::Uuid(uuid)},
      {"data", platform::Data{0, 1, 2}},
      {"array", PV::array({N::int32(1), "s", platform::Data{9}})},
      {"set", PV::set({"a", "b"})},
      {"empty set", PV::set()},
      {"dictionary", PV::dictionary({{"k", PV::dictionary({{N::int64(1), PV::set({ZRSize{1, 2}})}})}})},
  };
  for (const auto& [name, value] : values) {
    // The packed result is dereferenced at once, so a value added to the table must be of a kind
    // that packs.
    save(root / "property-values", name, ZRPropertyPacking::packPropertyValue(value)->data());
  }
  // Filled in on the record itself because platform::Uuid is built from a full 16 bytes, and this
  // seed needs three.
  ZRPBPropertyValue shortUuid;
  shortUuid.setUUIDValue(platform::Data{1, 2, 3});
  save(root / "property-values", "short uuid", shortUuid.data());

  ZRPropertyDictionary properties;
  for (const auto& [name, value] : values) properties.emplace(name, value);
  // Null has no entry in the table above, so the update is where it gets covered.
  properties.emplace("null", nullptr);
  save(root / "property-values", "update", ZRPropertyPacking::packProperties(properties, false, platform::Date{1})->data());
  return 0;
}
