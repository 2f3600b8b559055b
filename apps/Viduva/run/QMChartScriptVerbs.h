// Verbs of Viduva's runner scripts for the Data tab's summary rows:
//   scope week|month|year   chooses the rows' time scope, as the segmented control does
//   charts                  prints each row: name | value | secondary | updated | y bounds
//   chartpngs NAME          writes each row's chart picture as NAME-<type>.png into the
//                           snapshot folder (the folder the runner's --snapshots names)
//   unit TYPE UNIT          the preferred unit of a display type (by its name)
//   fetches                 how many fetches each row's providers started
#pragma once

#include <string>

namespace viduva {

void registerChartScriptVerbs(const std::string& snapshotDirectory);

}  // namespace viduva
