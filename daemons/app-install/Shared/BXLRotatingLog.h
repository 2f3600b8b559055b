// The daemon's own log file: every line of its log facility is also appended to
// "Braxil.log" in the log folder. A line that would take the file past kBXLLogRotationSize
// bytes first moves it aside as "Braxil.log.1" (older ones move on to ".2" and so on, the
// oldest of the rotation count going), so the daemon's log never takes more than about
// (count + 1) times that size however long it runs. Internal builds keep
// kBXLInternalLogRotationCount old files, others kBXLLogRotationCount.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/log/Log.h"

namespace braxil {

inline constexpr std::size_t kBXLLogRotationSize = 262144;
inline constexpr int kBXLLogRotationCount = 1;
inline constexpr int kBXLInternalLogRotationCount = 4;

class BXLRotatingLog : public platform::log::Sink {
 public:
  explicit BXLRotatingLog(std::filesystem::path file, std::size_t rotationSize = kBXLLogRotationSize,
                          int rotationCount = kBXLLogRotationCount);
  ~BXLRotatingLog() override;
  void write(const platform::log::Entry& entry, std::string_view line) override;

 private:
  void open();
  std::filesystem::path file_;
  std::size_t rotationSize_;
  int rotationCount_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

// Adds the sink for "Braxil.log" in BXLLogDirectoryURL(), made when missing; once per process.
void BXLSetUpRotatingLog();

}  // namespace braxil
