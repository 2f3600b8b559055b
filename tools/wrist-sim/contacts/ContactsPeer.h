// The wrist device's contacts: the companion sync peer of "com.orvek.private.velmet.contavar"
// (`--handle SERVICE=contacts`, and by default). It takes the phone's streaming sessions,
// decodes each record with the contacts codec (fast, vCard or archive), keeps the contacts
// in a contacts store of its own (<device root>/wrist-sim/contacts/AddressBook.sqlitedb),
// with the link groups and the own card the records describe, and the favorites list in
// <device root>/wrist-sim/contacts/Favorites.plist. A message is applied in one save, with
// the state of the phone's session that says it arrived, before the phone hears that its
// records were applied.
//
// Commands (the words after `contacts`):
//   list              ok contacts=N favorites=N |name|name...|favorite NAME VALUE|...
//   fail-next         answer the next message of the phone with a failure
//   cancel            cancel the session that runs
//   collide           when the phone's next session starts, start one of the device's own
//   reset             ask the phone for a reset session, sending nothing
//   send-back         send the phone a session with one contact record and one deletion
//   garbage           send the phone a session whose one record is not an envelope
//   ack-part N        of the phone's next message apply only the first N records, then
//                     answer that the message failed
#pragma once

#include <memory>
#include <string>

#include "tools/wrist-sim/sync/SyncedStorePeer.h"

namespace wristsim {

inline constexpr const char* kContactsSyncService = "com.orvek.private.velmet.contavar";

class ContactsHandler : public SyncedStoreHandler {
 public:
  ContactsHandler();
  ~ContactsHandler() override;

 protected:
  std::shared_ptr<SyncedStorePeer> makePeer(const std::string& build) override;
};

}  // namespace wristsim
