// Verbs of Viduva's runner scripts for the heart and sleep rooms:
//   datatabroot             the Health Data tab back at its tiles
//   awaitheartroom [SECS]   until the heart room's latest context query has answered
//   heartroom               the room's scope, interval (seconds since 1970) and context items
//   heartscope SCOPE        zooms the room's chart (year, month, week, day, hour)
//   heartcontext N          selects the Nth context item (its overlay goes on the chart)
//   heartinfo N             taps the Nth item's info button (a detail or a session list)
//   awaitsessions [SECS], sessionlines   the session list once every range has answered
//   opensession N           opens the Nth session's fixed chart
//   awaitsleeproom [SECS]   until the sleep room's chart and night detail have settled
//   sleeproom               the sleep room's scope, visible range and night detail
//   sleepscope SCOPE        zooms the sleep room's chart
#pragma once

namespace viduva {

void registerRoomScriptVerbs();

}  // namespace viduva
