// The property exchange with the active wrist device: the phone's properties go out over
// the class-C link, all of them once per link connection and then only changes; the
// wrist device's properties are written into its record, with every value that is not
// kept in clear replaced by a reference into the secure property store.
//
// Contract:
// - Made and used only on the registry daemon queue; link and monitor callbacks arrive
//   there too.
// - Two phases per link connection. Waiting (initRemoteProperties() true, the state after
//   construction): local changes are dropped and refresh sends nothing until the phone
//   has been unlocked once and the class-C link has a connected default paired device.
//   The refresh that finds both asks the monitor for every property and moves to
//   streaming, where every reported change is sent. setInitRemoteProperties(true) goes
//   back to waiting (state-machine start-up, loss of the messaging account or device, a
//   disconnection asked for by migration).
// - The outcome of a full send feeds the state machine "initialPropertiesSent" (and the
//   migrator) or "initialPropertiesSendFailure", only when the active device is still the
//   one sent to. A failed partial send is logged and not retried.
// - Received properties are written only on the first-unlock queue, so nothing reaches
//   the records before the phone's first unlock. Each pending write holds one count of
//   the "unsavedreceivedproperties" transaction, which is held from the first pending
//   write to the end of the last. The record is looked up by pairing ID when the write
//   runs; one removed meanwhile is not written.
// - Only peer-settable keys (ZRPeerPropertyKeys.h) are written; other keys, values that
//   a record cannot hold, and secure values while no secure store is loaded are dropped
//   and logged by key. A null value removes the property; a paired date given as a
//   number of seconds since 1 January 2001 is stored as a date.
// - A received value larger than kZRMaxReceivedPropertyValueBytes is dropped and logged
//   by key: the record, and every save of the history, would carry it for ever.
// - A peer that floods is rate-limited: after a burst of kZRReceivedPropertyWriteBurst
//   writes, at most kZRReceivedPropertyWritesPerSecond writes a second go into the
//   records. Updates that arrive meanwhile are merged, in order (a later value of a key
//   replaces an earlier one), into one held-back write per device, so nothing received
//   is lost and the history gains a bounded number of entries. Each merged update keeps
//   its count of the transaction and its `afterWrite`, run after the merged write.
// - The link service acknowledges a change to the wrist device when it hands it over, not
//   when it is saved, and the device does not send it again. So with a journal file set
//   (setReceivedPropertiesJournal), the pairing ID goes to that file before a received
//   change is queued and the file goes once the last pending write has ended and the
//   history holding it is on disk (the history is saved a moment after a change). A journal
//   found on a later run means changes may have been lost: the full send of the next link
//   connection to that device first asks it for all its properties again, and the journal
//   stays until an answer has been written. A disk too full to take the journal still
//   takes it: a reserve file of its size, made beforehand (at each full send and after
//   each removal of the journal), is overwritten in place and renamed to the journal.
//   The journal cannot cover a change that the link service handed over and this process
//   never read (it ended, by a kill or a stop, with the change on its way): with
//   setAsksAgainAtEachRun, the first full send of every run asks the active device for
//   all its properties, journal or not (and the next one again when no answer came). No
//   stop waits for that answer: a run stopped first asks again.
// - A name a client gives a paired record (an applied diff) is the wrist device's only once
//   the device has it: with a pending-names file set (setPendingNamesFile), the name goes
//   to that file before the diff is applied, so an acknowledged rename is on disk. While a
//   record's name is pending, a name the device reports that differs from it (its own,
//   older one: each full send asks the device for all its properties again) is not
//   written; the pending name is given to the device (ZRWristNamer) at each full send to
//   it and when it is renamed while active and connected, and the entry goes once the
//   device reports that same name.
// - Logs name property keys, never values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/properties/ZRPropertyInterfaces.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

inline constexpr const char* kZRReceivedPropertiesTransactionName = "unsavedreceivedproperties";
inline constexpr const char* kReceivedPropertiesJournalFileName = "receivedPropertiesPending.plist";
inline constexpr const char* kPendingNamesFileName = "pendingNames.plist";
inline constexpr const char* kZRInitialPropertiesSentEvent = "initialPropertiesSent";
inline constexpr const char* kZRInitialPropertiesSendFailureEvent = "initialPropertiesSendFailure";
inline constexpr std::size_t kZRMaxReceivedPropertyValueBytes = 16 * 1024;
inline constexpr double kZRReceivedPropertyWriteBurst = 32;
inline constexpr double kZRReceivedPropertyWritesPerSecond = 10;
// What every outgoing local update carries while the version-4 workaround is in force.
inline constexpr std::int64_t kZRVersion4WorkaroundPairingCompatibilityVersion = 9;
// The remote pairing version whose peers need the legacy-version workaround.
inline constexpr std::int64_t kZRVersion4RemotePairingVersion = 4;

// The workaround is in force while the machine's peer speaks pairing version 4 and the
// machine is paired, about to be, or lets the peer connect during its pairing. The
// compatibility keeper and the exchange both follow it.
bool ZRIsVersion4WorkaroundInForce(const std::shared_ptr<ZRActiveMachine>& machine);

class ZRPropertyExchange : public std::enable_shared_from_this<ZRPropertyExchange> {
 public:
  // `firstUnlockQueue` targets the registry daemon queue and stays suspended until the
  // phone's first unlock.
  // The device collection, the secure properties and the active machine come from the
  // daemon's context, held weakly (the daemon owns the exchange).
  static std::shared_ptr<ZRPropertyExchange> create(std::shared_ptr<platform::dispatch::Queue> firstUnlockQueue,
                                                    std::shared_ptr<ZRLocalPropertySource> localProperties,
                                                    std::shared_ptr<ZRPropertyLink> link,
                                                    const std::shared_ptr<ZRDaemonContext>& context,
                                                    std::weak_ptr<ZRPropertyExchangeDelegate> delegate);

  bool initRemoteProperties() const { return initRemoteProperties_; }
  // The messaging service lost the device: the phone's changes are no longer followed until
  // the next full send registers for them again.
  void unregisterLocalPropertiesFromNotifications() { localProperties_->unregisterFromNotifications(); }
  void setInitRemoteProperties(bool waiting) { initRemoteProperties_ = waiting; }

  // Starts the full send when it is due and possible, or polls the monitor for changes.
  void refreshPropertyCache();
  void pollProperties() { refreshPropertyCache(); }
  // The monitor's observer operation.
  void localMonitorPropertiesDidChange(const ZRPropertyDictionary& properties, bool thisIsAllOfThem);
  // Sends to the active device's Bluetooth identifier; an empty dictionary sends nothing.
  void rvxSendProperties(const ZRPropertyDictionary& properties, bool thisIsAllOfThem);

  // Takes one count of the received-properties transaction and queues the write of
  // `properties` into the record on the first-unlock queue; `afterWrite` runs there right
  // after the write (also when nothing was written).
  void enqueueReceivedProperties(const platform::Uuid& pairingID, ZRPropertyDictionary properties,
                                 std::function<void()> afterWrite = {});
  // The write itself (run from the first-unlock queue): applies what may be applied as one
  // device diff and drops one count, releasing the transaction at zero. The caller took
  // the count.
  void updateDeviceWithProperties(const platform::Uuid& pairingID, const std::optional<ZRPropertyDictionary>& properties);

  // Asks the record's device for all its properties and writes the answer like received
  // changes; the completion learns whether an answer came. A record without a Bluetooth
  // identifier fails at once.
  void sendPropertyRequestWithTimeout(std::optional<double> timeout, const platform::Uuid& pairingID,
                                      std::function<void(bool received)> completion);

  // The journal of received changes not yet written (see the contract); none by default.
  void setReceivedPropertiesJournal(std::filesystem::path path) { journal_ = std::move(path); }
  // Asks the active device again at the first full send of each run (see the contract).
  void setAsksAgainAtEachRun(bool value) { asksAgainAtEachRun_ = value; }
  // The file of names given on the phone and not yet reported by their devices, and what
  // gives them to the active device (see the contract); neither by default.
  void setPendingNamesFile(std::filesystem::path path) { pendingNamesFile_ = std::move(path); }
  void setWristNamer(std::shared_ptr<ZRWristNamer> namer) { namer_ = std::move(namer); }
  // Before a client's diff is applied: the names it gives paired records become pending,
  // on disk. The error when the file cannot be written (the diff must then not be applied).
  std::optional<platform::Error> notePhoneSideNames(const platform::registry::ZRDeviceCollectionDiff& diff);
  // Gives the active device its pending name, if it has one and is connected.
  void deliverPendingName();
  // The name pending for the record, if any.
  std::optional<std::string> pendingName(const platform::Uuid& pairingID);
  // The pairing the journal names, if one is there.
  std::optional<platform::Uuid> journaledPairingID() const;
  static constexpr double kPropertyRerequestTimeoutSeconds = 30.0;

  std::int64_t receivedPropertiesTransactionRefCounter() const { return receivedPropertiesTransactionRefCounter_; }
  // Received updates merged so far because the peer sent faster than the rate limit.
  std::uint64_t mergedReceivedUpdates() const { return mergedReceivedUpdates_; }
  bool holdsReceivedPropertiesTransaction() const { return receivedPropertiesTransaction_ != nullptr; }

  // 1 September 2014, midnight, in the phone's time zone when first asked; made once per
  // process.
  static platform::Date sunriseDate();

  struct Private {};
  ZRPropertyExchange(Private, std::shared_ptr<platform::dispatch::Queue> firstUnlockQueue,
                     std::shared_ptr<ZRLocalPropertySource> localProperties, std::shared_ptr<ZRPropertyLink> link,
                     const std::shared_ptr<ZRDaemonContext>& context, std::weak_ptr<ZRPropertyExchangeDelegate> delegate);

 private:
  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> deviceCollection() const;
  std::optional<platform::Uuid> activeDeviceBluetoothIdentifier() const;
  void takeReceivedPropertiesReference();
  // At zero the journal goes, unless it is to be kept for a later run.
  void dropReceivedPropertiesReference(bool keepJournal = false);
  void writeJournal(const platform::Uuid& pairingID);
  void removeJournal();
  // Keeps a file of the journal's size beside it, made while there is room, which the
  // journal takes over when the disk is full.
  void ensureJournalReserve();
  // Asks the active device for everything when the journal names it.
  void requestJournaledProperties();
  platform::registry::ZRDevicePropertyDiffs receivedPropertyDiffs(const ZRPropertyDictionary& properties) const;
  // Reads the pending-names file once; a file that cannot be read keeps its names out of
  // nothing (it is read again at the next use).
  bool loadPendingNames();
  std::optional<platform::Error> savePendingNames(const std::map<std::string, std::string>& names);
  // Drops a received name that differs from the record's pending one, and ends the pending
  // entry when the device reports the same name.
  void reconcileReceivedName(const platform::Uuid& pairingID, ZRPropertyDictionary& properties);
  // Takes one write from the rate limit's budget; false when it is spent.
  bool takeWriteToken();
  void writeHeldBack(const platform::Uuid& pairingID);

  struct HeldBack {
    ZRPropertyDictionary properties;
    std::vector<std::function<void()>> afterWrites;
    std::int64_t counts = 0;  // of the transaction, one a merged update
  };

  std::shared_ptr<platform::dispatch::Queue> firstUnlockQueue_;
  std::shared_ptr<ZRLocalPropertySource> localProperties_;
  std::shared_ptr<ZRPropertyLink> link_;
  std::weak_ptr<ZRDaemonContext> context_;
  std::weak_ptr<ZRPropertyExchangeDelegate> delegate_;
  bool initRemoteProperties_ = true;
  std::shared_ptr<void> receivedPropertiesTransaction_;
  std::int64_t receivedPropertiesTransactionRefCounter_ = 0;
  std::map<platform::Uuid, HeldBack> heldBack_;
  double writeTokens_ = kZRReceivedPropertyWriteBurst;
  std::int64_t writeTokensAt_ = 0;  // dispatch clock, nanoseconds
  std::uint64_t mergedReceivedUpdates_ = 0;
  std::filesystem::path journal_;
  bool journalWritten_ = false;
  bool asksAgainAtEachRun_ = false;
  bool askedAgainThisRun_ = false;
  // Counts the times the pending writes came down to none; a removal waiting for the save
  // is for its own time only.
  std::uint64_t journalGeneration_ = 0;
  std::filesystem::path pendingNamesFile_;
  std::shared_ptr<ZRWristNamer> namer_;
  bool pendingNamesLoaded_ = false;
  std::map<std::string, std::string> pendingNames_;  // pairing ID -> name
};

}  // namespace quellind
