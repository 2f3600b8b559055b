/*
 * Keeps a copy of each log entry it is given, for callers to search or wait for. The collector is
 * registered as a sink for as long as the capture lives; one mutex guards its records, and each
 * write wakes the waiters. Searches work on a copy taken under the lock, so they don't hold up
 * logging, while a wait counts in place.
 */
#include "platform/log/CaptureSink.h"

#include <condition_variable>
#include <mutex>

namespace platform::log {

class CaptureSink::Collector : public Sink {
 public:
  void write(const Entry& entry, std::string_view line) override {
    std::lock_guard lock(mutex_);
    records_.push_back(Record{entry.level, std::string(entry.subsystem), std::string(entry.category),
                              std::string(entry.format), std::string(entry.message), std::string(line)});
    added_.notify_all();
  }

  // Records from before the call count too: with two matches already held, a count of 2 returns at
  // once. False means the limit passed first.
  bool waitFor(std::string_view format, std::chrono::milliseconds limit, std::size_t count) const {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& record : records_) seen += record.format == format;
      return seen >= count;
    });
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
  mutable std::condition_variable added_;
  std::vector<Record> records_;
};

CaptureSink::CaptureSink() : collector_(std::make_shared<Collector>()) { addSink(collector_); }

CaptureSink::~CaptureSink() { removeSink(collector_); }

std::vector<CaptureSink::Record> CaptureSink::records() const { return collector_->records(); }

std::vector<std::string> CaptureSink::messages() const {
  std::vector<std::string> out;
  // The loop runs over a temporary copy, so moving the messages out leaves the collector's own
  // records whole.
  for (auto& record : collector_->records()) out.push_back(std::move(record.message));
  return out;
}

bool CaptureSink::containsFormat(std::string_view format) const { return countFormat(format) > 0; }

// Looks for a part of the finished message, unlike containsFormat, which needs the whole format to
// be equal.
bool CaptureSink::containsMessage(std::string_view text) const {
  for (const auto& record : collector_->records()) {
    if (record.message.find(text) != std::string::npos) return true;
  }
  return false;
}

std::size_t CaptureSink::countFormat(std::string_view format) const {
  std::size_t count = 0;
  for (const auto& record : collector_->records()) count += record.format == format;
  return count;
}

bool CaptureSink::waitForFormat(std::string_view format, std::chrono::milliseconds limit, std::size_t count) const {
  return collector_->waitFor(format, limit, count);
}

void CaptureSink::clear() { collector_->clear(); }

}  // namespace platform::log
