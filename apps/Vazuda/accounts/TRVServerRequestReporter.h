// The registry's report of one request this app made of the account service: made when
// the request starts (its time counts from then), reported once when it ends, with how
// long it took and a response code: kTRVServerRequestSucceeded, or for a failure
// kTRVServerRequestFailed plus the error's code (as a 32-bit value). A failure never
// reports the success code: an error of -1, which would add up to it, reports
// kTRVServerRequestFailed alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace vazuda {

class ZRAppRegistryInterface;

inline constexpr const char* kTRVOrvekIDLoginRequestType = "com.orvek.Vazuda.OrvekIDLogin";
inline constexpr std::uint32_t kTRVServerRequestSucceeded = 100;
inline constexpr std::uint32_t kTRVServerRequestFailed = 101;

class TRVServerRequestReporter {
 public:
  // The reporter to `registry` (the one the asking screen was handed) of a request of
  // `requestType` that starts now; with no registry the request's end is only logged.
  static std::shared_ptr<TRVServerRequestReporter> reporterForRequestType(std::string requestType,
                                                                          std::shared_ptr<ZRAppRegistryInterface> registry);
  // The code a request's end reports.
  static std::uint32_t codeForResult(bool success, const std::optional<platform::Error>& error);

  // Reports the request's end once; later calls do nothing.
  void reportCompleted(bool success, const std::optional<platform::Error>& error);
  bool reported() const { return reported_; }
  const std::string& requestType() const { return requestType_; }

  TRVServerRequestReporter(std::string requestType, std::shared_ptr<ZRAppRegistryInterface> registry);

 private:
  std::string requestType_;
  std::shared_ptr<ZRAppRegistryInterface> registry_;
  platform::Date started_;
  bool reported_ = false;
};

}  // namespace vazuda
