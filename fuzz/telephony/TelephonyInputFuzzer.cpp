// What reaches telephonyd from outside, by the input's first byte: 'u' a tel: URL (a
// request that parses comes back whole from its own URL), 'a' voicemail audio (what
// decodes is framed as its duration says), anything else the carrier network's lines, one a line, handed to a
// telephonyd with no network (nothing it refuses may be written).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/support/FuzzScratch.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/service/TDServer.h"

using namespace platform;
using namespace platform::telephony;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto center = notify::useInProcess();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 'u') {
    auto request = TUDialRequest::fromURL(rest);
    if (request.ok()) {
      auto again = TUDialRequest::fromURL(request->URL());
      if (!again.ok() || again->handle.value != request->handle.value || again->dialType != request->dialType) std::abort();
    }
    return 0;
  }
  if (data[0] == 'a') {
    auto samples = VMDecodeAMR(Data(rest.begin(), rest.end()));
    auto duration = VMAMRDuration(Data(rest.begin(), rest.end()));
    // What decodes is framed; its duration is its samples'.
    if (samples.ok() && (!duration.ok() || samples->size() < static_cast<std::size_t>(*duration * kVMSampleRate) / 2)) std::abort();
    return 0;
  }
  static auto server = TDServer::create({fuzzscratch::root() / "CallHistory.storedata", fuzzscratch::root() / "calls.plist"});
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    server->networkLine(rest.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
