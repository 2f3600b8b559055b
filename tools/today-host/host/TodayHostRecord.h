// The Today host's record of its update calls and their answers: one line each, appended
// and flushed to disk before the host acts on it, so that a host killed mid update leaves
// a record the next run can read.
//
//   /var/mobile/Library/TodayHost/calls.log (under the device root)
//     call N WIDGET             the host asked WIDGET to update (N counts up across runs)
//     answer N WIDGET RESULT    WIDGET's first answer to call N (0 new data, 1 no data, 2 failed)
//     repeat N WIDGET RESULT    a later answer to the same call: recorded, not acted on
//     abandoned N WIDGET        a call an earlier run made and ended before it was answered
//
// Contract: main queue only. Opening reads the file; a line it cannot read is skipped (the
// record is a log, not state the host depends on), and every call without an answer is
// marked abandoned, so it can never be answered later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace todayhost {

inline constexpr const char* kTodayHostRecordPath = "/var/mobile/Library/TodayHost/calls.log";

class TodayHostRecord {
 public:
  explicit TodayHostRecord(std::filesystem::path file);
  // The calls an earlier run left unanswered, now marked abandoned.
  const std::vector<std::pair<std::int64_t, std::string>>& abandoned() const { return abandoned_; }

  std::int64_t recordCall(const std::string& widget);
  // True for the first answer of the call; false (and recorded as a repeat) after.
  bool recordAnswer(std::int64_t call, std::int64_t result);
  bool isAnswered(std::int64_t call) const;
  std::size_t unansweredCount() const;
  std::size_t repeatCount() const { return repeats_; }

 private:
  void append(const std::string& line);
  std::filesystem::path file_;
  std::int64_t next_ = 1;
  std::map<std::int64_t, std::string> open_;  // call -> widget, not answered yet
  std::map<std::int64_t, std::string> calls_;
  std::size_t repeats_ = 0;
  std::vector<std::pair<std::int64_t, std::string>> abandoned_;
};

}  // namespace todayhost
