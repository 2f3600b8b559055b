#include "platform/protobuf/DataWriter.h"

#include <algorithm>
#include <utility>

namespace platform::protobuf {

std::vector<std::uint8_t> DataWriter::takeData() {
  buffer_.resize(size());
  cursor_ = end_ = nullptr;
  return std::exchange(buffer_, {});
}

void DataWriter::grow(std::size_t extra) {
  const std::size_t used = size();
  buffer_.resize(std::max<std::size_t>({used + extra, buffer_.size() * 2, 64}));
  cursor_ = buffer_.data() + used;
  end_ = buffer_.data() + buffer_.size();
}

void DataWriter::placeLongLength(std::size_t lengthAt, std::size_t length) {
  const std::size_t lengthBytes = varintSize(length);
  ensure(lengthBytes - 1);
  std::uint8_t* at = buffer_.data() + lengthAt;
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
