// What every part of the install daemon shares: its error values, its log, its folders and
// asynchronous work inside a keep-alive transaction.
//
// Errors are in kBXLErrorDomain with the function and source line that made them under
// kBXLFunctionNameKey and kBXLSourceFileLineKey, and their cause under the underlying-error
// key. Codes the wrist device reports travel unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace braxil {

inline constexpr const char* kBXLErrorDomain = "BXLErrorDomain";
inline constexpr const char* kBXLFunctionNameKey = "FunctionName";
inline constexpr const char* kBXLSourceFileLineKey = "SourceFileLine";

enum BXLErrorCode : std::int64_t {
  kBXLErrorGeneral = 1,
  kBXLErrorSendFailed = 2,
  kBXLErrorReceiveFailed = 3,
  kBXLErrorStreamClosed = 4,
  kBXLErrorArchiverFailed = 5,
  kBXLErrorCancelled = 6,
  kBXLErrorSnapshotFailed = 7,
  kBXLErrorNoSocket = 8,
  kBXLErrorTransferFailed = 9,
  kBXLErrorNotWritten = 10,
  kBXLErrorCannotDownload = 12,
  kBXLErrorInstallationUnavailable = 13,
  kBXLErrorUnexpectedType = 14,
  kBXLErrorMalformed = 15,
  kBXLErrorDictionaryTooBig = 16,
  kBXLErrorSetupNotDelivered = 18,
  kBXLErrorNoSuchApp = 19,
  kBXLErrorNotTrusted = 22,
  kBXLErrorNoReply = 26,
  kBXLErrorMissingEntitlement = 27,
  kBXLErrorNoSuchDevice = 28,
  kBXLErrorNotCompatible = 29,
  kBXLErrorBlocked = 31,
  kBXLErrorListNotEncoded = 33,
  kBXLErrorIconNotServed = 34,
};

platform::Error BXLCreateError(std::int64_t code, const char* function, int line, std::string description,
                               std::optional<platform::Error> underlying = std::nullopt);
// The underlying error is the POSIX error of that number.
platform::Error BXLCreateErrnoError(std::int64_t code, int errorNumber, const char* function, int line,
                                    std::string description);
platform::Error BXLPosixError(int errorNumber);

// printf into a string.
std::string BXLFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define BXL_ERROR(code, ...) ::braxil::BXLCreateError((code), __func__, __LINE__, __VA_ARGS__)

// The daemon's one log facility.
const platform::log::Logger& BXLLog();

// Begins a keep-alive transaction before the work is queued and ends it after it ran.
void BXLDispatchAsyncInTransaction(const std::shared_ptr<platform::dispatch::Queue>& queue, std::function<void()> work);

// The daemon's folders under the device root.
std::filesystem::path BXLDataDirectoryURL();
std::filesystem::path BXLLogDirectoryURL();
std::filesystem::path BXLStagingDirectoryURL();

const char* BXLYesNoChar(bool value);

}  // namespace braxil
