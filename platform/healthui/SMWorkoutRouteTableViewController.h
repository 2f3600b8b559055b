// A workout route's screen: when it began and ended, how many locations it holds, and each
// location in time order (latitude, longitude, and its time and altitude). The locations
// travel as the route's document (a property list of [time, latitude, longitude,
// altitude, horizontal accuracy, vertical accuracy, course, speed] arrays).
//
// Contract:
// - A route listed without its document is read again by UUID from the store; until the
//   answer the locations row says it is loading, and an answer for another route is dropped.
// - A document that cannot be read, or an entry that is not eight numbers, is never shown
//   as a location: the screen says the route cannot be read (or counts only what it read).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/health/SMHealthStore.h"
#include "platform/ui/Table.h"

namespace platform::healthui {

struct SMWorkoutRouteLocation {
  double timestamp = 0, latitude = 0, longitude = 0, altitude = 0;
};

// The locations of a route document, in time order; nothing when the bytes do not read.
std::optional<std::vector<SMWorkoutRouteLocation>> SMWorkoutRouteLocationsFromDocument(const Data& document);

class SMWorkoutRouteTableViewControllerDelegate {
 public:
  virtual ~SMWorkoutRouteTableViewControllerDelegate() = default;
};

class SMWorkoutRouteTableViewController : public platform::ui::UITableViewController {
 public:
  SMWorkoutRouteTableViewController(health::SMSample route, std::shared_ptr<health::SMHealthStore> store,
                                    std::weak_ptr<SMWorkoutRouteTableViewControllerDelegate> delegate);
  std::string className() const override { return "SMWorkoutRouteTableViewController"; }
  void viewDidLoad() override;

  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;

  bool isLoading() const { return loading_; }
  const std::optional<std::vector<SMWorkoutRouteLocation>>& locations() const { return locations_; }
  // "Start 2027-01-15 07:00 | End 2027-01-15 07:25 | Locations 3", then one line a location.
  std::string summary(std::size_t maxLocations = 3) const;
  static std::shared_ptr<SMWorkoutRouteTableViewController> current();

 private:
  std::pair<std::string, std::string> rowTexts(long section, long row) const;
  void readDocument(const Data& document);

  health::SMSample route_;
  std::shared_ptr<health::SMHealthStore> store_;
  std::weak_ptr<SMWorkoutRouteTableViewControllerDelegate> delegate_;
  std::optional<std::vector<SMWorkoutRouteLocation>> locations_;
  std::size_t unreadable_ = 0;  // entries of the document that are not a location
  bool loading_ = false;
};

}  // namespace platform::healthui
