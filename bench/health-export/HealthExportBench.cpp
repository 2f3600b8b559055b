// Viduva's export of all health data through its export manager and health-service: a
// store of 100,000 heart-rate samples, 50 workouts with a route of 120 locations each and 10
// health records, exported into the two documents, the records and the zip archive. Beside
// it, in the same run, the bare work: the same rows read with plain SQLite in batches of
// 2,000 with one bus round trip of the same bytes per batch (the echo server), the two
// documents written with libxml2's writer, and the folder zipped with platform/zip. The goal:
// the manager's road costs at most 1.5 times the bare work (compare the medians; run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true for paired rounds).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/xmlwriter.h>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "apps/Viduva/app/QMProfile.h"
#include "apps/Viduva/export/QMExportManager.h"
#include "bench/common/HealthBenchWorld.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/zip/SZZipWriter.h"

namespace {

namespace health = platform::health;
namespace fs = std::filesystem;

// Seconds; dates() hands the same scale to gmtime_r, so it is read as Unix time.
constexpr double kStart = 1790000000;
// Rows saved in all: 100,000 samples, 50 workouts, 50 routes and 10 records, which is 100,110.
constexpr int kSamples = 100000, kWorkouts = 50, kRoutePoints = 120, kRecords = 10;

// libxml2 takes its strings as unsigned char. This only casts the pointer, so the string must live
// until the writer call returns.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Both roads share this one fixture: the manager road goes through the profile and manager here,
// the bare road through the db and echo members of the base. They therefore work on the same rows.
struct World : bench::HealthBareRoad {
  std::shared_ptr<viduva::QMProfile> profile;
  std::shared_ptr<viduva::QMExportManager> manager;

  // Saves the samples first, then the workouts, routes and records as one second set. The manager
  // is created last, so it stays null when either save fails and false is returned.
  bool fill() {
    profile = std::make_shared<viduva::QMProfile>();
    const bool saved = bench::saveSamples(*profile->healthStore(), kSamples, 20000, [](int i) {
      // One sample a minute spans about 69 days, so the 50 daily workouts all fall inside the
      // sampled time.
      const double at = kStart + 60.0 * i;
      // 7919 shares no factor with 60, so the values run through all of 55 to 114 before
      // repeating: i = 0 gives 55, i = 1 gives 114, i = 2 gives 113. The largest product, about
      // 792 million, still fits an int.
      return health::SMSample::quantity("HeartRate", 55 + (i * 7919) % 60, "count/min", at, at);
    });
    if (!saved) return false;
    std::vector<health::SMSample> more;
    for (int w = 0; w < kWorkouts; ++w) {
      health::SMSample workout;
      workout.uuid = platform::Uuid::random();
      workout.type = "Workout";
      workout.kind = health::SMSampleKind::Workout;
      workout.startDate = kStart + 86400.0 * w;
      workout.endDate = workout.startDate + 1800;
      workout.value = 1800;
      workout.metadata = {{"_ActivityType", "37"}, {"_TotalDistance", "5000"}};
      // The copy carries over the start, end and value. The uuid, type, kind and metadata must
      // then be replaced, or the route would pass for a second copy of the workout.
      health::SMSample route = workout;
      route.uuid = platform::Uuid::random();
      route.type = "WorkoutRoute";
      route.kind = health::SMSampleKind::Document;
      // This replaces the copied workout metadata altogether; the uuid is what ties the route to
      // its workout.
      route.metadata = {{"_WorkoutUUID", workout.uuid.string()}};
      platform::Array points;
      // Points are 15 seconds apart, so the last lies 119 * 15 = 1785 seconds in, inside the
      // 1800-second workout. Each holds eight numbers, and the bare road's loop over a location
      // reads exactly eight.
      for (int p = 0; p < kRoutePoints; ++p)
        points.push_back(platform::Value(platform::Array{
            platform::Value(workout.startDate + 15.0 * p), platform::Value(47.3 + p * 1e-4), platform::Value(8.5 + p * 1e-4),
            platform::Value(410.0), platform::Value(5.0), platform::Value(3.0), platform::Value(90.0), platform::Value(3.0)}));
      route.document = *platform::plist::encode(platform::Value(std::move(points)), platform::plist::Format::Binary);
      more.push_back(workout);
      more.push_back(route);
    }
    for (int r = 0; r < kRecords; ++r) {
      health::SMSample record;
      record.uuid = platform::Uuid::random();
      record.type = "ClinicalDocument";
      record.kind = health::SMSampleKind::Document;
      record.startDate = record.endDate = kStart + 86400.0 * r;
      // 18 bytes of opening tag, 20,000 of text and 19 of closing tag make each record 20,037
      // bytes.
      record.document = platform::dataFromString("<ClinicalDocument>" + std::string(20000, 'x') + "</ClinicalDocument>");
      more.push_back(record);
    }
    if (!bench::saveSamples(*profile->healthStore(), more)) return false;
    manager = std::make_shared<viduva::QMExportManager>(profile);
    return true;
  }
};

// Benchmark functions receive only their state, so the fixture reaches them through this pointer.
// Both use it without a null check, so it must be set before they run.
World* gWorld = nullptr;

// A date in the export's two forms, at one fixed offset.
void dates(double t, char* xml, char* cda) {
  // The cast drops fractions of a second. gmtime_r gives UTC, which is what makes the literal
  // +0000 true. The two forms take 25 and 19 characters plus the terminator, within the 48 bytes
  // each caller's buffer must have.
  const std::time_t seconds = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  std::strftime(xml, 48, "%Y-%m-%d %H:%M:%S +0000", &tm);
  std::strftime(cda, 48, "%Y%m%d%H%M%S+0000", &tm);
}

// Turns the manager's completion callback into a blocking call, so that one round covers the time
// from the request to its answer.
void BM_ExportThroughManager(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false, ok = false;
    gWorld->manager->createExportFileWithCompletion([&](std::optional<std::string> url, std::optional<platform::Error>) {
      // Notifying while the lock is held keeps the waiting thread from leaving the round, and
      // destroying the condition variable, before notify_all has returned. The callback refers to
      // locals of the round, so the wait below must not be cut short.
      std::lock_guard guard(lock);
      ok = url.has_value();
      done = true;
      ended.notify_all();
    });
    std::unique_lock wait(lock);
    // The predicate covers a completion that came before the wait began, as well as spurious
    // wakeups.
    ended.wait(wait, [&] { return done; });
    if (!ok) {
      state.SkipWithError("the export failed");
      return;
    }
    // Cleaning up is not part of the export, so it stays off the clock, as the folder removal does
    // in the bare road.
    state.PauseTiming();
    gWorld->manager->cleanupExportFiles();
    state.ResumeTiming();
  }
  state.counters["samples"] = kSamples;
}
// Wall time is measured because this thread mostly waits for the callback, and its own CPU time
// would miss that.
BENCHMARK(BM_ExportThroughManager)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSQLiteRoundTripsWriterAndZip(benchmark::State& state) {
  // The folder has a parent of its own, which also takes the archive, so removing the parent
  // clears a whole round.
  const fs::path folder = platform::files::devicePath("/tmp/bare-export/orvek_health_export");
  sqlite3_stmt* rows = nullptr;
  // Pages by anchor rather than by offset: each run continues after the last anchor seen. The
  // column order matters to the reads below, with the document at 8 and the source at 9. The
  // statement is prepared once and reused for every batch and round.
  sqlite3_prepare_v2(gWorld->db,
                     "SELECT anchor, uuid, type, kind, start_date, end_date, value, unit, document, source, device FROM samples "
                     "WHERE anchor > ?1 ORDER BY anchor LIMIT 2000",
                     -1, &rows, nullptr);
  for (auto _ : state) {
    // Needed in every round, since the end of a round removes the tree. fopen and the writers do
    // not create directories themselves.
    fs::create_directories(folder / "documents");
    xmlTextWriterPtr xml = xmlNewTextWriterFilename((folder / "export.xml").c_str(), 0);
    xmlTextWriterPtr cda = xmlNewTextWriterFilename((folder / "export_cda.xml").c_str(), 0);
    xmlTextWriterSetIndent(xml, 1);
    xmlTextWriterSetIndent(cda, 1);
    xmlTextWriterStartDocument(xml, "1.0", "UTF-8", nullptr);
    xmlTextWriterStartDocument(cda, nullptr, nullptr, nullptr);
    // Both root elements stay open across all batches and are closed by the end-document calls.
    xmlTextWriterStartElement(xml, X("RaveruRata"));
    xmlTextWriterStartElement(cda, X("ClinicalDocument"));
    std::int64_t anchor = 0;
    int documents = 0;
    for (;;) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes first.
      sqlite3_reset(rows);
      sqlite3_bind_int64(rows, 1, anchor);
      std::vector<health::SMSample> batch;
      while (sqlite3_step(rows) == SQLITE_ROW) {
        health::SMSample s;
        // Rows come in anchor order, so after the loop this holds the highest anchor of the batch,
        // where the next one starts.
        anchor = sqlite3_column_int64(rows, 0);
        // The document stands between the unit and the source here.
        bench::readSampleColumns(rows, s, 9);
        // A NULL or empty blob gives a null pointer and leaves the document empty. The bytes are
        // copied because SQLite's pointer is good only until the next step.
        if (const void* blob = sqlite3_column_blob(rows, 8)) {
          const auto* b = static_cast<const std::uint8_t*>(blob);
          s.document.assign(b, b + sqlite3_column_bytes(rows, 8));
        }
        batch.push_back(std::move(s));
      }
      // With 100,110 rows there are 50 full batches and one of 110; the 52nd read is empty and
      // ends the loop without a round trip.
      if (batch.empty()) break;
      auto echoed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(health::encodeSamples(batch)));
      if (!echoed.ok()) {
        state.SkipWithError(echoed.error().description().c_str());
        return;
      }
      char number[64];
      for (const health::SMSample& s : batch) {
        // Records go out byte for byte as files of their own and leave no element in either XML
        // document. This test must precede the next one, because routes have the same kind.
        if (s.kind == health::SMSampleKind::Document && s.type == "ClinicalDocument") {
          std::FILE* f = std::fopen((folder / "documents" / ("cda_" + std::to_string(documents++) + ".xml")).c_str(), "wb");
          std::fwrite(s.document.data(), 1, s.document.size(), f);
          std::fclose(f);
          continue;
        }
        if (s.kind == health::SMSampleKind::Document) {
          auto points = platform::plist::decode(s.document);
          // A route that does not decode to an array is passed over. Its locations become children
          // of the root, since each workout element is closed as soon as it is written.
          if (points.ok() && points->asArray())
            for (const platform::Value& p : *points->asArray()) {
              xmlTextWriterStartElement(xml, X("Location"));
              for (std::size_t i = 0; i < 8; ++i) {
                std::snprintf(number, sizeof number, "%g", (*p.asArray())[i].doubleValue());
                xmlTextWriterWriteAttribute(xml, X("value"), X(number));
              }
              xmlTextWriterEndElement(xml);
            }
          continue;
        }
        // %g keeps six significant digits, enough for the values here: 55 to 114 for samples and
        // 1800 for workouts.
        std::snprintf(number, sizeof number, "%g", s.value);
        char start[48], end[48], cdaStart[48], cdaEnd[48];
        dates(s.startDate, start, cdaStart);
        dates(s.endDate, end, cdaEnd);
        xmlTextWriterStartElement(xml, X(s.kind == health::SMSampleKind::Workout ? "Workout" : "Record"));
        xmlTextWriterWriteAttribute(xml, X("type"), X(s.type.c_str()));
        xmlTextWriterWriteAttribute(xml, X("sourceName"), X(s.source.c_str()));
        xmlTextWriterWriteAttribute(xml, X("unit"), X(s.unit.c_str()));
        xmlTextWriterWriteAttribute(xml, X("startDate"), X(start));
        xmlTextWriterWriteAttribute(xml, X("endDate"), X(end));
        xmlTextWriterWriteAttribute(xml, X("value"), X(number));
        xmlTextWriterEndElement(xml);
        // Workouts stop here, so the clinical document gets one observation for each of the
        // 100,000 samples.
        if (s.kind != health::SMSampleKind::Quantity) continue;
        // The same observation the clinical document holds for a vital sign.
        xmlTextWriterStartElement(cda, X("component"));
        xmlTextWriterStartElement(cda, X("observation"));
        xmlTextWriterWriteAttribute(cda, X("classCode"), X("OBS"));
        xmlTextWriterWriteAttribute(cda, X("moodCode"), X("EVN"));
        xmlTextWriterStartElement(cda, X("templateId"));
        xmlTextWriterWriteAttribute(cda, X("root"), X("2.16.840.1.113883.10.20.22.4.27"));
        xmlTextWriterEndElement(cda);
        xmlTextWriterStartElement(cda, X("id"));
        xmlTextWriterWriteAttribute(cda, X("root"), X("c6f88321-67ad-11db-bd13-0800200c9a66"));
        xmlTextWriterEndElement(cda);
        xmlTextWriterStartElement(cda, X("code"));
        // The code and display name can be constants because fill() saves HeartRate as its only
        // quantity type; another type would need its own.
        xmlTextWriterWriteAttribute(cda, X("code"), X("8867-4"));
        xmlTextWriterWriteAttribute(cda, X("codeSystem"), X("2.16.840.1.113883.6.1"));
        xmlTextWriterWriteAttribute(cda, X("codeSystemName"), X("LOINC"));
        xmlTextWriterWriteAttribute(cda, X("displayName"), X("Heart rate"));
        xmlTextWriterEndElement(cda);
        xmlTextWriterStartElement(cda, X("text"));
        xmlTextWriterWriteElement(cda, X("sourceName"), X(s.source.c_str()));
        xmlTextWriterWriteElement(cda, X("value"), X(number));
        xmlTextWriterWriteElement(cda, X("type"), X(s.type.c_str()));
        xmlTextWriterWriteElement(cda, X("unit"), X(s.unit.c_str()));
        xmlTextWriterEndElement(cda);
        xmlTextWriterStartElement(cda, X("statusCode"));
        xmlTextWriterWriteAttribute(cda, X("code"), X("completed"));
        xmlTextWriterEndElement(cda);
        // Low and high are equal for these samples, which start and end at the same moment.
        xmlTextWriterStartElement(cda, X("effectiveTime"));
        xmlTextWriterStartElement(cda, X("low"));
        xmlTextWriterWriteAttribute(cda, X("value"), X(cdaStart));
        xmlTextWriterEndElement(cda);
        xmlTextWriterStartElement(cda, X("high"));
        xmlTextWriterWriteAttribute(cda, X("value"), X(cdaEnd));
        xmlTextWriterEndElement(cda);
        xmlTextWriterEndElement(cda);
        xmlTextWriterStartElement(cda, X("value"));
        xmlTextWriterWriteAttribute(cda, X("xsi:type"), X("PQ"));
        xmlTextWriterWriteAttribute(cda, X("value"), X(number));
        xmlTextWriterWriteAttribute(cda, X("unit"), X(s.unit.c_str()));
        xmlTextWriterEndElement(cda);
        xmlTextWriterStartElement(cda, X("interpretationCode"));
        xmlTextWriterWriteAttribute(cda, X("code"), X("N"));
        xmlTextWriterWriteAttribute(cda, X("codeSystem"), X("2.16.840.1.113883.5.83"));
        xmlTextWriterEndElement(cda);
        xmlTextWriterEndElement(cda);
        xmlTextWriterEndElement(cda);
      }
    }
    // Ending the document closes the root, and freeing the writer flushes and closes its file.
    // Both must happen before zipping, or the archive could miss buffered output.
    xmlTextWriterEndDocument(xml);
    xmlTextWriterEndDocument(cda);
    xmlFreeTextWriter(xml);
    xmlFreeTextWriter(cda);
    // The archive lies beside the zipped folder, not in it, so it cannot become one of its own
    // entries.
    const fs::path archive = folder.parent_path() / "export.zip";
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool zipped = platform::zip::writeStreamableZip(folder.parent_path() / "orvek_health_export", fd).ok();
    ::close(fd);
    if (!zipped) {
      state.SkipWithError("the folder was not zipped");
      return;
    }
    state.PauseTiming();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing; the result is not looked
    // at.
    fs::remove_all(folder.parent_path(), ec);
    state.ResumeTiming();
  }
  sqlite3_finalize(rows);
  state.counters["samples"] = kSamples;
}
BENCHMARK(BM_BareSQLiteRoundTripsWriterAndZip)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The export benchmark waits on its own condition variable rather than by polling the main queue,
// and the bare one runs on the calling thread.
int main(int argc, char** argv) { return bench::runHealthBenchmarks(argc, argv, gWorld, bench::MainQueue::NotServed); }
