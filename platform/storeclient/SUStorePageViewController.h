// A page of the app store client.
//
// Contract:
// - openURL hands a URL (with the app that asked and its annotation) to the page, which
//   loads it: the load starts at once, announced in-process with
//   SUStoreNetworkingDidStartNotification, and ends on the main queue after the device
//   setting "LoadSeconds" (a number; absent: 0) of the domain "com.orvek.Store" on the
//   dispatch clock, announced with SUStoreNetworkingDidStopNotification. Each start has
//   exactly one stop, also when the page goes away first.
// - The page's script context (SUScriptObject.h) is made at its first load and kept for
//   the page's life.
// - Main queue only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/storeclient/SUScriptObject.h"
#include "platform/ui/Controllers.h"

namespace platform::storeclient {

inline constexpr const char* SUStoreNetworkingDidStartNotification = "SUStoreNetworkingDidStartNotification";
inline constexpr const char* SUStoreNetworkingDidStopNotification = "SUStoreNetworkingDidStopNotification";
inline constexpr const char* kSUSettingsDomain = "com.orvek.Store";
inline constexpr const char* kSULoadSecondsKey = "LoadSeconds";

class SUStorePageViewController : public ui::UIViewController {
 public:
  struct OpenedURL {
    std::string url;
    std::string sourceApplication;
    Value annotation;
  };
  std::string className() const override { return "SUStorePageViewController"; }
  void openURL(const std::string& url, const std::string& sourceApplication, const Value& annotation);
  const std::vector<OpenedURL>& openedURLs() const { return opened_; }
  // The URL shown last, once its load has ended; empty before.
  const std::string& loadedURL() const { return loaded_; }
  // None before the first load.
  const std::shared_ptr<SUScriptAppContext>& scriptContext() const { return scriptContext_; }

 private:
  std::shared_ptr<SUScriptAppContext> scriptContext_;
  std::vector<OpenedURL> opened_;
  std::string loaded_;
};

}  // namespace platform::storeclient
