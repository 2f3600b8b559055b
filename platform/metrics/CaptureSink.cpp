/*
 * Gathers submitted records in memory so that a test can read them back. The object itself is not
 * a sink: it shares ownership of an inner collector with the service's sink list, and the
 * destructor takes the collector off that list. The service calls the collector while holding its
 * own lock, and the collector then takes a second lock that also guards reads and clearing.
 */
#include "platform/metrics/CaptureSink.h"

#include <mutex>
#include <string>

namespace platform::metrics {

class CaptureSink::Collector : public Sink {
 public:
  void write(const Record& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

CaptureSink::CaptureSink() : collector_(std::make_shared<Collector>()) { addSink(collector_); }

CaptureSink::~CaptureSink() { removeSink(collector_); }

std::vector<Record> CaptureSink::records() const { return collector_->records(); }

std::vector<Record> CaptureSink::recordsFor(RecordKind kind, std::string_view key) const {
  std::vector<Record> out;
  // This loop walks a copy, so moving records out leaves the collector's own intact.
  for (auto& record : collector_->records()) {
    if (record.kind == kind && record.key == key) out.push_back(std::move(record));
  }
  return out;
}

// After set 1, add 2, set 3 on one key, this returns {1, 3}.
std::vector<std::int64_t> CaptureSink::scalarSets(std::string_view key) const {
  std::vector<std::int64_t> out;
  for (const auto& record : recordsFor(RecordKind::ScalarSet, key)) out.push_back(record.value);
  return out;
}

std::vector<std::int64_t> CaptureSink::scalarAdds(std::string_view key) const {
  std::vector<std::int64_t> out;
  for (const auto& record : recordsFor(RecordKind::ScalarAdd, key)) out.push_back(record.value);
  return out;
}

void CaptureSink::clear() { collector_->clear(); }

}  // namespace platform::metrics
