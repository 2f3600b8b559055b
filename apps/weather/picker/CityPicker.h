// The city picker: a search field whose text is completed online by the maps completer
// 1.5 s after the typing pauses and, where the maps service offers no global search,
// offline at once from the phone's city database; rows within 5 m of one already listed
// show once, the offline cities first. A tap resolves the row to a weather location
// (geocoding a completion by its text, then by its coordinate) and hands it to the
// delegate, which adds it; Cancel leaves. The status line says what is happening.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Source.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"
#include "platform/weather/CityDatabase.h"
#include "platform/weather/CitySearch.h"

namespace weather {

namespace ui = platform::ui;
namespace pw = platform::weather;

class CityPickerViewController;

class CityPickerViewControllerDelegate {
 public:
  virtual ~CityPickerViewControllerDelegate() = default;
  virtual void cityPickerViewControllerDidPickLocation(CityPickerViewController&, const pw::WFLocation&) = 0;
  virtual void cityPickerViewControllerDidCancel(CityPickerViewController&) = 0;
};

// One candidate row: a completion, a weather location or an offline city.
struct WACityPickerLocation {
  std::optional<pw::MKLocalSearchCompletion> searchCompletion;
  std::optional<pw::WFLocation> weatherLocation;
  std::optional<pw::ALCity> offlineCity;
  // The row's coordinate, when it has one.
  std::optional<std::pair<double, double>> geoLocation() const;
  std::string fullName() const;
  // The name alone (the row's accessibility name).
  std::string shortName() const;
};

// A row's title: the whole name grey, its first match of the search text (whatever the
// case and accents) white, both in the body font of the current text size.
ui::NSAttributedString WALocationPickerCellText(const std::string& text, const std::string& highlightedText);

class CityPickerViewController : public ui::UIViewController,
                                 public pw::MKLocalSearchCompleterDelegate,
                                 public ui::UIScrollViewDelegate {
 public:
  static constexpr double kSearchPause = 1.5;
  static constexpr double kLoadingTextDelay = 0.5;
  enum ValidationState { Idle = 0, Searching = 1, Done = 2 };
  explicit CityPickerViewController(CityPickerViewControllerDelegate* delegate);
  ~CityPickerViewController() override;
  std::string className() const override { return "CityPickerViewController"; }
  void loadView() override;
  void viewDidLayoutSubviews() override;
  void searchTextChanged(const std::string& text);
  // The rows as places: the name, the country, whether the phone's own database gave it.
  const std::vector<pw::WFLocation>& results() const { return results_; }
  const std::vector<WACityPickerLocation>& displayedLocations() const { return displayed_; }
  const std::string& status() const { return statusText_; }
  bool statusHidden() const { return statusHidden_; }
  void pick(std::size_t index);
  void didShow() { showing_ = true; }
  void willHide();
  void setNetworkReachable(bool reachable);
  bool isLoading() const { return autocompleteState_ == Searching || geocodeState_ == Searching; }
  ValidationState autocompleteState() const { return autocompleteState_; }
  ValidationState geocodeState() const { return geocodeState_; }

  void completerDidUpdateResults(pw::MKLocalSearchCompleter&, const std::vector<pw::MKLocalSearchCompletion>&, bool) override;
  void completerDidFailWithError(pw::MKLocalSearchCompleter&, const platform::Error&) override;
  // Dragging the rows puts the keyboard away, when it shows and there are rows.
  void scrollViewWillBeginDragging(ui::UIScrollView&) override;
  bool keyboardShowing() const { return keyboardShowing_; }
  // For tests: the completed rows as the completer would hand them over.
  void setAutocompletedLocations(std::vector<WACityPickerLocation> locations);
  // Where the search text starts across the view, from its leading side: the rows and the
  // prompt line align to it. Shared by every picker, as the rows of one picker are laid out.
  static double cellLeadingPadding() { return cellLeadingPadding_; }

 private:
  static inline double cellLeadingPadding_ = 0;
  void executeOfflineSearch();
  void executeAutocomplete();
  void cancelValidation();
  void updateDisplayedLocations();
  void updatePlaceholder();
  void showLoadingText();
  void showResults();
  void succeed(const pw::WFLocation& location);
  void failPick(const WACityPickerLocation& row, const platform::Error& error);
  CityPickerViewControllerDelegate* delegate_;
  std::shared_ptr<ui::UITextField> field_;
  std::shared_ptr<ui::UIButton> cancel_;
  std::shared_ptr<ui::UILabel> status_;
  std::shared_ptr<ui::UIScrollView> list_;
  std::vector<std::shared_ptr<ui::UIButton>> rows_;
  std::vector<WACityPickerLocation> displayed_, autocompleted_, offline_;
  std::vector<pw::WFLocation> results_;
  std::string statusText_, text_;
  bool statusHidden_ = true, showing_ = false, networkReachable_ = true, offlineFailed_ = false;
  bool keyboardShowing_ = false;
  std::vector<ui::NSNotificationCenter::Token> observers_;
  ValidationState autocompleteState_ = Idle, geocodeState_ = Idle;
  std::uint64_t loadingTextGeneration_ = 0;
  pw::MKLocalSearchCompleter completer_;
  std::shared_ptr<platform::dispatch::TimerSource> pause_;
};

}  // namespace weather
