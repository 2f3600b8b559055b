// Dralven launched by the testing driver with no bus: the app is made with telephonyd's own
// call service, served in this process by a server over the device root's call history,
// the one the tests write (no network is
// linked to it, so a dial is refused as with no carrier), and with a voicemail service in
// process that has nothing bound, as a mailbox that never came up; system notifications go
// round this process only; and the session bus address leads nowhere, so TearDown fails a
// test whose app looked for anything on the bus (and puts the address back). The tests whose point is the daemons or the program itself (the carrier's
// calls, cubrand's pushes, a killed run) stay on a private bus.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Dralven/app/DralvenApplication.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/ipc/BusUse.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/VMServerHLN.h"
#include "platform/telephony/service/TDServer.h"

namespace dralven::testing {

class DralvenAppFixture : public ::testing::Test {
 protected:
  // The fixture's root is made before a driver a subclass holds, whose device root then
  // stands over it for the test and goes first.
  DralvenAppFixture() : root_("dralven-app") {}

  void SetUp() override {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) address_ = address;
    // No bus listens there: a stray look on the bus fails at once, and is recorded.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_.path() / "no-bus").string()).c_str(), 1);
    ::unsetenv("DBUS_STARTER_ADDRESS");
    ::unsetenv("DBUS_STARTER_BUS_TYPE");
    (void)platform::ipc::takeSessionBusUse();
    center = platform::notify::useInProcess();
    namespace tel = platform::telephony;
    // The device root's history, the one the tests write (PhoneTestData.h): under a driver a
    // subclass holds, the driver's root, which stands by now.
    server_ = tel::TDServer::create(tel::TDServer::Environment::production());
    telephony_ = std::make_unique<platform::ipc::testing::FakeService<tel::TUCallServiceInterface>>(tel::TDServer::makeService(server_));
    voicemail_ = std::make_unique<platform::ipc::testing::FakeService<tel::VMServerHLNInterface>>();
    DralvenApplication::registerClass(DralvenAppClients{telephony_->client(), voicemail_->client()});
  }
  void TearDown() override {
    DralvenApplication::registerClass();
    platform::notify::setCenter(nullptr);
    for (const auto& name : platform::ipc::takeSessionBusUse()) ADD_FAILURE() << "the app looked for " << name << " on the bus";
    if (address_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  // telephonyd's service as the app is handed it.
  platform::ipc::Client<platform::telephony::TUCallServiceInterface> telephonyClient() const { return telephony_->client(); }
  // What reached the in-process services, by method name, in order.
  std::vector<std::string> telephonyRequests() const { return telephony_->requests(); }
  std::vector<std::string> voicemailRequests() const { return voicemail_->requests(); }

  // The process's notification centre, where a test posts what another process would.
  std::shared_ptr<platform::notify::InProcessCenter> center;

 private:
  platform::testing::TemporaryDeviceRoot root_;
  std::optional<std::string> address_;  // the session bus address before the test
  std::shared_ptr<platform::telephony::TDServer> server_;
  std::unique_ptr<platform::ipc::testing::FakeService<platform::telephony::TUCallServiceInterface>> telephony_;
  std::unique_ptr<platform::ipc::testing::FakeService<platform::telephony::VMServerHLNInterface>> voicemail_;
};

}  // namespace dralven::testing
