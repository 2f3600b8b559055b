// The device layer's trace points, written as debug-level log lines ("trace 0x31A02011 ...")
// so a run with LOG_LEVEL=debug shows where the time went; below that level a trace point
// costs one atomic load.
#pragma once

#include <cstdint>

namespace J58ISP {

namespace trace {
inline constexpr std::uint32_t kPowerOn = 0x31A02001;
inline constexpr std::uint32_t kPowerOff = 0x31A02005;
inline constexpr std::uint32_t kSendCommand = 0x31A02009;
inline constexpr std::uint32_t kSendBuffers = 0x31A0200D;
inline constexpr std::uint32_t kMetadataDictionary = 0x31A02011;
inline constexpr std::uint32_t kStartReceive = 0x31A02015;
inline constexpr std::uint32_t kStopReceive = 0x31A02019;
inline constexpr std::uint32_t kFrameDone = 0x31A0201D;
}  // namespace trace

void J58ISPTrace(std::uint32_t code, std::uint64_t a1 = 0, std::uint64_t a2 = 0, std::uint64_t a3 = 0, std::uint64_t a4 = 0);

// The start code on construction, the end code (start + 1) when the scope ends.
class J58ISPTraceScope {
 public:
  explicit J58ISPTraceScope(std::uint32_t start, std::uint64_t a1 = 0) : start_(start), a1_(a1) { J58ISPTrace(start_, a1_); }
  ~J58ISPTraceScope() { J58ISPTrace(start_ + 1, a1_); }
  J58ISPTraceScope(const J58ISPTraceScope&) = delete;
  J58ISPTraceScope& operator=(const J58ISPTraceScope&) = delete;

 private:
  std::uint32_t start_;
  std::uint64_t a1_;
};

}  // namespace J58ISP
