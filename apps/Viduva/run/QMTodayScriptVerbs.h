// The runner's verbs of Viduva's Today tab and all-data lists (the main job's today step):
//   awaittoday [SECONDS]  until the day page has both first answers and its rows
//   today                 the page's date, week strip and sections with their values
//   awaitlist [SECONDS]   until the list shown has its first page and no page is loading
//   list                  the list's sections, row counts and first rows
//   listdelete SECTION ROW  the user's swipe deletion of that row
//   listpage [SECONDS]    scrolls to the end of the list and waits for the next page
//   monthpick YYYY-MM-DD  taps that day of the open month calendar
#pragma once

namespace viduva {
void registerTodayScriptVerbs();
}
