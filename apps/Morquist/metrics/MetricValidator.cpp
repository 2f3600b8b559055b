/*
 * Turns metric reports into the dictionaries and lists that the pages read. A report's identifier
 * picks a row of a table; decode then builds a record from the payload, stores its dictionary as
 * the page, logs it and passes it to the conversion for that identifier. The conversions read the
 * page just stored, so they must come after it, and they refill the record lists with scaled
 * copies. The number helpers change a value only if it converts without loss. A mutex guards the
 * pointer to the shared store, not the store's contents.
 */
#include "apps/Morquist/metrics/MetricValidator.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>

#include "apps/Morquist/records/GsmRecords.h"
#include "apps/Morquist/records/LteRecords.h"
#include "apps/Morquist/records/NasRecords.h"
#include "apps/Morquist/records/UmtsRecords.h"

namespace morquist {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using platform::ValueType;
using records::CellularRecord;
using records::RecordDescriptor;

namespace {

std::mutex validatorLock;
// Callers hold validatorLock while they use the reference. It is returned by reference so that
// they can also replace the pointer.
std::shared_ptr<MetricValidator>& sharedStore() {
  static std::shared_ptr<MetricValidator> store;
  return store;
}

// ---- Kinds of value ---------------------------------------------------------------------

std::optional<std::int64_t> exactInt64(const Value& v) {
  // Gives a number only when nothing is lost. 7.0 gives 7, while 2.5, text, a Bool or an unsigned
  // value above the signed maximum gives nothing.
  if (v.type() == ValueType::Int) return v.int64Value();
  if (v.type() == ValueType::UInt) {
    const std::uint64_t u = v.uint64Value();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.type() == ValueType::Double) {
    const double d = v.doubleValue();
    // The upper bound is excluded because 2^63 exists as a double but does not fit the integer,
    // while -2^63 fits. NaN and the infinities fail these comparisons, so the cast sees only
    // values in range.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Goes through exactInt64 first, so the same kinds are accepted, and then refuses what 32 bits
// cannot hold.
std::optional<std::int32_t> exactInt32(const Value& v) {
  auto i = exactInt64(v);
  if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(*i);
}

// Accepts a number only if the float converts back to the same value. The double 0.5 passes; the
// double 0.1 does not, because its nearest float differs.
std::optional<float> exactFloat(const Value& v) {
  if (v.type() == ValueType::Double) {
    const double d = v.doubleValue();
    const float f = static_cast<float>(d);
    if (static_cast<double>(f) == d) return f;
    return std::nullopt;
  }
  if (v.type() == ValueType::Int) {
    const std::int64_t i = v.int64Value();
    const float f = static_cast<float>(i);
    // The range test must come first, since casting a float of 2^63 or more to the signed type is
    // undefined. The integer 16777217 rounds to 16777216 as a float, so it fails the comparison
    // and is refused.
    if (std::fabs(f) < 9.2e18f && static_cast<std::int64_t>(f) == i) return f;
    return std::nullopt;
  }
  if (v.type() == ValueType::UInt) {
    const std::uint64_t u = v.uint64Value();
    const float f = static_cast<float>(u);
    // The limit lies just below 2^64 and protects the cast back in the same way.
    if (f < 1.8e19f && static_cast<std::uint64_t>(f) == u) return f;
  }
  return std::nullopt;
}

// A list of dictionaries keyed by text, or null.
const Array* listOfDictionaries(const Dictionary& d, const char* key) {
  // A missing key, a value that is no array and an array with one foreign element all give null,
  // which callers take as "leave the old list". An empty array is not null, so it empties the
  // list. The pointer is into the dictionary and lasts only while that value does.
  const Value* v = d.find(key);
  if (!v || !v->isArray()) return nullptr;
  for (const Value& e : *v->asArray())
    if (!e.isDictionary()) return nullptr;
  return v->asArray();
}


// A bandwidth code replaced by its bandwidth; a code the table lacks takes the key away.
void bandwidthOf(const std::map<std::int32_t, float>& table, Dictionary& entry, const char* key) {
  // With the table from the constructor, code 3 becomes 10.0 and code 9 removes the key. A missing
  // key or a value that is no exact 32-bit integer changes nothing.
  const Value* v = entry.find(key);
  if (!v) return;
  auto code = exactInt32(*v);
  if (!code) return;
  auto found = table.find(*code);
  if (found == table.end()) entry.erase(key);
  else entry.set(key, Value(found->second));
}

// Hundredths of a dB to dB: integers truncated toward zero, the float in single precision.
void hundredthOf(Dictionary& entry, const char* const (&integerKeys)[2], const char* floatKey) {
  // For example -9875 becomes -98 under an integer key, and -1050 becomes -10.5 under the float
  // key. Missing keys are not added.
  for (const char* key : integerKeys)
    if (const Value* v = entry.find(key)) {
      if (auto n = exactInt64(*v)) entry.set(key, Value(*n / 100));
    }
  if (const Value* v = entry.find(floatKey)) {
    if (auto f = exactFloat(*v)) entry.set(floatKey, Value(*f / 100.0f));
  }
}

// A level as an integer moved by an offset; a value of another kind stays as it was.
void offsetOf(Dictionary& entry, const char* key, std::int64_t offset) {
  // With an offset of -140, a level of 40 becomes -100.
  if (const Value* v = entry.find(key)) {
    if (auto n = exactInt64(*v)) entry.set(key, Value(*n + offset));
  }
}

// A quality in half steps from a base, in single precision.
void halfStepOf(Dictionary& entry, const char* key, float base) {
  // With a base of -19.5, a raw 20 becomes 20 * 0.5 - 19.5 = -9.5.
  if (const Value* v = entry.find(key)) {
    if (auto f = exactFloat(*v)) entry.set(key, Value(*f * 0.5f + base));
  }
}

// Values that identify the subscriber or hold the SIM's contents never reach a log.
bool isPrivateKey(const std::string& key) {
  // Names are compared exactly and with case. The ending "_addr" counts only with something before
  // it, so "ip_addr" is private and "_addr" alone is not. A new key of this sort has to be added
  // here, because redacted judges by the key and never by the value.
  static const char* const kPrivate[] = {"imsi", "tmsi", "p_tmsi", "m_tmsi", "guti", "content", "apn", "call_id"};
  for (const char* k : kPrivate)
    if (key == k) return true;
  return key.size() > 5 && key.compare(key.size() - 5, 5, "_addr") == 0;
}

// The texts the NAS page shows for the GUTI and the tracking areas: a dictionary as
// ["key": value, ...] in its own order ("[:]" when empty), a list as [a, b] ("[]"), text in
// double quotes, bytes as the pages show them.
void appendText(std::string& out, const Value& v) {
  // Calls itself for nested dictionaries and lists, adding to the same text. The buffer is large
  // enough for the seven-digit number and the two hex digits written into it.
  char number[64];
  switch (v.type()) {
    case ValueType::Dictionary: {
      const Dictionary& d = *v.asDictionary();
      if (d.empty()) {
        out += "[:]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& [key, value] : d) {
        // The separator goes before each entry but the first, so none is left hanging before the
        // closing bracket.
        if (!first) out += ", ";
        first = false;
        out += '"';
        out += key;
        out += "\": ";
        appendText(out, value);
      }
      out += ']';
      return;
    }
    case ValueType::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.asArray()) {
        if (!first) out += ", ";
        first = false;
        appendText(out, e);
      }
      out += ']';
      return;
    }
    case ValueType::Int:
      out += std::to_string(v.int64Value());
      return;
    case ValueType::UInt:
      out += std::to_string(v.uint64Value());
      return;
    case ValueType::Bool:
      out += v.boolValue() ? "true" : "false";
      return;
    case ValueType::Double:
      // No ".0" is added here, unlike in pageValueText: 10.0 reads 10 in this text and 10.0 in a
      // page cell.
      std::snprintf(number, sizeof number, "%.7g", v.doubleValue());
      out += number;
      return;
    case ValueType::String:
      out += '"';
      out += v.stringValue();
      out += '"';
      return;
    case ValueType::Data: {
      const platform::Data& data = *v.asData();
      out += '<';
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (i && i % 4 == 0) out += ' ';
        std::snprintf(number, sizeof number, "%02x", data[i]);
        out += number;
      }
      out += '>';
      return;
    }
    default:
      out += v.description();
      return;
  }
}

// Builds a masked copy and leaves the page itself as it was. A private key keeps its name but
// loses its whole value, nested contents included; other dictionaries and lists are searched to
// any depth.
Value redacted(const Value& v) {
  if (const Dictionary* d = v.asDictionary()) {
    Dictionary out;
    for (const auto& [k, value] : *d) out.set(k, isPrivateKey(k) ? Value("<private>") : redacted(value));
    return Value(std::move(out));
  }
  if (const Array* a = v.asArray()) {
    Array out;
    out.reserve(a->size());
    for (const Value& e : *a) out.push_back(redacted(e));
    return Value(std::move(out));
  }
  return v;
}

}  // namespace

// What a handled identifier does: its record class, page dictionary and log prefix.
struct MetricValidator::Case {
  std::int64_t id;
  // A pointer to a member rather than to an object, so that one static table works for whichever
  // store runs decode.
  PageDictionary MetricValidator::* page;
  const char* prefix;
  // False for the three metrics whose conversion handles the milliseconds itself: 0x3C4F6A,
  // 0x3CD30E and 0x3CD50D. Their log line therefore shows the raw number.
  bool convertTimestamp;  // the common step 4
};

// A null wrapper gives a store that is not connected to any reports, and a null stream means
// std::cout. The stream is kept as a plain pointer, so it must outlive the store.
std::shared_ptr<MetricValidator> MetricValidator::create(std::shared_ptr<OBMWrapper> wrapper, std::ostream* out) {
  auto store = std::make_shared<MetricValidator>(Private{}, wrapper, out ? out : &std::cout);
  // Listening starts before the store is the delegate: what arrives in between is
  // dropped; the start-up's query comes only after.
  if (wrapper) {
    wrapper->listen();
    wrapper->setDelegate(store);
  }
  return store;
}

// The lock is dropped while create runs, because the mutex is not recursive and a call that came
// back here on the same thread would block itself.
std::shared_ptr<MetricValidator> MetricValidator::sharedInstance() {
  {
    std::lock_guard guard(validatorLock);
    if (sharedStore()) return sharedStore();
  }
  auto made = create(OBMWrapper::sharedInstance());
  std::lock_guard guard(validatorLock);
  // Tested again because another thread may have put a store in place while the lock was free. The
  // first one stored wins, and callers get that one.
  if (!sharedStore()) sharedStore() = made;
  return sharedStore();
}

// Passing null clears the shared store, and the next sharedInstance call then makes a new one.
// Holders of the old pointer keep that store alive.
void MetricValidator::installShared(std::shared_ptr<MetricValidator> store) {
  std::lock_guard guard(validatorLock);
  sharedStore() = std::move(store);
}

MetricValidator::MetricValidator(Private, std::shared_ptr<OBMWrapper> wrapper, std::ostream* out)
    : wrapper_(std::move(wrapper)), out_(out) {
  // Codes outside 0 to 5 have no entry, and bandwidthOf then drops the key from the record.
  dlbwlookup_ = {{0, 1.4f}, {1, 3.0f}, {2, 5.0f}, {3, 10.0f}, {4, 15.0f}, {5, 20.0f}};
}

void MetricValidator::line(const std::string& text) { *out_ << text << std::endl; }

// Page contents should go to the log through this method, since line itself masks nothing.
std::string MetricValidator::logText(const Dictionary& dictionary) { return redacted(Value(dictionary)).description(); }

std::string MetricValidator::convertTimestamp(double milliseconds) {
  // One formatter per thread, made again when the device's zone changes.
  struct Formatter {
    std::unique_ptr<icu::SimpleDateFormat> format;
    icu::UnicodeString zone;
  };
  thread_local Formatter cached;
  // The host's zone is read on each call; this is how a change of zone is noticed although the
  // formatter is kept.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString zoneID;
  zone->getID(zoneID);
  if (!cached.format || cached.zone != zoneID) {
    UErrorCode status = U_ZERO_ERROR;
    cached.format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("yyyy-MM-dd HH:mm:ss zzz"),
                                                            icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) {
      // The half-made formatter is dropped so that the next call tries again; this call gives an
      // empty text.
      cached.format.reset();
      return {};
    }
    // The formatter takes ownership of the zone, hence the release. The zone pointer is null from
    // here on, so its identifier was read earlier.
    cached.format->adoptTimeZone(zone.release());
    cached.zone = zoneID;
  }
  icu::UnicodeString text;
  // UDate counts milliseconds from 1970. Rounding down to whole seconds turns 1999 into 1000, and
  // also works before 1970, where -1 becomes -1000.
  cached.format->format(static_cast<UDate>(std::floor(milliseconds / 1000.0) * 1000.0), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ---- Reports ---------------------------------------------------------------------------

void MetricValidator::metricsDidUpdate(const Dictionary& report) {
  // The line appears only when the identifier is known and the payload decoded.
  if (isMetricIDValidWithMetricdict(report)) line("Received Valid Metric");
}

void MetricValidator::eventsDidUpdate(const std::optional<Dictionary>&) { line("I dont care for events"); }

// Does more than check: it records the identifier, logs it and runs the whole decoding for a known
// one. True means that a page was replaced; false means an unknown identifier or a payload that
// did not decode.
bool MetricValidator::isMetricIDValidWithMetricdict(const Dictionary& report) {
  // An identifier added here must also be known to one of the four record lookups in decode, which
  // uses their result without a further test.
  static const Case kCases[] = {
      {0x3C0013, &MetricValidator::mySIMFileInfoDict, "Received SIM Card File Info is ", true},
      {0x3C40C2, &MetricValidator::myLTESCellInfoDict, "Current Serving Cell Info is ", true},
      {0x3C4E04, &MetricValidator::myLTERRCStateDict, "Current RRC state is ", true},
      {0x3C4E18, &MetricValidator::myLTECDRXConfigDict, "Current CDRX Config is ", true},
      {0x3C4F6A, &MetricValidator::myLTERsrpRsrqSinrDict, "Received RSRP RSRQ SINR is : ", false},
      {0x3CD302, &MetricValidator::myLTETxPowerDict, "Received LTE Tx Power is ", true},
      {0x3CD30B, &MetricValidator::myLTECompCarrDict, "Received Component Carrier info is ", true},
      {0x3CD30E, &MetricValidator::myLTESelReselDict, "Received LTE Cell Resel Info is ", false},
      {0x3CD30F, &MetricValidator::myLTEIntraRatMeasDict, "Received LTE IRAT Meas is ", true},
      {0x3CD310, &MetricValidator::myLTEInterRatMeasDict, "Received LTE InterRat Meas Info is ", true},
      {0x3CD313, &MetricValidator::myLTECAStatusDict, "Received CA Status Dict is ", true},
      {0x3CD317, &MetricValidator::myLTESecondaryCellMeasDict, "Received Secondary Cell Measurement Dict is ", true},
      {0x3C2E0C, &MetricValidator::myGSMScellInfoDict, "Received GSM Serving Cell Info ", true},
      {0x3CD001, &MetricValidator::myGSMIdleConfigInfoDict, "Received GSM Idle Config Info is ", true},
      {0x3CD002, &MetricValidator::myGSMIdleScellMeasDict, "Received GSM Idle Serving Cell Meas Info is ", true},
      {0x3CD003, &MetricValidator::myGSMConnRfMeasDict, "Received GSM Connected Serving Cell Meas Info is ", true},
      {0x3CD009, &MetricValidator::myGSMNbrMeasDict, "Received GSM Nbr Cell Meas Info is ", true},
      {0x3CD00C, &MetricValidator::myGSMGPRSConfigDict, "Received GSM GPRS Config Info is ", true},
      {0x3C300C, &MetricValidator::myUMTSCellInfoDict, "Received UMTS Serving Cell Info is ", true},
      {0x3CD102, &MetricValidator::myUMTSCellMeasDict, "Received UMTS Serving Cell Meas is ", true},
      {0x3CD103, &MetricValidator::myUMTSTxPowerDict, "Received Tx Power is ", true},
      {0x3CD104, &MetricValidator::myUMTSSelReselDict, "Received UMTS Cell Resel Info is ", true},
      {0x3CD105, &MetricValidator::myUMTSNbrMeasDict, "Received UMTS InterRat Meas Info is ", true},
      {0x3CD112, &MetricValidator::myUMTSRRCStateDict, "Received UMTS RRC Connection State is ", true},
      {0x3CD113, &MetricValidator::myUMTSRRCConfigDict, "Received UMTS RRC Configuration is ", true},
      {0x3CD509, &MetricValidator::myCellularMMCommonInfoDict, "Received MM Common Info Dict is : ", true},
      {0x3CD50A, &MetricValidator::myMMContextDict, "Received MM Context Info is ", true},
      {0x3CD50B, &MetricValidator::myGMMContextDict, "Received GMM Context Info is ", true},
      {0x3CD50C, &MetricValidator::myLTEEMMContextDict, "Received EMM Context is ", true},
      // The bearers' line shows the milliseconds: their stamp is made after it.
      {0x3CD50D, &MetricValidator::myCellularActiveBearerDict, "Received Bearer Context Info is ", false},
  };
  const Value* idValue = report.find(metricIDKey);
  // The value must be of an integer kind, and an unsigned one too large for the signed type counts
  // as no identifier.
  const std::optional<std::int64_t> id = idValue && idValue->isInteger() ? exactInt64(*idValue) : std::nullopt;
  // Set before the table is searched, so it reflects the latest report even when that one is
  // unknown or has no identifier.
  metricID = id;
  char hex[32];
  if (id) std::snprintf(hex, sizeof hex, "%2llX", static_cast<unsigned long long>(*id));
  else std::snprintf(hex, sizeof hex, "(none)");
  line(std::string("Metric ID in Hex = ") + hex);
  if (id) {
    for (const Case& c : kCases)
      if (c.id == *id) return decode(c, report);
  }
  line("I dont care for this Metric");
  return false;
}

// The order of steps matters: decode, replace the page, adjust what the log should show, log,
// count, and only then convert into the lists.
bool MetricValidator::decode(const Case& c, const Dictionary& report) {
  // The lookups are tried in turn and the first hit is used.
  const RecordDescriptor* descriptor = records::lteOrSimRecordForMetric(c.id);
  if (!descriptor) descriptor = records::gsmRecordForMetric(c.id);
  if (!descriptor) descriptor = records::umtsRecordForMetric(c.id);
  if (!descriptor) descriptor = records::nasRecordForMetric(c.id);
  const Value* payloadValue = report.find(payloadKey);
  const platform::Data* payload = payloadValue ? payloadValue->asData() : nullptr;
  static const platform::Data kNone;
  // A payload that is missing or is not bytes is passed on as empty data, and the record decides
  // whether that decodes.
  auto record = CellularRecord::initWithData(*descriptor, payload ? *payload : kNone);
  if (!record) {
    // A payload that does not decode changes nothing: the page keeps what it showed.
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(c.id));
    line(std::string("Could not decode the payload of metric ") + hex);
    return false;
  }
  PageDictionary& page = this->*c.page;
  // The dictionary is replaced as a whole, so no key of an earlier report lingers. This also fills
  // the optional that the conversions below dereference without a test.
  page = record->dictionaryRepresentation();
  // Done before the conversions so that the stamp they copy into list entries is already the date
  // text.
  if (c.convertTimestamp) {
    if (const Value* t = page->find("timestamp")) page->set("timestamp", Value(convertTimestamp(t->doubleValue())));
  }
  // This is integer division: 100 becomes 50 and 25 becomes 12. A value that is no exact 32-bit
  // integer stays as it was.
  if (c.id == 0x3C40C2) {
    // The halved bandwidths show in the log line too.
    for (const char* key : {"dl_bw", "ul_bw"})
      if (const Value* v = page->find(key); v && exactInt32(*v)) page->set(key, Value(*exactInt32(*v) / 2));
  }
  // Turning the GUTI into text does not expose it in the log, since logText masks by key whatever
  // the value's kind.
  if (c.id == 0x3CD50C) {
    // The GUTI and the tracking areas show as texts, in the log line too.
    if (const Value* guti = page->find("guti"); guti && guti->isDictionary()) page->set("guti", Value(nasText(*guti)));
    if (listOfDictionaries(*page, "tai_list")) page->set("tai_list", Value(nasText((*page)["tai_list"])));
  }
  line(c.prefix + logText(*page));
  // Counts successful decodes per identifier; a failed payload has returned before this.
  ++decoded_[c.id];
  if (c.id == 0x3CD50D) {
    convertBearers();
    return true;
  }
  if (c.id == 0x3C0013) {
    // The SIM entries are copied unchanged and without a stamp. A report with no usable "ef_list"
    // keeps the earlier contents.
    if (const Array* files = listOfDictionaries(*page, "ef_list")) {
      myCommon.simContents.clear();
      for (const Value& f : *files) myCommon.simContents.push_back(*f.asDictionary());
    }
    return true;
  }
  // Everything not taken by the GSM or UMTS branch goes to convertLTE, including GSM and NAS
  // identifiers such as 0x3CD50B. That is harmless because its switch ignores identifiers without
  // a case.
  if (c.id == 0x3CD009) convertGSMNeighbours();
  else if ((c.id >= 0x3CD102 && c.id <= 0x3CD105)) convertUMTS(c.id);
  else convertLTE(c.id);
  return true;
}

// ---- NAS conversions ------------------------------------------------------------------------

std::string MetricValidator::nasText(const Value& value) {
  std::string out;
  appendText(out, value);
  return out;
}

void MetricValidator::convertBearers() {
  Dictionary& page = *myCellularActiveBearerDict;
  // Converted here and not in decode, so that the line already logged kept the milliseconds.
  if (const Value* t = page.find("timestamp")) page.set("timestamp", Value(convertTimestamp(t->doubleValue())));
  // A report without bearers leaves the list as the last report left it.
  const Array* bearers = listOfDictionaries(page, "bearer_contexts");
  if (!bearers) return;
  // Looked up after the conversion above, so the entries receive the date text and not the number.
  const Value* stamp = page.find("timestamp");
  myCommon.activeBearer.clear();
  for (const Value& b : *bearers) {
    // Works on a copy, so the page's own bearer list stays without the added stamp.
    Dictionary entry = *b.asDictionary();
    if (stamp) entry.set("timestamp", *stamp);
    myCommon.activeBearer.push_back(std::move(entry));
  }
}

// ---- UMTS conversions -----------------------------------------------------------------------

void MetricValidator::convertUMTS(std::int64_t id) {
  // A list is rebuilt only from its own key, each entry converted and given the stamps'
  // keys from their source; a report without entries of one kind leaves that list alone
  // and still rebuilds the others.
  auto rebuild = [](const Dictionary& page, const char* key, RecordList& target, void (*convert)(Dictionary&),
                    const Dictionary& stampSource, std::initializer_list<const char*> stamps) {
    // The source is checked before the target is cleared; the other way round, a report without
    // this key would wipe the list.
    const Array* source = listOfDictionaries(page, key);
    if (!source) return;
    target.clear();
    for (const Value& e : *source) {
      Dictionary entry = *e.asDictionary();
      if (convert) convert(entry);
      // Stamps are set after the conversion and replace a key of the same name in the entry. A
      // stamp missing from the source is skipped.
      for (const char* s : stamps)
        if (const Value* v = stampSource.find(s)) entry.set(s, *v);
      target.push_back(std::move(entry));
    }
  };
  switch (id) {
    case 0x3CD102:
      // Here the entries also carry the page's "connected_mode", next to the time.
      rebuild(*myUMTSCellMeasDict, "rx_info", myUMTS.rXInfo, nullptr, *myUMTSCellMeasDict, {"timestamp", "connected_mode"});
      break;
    case 0x3CD103:
      rebuild(*myUMTSTxPowerDict, "tx_power_info", myUMTS.TxPower, nullptr, *myUMTSTxPowerDict, {"timestamp"});
      break;
    case 0x3CD104: {
      Dictionary& page = *myUMTSSelReselDict;
      // Shows the bands as one text: the integers 1 and 8 give "[1, 8]" and an empty array gives
      // "[]". A single element that is no exact integer leaves the whole array as it came. A text
      // longer than the opening bracket means that a comma is due.
      if (const Value* bands = page.find("multi_band_info"); bands && bands->isArray()) {
        bool integers = true;
        std::string text = "[";
        for (const Value& b : *bands->asArray()) {
          auto n = exactInt64(b);
          if (!n) {
            integers = false;
            break;
          }
          text += (text.size() > 1 ? ", " : "") + std::to_string(*n);
        }
        if (integers) {
          text += "]";
          page.set("multi_band_info", Value(text));
          line(text);
        }
      }
      // The record's set of keys is fixed: only keys it already has are filled, and other page
      // keys are ignored. A key missing from this report becomes empty text, so no value of an
      // earlier report stays.
      for (auto& [key, value] : myUMTS.SelReselCellInfo) {
        const Value* v = page.find(key);
        value = v ? *v : Value("");
      }
      // The stamp comes from the cell record just filled, so that loop has to run before these
      // three rebuilds.
      rebuild(page, "eutra_prio_info", myUMTS.eUtraNbrs, nullptr, myUMTS.SelReselCellInfo, {"timestamp"});
      rebuild(page, "utra_prio_info", myUMTS.utraNbrs, nullptr, myUMTS.SelReselCellInfo, {"timestamp"});
      rebuild(page, "gsm_prio_info", myUMTS.geraNbrs, nullptr, myUMTS.SelReselCellInfo, {"timestamp"});
      break;
    }
    case 0x3CD105: {
      const Dictionary& page = *myUMTSNbrMeasDict;
      // For example a raw "rscp" of 30 becomes -86 and a raw "ecno" of 20 becomes -14.5.
      rebuild(page, "meas_utra_result", myUMTS.utraNbrMeas,
              [](Dictionary& e) {
                offsetOf(e, "rscp", -116);
                halfStepOf(e, "ecno", -24.5f);
              },
              page, {"timestamp"});
      rebuild(page, "meas_gsm_result", myUMTS.geraNbrMeas, [](Dictionary& e) { offsetOf(e, "rxlev", -110); }, page, {"timestamp"});
      // For example a raw "rsrp" of 45 becomes -95 and a raw "rsrq" of 30 becomes -4.5.
      rebuild(page, "meas_lte_result", myUMTS.eUtraNbrMeas,
              [](Dictionary& e) {
                offsetOf(e, "rsrp", -140);
                halfStepOf(e, "rsrq", -19.5f);
              },
              page, {"timestamp"});
      break;
    }
    default:
      break;
  }
}

// ---- GSM conversions ------------------------------------------------------------------------

void MetricValidator::convertGSMNeighbours() {
  const Dictionary& page = *myGSMNbrMeasDict;
  // The pointer stays valid through the rebuilds because they change copies of the entries and
  // never the page.
  const Value* stamp = page.find("timestamp");
  // Each list is rebuilt only from its own key: a report without neighbours of one kind
  // leaves that kind's list as the last report left it, and still rebuilds the others.
  auto rebuild = [&](const char* key, RecordList& target, void (*convert)(Dictionary&)) {
    const Array* source = listOfDictionaries(page, key);
    if (!source) return;
    target.clear();
    for (const Value& e : *source) {
      Dictionary entry = *e.asDictionary();
      convert(entry);
      if (stamp) entry.set("timestamp", *stamp);
      target.push_back(std::move(entry));
    }
  };
  rebuild("gsm_ncell_meas", myGSM.geraNbrMeas, [](Dictionary& e) { offsetOf(e, "rxlev", -110); });
  // The scales equal those of the UMTS report, but the keys here are "cpich_rscp" and
  // "cpich_ecn0".
  rebuild("umts_ncell_meas", myGSM.utraNbrMeas, [](Dictionary& e) {
    offsetOf(e, "cpich_rscp", -116);
    halfStepOf(e, "cpich_ecn0", -24.5f);
  });
  rebuild("lte_ncell_meas", myGSM.eUtraNbrMeas, [](Dictionary& e) {
    offsetOf(e, "rsrp", -140);
    halfStepOf(e, "rsrq", -19.5f);
  });
}

// ---- LTE conversions ----------------------------------------------------------------------

void MetricValidator::convertLTE(std::int64_t id) {
  using Convert = void (*)(const MetricValidator&, Dictionary&);
  // Rebuilds a list from a list key of the page, each entry converted and stamped.
  auto rebuild = [](const Dictionary& page, const char* key, RecordList& target, Convert convert, const MetricValidator& self,
                    const std::optional<Value>& stamp) {
    // As in the other conversions, no usable source means that the target keeps its old entries,
    // while an empty source clears it. The store is passed to the converters as an argument
    // because plain function pointers cannot capture it, and some need the bandwidth table.
    const Array* source = listOfDictionaries(page, key);
    if (!source) return;
    target.clear();
    for (const Value& e : *source) {
      Dictionary entry = *e.asDictionary();
      if (convert) convert(self, entry);
      if (stamp) entry.set("timestamp", *stamp);
      target.push_back(std::move(entry));
    }
  };
  // Gives a copy of the stamp, or nothing when the page has none; the entries then get no stamp.
  auto stampOf = [](const PageDictionary& page) -> std::optional<Value> {
    if (const Value* t = page->find("timestamp")) return *t;
    return std::nullopt;
  };
  switch (id) {
    case 0x3C4F6A: {
      // Raw values are halved, so 25 becomes 12.5. No stamp is passed because this page still
      // holds milliseconds. The date text is set in the loop below, and only if the list was
      // rebuilt from this report, so that older entries keep their own time.
      rebuild(*myLTERsrpRsrqSinrDict, "inst_values", myLTE.RsrpRsrqSinr,
              [](const MetricValidator&, Dictionary& e) {
                for (const char* key : {"sinr0", "sinr1"})
                  if (const Value* v = e.find(key)) {
                    if (auto f = exactFloat(*v)) e.set(key, Value(*f * 0.5f));
                  }
              },
              *this, std::nullopt);
      // Every entry is stamped with the date text of the report's milliseconds.
      if (const Value* t = myLTERsrpRsrqSinrDict->find("timestamp"); t && listOfDictionaries(*myLTERsrpRsrqSinrDict, "inst_values"))
        for (Dictionary& e : myLTE.RsrpRsrqSinr) e.set("timestamp", Value(convertTimestamp(t->doubleValue())));
      break;
    }
    case 0x3CD302:
      rebuild(*myLTETxPowerDict, "tx_power_info", myLTE.TxPower, nullptr, *this, stampOf(myLTETxPowerDict));
      break;
    case 0x3CD30E: {
      Dictionary& page = *myLTESelReselDict;
      // Works like the band text in convertUMTS: all integers or no change, and the text is logged
      // on a line of its own.
      if (const Value* bands = page.find("multi_band_info"); bands && bands->isArray()) {
        bool integers = true;
        std::string text = "[";
        for (const Value& b : *bands->asArray()) {
          auto n = exactInt64(b);
          if (!n) {
            integers = false;
            break;
          }
          text += (text.size() > 1 ? ", " : "") + std::to_string(*n);
        }
        if (integers) {
          text += "]";
          page.set("multi_band_info", Value(text));
          line(text);
        }
      }
      // Refills the fixed keys as for UMTS, with empty text for what the report lacks.
      for (auto& [key, value] : myLTE.SelReselCellInfo) {
        const Value* v = page.find(key);
        value = v ? *v : Value("");
      }
      // The stamp is still in milliseconds here, or is the empty text from the loop above when the
      // report had none. Only a real number is converted.
      if (Value* t = myLTE.SelReselCellInfo.find("timestamp"); t && t->isNumber() && !t->isBool())
        *t = Value(convertTimestamp(t->doubleValue()));
      // Must follow the conversion of the stamp, since the entries take the record's date text.
      // Bandwidth codes are replaced as well: code 5 in "dl_bw" becomes 20.0.
      rebuild(page, "nbr_eutra", myLTE.EutraNbrs,
              [](const MetricValidator& self, Dictionary& e) { bandwidthOf(self.dlbwlookup_, e, "dl_bw"); },
              *this, std::optional<Value>(myLTE.SelReselCellInfo["timestamp"]));
      break;
    }
    case 0x3CD30F:
      // For example a raw "nbr_rsrp" of 40 becomes -100 and a raw "nbr_rsrq" of 19 becomes -10.0.
      rebuild(*myLTEIntraRatMeasDict, "meas_nbr_eutra", myLTE.EutraNbrsMeas,
              [](const MetricValidator&, Dictionary& e) {
                if (const Value* v = e.find("nbr_rsrp")) {
                  if (auto n = exactInt64(*v)) e.set("nbr_rsrp", Value(*n - 140));
                }
                if (const Value* v = e.find("nbr_rsrq")) {
                  if (auto f = exactFloat(*v)) e.set("nbr_rsrq", Value(*f * 0.5f - 19.5f));
                }
              },
              *this, stampOf(myLTEIntraRatMeasDict));
      break;
    case 0x3CD310:
      // One report feeds two lists, and each is rebuilt on its own: without "meas_nbr_utra" the
      // UMTS list stays while the GSM list can still change.
      rebuild(*myLTEInterRatMeasDict, "meas_nbr_utra", myLTE.UtraNbrsMeas,
              [](const MetricValidator&, Dictionary& e) {
                if (const Value* v = e.find("rscp")) {
                  if (auto n = exactInt64(*v)) e.set("rscp", Value(*n - 116));
                }
                if (const Value* v = e.find("ecno")) {
                  if (auto f = exactFloat(*v)) e.set("ecno", Value(*f * 0.5f - 24.5f));
                }
              },
              *this, stampOf(myLTEInterRatMeasDict));
      rebuild(*myLTEInterRatMeasDict, "meas_nbr_geran", myLTE.GeraNbrsMeas,
              [](const MetricValidator&, Dictionary& e) {
                if (const Value* v = e.find("rxlev")) {
                  if (auto n = exactInt64(*v)) e.set("rxlev", Value(*n - 110));
                }
              },
              *this, stampOf(myLTEInterRatMeasDict));
      break;
    case 0x3CD313:
      // Levels come in hundredths and the bandwidth as a code, so a "rsrp" of -10150 becomes -101
      // and a "dl_bandwidth" of 2 becomes 5.0.
      rebuild(*myLTECAStatusDict, "scc_list", myLTE.CAStatusList,
              [](const MetricValidator& self, Dictionary& e) {
                hundredthOf(e, {"rsrp", "rssi"}, "rsrq");
                bandwidthOf(self.dlbwlookup_, e, "dl_bandwidth");
              },
              *this, stampOf(myLTECAStatusDict));
      break;
    case 0x3CD317:
      // Same scaling as for the carriers above, but no bandwidth is looked up.
      rebuild(*myLTESecondaryCellMeasDict, "scc_rx_measurement", myLTE.SecondaryCellMeasList,
              [](const MetricValidator&, Dictionary& e) { hundredthOf(e, {"rsrp", "rssi"}, "rsrq"); },
              *this, stampOf(myLTESecondaryCellMeasDict));
      break;
    // Metrics such as 0x3C4E04 end here: their pages read the stored dictionary directly, so there
    // is no list to rebuild.
    default:
      break;
  }
}

}  // namespace morquist
