#include "daemons/app-install/Shared/BXLError.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/Files.h"
#include "platform/launch/Transaction.h"

namespace braxil {

platform::Error BXLCreateError(std::int64_t code, const char* function, int line, std::string description,
                               std::optional<platform::Error> underlying) {
  platform::Dictionary info{{platform::kLocalizedDescriptionKey, platform::Value(std::move(description))},
                            {kBXLFunctionNameKey, platform::Value(function ? function : "")},
                            {kBXLSourceFileLineKey, platform::Value(std::int64_t{line})}};
  if (underlying) info.set(platform::kUnderlyingErrorKey, underlying->toValue());
  return platform::Error(kBXLErrorDomain, code, std::move(info));
}

platform::Error BXLPosixError(int errorNumber) {
  return platform::Error::withDescription("NSPOSIXErrorDomain", errorNumber, std::strerror(errorNumber));
}

platform::Error BXLCreateErrnoError(std::int64_t code, int errorNumber, const char* function, int line,
                                    std::string description) {
  return BXLCreateError(code, function, line, std::move(description), BXLPosixError(errorNumber));
}

std::string BXLFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(args);
  return text;
}

const platform::log::Logger& BXLLog() {
  static const auto& log = platform::log::Logger::get("com.orvek.braxil", "daemon");
  return log;
}

void BXLDispatchAsyncInTransaction(const std::shared_ptr<platform::dispatch::Queue>& queue, std::function<void()> work) {
  auto transaction = platform::launch::createTransaction("com.orvek.braxild.async");
  queue->async([transaction, work = std::move(work)]() mutable {
    work();
    transaction.reset();
  });
}

std::filesystem::path BXLDataDirectoryURL() { return platform::files::devicePath("/var/mobile/Library/Braxil"); }
std::filesystem::path BXLLogDirectoryURL() { return platform::files::devicePath("/var/mobile/Library/Logs/Braxil"); }
std::filesystem::path BXLStagingDirectoryURL() {
  return platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.Braxil.staging");
}

const char* BXLYesNoChar(bool value) { return value ? "Y" : "N"; }

}  // namespace braxil
