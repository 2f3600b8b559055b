// The conditions a face's picture was drawn under: the day, the locale and its clock, the
// system and time-zone data builds, text legibility, the lunar calendar's locale, the
// place and the monogram. A picture is taken again once its face finds the recorded
// conditions stale against the present ones (ZTKFace::snapshotContextIsStale). Kept in
// keyed archives that admit this class only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Archive.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::watchface {

class ZTKFaceSnapshotContext : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZTKFaceSnapshotContext";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZTKFaceSnapshotContext> initWithCoder(archive::KeyedUnarchiver& coder);

  Date date;
  std::string calendar;  // "gregorian"
  std::string location;  // "<latitude>,<longitude>", empty when none is known
  std::string monogram;
  std::string locale;  // "en_GB"
  bool uses24hTime = false;
  std::string buildVersion;
  std::string tzVersion;  // the time-zone data's release ("2025b"), empty when unknown
  bool enhanceTextLegibilityEnabled = false;
  std::string lunarCalendarLocaleID;

  bool operator==(const ZTKFaceSnapshotContext&) const = default;
};

// The contexts of daily pictures by snapshot key, as a keyed archive (admitting contexts
// only) and back. A damaged archive is an error, never an empty table.
Result<Data> ZTKArchiveSnapshotContexts(const std::map<std::string, ZTKFaceSnapshotContext>& contexts);
Result<std::map<std::string, ZTKFaceSnapshotContext>> ZTKUnarchiveSnapshotContexts(const Data& data);

// The release of the system's time-zone data, empty when it cannot be read.
std::string ZTKTimeZoneDataVersion();

}  // namespace platform::watchface
