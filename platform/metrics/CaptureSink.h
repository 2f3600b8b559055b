// A sink for tests: collects every metrics record submitted while it exists.
//
//   platform::metrics::CaptureSink capture;
//   runTheCode();
//   EXPECT_EQ(capture.scalarSets("some.counter"), std::vector<std::int64_t>{1});
//
// It installs itself on construction and removes itself on destruction. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/metrics/Metrics.h"

namespace platform::metrics {

class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  // The records of one kind and key, in order.
  std::vector<Record> recordsFor(RecordKind kind, std::string_view key) const;
  // The values set on a scalar, and the amounts added to it, in order.
  std::vector<std::int64_t> scalarSets(std::string_view key) const;
  std::vector<std::int64_t> scalarAdds(std::string_view key) const;
  void clear();

 private:
  class Collector;
  std::shared_ptr<Collector> collector_;
};

}  // namespace platform::metrics
