// A label that shows a date and writes its own text: the host gives it the date and, once,
// how dates read; the label writes the text again when the date or that form changes, when
// the day turns (a significant time change) and when the locale changes.
#pragma once

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UILabel.h"

namespace platform::ui {

class UIDateLabel : public UILabel {
 public:
  // The text of a date, seen at `now` (both seconds since 1970).
  using Formatter = std::function<std::string(double date, double now)>;

  UIDateLabel() {
    auto& center = NSNotificationCenter::defaultCenter();
    for (const char* name : {UIApplicationSignificantTimeChangeNotification, NSCurrentLocaleDidChangeNotification})
      observers_.push_back(center.addObserverForName(name, nullptr, [this](const NSNotification&) { refresh(); }));
  }
  ~UIDateLabel() override {
    for (auto token : observers_) NSNotificationCenter::defaultCenter().removeObserver(token);
  }
  std::string className() const override { return "UIDateLabel"; }

  const std::optional<double>& date() const { return date_; }
  void setDate(std::optional<double> date) {
    date_ = date;
    refresh();
  }
  void setFormatter(Formatter formatter) {
    formatter_ = std::move(formatter);
    refresh();
  }
  // Writes the text for the date as it reads now; no date, no text.
  void refresh() {
    std::string text;
    if (date_) text = formatter_ ? formatter_(*date_, Date::now().unixTime()) : defaultText(*date_);
    if (text != this->text()) setText(text);
  }

 private:
  // Without a form of its own: the day, as the calendar writes it (UTC).
  static std::string defaultText(double date) {
    const std::time_t t = static_cast<std::time_t>(std::floor(date));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return out;
  }
  std::optional<double> date_;
  Formatter formatter_;
  std::vector<NSNotificationCenter::Token> observers_;
};

}  // namespace platform::ui
