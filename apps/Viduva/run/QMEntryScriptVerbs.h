// Verbs of Viduva's runner scripts for a display type's detail, its data sources and
// manual entry:
//   awaitdetail [SECS]          until the shown detail's chart has settled on its data
//   detaillines                 the detail's rows as shown (the chart's current value first)
//   awaitchartvalue TEXT [SECS] until the detail's current value holds TEXT
//   awaitentry [SECS]           until an add-data screen is shown
//   entrylines                  its rows and whether Add is enabled
//   awaitsaved [SECS]           until the add-data screen saved and closed
//   awaitdatasources [SECS]     until the data sources screen shows what the store holds
//   datasourcelines             its apps that read and its sources in order
//   dragsource FROM TO          drags the data source at row FROM to row TO (edit mode)
//   pressdragsource FROM TO     the same by a press held on the row and a drag to the other
#pragma once

namespace viduva {

void registerEntryScriptVerbs();

}  // namespace viduva
