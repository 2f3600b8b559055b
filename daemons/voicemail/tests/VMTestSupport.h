// What cubrand's unit tests share: a device root of their own, the virtual clock, the
// in-process notification centre, and a voicemail service whose mailbox link is a list of
// the lines it sent, answered by hand through networkLine().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/VMServerHLN.h"
#include "platform/telephony/VMVoicemailService.h"

namespace cubrand::testing {

namespace tel = platform::telephony;

class VMServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = platform::notify::useInProcess();
    service = tel::VMVoicemailService::create(platform::dispatch::Queue::main(), root.path() / "Voicemail");
    service->setLineSink([this](const std::string& line) {
      sent.push_back(line);
      return linkUp;
    });
  }
  void TearDown() override {
    service->stop();
    service.reset();
    clock.runUntilIdle();
    platform::notify::setCenter(nullptr);
  }
  std::size_t sentCount(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& line : sent) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  // A message from the server, as a sync brings it.
  void leave(const std::string& uid, const std::string& sender, double seconds = 0.5, std::int64_t flags = 0) {
    const auto audio = *tel::VMEncodeAMR(tel::VMTone(440, seconds));
    service->networkLine("VOICEMAIL " + uid + " " + sender + " " + std::to_string(flags) + " - " + tel::VMBase64Encode(audio));
  }
  void endTask(std::int64_t type, std::optional<platform::Dictionary> error = std::nullopt, bool retried = false) {
    // As the service posts it: through its observers.
    platform::Dictionary info{{tel::kVMTaskTypeKey, platform::Value(type)}};
    if (error) info.set(tel::kVMTaskErrorKey, platform::Value(*error));
    if (retried) info.set(tel::kVMTaskWillBeRetriedKey, platform::Value(true));
    service->postNotification(tel::kVMServiceTaskEnded, info);
  }

  platform::testing::TemporaryDeviceRoot root{"cubrand"};
  platform::dispatch::testing::ManualClock clock{1.8e9};
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::shared_ptr<tel::VMVoicemailService> service;
  std::vector<std::string> sent;
  bool linkUp = true;
};

}  // namespace cubrand::testing
