// The wrist device's calendar: the companion sync peer of
// "com.orvek.private.velmet.calendrosync" (`--handle SERVICE=calendar`, and by default). It
// applies what the phone sends into its own calendar store (<device root>/wrist-sim/
// calendar/Calendar.sqlitedb), one message in one transaction, before the phone hears the
// records were applied, and it sends the four mutations on
// "com.orvek.private.velmet.calendromutation".
//
// Commands (the words after `calendar`):
//   list                         ok stores=N calendars=N events=N reminders=N completed=N
//                                then "|"-separated entries: store/calendar/item titles
//   complete TITLE               mark the reminder of that title complete (setRemCom)
//   answer TITLE STATUS          answer the invitation of the event of that title (setParStt)
//   delete TITLE                 delete the event of that title (deleEvent)
//   snooze TITLE SECONDS         snooze the first alarm of the event or reminder of that
//                                title (setAlmSno)
//   send-event UID CALENDAR START MINUTES TITLE
//                                send the record of an event made on the device (START in
//                                seconds since 2001) in a delta session of its own
//   send-status TITLE [STATUS] [START=STATUS...] | TITLE done
//                                send a status change of the event or reminder of that title
//                                as a record without iCalendar text, in a session of its own:
//                                the owner's answer for the event or series, answers for
//                                single occurrences (START in seconds since 2001), or the
//                                reminder completed now
//   reset                        ask the phone for a reset session, sending nothing
//   truncated                    send a setRemCom whose lengths run past its end
//   fail-next                    answer the next message of the phone with a failure
//   collide                      when the phone's next session starts, start a reset of the
//                                device's own at the same time
//   cancel                       cancel the session that runs
#pragma once

#include <memory>
#include <string>

#include "daemons/calendar-sync/Models/ZCQMutationProtocol.h"
#include "platform/messaging/peer/Endpoint.h"
#include "tools/wrist-sim/sync/SyncedStorePeer.h"

namespace wristsim {

inline constexpr const char* kCalendarSyncService = "com.orvek.private.velmet.calendrosync";
inline constexpr const char* kCalendarMutationService = "com.orvek.private.velmet.calendromutation";

// The device's end of the mutations: it receives none, and sends each as the frame of its
// name and envelope, as raw data at priority 300.
class CalendarMutationSide {
 public:
  CalendarMutationSide();
  platform::messaging::peer::Endpoint<calendarsync::ZCQMutationProtocol>& endpoint() { return *endpoint_; }
  // The mutation framed under `name` through this outbox; false when it did not leave.
  bool send(const std::shared_ptr<Outbox>& outbox, const std::string& name, const calendarsync::ZCQPBProtoBuffMessage& envelope);

 private:
  std::shared_ptr<platform::messaging::peer::Endpoint<calendarsync::ZCQMutationProtocol>> endpoint_;
};

class CalendarHandler : public SyncedStoreHandler {
 public:
  CalendarHandler();
  ~CalendarHandler() override;

 protected:
  std::shared_ptr<SyncedStorePeer> makePeer(const std::string& build) override;
};

}  // namespace wristsim
