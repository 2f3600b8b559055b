// The activity app's own script verbs, for its runs and tests:
//   awaitday [SECONDS]   until the shown day has its rings, charts, workouts and awards
//   awaitsetup [SECONDS] until the app has its tabs (after the intro waited for a goal)
//   day | palette | month   the shown day's texts, the palette's week, letters and height, the calendar's rows
//   tapday YYYY-MM-DD    taps that day on the calendar (when shown) or the palette
//   sharepng NAME        writes the shown day's share picture as NAME.png
//   markday [PATH]       keeps the shown day's rings (and makes PATH for a waiting script)
//   awaitdaychange [SECONDS] | awaitdaytext TEXT [SECONDS]   until they change, or the day shows TEXT
//   daycharts            the shown day's Move, Exercise and Stand cells (progress, values, page)
//   chartpage CELL 1|2   swipes that cell (move, exercise, stand) to its chart or its values
//   sidebar FRACTION|end a drag held across the calendar's rows (the weeks' goals show), or let go
// The workouts tab's verbs are in WorkoutScriptVerbs.cpp, the achievements tab's in AchievementScriptVerbs.cpp,
// the sharing tab's in SharingScriptVerbs.cpp.
#pragma once

#include <string>
#include <vector>

namespace fitness {

// The lines of a step's answer on one line of the transcript.
std::string joinLines(const std::vector<std::string>& lines, const char* separator = " | ");
void registerFitnessScriptVerbs(const std::string& snapshotDirectory);
void registerWorkoutScriptVerbs(const std::string& snapshotDirectory);
void registerAchievementScriptVerbs(const std::string& snapshotDirectory);
void registerSharingScriptVerbs();
}
