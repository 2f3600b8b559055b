#include "daemons/camera-isp/device/J58ISPMotionManager.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/motion/MotionCoprocessor.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

J58ISPMotionManager::J58ISPMotionManager(J58ISPDevice* device) : device_(device) {
  initThread_ = std::thread([this] { initialize(); });
}

J58ISPMotionManager::~J58ISPMotionManager() {
  waitReady();
  if (service_) {
    if (service_->supportsSidebandFusion()) service_->setSidebandFusionEnabled(false);
    if (service_->supportsTimeSyncHandler()) service_->setTimeSyncHandler({});
    service_.reset();
  }
}

void J58ISPMotionManager::waitReady() {
  if (initThread_.joinable()) initThread_.join();
}

platform::motion::MotionCoprocessor* J58ISPMotionManager::coprocessor() {
  std::lock_guard lock(lock_);
  return service_.get();
}

void J58ISPMotionManager::initialize() {
  auto service = platform::motion::MotionCoprocessor::create();
  if (!service) return;
  if (service->supportsSidebandFusion()) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::printf("J58ISPMotionManager: Enabling motion at 0x%016llX\n", static_cast<unsigned long long>(now));
    if (service->setSidebandFusionEnabled(true)) {
      if (service->supportsTimeSyncHandler()) {
        service->setTimeSyncHandler([this](std::uint64_t host, std::uint64_t pemble) { onTimeSync(host, pemble); });
      } else {
        std::printf("J58ISPMotionManager::EnableMotionDataFeedToISPCPU - the motion service has no sideband time-sync handler\n");
      }
    } else {
      std::printf("J58ISPMotionManager::EnableMotionDataFeedToISPCPU - enabling sideband sensor fusion failed\n");
    }
  } else {
    std::printf("J58ISPMotionManager::EnableMotionDataFeedToISPCPU - the motion service has no sideband sensor fusion\n");
  }
  std::lock_guard lock(lock_);
  if (modePending_ && service->supportsCaptureMode()) service->setCaptureMode(std::min<std::uint32_t>(pendingMode_, 4));
  modePending_ = false;
  service_ = std::move(service);
}

void J58ISPMotionManager::onTimeSync(std::uint64_t a, std::uint64_t b) {
  {
    std::lock_guard lock(lock_);
    pembleTime_ = b;
    hostTime_ = a;
    syncValid_ = true;
  }
  if (counterFrequency_ == 0 && device_->GetISPCounterFrequency(&counterFrequency_, &hostTicksPerIspTick_) != 0) counterFrequency_ = 0;
  if (counterFrequency_ == 0 || hostTicksPerIspTick_ <= 0) return;
  std::uint64_t h0 = 0, i0 = 0;
  if (device_->ISP_GetCameraTime(&h0, &i0) != 0) return;
  const std::uint64_t h1 = h0;  // the driver samples one host time with the counter
  std::uint8_t command[24] = {};
  J58ISPCommandHeader(command, 0x000C, 0);
  std::uint64_t pemble = b, counter = 0;
  if (h1 > a) {
    // Host ticks are nanoseconds (a timebase of 1/1).
    pemble = b + (h1 - a) / 1000;
  } else {
    const auto behind = static_cast<std::int64_t>(h0 - a);
    counter = static_cast<std::uint64_t>(static_cast<double>(i0) + static_cast<double>(behind) * (-1.0 / hostTicksPerIspTick_));
  }
  std::memcpy(command + 8, &pemble, 8);
  std::memcpy(command + 16, &counter, 8);
  (void)device_->ISP_SendCommand(command, sizeof(command), 0, 0xFFFFFFFFu);
}

IOReturn J58ISPMotionManager::GetPembleTimeSyncInfo(J58ISPPembleTimeSyncInfoStruct* out) {
  std::lock_guard lock(lock_);
  if (!syncValid_) return isp::kIOReturnNotReady;
  out->pembleTime = pembleTime_;
  out->hostTime = hostTime_;
  return 0;
}

IOReturn J58ISPMotionManager::SetCaptureMode(std::uint32_t mode) {
  std::unique_lock lock(lock_);
  if (!service_) {
    pendingMode_ = mode;
    modePending_ = true;
    return 0;
  }
  platform::motion::MotionCoprocessor* service = service_.get();
  lock.unlock();
  if (!service->supportsCaptureMode()) return isp::kIOReturnUnsupported;
  service->setCaptureMode(std::min<std::uint32_t>(mode, 4));
  return 0;
}

IOReturn J58ISPMotionManager::SetCaptureStarting() {
  std::unique_lock lock(lock_);
  if (!service_) return isp::kIOReturnNoResources;
  platform::motion::MotionCoprocessor* service = service_.get();
  lock.unlock();
  if (!service->supportsCaptureMode()) return isp::kIOReturnUnsupported;
  service->setCaptureStarting();
  return 0;
}

}  // namespace J58ISP
