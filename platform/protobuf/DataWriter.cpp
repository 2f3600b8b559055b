#include "platform/protobuf/DataWriter.h"

#include <algorithm>

namespace platform::protobuf {

std::vector<std::uint8_t> DataWriter::takeData() {
  std::vector<std::uint8_t> data(buffer_.get(), cursor_);
  clear();
  return data;
}

void DataWriter::release() {
  buffer_.reset();
  cursor_ = end_ = nullptr;
}

void DataWriter::grow(std::size_t extra) {
  const std::size_t used = size();
  const std::size_t capacity = std::max<std::size_t>({used + extra, this->capacity() * 2, 64});
  // new[] of a byte type leaves the bytes uninitialised: nothing reads them before they
  // are written.
  std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
  if (used != 0) std::memcpy(grown.get(), buffer_.get(), used);
  buffer_ = std::move(grown);
  cursor_ = buffer_.get() + used;
  end_ = buffer_.get() + capacity;
}

void DataWriter::spillBytes(std::uint32_t field, std::span<const std::uint8_t> value) {
  ensure(kFieldRoom);
  cursor_ = detail::putVarint(putTag(cursor_, field, WireType::LengthDelimited), value.size());
  // Room for what was written, this value and a tail of small fields after it.
  constexpr std::size_t kTail = 256;
  spill_->reserve(spill_->size() + size() + value.size() + kTail);
  spill_->insert(spill_->end(), buffer_.get(), cursor_);
  spill_->insert(spill_->end(), value.begin(), value.end());
  clear();
}

void DataWriter::placeLongLength(std::size_t lengthAt, std::size_t length) {
  const std::size_t lengthBytes = varintSize(length);
  ensure(lengthBytes - 1);
  std::uint8_t* at = buffer_.get() + lengthAt;
  std::memmove(at + lengthBytes, at + 1, length);
  cursor_ += lengthBytes - 1;
  std::uint64_t value = length;
  while (value >= 0x80) {
    *at++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *at = static_cast<std::uint8_t>(value);
}

}  // namespace platform::protobuf
