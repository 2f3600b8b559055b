// The phone's Privacy > Health settings: the apps that asked for health data and, for
// each, a switch per type it may write and per type it may read. Every switch change
// reaches health-service at once; nothing else is revoked and no data is deleted.
//
// Threads: everything runs on the main queue; the store's answers are handed to it before
// they touch a pane.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMSourceAuthorizationController.h"
#include "platform/settings/list/PSController.h"
#include "platform/settings/list/PSListController.h"

namespace veilmont {

inline constexpr const char* kBundleIdentifier = "com.orvek.Veilmont";
// Row properties: the source a row opens, and a switch row's type and section.
inline constexpr const char* kSMSourceKey = "SMSource";
inline constexpr const char* kSMObjectTypeKey = "SMObjectType";
inline constexpr const char* kSMAuthorizationSectionKey = "SMAuthorizationSection";
// A switch row's icon: the list icon image name of its type's display type (the image
// itself under PSIconImageKey).
inline constexpr const char* kSMIconPathKey = "icon";

std::string text(const std::string& key);

// The list of the apps that asked. Its rows are built once and again after each load; a
// fresh opening fetches anew.
class SMVeilmontSourceListController : public platform::settings::PSListController {
 public:
  SMVeilmontSourceListController();
  ~SMVeilmontSourceListController() override;
  std::string className() const override { return "SMVeilmontSourceListController"; }

  // None until the first load completes.
  const std::optional<std::vector<std::shared_ptr<platform::health::SMSource>>>& authorizationSources() const {
    return authorizationSources_;
  }
  void setAuthorizationSources(std::optional<std::vector<platform::health::SMSource>> sources);
  std::shared_ptr<platform::settings::PSSpecifier> _specifierForSource(
      const std::shared_ptr<platform::health::SMSource>& source);
  void _loadAuthorizationSources();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::optional<std::vector<std::shared_ptr<platform::health::SMSource>>> authorizationSources_;
  bool loading_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One app's switches: the types it may write (section 2), then the types it may read
// (section 4), each under its usage description, and its research study's footer with a
// button that opens the app.
class SMVeilmontSourceDetailController : public platform::settings::PSListController {
 public:
  SMVeilmontSourceDetailController();
  std::string className() const override { return "SMVeilmontSourceDetailController"; }

  const std::shared_ptr<platform::health::SMHealthStore>& healthStore() const { return healthStore_; }
  const std::shared_ptr<platform::healthui::SMSourceAuthorizationController>& sourceAuthorizationController() const {
    return sourceAuthorizationController_;
  }

  void _addSpecifiersInSection(long section, const std::optional<std::string>& usageDescription,
                               platform::settings::PSSpecifierArray& specifiers);
  void _addResearchStudyUsageDescription(const std::string& description, platform::settings::PSSpecifierArray& specifiers);
  std::string _titleForGroupInSection(long section) const;
  void _setTypeEnabled(const platform::Value& value, platform::settings::PSSpecifier& specifier);
  platform::Value _isTypeEnabledWithSpecifier(const platform::settings::PSSpecifier& specifier) const;
  void openAppWithSpecifier(platform::settings::PSSpecifier& specifier);

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::shared_ptr<platform::health::SMHealthStore> healthStore_;
  std::shared_ptr<platform::health::SMSource> source_;
  std::shared_ptr<platform::healthui::SMSourceAuthorizationController> sourceAuthorizationController_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The page of an app that is no longer installed: it only says so.
class SMVeilmontAppDeletedDetailController : public platform::settings::PSViewController {
 public:
  std::string className() const override { return "SMVeilmontAppDeletedDetailController"; }
  void viewDidLoad() override;
};

}  // namespace veilmont
