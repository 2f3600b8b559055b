// sanquid: lets the paired wrist device work the phone's camera application as a remote.
// Started on demand: the link service wakes it for the wrist's waiting traffic, and the
// camera application's connection starts it through the same name.
#include <memory>

#include "daemons/companion-camera/daemon/ZCBusCamera.h"
#include "daemons/companion-camera/daemon/ZCCompanionCamera.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/dispatch/Queue.h"
#include "platform/homescreen/DMSScreenLock.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

using namespace companioncamera;

ZCCompanionCamera::Environment ZCCompanionCamera::Environment::production() {
  ZCCompanionCamera::Environment env;
  env.center = ZMSMessageCenter::create(kZCCameraProxyService);
  env.post = [](const std::string& name) { (void)platform::notify::post(name); };
  env.launchCamera = [](std::function<void(const std::optional<platform::Error>&)> done) {
    // Opened over the lock screen, the camera unlocks the device for itself.
    platform::homescreen::DMSUnlockDeviceForApplication(kCCCameraApplicationIdentifier);
    platform::apps::RHVSystemService::sharedService()->openApplication(
        kCCCameraApplicationIdentifier, platform::Dictionary{},
        [done](const std::optional<platform::Error>& error) { done(error); });
  };
  env.screenLockStatus = [](bool* relock) { return platform::homescreen::DMSGetScreenLockStatus(relock); };
  env.frontmostApplication = [] { return platform::homescreen::frontmostApplicationIdentifier(); };
  env.suspendFrontmostApplication = [] { platform::homescreen::DMSSuspendFrontmostApplication(); };
  env.lockDevice = [] { platform::homescreen::DMSLockDevice(); };
  return env;
}

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "sanquid";
  spec.termination = platform::launch::TerminationPolicy::ExitAtOnce;
  spec.onTermination = [] { platform::log::Logger::get("com.orvek.VeskCamera", "control").log("Received SIGTERM; exiting."); };
  std::shared_ptr<ZCCompanionCamera> camera;
  std::shared_ptr<ZCBusCamera> bus;
  std::shared_ptr<ZCWakeListener> wake;
  spec.start = [&](platform::launch::DaemonContext&) {
    camera = ZCCompanionCamera::create(ZCCompanionCamera::Environment::production());
    camera->start();
    auto listenerQueue = platform::dispatch::Queue::serial("com.orvek.sanquid.listener");
    bus = std::make_shared<ZCBusCamera>(camera, listenerQueue);
    wake = std::make_shared<ZCWakeListener>(camera->messageCenter()->actionQ());
    // The wake name last: the service is open by the time a wake is answered.
    return bus->start() && wake->start() ? 0 : 1;
  };
  spec.readinessLine = [] { return std::string("ready"); };
  return platform::launch::runDaemon(std::move(spec));
}
