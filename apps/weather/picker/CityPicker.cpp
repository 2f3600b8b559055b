/*
 * Turns typed text into a list of places and hands the chosen one to the delegate. Each accepted
 * change of text starts the offline search at once and the completer after a pause; their answers
 * stay in separate lists, which updateDisplayedLocations merges into the one the rows are built
 * from. A state for each search tells updatePlaceholder whether to wait or to say that nothing was
 * found. Tapping a row leads to pick, which may need geocoding before the delegate hears of a
 * location. Timers, notifications and requests can answer late, so their handlers first check that
 * the controller still exists.
 */
#include "apps/weather/picker/CityPicker.h"

#include "apps/weather/pages/Layout.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/weather/Formatting.h"

namespace weather {

namespace {

const platform::log::Logger& pickerLog() { return platform::log::Logger::get("com.orvek.weather", "3"); }
const platform::log::Logger& pickerGeneralLog() { return platform::log::Logger::get("com.orvek.weather", "0"); }
const platform::log::Logger& errorLog() { return platform::log::Logger::get("com.orvek.weather", "4"); }

constexpr double kSameplaceMetres = 5.0;
constexpr const char* kValidatingText = "Searching…";

// Worked out once per process, as the locale is then.
const std::string& promptText() {
  static const std::string prompt = [] {
    const std::string locale = platform::UserDefaults::shared().getAppStringValue(platform::bundle::kLocaleKey,
                                                                                  platform::bundle::kGlobalPreferencesDomain);
    const auto split = locale.find_first_of("_-");
    // For "en_GB" the separator is at 2 and the two letters from 3 on are "GB". The npos check
    // matters because npos + 1 wraps to 0, which would compare the start of the string instead.
    const bool british = split != std::string::npos && locale.substr(split + 1, 2) == "GB";
    return std::string(british ? "Enter town, city, postcode, or airport location" : "Enter city, zip code, or airport location");
  }();
  return prompt;
}

bool near(const std::pair<double, double>& a, const std::pair<double, double>& b) {
  return pw::distanceInMetres(a.first, a.second, b.first, b.second) < kSameplaceMetres;
}

}  // namespace

// A completion decides alone: its own coordinate comes first, then its map item's, and without
// either there is no location, even if another member is set. Rows without a location are left out
// of the displayed list.
std::optional<std::pair<double, double>> WACityPickerLocation::geoLocation() const {
  if (searchCompletion) {
    double lat = 0, lon = 0;
    if (searchCompletion->getCoordinate(lat, lon)) return std::make_pair(lat, lon);
    if (searchCompletion->mapItem) return std::make_pair(searchCompletion->mapItem->latitude, searchCompletion->mapItem->longitude);
    return std::nullopt;
  }
  if (weatherLocation) return std::make_pair(weatherLocation->latitude, weatherLocation->longitude);
  if (offlineCity) return std::make_pair(static_cast<double>(offlineCity->latitude), static_cast<double>(offlineCity->longitude));
  return std::nullopt;
}

std::string WACityPickerLocation::fullName() const {
  if (offlineCity) return offlineCity->displayNameIncludingCountry(true);
  if (weatherLocation) return weatherLocation->displayName;
  return searchCompletion ? searchCompletion->calloutTitle() : std::string();
}

std::string WACityPickerLocation::shortName() const {
  if (offlineCity) return offlineCity->name;
  if (weatherLocation) return weatherLocation->displayName;
  return searchCompletion ? searchCompletion->title : std::string();
}

CityPickerViewController::CityPickerViewController(CityPickerViewControllerDelegate* delegate) : delegate_(delegate) {
  completer_.setEntriesType(4);
  completer_.setDelegate(this);
}

// The whole text starts out dimmed and only the first range that matches the typed text turns
// white. Without a match the row stays dimmed throughout.
ui::NSAttributedString WALocationPickerCellText(const std::string& text, const std::string& highlightedText) {
  if (text.empty()) return ui::NSAttributedString();
  const ui::UIFont body = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  ui::NSTextAttributes gray;
  gray.font = body;
  gray.foregroundColor = ui::UIColor::colorWithWhite(1.0, 0.3);
  ui::NSAttributedString out(text, gray);
  if (auto match = pw::localizedStandardRange(text, highlightedText)) {
    ui::NSTextAttributes highlight;
    highlight.font = body;
    highlight.foregroundColor = ui::UIColor::whiteColor();
    out.addAttributes(highlight, ui::NSRange{match->first, match->second});
  }
  return out;
}

// The completer holds a plain pointer to this object, and the observers and the timer captured one
// too, so all of them are detached before the members go.
CityPickerViewController::~CityPickerViewController() {
  for (auto token : observers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  if (pause_) pause_->cancel();
  completer_.cancel();
  completer_.setDelegate(nullptr);
}

void CityPickerViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::colorWithWhite(0.12));
  setView(root);
  field_ = std::make_shared<ui::UITextField>();
  field_->setAccessibilityIdentifier("search");
  field_->placeholder = "Search";
  field_->setBackgroundColor(ui::UIColor::colorWithWhite(0.25));
  root->addSubview(field_);
  // The handlers are stored in views that this controller owns. A shared pointer in them would
  // keep the controller alive in a cycle, so they capture a weak one and use `this` only while it
  // has not expired.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  field_->addTarget(this, [this, weak](ui::UIControl&) {
    if (!weak.expired()) searchTextChanged(field_->text());
  }, ui::UIControlEventEditingChanged);
  // The keyboard's Search key asks both at once, without the pause.
  field_->addTarget(this, [this, weak](ui::UIControl&) {
    if (weak.expired() || text_.empty()) return;
    if (pause_) pause_->cancel();
    executeOfflineSearch();
    executeAutocomplete();
  }, ui::UIControlEventEditingDidEndOnExit);
  cancel_ = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  cancel_->setTitle("Cancel", ui::UIControlStateNormal);
  cancel_->setAccessibilityIdentifier("picker-cancel");
  cancel_->addTarget(this, [this, weak](ui::UIControl&) {
    if (weak.expired()) return;
    if (pause_) pause_->cancel();
    if (delegate_) delegate_->cityPickerViewControllerDidCancel(*this);
  }, ui::UIControlEventTouchUpInside);
  root->addSubview(cancel_);
  status_ = std::make_shared<ui::UILabel>();
  status_->setAccessibilityIdentifier("picker-status");
  status_->setTextColor(ui::UIColor::colorWithWhite(1.0, 0.3));
  status_->setText(promptText());
  root->addSubview(status_);
  list_ = std::make_shared<ui::UIScrollView>();
  // shared_from_this needs the controller to be owned by a shared_ptr already when its view is
  // loaded.
  list_->setDelegate(std::weak_ptr<ui::UIScrollViewDelegate>(std::static_pointer_cast<CityPickerViewController>(shared_from_this())));
  root->addSubview(list_);
  auto& center = ui::NSNotificationCenter::defaultCenter();
  observers_.push_back(center.addObserverForName(ui::UIKeyboardWillShowNotification, nullptr, [this, weak](const ui::NSNotification&) {
    if (!weak.expired()) keyboardShowing_ = true;
  }));
  observers_.push_back(center.addObserverForName(ui::UIKeyboardDidHideNotification, nullptr, [this, weak](const ui::NSNotification&) {
    if (!weak.expired()) keyboardShowing_ = false;
  }));
  // The rows' titles take the new body font.
  observers_.push_back(center.addObserverForName(ui::UIContentSizeCategoryDidChangeNotification, nullptr,
                                                 [this, weak](const ui::NSNotification&) {
    if (!weak.expired()) showResults();
  }));
}

void CityPickerViewController::scrollViewWillBeginDragging(ui::UIScrollView&) {
  if (keyboardShowing_ && !displayed_.empty() && field_) field_->resignFirstResponder();
}

void CityPickerViewController::viewDidLayoutSubviews() {
  const double w = view()->bounds().width(), h = view()->bounds().height();
  const bool rtl = IsUIRTL();
  // The field and Cancel trade sides in a right-to-left layout; the field's text starts at
  // its leading edge (a borderless field edits in its whole bounds).
  field_->setFrame({rtl ? 94.0 : 16.0, 56, w - 110, 34});
  cancel_->setFrame({rtl ? 16.0 : w - 86, 56, 70, 34});
  const ui::CGRect editing = field_->frame();
  cellLeadingPadding_ = rtl ? w - editing.maxX() : editing.minX();
  const double padding = cellLeadingPadding_;
  status_->setFrame({padding, 30, std::max(0.0, w - 2 * padding), 20});
  list_->setFrame({0, 100, w, h - 100});
  // A row's text runs from the padding to the far edge, which is the leading one in a
  // right-to-left layout.
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setFrame({rtl ? 0 : padding, i * 40.0, std::max(0.0, w - padding), 40});
  list_->setContentSize({w, rows_.size() * 40.0});
}

void CityPickerViewController::searchTextChanged(const std::string& text) {
  if (list_ && list_->isDragging()) return;
  text_ = text.substr(0, 200);
  if (pause_) pause_->cancel();
  pause_.reset();
  if (text_.empty()) {
    // This empties both result lists while the picker is showing, so it has to come before
    // updateDisplayedLocations, which rebuilds the rows from them.
    cancelValidation();
    autocompleteState_ = geocodeState_ = Idle;
    completer_.cancel();
    updateDisplayedLocations();
    return;
  }
  // The phone's own matches at once; the completer's (and the database's again) once the
  // typing has paused.
  executeOfflineSearch();
  // Each change cancels the previous timer and starts a new one, so a quick run of keystrokes
  // sends only its last text to the completer.
  pause_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  pause_->setEventHandler([this, weak] {
    if (weak.expired()) return;
    if (pause_) pause_->cancel();
    executeOfflineSearch();
    executeAutocomplete();
  });
  pause_->scheduleOnce(kSearchPause);
  pause_->start();
}

void CityPickerViewController::executeAutocomplete() {
  // The state is set before the query is handed over, so an answer that arrives during the call
  // can still move it on to Done.
  autocompleteState_ = Searching;
  completer_.setQueryFragment(text_);
  updatePlaceholder();
}

void CityPickerViewController::completerDidUpdateResults(pw::MKLocalSearchCompleter&,
                                                         const std::vector<pw::MKLocalSearchCompletion>& results, bool) {
  std::vector<WACityPickerLocation> locations;
  for (const auto& r : results) {
    if (r.calloutTitle().empty()) continue;
    WACityPickerLocation row;
    row.searchCompletion = r;
    locations.push_back(std::move(row));
  }
  setAutocompletedLocations(std::move(locations));
}

void CityPickerViewController::completerDidFailWithError(pw::MKLocalSearchCompleter&, const platform::Error& error) {
  errorLog().error("Search completer failed with error: %@", error.description());
  // The earlier completer rows are kept. Done is still needed here, or the status would go on
  // waiting for an answer that has already failed.
  autocompleteState_ = Done;
  updatePlaceholder();
}

void CityPickerViewController::setAutocompletedLocations(std::vector<WACityPickerLocation> locations) {
  autocompleted_ = std::move(locations);
  autocompleteState_ = Done;
  updateDisplayedLocations();
}

// The search runs to its end within this call. Where global search is supported the database is
// not asked at all, yet the state still becomes Done, so the status text then depends on the
// completer alone.
void CityPickerViewController::executeOfflineSearch() {
  geocodeState_ = Searching;
  if (!pw::supportsGlobalSearchInWeather()) {
    pickerLog().log("Global Search not supported! Using ALCityManager to complete search.");
    auto found = pw::ALCityManager::sharedManager().citiesMatchingName(text_, true);
    // Cleared before the result is looked at, so a failed search does not leave the cities of an
    // earlier text in the list.
    offline_.clear();
    offlineFailed_ = !found.ok();
    if (!found) {
      // An unreadable database finds nothing here, but says so: it is not an empty one.
      pickerLog().error("Offline city search failed: %{public}@", found.error().description());
    } else {
      std::sort(found->begin(), found->end(), [](const pw::ALCity& a, const pw::ALCity& b) { return a.name < b.name; });
      for (auto& city : *found) {
        WACityPickerLocation row;
        row.offlineCity = std::move(city);
        offline_.push_back(std::move(row));
      }
    }
  }
  geocodeState_ = Done;
  updateDisplayedLocations();
}

void CityPickerViewController::cancelValidation() {
  if (pause_) pause_->cancel();
  // willHide clears showing_ before it calls this, so hiding the picker stops the timer but keeps
  // the lists.
  if (showing_) {
    autocompleted_.clear();
    offline_.clear();
  }
}

// Completer rows go in first and therefore win over an offline city less than 5 metres away.
// Offline cities that remain are then placed ahead of them: completer rows A and B with offline X
// and Y give X, Y, A, B.
void CityPickerViewController::updateDisplayedLocations() {
  displayed_.clear();
  auto nearOne = [this](const std::pair<double, double>& at) {
    for (const auto& d : displayed_) {
      auto there = d.geoLocation();
      // A displayed row with an invalid coordinate takes no part in the comparison, so it cannot
      // push out another row.
      if (there && pw::isValidCoordinate(there->first, there->second) && near(*there, at)) return true;
    }
    return false;
  };
  for (const auto& row : autocompleted_) {
    auto at = row.geoLocation();
    if (!at || nearOne(*at)) continue;
    displayed_.push_back(row);
  }
  std::size_t next = 0;
  for (const auto& row : offline_) {
    auto at = row.geoLocation();
    if (!at || !pw::isValidCoordinate(at->first, at->second)) {
      pickerLog().log("Offline City %@ has invalid coordinate %@", row.fullName(), "(invalid)");
      continue;
    }
    if (nearOne(*at)) continue;
    // `next` moves on only when a city is inserted, which keeps the offline cities in their sorted
    // order at the front.
    displayed_.insert(displayed_.begin() + static_cast<std::ptrdiff_t>(next++), row);
  }
  std::string names;
  for (const auto& d : displayed_) names += (names.empty() ? "" : ", ") + d.fullName();
  pickerLog().debug("Displayed locations: %{private}@", names);
  results_.clear();
  // Built in the order of displayed_, so an index means the same place in both lists. These
  // entries carry no coordinates; pick works from displayed_ instead.
  for (const auto& d : displayed_) {
    pw::WFLocation shown;
    shown.displayName = d.shortName();
    shown.country = d.offlineCity ? d.offlineCity->countryName : d.searchCompletion ? d.searchCompletion->subtitle : std::string();
    shown.offline = d.offlineCity.has_value();
    results_.push_back(std::move(shown));
  }
  showResults();
  updatePlaceholder();
}

void CityPickerViewController::updatePlaceholder() {
  bool scheduled = false;
  if (!networkReachable_) {
    statusText_ = "Network unavailable.";
  } else if (!text_.empty() && displayed_.empty()) {
    // Both searches must have ended before the list may be called empty, since one of them can
    // finish with nothing while the other is still to answer.
    if (autocompleteState_ == Done && geocodeState_ == Done) {
      statusText_ = offlineFailed_ ? "The phone's city list cannot be read." : "No results found.";
    } else {
      // The present text stays until the delay is over, so a search that answers quickly never
      // shows the loading text.
      scheduled = true;
      // Each later update raises the counter. If this call captures 5 and another update makes it
      // 6, the delayed block finds 5 is out of date and does nothing.
      const auto generation = ++loadingTextGeneration_;
      std::weak_ptr<ui::UIViewController> weak = weak_from_this();
      platform::dispatch::Queue::main()->after(kLoadingTextDelay, [this, weak, generation] {
        if (!weak.expired() && generation == loadingTextGeneration_) showLoadingText();
      });
    }
  } else {
    statusText_.clear();
  }
  // When a final text was chosen the counter is raised as well, so a block still waiting cannot
  // replace it with the loading text.
  if (!scheduled) ++loadingTextGeneration_;
  statusHidden_ = statusText_.empty() || !displayed_.empty();
  if (status_) {
    // With nothing typed the label is always visible and shows the prompt, unless there is a
    // message such as the network one. Once there is text, it shows only when it has a message and
    // no rows are displayed.
    status_->setText(text_.empty() && statusText_.empty() ? promptText() : statusText_);
    status_->setHidden(!text_.empty() && statusHidden_);
  }
}

void CityPickerViewController::showLoadingText() {
  ++loadingTextGeneration_;
  statusText_ = kValidatingText;
  statusHidden_ = !displayed_.empty();
  if (status_) {
    status_->setText(statusText_);
    status_->setHidden(statusHidden_);
  }
}

void CityPickerViewController::showResults() {
  if (!list_) return;
  for (auto& r : rows_) r->removeFromSuperview();
  rows_.clear();
  // Each handler keeps its row's index, which holds because updateDisplayedLocations rebuilds the
  // rows whenever it changes displayed_.
  for (std::size_t i = 0; i < displayed_.size(); ++i) {
    auto row = std::make_shared<ui::UIButton>(ui::UIButtonType::Custom);
    row->setAttributedTitle(WALocationPickerCellText(displayed_[i].fullName(), text_), ui::UIControlStateNormal);
    row->setAccessibilityIdentifier("result:" + displayed_[i].shortName());
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    row->addTarget(this, [this, weak, i](ui::UIControl&) {
      if (!weak.expired()) pick(i);
    }, ui::UIControlEventTouchUpInside);
    list_->addSubview(row);
    rows_.push_back(row);
  }
  // New rows have no frame until viewDidLayoutSubviews gives them one, so the layout is forced now
  // rather than left for later.
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
}

void CityPickerViewController::willHide() {
  showing_ = false;
  cancelValidation();
  autocompleteState_ = geocodeState_ = Idle;
  if (field_) field_->resignFirstResponder();
}

void CityPickerViewController::setNetworkReachable(bool reachable) {
  if (reachable == networkReachable_) return;
  networkReachable_ = reachable;
  // While hidden only the flag is recorded. When the network returns to a visible picker, the
  // completer is asked again for the text already typed.
  if (!showing_) return;
  updatePlaceholder();
  if (reachable && !text_.empty()) executeAutocomplete();
}

void CityPickerViewController::succeed(const pw::WFLocation& location) {
  pickerLog().log("Selected location %{private}@", location.displayName);
  if (delegate_) delegate_->cityPickerViewControllerDidPickLocation(*this, location);
}

void CityPickerViewController::failPick(const WACityPickerLocation& row, const platform::Error& error) {
  pickerLog().error("Failed to add location %{private}@ with error: %@", row.fullName(), error.description());
}

void CityPickerViewController::pick(std::size_t index) {
  if (index >= displayed_.size() || !delegate_) return;
  // A copy, because displayed_ may be rebuilt while a geocoding request is under way and a
  // reference into it would then dangle.
  const WACityPickerLocation row = displayed_[index];
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // A map item is already a full location, so this row needs no request.
  if (row.searchCompletion && row.searchCompletion->mapItem) return succeed(*row.searchCompletion->mapItem);
  if (row.searchCompletion) {
    pw::WFGeocodeRequest::geocodeCompletion(*row.searchCompletion, [this, weak, row](platform::Result<pw::WFLocation> found) {
      if (weak.expired()) return;
      if (found) return succeed(*found);
      double lat = 0, lon = 0;
      // The completion's own coordinate is the second try. Without one the first error is
      // reported; if the second request fails too, its error is reported instead. In both cases
      // the delegate is not called and the picker stays as it is.
      if (!row.searchCompletion->getCoordinate(lat, lon)) return failPick(row, found.error());
      pw::WFGeocodeRequest::geocodeCoordinate(lat, lon, [this, weak, row](platform::Result<pw::WFLocation> byCoordinate) {
        if (weak.expired()) return;
        if (byCoordinate) return succeed(*byCoordinate);
        pickerGeneralLog().error("Geocode Error: %@", byCoordinate.error().description());
        failPick(row, byCoordinate.error());
      });
    });
    return;
  }
  if (row.weatherLocation) return succeed(*row.weatherLocation);
  if (row.offlineCity) {
    const auto& city = *row.offlineCity;
    // An offline city holds all that a location needs, so it is converted here without a request
    // and reaches the delegate before pick returns.
    pw::WFLocation location;
    location.displayName = city.displayNameIncludingCountry(false);
    location.country = city.countryName;
    location.timeZone = city.timeZone;
    location.countryAbbreviation = city.localeCode;
    location.latitude = city.latitude;
    location.longitude = city.longitude;
    location.locationID = city.classicIdentifier;
    location.offline = true;
    succeed(location);
  }
}

}  // namespace weather
