// health: adds, lists and deletes samples of the phone's health store (health-service,
// started on demand on the bus) and loads JSON fixtures into it.
//
//   health add TYPE VALUE UNIT [--start DATE] [--end DATE] [--category N]   prints the UUID
//   health list [TYPE]            one line a sample: UUID type value unit start end source
//   health delete UUID...
//   health load FILE.json         prints how many samples were stored (one write)
//   health ranges                 each type with its first and last date
//   health daily TYPE DAYS        the last DAYS days' statistics by local day (average, min, max)
//   health authorize APP TYPE read|write|both|none
//   health goal KCAL [--start DATE]   a daily move goal in force from DATE (now by default)
//   health first-weekday N        the fitness week starts on N (1 Sunday .. 7 Saturday);
//                                 the activity app is told and starts again with it
//   health rings DAYS [--now DATE]    the activity summaries of the DAYS days ending with
//                                 DATE's: one line a day holding activity (move, exercise,
//                                 stand against their goals, and steps)
//   health medical-id [set FILE.json | delete]   the Medical ID (JSON) / saves / deletes it
//   health characteristics [JSON]                 prints / replaces the characteristics
//   health authorizations TYPE                     each app with a record for TYPE and its status
//   health source-order TYPE      the user's order of TYPE's sources, one identity a line
//   health details TYPE           as list, with each sample's member count and metadata
//   health object-access UUID [APP 1|2]   each app's decision on the sample (2 may read
//                                 it, 1 may not), one "app status" a line / sets APP's decision
//
// DATE: seconds since 1970, or "YYYY-MM-DDTHH:MM:SSZ"; now is the run's clock when the run
// gives one (RUN_CLOCK), as the apps' is. A fixture is {"samples": [...], "series": [...]}:
// a sample {"type", "value", "unit", "start", "end"?, "kind"?
// ("quantity", "category", "workout", "correlation", "document"), "categoryValue"?,
// "metadata"?, "uuid"?, "device"?, "members"? (a correlation's UUIDs), "text"?,
// "locations"? or "beats"? (a document's bytes)}; a series makes
// "count" samples of "type" in "unit" from "start", one every "every" seconds, with values
// going between "low" and "high" over each day. Exit status 0 on success, 1 when the store
// refused or could not be reached (the reason on stderr), 64 for a bad command line, 65
// for a fixture that does not read (nothing is stored then).
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/RunClock.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/HKHealthStore.h"
#include "platform/notify/Notify.h"
#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"

using namespace platform;
using namespace platform::health;
using I = SMHealthServiceInterface;

namespace {

int usage() {
  std::cerr << "usage: health add TYPE VALUE UNIT [--start DATE] [--end DATE] [--category N] | list [TYPE] |\n"
               "       delete UUID... | load FILE.json | ranges | daily TYPE DAYS | authorize APP TYPE read|write|both|none |\n"
               "       goal KCAL [--start DATE] | rings DAYS [--now DATE] | first-weekday 1..7 |\n"
               "       medical-id [set FILE.json | delete] | characteristics [JSON] | authorizations TYPE |\n"
               "       source-order TYPE | details TYPE | object-access UUID [APP 1|2]\n";
  return 64;
}

std::optional<double> parseDate(const Value& v) {
  if (v.isNumber()) return v.isInteger() ? static_cast<double>(v.int64Value()) : v.doubleValue();
  const std::string text = v.stringValue();
  std::tm tm{};
  if (text.size() == 20 && strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return static_cast<double>(timegm(&tm));
  try {
    std::size_t used = 0;
    double d = std::stod(text, &used);
    if (used == text.size() && std::isfinite(d)) return d;
  } catch (...) {
  }
  return std::nullopt;
}

std::string isoDate(double t) {
  std::time_t s = static_cast<std::time_t>(std::floor(t));
  std::tm tm{};
  gmtime_r(&s, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

int fail(const Error& error) {
  std::cerr << "health: " << error.localizedDescription() << std::endl;
  return 1;
}

std::optional<SMSample> sampleFrom(const Value& v, std::string& why) {
  const Dictionary* d = v.asDictionary();
  if (!d) return why = "a sample is not an object", std::nullopt;
  SMSample s;
  s.uuid = Uuid::random();
  s.type = (*d)["type"].stringValue();
  const std::string kind = (*d)["kind"].stringValue("quantity");
  s.kind = kind == "category"      ? SMSampleKind::Category
           : kind == "workout"     ? SMSampleKind::Workout
           : kind == "correlation" ? SMSampleKind::Correlation
           : kind == "document"    ? SMSampleKind::Document
                                   : SMSampleKind::Quantity;
  if (kind != "quantity" && kind != "category" && kind != "workout" && kind != "correlation" && kind != "document")
    return why = "no sample kind " + kind, std::nullopt;
  if (d->contains("uuid")) {
    auto given = Uuid::parse((*d)["uuid"].stringValue());
    if (!given) return why = "a sample's uuid does not read", std::nullopt;
    s.uuid = *given;
  }
  s.device = (*d)["device"].stringValue();
  if (const Array* members = (*d)["members"].asArray())
    for (const Value& m : *members) {
      auto member = Uuid::parse(m.stringValue());
      if (!member) return why = "a correlation member does not read", std::nullopt;
      s.objects.push_back(*member);
    }
  // A document's bytes: a text as it stands, or a route's locations ([date, latitude,
  // longitude, altitude, horizontal and vertical accuracy, course, speed] each) or a
  // heartbeat sequence's beats ([date, bpm] each) as a binary property list.
  if (d->contains("text")) s.document = dataFromString((*d)["text"].stringValue());
  for (const char* list : {"locations", "beats"})
    if (const Array* rows = (*d)[list].asArray()) {
      auto encoded = plist::encode(Value(*rows), plist::Format::Binary);
      if (!encoded.ok()) return why = std::string("a sample's ") + list + " do not read", std::nullopt;
      s.document = *encoded;
    }
  auto start = parseDate((*d)["start"]);
  auto end = d->contains("end") ? parseDate((*d)["end"]) : start;
  if (s.type.empty() || !start || !end || *end < *start) return why = "a sample needs a type and dates in order", std::nullopt;
  s.startDate = *start;
  s.endDate = *end;
  const Value& value = (*d)["value"];
  s.value = value.isInteger() ? static_cast<double>(value.int64Value()) : value.doubleValue();
  if (!std::isfinite(s.value)) return why = "a sample's value is not a number", std::nullopt;
  s.unit = (*d)["unit"].stringValue();
  s.categoryValue = (*d)["categoryValue"].int64Value();
  if (const Dictionary* m = (*d)["metadata"].asDictionary())
    for (const auto& [k, mv] : *m) s.metadata[k] = mv.stringValue();
  return s;
}

Status save(SMHealthStore& store, const std::vector<SMSample>& samples) {
  auto r = store.client().call(I::kSaveSamples, samples);
  if (!r.ok()) return r.error();
  return platform::ok();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  auto store = SMHealthStore::create();
  const std::string& command = args[0];
  if (command == "add" && args.size() >= 4) {
    Dictionary d{{"type", Value(args[1])}, {"unit", Value(args[3])}};
    try {
      d.set("value", Value(std::stod(args[2])));
    } catch (...) {
      return usage();
    }
    double now = std::floor(platform::runClockNow());
    d.set("start", Value(now));
    for (std::size_t i = 4; i + 1 < args.size(); i += 2) {
      if (args[i] == "--start") d.set("start", Value(args[i + 1]));
      else if (args[i] == "--end") d.set("end", Value(args[i + 1]));
      else if (args[i] == "--category") {
        d.set("kind", Value("category"));
        d.set("categoryValue", Value(static_cast<std::int64_t>(std::atoll(args[i + 1].c_str()))));
      } else return usage();
    }
    std::string why;
    auto sample = sampleFrom(Value(d), why);
    if (!sample) {
      std::cerr << "health: " << why << std::endl;
      return 64;
    }
    if (auto saved = save(*store, {*sample}); !saved) return fail(saved.error());
    std::cout << sample->uuid.string() << std::endl;
    return 0;
  }
  if (command == "list" && args.size() <= 2) {
    std::vector<std::string> types;
    if (args.size() == 2) {
      types.push_back(args[1]);
    } else {
      auto ranges = store->client().call(I::kDateRanges);
      if (!ranges.ok()) return fail(ranges.error());
      for (const auto& [type, range] : *ranges) types.push_back(type);
    }
    for (const std::string& type : types) {
      auto samples = store->readSamples(type, SMPredicate{}, 0, 0);
      if (!samples.ok()) return fail(samples.error());
      for (const SMSample* s = samples->data(); s != samples->data() + samples->size(); ++s) {
        std::printf("%s %s %g %s %s %s %s\n", s->uuid.string().c_str(), s->type.c_str(), s->value,
                    s->unit.empty() ? "-" : s->unit.c_str(), isoDate(s->startDate).c_str(), isoDate(s->endDate).c_str(),
                    s->source.c_str());
      }
    }
    return 0;
  }
  if (command == "delete" && args.size() >= 2) {
    std::vector<Uuid> uuids;
    for (std::size_t i = 1; i < args.size(); ++i) {
      auto u = Uuid::parse(args[i]);
      if (!u) return usage();
      uuids.push_back(*u);
    }
    auto removed = store->client().call(I::kDeleteSamples, uuids);
    if (!removed.ok()) return fail(removed.error());
    std::cout << "deleted " << *removed << std::endl;
    return 0;
  }
  if (command == "load" && args.size() == 2) {
    auto bytes = files::readFile(args[1]);
    if (!bytes.ok()) {
      std::cerr << "health: " << args[1] << ": " << bytes.error().localizedDescription() << std::endl;
      return 65;
    }
    auto fixture = json::decode(stringFromData(*bytes));
    if (!fixture.ok() || !fixture->isDictionary()) {
      std::cerr << "health: " << args[1] << " is not a JSON object" << std::endl;
      return 65;
    }
    std::vector<SMSample> samples;
    std::string why;
    if (const Array* list = (*fixture)["samples"].asArray()) {
      for (const Value& v : *list) {
        auto s = sampleFrom(v, why);
        if (!s) {
          std::cerr << "health: " << args[1] << ": " << why << "; nothing was stored" << std::endl;
          return 65;
        }
        samples.push_back(*s);
      }
    }
    if (const Array* list = (*fixture)["series"].asArray()) {
      for (const Value& v : *list) {
        auto start = parseDate(v["start"]);
        const std::int64_t count = v["count"].int64Value();
        const double every = v["every"].isInteger() ? static_cast<double>(v["every"].int64Value()) : v["every"].doubleValue();
        const double low = v["low"].isInteger() ? static_cast<double>(v["low"].int64Value()) : v["low"].doubleValue();
        const double high = v["high"].isInteger() ? static_cast<double>(v["high"].int64Value()) : v["high"].doubleValue();
        if (!start || v["type"].stringValue().empty() || count < 1 || count > 1'000'000 || !(every > 0)) {
          std::cerr << "health: " << args[1] << ": a series needs a type, a start, a count and a spacing; nothing was stored"
                    << std::endl;
          return 65;
        }
        for (std::int64_t i = 0; i < count; ++i) {
          const double at = *start + static_cast<double>(i) * every;
          const double phase = std::fmod(at, 86400.0) / 86400.0;
          const double value = std::round(low + (high - low) * (0.5 - 0.5 * std::cos(2 * M_PI * phase)));
          samples.push_back(SMSample::quantity(v["type"].stringValue(), value, v["unit"].stringValue(), at, at));
        }
      }
    }
    if (auto saved = save(*store, samples); !saved) return fail(saved.error());
    std::cout << "stored " << samples.size() << " samples" << std::endl;
    return 0;
  }
  // The Medical ID and the characteristics, as JSON.
  if (command == "medical-id" && args.size() == 1) {
    auto r = store->client().call(I::kMedicalID);
    if (!r.ok()) return fail(r.error());
    if (!*r) {
      std::cout << "no Medical ID" << std::endl;
      return 0;
    }
    { auto text = json::encode(Value((*r)->toDictionary())); std::cout << (text.ok() ? *text : std::string("{}")) << std::endl; }
    return 0;
  }
  if (command == "medical-id" && args.size() == 3 && args[1] == "set") {
    auto bytes = files::readFile(args[2]);
    auto record = bytes.ok() ? json::decode(stringFromData(*bytes)) : Result<Value>(bytes.error());
    const auto read = record.ok() && record->asDictionary() ? SMMedicalIDData::fromDictionary(*record->asDictionary())
                                                            : std::nullopt;
    if (!read) {
      std::cerr << "health: " << args[2] << " is not a Medical ID record" << std::endl;
      return 65;
    }
    auto r = store->client().call(I::kSaveMedicalID, *read);
    if (!r.ok()) return fail(r.error());
    std::cout << "Medical ID saved" << std::endl;
    return 0;
  }
  if (command == "medical-id" && args.size() == 2 && args[1] == "delete") {
    auto r = store->client().call(I::kDeleteMedicalID);
    if (!r.ok()) return fail(r.error());
    std::cout << (*r ? "Medical ID deleted" : "no Medical ID to delete") << std::endl;
    return 0;
  }
  if (command == "source-order" && args.size() == 2) {
    auto r = store->client().call(I::kOrderedSources, args[1]);
    if (!r.ok()) return fail(r.error());
    for (const std::string& source : *r) std::cout << source << std::endl;
    return 0;
  }
  if (command == "details" && args.size() == 2) {
    auto samples = store->readSamples(args[1], SMPredicate{}, 0, 0);
    if (!samples.ok()) return fail(samples.error());
    for (const SMSample& s : *samples) {
      std::printf("%s %s %g %s %s %s %s members=%zu", s.uuid.string().c_str(), s.type.c_str(), s.value,
                  s.unit.empty() ? "-" : s.unit.c_str(), isoDate(s.startDate).c_str(), isoDate(s.endDate).c_str(),
                  s.source.c_str(), s.objects.size());
      for (const auto& [key, value] : s.metadata) std::printf(" %s=%s", key.c_str(), value.c_str());
      std::printf("\n");
    }
    return 0;
  }
  if (command == "authorizations" && args.size() == 2) {
    auto r = store->client().call(I::kAuthorizationRecords, args[1]);
    if (!r.ok()) return fail(r.error());
    for (const auto& [app, status] : *r) std::cout << app << " " << status << std::endl;
    return 0;
  }
  if (command == "characteristics" && args.size() == 1) {
    auto r = store->client().call(I::kCharacteristics);
    if (!r.ok()) return fail(r.error());
    { auto text = json::encode(Value(r->toDictionary())); std::cout << (text.ok() ? *text : std::string("{}")) << std::endl; }
    return 0;
  }
  if (command == "characteristics" && args.size() == 2) {
    auto record = json::decode(args[1]);
    if (!record.ok() || !record->asDictionary()) {
      std::cerr << "health: the characteristics are a JSON object" << std::endl;
      return 65;
    }
    auto r = store->client().call(I::kSetCharacteristics, SMCharacteristics::fromDictionary(*record->asDictionary()));
    if (!r.ok()) return fail(r.error());
    std::cout << "characteristics stored" << std::endl;
    return 0;
  }
  if (command == "ranges" && args.size() == 1) {
    auto ranges = store->client().call(I::kDateRanges);
    if (!ranges.ok()) return fail(ranges.error());
    for (const auto& [type, range] : *ranges)
      std::printf("%s %s %s\n", type.c_str(), isoDate(range.startDate).c_str(), isoDate(range.endDate).c_str());
    return 0;
  }
  if (command == "daily" && args.size() == 3) {
    const int days = std::atoi(args[2].c_str());
    if (days < 1 || days > 3660) return usage();
    const double end = std::floor(platform::runClockNow());
    const double start = end - 86400.0 * days;
    const char* zone = std::getenv("TZ");
    // Days start at local midnight of the zone the statistics are cut in.
    std::time_t first = static_cast<std::time_t>(start);
    std::tm tm{};
    if (zone && *zone) localtime_r(&first, &tm); else gmtime_r(&first, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const double anchor = static_cast<double>(zone && *zone ? std::mktime(&tm) : timegm(&tm));
    auto stats = store->client().call(I::kStatisticsCollection, args[1], SMPredicate{},
                                      std::int64_t{kSMStatisticsAverage | kSMStatisticsMin | kSMStatisticsMax}, anchor,
                                      std::int64_t{1}, std::int64_t{1}, std::string(zone && *zone ? zone : "UTC"), start, end);
    if (!stats.ok()) return fail(stats.error());
    for (const SMStatistics& s : *stats) {
      std::printf("%s %lld avg=%.1f min=%g max=%g\n", isoDate(s.startDate).c_str(), static_cast<long long>(s.count),
                  s.average.value_or(0), s.minimum.value_or(0), s.maximum.value_or(0));
    }
    return 0;
  }
  if (command == "goal" && (args.size() == 2 || (args.size() == 4 && args[2] == "--start"))) {
    double kcal = 0;
    try {
      std::size_t used = 0;
      kcal = std::stod(args[1], &used);
      if (used != args[1].size()) return usage();
    } catch (...) {
      return usage();
    }
    // A goal that is not a positive number would make every ring a division by nothing.
    if (!std::isfinite(kcal) || kcal <= 0 || kcal > 100000) {
      std::cerr << "health: a move goal is a positive number of kilocalories" << std::endl;
      return 64;
    }
    std::optional<double> at = std::floor(platform::runClockNow());
    if (args.size() == 4) at = parseDate(Value(args[3]));
    if (!at) return usage();
    auto sample = SMSample::quantity(kSMMoveGoalType, kcal, "kcal", *at, *at);
    if (auto saved = save(*store, {sample}); !saved) return fail(saved.error());
    std::cout << sample.uuid.string() << std::endl;
    return 0;
  }
  if (command == "first-weekday" && args.size() == 2) {
    const std::string& n = args[1];
    if (n.size() != 1 || n[0] < '1' || n[0] > '7') {
      std::cerr << "health: the fitness week starts on a day from 1 (Sunday) to 7 (Saturday)" << std::endl;
      return 64;
    }
    auto set = UserDefaults::shared().setAppValue(kSMFirstDayOfFitnessWeekKey, Value(static_cast<std::int64_t>(n[0] - '0')),
                                                  kHKSettingsDomain);
    if (!set.ok()) return fail(set.error());
    if (notify::post(kSMFirstDayOfFitnessWeekDidChangeNotification) != notify::StatusCode::Ok) {
      std::cerr << "health: the change was kept but could not be announced" << std::endl;
      return 1;
    }
    return 0;
  }
  if (command == "rings" && (args.size() == 2 || (args.size() == 4 && args[2] == "--now"))) {
    const int days = std::atoi(args[1].c_str());
    if (days < 1 || days > 3660) return usage();
    std::optional<double> now = std::floor(platform::runClockNow());
    if (args.size() == 4) now = parseDate(Value(args[3]));
    if (!now) return usage();
    const char* tz = std::getenv("TZ");
    const std::string zone = tz && *tz ? tz : "UTC";
    const std::int64_t last = SMCacheIndexForDate(*now, zone);
    auto found = store->client().call(I::kActivitySummaries, last - days + 1, last, zone);
    if (!found.ok()) return fail(found.error());
    for (const SMActivitySummary& s : *found) {
      std::printf("%s move=%.0f/%.0f exercise=%.0f/%.0f stand=%.0f/%.0f steps=%.0f\n",
                  isoDate(static_cast<double>(s.cacheIndex) * 86400.0).substr(0, 10).c_str(), s.activeEnergy,
                  s.activeEnergyGoal, s.exerciseMinutes, s.exerciseGoal, s.standHours, s.standGoal, s.steps);
    }
    return 0;
  }
  if (command == "object-access" && (args.size() == 2 || args.size() == 4)) {
    auto object = Uuid::parse(args[1]);
    if (!object) return usage();
    if (args.size() == 4) {
      if (args[3] != "1" && args[3] != "2") return usage();
      auto set = store->client().call(I::kSetObjectAuthorization, args[2], *object, std::int64_t{args[3] == "2" ? 2 : 1});
      if (!set.ok()) return fail(set.error());
      return 0;
    }
    auto r = store->client().call(I::kObjectAuthorizationRecords, *object);
    if (!r.ok()) return fail(r.error());
    for (const auto& [app, status] : *r) std::cout << app << " " << status << std::endl;
    return 0;
  }
  if (command == "authorize" && args.size() == 4) {
    const std::string& how = args[3];
    if (how != "read" && how != "write" && how != "both" && how != "none") return usage();
    auto set = store->client().call(I::kSetAuthorization, args[1], args[2], how == "read" || how == "both",
                                    how == "write" || how == "both");
    if (!set.ok()) return fail(set.error());
    return 0;
  }
  return usage();
}
