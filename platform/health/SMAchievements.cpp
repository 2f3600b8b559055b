/*
 * Turns stored award samples into achievement objects, gives them titles and texts from a table of
 * definitions, and works out which are new, earned or in progress. The process-wide loader merges
 * the built-in definitions with an optional device file, and both the achievements and the
 * extended store look definitions up there. The extended store reads viewed marks first and awards
 * second, then joins them by identifier. Seeing an award is recorded by saving a separate mark
 * sample, leaving the award sample as it was. Observers and change handlers are copied under a
 * lock and called after its release.
 */
#include "platform/health/SMAchievements.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/Value.h"
#include "platform/health/SMHealthService.h"
#include "platform/log/Log.h"

namespace platform::health {

namespace {

using I = SMHealthServiceInterface;

log::Logger& achievementsLog() { return log::Logger::get("com.orvek.healthd", "achievements"); }

// Gives "once" for 1 and "3 times" for 3; zero reads "0 times".
std::string times(std::int64_t n) { return n == 1 ? "once" : std::to_string(n) + " times"; }

}  // namespace

// ---- achievements

SMAchievementPtr SMAchievement::make(const std::string& definitionIdentifier, std::optional<double> completedDate,
                                     std::optional<double> value, std::uint64_t workoutActivityType) {
  // An empty identifier gives a null result, which callers have to check before use.
  if (definitionIdentifier.empty()) return nullptr;
  auto a = std::make_shared<SMAchievement>();
  a->definitionIdentifier = definitionIdentifier;
  a->completedDate = completedDate;
  a->value = value;
  a->workoutActivityType = workoutActivityType;
  // The random identifier ties this object to no stored sample, unlike SMAchievementFromSample,
  // which keeps the sample's own.
  a->uuid = Uuid::random();
  if (auto loader = SMAchievementDefinitionLoader::sharedLoader())
    if (auto d = loader->achievementDefinitionForIdentifier(definitionIdentifier)) {
      a->title = d->title;
      a->shape = d->shape;
    }
  // An identifier without a definition serves as its own title, so the title is never empty here.
  if (a->title.empty()) a->title = definitionIdentifier;
  return a;
}

// The copy keeps the uuid, so a viewed mark made for either object matches the same award.
// Observers are not carried over: changing progress or goal on the copy notifies nobody until it
// gets observers of its own.
SMAchievementPtr SMAchievement::copy() const {
  auto a = std::make_shared<SMAchievement>();
  a->definitionIdentifier = definitionIdentifier;
  a->completedDate = completedDate;
  a->value = value;
  a->workoutActivityType = workoutActivityType;
  a->uuid = uuid;
  a->viewed = viewed;
  a->title = title;
  a->shape = shape;
  std::lock_guard lock(mutex_);
  a->progress_ = progress_;
  a->goal_ = goal_;
  return a;
}

double SMAchievement::progressValue() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

double SMAchievement::goalValue() const {
  std::lock_guard lock(mutex_);
  return goal_;
}

// Setting the value it already has is silent. Otherwise live observers are gathered as strong
// pointers under the lock, which keeps them alive until they are told, and are called once it is
// released. An observer can therefore read progressValue() or remove itself from inside the
// callback without blocking on the mutex.
void SMAchievement::setProgressValue(double value) {
  std::vector<std::shared_ptr<SMAchievementObserver>> tell;
  {
    std::lock_guard lock(mutex_);
    if (progress_ == value) return;
    progress_ = value;
    for (auto& w : observers_)
      if (auto o = w.lock()) tell.push_back(o);
  }
  for (auto& o : tell) o->achievementProgressValueDidChange(*this);
}

// Same steps as setProgressValue but with a separate callback, so changing both values notifies
// each observer twice.
void SMAchievement::setGoalValue(double value) {
  std::vector<std::shared_ptr<SMAchievementObserver>> tell;
  {
    std::lock_guard lock(mutex_);
    if (goal_ == value) return;
    goal_ = value;
    for (auto& w : observers_)
      if (auto o = w.lock()) tell.push_back(o);
  }
  for (auto& o : tell) o->achievementGoalValueDidChange(*this);
}

// Observers are held weakly: registering does not keep one alive. One added twice is told twice
// for each change.
void SMAchievement::addObserver(const std::shared_ptr<SMAchievementObserver>& observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(observer);
}

// Drops every entry for this observer, including repeats, and clears out entries whose observer
// has died. A null pointer matches no live observer, so it only does the clearing.
void SMAchievement::removeObserver(const SMAchievementObserver* observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& w) {
    auto o = w.lock();
    return !o || o.get() == observer;
  });
}

std::string SMAchievement::localizedTitle() const { return title; }

std::string SMAchievement::localizedTitleWithIsWheelchairUser(bool wheelchair) const {
  if (!wheelchair) return title;
  // Stand goals are roll goals for a wheelchair user.
  std::string t = title;
  // The search resumes four characters on, just past the inserted "Roll". In "100 Stand Goals" the
  // match is at 4, the text becomes "100 Roll Goals", and the next search starts at 8. The match
  // is case-sensitive.
  for (auto at = t.find("Stand"); at != std::string::npos; at = t.find("Stand", at + 4)) t.replace(at, 5, "Roll");
  return t;
}

// The text is looked up on each call, so it follows a reload of the definitions, whereas title and
// shape were copied when the object was made. An unknown definition and an empty text both lead to
// the general sentence.
std::string SMAchievement::localizedDescriptionAchieved() const {
  auto loader = SMAchievementDefinitionLoader::sharedLoader();
  auto d = loader ? loader->achievementDefinitionForIdentifier(definitionIdentifier) : std::nullopt;
  return d && !d->achievedText.empty() ? d->achievedText : "You earned this award.";
}

std::string SMAchievement::localizedDescriptionUnachieved() const {
  auto loader = SMAchievementDefinitionLoader::sharedLoader();
  auto d = loader ? loader->achievementDefinitionForIdentifier(definitionIdentifier) : std::nullopt;
  return d && !d->unachievedText.empty() ? d->unachievedText : "Keep moving to earn this award.";
}

// With the built-in Move Goal and n = 3 this reads "You closed your Move ring. Earned 3 times."
std::string SMAchievement::localizedDescriptionWithNumberOfTimesAchieved(std::int64_t n) const {
  return localizedDescriptionAchieved() + " Earned " + times(n) + ".";
}

std::string SMAchievement::localizedDescriptionFriendAchievedWithName(const std::string& name, bool wheelchair) const {
  return name + " earned " + localizedTitleWithIsWheelchairUser(wheelchair) + ".";
}

std::string SMAchievement::localizedShareDescriptionWithNumberOfTimesAchieved(std::int64_t n) const {
  return "I earned " + title + (n > 1 ? " " + times(n) : std::string()) + ".";
}

// ---- definitions

const std::set<std::string>& SMAchievementDefinitionLoader::perWorkoutTypeDefinitionIdentifiers() {
  static const std::set<std::string> ids{"SMAchievementTypeWorkoutRecordCalories", "SMAchievementTypeNewWorkoutRecord"};
  return ids;
}

const std::set<std::string>& SMAchievementDefinitionLoader::perMonthDefinitionIdentifiers() {
  static const std::set<std::string> ids{"SMAchievementTypeDailyGoalCompleteMonth", "SMAchievementTypeMonthlyChallenge"};
  return ids;
}

const std::set<std::string>& SMAchievementDefinitionLoader::suppressedDefinitionIdentifiers() {
  static const std::set<std::string> ids{"SMAchievementTypeRetired"};
  return ids;
}

std::vector<SMAchievementDefinition> SMAchievementDefinitionLoader::builtInDefinitions() {
  auto def = [](const char* id, const char* title, const char* shape, std::int64_t order, const char* achieved,
                const char* unachieved) {
    SMAchievementDefinition d;
    d.identifier = id;
    d.title = title;
    d.shape = shape;
    d.displayOrder = order;
    d.achievedText = achieved;
    d.unachievedText = unachieved;
    return d;
  };
  std::vector<SMAchievementDefinition> out{
      def("SMAchievementTypeDailyGoalComplete", "Move Goal", "circle", 10, "You closed your Move ring.", "Close your Move ring."),
      def("SMAchievementTypeDailyGoalCompleteWeek_SMDailyGoalTypeAll", "Perfect Week", "octagon", 20,
          "You closed all three rings every day of a week.", "Close all three rings every day for a week."),
      def("SMAchievementTypeDailyGoalCompleteMonth", "Perfect Month", "octagon", 30, "You closed your Move ring every day of a month.",
          "Close your Move ring every day of a month."),
      def("SMAchievementTypeDailyGoalLifetimeMilestone_100", "100 Move Goals", "circle", 40, "You closed your Move ring 100 times.",
          "Close your Move ring 100 times."),
      def("SMAchievementTypeBestDailyCalories", "New Move Record", "shield", 50, "Your best day of moving yet.",
          "Beat your best day of moving."),
      def("SMAchievementTypeFirstWorkout5K", "First 5K", "hexagon", 60, "You ran your first 5K.", "Run 5K in a workout."),
      def("SMAchievementTypeEarlyMorning", "Early Bird", "shield", 70, "You moved before breakfast.", "Work out before 7 AM."),
      def("SMAchievementTypeNewWorkoutRecord", "Workout Record", "hexagon", 80, "Your best workout of its kind yet.",
          "Beat your best workout."),
  };
  // These are positions in the list above, counted from zero: 7 is the workout record and 5 the
  // first 5K. Inserting or reordering entries means changing these numbers too.
  out[7].isWorkoutAchievement = true;
  out[5].isWorkoutAchievement = true;
  return out;
}

// Takes the file whole or not at all: a single bad entry returns an error and discards the entries
// already read. The size limit comes before decoding so that an oversized text is never parsed;
// exactly 1,000,000 bytes still passes.
Result<std::vector<SMAchievementDefinition>> SMAchievementDefinitionLoader::parseDefinitions(const std::string& text) {
  auto bad = [](const std::string& why) { return Error("com.orvek.healthd.achievements", 1, {{"reason", Value(why)}}); };
  if (text.size() > 1'000'000) return bad("the definitions file is over a megabyte");
  auto root = json::decode(text);
  if (!root.ok() || !root->isDictionary()) return bad("the definitions file is not a JSON object");
  const Array* list = (*root)["definitions"].asArray();
  if (!list) return bad("the definitions file has no list of definitions");
  std::vector<SMAchievementDefinition> out;
  for (const Value& v : *list) {
    SMAchievementDefinition d;
    d.identifier = v["identifier"].stringValue();
    d.title = v["title"].stringValue();
    // The limits count bytes, so a title in a script with several bytes per character reaches 256
    // with fewer characters.
    if (d.identifier.empty() || d.identifier.size() > 128 || d.title.empty() || d.title.size() > 256)
      return bad("a definition needs an identifier and a title of reasonable length");
    // The bytes are compared as unsigned. With a signed char, the bytes of non-ASCII UTF-8 text
    // would be negative, fall below 0x20 and be refused as control characters.
    for (unsigned char c : d.identifier + d.title)
      if (c < 0x20) return bad("a definition's identifier or title holds control characters");
    d.achievedText = v["achieved"].stringValue();
    d.unachievedText = v["unachieved"].stringValue();
    // Without a text here the shape stays at the definition's default instead of becoming empty.
    if (v["shape"].isString()) d.shape = v["shape"].stringValue();
    d.displayOrder = v["displayOrder"].int64Value();
    d.hiddenWhileUnearned = v["hiddenWhileUnearned"].boolValue();
    d.isWorkoutAchievement = v["workout"].boolValue();
    // Only a whole number is taken; a goal such as 2.5 is ignored and the default goal stays.
    if (v["goal"].isInteger()) d.goal = static_cast<double>(v["goal"].int64Value());
    out.push_back(std::move(d));
  }
  return out;
}

SMAchievementDefinitionLoader::SMAchievementDefinitionLoader(std::vector<SMAchievementDefinition> builtIn,
                                                             std::optional<std::string> remoteText)
    : builtIn_(std::move(builtIn)) {
  load(std::move(remoteText));
}

// Builds the new lists in local variables and puts both in place under one lock, so a reader sees
// either the old definitions or the new ones, never a mixture. Parsing runs outside the lock and
// does not hold readers up.
void SMAchievementDefinitionLoader::load(std::optional<std::string> remoteText) {
  // Each load starts again from the built-ins, so definitions from an earlier file disappear when
  // the file is gone or is refused.
  std::vector<SMAchievementDefinition> all = builtIn_;
  std::set<std::string> remote;
  if (remoteText) {
    auto parsed = parseDefinitions(*remoteText);
    if (!parsed.ok()) {
      achievementsLog().error("The achievement definitions file was not taken: %{public}@", parsed.error().description());
    } else {
      for (auto& d : *parsed) {
        // The first definition of an identifier wins. A file can therefore add definitions but not
        // replace a built-in one, and a repeat within the file is skipped because earlier entries
        // are already in the list.
        if (std::any_of(all.begin(), all.end(), [&](const auto& x) { return x.identifier == d.identifier; })) continue;
        // The identifier has to be recorded before the next line moves the definition away.
        remote.insert(d.identifier);
        all.push_back(std::move(d));
      }
    }
  }
  std::lock_guard lock(mutex_);
  all_ = std::move(all);
  remote_ = std::move(remote);
}

namespace {
std::optional<std::string> readDefinitionsFile() {
  const auto path = files::devicePath(kSMAchievementDefinitionsPath);
  std::error_code ec;
  // With an error code passed in, exists() does not throw; a failed check returns false and counts
  // as no file.
  if (path.empty() || !std::filesystem::exists(path, ec)) return std::nullopt;
  auto bytes = files::readFile(path);
  if (!bytes.ok()) return std::string("\x01");  // read as damaged: logged, built-ins kept
  return stringFromData(*bytes);
}
}  // namespace

// Created on first use. The mutex stays held while the definitions file is read, so threads
// arriving meanwhile wait and then get the same loader.
std::shared_ptr<SMAchievementDefinitionLoader> SMAchievementDefinitionLoader::sharedLoader() {
  static std::mutex m;
  static std::shared_ptr<SMAchievementDefinitionLoader> shared;
  std::lock_guard lock(m);
  if (!shared) shared = std::make_shared<SMAchievementDefinitionLoader>(builtInDefinitions(), readDefinitionsFile());
  return shared;
}

// The new definitions are in place before handlers run, and the lock is free, so a handler can
// query the loader or add another handler. One added that way is first called on the next reload.
// Handlers run even when the definitions turn out unchanged.
void SMAchievementDefinitionLoader::reload() {
  load(readDefinitionsFile());
  std::vector<std::function<void()>> tell;
  {
    std::lock_guard lock(mutex_);
    tell = changeHandlers_;
  }
  for (auto& h : tell) h();
}

// Returns a copy, so callers can loop over it without holding the lock while a reload replaces the
// list.
std::vector<SMAchievementDefinition> SMAchievementDefinitionLoader::allAchievementDefinitions() const {
  std::lock_guard lock(mutex_);
  return all_;
}

std::optional<SMAchievementDefinition> SMAchievementDefinitionLoader::achievementDefinitionForIdentifier(
    const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  for (const auto& d : all_)
    if (d.identifier == identifier) return d;
  return std::nullopt;
}

void SMAchievementDefinitionLoader::addChangeHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  changeHandlers_.push_back(std::move(handler));
}

bool SMAchievementDefinitionLoader::isDefinitionWithIdentifierLoaded(const std::string& identifier) const {
  return achievementDefinitionForIdentifier(identifier).has_value();
}

bool SMAchievementDefinitionLoader::isDefinitionWithIdentifierRemotelyDefined(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  return remote_.count(identifier) > 0;
}

std::optional<std::string> SMAchievementDefinitionLoader::identifierForTitle(const std::string& title) const {
  std::lock_guard lock(mutex_);
  // Titles are not checked for uniqueness; the first match wins, and built-ins come before
  // definitions from the file.
  for (const auto& d : all_)
    if (d.title == title) return d.identifier;
  return std::nullopt;
}

SMAchievementPtr SMAchievementFromSample(const SMSample& s, const SMAchievementDefinitionLoader& loader) {
  auto meta = [&](const char* key) -> std::string {
    auto it = s.metadata.find(key);
    return it == s.metadata.end() ? std::string() : it->second;
  };
  // The identifier is taken from the sample if given, then from a definition with the same title,
  // and is otherwise made up. With the built-ins, a sample holding only the title "Move Goal" gets
  // SMAchievementTypeDailyGoalComplete. A title no definition has, such as "Fun Run", gives
  // "SMAchievementTypeAward_Fun Run", so awards sharing that title still group together.
  std::string id = meta("definition");
  const std::string title = meta("title");
  if (id.empty() && !title.empty()) id = loader.identifierForTitle(title).value_or("");
  if (id.empty()) id = title.empty() ? "SMAchievementTypeUnknown" : "SMAchievementTypeAward_" + title;
  std::optional<double> value;
  // A missing value stays absent, but text that does not start with a number becomes 0, as atof
  // returns that.
  if (const std::string v = meta("value"); !v.empty()) value = std::atof(v.c_str());
  auto a = std::make_shared<SMAchievement>();
  a->definitionIdentifier = id;
  a->completedDate = s.startDate;
  a->value = value;
  // Missing or non-numeric text gives activity type 0.
  a->workoutActivityType = static_cast<std::uint64_t>(std::strtoull(meta("workoutType").c_str(), nullptr, 10));
  a->uuid = s.uuid;
  if (auto d = loader.achievementDefinitionForIdentifier(id)) {
    a->title = d->title;
    a->shape = d->shape;
  }
  // The definition's title outranks the sample's, while for the shape on the next line the
  // sample's outranks the definition's.
  if (a->title.empty()) a->title = title.empty() ? "Award" : title;
  if (const std::string shape = meta("shape"); !shape.empty()) a->shape = shape;
  return a;
}

// ---- the extended store over health-service

namespace {

// Holds handlers and running queries but no awards: each fetch reads the samples afresh, so a mark
// saved earlier shows up in the next fetch without any cache to update.
class ServiceExtendedStore : public SMExtendedHealthStore, public std::enable_shared_from_this<ServiceExtendedStore> {
 public:
  explicit ServiceExtendedStore(std::shared_ptr<SMHealthStore> store) : store_(std::move(store)) {}
  ~ServiceExtendedStore() override {
    for (auto& q : queries_) store_->stopQuery(q);
  }

  void setUnviewedAchievementDefinitionsChangedHandler(std::function<void()> handler) override {
    {
      // The handler is stored before the queries start, so even their first update finds it.
      // Setting it again replaces the old one, and observe() ignores types already watched.
      std::lock_guard lock(mutex_);
      unviewedChanged_ = std::move(handler);
    }
    // Both types matter: a new award can make a definition unviewed, and a viewed mark can end
    // that.
    observe(kSMAchievementViewedType);
    observe("Achievement");
  }
  void setAchievementsAddedOrRemovedHandler(std::function<void()> handler) override {
    {
      std::lock_guard lock(mutex_);
      addedOrRemoved_ = std::move(handler);
    }
    observe("Achievement");
  }

  void fetchAchievements(std::function<void(std::optional<std::vector<SMAchievementPtr>>, std::optional<Error>)> done) override {
    fetchAll([done](std::optional<std::vector<SMAchievementPtr>> list, std::set<std::string>, std::optional<Error> error) {
      done(std::move(list), error);
    });
  }

  void fetchUnviewedAchievementDefinitionIdentifiers(std::function<void(std::vector<std::string>)> done) override {
    fetchAll([done](std::optional<std::vector<SMAchievementPtr>> list, std::set<std::string> viewedDefinitions,
                    std::optional<Error> error) {
      std::set<std::string> unviewed;
      // A failed read looks the same to the caller as nothing being new, since this callback
      // carries no error.
      if (error || !list) return done({});
      // A definition is new while its latest award has not been seen.
      std::map<std::string, SMAchievementPtr> latest;
      for (const auto& a : *list) {
        auto& l = latest[a->definitionIdentifier];
        // Undated awards count as time 0, and on equal dates the later one in the list wins. With
        // a viewed award at 100 and an unviewed one at 200, the latter is kept and the definition
        // counts as new.
        if (!l || a->completedDate.value_or(0) >= l->completedDate.value_or(0)) l = a;
      }
      for (const auto& [id, a] : latest)
        if (!a->viewed) unviewed.insert(id);
      // A challenge is new until its alert was seen.
      auto loader = SMAchievementDefinitionLoader::sharedLoader();
      // Only definitions from the file are checked for a seen alert, so built-in ones become new
      // through awards alone. The set merges an identifier found by both checks.
      for (const auto& d : loader->allAchievementDefinitions())
        if (loader->isDefinitionWithIdentifierRemotelyDefined(d.identifier) && !viewedDefinitions.count(d.identifier))
          unviewed.insert(d.identifier);
      done({unviewed.begin(), unviewed.end()});
    });
  }

  void fetchHiddenUnearnedAchievementDefinitionIdentifiersAmongIdentifiers(
      std::vector<std::string> identifiers,
      std::function<void(std::optional<std::vector<std::string>>, std::optional<Error>)> done) override {
    fetchAll([identifiers, done](std::optional<std::vector<SMAchievementPtr>> list, std::set<std::string>,
                                 std::optional<Error> error) {
      if (error || !list) return done(std::nullopt, error);
      std::set<std::string> earned;
      for (const auto& a : *list) earned.insert(a->definitionIdentifier);
      std::vector<std::string> hidden;
      for (const auto& id : identifiers)
        if (!earned.count(id)) hidden.push_back(id);
      done(hidden, std::nullopt);
    });
  }

  void markAchievementDefinitionIdentifierAlertViewed(const std::string& identifier,
                                                      std::function<void(bool, std::optional<Error>)> done) override {
    SMSample mark = viewedMark();
    // With no "achievement" entry, fetchAll counts this mark for the definition's alert. Marking
    // twice saves two samples, which come back as one entry in the set.
    mark.metadata["definition"] = identifier;
    store_->saveSamples({mark}, [done](std::optional<Error> error) { done(!error, error); });
  }

  // Needs a non-null achievement. The object passed in is left unchanged; the caller receives an
  // updated copy, or null if saving fails.
  void markAchievementAsViewed(const SMAchievementPtr& achievement,
                               std::function<void(SMAchievementPtr, std::optional<Error>)> done) override {
    auto updated = achievement->copy();
    updated->viewed = true;
    // An award already viewed needs no second mark. The answer still goes through the store's
    // queue, so it is not given from inside this statement.
    if (achievement->viewed) {
      store_->queue()->async([done, updated] { done(updated, std::nullopt); });
      return;
    }
    SMSample mark = viewedMark();
    mark.metadata["achievement"] = achievement->uuid.string();
    // The definition is recorded alongside the award, but fetchAll looks at it only when
    // "achievement" is absent, so seeing an award does not also mark the definition's alert as
    // seen.
    mark.metadata["definition"] = achievement->definitionIdentifier;
    store_->saveSamples({mark}, [done, updated](std::optional<Error> error) { done(error ? nullptr : updated, error); });
  }

  void progressAchievementWithIdentifier(const std::string& identifier, std::function<void(SMAchievementPtr)> done) override {
    fetchAll([identifier, done](std::optional<std::vector<SMAchievementPtr>> list, std::set<std::string>, std::optional<Error>) {
      auto a = SMAchievement::make(identifier, std::nullopt, std::nullopt, 0);
      if (!a) return done(nullptr);
      auto d = SMAchievementDefinitionLoader::sharedLoader()->achievementDefinitionForIdentifier(identifier);
      double earned = 0;
      // Progress is the number of stored awards with this identifier: three of them give 3, set
      // against the definition's goal or 1 if it is unknown. A failed read leaves it at 0 and is
      // not reported.
      if (list)
        for (const auto& x : *list) earned += x->definitionIdentifier == identifier;
      a->setGoalValue(d ? d->goal : 1);
      a->setProgressValue(earned);
      done(a);
    });
  }

 private:
  using AllDone = std::function<void(std::optional<std::vector<SMAchievementPtr>>, std::set<std::string> viewedDefinitions,
                                     std::optional<Error>)>;

  static SMSample viewedMark() {
    SMSample mark;
    mark.uuid = Uuid::random();
    mark.type = kSMAchievementViewedType;
    mark.kind = SMSampleKind::Category;
    // The mark is a single moment, with start equal to end, cut to whole seconds.
    mark.startDate = mark.endDate = std::floor(Date::now().unixTime());
    return mark;
  }

  // The awards and the viewed marks, both read before either is trusted.
  void fetchAll(AllDone done) {
    // The callbacks capture this pointer rather than the extended store, so the second request can
    // still be made if the extended store is destroyed between the two.
    auto store = store_;
    store_->client().call(
        I::kSamples, std::string(kSMAchievementViewedType), SMPredicate{}, std::int64_t{0}, std::int64_t{0},
        [store, done](Result<std::vector<SMSample>> marks) {
          // A failure in either request ends the fetch with an error and no list, so awards are
          // never reported as unviewed merely because the marks could not be read.
          if (!marks.ok()) return done(std::nullopt, {}, marks.error());
          const std::vector<SMSample>& markSamples = *marks;
          std::set<std::string> viewedAwards, viewedDefinitions;
          for (const auto& m : markSamples) {
            if (auto it = m.metadata.find("achievement"); it != m.metadata.end()) viewedAwards.insert(it->second);
            else if (auto d = m.metadata.find("definition"); d != m.metadata.end()) viewedDefinitions.insert(d->second);
          }
          store->client().call(I::kSamples, std::string("Achievement"), SMPredicate{}, std::int64_t{0}, std::int64_t{0},
                               [done, viewedAwards, viewedDefinitions](Result<std::vector<SMSample>> awards) {
                                 if (!awards.ok()) return done(std::nullopt, {}, awards.error());
                                 const std::vector<SMSample>& samples = *awards;
                                 auto loader = SMAchievementDefinitionLoader::sharedLoader();
                                 std::vector<SMAchievementPtr> out;
                                 for (const auto& s : samples) {
                                   auto a = SMAchievementFromSample(s, *loader);
                                   // Joins the two reads: a mark's "achievement" text is the uuid
                                   // string of the award sample it refers to.
                                   a->viewed = viewedAwards.count(s.uuid.string()) > 0;
                                   out.push_back(std::move(a));
                                 }
                                 done(std::move(out), viewedDefinitions, std::nullopt);
                               });
        });
  }

  // Starts at most one query per sample type, however many handlers depend on it. It needs the
  // object to be owned by a shared_ptr already, so it cannot be called from the constructor.
  void observe(const std::string& type) {
    std::lock_guard lock(mutex_);
    if (!observed_.insert(type).second) return;
    // This object owns the query and the query owns the callback, so a strong pointer here would
    // form a cycle and the destructor that stops the queries would never run.
    std::weak_ptr<ServiceExtendedStore> weak = weak_from_this();
    const bool awards = type == "Achievement";
    auto changed = [weak, awards](SMAnchoredObjectQuery&, std::vector<SMSample> added, std::vector<Uuid> deleted, std::int64_t,
                                  std::optional<Error> error) {
      auto self = weak.lock();
      // Errors and updates without additions or deletions are passed over, so an empty first
      // result triggers no handler.
      if (!self || error || (added.empty() && deleted.empty())) return;
      std::function<void()> a, u;
      {
        std::lock_guard lock(self->mutex_);
        a = self->addedOrRemoved_;
        u = self->unviewedChanged_;
      }
      // A change to awards calls both handlers, while a change to viewed marks calls only the
      // unviewed one. Both were copied under the lock, so a handler may install a replacement
      // while it runs.
      if (awards && a) a();
      if (u) u();
    };
    auto query = std::make_shared<SMAnchoredObjectQuery>(type, SMPredicate{}, SMAnchoredObjectQuery::kAnchorNow, 0, changed);
    // The same callback serves the first result and later updates, and has to be set before the
    // query is executed below.
    query->setUpdateHandler(changed);
    queries_.push_back(query);
    store_->executeQuery(query);
  }

  std::shared_ptr<SMHealthStore> store_;
  std::mutex mutex_;
  std::function<void()> unviewedChanged_, addedOrRemoved_;
  std::set<std::string> observed_;
  std::vector<std::shared_ptr<SMQuery>> queries_;
};

}  // namespace

std::shared_ptr<SMExtendedHealthStore> SMExtendedHealthStore::create(std::shared_ptr<SMHealthStore> store) {
  return std::make_shared<ServiceExtendedStore>(std::move(store));
}

}  // namespace platform::health
