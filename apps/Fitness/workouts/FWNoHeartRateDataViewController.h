// The screen a workout detail presents when its heart rate is too sparse to chart: why, and
// a link to the support article, opened in the current locale with one retry, then in
// en_US.
//
// Contract:
// - The article's host and identifier are settings of the app's domain (kFWHeartRateArticleHostKey,
//   kFWHeartRateArticleIdentifierKey), with built-in defaults.
// - A failure to open is logged only; the retry count starts over when the view loads again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace fitness {

inline constexpr const char* kFWHeartRateArticleHostKey = "HeartRateArticleHost";
inline constexpr const char* kFWHeartRateArticleIdentifierKey = "HeartRateArticleIdentifier";

class FWNoHeartRateDataViewController : public platform::ui::UIViewController {
 public:
  // A navigation controller holding a new screen, to be presented modally.
  static std::shared_ptr<platform::ui::UINavigationController> heartRateModalNavigationController();
  std::string className() const override { return "FWNoHeartRateDataViewController"; }

  void loadView() override;
  void viewWillLayoutSubviews() override;
  void doneTapped();
  void kbLinkTapped();
  // https://HOST/LOCALE/ARTICLE, the locale in lower case with "-" for "_".
  static std::string constructKBURLWithLocale(const std::string& localeIdentifier);

  std::int64_t urlRetryCount() const { return urlRetryCount_; }
  platform::ui::UILabel& titleLabel() const { return *titleLabel_; }
  platform::ui::UILabel& bodyLabel() const { return *bodyLabel_; }
  platform::ui::UILabel& linkLabel() const { return *linkLabel_; }
  platform::ui::UIButton& linkButton() const { return *linkButton_; }

 private:
  void openKBURLWithRetry();

  std::int64_t urlRetryCount_ = 0;
  std::shared_ptr<platform::ui::UIImageView> iconImageView_;
  std::shared_ptr<platform::ui::UILabel> titleLabel_, bodyLabel_, linkLabel_;
  std::shared_ptr<platform::ui::UIButton> linkButton_;
};

}  // namespace fitness
