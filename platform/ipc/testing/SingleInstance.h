// What the tests of daemons that keep to one process per device root share: a second
// start over the same root, and first calls on every name of a daemon at one moment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::ipc {
class Connection;
}

namespace platform::ipc::testing {

// Every file and folder under the tops, the tops too: whether a folder, size, time of last
// change. Two equal snapshots mean nothing was written, made or removed there.
using FileSnapshot = std::map<std::string, std::tuple<bool, std::uintmax_t, std::int64_t>>;
FileSnapshot filesUnder(const std::vector<std::filesystem::path>& tops);

std::string readWholeFile(const std::filesystem::path& path);

// The processes that wrote a log's lines ("<name>[<pid>] ..."), by process identifier.
std::set<long> processesInLog(const std::string& text);

struct SecondStart {
  bool ended = false;   // false: it ran on for the whole wait and was killed
  int exitStatus = -1;  // its exit status, when it exited
  std::string output;   // what it wrote on stderr
};

// Runs `executable` on a private bus of its own, where its names are free, over this
// process's device root and with its log on stderr only; waits for it to end, killing it
// after `seconds`. This process's bus and device root stay what they were.
SecondStart startOnAnotherBus(const std::string& executable, double seconds = 20.0);
// The same on this process's bus, where the names are taken, over a fresh device root of
// its own (removed after): what a second process does before it finds its names held.
SecondStart startOnThisBusOverAnotherRoot(const std::string& executable, double seconds = 20.0);

// One client of a daemon's name: given a connection made for the name (not yet resumed),
// it makes its call and answers whether the call was answered.
struct FirstCall {
  std::string name;
  std::function<bool(const std::shared_ptr<Connection>&)> call;
};

struct FirstCallsOutcome {
  std::vector<bool> answered;  // one per call, in order
  std::string log;             // the daemon's log file, once its processes have ended
};

// The calls made all at one moment while none of the daemon's processes runs (its first
// use, or after a crash): on a fresh device root and bus, with LOG_FILE=1 so that each
// process started logs to var/log/<logName>.log. The bus and every process it started are
// gone when this returns, and the device root removed. `beforeTheCalls` runs on the fresh
// bus and device root first (to pair a device the daemon needs, say).
FirstCallsOutcome callEveryNameAtOnce(const std::string& logName, const std::vector<FirstCall>& calls,
                                      const std::function<void()>& beforeTheCalls = {});

}  // namespace platform::ipc::testing
