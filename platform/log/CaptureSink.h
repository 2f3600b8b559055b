// A sink for tests: collects every entry logged while it exists.
//
//   platform::log::CaptureSink capture;
//   runTheCode();
//   EXPECT_TRUE(capture.containsFormat("Missing state %@ in state table %{public}@"));
//
// It installs itself on construction and removes itself on destruction. Messages are
// recorded as they would print, so private values show as "<private>" unless showing them
// is switched on. Thread-safe.
//
// Work on another thread that logs as it decides is awaited on the entry itself:
//   ASSERT_TRUE(capture.waitForFormat("Notice: Holding the request", std::chrono::seconds(20)));
// returns as soon as the entry is there, whichever thread wrote it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/Log.h"

namespace platform::log {

class CaptureSink {
 public:
  struct Record {
    Level level;
    std::string subsystem;
    std::string category;
    std::string format;
    std::string message;
    std::string line;
  };

  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  std::vector<std::string> messages() const;
  // An entry whose format is exactly this text.
  bool containsFormat(std::string_view format) const;
  // An entry whose message holds this text.
  bool containsMessage(std::string_view text) const;
  std::size_t countFormat(std::string_view format) const;
  // Until `count` entries of this format were recorded (those before the call count too),
  // at most `limit`: false when fewer came by then.
  bool waitForFormat(std::string_view format, std::chrono::milliseconds limit, std::size_t count = 1) const;
  void clear();

 private:
  class Collector;
  std::shared_ptr<Collector> collector_;
};

}  // namespace platform::log
