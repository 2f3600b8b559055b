// The watch's privacy page: above its rows, that the watch follows the phone's privacy
// settings, with a link to the phone's own privacy page; footers worded for the user's
// energy unit; and the reset of the watch's motion calibration (logged, nothing shown).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "apps/Vazuda/common/TRVDarkListController.h"

namespace vazuda {

inline constexpr const char* kTRVPrivacySpecifierID = "PRIVACY_LINK";
inline constexpr const char* kTRVPhonePrivacySettingsURL = "prefs:root=Privacy";
// A row's base key for its footer; the footer is the key for the user's energy unit.
inline constexpr const char* kTRVFooterTextBaseKey = "footerTextBase";

struct TRVLinkedFooter {
  std::string text;
  // The link's place in `text`, in UTF-16 units (location, length).
  std::size_t location = 0, length = 0;
};
// The description with its link: the last occurrence of the link text, in any letter
// case; without one the link text is appended after a blank.
TRVLinkedFooter TRVLinkedFooterForDescription(const std::string& description, const std::string& linkText);

class TRVPrivacyController : public TRVDarkListController {
 public:
  TRVPrivacyController();
  std::string className() const override { return "TRVPrivacyController"; }
  static void registerClass();

  void performAction(std::string_view name, platform::settings::PSSpecifier& specifier) override;
  void showSettingsPrivacyPane();
  void resetMotionCalibrationConfirmed();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::shared_ptr<platform::settings::PSSpecifier> customGroupSpecifierWithDescription(const std::string& description);
};

}  // namespace vazuda
