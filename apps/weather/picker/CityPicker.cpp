#include "apps/weather/picker/CityPicker.h"

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace weather {

namespace {
const platform::log::Logger& pickerLog() { return platform::log::Logger::get("com.orvek.weather", "3"); }
}  // namespace

CityPickerViewController::~CityPickerViewController() {
  if (pause_) pause_->cancel();
  search_.cancel();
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
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  field_->addTarget(this, [this, weak](ui::UIControl&) {
    if (!weak.expired()) searchTextChanged(field_->text());
  }, ui::UIControlEventEditingChanged);
  cancel_ = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  cancel_->setTitle("Cancel", ui::UIControlStateNormal);
  cancel_->setAccessibilityIdentifier("picker-cancel");
  cancel_->addTarget(this, [this, weak](ui::UIControl&) {
    if (!weak.expired() && delegate_) delegate_->cityPickerViewControllerDidCancel(*this);
  }, ui::UIControlEventTouchUpInside);
  root->addSubview(cancel_);
  status_ = std::make_shared<ui::UILabel>();
  status_->setAccessibilityIdentifier("picker-status");
  status_->setTextColor(ui::UIColor::colorWithWhite(0.7));
  status_->setText("Enter city, zip code, or airport location");
  root->addSubview(status_);
  list_ = std::make_shared<ui::UIScrollView>();
  root->addSubview(list_);
}

void CityPickerViewController::viewDidLayoutSubviews() {
  const double w = view()->bounds().width(), h = view()->bounds().height();
  status_->setFrame({16, 30, w - 32, 20});
  field_->setFrame({16, 56, w - 110, 34});
  cancel_->setFrame({w - 86, 56, 70, 34});
  list_->setFrame({0, 100, w, h - 100});
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setFrame({16, i * 40.0, w - 32, 40});
  list_->setContentSize({w, rows_.size() * 40.0});
}

void CityPickerViewController::searchTextChanged(const std::string& text) {
  text_ = text.substr(0, 200);
  search_.cancel();
  if (pause_) pause_->cancel();
  pause_.reset();
  // The phone's own matches at once; the server's once the typing has paused.
  results_ = pw::offlineMatches(text_, 10);
  statusText_ = text_.empty() ? "" : (results_.empty() ? "Searching…" : "");
  showResults();
  if (text_.empty()) return;
  pause_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  const std::string wanted = text_;
  pause_->setEventHandler([this, weak, wanted] {
    if (weak.expired()) return;
    if (pause_) pause_->cancel();
    searchOnline(wanted);
  });
  pause_->scheduleOnce(kSearchPause);
  pause_->start();
}

void CityPickerViewController::searchOnline(const std::string& text) {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  search_.search(text, [this, weak, text](platform::Result<std::vector<pw::WFLocation>> found) {
    if (weak.expired() || text != text_) return;
    if (!found) {
      pickerLog().error("Search failed: %@", found.error().description());
      if (results_.empty()) statusText_ = "No results found.";
      return showResults();
    }
    std::vector<pw::WFLocation> online = std::move(*found);
    // The server's places first; the phone's own matches that are the same place stay out.
    std::vector<pw::WFLocation> merged = online;
    for (const auto& offline : results_) {
      bool same = false;
      for (const auto& o : online) same = same || (o.displayName == offline.displayName && o.timeZone == offline.timeZone);
      if (!same) merged.push_back(offline);
    }
    results_ = std::move(merged);
    statusText_ = results_.empty() ? "No results found." : "";
    showResults();
  });
}

void CityPickerViewController::showResults() {
  if (!list_) return;
  for (auto& r : rows_) r->removeFromSuperview();
  rows_.clear();
  for (std::size_t i = 0; i < results_.size(); ++i) {
    const auto& place = results_[i];
    auto row = std::make_shared<ui::UIButton>(ui::UIButtonType::Custom);
    row->setTitle(place.displayName + (place.country.empty() ? "" : ", " + place.country), ui::UIControlStateNormal);
    row->setAccessibilityIdentifier("result:" + place.displayName);
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    row->addTarget(this, [this, weak, i](ui::UIControl&) {
      if (!weak.expired()) pick(i);
    }, ui::UIControlEventTouchUpInside);
    list_->addSubview(row);
    rows_.push_back(row);
  }
  status_->setText(statusText_.empty() && text_.empty() ? "Enter city, zip code, or airport location" : statusText_);
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
}

void CityPickerViewController::pick(std::size_t index) {
  if (index >= results_.size() || !delegate_) return;
  const pw::WFLocation place = results_[index];
  pickerLog().log("Selected location %@", place.displayName);
  delegate_->cityPickerViewControllerDidPickLocation(*this, place);
}

}  // namespace weather
