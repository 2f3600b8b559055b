// A full phone's first sync with a newly paired wrist device, from the end of the pairing to
// the end of gorvand's initial session, beside the same essential work done plainly in the
// same run.
//
// - The measured side: tools/phone-fixture fills the phone (1,000 contacts, a calendar from
//   a year before today to a year after, so that the sync window holds its share of it,
//   100 camera-sized photos, faces, wrist apps, passes, every synced settings domain);
//   wrist-sim is paired through the link service and the registry as a device that syncs
//   faces (so hostrand's reset carries the gallery inside the session), the sync daemons are
//   started by their coordinator names, and the sync advice opens. The wrist's record
//   carries its screen, as a paired wrist's does, so that passes go scaled to it. The time
//   runs from the advice to the last activity's success in gorvand's log; tools/sync-check
//   must then find the wrist equal to the phone, or the round fails.
// - The baseline: every row of the phone's stores read with plain SQLite; the bytes the
//   wrist took in, in as many batches as it took messages, files and install streams (an
//   app's zip each), carried over bare Unix sockets through a relay process to a third
//   process (the daemon, link service, wrist hops), each batch written and fsynced there
//   and its acknowledgement fsynced on the sending side; and the album's photos decoded at
//   libjpeg-turbo's own scale nearest the size the wrist holds and encoded again at quality 80,
//   on as many threads as fennild makes photos at once.
//
// It prints the floor of the same work with the spacing the session has to keep (fennild's
// wait before its sync), the time between one activity and the next, each activity's time,
// its share of the session, the bytes it announced, its own part of the baseline (the plain
// carriage of its bytes, and the album's scaling for the photos) with the time as a
// multiple of it, naming those above 1.5 times, and each
// daemon's peak resident memory against 64 MiB plus four times the largest item it sends
// (the largest photo the wrist holds for fennild; nothing for the others).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BareJpeg.h"
#include "platform/appinstall/BXLDeviceConnection.h"
#include "platform/base/Files.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace {

namespace fs = std::filesystem;
namespace ps = platform::pairedsync;
namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

constexpr double kWait = 600.0;
// fennild begins its sync 1 s after the coordinator's session begins (a burst of schedules
// begins one sync); it makes the photos meanwhile. No plain road waits, so the floor of the
// same work with that spacing is the baseline with its JPEG time raised to the wait.
constexpr double kPhotosDebounce = 1.0;
constexpr std::uint64_t kSeed = 1;

// The coordinator names of the daemons whose kinds the fixture fills, their programs and the
// link service each sends on.
struct SyncDaemon {
  const char* activity;
  const char* path;
  const char* linkService;
};
const SyncDaemon kDaemons[] = {
    {"com.orvek.pairedsync.quivard", QUIVARD_PATH, "com.orvek.private.velmet.contavar"},
    {"com.orvek.pairedsync.calendrosync", PELCORD_PATH, "com.orvek.private.velmet.calendrosync"},
    {"com.orvek.pairedsync.fennild", FENNILD_PATH, "com.orvek.private.velmet.photos.proxy"},
    {"com.orvek.pairedsync.clockface", HOSTRAND_PATH, "com.orvek.private.velmet.clockface.sync"},
    {"com.orvek.pairedsync.braxild", BRAXILD_PATH, "com.orvek.private.velmet.braxil"},
    {"com.orvek.pairedsync.ovari", TOLMERA_PATH, "com.orvek.private.velmet.ovari.general"},
};
const char* const kOtherDaemons[] = {VESKPREFSYNCD_PATH, GORVAND_PATH, QUELLIND_PATH, MESSAGING_LINKD_PATH};

bool eventually(const std::function<bool()>& done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string logOf(const std::string& name) { return readText(platform::files::devicePath("/var/log/" + name + ".log")); }

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Seconds of a log line's leading "YYYY-MM-DD HH:MM:SS.uuuuuu" (its zone is the same on
// every line, so only differences count).
std::optional<double> lineTime(const std::string& line) {
  std::tm tm{};
  if (line.size() < 26 || !strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return std::nullopt;
  return static_cast<double>(timegm(&tm)) + std::stod(line.substr(19, 7));
}

// The time of the first line holding `what`.
std::optional<double> timeOf(const std::string& log, const std::string& what) {
  const auto at = log.find(what);
  if (at == std::string::npos) return std::nullopt;
  const auto start = log.rfind('\n', at);
  return lineTime(log.substr(start == std::string::npos ? 0 : start + 1, 32));
}

long peakKB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::map<std::string, long long> fields(const std::string& answer) {
  std::map<std::string, long long> values;
  std::istringstream words(answer);
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    if (equals != std::string::npos) values[word.substr(0, equals)] = std::atoll(word.c_str() + equals + 1);
  }
  return values;
}

struct Activity {
  std::string name;
  double seconds = 0;
  long long bytes = 0;
  // Its start and end in gorvand's log, for the time between one activity and the next.
  double start = 0, end = 0;
};

struct Measured {
  double seconds = 0;
  std::vector<Activity> activities;
  std::vector<std::pair<std::string, long>> peaks;  // program, kB
  // What the wrist took in, by link service: batches (messages and files) and bytes.
  std::map<std::string, std::pair<long long, long long>> traffic;
  long long messages = 0, files = 0, streams = 0, bytes = 0;
  std::uintmax_t largestPhoto = 0;
  // From fennild's session's beginning to its first request to the wrist, in its log.
  double photosWait = 0;
  std::string verdict;
};

bool fail(benchmark::State& state, const std::string& why) {
  state.SkipWithError(why.c_str());
  return false;
}

// One whole initial sync of the full phone on a fresh bus; the device root is left for the
// baseline to read.
bool measureInitialSync(benchmark::State& state, platform::ipc::testing::PrivateBus& bus, Measured& out) {
  ::setenv("LOG_FILE", "1", 1);
  if (auto started = bus.start(); !started.ok()) return fail(state, "no private bus: " + started.error().description());
  platform::testing::ChildProcess linkd;
  if (!linkd.start({MESSAGING_LINKD_PATH})) return fail(state, "the link service did not start");

  quellind::testing::Wrist wrist;
  if (!wrist.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Benchwrist"}, kWait))
    return fail(state, "wrist-sim was not paired: " + wrist.process.readyLine());
  const fs::path store = platform::files::deviceRoot() / "pairings" / wrist.pairingID.string();
  fs::create_directories(store);
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry;
  // A wrist device that syncs faces, so the gallery's faces travel inside the session.
  const auto unpaired = quellind::testing::applyPairingForSync(
      registry, wrist.pairingID, wrist.bluetoothID, "Benchwrist", store,
      {*platform::Uuid::parse(quellind::testing::kFaceSyncCapability)});
  bool ok = !unpaired || fail(state, "the registry did not pair the wrist: " + *unpaired);
  if (ok) {
    // A paired wrist tells the registry its screen (184 by 224 points at scale 2 here), so
    // that the passes' images travel scaled to it.
    reg::ZRDevicePropertyDiffs screen;
    screen["screenScale"] = reg::ZRDevicePropertyDiffType::set(platform::Value(2.0));
    screen["screenSize"] = reg::ZRDevicePropertyDiffType::set(
        platform::Value(platform::Array{platform::Value(184.0), platform::Value(224.0)}));
    const platform::Value archive = reg::encodeDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist.pairingID, reg::ZRDeviceDiffType::set(std::move(screen), reg::ZRChangeTypeUpdate)}}));
    auto service = registry->privateService();
    service.setTimeout(std::chrono::seconds(60));
    ok = (archive.asData() && service.call(reg::ZRPrivateService::kApplyDiff, *archive.asData()).ok()) ||
         fail(state, "the registry did not take the wrist's screen");
  }
  auto advice = platform::notify::registerCheck(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  ok = ok && (advice.ok() || fail(state, "no advice token"));
  if (ok) platform::notify::setState(advice.token, 0);
  ok = ok && (eventually([] { return platform::testing::findProcessOnThisBus(GORVAND_PATH) > 0; }, kWait) ||
              fail(state, "gorvand was not started"));
  // The panes' settings and the gallery's faces belong to the pairing, which the registry
  // has taken by the time it starts gorvand.
  if (ok) {
    const auto filled = quellind::testing::runTool({PHONE_FIXTURE_PATH, "--seed", std::to_string(kSeed)});
    ok = filled.first == 0 || fail(state, "phone-fixture: " + filled.second);
  }
  if (ok) {
    const auto settings = quellind::testing::runTool({PHONE_FIXTURE_PATH, "--settings", "--seed", std::to_string(kSeed)});
    ok = settings.first == 0 || fail(state, "phone-fixture --settings: " + settings.second);
  }
  ok = ok && (platform::appinstall::BXLDeviceConnection::sharedDeviceConnection()
                  .setAllExistingAppsShouldBeInstalled(true, wrist.pairingID.string(), store)
                  .ok() ||
              fail(state, "braxild did not take the install-all choice"));
  // Each daemon up before the session, so that its start-up is not the session's.
  for (const auto& daemon : kDaemons) {
    ok = ok && (eventually(
                    [&] {
                      auto connection = platform::ipc::Connection::create(daemon.activity);
                      platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
                      connection->resume();
                      const bool answered = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
                      connection->invalidate();
                      return answered;
                    },
                    kWait) ||
                fail(state, std::string(daemon.activity) + " did not start"));
  }

  if (ok) {
    const auto began = Clock::now();
    platform::notify::setState(advice.token, 1);
    platform::notify::post(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
    const auto finished = [] {
      const std::string log = logOf("gorvand");
      for (const auto& daemon : kDaemons) {
        if (count(log, std::string("Activity ") + daemon.activity + " finished with success: 1") == 0) return false;
      }
      return true;
    };
    ok = eventually(finished, kWait) || fail(state, "the initial session did not complete");
    out.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  }
  if (ok) {
    // The last acknowledgements may follow their activity's end by a moment.
    ok = eventually(
        [&] {
          const auto checked = quellind::testing::runTool({SYNC_CHECK_PATH, "--control", wrist.control});
          out.verdict = checked.second;
          return checked.first == 0;
        },
        kWait) || fail(state, "sync-check did not find the wrist equal: " + out.verdict);
  }
  if (ok) {
    const std::string log = logOf("gorvand");
    for (const auto& daemon : kDaemons) {
      Activity a;
      a.name = daemon.activity;
      const auto start = timeOf(log, std::string("Starting activity ") + daemon.activity);
      const auto end = timeOf(log, std::string("Activity ") + daemon.activity + " finished with success: 1");
      if (start && end) {
        a.seconds = *end - *start;
        a.start = *start;
        a.end = *end;
      }
      const std::string has = std::string("Activity ") + daemon.activity + " has ";
      if (const auto at = log.find(has); at != std::string::npos) a.bytes = std::atoll(log.c_str() + at + has.size());
      out.activities.push_back(a);
    }
    const std::string photosLog = logOf("fennild");
    const auto photosBegan = timeOf(photosLog, "com.orvek.pairedsync.fennild begins initial session");
    const auto photosSynced = timeOf(photosLog, "syncable collections");
    if (photosBegan && photosSynced) out.photosWait = *photosSynced - *photosBegan;
    std::vector<const char*> programs;
    for (const auto& daemon : kDaemons) programs.push_back(daemon.path);
    for (const char* path : kOtherDaemons) programs.push_back(path);
    for (const char* path : programs) {
      const pid_t pid = path == std::string(MESSAGING_LINKD_PATH) ? linkd.pid() : platform::testing::findProcessOnThisBus(path);
      if (pid > 0) out.peaks.emplace_back(fs::path(path).filename().string(), peakKB(pid));
    }
    const std::string tally = wrist.command("tally");
    const auto totals = fields(tally);
    out.messages = totals.count("messages") ? totals.at("messages") : 0;
    out.files = totals.count("files") ? totals.at("files") : 0;
    out.streams = totals.count("streams") ? totals.at("streams") : 0;
    out.bytes = totals.count("bytes") ? totals.at("bytes") : 0;
    std::istringstream words(tally);
    for (std::string word; words >> word;) {
      long long messages = 0, files = 0, bytes = 0, streams = 0;
      const auto equals = word.find('=');
      if (equals == std::string::npos ||
          std::sscanf(word.c_str() + equals + 1, "%lld/%lld/%lld/%lld", &messages, &files, &bytes, &streams) < 3)
        continue;
      // A stream's load (an app's zip) is one batch: the wrist keeps it in one commit.
      out.traffic[word.substr(0, equals)] = {messages + files + streams, bytes};
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(platform::files::devicePath("/wrist-sim/photos"), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec)) out.largestPhoto = std::max(out.largestPhoto, it->file_size(ec));
    }
    if (out.messages + out.files + out.streams == 0) ok = fail(state, "wrist-sim tallied nothing");
  }

  std::vector<const char*> daemons;
  for (const auto& daemon : kDaemons) daemons.push_back(daemon.path);
  daemons.push_back(VESKPREFSYNCD_PATH);
  daemons.push_back(GORVAND_PATH);
  for (const char* path : daemons) {
    if (auto pid = platform::testing::findProcessOnThisBus(path); pid > 0) ::kill(pid, SIGKILL);
  }
  registry.reset();
  if (wrist.process.running()) wrist.process.stop();
  linkd.stop();
  ::unsetenv("LOG_FILE");
  return ok;
}

// Every row of every table of the phone's SQLite stores, each column's bytes touched.
std::optional<long long> readStoresPlainly(const fs::path& phone) {
  long long rows = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(phone, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    char magic[16] = {};
    std::ifstream(it->path(), std::ios::binary).read(magic, sizeof magic);
    if (std::string(magic, 15) != "SQLite format 3") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      continue;
    }
    std::vector<std::string> tables;
    sqlite3_exec(
        db, "SELECT name FROM sqlite_master WHERE type = 'table'",
        [](void* names, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(names)->push_back(values[0] ? values[0] : "");
          return 0;
        },
        &tables, nullptr);
    for (const auto& table : tables) {
      sqlite3_stmt* statement = nullptr;
      const std::string sql = "SELECT * FROM \"" + table + "\"";
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) continue;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
          benchmark::DoNotOptimize(sqlite3_column_blob(statement, c));
          benchmark::DoNotOptimize(sqlite3_column_bytes(statement, c));
        }
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
  }
  return rows;
}

bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::read(fd, data, length);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies whatever comes on `a` to `b` and back, until both ends close: the link service's hop.
[[noreturn]] void relay(int a, int b) {
  std::vector<char> buffer(1 << 16);
  fd_set set;
  for (;;) {
    FD_ZERO(&set);
    FD_SET(a, &set);
    FD_SET(b, &set);
    if (::select(std::max(a, b) + 1, &set, nullptr, nullptr, nullptr) < 0) ::_exit(1);
    for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
      if (!FD_ISSET(from, &set)) continue;
      const ssize_t n = ::read(from, buffer.data(), buffer.size());
      if (n <= 0 || !writeAll(to, buffer.data(), static_cast<std::size_t>(n))) ::_exit(0);
    }
  }
}

// Takes batches (an 8-byte length, then the bytes), writes each to a file, fsyncs it and
// answers one byte: the wrist's side.
[[noreturn]] void keeper(int fd, const fs::path& folder) {
  std::vector<char> buffer;
  for (std::uint64_t n = 0;; ++n) {
    std::uint64_t length = 0;
    if (!readAll(fd, reinterpret_cast<char*>(&length), sizeof length)) ::_exit(0);
    buffer.resize(length);
    if (!readAll(fd, buffer.data(), length)) ::_exit(1);
    const fs::path path = folder / ("batch-" + std::to_string(n % 64));
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || !writeAll(file, buffer.data(), length) || ::fsync(file) != 0) ::_exit(1);
    ::close(file);
    if (!writeAll(fd, "k", 1)) ::_exit(1);
  }
}

// The bytes in `batches` batches from this process through a relay to a keeper, each
// acknowledged and the acknowledgement fsynced here.
bool carryPlainly(long long bytes, long long batches, const fs::path& folder) {
  int phone[2], wrist[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, phone) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, wrist) != 0) return false;
  fs::create_directories(folder / "wrist");
  const pid_t relayPid = ::fork();
  if (relayPid == 0) {
    ::close(phone[0]);
    ::close(wrist[1]);
    relay(phone[1], wrist[0]);
  }
  const pid_t keeperPid = ::fork();
  if (keeperPid == 0) {
    ::close(phone[0]);
    ::close(phone[1]);
    ::close(wrist[0]);
    keeper(wrist[1], folder / "wrist");
  }
  ::close(phone[1]);
  ::close(wrist[0]);
  ::close(wrist[1]);
  const int state = ::open((folder / "acknowledged").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = state >= 0;
  const long long each = bytes / batches;
  std::vector<char> batch(static_cast<std::size_t>(each + batches), 'x');
  for (long long i = 0; ok && i < batches; ++i) {
    const std::uint64_t length = static_cast<std::uint64_t>(i + 1 == batches ? bytes - each * (batches - 1) : each);
    char ack = 0;
    ok = writeAll(phone[0], reinterpret_cast<const char*>(&length), sizeof length) &&
         writeAll(phone[0], batch.data(), length) && readAll(phone[0], &ack, 1) && ack == 'k' &&
         ::pwrite(state, &i, sizeof i, 0) == sizeof i && ::fsync(state) == 0;
  }
  if (state >= 0) ::close(state);
  ::close(phone[0]);
  int status = 0;
  ::waitpid(relayPid, &status, 0);
  ::waitpid(keeperPid, &status, 0);
  return ok;
}

// The longest sides of the JPEGs under `folder`, smallest first.
std::vector<int> sidesUnder(const fs::path& folder) {
  std::vector<int> sides;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string bytes = readText(it->path());
    const int side = bench::jpegLongSide(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (side > 0) sides.push_back(side);
  }
  std::sort(sides.begin(), sides.end());
  return sides;
}

// libjpeg-turbo's decode of each photo in `photos` at its own scale nearest the size the
// wrist holds it at (the photos and the wrist's copies matched by their longest sides, in
// order), and an encode at quality 80.
std::optional<int> scaleAlbumPlainly(const fs::path& photos, const std::vector<int>& heldSides) {
  std::vector<std::pair<int, std::string>> album;
  std::error_code ec;
  for (auto it = fs::directory_iterator(photos, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string bytes = readText(it->path());
    const int side = bench::jpegLongSide(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (side == 0) return std::nullopt;
    album.emplace_back(side, std::move(bytes));
  }
  if (album.size() != heldSides.size()) return std::nullopt;
  std::sort(album.begin(), album.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // As many photos at once as fennild makes: half the processors, at most four.
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  std::atomic<std::size_t> next{0};
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < album.size() && !failed; i = next++) {
        const std::string& bytes = album[i].second;
        const auto encoded = bench::bareScaleAndEncode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                                       heldSides[i], bench::JpegScale::AtLeast, 80);
        if (encoded.empty()) {
          failed = true;
          return;
        }
        benchmark::DoNotOptimize(encoded.data());
        ++done;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  if (failed) return std::nullopt;
  return done.load();
}

void BM_InitialSyncOfAFullPhone(benchmark::State& state) {
  for (auto _ : state) {
    platform::ipc::testing::PrivateBus bus;
    Measured measured;
    if (!measureInitialSync(state, bus, measured)) {
      bus.stop();
      return;
    }
    const fs::path phone = platform::files::devicePath("/var/mobile");
    const std::vector<int> held = sidesUnder(platform::files::devicePath("/wrist-sim/photos"));

    const auto sqliteStart = Clock::now();
    const auto rows = readStoresPlainly(phone);
    const double sqliteSeconds = std::chrono::duration<double>(Clock::now() - sqliteStart).count();
    // Each service's traffic carried on its own, so that each has its own part.
    std::map<std::string, double> carried;
    double carrySeconds = 0;
    bool carriedAll = true;
    for (const auto& [service, traffic] : measured.traffic) {
      const auto start = Clock::now();
      carriedAll = carriedAll && carryPlainly(traffic.second, traffic.first, fs::path(bus.deviceRoot()) / "plain-carry");
      carried[service] = std::chrono::duration<double>(Clock::now() - start).count();
      carrySeconds += carried[service];
    }
    const auto jpegStart = Clock::now();
    const auto scaled = scaleAlbumPlainly(phone / "Media/PhotoLibrary/Photos", held);
    const double jpegSeconds = std::chrono::duration<double>(Clock::now() - jpegStart).count();
    // The daemons' logs kept for a look at where the session's time went.
    if (const char* keep = std::getenv("INITIAL_SYNC_BENCH_LOGS")) {
      std::error_code ec;
      fs::create_directories(keep, ec);
      fs::copy(platform::files::devicePath("/var/log"), keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    }
    bus.stop();
    if (!rows || !carriedAll || !scaled) {
      state.SkipWithError("the plain baseline failed");
      return;
    }
    const double baseline = sqliteSeconds + carrySeconds + jpegSeconds;
    state.SetIterationTime(measured.seconds);
    state.counters["session_s"] = measured.seconds;
    state.counters["baseline_s"] = baseline;
    state.counters["ratio"] = measured.seconds / baseline;
    const double floor = baseline - jpegSeconds + std::max(kPhotosDebounce, jpegSeconds);
    state.counters["floor_s"] = floor;
    state.counters["ratio_to_floor"] = measured.seconds / floor;
    state.counters["photos_wait_s"] = measured.photosWait;
    state.counters["plain_sqlite_s"] = sqliteSeconds;
    state.counters["plain_carry_s"] = carrySeconds;
    state.counters["plain_jpeg_s"] = jpegSeconds;
    state.counters["wrist_bytes"] = static_cast<double>(measured.bytes);
    state.counters["wrist_batches"] = static_cast<double>(measured.messages + measured.files + measured.streams);

    std::printf("\nThe full phone's initial session: %.2f s; plain baseline %.2f s (SQLite %.2f s over %lld rows, "
                "%lld bytes in %lld batches through two hops %.2f s, %d photos scaled to the wrist's sizes %.2f s): "
                "ratio %.2f\n",
                measured.seconds, baseline, sqliteSeconds, *rows, measured.bytes, measured.messages + measured.files + measured.streams,
                carrySeconds, *scaled, jpegSeconds, measured.seconds / baseline);
    std::printf("  floor with fennild's %.1f s wait before its sync (it waited %.3f s, its photos made meanwhile): "
                "%.2f s, ratio %.2f (goal 2)\n",
                kPhotosDebounce, measured.photosWait, floor, measured.seconds / floor);
    for (const auto& a : measured.activities) {
      // The service's own part of the baseline: the plain carriage of what it sent, and the
      // album's scaling for the photos.
      const auto& daemon = *std::find_if(std::begin(kDaemons), std::end(kDaemons),
                                         [&](const SyncDaemon& d) { return a.name == d.activity; });
      const auto traffic = measured.traffic.find(daemon.linkService);
      const long long bytes = traffic == measured.traffic.end() ? 0 : traffic->second.second;
      double own = carried.count(daemon.linkService) ? carried[daemon.linkService] : 0;
      if (a.name.find("fennild") != std::string::npos) own += jpegSeconds;
      const bool slow = a.seconds > 1.5 * own;
      std::printf("  %-36s %6.3f s  %5.1f%%  %9lld bytes sent (%lld announced)  own plain part %.3f s (%.1f times)%s\n",
                  a.name.c_str(), a.seconds, 100 * a.seconds / measured.seconds, bytes, a.bytes, own,
                  own > 0 ? a.seconds / own : 0.0, slow ? "  above 1.5 times its own part" : "");
    }
    // gorvand runs one activity at a time: what lies between one's end and the next's start
    // is the session's own spacing, which no baseline carries.
    std::vector<Activity> inOrder = measured.activities;
    std::sort(inOrder.begin(), inOrder.end(), [](const Activity& x, const Activity& y) { return x.start < y.start; });
    double between = 0;
    for (std::size_t i = 1; i < inOrder.size(); ++i) {
      const double gap = inOrder[i].start - inOrder[i - 1].end;
      between += std::max(0.0, gap);
      std::printf("  between %s and %s: %.3f s\n", inOrder[i - 1].name.c_str(), inOrder[i].name.c_str(), gap);
    }
    state.counters["between_activities_s"] = between;
    for (const auto& [program, kb] : measured.peaks) {
      const bool photos = program == "fennild";
      const double boundKB = 64 * 1024 + (photos ? 4.0 * static_cast<double>(measured.largestPhoto) / 1024 : 0);
      std::printf("  peak %-16s %8ld kB  (bound %.0f kB)%s\n", program.c_str(), kb, boundKB,
                  kb > boundKB ? "  above its bound" : "");
    }
    std::printf("  %s", measured.verdict.c_str());
  }
}
BENCHMARK(BM_InitialSyncOfAFullPhone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
