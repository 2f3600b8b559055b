// The recents model of Dralven, from its creation to its list of recent calls (telephonyd's
// answer, from its call service served in this process) and the display items of the first
// 12 rows, over a history of 2,000 calls and 500 contacts;
// beside it, in the same run, the bare work with the plain tool: one SQLite read of the
// same rows and an indexed look-up (by the store's record number) of each of those 12
// callers' contacts. Goal: the model costs at most twice the bare work (compare the
// medians; run with --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
// for paired rounds).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/Dralven/recents/PHRecentsController.h"
#include "platform/base/Files.h"
#include "platform/contacts/ContactStore.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/service/TDServer.h"

namespace {

namespace fs = std::filesystem;
namespace tel = platform::telephony;
namespace cn = platform::contacts;

constexpr int kCalls = 2000, kContacts = 500, kShownRows = 12;

std::string numberOf(int caller) { return "20155" + std::to_string(10000 + caller); }

struct World {
  fs::path root;
  std::map<std::string, std::int64_t> contactOfNumber;  // what the bare look-ups are given
  std::shared_ptr<tel::TDServer> server;
  std::unique_ptr<platform::ipc::testing::FakeService<tel::TUCallServiceInterface>> telephonyd;
  World() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "recents-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    setenv("DEVICE_ROOT", root.c_str(), 1);
    platform::notify::useInProcess();
    auto store = cn::ContactStore::openDefault();
    cn::SaveRequest request;
    for (int i = 0; i < kContacts; ++i) {
      cn::CNContact c;
      c.givenName = "Person" + std::to_string(i);
      c.familyName = "Family" + std::to_string(i % 97);
      c.phoneNumbers = {{"", cn::CNLabelPhoneNumberMobile, numberOf(i)}};
      request.addContact(c);
    }
    (void)(*store)->executeSaveRequest(request);
    auto all = (*store)->allContacts();
    for (const auto& c : *all) contactOfNumber[c.phoneNumbers.front().value] = c.legacyIdentifier;
    // Callers cycle through 800 numbers, 500 of them contacts; one call in five is missed.
    auto history = tel::CHCallHistoryStore::open(platform::files::devicePath(tel::kCHCallHistoryPath));
    for (int i = 0; i < kCalls; ++i) {
      tel::CHRecentCall call;
      call.uniqueID = "call-" + std::to_string(i);
      call.callerID = numberOf((i * 7) % 800);
      call.provider = "com.orvek.telephony";
      call.date = 1'700'000'000 + i * 60.0;
      call.status = i % 5 == 0 ? tel::CHCallStatus::Missed : tel::CHCallStatus::Answered;
      call.originated = i % 2 == 0;
      call.read = i % 5 != 0;
      (void)(*history)->addCall(call);
    }
    server = tel::TDServer::create(tel::TDServer::Environment::production());
    telephonyd = std::make_unique<platform::ipc::testing::FakeService<tel::TUCallServiceInterface>>(tel::TDServer::makeService(server));
    dralven::PHRecentsController::setDefaultCallCenter(tel::TUCallCenter::create(telephonyd->client()));
  }
  ~World() { fs::remove_all(root); }
};

World& world() {
  static World w;
  return w;
}

void BM_RecentsModel(benchmark::State& state) {
  world();
  for (auto _ : state) {
    auto model = dralven::PHRecentsController::create();
    // The list is shown once telephonyd has answered; the history is never empty here.
    auto rows = model->sharedRecentCalls();
    while (rows->empty()) {
      std::this_thread::yield();
      rows = model->sharedRecentCalls();
    }
    for (int i = 0; i < kShownRows && i < static_cast<int>(rows->size()); ++i)
      benchmark::DoNotOptimize(model->itemForRecentCall((*rows)[static_cast<std::size_t>(i)]));
    benchmark::DoNotOptimize(rows->size());
  }
}

void BM_BareSQLite(benchmark::State& state) {
  auto& w = world();
  const std::string historyPath = platform::files::devicePath(tel::kCHCallHistoryPath).string();
  const std::string contactsPath = platform::files::devicePath(cn::kDefaultStorePhonePath).string();
  for (auto _ : state) {
    sqlite3* history = nullptr;
    sqlite3_open_v2(historyPath.c_str(), &history, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(history,
                       "SELECT id, unique_id, caller_id, provider, date, duration, status, originated, read, disconnect_reason, "
                       "data_usage FROM calls ORDER BY date DESC, id DESC", -1, &q, nullptr);
    std::vector<std::string> callers;
    std::size_t rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      ++rows;
      if (callers.size() < kShownRows) callers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 2)));
      benchmark::DoNotOptimize(sqlite3_column_text(q, 1));
    }
    sqlite3_finalize(q);
    sqlite3_close_v2(history);
    sqlite3* contacts = nullptr;
    sqlite3_open_v2(contactsPath.c_str(), &contacts, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(contacts, "SELECT body FROM Contact WHERE legacy = ?", -1, &q, nullptr);
    for (const auto& caller : callers) {
      auto found = w.contactOfNumber.find(caller);
      if (found == w.contactOfNumber.end()) continue;
      sqlite3_reset(q);
      sqlite3_bind_int64(q, 1, found->second);
      if (sqlite3_step(q) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_blob(q, 0));
    }
    sqlite3_finalize(q);
    sqlite3_close_v2(contacts);
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_RecentsModel)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSQLite)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace


BENCHMARK_MAIN();
