// What the app's tests put where the app reads it: calls in the call history's store and
// contacts in the contact store, under the test's device root.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/contacts/ContactStore.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUDialRequest.h"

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
