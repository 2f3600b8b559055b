// The settings host's Storage screen as an application of its own: at launch it loads the
// usage bundles' reporters (the watch's backups, the health data, voice memos, voicemail)
// (the composition root: each is made here and handed to the list)
// and shows General > Storage in a navigation controller.
#pragma once

#include <memory>

#include "platform/ui/Application.h"
#include "tools/phone-storage/screen/StorageUsageController.h"

namespace phonestorage {

inline constexpr const char* kStorageAppDelegateClass = "StorageAppDelegate";

class StorageAppDelegate : public platform::ui::UIApplicationDelegate {
 public:
  static void registerClass();
  bool applicationDidFinishLaunchingWithOptions(platform::ui::UIApplication& app, const platform::Dictionary& options) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }

 private:
  std::shared_ptr<platform::ui::UIWindow> window_;
  std::shared_ptr<StorageUsageController> storage_;
};

}  // namespace phonestorage
