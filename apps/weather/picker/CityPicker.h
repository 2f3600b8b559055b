// The city picker: a search field whose text lists the phone's own matches at once and
// the weather server's 1.5 s after the typing pauses; a tap on a result hands the place to
// the delegate, which adds it; Cancel leaves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Source.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"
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

class CityPickerViewController : public ui::UIViewController {
 public:
  static constexpr double kSearchPause = 1.5;
  explicit CityPickerViewController(CityPickerViewControllerDelegate* delegate) : delegate_(delegate) {}
  ~CityPickerViewController() override;
  std::string className() const override { return "CityPickerViewController"; }
  void loadView() override;
  void viewDidLayoutSubviews() override;
  void searchTextChanged(const std::string& text);
  const std::vector<pw::WFLocation>& results() const { return results_; }
  const std::string& status() const { return statusText_; }
  void pick(std::size_t index);

 private:
  void showResults();
  void searchOnline(const std::string& text);
  CityPickerViewControllerDelegate* delegate_;
  std::shared_ptr<ui::UITextField> field_;
  std::shared_ptr<ui::UIButton> cancel_;
  std::shared_ptr<ui::UILabel> status_;
  std::shared_ptr<ui::UIScrollView> list_;
  std::vector<std::shared_ptr<ui::UIButton>> rows_;
  std::vector<pw::WFLocation> results_;
  std::string statusText_, text_;
  pw::CitySearch search_;
  std::shared_ptr<platform::dispatch::TimerSource> pause_;
};

}  // namespace weather
