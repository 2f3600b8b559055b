/*
 * Turns a route's property list into time-ordered locations and shows them in a table. viewDidLoad
 * either uses the document the route came with or asks the store for it; both paths end in
 * readDocument, which fills locations_ and unreadable_. The cells and summary() share rowTexts, so
 * the screen and the text form agree.
 */
#include "platform/healthui/SMWorkoutRouteTableViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/base/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMDateCache.h"

namespace platform::healthui {

namespace ui = platform::ui;

namespace {

// Weak, so current() gives null once the screen is gone; the screen loaded last takes the place.
std::weak_ptr<SMWorkoutRouteTableViewController> gCurrentRoute;

std::optional<double> numberOf(const Value& v) {
  if (!v.isNumber()) return std::nullopt;
  return v.asDouble();
}

}  // namespace

// Null and an empty vector differ: bytes that do not decode to an array give null, shown as
// "Cannot be read", while an array without a usable entry gives an empty vector and a count of 0.
std::optional<std::vector<SMWorkoutRouteLocation>> SMWorkoutRouteLocationsFromDocument(const Data& document) {
  if (document.empty()) return std::nullopt;
  auto decoded = plist::decode(document);
  if (!decoded.ok()) return std::nullopt;
  const Array* list = decoded->asArray();
  if (!list) return std::nullopt;
  std::vector<SMWorkoutRouteLocation> out;
  for (const Value& entry : *list) {
    const Array* fields = entry.asArray();
    if (!fields || fields->size() != 8) continue;
    std::optional<double> n[4];
    bool ok = true;
    for (std::size_t i = 0; i < 4; ++i) {
      n[i] = numberOf((*fields)[i]);
      ok = ok && n[i] && std::isfinite(*n[i]);
    }
    // ok is tested first because an absent number must not be dereferenced. The limits are
    // inclusive: a latitude of 90 stays, while 90.1 drops this entry but not the route.
    if (!ok || std::fabs(*n[1]) > 90 || std::fabs(*n[2]) > 180) continue;
    out.push_back({*n[0], *n[1], *n[2], *n[3]});
  }
  // Equal times keep their document order. The isfinite test above matters here too: a NaN
  // timestamp would break the ordering the sort depends on.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  return out;
}

SMWorkoutRouteTableViewController::SMWorkoutRouteTableViewController(
    health::SMSample route, std::shared_ptr<health::SMHealthStore> store,
    std::weak_ptr<SMWorkoutRouteTableViewControllerDelegate> delegate)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped),
      route_(std::move(route)),
      store_(std::move(store)),
      delegate_(std::move(delegate)) {}

std::shared_ptr<SMWorkoutRouteTableViewController> SMWorkoutRouteTableViewController::current() {
  return gCurrentRoute.lock();
}

void SMWorkoutRouteTableViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  gCurrentRoute = std::static_pointer_cast<SMWorkoutRouteTableViewController>(shared_from_this());
  setTitle("Workout Route");
  tableView().setAccessibilityIdentifier("workout-route");
  // Without a store there is nothing to ask, so an empty document goes straight to readDocument
  // and ends as "Cannot be read".
  if (!route_.document.empty() || !store_) {
    readDocument(route_.document);
    return;
  }
  // Lists page through routes without their documents: this one is read by its UUID.
  loading_ = true;
  health::SMPredicate byUuid;
  byUuid.uuids = {route_.uuid};
  std::weak_ptr<SMWorkoutRouteTableViewController> weak =
      std::static_pointer_cast<SMWorkoutRouteTableViewController>(shared_from_this());
  const Uuid wanted = route_.uuid;
  store_->executeQuery(std::make_shared<health::SMSampleQuery>(
      route_.type, byUuid, 1, health::SMSampleQuery::StartAscending,
      [weak, wanted](health::SMSampleQuery&, std::vector<health::SMSample> found, std::optional<Error>) {
        // The screen's state changes on the main queue, and the weak pointer is locked there, so a
        // pending query does not keep a closed screen alive. If no sample has the wanted UUID,
        // document stays empty and "Loading" turns into "Cannot be read".
        dispatch::Queue::main()->async([weak, wanted, found = std::move(found)] {
          auto self = weak.lock();
          if (!self) return;
          self->loading_ = false;
          Data document;
          for (const auto& s : found)
            if (s.uuid == wanted) document = s.document;
          self->readDocument(document);
          self->tableView().reloadData();
        });
      }));
}

// Decodes a second time to count what was dropped: 5 entries of which 3 became locations leave
// unreadable_ at 2. An entry yields at most one location, so the unsigned subtraction cannot wrap.
void SMWorkoutRouteTableViewController::readDocument(const Data& document) {
  locations_ = SMWorkoutRouteLocationsFromDocument(document);
  unreadable_ = 0;
  if (!locations_) return;
  auto decoded = plist::decode(document);
  if (decoded.ok())
    if (const Array* list = decoded->asArray()) unreadable_ = list->size() - locations_->size();
}

long SMWorkoutRouteTableViewController::numberOfSectionsInTableView(ui::UITableView&) {
  return locations_ && !locations_->empty() ? 2 : 1;
}

long SMWorkoutRouteTableViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section == 0) return 3;
  return locations_ ? static_cast<long>(locations_->size()) : 0;
}

std::optional<std::string> SMWorkoutRouteTableViewController::tableViewTitleForHeaderInSection(ui::UITableView&,
                                                                                            long section) {
  return section == 0 ? "ROUTE" : "LOCATIONS";
}

std::pair<std::string, std::string> SMWorkoutRouteTableViewController::rowTexts(long section, long row) const {
  if (section == 0) {
    if (row == 0) return {"Start", SMCalendar::timestampText(route_.startDate)};
    if (row == 1) return {"End", SMCalendar::timestampText(route_.endDate)};
    // loading_ comes first because locations_ is null during loading too, and would read as a
    // failure.
    if (loading_) return {"Locations", "Loading"};
    if (!locations_) return {"Locations", "Cannot be read"};
    std::string count = std::to_string(locations_->size());
    if (unreadable_ > 0) count += " (" + std::to_string(unreadable_) + " unreadable)";
    return {"Locations", count};
  }
  if (!locations_ || row < 0 || static_cast<std::size_t>(row) >= locations_->size()) return {"", ""};
  const auto& l = (*locations_)[static_cast<std::size_t>(row)];
  // place needs at most 21 characters, as in "-90.00000, -180.00000". An altitude is only known to
  // be finite and can be far longer; snprintf cuts detail to fit.
  char place[64], detail[96];
  std::snprintf(place, sizeof place, "%.5f, %.5f", l.latitude, l.longitude);
  // Skips the date and the space, 11 characters: "2027-01-15 07:00" becomes "07:00".
  std::snprintf(detail, sizeof detail, "%s, %.0f m", SMCalendar::timestampText(l.timestamp).c_str() + 11, l.altitude);
  return {place, detail};
}

std::shared_ptr<ui::UITableViewCell> SMWorkoutRouteTableViewController::tableViewCellForRowAtIndexPath(
    ui::UITableView& table, ui::NSIndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("RouteCell");
  if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Value1, "RouteCell");
  const auto [text, detail] = rowTexts(p.section, p.row);
  cell->textLabel()->setText(text);
  if (cell->detailTextLabel()) cell->detailTextLabel()->setText(detail);
  cell->setAccessibilityIdentifier("route-row-" + std::to_string(p.section) + "-" + std::to_string(p.row));
  return cell;
}

std::string SMWorkoutRouteTableViewController::summary(std::size_t maxLocations) const {
  std::string out;
  for (long row = 0; row < 3; ++row) {
    const auto [text, detail] = rowTexts(0, row);
    out += (row ? " | " : "") + text + " " + detail;
  }
  // maxLocations is an upper limit: 2 locations with the default of 3 give two lines.
  if (locations_)
    for (std::size_t i = 0; i < locations_->size() && i < maxLocations; ++i) {
      const auto [text, detail] = rowTexts(1, static_cast<long>(i));
      out += "\n  " + text + " | " + detail;
    }
  return out;
}

}  // namespace platform::healthui
