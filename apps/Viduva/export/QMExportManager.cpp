/*
 * Runs one health export at a time on a background queue: it reads stored samples from the health
 * service, writes them into two XML documents, adds the stored clinical documents as separate
 * files, and packs the folder into a zip whose file URL goes to the completion. The data passes
 * share a Run, which holds both writers, the stored date ranges and the clinical section that is
 * open. Their order matters, because the clinical document's sections are opened and closed as
 * quantities arrive grouped by category. The flag exportFailed_ carries both failure and cancel:
 * steps check it and stop, and a run that ends with it set deletes its output and reports an
 * error.
 */
#include "apps/Viduva/export/QMExportManager.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <set>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/export/QMExportDocuments.h"
#include "apps/Viduva/export/QMExportTypes.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/health/SMArchiveCreator.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"

namespace viduva {

namespace fs = std::filesystem;
namespace health = platform::health;
using platform::Dictionary;
using platform::Error;
using platform::Value;
using I = health::SMHealthServiceInterface;

namespace {

platform::log::Logger& exportLog() { return platform::log::Logger::get("com.orvek.Viduva", "export"); }

// The most samples one anchored request asks for. The next batch is fetched while the current one
// is written, so up to two batches can be in memory.
constexpr std::int64_t kBatchLimit = 2000;

// The device's locale, as its environment names it ("en_US" when it names none).
std::string currentLocaleIdentifier() {
  // The order is the usual POSIX precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG.
  // "C" and "POSIX" name no language, so they are passed over and the next variable gets its turn.
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (!v || !*v || std::string(v) == "C" || std::string(v) == "POSIX") continue;
    std::string id = v;
    // Cuts the encoding and modifier: "de_DE.UTF-8" becomes "de_DE" and "sr_RS@latin" becomes
    // "sr_RS". Without either mark the whole text is kept.
    id = id.substr(0, id.find_first_of(".@"));
    if (!id.empty()) return id;
  }
  return "en_US";
}

// An existing folder is not an error for create_directories, so it is accepted and its mode
// narrowed too. Setting the mode afterwards makes the result independent of the process's umask.
bool makeOwnerOnlyFolder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec || !fs::is_directory(path, ec)) return false;
  return ::chmod(path.c_str(), 0700) == 0;
}

// Truncating means a file left from an earlier export is emptied rather than kept. A failed chmod
// counts as a failure, so the caller never goes on with a file that others may read.
bool makeEmptyOwnerOnlyFile(const fs::path& path) {
  std::ofstream out(path, std::ios::trunc | std::ios::binary);
  if (!out) return false;
  out.close();
  return ::chmod(path.c_str(), 0600) == 0;
}

std::string textOf(const health::SMSample& s) { return s.device; }

// Fills the fields that the sample kinds share. The unit and the value are left to the caller,
// since they depend on the kind, and creationDate and sourceVersion stay unset. The type is passed
// in because the documents use the export identifier, not the store's type name; workouts and
// routes pass an empty one.
QMExportRecord recordBase(const health::SMSample& s, const std::string& type) {
  QMExportRecord r;
  r.type = type;
  r.sourceName = s.source;
  r.device = textOf(s);
  r.metadata = s.metadata;
  r.startDate = s.startDate;
  r.endDate = s.endDate;
  return r;
}

}  // namespace

// One export's state, on the export thread.
struct QMExportManager::Run {
  explicit Run(long offset) : dates(offset) {}
  // Must be declared before the writers: they keep a reference to it, and members are destroyed in
  // reverse order, so it outlives them. For the same reason a Run must stay where it was built.
  QMExportDateFormatter dates;
  std::unique_ptr<QMExportDocumentWriter> xml;
  std::unique_ptr<QMCDADocumentWriter> cda;
  // Keyed by the store's type name. A missing key means nothing of that type is stored, which the
  // passes use to skip a query.
  std::map<std::string, health::SMDateRange> ranges;
  // Which section of the clinical document is open. Results are written before vital signs and
  // closed when the first vital sign arrives, so the two are never true together.
  bool resultsOpen = false, vitalsOpen = false;
};

// The paths are fixed for the life of the manager, with file names in the language in use when it
// is built. The archive lies beside the export folder, not in it, so packing the folder cannot
// pick up the archive itself.
QMExportManager::QMExportManager(std::shared_ptr<QMProfileServices> profile) : profile_(std::move(profile)) {
  documentsPath_ = platform::files::devicePath(kQMDocumentsPath);
  exportPath_ = documentsPath_ / kQMExportFolderName;
  filePath_ = exportPath_ / (QMLocalizedString("EXPORT_DATA_FILE_XML") + ".xml");
  cdaFilePath_ = exportPath_ / (QMLocalizedString("EXPORT_DATA_FILE_CDA") + ".xml");
  archivePath_ = documentsPath_ / (QMLocalizedString("EXPORT_DATE_FILE_ZIP") + ".zip");
}

QMExportManager::~QMExportManager() = default;

// Returns a copy of the counts of the last export that succeeded; a failed or cancelled one leaves
// them as they were.
std::map<std::string, std::int64_t> QMExportManager::lastCounts() const {
  std::lock_guard guard(countsLock_);
  return lastCounts_;
}

void QMExportManager::createExportFileWithCompletion(Completion completion) {
  // The exchange tests and takes the flag in one step, so two callers cannot both start. The
  // caller that loses gets no completion call.
  if (exportInProgress_.exchange(true)) {
    exportLog().log("An export is already running; the new one is not started");
    return;
  }
  exportFailed_ = false;
  platform::ui::UIApplication::sharedApplication().setIdleTimerDisabled(true);
  // One offset for every date of this export, also dates on the other side of a
  // daylight-saving change.
  const long offset = QMExportDateFormatter::localOffsetAt(platform::Date::now().unixTime());
  // The captured shared pointer keeps the manager alive until the run ends, so the manager must
  // itself be owned by a shared_ptr. The offset is computed before queueing and travels with the
  // run.
  platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)
      ->async([self = shared_from_this(), completion, offset] { self->run(completion, offset); });
}

// Returns at once; the run notices the flag at its next check and then ends through the same
// cleanup and error as a failure. Without a running export nothing happens.
void QMExportManager::cancelCurrentExport() {
  if (exportInProgress_) exportFailed_ = true;
}

// Best effort: the error code is not read, and paths that do not exist are no error, so this may
// be called at whatever stage the export stopped.
void QMExportManager::cleanupExportFilesWithError(const std::optional<Error>&) {
  std::error_code ec;
  fs::remove_all(exportPath_, ec);
  fs::remove(archivePath_, ec);
  platform::files::removeAtomicWriteTemporaries(documentsPath_);
}

// No value means the query failed or the export was stopped, while an empty vector means that
// nothing matched. Callers must keep the two apart and set exportFailed_ on the first.
std::optional<std::vector<health::SMSample>> QMExportManager::samples(const std::string& type,
                                                                     const health::SMPredicate& predicate,
                                                                     std::int64_t sort) {
  if (exportFailed_) return std::nullopt;
  // Synchronous requests, a page at a time: the client's time limit bounds each, in real
  // time also when the app runs on a virtual clock.
  auto answer = profile_->healthStore()->readSamples(type, predicate, 0, sort);
  if (!answer.ok()) {
    exportLog().error("Query for '%@' failed during export attempt: %{public}@", type, answer.error().description());
    return std::nullopt;
  }
  return std::move(*answer);
}

// Converts only when the sample is stored in the unit its display type expects. Otherwise the
// stored unit and value come back together unchanged, so a number is never paired with a unit it
// was not converted to.
std::pair<std::string, double> QMExportManager::preferred(const health::SMSample& s) const {
  const auto& types = platform::healthui::SMDisplayTypeController::shared();
  if (auto dt = types.displayTypeForSampleType(s.type); dt && dt->unit == s.unit)
    return {profile_->unitController().unitForDisplayType(*dt), profile_->unitController().valueInPreferredUnit(*dt, s.value)};
  return {s.unit, s.value};
}

bool QMExportManager::queryForDateRanges(Run& r) {
  auto store = profile_->healthStore();
  auto answer = store->client().call(I::kDateRanges);
  if (!answer.ok()) {
    exportLog().error("Failed to retrieve date ranges during export: %{public}@", answer.error().description());
    return false;
  }
  r.ranges = std::move(*answer);
  return true;
}

// Pages through one quantity type by anchor. Each batch goes to the export document, and to the
// clinical document too if the type is a result or a vital sign.
void QMExportManager::writeQuantityType(Run& r, int code) {
  // The lookup is dereferenced unchecked, so the code must belong to a known export type; run()
  // takes its codes from the table of exported types.
  const QMExportType type = *QMExportTypeWithCode(code);
  const QMClinicalCategory category = QMClinicalCategoryOfCode(code);
  auto store = profile_->healthStore();
  std::int64_t anchor = 0, total = 0;
  // Delays the section and organizer until a first batch with samples arrives, so a type that
  // turns out empty leaves no empty organizer behind.
  bool begun = false;
  const std::string identifier = type.identifier();
  // The next batch is asked for as soon as its anchor is known, on a thread of its own, so
  // that the service reads it while this one is written; a call waits at most the client's
  // time limit, and an unfinished one is waited for before this returns.
  using Answer = decltype(store->client().call(I::kAnchoredSamples, std::string(), health::SMPredicate{}, std::int64_t{0}, kBatchLimit));
  auto ask = [&](std::int64_t from) {
    exportLog().log("Querying for %@ starting with anchor: %lld", identifier, static_cast<long long>(from));
    // The store and the name are captured by value because the request runs on its own thread
    // after this lambda has returned. The async policy forces that thread; a deferred call would
    // only start at get() and read nothing ahead.
    return std::async(std::launch::async, [store, name = std::string(type.name), from] {
      return store->client().call(I::kAnchoredSamples, name, health::SMPredicate{}, from, kBatchLimit);
    });
  };
  auto next = ask(anchor);
  while (!exportFailed_) {
    // A future can be read once, so each pass must put a new request into next before the loop
    // comes round again.
    Answer answer = next.get();
    if (!answer.ok()) {
      exportLog().error("Query for '%@' failed during export attempt: %{public}@", identifier, answer.error().description());
      exportFailed_ = true;
      return;
    }
    const std::vector<health::SMSample>& batch = std::get<0>(*answer);
    exportLog().log("Got %lld samples with anchor: %lld", static_cast<long long>(batch.size()),
                    static_cast<long long>(std::get<2>(*answer)));
    anchor = std::get<2>(*answer);
    // Only an empty batch ends the loop, not a short one. With full batches, 4500 samples arrive
    // as 2000, 2000 and 500, and a fourth, empty answer stops it.
    if (batch.empty()) break;
    // Sent before the current batch is written, which is where the overlap comes from. The batch
    // refers into answer, not into the future, so replacing next does not disturb it.
    next = ask(anchor);
    if (!begun) {
      begun = true;
      if (category == QMClinicalCategory::Result) {
        if (!r.resultsOpen) r.cda->writeResultsHeader(), r.resultsOpen = true;
        r.cda->writeResultsOrganizerStart();
      } else if (category == QMClinicalCategory::VitalSign) {
        // A vital sign ends the results section first, since the sections follow one another and
        // are not nested.
        if (r.resultsOpen) r.cda->writeSectionFooter(), r.resultsOpen = false;
        if (!r.vitalsOpen) r.cda->writeVitalHeader(), r.vitalsOpen = true;
        auto range = r.ranges.find(type.name);
        r.cda->writeVitalsOrganizerStart(range == r.ranges.end() ? std::nullopt : std::optional<double>(range->second.startDate),
                                         range == r.ranges.end() ? std::nullopt : std::optional<double>(range->second.endDate));
      }
    }
    // The preferred unit is looked up once per unit the batch holds, not per sample.
    std::string lastUnit;
    std::pair<std::string, double> factor;  // the preferred unit, and the value of 1 in it
    for (const health::SMSample& s : batch) {
      QMExportRecord record = recordBase(s, identifier);
      if (lastUnit.empty() || s.unit != lastUnit) {
        health::SMSample one = s;
        one.value = 1;
        factor = preferred(one);
        lastUnit = s.unit;
      }
      const std::string& unit = factor.first;
      const double value = s.value * factor.second;
      record.unit = unit;
      record.numberValue = value;
      r.xml->writeRecord(record);
      // Types outside both clinical categories appear in the export document only.
      if (category != QMClinicalCategory::Other) r.cda->writeEntry(value, code, identifier, record);
    }
    total += static_cast<std::int64_t>(batch.size());
  }
  // A total above zero means that a batch was written, and so that a clinical type's organizer was
  // opened; this close pairs with it. A type cut short by a cancel is not counted.
  if (total > 0 && !exportFailed_) {
    if (category != QMClinicalCategory::Other) r.cda->writeOrganizerEnd();
    std::lock_guard guard(countsLock_);
    counts_[identifier] += total;
  }
}

void QMExportManager::writeCategoryType(Run& r, int code) {
  const QMExportType type = *QMExportTypeWithCode(code);
  if (!r.ranges.count(type.name)) return;  // nothing stored
  auto found = samples(type.name, {}, 0);
  if (!found) {
    exportFailed_ = true;
    return;
  }
  // Orders by end date. The sort is not stable, so samples with equal end dates may come in either
  // order.
  std::sort(found->begin(), found->end(), [](const auto& a, const auto& b) { return a.endDate < b.endDate; });
  for (const health::SMSample& s : *found) {
    QMExportRecord record = recordBase(s, type.identifier());
    record.textValue = QMValueName(code, s.categoryValue);
    r.xml->writeRecord(record);
  }
  std::lock_guard guard(countsLock_);
  // The check keeps operator[] from creating an entry of zero, so the counts name only types that
  // had samples.
  if (!found->empty()) counts_[type.identifier()] += static_cast<std::int64_t>(found->size());
}

// Works in two steps: it collects the identifiers of all members and fetches them type by type,
// then writes each correlation with its members nested inside. For 100 correlations of two members
// that is one query per stored type with 200 identifiers, not 200 queries.
void QMExportManager::writeCorrelationType(Run& r, int code) {
  const QMExportType type = *QMExportTypeWithCode(code);
  if (!r.ranges.count(type.name)) return;
  auto found = samples(type.name, {}, 0);
  if (!found) {
    exportFailed_ = true;
    return;
  }
  std::sort(found->begin(), found->end(), [](const auto& a, const auto& b) { return a.endDate < b.endDate; });
  // The members, from every stored type that may hold them.
  std::map<platform::Uuid, health::SMSample> members;
  std::vector<platform::Uuid> wanted;
  for (const health::SMSample& c : *found) wanted.insert(wanted.end(), c.objects.begin(), c.objects.end());
  if (!wanted.empty()) {
    health::SMPredicate only;
    only.uuids = wanted;
    for (const auto& [name, range] : r.ranges) {
      auto t = QMExportTypeWithName(name);
      // Ranges may name types the export does not know, or kinds that are not looked up as members
      // here; both are passed over.
      if (!t || (t->kind != QMExportKind::Quantity && t->kind != QMExportKind::Category)) continue;
      auto got = samples(name, only, 0);
      if (!got) {
        exportFailed_ = true;
        return;
      }
      // Keyed by identifier, so a member that two correlations share is held once and written
      // inside both.
      for (health::SMSample& m : *got) members[m.uuid] = std::move(m);
    }
  }
  for (const health::SMSample& c : *found) {
    r.xml->writeCorrelationStart(recordBase(c, type.identifier()));
    for (const platform::Uuid& id : c.objects) {
      auto m = members.find(id);
      // A member that was not found is left out, and the correlation is still written with the
      // rest.
      if (m == members.end()) continue;
      auto mt = QMExportTypeWithName(m->second.type);
      QMExportRecord record = recordBase(m->second, mt ? mt->identifier() : m->second.type);
      if (m->second.kind == health::SMSampleKind::Quantity) {
        auto [unit, value] = preferred(m->second);
        record.unit = unit;
        record.numberValue = value;
      } else if (m->second.kind == health::SMSampleKind::Category && mt) {
        record.textValue = QMValueName(mt->code, m->second.categoryValue);
      }
      r.xml->writeRecord(record);
    }
    r.xml->writeCorrelationEnd();
  }
  std::lock_guard guard(countsLock_);
  // Counts the correlations, not the members written inside them.
  if (!found->empty()) counts_[type.identifier()] += static_cast<std::int64_t>(found->size());
}

void QMExportManager::writeWorkouts(Run& r) {
  if (!r.ranges.count("Workout")) return;
  auto found = samples("Workout", {}, 0);
  if (!found) {
    exportFailed_ = true;
    return;
  }
  std::sort(found->begin(), found->end(), [](const auto& a, const auto& b) { return a.endDate < b.endDate; });
  // Reads a number from metadata text. A missing key, trailing characters as in "12.5km", and
  // texts such as "inf" or "nan" all give 0, so neither a partly read nor a non-finite number
  // reaches the document.
  auto number = [](const health::SMSample& s, const char* key) {
    auto it = s.metadata.find(key);
    if (it == s.metadata.end()) return 0.0;
    char* end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    return end && *end == '\0' && std::isfinite(v) ? v : 0.0;
  };
  const auto& types = platform::healthui::SMDisplayTypeController::shared();
  auto unitOf = [&](const char* name, const char* fallback) {
    auto dt = types.displayTypeForSampleType(name);
    return dt ? profile_->unitController().unitForDisplayType(*dt) : std::string(fallback);
  };
  const std::string distanceUnit = unitOf("DistanceWalkingRunning", "km");
  const std::string energyUnit = unitOf("ActiveEnergyBurned", "kcal");
  std::int64_t eventCount = 0;
  for (const health::SMSample& w : *found) {
    if (exportFailed_) return;
    QMExportDocumentWriter::Workout out;
    out.activityName = QMWorkoutActivityName(static_cast<long long>(number(w, "_ActivityType")));
    // The sample's value is in seconds: 1800 becomes 30 minutes.
    out.durationMinutes = w.value / 60;
    out.durationUnit = "min";
    const double meters = number(w, "_TotalDistance");
    // The stored distance is in metres: 5000 becomes 5 for "km", about 3.107 for "mi", and stays
    // 5000 for "m".
    out.totalDistance = distanceUnit == "mi" ? meters / 1609.344 : distanceUnit == "m" ? meters : meters / 1000;
    out.distanceUnit = distanceUnit;
    const double kcal = number(w, "_TotalEnergyBurned");
    // The stored energy is in kilocalories: 100 becomes 418.4 for "kJ".
    out.totalEnergy = energyUnit == "kJ" ? kcal * 4.184 : kcal;
    out.energyUnit = energyUnit;
    out.object = recordBase(w, "");
    r.xml->writeWorkoutStart(out);
    // Its laps, markers, segments and pauses, in their recorded order, before its routes.
    const auto events = QMWorkoutEventsOfMetadata(w.metadata);
    for (const QMWorkoutEventEntry& e : events)
      r.xml->writeWorkoutEvent(QMWorkoutEventTypeName(e.type), e.start, (e.end - e.start) / 60, "min");
    eventCount += static_cast<std::int64_t>(events.size());
    // The workout's routes: their locations travel as the route's data, read in batches.
    health::SMPredicate ofWorkout;
    // A route points to its workout, not the reverse: it is found by the workout's identifier in
    // its metadata, which takes one query per workout.
    ofWorkout.metadataKey = "_WorkoutUUID";
    ofWorkout.metadataValue = w.uuid.string();
    auto routes = samples("WorkoutRoute", ofWorkout, 0);
    if (!routes) {
      exportFailed_ = true;
      // The workout element is already open here, so it is ended on this early return too.
      r.xml->writeWorkoutEnd();
      return;
    }
    for (const health::SMSample& route : *routes) {
      r.xml->writeWorkoutRouteStart(recordBase(route, ""));
      // A route whose data does not decode to a list is still written, with no locations.
      auto decoded = platform::plist::decode(route.document);
      if (decoded.ok())
        if (const platform::Array* list = decoded->asArray())
          for (const Value& v : *list) {
            const platform::Array* p = v.asArray();
            // A location is a list of exactly eight numbers; an entry of another shape is skipped
            // and the rest of the route kept.
            if (!p || p->size() != 8) continue;
            // A whole number may be stored as an integer, so each entry is read according to its
            // stored kind.
            auto at = [&](std::size_t i) { return (*p)[i].isInteger() ? static_cast<double>((*p)[i].int64Value()) : (*p)[i].doubleValue(); };
            // The values are matched to the fields of QMExportLocation by position alone, from
            // timestamp to speed. Reordering those fields would still compile but would swap the
            // numbers.
            r.xml->writeWorkoutRouteLocation({at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)});
          }
      r.xml->writeWorkoutRouteEnd();
    }
    r.xml->writeWorkoutEnd();
  }
  std::lock_guard guard(countsLock_);
  if (!found->empty()) counts_["SMWorkoutTypeIdentifier"] += static_cast<std::int64_t>(found->size());
  if (eventCount > 0) counts_["WorkoutEvent"] += eventCount;
}

void QMExportManager::writeActivitySummaries(Run& r) {
  if (exportFailed_) return;
  auto answer = profile_->healthStore()->client().call(I::kAllActivitySummaries, platform::healthui::SMCalendar::timeZoneName());
  if (!answer.ok()) {
    exportLog().error("Query for activity summaries failed during export attempt: %{public}@", answer.error().description());
    exportFailed_ = true;
    return;
  }
  // Energy in the unit the user prefers for active energy; the store answers kilocalories.
  std::string energyUnit = "kcal";
  // The unit and the factor change together or not at all, so the label always fits the numbers. A
  // factor of 4.184 turns 500 kcal into 2092.
  double perKilocalorie = 1;
  const auto& types = platform::healthui::SMDisplayTypeController::shared();
  if (auto dt = types.displayTypeForSampleType(health::kSMActiveEnergyType); dt && dt->unit == "kcal") {
    energyUnit = profile_->unitController().unitForDisplayType(*dt);
    perKilocalorie = profile_->unitController().valueInPreferredUnit(*dt, 1);
  }
  std::int64_t written = 0;
  for (const health::SMActivitySummary& s : *answer) {
    // A cache index counts the local days from 1970-01-01: its calendar date is that of
    // as many days after the epoch.
    const std::time_t t = static_cast<std::time_t>(s.cacheIndex) * 86400;
    std::tm tm{};
    // GMT is needed because the product is midnight GMT of that date. Index 19723 gives
    // 2024-01-01; read as local time west of Greenwich it would fall on 2023-12-31.
    gmtime_r(&t, &tm);
    QMExportDocumentWriter::ActivitySummary out;
    // The C structure counts years from 1900 and months from 0, so 124 and 0 stand for January
    // 2024.
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.activeEnergy = s.activeEnergy * perKilocalorie;
    // A goal of 0 stays 0 after the conversion, so the writer still takes it as no goal.
    out.activeEnergyGoal = s.activeEnergyGoal * perKilocalorie;
    out.exerciseMinutes = s.exerciseMinutes;
    out.exerciseGoal = s.exerciseGoal;
    out.standHours = s.standHours;
    out.standGoal = s.standGoal;
    r.xml->writeActivitySummary(out, energyUnit);
    ++written;
  }
  std::lock_guard guard(countsLock_);
  if (written > 0) counts_["ActivitySummary"] += written;
}

// Writes each variability sample with the heartbeats behind it, which are stored as a separate
// series that names the sample as its parent. This takes one extra query per sample.
void QMExportManager::writeHRV(Run& r) {
  const QMExportType type = *QMExportTypeWithCode(kQMHeartRateVariabilityCode);
  if (!r.ranges.count(type.name)) return;
  auto found = samples(type.name, {}, 0);
  if (!found) {
    exportFailed_ = true;
    return;
  }
  std::sort(found->begin(), found->end(), [](const auto& a, const auto& b) { return a.endDate < b.endDate; });
  for (const health::SMSample& s : *found) {
    if (exportFailed_) return;
    QMExportRecord record = recordBase(s, type.identifier());
    auto [unit, value] = preferred(s);
    record.unit = unit;
    record.numberValue = value;
    health::SMPredicate parent;
    parent.metadataKey = "_ParentUUID";
    parent.metadataValue = s.uuid.string();
    auto sequences = samples("HeartbeatSeries", parent, 0);
    if (!sequences) {
      exportFailed_ = true;
      return;
    }
    if (!sequences->empty()) {
      // Makes the list present though still empty, which keeps a sample whose series holds no
      // readable beats distinct from one without a series.
      record.hrvReadings.emplace();
      auto decoded = platform::plist::decode(sequences->front().document);
      if (decoded.ok())
        if (const platform::Array* list = decoded->asArray())
          for (const Value& v : *list) {
            const platform::Array* p = v.asArray();
            if (!p || p->size() != 2) continue;
            const double time = (*p)[0].isInteger() ? static_cast<double>((*p)[0].int64Value()) : (*p)[0].doubleValue();
            const double bpm = (*p)[1].isInteger() ? static_cast<double>((*p)[1].int64Value()) : (*p)[1].doubleValue();
            // Each stored pair is a time and a rate, and is written rate first: 71.6 is rounded
            // and becomes "72". The time uses the export's fixed offset.
            record.hrvReadings->push_back({QMFormatNumber(std::round(bpm)), r.dates.timeOfDay(time)});
          }
    }
    r.xml->writeRecord(record);
  }
  std::lock_guard guard(countsLock_);
  if (!found->empty()) counts_[type.identifier()] += static_cast<std::int64_t>(found->size());
}

// Stores each clinical document unchanged as a file of its own in a subfolder, named after the day
// it ends.
void QMExportManager::exportHealthRecords(Run& r) {
  const fs::path folder = exportPath_ / "documents";
  if (!makeOwnerOnlyFolder(folder)) {
    exportLog().error("Unable to create document directory: %{public}@", folder.string());
    exportFailed_ = true;
    return;
  }
  if (exportFailed_ || !r.ranges.count("ClinicalDocument")) return;
  auto found = samples("ClinicalDocument", {}, 3);
  if (!found) {
    exportLog().error("Query for health record documents failed: %{public}@", std::string("no answer"));
    exportFailed_ = true;
    return;
  }
  std::set<std::string> inUse;
  for (const health::SMSample& d : *found) {
    // Rounds down rather than toward zero, so a time before 1970 such as -0.5 falls in second -1,
    // not 0. The file's day is then taken in the device's local time zone, not in the export's
    // fixed offset.
    const std::time_t t = static_cast<std::time_t>(std::floor(d.endDate));
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[128];
    std::snprintf(name, sizeof name, "cda_%d%02d%02d.xml", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // Documents of the same day get a running suffix: cda_20240305.xml, then cda_20240305_01.xml,
    // then cda_20240305_02.xml. Without it a later one would replace an earlier one.
    for (int n = 1; inUse.count(name); ++n)
      std::snprintf(name, sizeof name, "cda_%d%02d%02d_%02d.xml", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, n);
    inUse.insert(name);
    // A record that is not stored would leave the archive short without a word.
    if (auto written = platform::files::writeAtomically(folder / name, d.document, platform::files::DataProtection::Complete);
        !written) {
      exportLog().error("Health record %{public}@ was not stored: %{public}@", std::string(name), written.error().description());
      exportFailed_ = true;
      return;
    }
  }
  std::lock_guard guard(countsLock_);
  if (!found->empty()) counts_["ClinicalDocument"] += static_cast<std::int64_t>(found->size());
}

bool QMExportManager::archiveExportDirectory() {
  health::SMArchiveCreator archive("file://" + archivePath_.string());
  // A std::function, because the lambda calls itself for subfolders. It stops at the first file
  // that cannot be added.
  std::function<bool(const fs::path&, const std::string&)> add = [&](const fs::path& folder, const std::string& asPath) {
    std::error_code ec;
    std::vector<fs::directory_entry> items;
    // Names that begin with a dot are left out. An error while listing ends the loop and is
    // checked right after it, so a half-read folder is not packed as if it were complete.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().filename().string().front() != '.') items.push_back(*it);
    if (ec) {
      exportLog().error("Unable to list archive directory: %{public}@", ec.message());
      return false;
    }
    // Directory order is unspecified; sorting gives the archive the same order for the same files.
    std::sort(items.begin(), items.end());
    for (const auto& item : items) {
      const std::string path = asPath + "/" + item.path().filename().string();
      if (!fs::exists(item.path(), ec)) continue;
      // Must come before the directory test, which follows links: a link could otherwise bring in
      // files from elsewhere or lead back into a parent folder.
      if (item.is_symlink(ec)) continue;
      if (item.is_directory(ec)) {
        if (!add(item.path(), path)) return false;
      } else if (!archive.addFileToArchive(item.path(), path) || !archive.archiveIsValid()) {
        return false;
      }
    }
    return true;
  };
  // Paths inside the archive start with the export folder's own name, so unpacking gives one
  // folder.
  bool ok = add(exportPath_, exportPath_.filename().string());
  // The archive is closed even when adding failed, and a failed close makes the whole result a
  // failure.
  if (!archive.closeArchive()) ok = false;
  if (!ok) exportLog().error("Failed to generate archive for export data");
  ::chmod(archivePath_.c_str(), 0600);
  return ok;
}

void QMExportManager::run(Completion completion, long offset) {
  {
    // The inner block releases the lock before the passes and finish take it again.
    std::lock_guard guard(countsLock_);
    counts_.clear();
  }
  // The single way out of a run: it turns the idle timer back on through the main queue, publishes
  // the counts if there is a URL, frees the manager for the next export and then calls the
  // completion.
  auto finish = [this, completion](std::optional<std::string> url, std::optional<Error> error) {
    platform::dispatch::Queue::main()->async(
        [] { platform::ui::UIApplication::sharedApplication().setIdleTimerDisabled(false); });
    if (url) {
      std::lock_guard guard(countsLock_);
      lastCounts_ = counts_;
    }
    // Cleared before the completion: a caller may start the next export from it.
    exportInProgress_ = false;
    exportFailed_ = false;
    if (completion) completion(url, error);
  };
  // Step 1: a fresh folder and empty documents, owner-only.
  std::error_code ec;
  fs::remove_all(exportPath_, ec);
  bool made = fs::is_directory(documentsPath_, ec) || fs::create_directories(documentsPath_, ec);
  // The chain stops at the first failure, and the folder must come before the files inside it. The
  // files are owner-only before any health data is written to them.
  made = made && makeOwnerOnlyFolder(exportPath_) && makeEmptyOwnerOnlyFile(filePath_) &&
         makeEmptyOwnerOnlyFile(cdaFilePath_) && makeEmptyOwnerOnlyFile(archivePath_);
  if (!made || !fs::exists(filePath_) || !fs::exists(cdaFilePath_)) {
    exportLog().error("File(s) not created: %@; %@", filePath_.string(), cdaFilePath_.string());
    cleanupExportFilesWithError();
    return finish(std::nullopt, Error::withDescription(kQMExportErrorDomain, 100, "Export file(s) could not be created."));
  }
  Run r(offset);
  // A failure here does not return: the documents are still started and closed, and the error
  // leaves through the common exit at the end.
  if (!queryForDateRanges(r)) exportFailed_ = true;
  r.xml = std::make_unique<QMExportDocumentWriter>(filePath_.string(), r.dates);
  r.cda = std::make_unique<QMCDADocumentWriter>(cdaFilePath_.string(), r.dates);
  r.xml->writeStart(currentLocaleIdentifier());
  r.cda->writeStart();
  const double now = platform::Date::now().unixTime();
  // The characteristics, then the patient's header from the Medical ID.
  auto store = profile_->healthStore();
  std::string dateOfBirth;
  long long sex = 0, blood = 0, skin = 0;
  if (!exportFailed_) {
    auto c = store->client().call(I::kCharacteristics);
    // Not fatal: the export goes on with an empty birth date and 0 for the other characteristics.
    if (!c.ok()) {
      exportLog().error("Error getting birth date: %@", c.error().description());
    } else {
      dateOfBirth = c->dateOfBirth.value_or("");
      sex = c->biologicalSex.value_or(0);
      blood = c->bloodType.value_or(0);
      skin = c->skinType.value_or(0);
    }
  }
  r.xml->writePerson(now, dateOfBirth, sex, blood, skin);
  std::string name;
  if (!exportFailed_) {
    auto m = store->client().call(I::kMedicalID);
    if (m.ok()) {
      // The answer may hold no Medical ID, which leaves the name empty, as a failed request does.
      if (*m) name = (*m)->name;
    } else {
      exportLog().error("Error fetching the Medical ID: %@", m.error().description());
    }
  }
  r.cda->writeHeader(now, name, dateOfBirth, sex);
  // The data passes: quantities (results, vital signs, the rest), categories,
  // correlations, workouts (with their events), activity summaries, heart-rate variability.
  std::vector<int> quantities;
  // Groups the types by category so that each clinical section is opened once. Types listed as
  // vital, result, vital come out as result, vital, vital.
  for (QMClinicalCategory category : {QMClinicalCategory::Result, QMClinicalCategory::VitalSign, QMClinicalCategory::Other})
    for (const QMExportType& t : QMExportedTypesOfKind(QMExportKind::Quantity))
      if (QMClinicalCategoryOfCode(t.code) == category) quantities.push_back(t.code);
  for (int code : quantities) {
    if (exportFailed_) break;
    if (r.ranges.count(QMExportTypeWithCode(code)->name)) writeQuantityType(r, code);
  }
  // Closes what the last clinical type left open; results are still open here if no vital sign
  // followed them.
  if (r.resultsOpen) r.cda->writeSectionFooter(), r.resultsOpen = false;
  if (r.vitalsOpen) r.cda->writeSectionFooter(), r.vitalsOpen = false;
  for (const QMExportType& t : QMExportedTypesOfKind(QMExportKind::Category)) {
    if (exportFailed_) break;
    writeCategoryType(r, t.code);
  }
  for (const QMExportType& t : QMExportedTypesOfKind(QMExportKind::Correlation)) {
    if (exportFailed_) break;
    writeCorrelationType(r, t.code);
  }
  if (!exportFailed_) writeWorkouts(r);
  if (!exportFailed_) writeActivitySummaries(r);
  if (!exportFailed_) writeHRV(r);
  // Both documents are closed, also after a failure.
  r.xml->finish();
  r.cda->finish();
  // Checked after finish(), since ending the documents can itself fail. Write errors during the
  // passes are noticed only here.
  if (r.xml->failed() || r.cda->failed()) {
    exportLog().error("A document of the export was not written whole");
    exportFailed_ = true;
  }
  exportHealthRecords(r);
  // The archive is built only if nothing failed before it, so a partial export is never packed.
  if (exportFailed_ || !archiveExportDirectory()) {
    cleanupExportFilesWithError();
    // The caller tells a failure as one, with this reason (a cancel it tells itself).
    return finish(std::nullopt, Error::withDescription(kQMExportErrorDomain, 101, "The health data could not all be read and written."));
  }
  // On success the export folder stays on disk beside the archive, until a cleanup or the next
  // export removes it.
  finish("file://" + archivePath_.string(), std::nullopt);
}

}  // namespace viduva
