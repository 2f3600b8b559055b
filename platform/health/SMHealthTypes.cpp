/*
 * Converts samples, predicates, statistics and activity summaries to and from dictionaries, and
 * maps moments to numbered local days through ICU. The readers check what they take in and answer
 * nullopt for the whole record when a required field fails. Sample batches use the per-sample
 * conversion, then a binary property list. The day functions share two helpers that turn a date
 * into a day number and back; calendars are opened per call, so no state is kept between calls.
 */
#include "platform/health/SMHealthTypes.h"

#include <unicode/ucal.h>

#include <cctype>
#include <cmath>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/PropertyList.h"

namespace platform::health {

namespace {

// Takes a double or an integer, as a whole number may arrive as either. NaN is refused here
// because a later test such as end < start would be false for it and let the record through.
std::optional<double> finite(const Value& value) {
  auto d = value.asDouble();
  if (!d && value.isInteger()) d = static_cast<double>(value.int64Value());
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

Value optionalNumber(const std::optional<double>& d) { return d ? Value(*d) : Value(); }

}  // namespace

SMSample SMSample::quantity(std::string type, double value, std::string unit, double start, double end) {
  SMSample s;
  s.uuid = Uuid::random();
  s.type = std::move(type);
  s.kind = SMSampleKind::Quantity;
  s.value = value;
  s.unit = std::move(unit);
  s.startDate = start;
  s.endDate = end;
  return s;
}

// Fields at their defaults are left out: a batch of quantities carries only what differs.
Dictionary SMSample::toDictionary() const {
  Dictionary d{{"uuid", Value(uuid.string())}, {"type", Value(type)}, {"startDate", Value(startDate)}};
  // fromDictionary gives the start back as the end when this key is absent. Whatever is skipped
  // here must have the same default in the reader.
  if (endDate != startDate) d.set("endDate", Value(endDate));
  if (kind != SMSampleKind::Quantity) d.set("kind", Value(static_cast<std::int64_t>(kind)));
  if (value != 0) d.set("value", Value(value));
  if (!unit.empty()) d.set("unit", Value(unit));
  if (categoryValue != 0) d.set("categoryValue", Value(categoryValue));
  if (!source.empty()) d.set("source", Value(source));
  if (!device.empty()) d.set("device", Value(device));
  if (anchor != 0) d.set("anchor", Value(anchor));
  if (!objects.empty()) {
    Array list;
    for (const Uuid& u : objects) list.push_back(Value(u.string()));
    d.set("objects", Value(std::move(list)));
  }
  if (!document.empty()) d.set("document", Value(document));
  if (!metadata.empty()) {
    Dictionary m;
    for (const auto& [k, v] : metadata) m.set(k, Value(v));
    d.set("metadata", Value(std::move(m)));
  }
  return d;
}

std::optional<SMSample> SMSample::fromDictionary(const Dictionary& d) {
  SMSample s;
  auto uuid = Uuid::parse(d["uuid"].stringValue());
  if (!uuid || uuid->isNull()) return std::nullopt;
  s.uuid = *uuid;
  s.type = d["type"].stringValue();
  if (s.type.empty()) return std::nullopt;
  // An absent kind means Quantity. One that is present but no integer becomes -1 and fails the
  // range check, which must come before the cast and must grow if a kind is added after Document.
  const std::int64_t kind = d.contains("kind") ? d["kind"].int64Value(-1) : 0;
  if (kind < 0 || kind > static_cast<std::int64_t>(SMSampleKind::Document)) return std::nullopt;
  s.kind = static_cast<SMSampleKind>(kind);
  auto start = finite(d["startDate"]);
  // With start 100, no end gives 100..100, end 160 gives 100..160, and end 90 refuses the record.
  auto end = d.contains("endDate") ? finite(d["endDate"]) : start;
  if (!start || !end || *end < *start) return std::nullopt;
  s.startDate = *start;
  s.endDate = *end;
  if (d.contains("value")) {
    auto value = finite(d["value"]);
    if (!value) return std::nullopt;
    s.value = *value;
  }
  s.unit = d["unit"].stringValue();
  s.categoryValue = d["categoryValue"].int64Value();
  s.source = d["source"].stringValue();
  s.device = d["device"].stringValue();
  s.anchor = d["anchor"].int64Value();
  if (const Array* list = d["objects"].asArray()) {
    for (const Value& v : *list) {
      auto u = Uuid::parse(v.stringValue());
      if (!u) return std::nullopt;
      s.objects.push_back(*u);
    }
  }
  if (const Data* bytes = d["document"].asData()) s.document = *bytes;
  if (const Dictionary* m = d["metadata"].asDictionary()) {
    for (const auto& [k, v] : *m) {
      if (!v.isString()) return std::nullopt;
      s.metadata[k] = v.stringValue();
    }
  }
  return s;
}

// Keeps the order of the samples. A failed encoding shows only as empty Data.
Data encodeSamples(const std::vector<SMSample>& samples) {
  Array records;
  records.reserve(samples.size());
  for (const SMSample& s : samples) records.push_back(Value(s.toDictionary()));
  auto encoded = plist::encode(Value(std::move(records)), plist::Format::Binary);
  return encoded.ok() ? *encoded : Data{};
}

// One bad record drops the batch: 500 records with one lacking its type give nullopt, not 499
// samples, so a partial batch never passes for a full one.
std::optional<std::vector<SMSample>> decodeSamples(const Data& bytes) {
  auto decoded = plist::decode(bytes);
  if (!decoded.ok()) return std::nullopt;
  const Array* records = decoded->asArray();
  if (!records) return std::nullopt;
  std::vector<SMSample> out;
  out.reserve(records->size());
  for (const Value& v : *records) {
    const Dictionary* d = v.asDictionary();
    if (!d) return std::nullopt;
    auto s = SMSample::fromDictionary(*d);
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

SMPredicate SMPredicate::matching(const SMPredicate& other) const {
  SMPredicate p = *this;
  // The later start and the earlier end win, and a side set in only one predicate is taken as it
  // is: 100..200 matched with 150..300 gives 150..200.
  if (other.startDate) p.startDate = p.startDate ? std::max(*p.startDate, *other.startDate) : *other.startDate;
  if (other.endDate) p.endDate = p.endDate ? std::min(*p.endDate, *other.endDate) : *other.endDate;
  if (other.categoryValue) {
    // The comparison has a default and cannot show whether it was set, so it is copied only along
    // with its value.
    p.categoryValue = other.categoryValue;
    p.categoryComparison = other.categoryComparison;
  }
  if (other.source) p.source = other.source;
  if (other.device) p.device = other.device;
  if (other.metadataKey) {
    p.metadataKey = other.metadataKey;
    p.metadataValue = other.metadataValue;
  }
  if (!other.uuids.empty()) p.uuids = other.uuids;
  if (other.afterEndDate) {
    // Date and anchor form one position and move together, even when the other anchor is unset; an
    // old anchor must not stay beside a new date.
    p.afterEndDate = other.afterEndDate;
    p.afterAnchor = other.afterAnchor;
  }
  return p;
}

Dictionary SMPredicate::toDictionary() const {
  Dictionary d;
  if (startDate) d.set("startDate", Value(*startDate));
  if (endDate) d.set("endDate", Value(*endDate));
  if (categoryValue) {
    d.set("categoryValue", Value(*categoryValue));
    d.set("categoryComparison", Value(static_cast<std::int64_t>(categoryComparison)));
  }
  if (source) d.set("source", Value(*source));
  if (device) d.set("device", Value(*device));
  if (metadataKey) d.set("metadataKey", Value(*metadataKey));
  if (metadataValue) d.set("metadataValue", Value(*metadataValue));
  if (!uuids.empty()) {
    Array list;
    for (const Uuid& u : uuids) list.push_back(Value(u.string()));
    d.set("uuids", Value(std::move(list)));
  }
  if (afterEndDate) d.set("afterEndDate", Value(*afterEndDate));
  if (afterAnchor) d.set("afterAnchor", Value(*afterAnchor));
  return d;
}

std::optional<SMPredicate> SMPredicate::fromDictionary(const Dictionary& d) {
  SMPredicate p;
  // Walks the keys present instead of asking for known ones, so a condition that cannot be read
  // refuses the predicate. Dropping it would widen the query.
  for (const auto& [key, value] : d) {
    if (key == "startDate" || key == "endDate") {
      auto date = finite(value);
      if (!date) return std::nullopt;
      (key == "startDate" ? p.startDate : p.endDate) = *date;
    } else if (key == "afterEndDate") {
      auto date = finite(value);
      if (!date) return std::nullopt;
      p.afterEndDate = *date;
    } else if (key == "afterAnchor") {
      if (!value.isInteger()) return std::nullopt;
      p.afterAnchor = value.int64Value();
    } else if (key == "categoryValue") {
      if (!value.isInteger()) return std::nullopt;
      p.categoryValue = value.int64Value();
    } else if (key == "categoryComparison") {
      const std::int64_t c = value.int64Value(-1);
      if (c != static_cast<std::int64_t>(SMComparison::Equal) && c != static_cast<std::int64_t>(SMComparison::NotEqual))
        return std::nullopt;
      p.categoryComparison = static_cast<SMComparison>(c);
    } else if (key == "source" || key == "device" || key == "metadataKey" || key == "metadataValue") {
      if (!value.isString()) return std::nullopt;
      (key == "source"        ? p.source
       : key == "device"      ? p.device
       : key == "metadataKey" ? p.metadataKey
                              : p.metadataValue) = value.stringValue();
    } else if (key == "uuids") {
      const Array* list = value.asArray();
      if (!list) return std::nullopt;
      for (const Value& v : *list) {
        auto u = Uuid::parse(v.stringValue());
        if (!u) return std::nullopt;
        p.uuids.push_back(*u);
      }
    } else {
      return std::nullopt;  // a key this store does not know would be silently ignored otherwise
    }
  }
  // Fields that depend on another are checked after the loop, as their keys may come in either
  // order.
  if (p.metadataValue && !p.metadataKey) return std::nullopt;
  if (p.afterAnchor && !p.afterEndDate) return std::nullopt;
  return p;
}

Dictionary SMStatistics::toDictionary() const {
  return Dictionary{{"startDate", Value(startDate)}, {"endDate", Value(endDate)},   {"count", Value(count)},
                    {"average", optionalNumber(average)}, {"minimum", optionalNumber(minimum)},
                    {"maximum", optionalNumber(maximum)}, {"sum", optionalNumber(sum)}};
}

std::optional<SMStatistics> SMStatistics::fromDictionary(const Dictionary& d) {
  SMStatistics s;
  auto start = finite(d["startDate"]);
  auto end = finite(d["endDate"]);
  if (!start || !end) return std::nullopt;
  s.startDate = *start;
  s.endDate = *end;
  s.count = d["count"].int64Value();
  // Unlike the dates, a figure that is null, missing or not finite only becomes unset and does not
  // refuse the record.
  s.average = finite(d["average"]);
  s.minimum = finite(d["minimum"]);
  s.maximum = finite(d["maximum"]);
  s.sum = finite(d["sum"]);
  return s;
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day comes last in its year. For 1970-01-01, y = 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are shifted to round down: y = -1
  // gives era -1 and yoe 399, keeping yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Five months from March make 153 days, which this spreads in whole numbers: (153 + 2) / 5 = 31
  // days precede April, (306 + 2) / 5 = 61 precede May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days before dividing by 365. The last term matters on an era's final day: doe
  // 146096 gives 145999 / 365 = 399, where 146000 would give year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Owns one ICU handle and closes it on leaving scope; a copy would close it twice. cal is null
// when opening failed, so test it before use.
struct Calendar {
  explicit Calendar(const std::string& timeZone) {
    std::u16string zone(timeZone.begin(), timeZone.end());
    UErrorCode status = U_ZERO_ERROR;
    cal = ucal_open(reinterpret_cast<const UChar*>(zone.c_str()), static_cast<int32_t>(zone.size()), "en_US_POSIX",
                    UCAL_GREGORIAN, &status);
    if (U_FAILURE(status)) cal = nullptr;
  }
  ~Calendar() {
    if (cal) ucal_close(cal);
  }
  Calendar(const Calendar&) = delete;
  Calendar& operator=(const Calendar&) = delete;
  UCalendar* cal = nullptr;
};

}  // namespace

bool SMIsKnownTimeZone(const std::string& timeZone) {
  if (timeZone.empty() || timeZone.size() > 64) return false;
  std::u16string zone(timeZone.begin(), timeZone.end());
  UChar canonical[128];
  UBool system = false;
  UErrorCode status = U_ZERO_ERROR;
  // The system flag decides: ICU also accepts custom offsets such as GMT+03:00 but does not report
  // them as system zones, so they are refused. The canonical name is not used.
  ucal_getCanonicalTimeZoneID(reinterpret_cast<const UChar*>(zone.c_str()), static_cast<int32_t>(zone.size()), canonical,
                              128, &system, &status);
  return U_SUCCESS(status) && system;
}

std::int64_t SMCacheIndexForDate(double t, const std::string& timeZone) {
  Calendar c(timeZone);
  if (!c.cal || !std::isfinite(t)) return static_cast<std::int64_t>(std::floor(t / 86400.0));
  UErrorCode e = U_ZERO_ERROR;
  ucal_setMillis(c.cal, t * 1000.0, &e);
  const int32_t year = ucal_get(c.cal, UCAL_EXTENDED_YEAR, &e);
  const int32_t month = ucal_get(c.cal, UCAL_MONTH, &e) + 1;
  const int32_t day = ucal_get(c.cal, UCAL_DATE, &e);
  // Falls back to UTC days. floor keeps times before 1970 in their own day: t = -1 gives -1, where
  // truncation would give 0.
  if (U_FAILURE(e)) return static_cast<std::int64_t>(std::floor(t / 86400.0));
  // Only the local date counts: t = 0 in America/New_York is still 1969-12-31, so the index is -1,
  // while in UTC it is 0.
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

namespace {
double startWith(UCalendar* cal, std::int64_t index) {
  std::int64_t y = 0;
  unsigned m = 1, d = 1;
  civilFromDays(index, y, m, d);
  if (!cal) return static_cast<double>(index) * 86400.0;
  UErrorCode e = U_ZERO_ERROR;
  // Clears the time of day a fresh calendar holds and the fields left by an earlier call; minutes
  // and seconds are not set below and would otherwise remain.
  ucal_clear(cal);
  ucal_set(cal, UCAL_EXTENDED_YEAR, static_cast<int32_t>(y));
  ucal_set(cal, UCAL_MONTH, static_cast<int32_t>(m - 1));
  ucal_set(cal, UCAL_DATE, static_cast<int32_t>(d));
  ucal_set(cal, UCAL_HOUR_OF_DAY, 0);
  const double millis = ucal_getMillis(cal, &e);
  if (U_FAILURE(e)) return static_cast<double>(index) * 86400.0;
  return millis / 1000.0;
}
}  // namespace

// A day's end is the start of index + 1, not 86400 seconds later: across a one-hour clock change
// the starts lie 82800 or 90000 seconds apart.
double SMStartOfCacheIndex(std::int64_t index, const std::string& timeZone) {
  Calendar c(timeZone);
  return startWith(c.cal, index);
}

std::vector<double> SMStartsOfCacheIndices(std::int64_t first, std::size_t count, const std::string& timeZone) {
  Calendar c(timeZone);
  std::vector<double> out;
  out.reserve(count);
  // Reusing the calendar works because startWith clears it each time. The last day's end is not
  // included.
  for (std::size_t i = 0; i < count; ++i) out.push_back(startWith(c.cal, first + static_cast<std::int64_t>(i)));
  return out;
}

SMPredicate SMPredicateForDaysBetween(std::int64_t first, std::int64_t last, const std::string& timeZone) {
  // The end is the midnight after the last day, so 0..0 in UTC runs from 0 to 86400.
  return SMPredicate::between(SMStartOfCacheIndex(first, timeZone), SMStartOfCacheIndex(last + 1, timeZone));
}

Dictionary SMActivitySummary::toDictionary() const {
  return Dictionary{{"cacheIndex", Value(cacheIndex)},
                    {"activeEnergy", Value(activeEnergy)},
                    {"activeEnergyGoal", Value(activeEnergyGoal)},
                    {"exerciseMinutes", Value(exerciseMinutes)},
                    {"exerciseGoal", Value(exerciseGoal)},
                    {"standHours", Value(standHours)},
                    {"standGoal", Value(standGoal)},
                    {"steps", Value(steps)}};
}

std::optional<SMActivitySummary> SMActivitySummary::fromDictionary(const Dictionary& d) {
  if (!d["cacheIndex"].isInteger()) return std::nullopt;
  SMActivitySummary s;
  s.cacheIndex = d["cacheIndex"].int64Value();
  for (auto [key, field] : {std::pair{"activeEnergy", &s.activeEnergy}, std::pair{"activeEnergyGoal", &s.activeEnergyGoal},
                            std::pair{"exerciseMinutes", &s.exerciseMinutes}, std::pair{"exerciseGoal", &s.exerciseGoal},
                            std::pair{"standHours", &s.standHours}, std::pair{"standGoal", &s.standGoal},
                            std::pair{"steps", &s.steps}}) {
    // A missing field refuses the summary, so the default goals never pass for sent ones;
    // toDictionary therefore writes zeros too.
    auto v = finite(d[key]);
    if (!v || *v < 0) return std::nullopt;
    *field = *v;
  }
  return s;
}

std::string SMSourceDisplayName(const std::string& bundleIdentifier) {
  if (bundleIdentifier.empty()) return "Unknown Source";
  if (auto installed = appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(bundleIdentifier);
      installed && !installed->localizedName.empty() && installed->localizedName != bundleIdentifier)
    return installed->localizedName;
  // With no dot, npos + 1 wraps to 0 and the whole identifier is used. One ending in a dot leaves
  // nothing and gives "Unknown Source".
  const std::string last = bundleIdentifier.substr(bundleIdentifier.rfind('.') + 1);
  // Hyphens, underscores and a capital after a small letter start a word; each word's
  // first letter is a capital.
  std::string out;
  bool wordStart = true;
  char before = 0;
  for (char c : last) {
    const bool separator = c == '-' || c == '_';
    if (separator) {
      wordStart = true;
    } else {
      // stepCounter becomes "Step Counter", but HTTPServer stays whole. The casts are needed
      // because the ctype functions are undefined for most negative values.
      const bool hump = std::isupper(static_cast<unsigned char>(c)) && std::islower(static_cast<unsigned char>(before));
      // Adding the space before a word, not at the separator, gives step--counter one space and
      // -step none in front.
      if ((wordStart || hump) && !out.empty()) out += ' ';
      out += (wordStart || hump) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      wordStart = false;
    }
    before = c;
  }
  return out.empty() ? std::string("Unknown Source") : out;
}

}  // namespace platform::health
