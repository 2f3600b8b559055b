// A streaming zip extractor: bytes are supplied in chunks as they arrive, and the archive
// is unpacked into one destination folder once it is whole.
//
// Contract:
// - Callbacks (completions and progress) run on the caller's thread, before the call that
//   caused them returns.
// - The archive is taken to be whole once its end record has arrived; then it is unpacked
//   and the completion of that supply says complete. Later supplies change nothing and
//   say complete again.
// - Everything lands inside the destination: entries with absolute names, ".." parts,
//   links or devices fail the extraction, as does an archive or an unpacked size above
//   the limits. A failed extraction may leave the entries unpacked before the failure.
// - finishStream on an archive that never became whole fails; on a whole one it succeeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::zip {

inline constexpr const char* kSZErrorDomain = "platform.zip";
enum SZErrorCode : std::int64_t {
  kSZErrorCannotCreateDestination = 1,
  kSZErrorTruncated = 2,
  kSZErrorMalformed = 3,
  kSZErrorUnsafeEntry = 4,
  kSZErrorTooLarge = 5,
  kSZErrorWriteFailed = 6,
};

class SZExtractorDelegate {
 public:
  virtual ~SZExtractorDelegate() = default;
  // Fraction 0 to 1 of the archive unpacked.
  virtual void extractorDidReportProgress(double fraction) = 0;
};

struct SZExtractorLimits {
  std::uint64_t maxArchiveBytes = 64ull << 20;
  std::uint64_t maxUnpackedBytes = 256ull << 20;
  std::uint64_t maxEntries = 10000;
};

class SZExtractor {
 public:
  using SupplyCompletion = std::function<void(const std::optional<Error>&, bool complete)>;
  using FinishCompletion = std::function<void(const std::optional<Error>&)>;

  // Creates the destination folder (with its parents) when it is missing.
  static Result<std::shared_ptr<SZExtractor>> create(std::filesystem::path destination,
                                                     SZExtractorLimits limits = {});
  ~SZExtractor();
  SZExtractor(const SZExtractor&) = delete;
  SZExtractor& operator=(const SZExtractor&) = delete;

  void setDelegate(std::weak_ptr<SZExtractorDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::filesystem::path& destination() const { return destination_; }

  void supplyBytes(const Data& bytes, const SupplyCompletion& completion);
  void finishStream(const FinishCompletion& completion);

  struct Private {};
  SZExtractor(Private, std::filesystem::path destination, SZExtractorLimits limits)
      : destination_(std::move(destination)), limits_(limits) {}

 private:
  bool endRecordArrived() const;
  std::optional<Error> unpack();

  std::filesystem::path destination_;
  SZExtractorLimits limits_;
  std::weak_ptr<SZExtractorDelegate> delegate_;
  Data buffer_;
  bool complete_ = false;
  std::optional<Error> failure_;
};

}  // namespace platform::zip
