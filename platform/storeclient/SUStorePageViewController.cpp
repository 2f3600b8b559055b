#include "platform/storeclient/SUStorePageViewController.h"

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"

namespace platform::storeclient {

void SUStorePageViewController::openURL(const std::string& url, const std::string& sourceApplication, const Value& annotation) {
  opened_.push_back({url, sourceApplication, annotation});
  if (!scriptContext_) scriptContext_ = SUScriptAppContext::make();
  auto& center = ui::NSNotificationCenter::defaultCenter();
  center.postNotificationName(SUStoreNetworkingDidStartNotification);
  const double seconds = UserDefaults::shared().copyAppValue(kSULoadSecondsKey, kSUSettingsDomain).asDouble().value_or(0);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  dispatch::Queue::main()->after(seconds, [weak, url] {
    // The stop is announced whether or not the page is still there, so that whoever
    // counts the client's loads never waits for one that cannot end.
    if (auto self = std::dynamic_pointer_cast<SUStorePageViewController>(weak.lock())) self->loaded_ = url;
    ui::NSNotificationCenter::defaultCenter().postNotificationName(SUStoreNetworkingDidStopNotification);
  });
}

}  // namespace platform::storeclient
