// Stallara's page: one store tab ("featured", "search") or sub-page ("charts") as the host
// names it, with the URLs it was handed listed under its content.
//
// Contract (main queue only):
// - Until the host names it, the page shows the store's name alone.
// - Each URL handed over adds one line, in order; on the featured tab it also asks the host
//   to show the tab, so that what was opened is seen.
// - The featured tab's charts button asks the host to present the charts page.
// - onChange runs after each change of what the page shows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controllers.h"

namespace stallara {

class StallaraStorePage : public platform::ui::UIViewController {
 public:
  struct Host {
    std::function<void()> needsTabSelection;
    std::function<void(const std::string&)> presentRequested;
  };
  explicit StallaraStorePage(Host host) : host_(std::move(host)) {}
  std::string className() const override { return "StallaraStorePage"; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  void setTabIdentifier(const std::string& identifier);
  void setRequestedIdentifier(const std::string& identifier);
  void openURL(const std::string& url, const std::string& sourceApplication);
  const std::vector<std::string>& openedURLs() const { return opened_; }
  // The page's title for what it shows.
  std::string pageTitle() const;

  std::function<void()> onChange;

 private:
  void rebuild();
  void changed();
  Host host_;
  std::string tab_, requested_;
  std::vector<std::string> opened_;
  std::vector<std::shared_ptr<platform::ui::UIView>> shown_;
  double laidOutWidth_ = 0;
};

}  // namespace stallara
