/*
 * Keeps one tally of records by kind for the process, filled by noteReceivedRecords and read as a
 * copy by receivedRecords, which the report formats. One mutex guards every access.
 */
#include "tools/wrist-sim/holdings/ReceivedRecords.h"

#include <mutex>

namespace wristsim {
namespace {

std::mutex& tallyMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, std::size_t>& tally() {
  static std::map<std::string, std::size_t> counts;
  return counts;
}

}  // namespace

void noteReceivedRecords(const std::string& kind, std::size_t count) {
  // Indexing would create the kind, so a zero count must return first.
  if (count == 0) return;
  std::lock_guard lock(tallyMutex());
  tally()[kind] += count;
}

std::map<std::string, std::size_t> receivedRecords(bool mark) {
  std::lock_guard lock(tallyMutex());
  auto counts = tally();
  // Cleared under the same lock as the copy, so no record falls between two marks.
  if (mark) tally().clear();
  return counts;
}

std::string receivedRecordsReport(bool mark) {
  std::string answer = "ok";
  for (const auto& [kind, count] : receivedRecords(mark)) answer += " " + kind + "=" + std::to_string(count);
  return answer;
}

}  // namespace wristsim
