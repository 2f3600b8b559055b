// health-service's one SQLite database: samples with their metadata, the tombstones of
// deleted samples, default values, badges, characteristics and per-app authorization.
//
// Contract:
// - WAL journal with full syncs: a write returns once it is on disk, and each write is one
//   transaction, so a batch is stored whole or not at all, whatever ends the process.
// - Anchors are one increasing sequence over samples and tombstones: an anchored query
//   from anchor a answers everything added or deleted after a, in order.
// - A file that is not a sound database (garbage, truncated, failing the integrity check)
//   is set aside once beside itself (files::setAsideDamagedDatabase, which keeps the
//   reason in "<file>.set-aside" until the health app has told the user), and a fresh
//   database is opened in its place, so that samples written from then on are kept. Its
//   data is never answered as though it were the fresh store's, and nothing is written
//   over the damaged copy. When it cannot be moved the store is refused
//   (kSMHealthErrorDatabaseDamaged) rather than made anew over it.
// - The folder (0700), the file, its log and index (0600) are the service's user's only.
// - Predicates and every value from a caller reach SQL as bound parameters only; the SQL
//   text is made from this file's fixed fragments.
// - Not thread-safe: the service uses each from one queue at a time (the writer from its
//   work queue, each reader from its lane).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Sqlite.h"
#include "platform/health/SMHealthRecords.h"
#include "platform/health/SMHealthRooms.h"
#include "platform/health/SMHealthTypes.h"

namespace platform::health {

class HDDatabase {
 public:
  static Result<std::unique_ptr<HDDatabase>> open(const std::filesystem::path& path);
  // A connection of its own for queries beside the writer (HDDatabaseReader.cpp), on a
  // store the writer has opened. Each read runs between beginRead() and endRead(): one
  // committed state, its anchor included, whatever is written meanwhile.
  static Result<std::unique_ptr<HDDatabase>> openReader(const std::filesystem::path& path);
  Status beginRead();
  void endRead();
  ~HDDatabase();
  HDDatabase(const HDDatabase&) = delete;
  HDDatabase& operator=(const HDDatabase&) = delete;

  // Stores the samples in one transaction; each gets the next anchor and `source`.
  // Answers the last anchor. A UUID already stored fails the whole batch.
  Result<std::int64_t> insert(const std::vector<SMSample>& samples, const std::string& source);
  // Deletes the samples of these UUIDs (unknown ones are skipped), leaving tombstones.
  // `types` gets the types that changed; `span`, when given, the dates the deleted samples
  // spanned (none when nothing was deleted).
  Result<std::int64_t> remove(const std::vector<Uuid>& uuids, std::set<std::string>& types,
                              std::optional<SMDateRange>* span = nullptr);

  // Deletes every sample of these types that the predicate takes, in one transaction with
  // the tombstones: all of them go or none does.
  Result<std::int64_t> removeMatching(const std::vector<std::string>& sampleTypes, const SMPredicate& predicate,
                                      std::set<std::string>& types);
  // Every sample of every type, in one transaction with the tombstones, then the freed
  // pages handed back to the file system. `types` gets the types that changed.
  Result<std::int64_t> obliterate(std::set<std::string>& types);
  // Of each type with a sample starting in [start, end), the latest such sample (by start,
  // then anchor), ordered by type.
  Result<std::vector<SMSample>> latestSamples(double start, double end);
  enum class Sort { StartAscending = 0, StartDescending = 1, EndDescending = 2, AnchorAscending = 3 };
  // With `after`, only the samples that come after that one in the sort's order (a page
  // that goes on from the last).
  struct After {
    double date = 0;  // start date (sorts by start), end date (EndDescending), unused by anchor
    std::int64_t anchor = 0;
  };
  Result<std::vector<SMSample>> samples(const std::string& type, const SMPredicate& predicate, std::int64_t limit,
                                        Sort sort, std::optional<After> after = std::nullopt);
  struct Anchored {
    std::vector<SMSample> added;
    std::vector<Uuid> deleted;
    std::int64_t anchor = 0;
  };
  // A negative anchor starts from now: nothing is answered but the current anchor.
  Result<Anchored> anchored(const std::string& type, const SMPredicate& predicate, std::int64_t anchor,
                            std::int64_t limit);
  Result<SMStatistics> statistics(const std::string& type, const SMPredicate& predicate, std::int64_t options);
  // The same with every value read in `unit` first (SMUnit.h), so samples stored in
  // different units count alike. A stored unit that does not convert to it is an error
  // (kSMHealthErrorInvalidArgument), never a figure that leaves those samples out.
  Result<SMStatistics> statistics(const std::string& type, const SMPredicate& predicate, std::int64_t options,
                                  const std::string& unit);
  // The intervals of the calendar of `timeZone` aligned on `anchorDate` that meet
  // [start, end) and hold data, in order; each interval's bounds are local calendar
  // boundaries (a day across a daylight-saving change is 23 or 25 hours long).
  Result<std::vector<SMStatistics>> statisticsCollection(const std::string& type, const SMPredicate& predicate,
                                                         std::int64_t options, double anchorDate,
                                                         SMIntervalComponents interval, const std::string& timeZone,
                                                         double start, double end);
  Result<std::map<std::string, SMDateRange>> dateRanges();
  // How many samples of each type every (source, device) pair wrote.
  using SourceTypes = SMSampleSourceEntry;
  Result<std::vector<SourceTypes>> sampleSources();
  // The summaries of the days first..last of the zone that hold activity or a goal, in
  // order; `setUpGoal` is the goal in force before the first move-goal sample (0 none).
  // Move-goal samples that are not positive are passed over: the goal before them holds.
  Result<std::vector<SMActivitySummary>> activitySummaries(std::int64_t first, std::int64_t last,
                                                           const std::string& timeZone, double setUpGoal);
  // The summaries of every day of the zone that holds activity, in order, read span by
  // span so that days far apart never make one long range of empty days.
  Result<std::vector<SMActivitySummary>> allActivitySummaries(const std::string& timeZone, double setUpGoal);
  // ---- the heart and sleep rooms (SMHealthRooms.h), in HDDatabaseRooms.cpp
  // The heart-rate range of each context kind over [start, end), one SQL aggregate per
  // kind; kinds in `unreadable` are answered without figures.
  Result<std::vector<SMHeartRateContextResult>> heartRateContexts(double start, double end,
                                                                  const std::set<std::int64_t>& unreadable);
  // The nights whose bounds are given (each pair of neighbours), those holding sleep.
  Result<std::vector<SMSleepNight>> sleepNights(const std::vector<double>& nightBounds);

  std::int64_t currentAnchor() const { return anchor_; }

  Status setValue(const std::string& table, const std::string& key, const Value& value);
  Result<Value> value(const std::string& table, const std::string& key);

  struct Authorization {
    bool read = false;
    bool write = false;
  };
  Authorization authorization(const std::string& app, const std::string& type);
  Status setAuthorization(const std::string& app, const std::string& type, Authorization authorization);
  // Every app with a record for the type.
  Result<std::map<std::string, Authorization>> authorizations(const std::string& type);
  // Several of one app's records in one transaction.
  Status setAuthorizations(const std::string& app, const std::map<std::string, Authorization>& byType);
  // What an app may do with a type, and what it was ever granted (so asked for): a grant
  // taken back leaves its request standing.
  struct AuthorizationRecord {
    Authorization granted;
    Authorization requested;
  };
  // Every app with a record, each with its records by type.
  Result<std::map<std::string, std::map<std::string, AuthorizationRecord>>> authorizationsByApp();
  // Per-document decisions of one app (1 not enabled, 2 enabled), several in one transaction.
  Status setObjectAuthorizations(const std::string& app, const std::map<Uuid, std::int64_t>& statuses);
  Result<std::map<Uuid, std::int64_t>> objectAuthorizations(const std::string& app);
  // Every app's decision on one object, by app; and the forgetting of every app's
  // decisions on the objects, in one transaction, so that the apps ask again.
  Result<std::map<std::string, std::int64_t>> objectAuthorizationsForObject(const Uuid& object);
  Status resetObjectAuthorizations(const std::vector<Uuid>& objects);

  // The user's order of the sources of a type (empty when none was stored), and its
  // replacement in one transaction; `sourceOrderWritten` is called after each source is
  // written (crash tests).
  Result<std::vector<std::string>> orderedSources(const std::string& type);
  Status setOrderedSources(const std::string& type, const std::vector<std::string>& order);
  std::function<void(std::size_t)> sourceOrderWritten;

  const std::filesystem::path& path() const { return path_; }
  // Called inside a write after each sample is written, with how many are (crash tests).
  std::function<void(std::size_t)> sampleWritten;
  // Whether a write since the last call added a source (a writer of samples or an app
  // that asked for access) the store had not known, or a deletion left a writer without
  // any sample; the service then announces it.
  bool takeSourceListChange();
  // Every source the store has known, sorted.
  Result<std::vector<std::string>> knownSources();
  // Called inside a deletion after each sample is removed, with how many are (crash tests).
  std::function<void(std::size_t)> sampleRemoved;

  struct Private {};
  HDDatabase(Private, std::unique_ptr<sqlite::Database> db, std::filesystem::path path);

 private:
  Result<std::vector<SMSample>> select(const std::string& where, const std::vector<Value>& binds,
                                       const std::string& order, std::int64_t limit);
  Status exec(const char* sql);
  // One record and its request, inside the caller's transaction.
  Status storeAuthorization(const std::string& app, const std::string& type, Authorization authorization);
  Error failure(const std::string& what) const;
  // BEGIN IMMEDIATE and COMMIT, their failures as the store's errors.
  Result<sqlite::Transaction> begin();
  Status commit(sqlite::Transaction& transaction);
  // Records a source inside the caller's transaction; true when it was new.
  Result<bool> addSource(const std::string& name);

  // A statement kept prepared for the queries asked again and again (a list's pages);
  // null when it does not prepare or too many are kept already.
  sqlite::Statement* prepared(const std::string& sql);

  // Before the statements kept, which go first.
  std::unique_ptr<sqlite::Database> db_;
  std::filesystem::path path_;
  std::map<std::string, sqlite::Statement> prepared_;
  std::int64_t anchor_ = 0;
  bool sourceListChanged_ = false;
};

// Interval bounds of a statistics collection: [start, end) cut at calendar boundaries of
// the time zone from the anchor date (exposed for its tests).
std::vector<double> calendarBoundaries(double anchorDate, SMIntervalComponents interval, const std::string& timeZone,
                                       double start, double end);

}  // namespace platform::health
