// The runner's verb of the performance-test harness:
//   runtest NAME KEY=VALUE...   runs the test with those options (a value of digits is a
//                               number, any other a text) and waits until it finishes
//   experiments [update N]      shows the chart experiments list over the tabs, or presses
//                               its "Update Tachogram" N times, or runs the activity
//   experiments activity        query tool and counts the hourly summaries it logged
#pragma once

namespace viduva {

void registerTestingScriptVerbs();

}  // namespace viduva
