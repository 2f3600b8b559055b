// Fitness's friend list over friend-sim's 100 friends (each with today's rings, goals and
// workouts, and the six days before today they share, so a week of days each): one refresh of the section manager (the bus call, the decode, the
// friend cache's one transaction of both tables) and the list's sections (inbox, the
// phone's invitations, the friends sorted by move, and a section of each earlier day). Beside it, in the same run, the bare
// work: one bus round trip of the same bytes (the echo server) and the same rows of both
// tables inserted in one plain SQLite transaction under WAL with synchronous FULL, then the
// same sections. The goal: the refresh costs at most 1.5 times the bare work (compare the
// medians; run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true for
// paired rounds).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../ipc/EchoService.h"
#include "platform/activitysharing/ASActivitySharing.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "tools/friend-sim/FriendSimService.h"

namespace {

namespace as = platform::activitysharing;
constexpr int kFriends = 100;
constexpr int kEarlierDays = 6;

// "YYYY-MM-DD" of the day `back` days before the run's today (UTC).
std::string dayBefore(int back) {
  const std::time_t t = static_cast<std::time_t>(platform::Date::now().unixTime()) - static_cast<std::time_t>(back) * 86400;
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

std::vector<as::ASFriend> friends() {
  std::vector<as::ASFriend> out;
  for (int i = 0; i < kFriends; ++i) {
    as::ASFriend f;
    f.identifier = "friend-" + std::to_string(i);
    f.name = "Friend Number " + std::to_string(i);
    f.invitedMe = i % 10 == 0;
    f.move = 100 + (i * 37) % 500;
    f.moveGoal = 400;
    f.exerciseMinutes = i % 60;
    f.exerciseGoal = 30;
    f.standHours = i % 13;
    f.standGoal = 12;
    for (int d = 0; d < 7; ++d) f.workouts.push_back(std::to_string(6 + d) + ":15 Outdoor Run, " + std::to_string(3 + d) + ".20 KM");
    f.badges = {"Move Goal", "Perfect Week"};
    for (int d = 1; d <= kEarlierDays; ++d) {
      as::ASFriendDay day;
      day.date = dayBefore(d);
      day.move = 50 + (i * 11 + d * 29) % 600;
      day.moveGoal = 400;
      day.exerciseMinutes = (i + d) % 70;
      day.standHours = (i + 2 * d) % 14;
      day.workouts = {std::to_string(7 + d % 5) + ":40 Outdoor Walk, " + std::to_string(1 + d) + ".10 KM"};
      f.pastDays.push_back(std::move(day));
    }
    out.push_back(std::move(f));
  }
  return out;
}

// The list's sections, as the sharing tab makes them.
std::size_t sections(const std::vector<as::ASFriend>& all) {
  std::vector<const as::ASFriend*> inbox, sent, shared;
  for (const auto& f : all) (f.invitedMe ? inbox : f.invitedByMe ? sent : shared).push_back(&f);
  std::stable_sort(shared.begin(), shared.end(), [](const auto* a, const auto* b) {
    return (a->moveGoal > 0 ? a->move / a->moveGoal : 0) > (b->moveGoal > 0 ? b->move / b->moveGoal : 0);
  });
  // Each earlier day a section, newest first, its friends by that day's move.
  std::map<std::string, std::vector<std::pair<const as::ASFriend*, const as::ASFriendDay*>>, std::greater<>> byDay;
  for (const auto* f : shared)
    for (const auto& day : f->pastDays) byDay[day.date].emplace_back(f, &day);
  std::size_t earlierRows = 0;
  for (auto& [date, rows] : byDay) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return (a.second->moveGoal > 0 ? a.second->move / a.second->moveGoal : 0) >
             (b.second->moveGoal > 0 ? b.second->move / b.second->moveGoal : 0);
    });
    earlierRows += rows.size();
  }
  return inbox.size() + sent.size() + shared.size() + earlierRows;
}

struct World {
  std::shared_ptr<platform::ipc::Connection> echoConnection;
  platform::ipc::Client<bench::EchoService> echo;
  std::filesystem::path cachePath, barePath;
};
World* gWorld = nullptr;

void BM_FriendListRefreshIntoCacheAndSections(benchmark::State& state) {
  auto main = platform::dispatch::Queue::main();
  std::shared_ptr<as::ASFriendListSectionManager> manager;
  main->sync([&] { manager = std::make_shared<as::ASFriendListSectionManager>(as::ASClient::create(), gWorld->cachePath); });
  std::size_t listed = 0;
  for (auto _ : state) {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    main->async([&] {
      const std::size_t before = manager->refreshesEnded();
      manager->onChange = [&, before] {
        if (manager->refreshesEnded() <= before) return;
        listed = sections(manager->friends());
        std::lock_guard guard(lock);
        done = true;
        ended.notify_all();
      };
      manager->refresh();
    });
    std::unique_lock wait(lock);
    ended.wait(wait, [&] { return done; });
    if (manager->lastError()) {
      state.SkipWithError(manager->lastError()->description().c_str());
      break;
    }
  }
  main->sync([&] { manager.reset(); });
  state.counters["friends"] = static_cast<double>(listed);
}
BENCHMARK(BM_FriendListRefreshIntoCacheAndSections)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareBusCallAndSQLiteTransaction(benchmark::State& state) {
  const auto all = friends();
  const auto bytes = *as::encodeFriends(all);
  sqlite3* db = nullptr;
  sqlite3_open(gWorld->barePath.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               "CREATE TABLE IF NOT EXISTS friends (position INTEGER PRIMARY KEY, identifier TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
               " invitedMe INTEGER NOT NULL, move REAL, moveGoal REAL, exerciseMinutes REAL, standHours REAL);"
               "CREATE TABLE IF NOT EXISTS friend_records (identifier TEXT PRIMARY KEY, record BLOB NOT NULL)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *row = nullptr, *record = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO friends VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", -1, &row, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO friend_records VALUES (?1, ?2)", -1, &record, nullptr);
  std::size_t listed = 0;
  for (auto _ : state) {
    auto echoed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(bytes));
    if (!echoed.ok()) {
      state.SkipWithError(echoed.error().description().c_str());
      break;
    }
    sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM friends; DELETE FROM friend_records", nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto& f = all[i];
      sqlite3_reset(row);
      sqlite3_bind_int64(row, 1, static_cast<sqlite3_int64>(i));
      sqlite3_bind_text(row, 2, f.identifier.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(row, 3, f.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(row, 4, f.invitedMe ? 1 : 0);
      sqlite3_bind_double(row, 5, f.move);
      sqlite3_bind_double(row, 6, f.moveGoal);
      sqlite3_bind_double(row, 7, f.exerciseMinutes);
      sqlite3_bind_double(row, 8, f.standHours);
      sqlite3_step(row);
      // The record blob is the same size as the client's.
      const auto blob = *platform::plist::encode(platform::Value(f.toDictionary()), platform::plist::Format::Binary);
      sqlite3_reset(record);
      sqlite3_bind_text(record, 1, f.identifier.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(record, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      sqlite3_step(record);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    listed = sections(all);
  }
  sqlite3_finalize(row);
  sqlite3_finalize(record);
  sqlite3_close(db);
  state.counters["friends"] = static_cast<double>(listed);
}
BENCHMARK(BM_BareBusCallAndSQLiteTransaction)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return platform::ipc::testing::runOnPrivateBus([] {
    if (auto saved = friendsim::saveFriends(friends()); !saved) {
      std::fprintf(stderr, "cannot store friend-sim's friends: %s\n", saved.error().description().c_str());
      return 1;
    }
    World world;
    world.cachePath = platform::files::devicePath(as::kASFriendCachePath);
    world.barePath = world.cachePath.parent_path() / "bare.sqlite";
    std::filesystem::create_directories(world.cachePath.parent_path());
    world.echoConnection = platform::ipc::Connection::create(bench::kEchoServiceName);
    world.echo = platform::ipc::Client<bench::EchoService>(world.echoConnection);
    world.echoConnection->resume();
    gWorld = &world;
    std::thread runner([] {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      platform::dispatch::stopMain();
    });
    platform::dispatch::runMain();
    runner.join();
    gWorld = nullptr;
    return 0;
  });
}
