/*
 * Writes two kinds of XML document through libxml2's streaming text writer: an export with its
 * document type definition inside, and a clinical document. Both build on QMTextWriter, which
 * opens the output, strips characters XML forbids from values and ignores calls while it has no
 * writer. Output goes strictly forward, so attributes must directly follow the start of their
 * element, before any text or child. Methods that only start an element, and the section headers,
 * leave it open for the caller to fill and close. Dates share the one offset held by the
 * formatter.
 */
#include "apps/Viduva/export/QMExportDocuments.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "apps/Viduva/export/QMExportTypes.h"

namespace viduva {

namespace {

// Changes only the pointer type, as libxml2 takes UTF-8 as unsigned bytes. Nothing is copied, so
// the text must outlive the call that uses it.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

struct DTDAttribute {
  const char* name;
  bool required;
};
// One element declaration with its attribute list. The width is the column to which attribute
// names are padded, and it must be greater than the longest name, or that name would run into the
// word CDATA. With width 7, "locale" gets one blank.
struct DTDElement {
  const char* comment;  // a comment line before the element, or none
  const char* name;
  const char* model;
  int width;
  std::vector<DTDAttribute> attributes;
};

std::string buildDocumentTypeDefinition() {
  // Has to agree with the write methods below. They write a required attribute even when its value
  // is empty, and may leave out one that is not required. A new attribute or child element needs a
  // change in both places.
  const std::vector<DTDElement> elements = {
      {" Somatra Export Version: 7 ", "RaveruRata", "(ExportDate,Me,(Record|Correlation|Workout|ActivitySummary)*)", 7,
       {{"locale", true}}},
      {nullptr, "ExportDate", "EMPTY", 6, {{"value", true}}},
      {nullptr, "Me", "EMPTY", 50,
       {{"SMCharacteristicTypeIdentifierDateOfBirth", true}, {"SMCharacteristicTypeIdentifierBiologicalSex", true},
        {"SMCharacteristicTypeIdentifierBloodType", true}, {"SMCharacteristicTypeIdentifierFitzpatrickSkinType", true}}},
      {nullptr, "Record", "((MetadataEntry|HeartRateVariabilityMetadataList)*)", 14,
       {{"type", true}, {"unit", false}, {"value", false}, {"sourceName", true}, {"sourceVersion", false},
        {"device", false}, {"creationDate", false}, {"startDate", true}, {"endDate", true}}},
      {" Note: Any Records that appear as children of a correlation also appear as top-level records in this document. ",
       "Correlation", "((MetadataEntry|Record)*)", 14,
       {{"type", true}, {"sourceName", true}, {"sourceVersion", false}, {"device", false}, {"creationDate", false},
        {"startDate", true}, {"endDate", true}}},
      {nullptr, "Workout", "((MetadataEntry|WorkoutEvent|WorkoutRoute)*)", 22,
       {{"workoutActivityType", true}, {"duration", false}, {"durationUnit", false}, {"totalDistance", false},
        {"totalDistanceUnit", false}, {"totalEnergyBurned", false}, {"totalEnergyBurnedUnit", false},
        {"sourceName", true}, {"sourceVersion", false}, {"device", false}, {"creationDate", false},
        {"startDate", true}, {"endDate", true}}},
      {nullptr, "WorkoutEvent", "EMPTY", 13,
       {{"type", true}, {"date", true}, {"duration", false}, {"durationUnit", false}}},
      {nullptr, "WorkoutRoute", "((MetadataEntry|Location)*)", 14,
       {{"sourceName", true}, {"sourceVersion", false}, {"device", false}, {"creationDate", false},
        {"startDate", true}, {"endDate", true}}},
      {nullptr, "Location", "EMPTY", 19,
       {{"date", true}, {"latitude", true}, {"longitude", true}, {"altitude", true}, {"horizontalAccuracy", true},
        {"verticalAccuracy", true}, {"course", true}, {"speed", true}}},
      {nullptr, "ActivitySummary", "EMPTY", 25,
       {{"dateComponents", false}, {"activeEnergyBurned", false}, {"activeEnergyBurnedGoal", false},
        {"activeEnergyBurnedUnit", false}, {"orvekExerciseTime", false}, {"orvekExerciseTimeGoal", false},
        {"orvekStandHours", false}, {"orvekStandHoursGoal", false}}},
      {nullptr, "MetadataEntry", "EMPTY", 6, {{"key", true}, {"value", true}}},
      {" Note: Heart Rate Variability records captured by Orvek Watch may include an associated list of "
       "instantaneous beats-per-minute readings. ",
       "HeartRateVariabilityMetadataList", "(InstantaneousBeatsPerMinute*)", 0, {}},
      {nullptr, "InstantaneousBeatsPerMinute", "EMPTY", 5, {{"bpm", true}, {"time", true}}},
  };
  // The leading line break keeps the first declaration off the line that opens the document type.
  std::string out = "\n";
  for (const DTDElement& e : elements) {
    if (e.comment) out += std::string("<!--") + e.comment + "-->\n";
    out += std::string("<!ELEMENT ") + e.name + " " + e.model + ">\n";
    if (e.attributes.empty()) continue;
    out += std::string("<!ATTLIST ") + e.name + "\n";
    for (const DTDAttribute& a : e.attributes) {
      std::string name = a.name;
      if (static_cast<int>(name.size()) < e.width) name.append(static_cast<std::size_t>(e.width) - name.size(), ' ');
      out += "  " + name + "CDATA " + (a.required ? "#REQUIRED" : "#IMPLIED") + "\n";
    }
    out += ">\n";
  }
  return out;
}

std::string two(int v) {
  char b[32];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

// Decodes the UTF-8 by hand and copies only the characters that XML 1.0 allows, because a single
// forbidden one makes a whole document unreadable to a parser. Bad bytes vanish without a
// substitute: "A", byte 0x01, "B" becomes "AB". Markup characters such as & and < pass through, as
// libxml2 escapes them on writing.
std::string QMXMLSafeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // The lead byte gives the length and the top bits of the code point. For 0xC3 0xA9 the length
    // is 2 and the start value 3; the second byte then makes it (3 << 6) | 0x29 = 0xE9.
    if (c < 0x80) len = 1, cp = c;
    else if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else {
      // A continuation byte without a lead, or a byte from 0xF8 up, cannot start a character.
      // Dropping just this one lets the loop find the next start.
      ++i;
      continue;
    }
    // A last character that is cut short ends the loop, since reading its missing bytes would run
    // past the text.
    if (i + len > n) break;
    bool sound = true;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        sound = false;
        break;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!sound) {
      // Moves on by one byte and not by the expected length, so that a good character right behind
      // a broken lead survives: 0xC3 followed by "AB" gives "AB".
      ++i;
      continue;
    }
    // An overlong form spells a character in more bytes than it needs, which UTF-8 forbids: 0xC0
    // 0xAF decodes to 0x2F, below 0x80, and is dropped. The allowed ranges leave out most control
    // characters, the surrogates, 0xFFFE and 0xFFFF.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (allowed && !overlong) out.append(text, i, len);
    i += len;
  }
  return out;
}

std::string QMFormatNumber(double value) {
  if (!std::isfinite(value)) return "0";
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, value);
  std::string shortest(b, r.ptr);
  // A count or any value of 1 or more reads as plain digits: no reader has to know exponents
  // for a step count of a million.
  if (std::fabs(value) >= 1 && shortest.find('e') != std::string::npos) return QMFormatDecimal(value);
  return shortest;
}

std::string QMFormatDecimal(double value) {
  if (!std::isfinite(value)) return "0";
  // Without exponents the largest double takes 309 digits, and the smallest ones need over 320
  // characters for their leading zeros, so 400 holds both ends. No terminating zero is written;
  // the end is r.ptr.
  char b[400];
  auto r = std::to_chars(b, b + sizeof b, value, std::chars_format::fixed);
  return std::string(b, r.ptr);
}

long QMExportDateFormatter::localOffsetAt(double unixTime) {
  const std::time_t t = static_cast<std::time_t>(std::floor(unixTime));
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

namespace {
// Adds the offset first and then splits the sum as if it were UTC, which gives the local clock
// reading without asking the system's time zone. Time 0 with offset 3600 reads 01:00:00 on 1
// January 1970. Rounding down keeps the fraction from going negative: -0.25 splits into -1 and
// 0.75.
std::tm shifted(double unixTime, long offset, double* fraction = nullptr) {
  const double whole = std::floor(unixTime);
  if (fraction) *fraction = unixTime - whole;
  const std::time_t t = static_cast<std::time_t>(whole) + offset;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}
std::string offsetText(long offset) {
  // The sign is taken off first, or both quotients would carry it. -12600 gives 3 hours and a rest
  // of 1800 seconds, written "-0330".
  const long a = offset < 0 ? -offset : offset;
  char b[64];
  std::snprintf(b, sizeof b, "%c%02ld%02ld", offset < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return b;
}
}  // namespace

// Drops fractions of a second. Time 0 with offset 3600 gives "1970-01-01 01:00:00 +0100". The
// printed offset is the one used for the shift, so the text names the exact second whatever the
// zone.
std::string QMExportDateFormatter::xmlDate(double unixTime) const {
  const std::tm tm = shifted(unixTime, offset_);
  char b[128];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return b + offsetText(offset_);
}

// The same reading as xmlDate in the compact form that HL7 timestamps use: "19700101010000+0100".
std::string QMExportDateFormatter::cdaDate(double unixTime) const {
  const std::tm tm = shifted(unixTime, offset_);
  char b[128];
  std::snprintf(b, sizeof b, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return b + offsetText(offset_);
}

std::string QMExportDateFormatter::timeOfDay(double unixTime) const {
  double fraction = 0;
  const std::tm tm = shifted(unixTime, offset_, &fraction);
  // Cut off, not rounded, so there is no carry into the seconds. The limit of 99 matters just
  // below a whole second: for -1e-20 the subtraction yields exactly 1, which would print as 100.
  const int hundredths = std::min(99, static_cast<int>(fraction * 100));
  return two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec) + "." + two(hundredths);
}

QMTextWriter::QMTextWriter(const std::string& path, const QMExportDateFormatter& dates) : dates_(dates) {
  // The 0 turns compression off. When the file cannot be opened the writer stays null: the failure
  // is recorded here and later calls write nothing.
  writer_ = xmlNewTextWriterFilename(path.c_str(), 0);
  if (!writer_) {
    failed_ = true;
    return;
  }
  check(xmlTextWriterSetIndent(writer_, 1));
  check(xmlTextWriterSetIndentString(writer_, X(" ")));
}

QMTextWriter::~QMTextWriter() { finish(); }

// Can be called more than once, and the destructor calls it too. Ending the document closes all
// elements still open, such as the root. The flush comes before the writer is freed so that check
// still sees its result. A caller who wants to know about late errors has to call this before the
// object goes away.
void QMTextWriter::finish() {
  if (!writer_) return;
  check(xmlTextWriterEndDocument(writer_));
  check(xmlTextWriterFlush(writer_));
  xmlFreeTextWriter(writer_);
  writer_ = nullptr;
}

void QMTextWriter::start(const char* name) {
  if (writer_) check(xmlTextWriterStartElement(writer_, X(name)));
}
void QMTextWriter::end() {
  if (writer_) check(xmlTextWriterEndElement(writer_));
}
namespace {
// Plain printable ASCII needs no cleaning: most texts of an export are.
bool isPlainText(const std::string& text) {
  // Tabs and line breaks fall outside this range although XML allows them; they just take the
  // longer way through QMXMLSafeText, which keeps them.
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}
}  // namespace

// Valid only between the start of an element and its first child or text. A zero byte inside the
// value makes it not plain, so the cleaning removes it before c_str(), which would otherwise end
// the text there. The cleaned temporary lives until the call returns.
void QMTextWriter::attribute(const char* name, const std::string& value) {
  if (!writer_) return;
  if (isPlainText(value)) return check(xmlTextWriterWriteAttribute(writer_, X(name), X(value.c_str())));
  check(xmlTextWriterWriteAttribute(writer_, X(name), X(QMXMLSafeText(value).c_str())));
}
void QMTextWriter::attributeNS(const char* prefix, const char* name, const std::string& value) {
  // With a null namespace address libxml2 writes just prefix and name and declares nothing. The
  // prefix must be declared by an attribute of its own, as the clinical writeStart does.
  if (writer_) check(xmlTextWriterWriteAttributeNS(writer_, X(prefix), X(name), nullptr, X(QMXMLSafeText(value).c_str())));
}
void QMTextWriter::text(const std::string& value) {
  if (!writer_) return;
  if (isPlainText(value)) return check(xmlTextWriterWriteString(writer_, X(value.c_str())));
  check(xmlTextWriterWriteString(writer_, X(QMXMLSafeText(value).c_str())));
}
void QMTextWriter::element(const char* name, const std::string& content) {
  start(name);
  text(content);
  end();
}

// The export document.

const char* QMExportDocumentWriter::documentTypeDefinition() {
  // Built once and never changed, so the returned pointer stays good for the rest of the run.
  static const std::string dtd = buildDocumentTypeDefinition();
  return dtd.c_str();
}

// Must come first. The root's name has to match the name in the document type, and the root stays
// open for everything that follows until finish closes it.
void QMExportDocumentWriter::writeStart(const std::string& locale) {
  if (!writer_) return;
  check(xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr));
  check(xmlTextWriterWriteDTD(writer_, X("RaveruRata"), nullptr, nullptr, X(documentTypeDefinition())));
  start("RaveruRata");
  attribute("locale", locale);
}

// Belongs directly after writeStart, because the document type wants ExportDate and then Me ahead
// of all records. The four traits are required attributes, so one without a name is written empty
// and not left out.
void QMExportDocumentWriter::writePerson(double exportDate, const std::string& dateOfBirth, long long sex,
                                         long long bloodType, long long skinType) {
  start("ExportDate");
  attribute("value", dates_.xmlDate(exportDate));
  end();
  start("Me");
  attribute("SMCharacteristicTypeIdentifierDateOfBirth", dateOfBirth);
  attribute("SMCharacteristicTypeIdentifierBiologicalSex", QMValueName(64, sex).value_or(""));
  attribute("SMCharacteristicTypeIdentifierBloodType", QMValueName(66, bloodType).value_or(""));
  attribute("SMCharacteristicTypeIdentifierFitzpatrickSkinType", QMValueName(88, skinType).value_or(""));
  end();
}

// The attributes shared by correlations, workouts and routes. Call it before metadata, whose child
// elements end the attribute list. Optional ones are left out when empty, while the source name
// and both dates are required.
void QMExportDocumentWriter::objectAttributes(const QMExportRecord& r) {
  attribute("sourceName", r.sourceName);
  if (!r.sourceVersion.empty()) attribute("sourceVersion", r.sourceVersion);
  if (!r.device.empty()) attribute("device", r.device);
  if (r.creationDate) attribute("creationDate", dates_.xmlDate(*r.creationDate));
  attribute("startDate", dates_.xmlDate(r.startDate));
  attribute("endDate", dates_.xmlDate(r.endDate));
}

void QMExportDocumentWriter::metadata(const std::map<std::string, std::string>& entries) {
  for (const auto& [key, value] : entries) {
    // Private keys are left out of the export. The rest come sorted by key, as the map holds them.
    if (QMMetadataKeyIsPrivate(key)) continue;
    start("MetadataEntry");
    attribute("key", key);
    attribute("value", value);
    end();
  }
}

// Writes a complete element, closed at the end, so it can stand at top level or inside an open
// correlation. It repeats the lines of objectAttributes because the unit goes between the device
// and the creation date.
void QMExportDocumentWriter::writeRecord(const QMExportRecord& r) {
  start("Record");
  attribute("type", r.type);
  attribute("sourceName", r.sourceName);
  if (!r.sourceVersion.empty()) attribute("sourceVersion", r.sourceVersion);
  if (!r.device.empty()) attribute("device", r.device);
  if (!r.unit.empty()) attribute("unit", r.unit);
  if (r.creationDate) attribute("creationDate", dates_.xmlDate(*r.creationDate));
  attribute("startDate", dates_.xmlDate(r.startDate));
  attribute("endDate", dates_.xmlDate(r.endDate));
  // A number wins over a text; with neither, the optional value attribute is absent.
  if (r.numberValue) attribute("value", QMFormatNumber(*r.numberValue));
  else if (r.textValue) attribute("value", *r.textValue);
  metadata(r.metadata);
  // A list that is present but empty still gives its element, with no readings inside.
  if (r.hrvReadings) {
    start("HeartRateVariabilityMetadataList");
    for (const auto& [bpm, time] : *r.hrvReadings) {
      start("InstantaneousBeatsPerMinute");
      attribute("bpm", bpm);
      attribute("time", time);
      end();
    }
    end();
  }
  end();
}

// Leaves the element open for the records that belong to it; the caller closes it with one end().
void QMExportDocumentWriter::writeCorrelationStart(const QMExportRecord& c) {
  start("Correlation");
  attribute("type", c.type);
  objectAttributes(c);
  metadata(c.metadata);
}

void QMExportDocumentWriter::writeWorkoutStart(const Workout& w) {
  start("Workout");
  // Required by the document type: written empty for an activity without a name.
  attribute("workoutActivityType", w.activityName);
  // An empty unit marks the quantity as absent, so number and unit appear together or not at all.
  // A zero with a unit is written. QMFormatDecimal never uses exponents, not even for small
  // fractions.
  if (!w.durationUnit.empty()) {
    attribute("duration", QMFormatDecimal(w.durationMinutes));
    attribute("durationUnit", w.durationUnit);
  }
  if (!w.distanceUnit.empty()) {
    attribute("totalDistance", QMFormatDecimal(w.totalDistance));
    attribute("totalDistanceUnit", w.distanceUnit);
  }
  if (!w.energyUnit.empty()) {
    attribute("totalEnergyBurned", QMFormatDecimal(w.totalEnergy));
    attribute("totalEnergyBurnedUnit", w.energyUnit);
  }
  objectAttributes(w.object);
  metadata(w.object.metadata);
}

// Goes inside an open workout. Type and date are required by the document type, so a missing one
// is written as an empty attribute.
void QMExportDocumentWriter::writeWorkoutEvent(const std::optional<std::string>& type, std::optional<double> date,
                                               double durationMinutes, const std::string& durationUnit) {
  start("WorkoutEvent");
  attribute("type", type.value_or(""));
  attribute("date", date ? dates_.xmlDate(*date) : std::string());
  // Compares seconds with a tiny limit instead of zero, so the remains of a rounding error do not
  // show up as a duration. Half a minute is 30 seconds and is written as "0.5".
  if (std::fabs(durationMinutes * 60) > 2.220446049250313e-16 && !durationUnit.empty()) {
    attribute("duration", QMFormatDecimal(durationMinutes));
    attribute("durationUnit", durationUnit);
  }
  end();
}

// Stays open for its locations, which have to be written before the caller's end().
void QMExportDocumentWriter::writeWorkoutRouteStart(const QMExportRecord& route) {
  start("WorkoutRoute");
  objectAttributes(route);
  metadata(route.metadata);
}

// All eight attributes are required, so none depends on its value; a reading that is not finite
// appears as "0".
void QMExportDocumentWriter::writeWorkoutRouteLocation(const QMExportLocation& l) {
  start("Location");
  attribute("date", dates_.xmlDate(l.timestamp));
  attribute("latitude", QMFormatNumber(l.latitude));
  attribute("longitude", QMFormatNumber(l.longitude));
  attribute("altitude", QMFormatNumber(l.altitude));
  attribute("horizontalAccuracy", QMFormatNumber(l.horizontalAccuracy));
  attribute("verticalAccuracy", QMFormatNumber(l.verticalAccuracy));
  attribute("course", QMFormatNumber(l.course));
  attribute("speed", QMFormatNumber(l.speed));
  end();
}

void QMExportDocumentWriter::writeActivitySummary(const ActivitySummary& a, const std::string& energyUnit) {
  start("ActivitySummary");
  char day[64];
  // Made from the calendar parts as they stand, with no time zone shift: 2024, 3 and 7 give
  // "2024-03-07".
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", a.year, a.month, a.day);
  attribute("dateComponents", day);
  attribute("activeEnergyBurned", QMFormatNumber(a.activeEnergy));
  // A goal of zero or less counts as not set and is left out, while the amounts reached are
  // written even at zero. The same holds for the two goals below.
  if (a.activeEnergyGoal > 0) attribute("activeEnergyBurnedGoal", QMFormatNumber(a.activeEnergyGoal));
  attribute("activeEnergyBurnedUnit", energyUnit);
  attribute("orvekExerciseTime", QMFormatNumber(a.exerciseMinutes));
  if (a.exerciseGoal > 0) attribute("orvekExerciseTimeGoal", QMFormatNumber(a.exerciseGoal));
  attribute("orvekStandHours", QMFormatNumber(a.standHours));
  if (a.standGoal > 0) attribute("orvekStandHoursGoal", QMFormatNumber(a.standGoal));
  end();
}

// The clinical document.

void QMCDADocumentWriter::writeStart() {
  // Needed here because the next two calls go straight to libxml2; the helpers after them test the
  // writer themselves.
  if (!writer_) return;
  // With nulls libxml2 declares version 1.0 and names no encoding; XML then reads as UTF-8, which
  // is what the writer puts out.
  check(xmlTextWriterStartDocument(writer_, nullptr, nullptr, nullptr));
  check(xmlTextWriterWritePI(writer_, X("xml-stylesheet"), X("type=\"text/xsl\" href=\"CDA.xsl\"")));
  start("ClinicalDocument");
  // Declares the xsi prefix for the whole document. The observations depend on it for their
  // xsi:type.
  attributeNS("xmlns", "xsi", "http://www.w3.org/2001/XMLSchema-instance");
  attributeNS("xsi", "schemaLocation", "urn:hl7-org:v3 ../../../CDA%20R2/cda-schemas-and-samples/infrastructure/cda/CDA.xsd");
  // Makes HL7 version 3 the default namespace, so the elements below need no prefix.
  attribute("xmlns", "urn:hl7-org:v3");
  attributeNS("xmlns", "cda", "urn:hl7-org:v3");
  attributeNS("xmlns", "sdtc", "urn:hl7-org:sdtc");
  attributeNS("xmlns", "fhir", "http://hl7.org/fhir/v3");
}

// Follows writeStart, inside the open root. The elements stand in the order the CDA schema sets,
// from realmCode to recordTarget, so a new one has to go in its proper place. Each element opened
// here is closed again.
void QMCDADocumentWriter::writeHeader(double now, const std::string& name, const std::string& dateOfBirth, long long sex) {
  start("realmCode"); attribute("code", "US"); end();
  start("typeId"); attribute("root", "2.16.840.1.113883.1.3"); attribute("extension", "POCD_HD000040"); end();
  start("templateId"); attribute("root", "2.16.840.1.113883.10.20.22.1.2"); end();
  start("id"); attribute("extension", "Viduva Export CDA"); attribute("root", "1.1.1.1.1.1.1.1.1"); end();
  start("code");
  attribute("codeSystem", "2.16.840.1.113883.6.1");
  attribute("codeSystemName", "LOINC");
  attribute("code", "34109-9");
  attribute("displayName", "Note");
  end();
  element("title", "Viduva Data Export");
  start("effectiveTime"); attribute("value", dates_.cdaDate(now)); end();
  start("confidentialityCode"); attribute("code", "N"); attribute("codeSystem", "2.16.840.1.113883.5.25"); end();
  start("recordTarget");
  start("patientRole");
  start("id"); attribute("root", "2.16.840.1.113883.4.6"); attribute("nullFlavor", "NA"); end();
  start("patient");
  start("name"); attribute("use", "CL"); text(name); end();
  // Other values have no code here, so the whole gender element is left out.
  if (sex == 1 || sex == 2) {
    start("administrativeGenderCode");
    attribute("code", sex == 1 ? "F" : "M");
    attribute("codeSystem", "2.16.840.1.113883.5.1");
    attribute("displayName", sex == 1 ? "Female" : "Male");
    end();
  }
  std::string birth;
  // HL7 dates have no hyphens: "1980-02-29" becomes "19800229". An empty date gives an empty
  // value.
  for (char c : dateOfBirth)
    if (c != '-') birth += c;
  start("birthTime"); attribute("value", birth); end();
  end();  // patient
  end();  // patientRole
  end();  // recordTarget
}

// Leaves component and section open. Organizers go in next, and writeSectionFooter closes both.
void QMCDADocumentWriter::writeResultsHeader() {
  start("component");
  start("section");
  start("templateId"); attribute("root", "2.16.840.1.113883.10.20.22.2.3.1"); end();
  start("code");
  attribute("codeSystem", "2.16.840.1.113883.6.1"); attribute("codeSystemName", "LOINC");
  attribute("code", "30954-2"); attribute("displayName", "RESULTS");
  end();
  element("title", "Results");
  element("text", "");
}

// Opens the same two levels as writeResultsHeader, with the template and code for vital signs.
void QMCDADocumentWriter::writeVitalHeader() {
  start("component");
  start("section");
  start("templateId"); attribute("root", "2.16.840.1.113883.10.20.22.2.4.1"); end();
  start("code");
  attribute("codeSystem", "2.16.840.1.113883.6.1"); attribute("codeSystemName", "LOINC");
  attribute("code", "8716-3"); attribute("displayName", "VITAL SIGNS");
  end();
  element("title", "Vital Signs");
  element("text", "");
}

// Each end() closes whatever element is innermost, so any organizer must be closed before this is
// called.
void QMCDADocumentWriter::writeSectionFooter() {
  end();  // section
  end();  // component
}

// Leaves entry and organizer open for the components of writeEntry, until writeOrganizerEnd.
void QMCDADocumentWriter::writeResultsOrganizerStart() {
  start("entry"); attribute("typeCode", "DRIV");
  start("organizer"); attribute("classCode", "BATTERY"); attribute("moodCode", "EVN");
  start("templateId"); attribute("root", "2.16.840.1.113883.10.20.22.4.1"); end();
  start("id"); attribute("root", "7d5a02b0-67a4-11db-bd13-0800200c9a66"); end();
  start("code");
  attributeNS("xsi", "type", "CE"); attribute("code", "386053000"); attribute("displayName", "Result");
  attribute("codeSystem", "2.16.840.1.113883.6.96"); attribute("codeSystemName", "SNOMED CT");
  end();
  start("statusCode"); attribute("code", "completed"); end();
}

// Like the results organizer, but with the time span of its contents. A missing bound keeps its
// element, with an empty value.
void QMCDADocumentWriter::writeVitalsOrganizerStart(std::optional<double> startDate, std::optional<double> endDate) {
  start("entry"); attribute("typeCode", "DRIV");
  start("organizer"); attribute("classCode", "CLUSTER"); attribute("moodCode", "EVN");
  start("templateId"); attribute("root", "2.16.840.1.113883.10.20.22.4.26"); end();
  start("id"); attribute("root", "c6f88320-67ad-11db-bd13-0800200c9a66"); end();
  start("code");
  attribute("code", "46680005"); attribute("codeSystem", "2.16.840.1.113883.6.96");
  attribute("codeSystemName", "SNOMED CT"); attribute("displayName", "Vital signs");
  end();
  start("statusCode"); attribute("code", "completed"); end();
  start("effectiveTime");
  start("low"); attribute("value", startDate ? dates_.cdaDate(*startDate) : std::string()); end();
  start("high"); attribute("value", endDate ? dates_.cdaDate(*endDate) : std::string()); end();
  end();
}

void QMCDADocumentWriter::writeOrganizerEnd() {
  end();  // organizer
  end();  // entry
}

// Writes one sample as a complete component, to be placed in an open organizer. The category of
// the type code decides the code system: LOINC for vital signs, SNOMED CT for all else. It should
// fit the kind of organizer around it, which is not checked here.
void QMCDADocumentWriter::writeEntry(double value, int typeCode, const std::string& typeIdentifier,
                                     const QMExportRecord& s) {
  const bool vital = QMClinicalCategoryOfCode(typeCode) == QMClinicalCategory::VitalSign;
  // A type without a clinical code still gets its observation, with code and display name empty;
  // the type identifier in the text part then tells what it is.
  const QMClinicalCode code = QMClinicalCodeOf(typeCode).value_or(QMClinicalCode{"", ""});
  // Formatted once, so the text part and the coded value below show the same digits.
  const std::string valueText = QMFormatNumber(value);
  start("component");
  start("observation"); attribute("classCode", "OBS"); attribute("moodCode", "EVN");
  start("templateId"); attribute("root", "2.16.840.1.113883.10.20.22.4.27"); end();
  start("id"); attribute("root", "c6f88321-67ad-11db-bd13-0800200c9a66"); end();
  start("code");
  attribute("code", code.code);
  attribute("codeSystem", vital ? "2.16.840.1.113883.6.1" : "2.16.840.1.113883.6.96");
  attribute("codeSystemName", vital ? "LOINC" : "SNOMED CT");
  attribute("displayName", code.displayName);
  end();
  start("text");
  element("sourceName", s.sourceName);
  if (!s.sourceVersion.empty()) element("sourceVersion", s.sourceVersion);
  if (!s.device.empty()) element("device", s.device);
  element("value", valueText);
  element("type", typeIdentifier);
  element("unit", s.unit);
  for (const auto& [key, v] : s.metadata) {
    if (QMMetadataKeyIsPrivate(key)) continue;
    start("metadataEntry");
    element("key", key);
    element("value", v);
    end();
  }
  end();  // text
  start("statusCode"); attribute("code", "completed"); end();
  start("effectiveTime");
  start("low"); attribute("value", dates_.cdaDate(s.startDate)); end();
  start("high"); attribute("value", dates_.cdaDate(s.endDate)); end();
  end();
  // PQ is the HL7 type for a physical quantity, a number with a unit. The type attribute tells a
  // reader how to take this general value element.
  start("value"); attributeNS("xsi", "type", "PQ"); attribute("value", valueText); attribute("unit", s.unit); end();
  start("interpretationCode"); attribute("code", "N"); attribute("codeSystem", "2.16.840.1.113883.5.83"); end();
  end();  // observation
  end();  // component
}

}  // namespace viduva
