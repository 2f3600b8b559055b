// The fair floor of a daily aggregate: rows of (date, value) read in index order and cut
// into UTC days as they come, beside a GROUP BY on a computed day, which first sorts every
// row through a temporary B-tree.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>

namespace bench {

struct BareDay {
  std::int64_t day = -1;  // whole days since the range's start
  std::int64_t count = 0;
  double total = 0, low = 0, high = 0;
  double average() const { return total / static_cast<double>(count); }
};

// The rows the cut reads: the heart-rate samples of [?1, ?2) in date order, which the
// samples' index gives without sorting. Null when the store has no such table.
inline sqlite3_stmt* prepareHeartRateRowsInIndexOrder(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT start_date, value FROM samples WHERE type = 'HeartRate' AND start_date >= ?1 AND "
                     "start_date < ?2 ORDER BY start_date",
                     -1, &s, nullptr);
  return s;
}

// Steps the statement (reset and bound by the caller) and hands each day that holds a row
// to `take`, in order.
template <class Take>
void forEachDayInIndexOrder(sqlite3_stmt* s, double start, Take take) {
  BareDay d;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const double v = sqlite3_column_double(s, 1);
    const auto day = static_cast<std::int64_t>((sqlite3_column_double(s, 0) - start) / 86400);
    if (day != d.day) {
      if (d.count > 0) take(d);
      d = BareDay{day, 0, 0, v, v};
    }
    ++d.count;
    d.total += v;
    d.low = std::min(d.low, v);
    d.high = std::max(d.high, v);
  }
  if (d.count > 0) take(d);
}

}  // namespace bench
