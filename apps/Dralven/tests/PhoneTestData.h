// What the app's tests put where the app reads it: calls in the call history's store (which
// the app reads through telephonyd, served here by ServedCallHistory) and contacts in the
// contact store, under the test's device root.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/Dralven/recents/PHRecentsController.h"
#include "platform/base/Files.h"
#include "platform/contacts/ContactStore.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/service/TDServer.h"

namespace dralven::testing {

// A telephony call; a missed one is unread.
inline platform::telephony::CHRecentCall call(const std::string& id, const std::string& caller, double date,
                                              platform::telephony::CHCallStatus status, bool originated = false,
                                              double duration = 0) {
  platform::telephony::CHRecentCall c;
  c.uniqueID = id;
  c.callerID = caller;
  c.provider = platform::telephony::kTUTelephonyProviderIdentifier;
  c.date = date;
  c.status = status;
  c.originated = originated;
  c.duration = duration;
  c.read = status != platform::telephony::CHCallStatus::Missed;
  return c;
}

inline void writeHistory(const std::vector<platform::telephony::CHRecentCall>& calls) {
  namespace tel = platform::telephony;
  auto store = tel::CHCallHistoryStore::open(platform::files::devicePath(tel::kCHCallHistoryPath));
  ASSERT_TRUE(store.ok());
  for (const auto& c : calls) ASSERT_TRUE((*store)->addCall(c).ok());
}

// telephonyd's call service served in this process over the device root's history (made
// after the test's driver, whose root it then serves), for the recents screens of an app
// registered without services: serve() after DralvenApplication::registerClass, which
// forgets it; the rest of the app reaches what it reached without it.
struct ServedCallHistory {
  std::shared_ptr<platform::telephony::TDServer> server =
      platform::telephony::TDServer::create(platform::telephony::TDServer::Environment::production());
  platform::ipc::testing::FakeService<platform::telephony::TUCallServiceInterface> service{platform::telephony::TDServer::makeService(server)};
  void serve() { PHRecentsController::setDefaultCallCenter(platform::telephony::TUCallCenter::create(service.client())); }
  ~ServedCallHistory() { PHRecentsController::setDefaultCallCenter(nullptr); }
};

// A contact with one mobile number.
inline void addContact(const std::string& given, const std::string& family, const std::string& number) {
  auto store = platform::contacts::ContactStore::openDefault();
  ASSERT_TRUE(store.ok());
  platform::contacts::SaveRequest request;
  platform::contacts::CNContact c;
  c.givenName = given;
  c.familyName = family;
  c.phoneNumbers.push_back({"", std::string("_$!<Mobile>!$_"), number});
  request.addContact(c);
  ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
}

}  // namespace dralven::testing
