/*
 * Reads the snapshot directory from the program's arguments, then has each group of script verbs
 * add itself; the chart verbs alone are handed the directory.
 */
#include "apps/Viduva/run/QMRunnerVerbs.h"

#include <string>

#include "apps/Viduva/run/QMBrowseScriptVerbs.h"
#include "apps/Viduva/run/QMChartScriptVerbs.h"
#include "apps/Viduva/run/QMDocumentScriptVerbs.h"
#include "apps/Viduva/run/QMEntryScriptVerbs.h"
#include "apps/Viduva/run/QMInteractiveChartScriptVerbs.h"
#include "apps/Viduva/run/QMRoomScriptVerbs.h"
#include "apps/Viduva/run/QMTestingScriptVerbs.h"
#include "apps/Viduva/run/QMTodayScriptVerbs.h"

namespace viduva {

void registerRunnerVerbs(int argc, char** argv) {
  std::string snapshots = ".";
  // The bound leaves room for a value after the flag: a trailing --snapshots is ignored, and of
  // two flags the last counts.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--snapshots") snapshots = argv[i + 1];
  registerChartScriptVerbs(snapshots);
  registerTodayScriptVerbs();
  registerInteractiveChartScriptVerbs();
  registerBrowseScriptVerbs();
  registerRoomScriptVerbs();
  registerEntryScriptVerbs();
  registerDocumentScriptVerbs();
  registerTestingScriptVerbs();
}

}  // namespace viduva
