#include "apps/Vazuda/settings-host/TRVPrivacyController.h"

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/bundle/Localization.h"
#include "platform/health/FIFormattingManager.h"
#include "platform/log/Log.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Graphics.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Value;

namespace {

constexpr const char* kPrivacyTable = "Privacy";

platform::log::Logger& privacyLog() { return platform::log::Logger::get("com.orvek.Vazuda", "privacy"); }

std::string privacyText(const std::string& key) { return TRVLocalizedString(key, kPrivacyTable); }

bool startsCharacter(unsigned char c) { return (c & 0xC0) != 0x80; }

// The byte offset of the last occurrence of `needle` in `haystack`, letter case aside.
std::optional<std::size_t> findLastIgnoringCase(const std::string& haystack, const std::string& needle) {
  if (needle.empty() || needle.size() > haystack.size()) return std::nullopt;
  const std::string folded = platform::bundle::foldCase(needle);
  for (std::size_t start = haystack.size() - needle.size() + 1; start-- > 0;) {
    if (!startsCharacter(static_cast<unsigned char>(haystack[start]))) continue;
    if (platform::bundle::foldCase(haystack.substr(start, needle.size())) == folded) return start;
  }
  return std::nullopt;
}

}  // namespace

TRVLinkedFooter TRVLinkedFooterForDescription(const std::string& description, const std::string& linkText) {
  TRVLinkedFooter footer{description};
  auto found = findLastIgnoringCase(description, linkText);
  if (!found) {
    footer.text = description + " " + linkText;
    found = findLastIgnoringCase(footer.text, linkText);
    privacyLog().log("Privacy String appending (%@).", linkText);
  }
  if (found) {
    footer.location = ui::utf16Length(footer.text.substr(0, *found));
    footer.length = ui::utf16Length(footer.text.substr(*found, linkText.size()));
  }
  return footer;
}

TRVPrivacyController::TRVPrivacyController() { setTitle(TRVLocalizedString("PRIVACY", "General")); }

void TRVPrivacyController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<ui::UIViewController>(
      "TRVPrivacyController", [] { return std::make_shared<TRVPrivacyController>(); });
}

std::shared_ptr<ps::PSSpecifier> TRVPrivacyController::customGroupSpecifierWithDescription(const std::string& description) {
  const TRVLinkedFooter footer = TRVLinkedFooterForDescription(description, privacyText("PRIVACY_SETTINGS"));
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  group->setIdentifier("SHARED_SETTINGS_GROUP_ID");
  group->setProperty(ps::PSFooterCellClassGroupKey, Value("PSFooterHyperlinkView"));
  group->setProperty(ps::PSFooterHyperlinkViewTitleKey, Value(footer.text));
  group->setProperty(ps::PSFooterHyperlinkViewLinkRangeKey,
                     Value(platform::Array{Value(static_cast<std::int64_t>(footer.location)),
                                           Value(static_cast<std::int64_t>(footer.length))}));
  group->setObject(ps::PSFooterHyperlinkViewTargetKey,
                   std::weak_ptr<ps::PSSpecifierTarget>(std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this())));
  group->setProperty(ps::PSFooterHyperlinkViewActionKey, Value("showSettingsPrivacyPane"));
  return group;
}

ps::PSSpecifierArray TRVPrivacyController::loadSpecifiers() {
  ps::PSSpecifierArray rows;
  // The watch's own privacy row: its motion calibration, reset after a confirmation.
  auto fitness = ps::PSSpecifier::emptyGroupSpecifier();
  fitness->setIdentifier("FITNESS_GROUP_ID");
  fitness->setProperty(kTRVFooterTextBaseKey, Value("RESET_CALIBRATION_FOOTER"));
  rows.push_back(fitness);
  auto reset = std::make_shared<ps::PSSpecifier>(privacyText("RESET_CALIBRATION"), ps::PSButtonCell);
  reset->setIdentifier("RESET_CALIBRATION_ID");
  std::weak_ptr<TRVPrivacyController> weak = std::dynamic_pointer_cast<TRVPrivacyController>(shared_from_this());
  reset->setButtonAction([weak](ps::PSSpecifier&) {
    auto self = weak.lock();
    if (!self) return;
    auto alert = ui::UIAlertController::alertControllerWithTitle(privacyText("RESET_CALIBRATION_TITLE"), privacyText("RESET_CALIBRATION_MSG"),
                                                                 ui::UIAlertControllerStyle::ActionSheet);
    alert->addAction(ui::UIAlertAction::actionWithTitle(privacyText("RESET_CALIBRATION_ACCEPT"), ui::UIAlertActionStyle::Destructive,
                                                        [weak](ui::UIAlertAction&) {
                                                          if (auto page = weak.lock()) page->resetMotionCalibrationConfirmed();
                                                        }));
    alert->addAction(ui::UIAlertAction::actionWithTitle(privacyText("CANCEL"), ui::UIAlertActionStyle::Cancel));
    self->presentViewController(alert, true);
  });
  rows.push_back(reset);

  auto& formatting = platform::health::FIFormattingManager::sharedFormattingManager();
  for (const auto& row : rows) {
    if (const std::string* base = row->property(kTRVFooterTextBaseKey).asString()) {
      row->setProperty(ps::PSFooterTextGroupKey, Value(privacyText(formatting.localizationKeyForEnergyBaseKey(*base))));
    }
  }
  rows.insert(rows.begin(), customGroupSpecifierWithDescription(privacyText("SHARED_SETTINGS_DESCRIPTION")));
  return rows;
}

void TRVPrivacyController::performAction(std::string_view name, ps::PSSpecifier& specifier) {
  if (name == "showSettingsPrivacyPane") return showSettingsPrivacyPane();
  TRVDarkListController::performAction(name, specifier);
}

void TRVPrivacyController::showSettingsPrivacyPane() {
  platform::appcatalog::LSApplicationWorkspace::defaultWorkspace().openSensitiveURL(kTRVPhonePrivacySettingsURL);
}

void TRVPrivacyController::resetMotionCalibrationConfirmed() {
  platform::health::CMCalibrationService::resetCalibrationData([](const std::optional<platform::Error>& error) {
    if (error) {
      privacyLog().log("[Fitness] Error resetting motion calibration data: %@", error->description());
    } else {
      privacyLog().log("[Fitness] Reset motion calibration data");
    }
  });
}

}  // namespace vazuda
