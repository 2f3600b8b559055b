// `received [mark]`: the records of the phone the device's store peers took in since the
// last mark (or the process's start), by kind ("contacts", "favorites" (the whole
// list, one record), "calendar", "photos", "passes"), so that a test can tell that a sync sent nothing the device had already
// acknowledged. Each peer notes its records once they are in its store; deletions count
// too, as they are records the phone sent. One tally per process, thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace wristsim {

void noteReceivedRecords(const std::string& kind, std::size_t count = 1);
// The kinds that took in any record since the mark, with their counts; `mark` starts
// counting again after the answer.
std::map<std::string, std::size_t> receivedRecords(bool mark);
// "ok KIND=N ..." for the kinds of receivedRecords(mark), by name.
std::string receivedRecordsReport(bool mark);

}  // namespace wristsim
