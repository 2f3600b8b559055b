// A row's (or an item's) place: its section and its position in it.
#pragma once

namespace platform::ui {

struct NSIndexPath {
  long section = 0;
  long row = 0;
  long item() const { return row; }
  static NSIndexPath indexPathForRow(long row, long section) { return {section, row}; }
  static NSIndexPath indexPathForItem(long item, long section) { return {section, item}; }
  auto operator<=>(const NSIndexPath&) const = default;
};

}  // namespace platform::ui
