// The data migrator's plug-ins: bundles of kDMMigratorsFolder whose principal class is a
// DMDataClassMigrator (registered as one made with no arguments), run once after the
// phone's system version changed.
//
// Contract:
// - performMigration() answers once its work is done, steps that wait on a service
//   included: true when every step succeeded. A failure is reported then, not before.
#pragma once

#include <string>

namespace datamigrator {

inline constexpr const char* kDMMigratorsFolder = "/System/Library/DataClassMigrators";
// The phone's system version (its "ProductBuildVersion"), and the one the migrators last ran for.
inline constexpr const char* kDMSystemVersionPath = "/System/Library/CoreServices/SystemVersion.plist";
inline constexpr const char* kDMLastMigratedVersionPath = "/var/mobile/Library/DataMigrator/LastMigratedBuild.plist";

class DMDataClassMigrator {
 public:
  virtual ~DMDataClassMigrator() = default;
  virtual std::string dataClassName() const = 0;
  virtual bool performMigration() = 0;
};

}  // namespace datamigrator
