/*
 * Writes each trace point as one debug log line: its code in hexadecimal, then its four arguments
 * in decimal.
 */
#include "daemons/camera-isp/device/J58ISPTrace.h"

#include "platform/log/Log.h"

namespace J58ISP {

void J58ISPTrace(std::uint32_t code, std::uint64_t a1, std::uint64_t a2, std::uint64_t a3, std::uint64_t a4) {
  static const auto& log = platform::log::Logger::get("com.orvek.isp", "trace");
  log.debug("trace 0x%08X %llu %llu %llu %llu", code, a1, a2, a3, a4);
}

}  // namespace J58ISP
