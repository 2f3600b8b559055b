// sanquid: lets the paired wrist device work the phone's camera application as a remote.
// Started on demand: the link service wakes it for the wrist's waiting traffic, and the
// camera application's connection starts it through the same name.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "daemons/companion-camera/daemon/ZCBusCamera.h"
#include "daemons/companion-camera/daemon/ZCCompanionCamera.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/homescreen/DMSScreenLock.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

using namespace companioncamera;

int main() {
  platform::launch::installTerminationHandler();
  ::signal(SIGTERM, SIG_IGN);
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] {
    platform::log::Logger::get("com.orvek.VeskCamera", "control").log("Received SIGTERM; exiting.");
    std::_Exit(0);
  });
  term->start();

  ZCEnvironment env;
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
  auto camera = ZCCompanionCamera::create(std::move(env));
  camera->start();

  auto listenerQueue = platform::dispatch::Queue::serial("com.orvek.sanquid.listener");
  auto bus = std::make_shared<ZCBusCamera>(camera, listenerQueue);
  auto wake = std::make_shared<ZCWakeListener>(camera->messageCenter()->actionQ());
  // The wake name last: the service is open by the time a wake is answered.
  if (!bus->start() || !wake->start()) {
    platform::dispatch::endWorkBeforeExit();
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  platform::dispatch::runMain();
  platform::dispatch::endWorkBeforeExit();
  return 0;
}
