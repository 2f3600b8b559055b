// One folder (a wrist app) as a zip stream handed piece by piece to a writer, with no
// archive on disk.
//
// Contract: the archiver runs on a global queue; the writer and the progress (a fraction of
// the input bytes) run on the client queue, in archive order, each piece a copy, with a few
// pieces at most waiting there; the completion runs once, after them, with the first error
// or none. cancelSending (any thread) fails the next write with code 6; a failed write
// fails the whole stream with the writer's error, and nothing is written after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"

namespace braxil {

class BXLStreamingZipSocketSender : public std::enable_shared_from_this<BXLStreamingZipSocketSender> {
 public:
  using Writer = std::function<platform::Status(const std::uint8_t* bytes, std::size_t length)>;
  using Progress = std::function<void(double fraction)>;
  using Completion = std::function<void(const std::optional<platform::Error>& error)>;

  static std::shared_ptr<BXLStreamingZipSocketSender> senderForURL(std::filesystem::path url,
                                                                   std::shared_ptr<platform::dispatch::Queue> queue,
                                                                   Writer writer);
  void setProgressBlock(Progress progress) { progress_ = std::move(progress); }
  void beginSendingWithCompletionBlock(Completion completion);
  void cancelSending() { stopWriting_ = true; }

  std::int64_t bytesOutput() const { return bytesOutput_.load(); }
  std::int64_t totalBytes() const { return totalBytes_.load(); }

  struct Private {};
  BXLStreamingZipSocketSender(Private, std::filesystem::path url, std::shared_ptr<platform::dispatch::Queue> queue,
                              Writer writer);

 private:
  std::filesystem::path url_;
  std::shared_ptr<platform::dispatch::Queue> clientQueue_;
  Writer writer_;
  Progress progress_;
  std::atomic<std::int64_t> bytesOutput_{0};
  std::atomic<std::int64_t> completedBytes_{0};
  std::atomic<std::int64_t> totalBytes_{0};
  std::atomic<bool> stopWriting_{false};
  std::atomic<bool> writeFailed_{false};
};

}  // namespace braxil
