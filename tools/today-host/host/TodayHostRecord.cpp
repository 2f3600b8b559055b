/*
 * Replays a text file into two maps, then keeps map and file in step. calls_ holds each call read
 * or made, and open_ those still waiting. recordCall fills both, recordAnswer empties open_, and
 * each adds its line through append.
 */
#include "tools/today-host/host/TodayHostRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace todayhost {

TodayHostRecord::TodayHostRecord(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string verb, widget;
    std::int64_t call = 0;
    if (!(words >> verb >> call >> widget) || call <= 0) continue;
    // Numbers go on from the highest one read: after call 1, answer 1 and call 2, next_ is 3 and
    // open_ holds 2 alone, which the loop below writes as abandoned.
    if (call >= next_) next_ = call + 1;
    if (verb == "call") {
      open_[call] = widget;
      calls_[call] = widget;
    } else if (verb == "answer" || verb == "abandoned") {
      open_.erase(call);
    }
  }
  for (const auto& [call, widget] : open_) {
    abandoned_.emplace_back(call, widget);
    append("abandoned " + std::to_string(call) + " " + widget);
  }
  open_.clear();
}

void TodayHostRecord::append(const std::string& line) {
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::fsync(fd);
  ::close(fd);
}

std::int64_t TodayHostRecord::recordCall(const std::string& widget) {
  const std::int64_t call = next_++;
  open_[call] = widget;
  calls_[call] = widget;
  append("call " + std::to_string(call) + " " + widget);
  return call;
}

bool TodayHostRecord::recordAnswer(std::int64_t call, std::int64_t result) {
  auto it = calls_.find(call);
  const std::string widget = it == calls_.end() ? "?" : it->second;
  // erase gives 0 for a call already answered, abandoned or unknown, so each of these becomes a
  // repeat, the unknown one with ? as its widget.
  if (!open_.erase(call)) {
    ++repeats_;
    append("repeat " + std::to_string(call) + " " + widget + " " + std::to_string(result));
    return false;
  }
  append("answer " + std::to_string(call) + " " + widget + " " + std::to_string(result));
  return true;
}

bool TodayHostRecord::isAnswered(std::int64_t call) const { return calls_.count(call) && !open_.count(call); }

std::size_t TodayHostRecord::unansweredCount() const { return open_.size(); }

}  // namespace todayhost
