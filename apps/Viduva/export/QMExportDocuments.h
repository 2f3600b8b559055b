// The two documents of the health export, each streamed through its own libxml2 text
// writer: the export document with its internal document type definition, and the
// clinical document (HL7 CDA R2).
//
// Contract:
// - Every text that reaches a document is first made XML-safe: characters XML 1.0 does not
//   allow (control characters, lone surrogates, U+FFFE and U+FFFF) and bytes that are not
//   UTF-8 are dropped, so a hostile source name never makes a document that does not read.
// - An attribute the document type definition requires is always written, empty when its
//   value is missing; an optional one is left out.
// - Dates are written in the one fixed offset the export chose at its start, in the
//   Gregorian calendar with ASCII digits, whatever the device's locale.
// - A writer that could not be opened or a write that failed makes failed() true; the
//   export then fails rather than sharing half a document.
#pragma once

#include <libxml/xmlwriter.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace viduva {

std::string QMXMLSafeText(const std::string& text);
// The shortest text that reads back as the value; a magnitude of 1 or more is written
// without exponent (123456789.123, 1000000), only a tiny fraction with one (1e-07).
std::string QMFormatNumber(double value);
// The shortest plain decimal text of the value, without exponent.
std::string QMFormatDecimal(double value);

// Dates in one fixed offset from GMT, in seconds.
class QMExportDateFormatter {
 public:
  explicit QMExportDateFormatter(long offsetSeconds) : offset_(offsetSeconds) {}
  // The offset of the device's local time zone at `unixTime`.
  static long localOffsetAt(double unixTime);
  std::string xmlDate(double unixTime) const;  // "yyyy-MM-dd HH:mm:ss ZZZ"
  std::string cdaDate(double unixTime) const;  // "yyyyMMddHHmmssZZZ"
  std::string timeOfDay(double unixTime) const;  // "HH:mm:ss.SS"
  long offset() const { return offset_; }

 private:
  long offset_;
};

struct QMExportRecord {
  std::string type, sourceName, sourceVersion, device, unit;
  std::map<std::string, std::string> metadata;
  std::optional<std::vector<std::pair<std::string, std::string>>> hrvReadings;  // bpm, time texts
  std::optional<double> creationDate;
  double startDate = 0, endDate = 0;
  std::optional<double> numberValue;
  std::optional<std::string> textValue;
};

struct QMExportLocation {
  double timestamp = 0, latitude = 0, longitude = 0, altitude = 0, horizontalAccuracy = 0, verticalAccuracy = 0,
         course = 0, speed = 0;
};

class QMTextWriter {
 public:
  QMTextWriter(const std::string& path, const QMExportDateFormatter& dates);
  ~QMTextWriter();
  QMTextWriter(const QMTextWriter&) = delete;
  QMTextWriter& operator=(const QMTextWriter&) = delete;
  bool failed() const { return failed_; }
  // Ends the document (closing what is open) and frees the writer; once.
  void finish();

 protected:
  void start(const char* name);
  void end();
  void attribute(const char* name, const std::string& value);
  void attributeNS(const char* prefix, const char* name, const std::string& value);
  void text(const std::string& value);
  void element(const char* name, const std::string& content);
  void check(int rc) {
    if (rc < 0) failed_ = true;
  }
  xmlTextWriterPtr writer_ = nullptr;
  const QMExportDateFormatter& dates_;
  bool failed_ = false;
};

class QMExportDocumentWriter : public QMTextWriter {
 public:
  using QMTextWriter::QMTextWriter;
  static const char* documentTypeDefinition();
  void writeStart(const std::string& locale);
  void writePerson(double exportDate, const std::string& dateOfBirth, long long sex, long long bloodType,
                   long long skinType);
  void writeRecord(const QMExportRecord& record);
  void writeCorrelationStart(const QMExportRecord& correlation);
  void writeCorrelationEnd() { end(); }
  struct Workout {
    std::string activityName;
    double durationMinutes = 0, totalDistance = 0, totalEnergy = 0;
    std::string durationUnit, distanceUnit, energyUnit;
    QMExportRecord object;  // source, device, metadata, dates
  };
  void writeWorkoutStart(const Workout& workout);
  void writeWorkoutEvent(const std::optional<std::string>& type, std::optional<double> date, double durationMinutes,
                         const std::string& durationUnit);
  void writeWorkoutEnd() { end(); }
  void writeWorkoutRouteStart(const QMExportRecord& route);
  void writeWorkoutRouteLocation(const QMExportLocation& location);
  void writeWorkoutRouteEnd() { end(); }
  // One day's rings: the day as "yyyy-MM-dd", energy in `energyUnit` (the summary's kcal
  // times `energyPerKilocalorie`), exercise in minutes, stand in hours; a goal of 0 is none
  // and is left out.
  struct ActivitySummary {
    int year = 0, month = 0, day = 0;
    double activeEnergy = 0, activeEnergyGoal = 0, exerciseMinutes = 0, exerciseGoal = 0, standHours = 0,
           standGoal = 0;
  };
  void writeActivitySummary(const ActivitySummary& summary, const std::string& energyUnit);

 private:
  void objectAttributes(const QMExportRecord& r);
  void metadata(const std::map<std::string, std::string>& entries);
};

class QMCDADocumentWriter : public QMTextWriter {
 public:
  using QMTextWriter::QMTextWriter;
  void writeStart();
  void writeHeader(double now, const std::string& name, const std::string& dateOfBirth, long long sex);
  void writeResultsHeader();
  void writeVitalHeader();
  void writeSectionFooter();
  void writeResultsOrganizerStart();
  void writeVitalsOrganizerStart(std::optional<double> start, std::optional<double> end);
  void writeOrganizerEnd();
  void writeEntry(double value, int typeCode, const std::string& typeIdentifier, const QMExportRecord& sample);
};

}  // namespace viduva
