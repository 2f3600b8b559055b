/*
 * Maps between change records and numbered protobuf envelopes. Sending runs from dataFromChange
 * through envelopeFromChange, which takes a packet number, finds the concrete record class and
 * hands it to the matching FromChange function. Receiving runs from changeFromData through
 * changeFromEnvelope to the matching FromPB function, and ends in null when nothing usable was
 * found. The conversion functions come in pairs, so a field added to one side needs its
 * counterpart in the other. The packet counter is the only state here that changes between calls.
 */
#include "daemons/calendar-sync/Models/ZCQProtobufSerializer.h"

#include <random>

#include "platform/log/Log.h"
#include "shared/toolkit/ZDTLog.h"

namespace calendarsync {
namespace {

const platform::log::Logger& daemonLog() {
  static auto& log = platform::log::Logger::get("com.orvek.calendrosync", "daemon");
  return log;
}

// A function-local static is initialised once, on first use, even when several threads arrive
// together. Being atomic, it then hands out distinct numbers to concurrent senders without a lock.
std::atomic<std::uint32_t>& packetCounter() {
  static std::atomic<std::uint32_t> counter{std::random_device{}()};
  return counter;
}

// One bit per changed invitation property. These values pack and unpack
// calInvitationChangePropertyFlags in the record; the wire has a separate field for each property,
// so both calendar-item conversions below must agree on the bits.
constexpr std::uint32_t kFlagDate = 1, kFlagTime = 2, kFlagTitle = 4, kFlagLocation = 8, kFlagComment = 0x10,
                        kFlagStatus = 0x20;

// Gives a readable name for the log lines only. The order of the tests does not matter, because
// the four record classes are final and a change can match just one of them.
std::string className(const platform::companionsync::SYChange& change) {
  if (dynamic_cast<const ZCQStoreWrapper*>(&change)) return "ZCQStoreWrapper";
  if (dynamic_cast<const ZCQCalendarWrapper*>(&change)) return "ZCQCalendarWrapper";
  if (dynamic_cast<const ZCQICSWrapper*>(&change)) return "ZCQICSWrapper";
  if (dynamic_cast<const ZCQDeletionWrapper*>(&change)) return "ZCQDeletionWrapper";
  return "SYChange";
}

}  // namespace

void ZCQProtobufSerializer::setPacketCounterForTesting(std::uint32_t value) { packetCounter() = value; }

// Works on a copy of the attributes, so marking fields as present does not alter the record that
// is being sent. The default alarm offset is not in the list of forced fields, because its absence
// has a meaning: the record then reports no offset at all.
std::shared_ptr<ZCQPBStoreWrapper> ZCQPBStoreWrapperFromChange(const ZCQStoreWrapper& record) {
  auto wire = std::make_shared<ZCQPBStoreWrapper>();
  auto attributes = std::static_pointer_cast<ZCQPBStoreAttributes>(record.attributes()->copy());
  // Every scalar travels, also when false or 0.
  attributes->setType(attributes->type());
  attributes->setIsEnabled(attributes->isEnabled());
  attributes->setIsFacebook(attributes->isFacebook());
  attributes->setUsesSelfAttendee(attributes->usesSelfAttendee());
  attributes->setSupportsSharedCalendars(attributes->supportsSharedCalendars());
  attributes->setAllowsTasks(attributes->allowsTasks());
  attributes->setAllowsEvents(attributes->allowsEvents());
  attributes->setAllowsCalendarAddDeleteModify(attributes->allowsCalendarAddDeleteModify());
  attributes->setOnlyCreatorCanModify(attributes->onlyCreatorCanModify());
  attributes->setSnoozeAlarmRequiresDetach(attributes->snoozeAlarmRequiresDetach());
  attributes->setSupportsAlarmAcknowledgedDate(attributes->supportsAlarmAcknowledgedDate());
  attributes->setIsLocalStore(attributes->isLocalStore());
  wire->setAttributes(std::move(attributes));
  return wire;
}

// A wire record without attributes still gives a usable store, with an empty attributes message.
// Otherwise the attributes are copied, so that the new record does not share them with the
// envelope.
std::shared_ptr<ZCQStoreWrapper> ZCQStoreWrapperFromPB(const ZCQPBStoreWrapper& wire) {
  auto attributes = wire.attributes() ? std::static_pointer_cast<ZCQPBStoreAttributes>(wire.attributes()->copy())
                                      : std::make_shared<ZCQPBStoreAttributes>();
  return std::make_shared<ZCQStoreWrapper>(std::move(attributes));
}

// The store is named either by the local flag or by its persistent id, and the flag wins: a record
// with both sends only the flag, and the reader gets no id from it. With neither, the store
// identifier is still attached, but with nothing set in it.
std::shared_ptr<ZCQPBCalendarWrapper> ZCQPBCalendarWrapperFromChange(const ZCQCalendarWrapper& record) {
  auto wire = std::make_shared<ZCQPBCalendarWrapper>();
  auto store = std::make_shared<ZCQPBStoreID>();
  if (record.isLocalStore()) {
    store->setIsLocalStore(true);
  } else if (record.storePersistentID()) {
    store->setPersistentID(record.storePersistentID());
  }
  wire->setStoreIdentifier(std::move(store));
  wire->setCalendarIdentifier(record.calendarIdentifier());
  // A record without attributes sends none, and the reader then keeps its pointer null. The copy
  // matters here because the type is cleared on it, which must not reach the caller's record.
  if (record.attributes()) {
    auto attributes = std::static_pointer_cast<ZCQPBCalendarAttributes>(record.attributes()->copy());
    attributes->setType(std::nullopt);  // the calendar's type stays on the phone
    wire->setAttributes(std::move(attributes));
  }
  wire->setIsDefaultTaskCalendar(record.isDefaultTaskCalendar);
  wire->setIsDefaultEventCalendar(record.isDefaultEventCalendar);
  if (record.oldCalendarIdentifier) wire->setOldCalendarIdentifier(record.oldCalendarIdentifier);
  return wire;
}

// A missing store identifier is read as a store that is not local and has no id. A missing
// calendar identifier becomes an empty string, so the record's objectIdentifier is then empty too.
std::shared_ptr<ZCQCalendarWrapper> ZCQCalendarWrapperFromPB(const ZCQPBCalendarWrapper& wire) {
  std::optional<std::string> persistentID;
  bool isLocal = false;
  if (wire.storeIdentifier()) {
    persistentID = wire.storeIdentifier()->persistentID();
    isLocal = wire.storeIdentifier()->isLocalStore();
  }
  std::shared_ptr<ZCQPBCalendarAttributes> attributes;
  if (wire.attributes()) attributes = std::static_pointer_cast<ZCQPBCalendarAttributes>(wire.attributes()->copy());
  auto record = std::make_shared<ZCQCalendarWrapper>(persistentID, isLocal, std::move(attributes),
                                                     wire.calendarIdentifier().value_or(""));
  record->isDefaultTaskCalendar = wire.isDefaultTaskCalendar();
  record->isDefaultEventCalendar = wire.isDefaultEventCalendar();
  return record;
}

// Builds one of two forms, depending on whether the record yields iCalendar data. With data, the
// old identifiers and the invitation facts travel; without it, the metadata is cut down to entity
// type and attendee status.
std::shared_ptr<ZCQPBICSWrapper> ZCQPBICSWrapperFromChange(const ZCQICSWrapper& record) {
  auto wire = std::make_shared<ZCQPBICSWrapper>();
  auto calendar = std::make_shared<ZCQPBCalendarIdentifier>();
  calendar->setIsDefaultLocalCalendar(record.isDefaultLocalCalendar());
  calendar->setIdentifier(record.calendarIdentifier());
  wire->setCalendarIdentifier(std::move(calendar));
  wire->setSyncID(record.syncId_);
  wire->setCalendarItemCount(record.calendarItemCount);
  // The presence of the date is what marks a task as completed, so it is left unset for an open
  // one.
  if (record.isTaskCompleted()) wire->setTaskCompletionDate(*record.taskCompletionDate);
  // This expands the compressed text, so it is called once and the result is moved into the wire
  // record. If expanding fails, the item is sent in the form without data.
  auto ics = record.ICSData();
  if (ics) {
    wire->setICSData(std::move(ics));
    if (record.oldCalendarIdentifier) wire->setOldCalendarIdentifier(record.oldCalendarIdentifier);
    // The new identifier depends on the old one: without an old identifier neither is sent, even
    // if nuevoIdentifier is filled in.
    if (record.oldIdentifier) {
      wire->setOldIdentifier(record.oldIdentifier);
      wire->setNuevoIdentifier(record.nuevoIdentifier);
    }
  }
  for (const auto& [identifier, facts] : record.metadata()) {
    auto metadata = std::make_shared<ZCQPBICSWrapperMetadata>();
    metadata->setEntityType(facts.entityType);
    if (wire->hasICSData()) {
      metadata->setSelfAttendeeEmail(facts.selfAttendeeEmail);
      metadata->setSelfAttendeeUUID(facts.selfAttendeeUUID);
      metadata->setSelfOrganizerEmail(facts.selfOrganizerEmail);
      metadata->setSelfOrganizerUUID(facts.selfOrganizerUUID);
      metadata->setExternalID(facts.externalID);
      if (facts.invitationStatus) metadata->setInvitationStatus(*facts.invitationStatus);
      // Unpacks the bit set into separate fields. For example 0x14 is 0x10 + 4, so the title and
      // attendee comment fields are set to true and the other four to false.
      std::uint32_t flags = facts.calInvitationChangePropertyFlags;
      metadata->setInvitationChangedPropertyFlagDate(flags & kFlagDate);
      metadata->setInvitationChangedPropertyFlagTime(flags & kFlagTime);
      metadata->setInvitationChangedPropertyFlagTitle(flags & kFlagTitle);
      metadata->setInvitationChangedPropertyFlagLocation(flags & kFlagLocation);
      metadata->setInvitationChangedPropertyFlagAttendeeComment(flags & kFlagComment);
      metadata->setInvitationChangedPropertyFlagAttendeeStatus(flags & kFlagStatus);
    } else {
      metadata->setAttendeeStatus(facts.attendeeStatus);
    }
    // Key and value are added in the same pass, which keeps both lists equally long and aligned.
    // The reader matches them by position alone.
    wire->addMetadataKeys(identifier);
    wire->addMetadataValues(std::move(metadata));
  }
  return wire;
}

// Mirrors the two forms of the writer: the presence of iCalendar data on the wire decides which
// facts are read for the items. isReminderWithLocation has no wire field here and stays false in
// the result.
std::shared_ptr<ZCQICSWrapper> ZCQICSWrapperFromPB(const ZCQPBICSWrapper& wire) {
  std::string calendarIdentifier;
  bool isDefaultLocal = false;
  if (wire.calendarIdentifier()) {
    calendarIdentifier = wire.calendarIdentifier()->identifier().value_or("");
    isDefaultLocal = wire.calendarIdentifier()->isDefaultLocalCalendar();
  }
  auto record = std::make_shared<ZCQICSWrapper>(calendarIdentifier, isDefaultLocal);
  record->calendarItemCount = wire.calendarItemCount();
  record->syncId_ = wire.syncID().value_or("");
  if (wire.hasTaskCompletionDate()) record->taskCompletionDate = wire.taskCompletionDate();
  bool hasICS = wire.hasICSData();
  if (hasICS) {
    record->setICSData(wire.iCSData());
    record->oldCalendarIdentifier = wire.oldCalendarIdentifier();
    if (wire.hasOldIdentifier()) {
      record->oldIdentifier = wire.oldIdentifier();
      record->nuevoIdentifier = wire.nuevoIdentifier();
    }
  }
  // Keys without a value at their position carry nothing that could be read.
  std::size_t pairs = std::min(wire.metadataKeys().size(), wire.metadataValues().size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto& value = wire.metadataValues()[i];
    // An empty slot is skipped together with its key, without shifting the pairs that follow. If a
    // key occurs twice, the later value replaces the earlier one in setMetadata.
    if (!value) continue;
    ZCQICSWrapperMetadata facts;
    facts.identifier = wire.metadataKeys()[i];
    facts.entityType = value->entityType();
    if (hasICS) {
      facts.selfAttendeeEmail = value->selfAttendeeEmail();
      facts.selfAttendeeUUID = value->selfAttendeeUUID();
      facts.selfOrganizerEmail = value->selfOrganizerEmail();
      facts.selfOrganizerUUID = value->selfOrganizerUUID();
      facts.externalID = value->externalID();
      if (value->hasInvitationStatus()) facts.invitationStatus = value->invitationStatus();
      // Packs the separate fields back into bits. A field counts only if it is present and true,
      // so a missing one reads as unchanged; date and attendee status alone give 1 | 0x20 = 0x21.
      std::uint32_t flags = 0;
      if (value->hasInvitationChangedPropertyFlagDate() && value->invitationChangedPropertyFlagDate()) flags |= kFlagDate;
      if (value->hasInvitationChangedPropertyFlagTime() && value->invitationChangedPropertyFlagTime()) flags |= kFlagTime;
      if (value->hasInvitationChangedPropertyFlagTitle() && value->invitationChangedPropertyFlagTitle()) flags |= kFlagTitle;
      if (value->hasInvitationChangedPropertyFlagLocation() && value->invitationChangedPropertyFlagLocation())
        flags |= kFlagLocation;
      if (value->hasInvitationChangedPropertyFlagAttendeeComment() && value->invitationChangedPropertyFlagAttendeeComment())
        flags |= kFlagComment;
      if (value->hasInvitationChangedPropertyFlagAttendeeStatus() && value->invitationChangedPropertyFlagAttendeeStatus())
        flags |= kFlagStatus;
      facts.calInvitationChangePropertyFlags = flags;
    } else {
      facts.attendeeStatus = value->attendeeStatus();
    }
    record->setMetadata(std::move(facts));
  }
  return record;
}

std::shared_ptr<ZCQPBDeletionWrapper> ZCQPBDeletionWrapperFromChange(const ZCQDeletionWrapper& record) {
  auto wire = std::make_shared<ZCQPBDeletionWrapper>();
  wire->setSyncId(record.objectIdentifier());
  // The signed type crosses as unsigned and is cast back by the reader, so even a value outside
  // the enum survives: -1 travels as 4294967295 and returns as -1.
  wire->setType(static_cast<std::uint32_t>(record.type()));
  wire->setCalendarIdentifier(record.calendarIdentifier());
  return wire;
}

std::shared_ptr<ZCQDeletionWrapper> ZCQDeletionWrapperFromPB(const ZCQPBDeletionWrapper& wire) {
  return std::make_shared<ZCQDeletionWrapper>(wire.syncId().value_or(""), wire.calendarIdentifier(),
                                              static_cast<std::int32_t>(wire.type()));
}

// A change of another class still uses up a number and yields an envelope with no record in it,
// which changeFromEnvelope turns into null.
ZCQPBProtoBuffMessage ZCQProtobufSerializer::envelopeFromChange(const platform::companionsync::SYChange& change) {
  ZCQPBProtoBuffMessage envelope;
  // fetch_add returns the value before the addition, so the 1 is added again to get this packet's
  // own number. After a counter value of 41 the packet is 42; after 4294967295 it wraps to 0.
  std::uint32_t number = packetCounter().fetch_add(1) + 1;
  envelope.setPacketNumber(number);
  daemonLog().log("dataWithSYChange: serializing object of class: %{public}@ S_PKT_NUM:%u", className(change), number);
  if (const auto* store = dynamic_cast<const ZCQStoreWrapper*>(&change)) {
    envelope.setStoreWrapper(ZCQPBStoreWrapperFromChange(*store));
  } else if (const auto* calendar = dynamic_cast<const ZCQCalendarWrapper*>(&change)) {
    envelope.setCalendarWrapper(ZCQPBCalendarWrapperFromChange(*calendar));
  } else if (const auto* item = dynamic_cast<const ZCQICSWrapper*>(&change)) {
    // The flag affects this log line only and is not written to the envelope.
    if (item->isReminderWithLocation) {
      platform::log::Logger::get("watch.eventsync", "carrier").info("Sending reminder with location");
    }
    envelope.setICSWrapper(ZCQPBICSWrapperFromChange(*item));
  } else if (const auto* deletion = dynamic_cast<const ZCQDeletionWrapper*>(&change)) {
    envelope.setDeletionWrapper(ZCQPBDeletionWrapperFromChange(*deletion));
  }
  return envelope;
}

// Serializing the same change twice gives different bytes, since each call takes a fresh packet
// number.
std::optional<platform::Data> ZCQProtobufSerializer::dataFromChange(const platform::companionsync::SYChange& change) {
  return envelopeFromChange(change).data();
}

std::shared_ptr<platform::companionsync::SYChange> ZCQProtobufSerializer::changeFromEnvelope(
    const ZCQPBProtoBuffMessage& envelope) {
  std::shared_ptr<platform::companionsync::SYChange> change;
  if (envelope.storeWrapper()) {
    change = ZCQStoreWrapperFromPB(*envelope.storeWrapper());
  } else if (envelope.calendarWrapper()) {
    change = ZCQCalendarWrapperFromPB(*envelope.calendarWrapper());
  } else if (envelope.iCSWrapper()) {
    change = ZCQICSWrapperFromPB(*envelope.iCSWrapper());
  } else if (envelope.deletionWrapper()) {
    change = ZCQDeletionWrapperFromPB(*envelope.deletionWrapper());
  }
  if (!change) {
    daemonLog().error("SYChangeWithData - unrecognized type: %{public}@",
                      toolkit::ZDTObfuscateForLog(platform::Value(envelope.dictionaryRepresentation())));
    daemonLog().error("Could not create wrapper object");
    return nullptr;
  }
  daemonLog().log("SYChangeWithData: returning object of type: %{public}@ R_PKT_NUM:%u", className(*change),
                  envelope.packetNumber());
  return change;
}

// The change type passed by the framework is ignored: the record found in the envelope determines
// the class, and that class reports its own changeType.
std::shared_ptr<platform::companionsync::SYChange> ZCQProtobufSerializer::changeFromData(
    const platform::Data& data, platform::companionsync::SYChangeType) {
  ZCQPBProtoBuffMessage envelope;
  if (!envelope.readFromData(data)) {
    daemonLog().error("SYChangeWithData - envelope does not read");
    daemonLog().error("Could not create wrapper object");
    return nullptr;
  }
  return changeFromEnvelope(envelope);
}

}  // namespace calendarsync
