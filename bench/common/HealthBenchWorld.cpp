/*
 * Saves samples through the store's own client, and opens and closes what the baselines use: the
 * echo client and a read-only database handle.
 */
#include "bench/common/HealthBenchWorld.h"

#include <cstdio>

#include "platform/base/Files.h"
#include "platform/health/SMHealthService.h"

namespace bench {

bool saveSamples(platform::health::SMHealthStore& store, const std::vector<platform::health::SMSample>& samples) {
  auto saved = store.client().call(platform::health::SMHealthServiceInterface::kSaveSamples, samples);
  if (!saved.ok()) std::fprintf(stderr, "cannot save the samples: %s\n", saved.error().description().c_str());
  return saved.ok();
}

bool HealthBareRoad::openBareRoad() {
  echoConnection = platform::ipc::Connection::create(kEchoServiceName);
  echo = platform::ipc::Client<EchoService>(echoConnection);
  echoConnection->resume();
  const auto path = platform::files::devicePath(platform::health::kSMHealthDatabasePath);
  // Even a failed open can leave a handle in db, which closeBareRoad() then releases.
  return sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
}

void HealthBareRoad::closeBareRoad() {
  if (db) sqlite3_close(db);
  // Cleared because runHealthBenchmarks() closes explicitly and the destructor closes again.
  db = nullptr;
}

}  // namespace bench
