/*
 * Plays the wrist device's calendar: it keeps a calendar database in step with the phone's records
 * and sends the device's own edits back by two routes. Records received in a session go through
 * syncSessionApplyChanges to apply(), inside one database transaction. Edits made by a "send-"
 * command are queued in pending_ and leave in a delta session, while answers, deletions, snoozes
 * and completions go out at once as single mutation messages. Records handed to a session wait in
 * sent_ until it ends, so that a lost collision can send them again. One mutex guards the database
 * and both queues, and helpers such as findByTitle and apply() rely on the caller to hold it.
 */
#include "tools/wrist-sim/calendar/CalendarPeer.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sstream>

#include "daemons/calendar-sync/Models/ZCQAttributes.h"
#include "daemons/calendar-sync/Models/ZCQPBMessages.h"
#include "daemons/calendar-sync/Models/ZCQProtobufSerializer.h"
#include "platform/base/Files.h"
#include "platform/base/RunClock.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/companion-sync/SYService.h"
#include "platform/log/Log.h"
#include "shared/toolkit/ZDTMessaging.h"
#include "tools/wrist-sim/control/ControlCommand.h"
#include "tools/wrist-sim/holdings/ReceivedRecords.h"
#include "tools/wrist-sim/sync/SyncedStorePeer.h"

namespace wristsim {
namespace {

namespace sy = platform::companionsync;
namespace cal = platform::calendar;
namespace calsync = calendarsync;

auto& calendarLog() { return platform::log::Logger::get("com.orvek.wristsim", "calendar"); }

// An absolute time (seconds since 2001) in iCalendar's UTC form.
std::string icalTime(double seconds2001) {
  // The constant is the number of seconds from 1970 to 2001, which turns the calendar's time into
  // Unix time; a fraction of a second is cut off. An input of 3600 gives 20010101T010000Z.
  time_t unix = static_cast<time_t>(seconds2001 + 978307200.0);
  struct tm parts {};
  gmtime_r(&unix, &parts);
  char out[32];
  strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &parts);
  return out;
}

// The wrist's reading of the phone's records. The phone's own reading leaves a calendar
// record's old identifier out (nothing tells the phone of a remap); the wrist reads it, so
// that a calendar that took a new identifier is renamed here.
class WristCalendarSerializer final : public sy::SYChangeSerializer {
 public:
  std::optional<platform::Data> dataFromChange(const sy::SYChange& change) override {
    return phone_.dataFromChange(change);
  }
  std::shared_ptr<sy::SYChange> changeFromData(const platform::Data& data, sy::SYChangeType type) override {
    // The phone's serializer does the decoding. Only for a calendar record are the same bytes read
    // a second time, to fetch the one field it leaves out. A change that did not decode is null,
    // fails the cast and is returned as it is.
    auto change = phone_.changeFromData(data, type);
    if (auto calendar = std::dynamic_pointer_cast<calsync::ZCQCalendarWrapper>(change)) {
      calsync::ZCQPBProtoBuffMessage envelope;
      if (envelope.readFromData(data) && envelope.calendarWrapper()) {
        calendar->oldCalendarIdentifier = envelope.calendarWrapper()->oldCalendarIdentifier();
      }
    }
    return change;
  }

 private:
  calsync::ZCQProtobufSerializer phone_;
};

}  // namespace

namespace {

namespace peer = platform::messaging::peer;

// Frames each mutation under its name (toolkit::ZDTMessage's wire form), on link type 0.
class MutationFrameTransport final : public peer::Transport {
 public:
  // The outbox is held weakly, so this transport does not keep a closed link alive.
  explicit MutationFrameTransport(std::weak_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}
  platform::Result<std::string> send(std::uint16_t type, platform::Data payload, const peer::SendOptions& options) override {
    auto wire = toolkit::ZDTMessage::makeWireMessage(std::string(calsync::ZCQMutationName(type)), payload);
    auto outbox = outbox_.lock();
    SendParameters parameters;
    parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
    parameters.priority = options.priority;
    // An empty identifier stands for each way of failing: no name or frame for the type, an outbox
    // that is gone, or a send that was refused. The test below turns them all into NotSent.
    std::string identifier =
        wire && outbox ? outbox->send(calsync::ZCQMutationProtocol::kServiceName, 0, *wire, parameters) : std::string();
    if (identifier.empty()) return peer::peerError(peer::PeerError::NotSent, "the link is down");
    return identifier;
  }
  // The phone answers no mutation, so the device answers nothing either.
  platform::Result<std::string> respond(const peer::Envelope&, platform::Data, std::int64_t, double) override {
    return peer::peerError(peer::PeerError::NotSent, "mutations are not answered");
  }

 private:
  std::weak_ptr<Outbox> outbox_;
};

}  // namespace

// The endpoint starts without a transport; send() sets one before it is used.
CalendarMutationSide::CalendarMutationSide()
    : endpoint_(std::make_shared<peer::Endpoint<calsync::ZCQMutationProtocol>>(peer::Side::Device, nullptr)) {}

// Finds the mutation by its wire name and sends the envelope as that type. It returns false
// without an outbox, for a name the protocol does not have, and when the endpoint could not send.
bool CalendarMutationSide::send(const std::shared_ptr<Outbox>& outbox, const std::string& name,
                                const calsync::ZCQPBProtoBuffMessage& envelope) {
  if (!outbox) return false;
  // A new transport for each send, so the message goes to the outbox of the current command and
  // not to one from an earlier link.
  endpoint_->setTransport(std::make_shared<MutationFrameTransport>(outbox));
  bool sent = false;
  // Each message of the protocol has a type of its own, so the name given at run time is compared
  // with all of them and the generic lambda sends with the type that matched.
  peer::forEachMessage<calsync::ZCQMutationProtocol>([&](const auto& mutation) {
    if (name == mutation.name) sent = endpoint_->send(mutation, envelope).ok();
  });
  return sent;
}

// The device's end of the calendar sync. It adds the calendar's commands, database and records to
// SyncedStorePeer, whose mutex_ and service_ it uses throughout.
class CalendarSyncPeer final : public SyncedStorePeer {
 public:
  CalendarSyncPeer(std::unique_ptr<cal::CalendarDatabase> db, std::string build)
      : SyncedStorePeer(kCalendarSyncService, "com.orvek.wristsim.calendar", "/wrist-sim/calendar/buffer", std::move(build)), db_(std::move(db)) {}

 protected:
  // Asks for a reset session from the device's side. It carries no records, because
  // syncSessionEnqueueChanges reports a reset as finished at once, and serviceSessionEnded asks
  // for it again if it loses to the phone's.
  void collide() override { service_->setNeedsResetSync(); }

  // Runs one calendar command and returns its reply line; words must hold at least the command.
  // The "send-" commands queue a record for a delta session, "truncated" sends a broken frame, and
  // the rest look an item up by title and send a mutation about it.
  std::string ownCommand(const std::vector<std::string>& words, const std::shared_ptr<Outbox>& outbox) override {
    const std::string& what = words[0];
    if (what == "send-event") {
      // A record of an event made (or edited) on the device: sent in a session of its own.
      if (words.size() < 6) return "error send-event needs UID CALENDAR START MINUTES TITLE";
      // Digits alone are let through, so a sign, a decimal point or an empty word is refused
      // before std::stod sees it.
      auto number = [](const std::string& w) { return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos; };
      if (!number(words[3]) || !number(words[4])) return "error send-event needs START and MINUTES in seconds and minutes";
      std::string title;
      for (std::size_t i = 5; i < words.size(); ++i) title += (i > 5 ? " " : "") + words[i];
      cal::Item event;
      event.uniqueIdentifier = words[1];
      event.summary = title;
      event.start = std::stod(words[3]);
      // Minutes become seconds: a start of 3600 with 30 minutes ends at 5400, which the text below
      // writes as 20010101T010000Z and 20010101T013000Z.
      event.end = event.start + 60 * std::stod(words[4]);
      std::optional<cal::Calendar> into;
      {
        std::lock_guard lock(mutex_);
        // A calendar the device does not hold is no error here: the record still names it, without
        // the default local flag. The event itself is not written to the device's database.
        into = db_->calendarWithUUID(words[2]);
      }
      // The flag marks an item of the default local calendar, which the two sides match by this
      // flag and not by identifier, as apply() does for incoming items.
      auto record = std::make_shared<calsync::ZCQICSWrapper>(words[2], into && isDefaultLocalLocked(*into));
      record->syncId_ = event.uniqueIdentifier;
      std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//wrist-sim//EN\r\nBEGIN:VEVENT\r\nUID:" +
                         event.uniqueIdentifier + "\r\nSUMMARY:" + title + "\r\nDTSTART:" + icalTime(event.start) +
                         "\r\nDTEND:" + icalTime(event.end) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
      record->setICSData(platform::Data(text.begin(), text.end()));
      calsync::ZCQICSWrapperMetadata facts;
      facts.identifier = event.uniqueIdentifier;
      facts.entityType = cal::kEvent;
      // Facts are found by identifier on the receiving side, so they carry the same one as the
      // record and the UID in the text.
      record->setMetadata(facts);
      record->calendarItemCount = 1;
      {
        std::lock_guard lock(mutex_);
        pending_.push_back(record);
      }
      service_->setHasChangesAvailable();
      return "ok";
    }
    if (what == "send-edit") {
      // An event or series edited on the device, renamed: the text of what the device holds
      // (its detached occurrences too) and the facts of each of its items, named by the
      // calendar it is held in, in a delta session of its own.
      auto split = std::find(words.begin(), words.end(), "=");
      // The "=" must stand as a word of its own with at least one word on each side. In "send-edit
      // C Tea time = Late tea" it is at index 4, the title is "Tea time" and the new title is
      // "Late tea".
      if (words.size() < 5 || split == words.end() || split - words.begin() < 3 || split + 1 == words.end()) {
        return "error send-edit needs CALENDAR TITLE = NEW TITLE";
      }
      auto join = [](auto from, auto to) {
        std::string out;
        for (auto w = from; w != to; ++w) out += (out.empty() ? "" : " ") + *w;
        return out;
      };
      const std::string title = join(words.begin() + 2, split), renamed = join(split + 1, words.end());
      // Held to the end of the command, so that the lookup, the update, the export and the
      // queueing all see the same state of the event.
      std::lock_guard lock(mutex_);
      auto calendar = db_->calendarWithUUID(words[1]);
      if (!calendar) return "error no calendar " + words[1];
      std::optional<cal::Item> found;
      for (const auto& item : db_->items(calendar->rowID, cal::kEvent)) {
        // The search does not stop at a match, so among events with the same title the last one
        // listed is taken.
        if (item.summary == title) found = item;
      }
      if (!found) return "error no event \"" + title + "\" in " + words[1];
      found->summary = renamed;
      // The update has to come before the export, which reads the event back by its row; that is
      // how the new title gets into the text.
      if (!db_->updateItem(*found)) return "error the edit was not saved";
      auto text = db_->exportICS(found->rowID);
      if (!text) return "error the event does not export";
      auto record = std::make_shared<calsync::ZCQICSWrapper>(calendar->uuid, isDefaultLocalLocked(*calendar));
      record->syncId_ = found->uniqueIdentifier;
      // The old and the current calendar are the same, so by the test apply() uses this is an edit
      // in place and not a move.
      record->oldCalendarIdentifier = calendar->uuid;
      record->setICSData(platform::Data(text->begin(), text->end()));
      // Adds the facts of one item to the record. It is called for the event itself and then for
      // each detached occurrence, each under its own identifier.
      auto facts = [&](const cal::Item& item, std::string identifier) {
        calsync::ZCQICSWrapperMetadata m;
        m.identifier = std::move(identifier);
        m.entityType = cal::kEvent;
        m.invitationStatus = static_cast<std::uint64_t>(item.invitationStatus);
        m.calInvitationChangePropertyFlags = static_cast<std::uint32_t>(item.invitationChangedProperties);
        if (!item.externalID.empty()) m.externalID = item.externalID;
        for (const auto& attendee : item.attendees) {
          // Only the owner's own entry counts, and not when the owner is the organizer, who has no
          // answer to give. Without such an entry the attendee fields stay unset.
          if (!attendee.isSelf || attendee.isOrganizer) continue;
          m.selfAttendeeEmail = attendee.email;
          m.selfAttendeeUUID = "mailto:" + attendee.email;
          m.attendeeStatus = static_cast<std::uint64_t>(attendee.status);
        }
        record->setMetadata(std::move(m));
      };
      facts(*found, found->uniqueIdentifier);
      for (const auto& detached : db_->detachedItems(found->rowID)) {
        // An occurrence is named by the series' identifier and its original start in whole seconds
        // since 2001: series "u1" with an original start of 3600.0 gives "u1/RID=3600". A missing
        // start counts as 0. apply() builds the same key when it looks facts up.
        facts(detached, found->uniqueIdentifier + "/RID=" + std::to_string(std::llround(detached.originalStart.value_or(0))));
      }
      // The event and its detached occurrences together: a series with two of them says 3.
      record->calendarItemCount = static_cast<std::uint32_t>(record->metadata().size());
      pending_.push_back(record);
      service_->setHasChangesAvailable();
      return "ok";
    }
    if (what == "send-status") {
      // A status change made on the device, as a record without iCalendar text in a delta
      // session of its own: the owner's answer for the series or event (a number), for
      // single occurrences (START=STATUS, START in seconds since 2001), or a reminder done.
      auto digits = [](std::string_view w) { return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos; };
      // Accepts "done", a whole number, or two whole numbers joined by "=". Both sides of the "="
      // must have digits, so "=2" and "3600=" are read as part of the title.
      auto isStatusWord = [&](const std::string& w) {
        const auto eq = w.find('=');
        return w == "done" || digits(w) ||
               (eq != std::string::npos && digits(std::string_view(w).substr(0, eq)) &&
                digits(std::string_view(w).substr(eq + 1)));
      };
      // Walks back from the end over the words that look like a status, but keeps at least one
      // word for the title. For "send-status Tea time 3600=2 1" it goes from 5 to 3, which leaves
      // "Tea time" and two statuses.
      std::size_t titleEnd = words.size();
      while (titleEnd > 2 && isStatusWord(words[titleEnd - 1])) --titleEnd;
      if (titleEnd == words.size()) return "error send-status needs a title and STATUS, START=STATUS or done";
      std::string title;
      for (std::size_t i = 1; i < titleEnd; ++i) title += (i > 1 ? " " : "") + words[i];
      std::lock_guard lock(mutex_);
      auto found = findByTitle(title);
      if (!found) return "error no item \"" + title + "\"";
      auto calendar = db_->calendar(found->calendarRowID);
      // An item whose calendar is not found is still sent, with an empty calendar identifier and
      // without the flag.
      auto record =
          std::make_shared<calsync::ZCQICSWrapper>(calendar ? calendar->uuid : "", calendar && isDefaultLocalLocked(*calendar));
      record->syncId_ = found->uniqueIdentifier;
      auto facts = [&](std::string identifier, std::uint64_t status) {
        calsync::ZCQICSWrapperMetadata m;
        m.identifier = std::move(identifier);
        m.entityType = static_cast<std::uint64_t>(found->entityType);
        m.attendeeStatus = status;
        record->setMetadata(std::move(m));
      };
      for (std::size_t i = titleEnd; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "done") {
          // Returning here leaves the queue untouched, since the record is added to pending_ only
          // after all words were read.
          if (found->entityType != cal::kTask) return "error only a reminder is done";
          // The clock's value is cut to whole seconds and moved from the 1970 base to the 2001
          // base that calendar times use.
          record->taskCompletionDate = std::floor(platform::runClockNow()) - 978307200.0;
          // A reminder has no answer to report, so its status is 0 and the completion date carries
          // the change.
          facts(found->uniqueIdentifier, 0);
        } else if (auto eq = w.find('='); eq != std::string::npos) {
          // This form is tested before the plain number because std::stoull would read "3600=2" as
          // 3600 and stop at the sign. Here it becomes status 2 for the occurrence "/RID=3600".
          facts(found->uniqueIdentifier + "/RID=" + w.substr(0, eq), std::stoull(w.substr(eq + 1)));
        } else {
          facts(found->uniqueIdentifier, std::stoull(w));
        }
      }
      record->calendarItemCount = static_cast<std::uint32_t>(record->metadata().size());
      pending_.push_back(record);
      service_->setHasChangesAvailable();
      return "ok";
    }
    if (what == "truncated") {
      // Builds a complete frame and then cuts its last byte. It goes out through the plain send()
      // below, because mutations_ would frame the payload anew and send it whole.
      auto wire = *toolkit::ZDTMessage::makeWireMessage("setRemCom", platform::Data{0x08, 0x01});
      wire.resize(wire.size() - 1);
      return send(outbox, wire) ? "ok" : "error the link is down";
    }
    // One occurrence of a series, named by its start (seconds since 2001): the answer
    // for it alone, or its deletion alone.
    if (what == "answer-occurrence" || what == "delete-occurrence" || what == "delete-following") {
      const bool answer = what == "answer-occurrence";
      // The answer has a status between the start and the title, so its title begins one word
      // later: "answer-occurrence 3600 2 Tea time" against "delete-occurrence 3600 Tea time".
      const std::size_t titleAt = answer ? 3 : 2;
      if (words.size() <= titleAt) return "error " + what + " needs a start" + (answer ? ", a status" : "") + " and a title";
      // Checks the words before the title, so that the conversions further down are given digits
      // only.
      for (std::size_t i = 1; i < titleAt; ++i) {
        if (words[i].empty() || words[i].find_first_not_of("0123456789") != std::string::npos) {
          return "error " + what + " needs whole numbers before the title";
        }
      }
      std::string title;
      for (std::size_t i = titleAt; i < words.size(); ++i) title += (i > titleAt ? " " : "") + words[i];
      std::lock_guard lock(mutex_);
      auto found = findByTitle(title);
      if (!found) return "error no item \"" + title + "\"";
      auto calendar = db_->calendar(found->calendarRowID);
      const double start = static_cast<double>(std::stoll(words[1]));
      calsync::ZCQPBProtoBuffMessage envelope;
      std::string type;
      if (answer) {
        auto m = std::make_shared<calsync::ZCQPBSetParticipantStatus>();
        m->setStatus(static_cast<std::uint32_t>(std::stoul(words[2])));
        m->setSpan(0);
        // The start is taken as typed, in seconds since 2001, because the identifier of an
        // occurrence uses that base.
        m->setItemIdentifier(found->uniqueIdentifier + "/RID=" + words[1]);
        envelope.setSetParticipantStatus(m);
        type = "setParStt";
      } else {
        auto m = std::make_shared<calsync::ZCQPBDeleteEvent>();
        m->setEventIdentifier(found->uniqueIdentifier);
        m->setEventTitle(found->summary);
        // The deletion message counts from 1970, unlike the "/RID=" form: a start of 3600 is sent
        // as 978310800.
        m->setEventStart(start + 978307200.0);
        m->setCalendarIdentifier(calendar ? calendar->uuid : "");
        m->setCalendarTitle(calendar ? calendar->title : "");
        // Span 1 takes the following occurrences along; span 0 is for the named one alone.
        m->setSpan(what == "delete-following" ? 1 : 0);
        envelope.setDeleteEvent(m);
        type = "deleEvent";
      }
      return mutations_.send(outbox, type, envelope) ? "ok " + type : "error the link is down";
    }
    // A title may have spaces: it is every word after the command, less the number that
    // answer and snooze end with.
    bool endsWithNumber = what == "answer" || what == "snooze";
    if (words.size() < (endsWithNumber ? 3u : 2u)) return "error " + what + " needs a title";
    std::string title;
    // Stops before the last word when that is the number: "answer Tea time 2" looks for "Tea
    // time", while "delete Tea time" uses all the words after the command.
    for (std::size_t i = 1; i < words.size() - (endsWithNumber ? 1 : 0); ++i) title += (i > 1 ? " " : "") + words[i];
    // Read by answer and snooze only; for the other commands this is simply the last word of the
    // title.
    const std::string& number = words.back();
    std::lock_guard lock(mutex_);
    auto found = findByTitle(title);
    if (!found) return "error no item \"" + title + "\"";
    auto calendar = db_->calendar(found->calendarRowID);
    calsync::ZCQPBProtoBuffMessage envelope;
    std::string type;
    if (what == "complete") {
      auto m = std::make_shared<calsync::ZCQPBSetReminderComplete>();
      m->setIsComplete(true);
      m->setCalendarName(calendar ? calendar->title : "");
      m->setReminderTitle(found->summary);
      m->setExternalIdentifier(found->uniqueIdentifier);
      envelope.setSetReminderComplete(m);
      type = "setRemCom";
    } else if (what == "answer") {
      auto m = std::make_shared<calsync::ZCQPBSetParticipantStatus>();
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return "error answer needs a status";
      m->setStatus(static_cast<std::uint32_t>(std::stoul(number)));
      m->setSpan(0);
      m->setItemIdentifier(found->uniqueIdentifier);
      envelope.setSetParticipantStatus(m);
      type = "setParStt";
    } else if (what == "delete") {
      auto m = std::make_shared<calsync::ZCQPBDeleteEvent>();
      m->setEventIdentifier(found->uniqueIdentifier);
      m->setEventTitle(found->summary);
      // Stored starts count from 2001 and the message from 1970, hence the offset.
      m->setEventStart(found->start + 978307200.0);
      m->setCalendarIdentifier(calendar ? calendar->uuid : "");
      m->setCalendarTitle(calendar ? calendar->title : "");
      m->setSpan(0);
      envelope.setDeleteEvent(m);
      type = "deleEvent";
    } else if (what == "snooze") {
      auto m = std::make_shared<calsync::ZCQPBSetAlarmSnooze>();
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return "error snooze needs seconds";
      m->setSnoozeAmount(std::stod(number));
      // The item's first alarm: a reminder is named by its list and title, an event by its
      // identifier and store.
      if (!found->alarms.empty()) m->setAlarmIdentifier(found->alarms.front().externalID);
      if (found->entityType == cal::kTask) {
        m->setCalendarName(calendar ? calendar->title : "");
        m->setReminderTitle(found->summary);
        m->setExternalIdentifier(found->uniqueIdentifier);
      } else {
        auto store = calendar ? db_->store(calendar->storeRowID) : std::nullopt;
        m->setItemIdentifier(found->uniqueIdentifier);
        // The store is reached through the item's calendar; if either is missing, an empty
        // identifier is sent.
        m->setStoreIdentifier(store ? store->accountPersistentID : "");
      }
      envelope.setSetAlarmSnooze(m);
      type = "setAlmSno";
    } else {
      return "error unknown calendar command \"" + what + "\"";
    }
    return mutations_.send(outbox, type, envelope) ? "ok " + type : "error the link is down";
  }

  // ---- the framework ----
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    session->setDelegate(weak_from_this());
    session->setSerializer(serializer_);
    session->setPerMessageTimeout(30);
    session->setFullSessionTimeout(900);
    calendarLog().log("Calendar session %{public}@ (%{public}s, %{public}s) starts", session->identifier(),
                      session->isSending() ? "sending" : "receiving", session->isResetSync() ? "reset" : "delta");
    return true;
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           const std::optional<platform::Error>& error) override {
    calendarLog().log("Calendar session %{public}@ ended: %{public}@", session->identifier(), error);
    // What was received has been dealt with in syncSessionApplyChanges, so only the device's own
    // sessions have something to settle here.
    if (!session->isSending()) return;
    // A session of the device's that lost a collision with the phone's is asked for again:
    // a reset as a reset, a delta with what it carried ahead of what was made since.
    if (error && error->is(sy::SYErrorDomain, sy::SYErrorCollisionLost)) {
      if (session->isResetSync()) {
        service_->setNeedsResetSync();
      } else {
        bool again = false;
        {
          std::lock_guard lock(mutex_);
          // Put back at the front to keep the order in which the edits were made: with A in sent_
          // and B queued since, the next session carries A and then B.
          pending_.insert(pending_.begin(), sent_.begin(), sent_.end());
          sent_.clear();
          again = !pending_.empty();
          if (again) calendarLog().log("%zu records go again in the device's next session", pending_.size());
        }
        if (again) service_->setHasChangesAvailable();
      }
      return;
    }
    // Any other end settles the records: after a success the phone has them, and after an error
    // they are given up, not queued again.
    std::lock_guard lock(mutex_);
    if (error) calendarLog().error("%zu records the phone did not take are dropped", sent_.size());
    sent_.clear();
  }
  sy::SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>& session,
                                                      const EnqueueBlock& enqueue,
                                                      std::optional<platform::Error>*) override {
    // The device's own reset asks; it sends nothing. A delta carries what it made.
    if (session->isResetSync()) return sy::SYChangeEnqueueResult::AllEnqueued;
    std::lock_guard lock(mutex_);
    while (!pending_.empty()) {
      // A refused record stays at the front and is the first to be offered in the next call.
      if (!enqueue(pending_.front())) return sy::SYChangeEnqueueResult::More;
      // Copied to sent_ before the erase, which would otherwise remove the queue's hold on the
      // record. From here on it can still be sent again if the session loses a collision.
      sent_.push_back(pending_.front());
      pending_.erase(pending_.begin());
    }
    return sy::SYChangeEnqueueResult::AllEnqueued;
  }
  // Empties the store before a reset brings everything anew. Removing the stores and making the
  // local one again share one transaction, so a failure on the way leaves the old content in
  // place.
  bool syncSessionResetDataStoreWithError(const std::shared_ptr<sy::SYSession>&, std::optional<platform::Error>* error) override {
    std::lock_guard lock(mutex_);
    db_->begin();
    for (const auto& store : db_->stores()) {
      if (!db_->removeStore(store.rowID)) {
        db_->revert();
        *error = sy::SYError(sy::SYErrorApplyFailed, "the calendar store could not be emptied");
        return false;
      }
    }
    // The device's own local store and its default calendars stay, emptied.
    if (!db_->ensureLocalStore()) {
      db_->revert();
      *error = sy::SYError(sy::SYErrorApplyFailed, "the calendar store could not be emptied");
      return false;
    }
    if (!db_->save()) {
      *error = sy::SYError(sy::SYErrorApplyFailed, "the calendar store could not be emptied");
      return false;
    }
    calendarLog().log("Calendar store emptied for a reset");
    return true;
  }
  // Applies a batch as a whole: the first record that fails reverts those before it, and the
  // completion carries the reason. It is called once on each path.
  void syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>& session, const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                               ApplyCompletion completion) override {
    std::lock_guard lock(mutex_);
    // Tested before the transaction begins, so the requested failure leaves nothing to undo.
    if (takeFailNextLocked()) {
      completion(false, sy::SYError(sy::SYErrorApplyFailed, "the wrist device refused the records"));
      return;
    }
    db_->begin();
    for (const auto& change : changes) {
      if (auto failed = apply(*change)) {
        db_->revert();
        calendarLog().error("A record does not apply: %{public}@", *failed);
        completion(false, sy::SYError(sy::SYErrorApplyFailed, *failed));
        return;
      }
    }
    // The session's state goes in the same commit as the records it acknowledges.
    if (const auto& state = session->incomingStateAfterApply(); state && !db_->setInfo(kSessionStateKey, state)) {
      db_->revert();
      completion(false, sy::SYError(sy::SYErrorApplyFailed, "the calendar store could not be saved"));
      return;
    }
    if (!db_->save()) {
      completion(false, sy::SYError(sy::SYErrorApplyFailed, "the calendar store could not be saved"));
      return;
    }
    // Noted after the save, so that records which were rolled back are not counted as received.
    noteReceivedRecords("calendar", changes.size());
    completion(true, std::nullopt);
  }

 private:
  // The key under which the session state is kept in the calendar database itself, which is what
  // lets it be saved together with the records.
  static constexpr const char* kSessionStateKey = "wristsim.incomingSession";
  std::optional<platform::Data> loadIncomingState() override {
    std::lock_guard lock(mutex_);
    return db_->info(kSessionStateKey);
  }
  // Stores the state on its own, for the base class; syncSessionApplyChanges writes it within its
  // own transaction and must not call this, since mutex_ is already held there.
  bool keepIncomingState(const std::optional<platform::Data>& state) override {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(db_->setInfo(kSessionStateKey, state));
  }

  // Sends bytes as they are, without the endpoint's framing. A missing outbox and an empty message
  // identifier both count as not sent.
  bool send(const std::shared_ptr<Outbox>& outbox, const platform::Data& wire) {
    SendParameters parameters;
    parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
    parameters.priority = 300;
    return outbox && !outbox->send(kCalendarMutationService, 0, wire, parameters).empty();
  }

  // The device's default local calendar: its local store's first calendar (under the lock).
  std::optional<cal::Calendar> defaultLocalCalendarLocked() {
    auto local = db_->localStore();
    if (!local) return std::nullopt;
    auto calendars = db_->calendars(local->rowID);
    if (calendars.empty()) return std::nullopt;
    return calendars.front();
  }
  // Compares rows, not identifiers. Without a local store or a calendar in it, no calendar counts
  // as the default.
  bool isDefaultLocalLocked(const cal::Calendar& calendar) {
    auto found = defaultLocalCalendarLocked();
    return found && found->rowID == calendar.rowID;
  }

  // Returns the first item with exactly this title, event or reminder, in the order the database
  // lists calendars and items. The caller must hold mutex_.
  std::optional<cal::Item> findByTitle(const std::string& title) {
    for (const auto& calendar : db_->calendars()) {
      for (const auto& item : db_->items(calendar.rowID)) {
        if (item.summary == title) return item;
      }
    }
    return std::nullopt;
  }

  // Finds the store's row, first as the local store when asked, then by persistent identifier, and
  // adds a store if neither is there. A calendar can therefore arrive before its store: the
  // store's own record finds this row by the identifier later and fills in the rest.
  std::optional<std::int64_t> storeFor(const std::optional<std::string>& persistentID, bool local) {
    std::optional<cal::Store> store = local ? db_->localStore() : std::nullopt;
    if (!store && persistentID) store = db_->storeWithPersistentID(*persistentID);
    if (store) return store->rowID;
    auto added = db_->addStore(cal::Store{0, local ? "On My Phone" : "Account", 0, persistentID.value_or("local"), local});
    return added ? std::optional<std::int64_t>(*added) : std::nullopt;
  }

  // Nothing when it applied; otherwise why not.
  std::optional<std::string> apply(const sy::SYChange& change) {
    if (const auto* store = dynamic_cast<const calsync::ZCQStoreWrapper*>(&change)) {
      const auto& a = *store->attributes();
      cal::Store fields;
      fields.isLocal = a.isLocalStore();
      // Starts from the stored row, so that the row number and whatever the attributes do not
      // cover survive. Row 0 below means that the store is new.
      if (auto existing = db_->storeWithPersistentID(a.accountPersistentID().value_or(""))) fields = *existing;
      // Every attribute the phone's store has, so that the device does what the account lets it.
      calsync::ZCQStoreAttributes::applyToStore(a, fields);
      if (fields.rowID != 0) return db_->updateStore(fields) ? std::nullopt : std::optional<std::string>("store not saved");
      return db_->addStore(fields) ? std::nullopt : std::optional<std::string>("store not added");
    }
    if (const auto* calendar = dynamic_cast<const calsync::ZCQCalendarWrapper*>(&change)) {
      auto storeRow = storeFor(calendar->storePersistentID(), calendar->isLocalStore());
      if (!storeRow) return "no store for a calendar";
      cal::Calendar fields;
      // The current identifier is tried first and the old one only when it is unknown. If the
      // device holds "A" and a record for "B" names "A" as its old identifier, the row of "A" is
      // updated and becomes "B".
      if (auto existing = db_->calendarWithUUID(calendar->calendarIdentifier())) {
        fields = *existing;
      } else if (calendar->oldCalendarIdentifier) {
        // The phone's calendar took a new identifier (it moved to another store): the one
        // held here is renamed and keeps its items.
        if (auto known = db_->calendarWithUUID(*calendar->oldCalendarIdentifier)) fields = *known;
      }
      // Set on a known calendar too, which is how one that changed its store moves without losing
      // its items.
      fields.storeRowID = *storeRow;
      fields.uuid = calendar->calendarIdentifier();
      if (const auto& a = calendar->attributes()) {
        calsync::ZCQCalendarAttributes::applyToCalendar(*a, fields);
        // The lowest bit stands for events and the next for tasks, so 1 allows events, 2 tasks and
        // 3 both.
        fields.allowsEvents = (a->supportedEntityTypes() & 1) != 0;
        fields.allowsTasks = (a->supportedEntityTypes() & 2) != 0;
      }
      // One default of a kind on the device: the phone's new default takes the flag from the
      // calendar that had it (its own default local calendar included, of which no record
      // comes), and a calendar that is no longer the default loses it.
      const bool defaultEvents = calendar->isDefaultEventCalendar, defaultTasks = calendar->isDefaultTaskCalendar;
      // This can only clear the flag. Setting it is left to setDefaultCalendar further down, which
      // needs the calendar's row and so has to wait until a new calendar was added.
      fields.isDefaultForEvents = fields.isDefaultForEvents && defaultEvents;
      fields.isDefaultForTasks = fields.isDefaultForTasks && defaultTasks;
      std::int64_t row = fields.rowID;
      if (row != 0) {
        if (!db_->updateCalendar(fields)) return "calendar not saved";
      } else {
        auto added = db_->addCalendar(fields);
        if (!added) return "calendar not added";
        row = *added;
      }
      // (A calendar that takes no item of that kind cannot be its default: the flag is left.)
      if (defaultEvents) (void)db_->setDefaultCalendar(cal::kEvent, row);
      if (defaultTasks) (void)db_->setDefaultCalendar(cal::kTask, row);
      return std::nullopt;
    }
    if (const auto* item = dynamic_cast<const calsync::ZCQICSWrapper*>(&change)) {
      // The phone's default local calendar never comes as a record: its items go into the
      // device's own.
      std::optional<cal::Calendar> calendar;
      if (item->isDefaultLocalCalendar()) {
        calendar = defaultLocalCalendarLocked();
        ++flaggedItems_;
      } else {
        // A calendar the device does not know makes the record fail, and with it the whole batch.
        calendar = db_->calendarWithUUID(item->calendarIdentifier());
      }
      if (!calendar) return "an item of an unknown calendar";
      auto text = item->ICSData();
      if (!text) return std::nullopt;  // facts only: nothing to store here
      // An item that moved leaves the calendar it was held in, and one renamed leaves its
      // old identifier behind.
      if (item->oldCalendarIdentifier && *item->oldCalendarIdentifier != item->calendarIdentifier()) {
        if (auto old = db_->calendarWithUUID(*item->oldCalendarIdentifier)) {
          // Looked up in the old calendar's row only, so a copy already in the new calendar is not
          // touched. An old calendar or item that is not held here needs no work.
          if (auto moved = db_->itemWithUniqueIdentifier(item->syncId_, old->rowID)) (void)db_->removeItem(moved->rowID);
        }
      }
      if (item->oldIdentifier && item->nuevoIdentifier && *item->oldIdentifier != *item->nuevoIdentifier) {
        // Here the old identifier is searched without a calendar, and the import below then writes
        // the item under its new one.
        if (auto renamed = db_->itemWithUniqueIdentifier(*item->oldIdentifier)) (void)db_->removeItem(renamed->rowID);
      }
      // Text that does not import fails the record with the importer's own message.
      auto written = db_->importICS(std::string(text->begin(), text->end()), calendar->rowID);
      if (!written) return written.error().localizedDescription();
      // What the text does not say: whether the invitation waits for an answer, and what its
      // organizer changed.
      // The series' facts are under its identifier, each detached occurrence's under its
      // "/RID=" form.
      auto keepFacts = [&](cal::Item stored, const std::string& identifier) {
        auto facts = item->metadata().find(identifier);
        if (facts == item->metadata().end()) return;
        stored.invitationStatus = static_cast<std::int32_t>(facts->second.invitationStatus.value_or(0));
        stored.invitationChangedProperties = static_cast<std::int32_t>(facts->second.calInvitationChangePropertyFlags);
        (void)db_->updateItem(stored);
      };
      // Read again after the import, which is what wrote the item and its detached occurrences.
      if (auto stored = db_->itemWithUniqueIdentifier(item->syncId_, calendar->rowID)) {
        keepFacts(*stored, item->syncId_);
        for (const auto& detached : db_->detachedItems(stored->rowID)) {
          keepFacts(detached, item->syncId_ + "/RID=" + std::to_string(std::llround(detached.originalStart.value_or(0))));
        }
      }
      return std::nullopt;
    }
    if (const auto* deletion = dynamic_cast<const calsync::ZCQDeletionWrapper*>(&change)) {
      switch (deletion->type()) {
        case calsync::kDeletionStore:
          // Deleting something that is not held counts as applied, here and in the cases below, so
          // a repeated deletion does not fail the batch.
          if (auto store = db_->storeWithPersistentID(deletion->identifier())) (void)db_->removeStore(store->rowID);
          return std::nullopt;
        case calsync::kDeletionCalendar:
          if (auto calendar = db_->calendarWithUUID(deletion->identifier())) (void)db_->removeCalendar(calendar->rowID);
          return std::nullopt;
        default: {
          // Narrows the search to the calendar the deletion names. It stays empty when none is
          // named or the named one is not held, and the lookup then goes by identifier alone.
          std::optional<std::int64_t> calendarRow;
          if (deletion->calendarIdentifier()) {
            if (auto calendar = db_->calendarWithUUID(*deletion->calendarIdentifier())) calendarRow = calendar->rowID;
          }
          if (auto found = db_->itemWithUniqueIdentifier(deletion->identifier(), calendarRow)) (void)db_->removeItem(found->rowID);
          return std::nullopt;
        }
      }
    }
    return "a record of an unknown kind";
  }

  // Builds the reply in two parts, because the totals stand in front of entries that are still
  // being counted. One store with one event reads "ok stores=1 calendars=1 events=1 reminders=0
  // completed=0 flagged=0 |store Account|calendar Home|event Tea".
  std::string list() override {
    std::lock_guard lock(mutex_);
    int calendars = 0, events = 0, reminders = 0, completed = 0;
    std::string entries;
    auto stores = db_->stores();
    for (const auto& store : stores) {
      entries += "|store " + store.name;
      for (const auto& calendar : db_->calendars(store.rowID)) {
        ++calendars;
        entries += "|calendar " + calendar.title;
        for (const auto& item : db_->items(calendar.rowID)) {
          if (item.entityType == cal::kTask) {
            ++reminders;
            if (item.completionDate) ++completed;
            entries += std::string("|reminder ") + item.summary + (item.completionDate ? " (completed)" : "");
          } else {
            ++events;
            entries += "|event " + item.summary;
          }
        }
      }
    }
    return "ok stores=" + std::to_string(stores.size()) + " calendars=" + std::to_string(calendars) +
           " events=" + std::to_string(events) + " reminders=" + std::to_string(reminders) +
           " completed=" + std::to_string(completed) + " flagged=" + std::to_string(flaggedItems_) + " " + entries;
  }

  // Owned by the peer and used under mutex_.
  std::unique_ptr<cal::CalendarDatabase> db_;
  CalendarMutationSide mutations_;
  std::shared_ptr<WristCalendarSerializer> serializer_ = std::make_shared<WristCalendarSerializer>();
  // pending_ holds records not yet handed to a session, oldest first; sent_ holds those the
  // running session took, until it ends.
  std::vector<std::shared_ptr<sy::SYChange>> pending_, sent_;
  // Item records that named the phone's default local calendar by their flag (and went into
  // the device's own).
  std::size_t flaggedItems_ = 0;
};

CalendarHandler::CalendarHandler() : SyncedStoreHandler(kCalendarSyncService, ControlCommand::Verb::Calendar, "calendar") {}
CalendarHandler::~CalendarHandler() = default;

// Opens the database and makes the peer that owns it. A null result means that the store could not
// be opened or has no local store, with the cause in the log.
std::shared_ptr<SyncedStorePeer> CalendarHandler::makePeer(const std::string& build) {
  auto db = cal::CalendarDatabase::open(platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb"));
  if (!db) {
    calendarLog().error("The wrist calendar store does not open: %{public}@", db.error());
    return nullptr;
  }
  // A device has its local store and default calendars from the start.
  if (auto made = (*db)->ensureLocalStore(); !made) {
    calendarLog().error("The wrist calendar store has no local store: %{public}@", made.error());
    return nullptr;
  }
  return std::make_shared<CalendarSyncPeer>(std::move(*db), build);
}

}  // namespace wristsim
