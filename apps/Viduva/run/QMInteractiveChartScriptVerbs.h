// Verbs of Viduva's runner scripts for the interactive chart of the open detail:
//   awaitichart [SECONDS]   until the chart's visible blocks have all arrived
//   ichart                  prints: type | scope | date text | previous/next | points | strip
//   ichartscope NAME        taps hour, day, week, month or year in the time scope control
//   ichartpress FX [FX2]    presses and holds at FX (0 to 1 of the plot's width) in the
//                           first stack (or the stack STACK with "@STACK" after FX), and
//                           drags to FX2 for a range; prints the annotation and haptics
//   ichartcalendar          opens the month calendar from the date text and prints the
//                           days it marks
#pragma once

namespace viduva {

void registerInteractiveChartScriptVerbs();

}  // namespace viduva
