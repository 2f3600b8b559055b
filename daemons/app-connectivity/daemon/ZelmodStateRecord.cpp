/*
 * Builds the state dump and converts it to and from a flat byte record. text() joins the parts,
 * make() wraps the result, write() stores what encode() lays out, and decode() accepts a buffer
 * only when its length fits the header it carries. That header is 4 + 64 + 4 = 72 bytes, so the
 * data starts at offset 72.
 */
#include "daemons/app-connectivity/daemon/ZelmodStateRecord.h"

#include <cstring>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace zelmod {
namespace {

void putWord(platform::Data& out, std::uint32_t value) {
  // Byte by byte from the low end, so the layout does not depend on the machine's byte order:
  // 0x0102 gives 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t word(const platform::Data& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The cast comes first, as a byte would be promoted to int and a shift by 24 could reach its
  // sign bit.
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

}  // namespace

std::string ZelmodStateRecord::text(const std::vector<std::string>& parts) {
  std::string out = "\n";
  for (const auto& part : parts) {
    if (!part.empty()) out += part + "\n";
  }
  return out + "Tethrix State End";
}

std::optional<ZelmodStateRecord> ZelmodStateRecord::make(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto bytes = platform::plist::encode(platform::Value(text), platform::plist::Format::Binary);
  if (!bytes) return std::nullopt;
  ZelmodStateRecord record;
  record.title = "Tethrix State";
  record.size = static_cast<std::uint32_t>(bytes->size());
  record.data = std::move(*bytes);
  return record;
}

platform::Data ZelmodStateRecord::encode() const {
  platform::Data out;
  putWord(out, kind);
  // "Tethrix State" takes 13 bytes and 51 zeros follow; a title of 64 bytes or more is cut to 63.
  const std::size_t length = std::min(title.size(), kTitleLength - 1);  // room for the terminator
  out.insert(out.end(), title.begin(), title.begin() + static_cast<std::ptrdiff_t>(length));
  out.resize(out.size() + (kTitleLength - length), 0);
  putWord(out, size);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::optional<ZelmodStateRecord> ZelmodStateRecord::decode(const platform::Data& bytes) {
  constexpr std::size_t kHeader = 4 + kTitleLength + 4;
  if (bytes.size() < kHeader) return std::nullopt;
  ZelmodStateRecord record;
  record.kind = word(bytes, 0);
  const char* title = reinterpret_cast<const char*>(bytes.data() + 4);
  const std::size_t length = strnlen(title, kTitleLength);
  if (length == kTitleLength) return std::nullopt;  // no terminator
  record.title.assign(title, length);
  record.size = word(bytes, 4 + kTitleLength);
  // The length check at the top keeps this subtraction from wrapping round. Data that is cut short
  // or followed by further bytes is turned down: a buffer of 100 bytes needs a size of 28.
  if (bytes.size() - kHeader != record.size) return std::nullopt;
  record.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(kHeader), bytes.end());
  return record;
}

platform::Status ZelmodStateRecord::write() const {
  const auto path = platform::files::devicePath(kZelmodStateRecordFile);
  if (auto made = platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create); !made) {
    return made;
  }
  return platform::files::writeAtomically(path, encode(),
                                          platform::files::DataProtection::CompleteUntilFirstUserAuthentication);
}

}  // namespace zelmod
