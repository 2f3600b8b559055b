/*
 * Keeps a mirror of the passes meant for the paired wrist device and sends messages that bring the
 * device's copy in step with it. The passes come from the phone's library and from the
 * payment-pass directory. Changes run as items of one work queue, which compares the sources with
 * the mirror, saves the difference and builds messages. Those pass a gate on the main queue (first
 * unlock, paired sync allowed) and leave in order through sendInOrder. Requests from the wrist
 * device join the same work queue. doFullInitialization must have opened the mirror before passes
 * can flow; mutex_ guards the sync IDs both queues use.
 */
#include "daemons/payment-passes/agent/Tolmera.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Random.h"
#include "platform/device/DeviceProperties.h"
#include "platform/log/Log.h"
#include "platform/messaging/peer/RVXTransport.h"
#include "platform/notify/Notify.h"
#include "platform/passes/ZQBProtoRecords.h"
#include "platform/passes/ZQBStrings.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace tolmera {

namespace msg = platform::messaging;
namespace ps = platform::pairedsync;
namespace pp = platform::passes;
namespace peer = platform::messaging::peer;
using R = platform::passes::ZQBRelevancyProtocol;
using G = platform::passes::ZQBGeneralProtocol;
using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

auto& agentLog() { return platform::log::Logger::get("com.orvek.Tolmera", "General"); }

// Joins four random bytes with the first as the highest, so 01 02 03 04 gives 0x01020304. If the
// random source fails, ::random() supplies the number instead. The ID tells one sync from another
// when an acknowledgement comes back; no code here checks it for repeats.
std::uint32_t randomSyncID() {
  auto bytes = platform::crypto::randomBytes(4);
  if (!bytes.ok()) return static_cast<std::uint32_t>(::random());
  // Each byte is widened to 32 unsigned bits before its shift. A plain byte would be promoted to
  // int, and shifting a value of 0x80 or more by 24 would run into the sign bit.
  return (std::uint32_t{(*bytes)[0]} << 24) | (std::uint32_t{(*bytes)[1]} << 16) | (std::uint32_t{(*bytes)[2]} << 8) |
         std::uint32_t{(*bytes)[3]};
}

// An ID of 0 is a real ID and prints as "0"; the word "none" stands for an absent one.
std::string idText(const std::optional<std::uint32_t>& id) { return id ? std::to_string(*id) : std::string("none"); }

}  // namespace

// Works out what the wrist device must receive and drop to match the mirror. With a mirror of A:1
// and B:2 and a wrist of B:3 and C:4, A is missing and B differs, so updates is {A, B} and
// removals is {C}. The two result sets are emptied first and must be separate objects.
void ZQBComputeResyncSets(const std::map<std::string, Data>& mirror, const std::map<std::string, Data>& wrist,
                          std::set<std::string>& updates, std::set<std::string>& removals,
                          const std::function<bool(const std::string&)>& isKeptCard) {
  updates.clear();
  removals.clear();
  // All the wrist's IDs start as removals; the loop over the mirror then takes out those the
  // mirror has too, whether their hashes agree or not. What stays is held by the wrist alone.
  for (const auto& [id, hash] : wrist) removals.insert(id);
  for (const auto& [id, hash] : mirror) {
    removals.erase(id);
    auto held = wrist.find(id);
    if (held == wrist.end() || held->second != hash) updates.insert(id);
  }
  // Without a test for kept cards the removals stand as computed.
  if (!isKeptCard) return;
  for (auto it = removals.begin(); it != removals.end();) {
    if (isKeptCard(*it)) {
      agentLog().log("Notice: Not removing the wrist's payment pass %{public}@ the mirror lacks", *it);
      // erase hands back the iterator after the erased element. The loop therefore steps forward
      // itself only in the other branch; doing both would skip an ID, and stepping from the erased
      // element would be invalid.
      it = removals.erase(it);
    } else {
      ++it;
    }
  }
}

Tolmera::Environment Tolmera::Environment::production() {
  return {platform::registry::ZRPairedDeviceRegistry::sharedInstance()};
}

namespace {

// Comma-separated identifiers, empty pieces left out.
void appendCommaSeparated(const std::string& text, std::vector<std::string>& identifiers) {
  // The min turns "no further comma" into the end of the text, so the last piece needs no special
  // case. For "a,,b": the comma at 1 gives "a", the one at 2 gives an empty piece that is skipped,
  // and the end at 4 gives "b"; from is then 5 and the loop stops. Blanks are kept, so "a, b"
  // gives "a" and " b". Pieces are appended to what the vector already holds.
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    if (comma > from) identifiers.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
}

// Puts the primary identifier first and the additional ones after it, in the order the registry
// gives them. Values that are not text, or are empty, are skipped. Repeats are not looked for: an
// identifier stored under both properties appears twice.
std::vector<std::string> secureElementIdentifiersOf(platform::registry::ZRPairedDeviceRegistry& registry,
                                                    const platform::registry::ZRMutableDevice& device) {
  std::vector<std::string> identifiers;
  // The registry keeps them among its secure properties: the daemon resolves them.
  auto resolved = [&](const char* key) {
    auto value = registry.resolvedProperty(device, key);
    // A failed lookup and a property with no value both become an empty Value, so the code below
    // has one case to handle, not two.
    return value.ok() && *value ? **value : platform::Value();
  };
  const platform::Value primary = resolved(platform::registry::ZRDevicePropertySecureElementIdentifier);
  if (const std::string* text = primary.asString(); text && !text->empty()) identifiers.push_back(*text);
  // The others as a list, or as one text of comma-separated identifiers.
  const platform::Value additional = resolved(platform::registry::ZRDevicePropertyAdditionalSecureElementIdentifiers);
  if (const platform::Array* list = additional.asArray()) {
    for (const auto& item : *list) {
      if (const std::string* text = item.asString(); text && !text->empty()) identifiers.push_back(*text);
    }
  } else if (const std::string* text = additional.asString()) {
    appendCommaSeparated(*text, identifiers);
  }
  return identifiers;
}

std::string joinedWithCommas(const std::vector<std::string>& items) {
  std::string text;
  // The separator depends on whether anything has been written yet, which puts it between items
  // and not before the first: "a" and "b" give "a, b".
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

// Three situations give nullopt: the registry fails, no paired device is active, or the device has
// no identifiers. A caller that gets a vector can therefore count on at least one element.
std::optional<std::vector<std::string>> ZQBPairedDeviceSecureElementIdentifiers(
    platform::registry::ZRPairedDeviceRegistry& registry) {
  auto device = registry.getActivePairedDevice();
  if (!device.ok() || !*device) return std::nullopt;
  auto identifiers = secureElementIdentifiersOf(registry, **device);
  if (identifiers.empty()) return std::nullopt;
  return identifiers;
}

// Asks the phone for its own identifiers. A property without an answer gives an empty vector here,
// not nullopt as for the paired device.
std::vector<std::string> ZQBCompanionSecureElementIdentifiers() {
  std::vector<std::string> identifiers;
  if (auto text = platform::device::TBGetStringAnswer(platform::device::kPropertySecureElementIdentifiers)) {
    appendCommaSeparated(*text, identifiers);
  }
  return identifiers;
}

// Logs the current pairing ID on every build and then, on internal builds, the secure element
// identifiers of the current device, of the other known devices and of the phone. It changes
// nothing, and a registry that does not answer just makes the log shorter.
void ZQBLogDebugInformation(platform::registry::ZRPairedDeviceRegistry& registry) {
  auto active = registry.getActivePairedDevice();
  std::optional<platform::Uuid> current;
  if (active.ok() && *active) current = (*active)->pairingID();
  agentLog().log("Notice: Current pairing ID: %@", current ? current->string() : std::string("(null)"));
  // Secure element identifiers are for the people who build the phone, never in a user's log.
  if (!platform::device::TBGetBoolAnswer(platform::device::kPropertyInternalBuild)) return;
  std::map<std::string, std::vector<std::string>> byPairing;
  if (auto devices = registry.getAllDevices(); devices.ok()) {
    for (const auto& device : *devices) {
      // Devices without a pairing ID are left out, since the map is keyed by it.
      if (auto pairingID = device->pairingID()) byPairing[pairingID->string()] = secureElementIdentifiersOf(registry, *device);
    }
  }
  if (current) {
    auto entry = byPairing.find(current->string());
    // A copy, not a reference: the entry is erased further down, so that what remains in the map
    // is exactly the other pairings.
    const std::vector<std::string> mine = entry != byPairing.end() ? entry->second : std::vector<std::string>{};
    if (mine.size() < 2) {
      agentLog().log("Notice: Current SEID: %@", mine.empty() ? std::string("(null)") : mine.front());
    } else {
      agentLog().log("Notice: Current SEIDs: %@", joinedWithCommas(mine));
    }
    if (entry != byPairing.end()) byPairing.erase(entry);
  }
  if (!byPairing.empty()) {
    std::string others;
    for (const auto& [pairingID, identifiers] : byPairing) {
      others += (others.empty() ? "" : "; ") + pairingID + " = (" + joinedWithCommas(identifiers) + ")";
    }
    agentLog().log("Notice: Other pairing IDs and SEIDs: %@", "{" + others + "}");
  }
  const auto companion = ZQBCompanionSecureElementIdentifiers();
  if (companion.empty()) {
    agentLog().log("Notice: No companion SEIDs");
  } else if (companion.size() == 1) {
    agentLog().log("Notice: Companion SEID: %@", companion.front());
  } else {
    agentLog().log("Notice: Companion SEIDs: %@", joinedWithCommas(companion));
  }
}

// Asks the preferences again at each call and keeps no answer, so a change of the setting counts
// from the next pass or catalog on. A missing value means false.
bool ZQBIsRunningInUIOnlyDemoMode() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kZQBGlobalPreferencesDomain);
  return defaults.copyAppValue(QBUIOnlyDemoModeEnabledKey, kZQBGlobalPreferencesDomain).boolValue(false);
}

bool ZQBIsRunningInStoreDemoMode() { return platform::registry::ZRIsDemoModeEnabled(); }

// Construction takes two steps because init() uses weak_from_this and shared_from_this, which work
// only once a shared_ptr owns the object. Calling it from the constructor would be too early.
std::shared_ptr<Tolmera> Tolmera::create(Environment environment) {
  auto agent = std::make_shared<Tolmera>(Private{}, std::move(environment));
  agent->init();
  return agent;
}

Tolmera::Tolmera(Private, Environment environment)
    : environment_(std::move(environment)), main_(platform::dispatch::Queue::main()) {}

// Sets up what can exist before the first unlock: the work queue, the sync coordinator and the
// companion server. The rest is left to doFullInitialization, which waits for protected data to be
// readable.
void Tolmera::init() {
  agentLog().log("Notice: initializing Tolmera");
  migrateLoggingDefaults();
  workQueue_ = ZQBWorkQueue::create("Tolmera-main");
  // The counter lets versionForCompleteHash reuse its last answer. That method works without a
  // token too; it then asks the registry each time.
  if (auto counter = platform::notify::registerCheck(platform::registry::ZRDevicesUpdateCounterNotifyNotification); counter.ok()) {
    registryCounterToken_ = counter.token;
  }
  pairedSyncCoordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(kTolmeraPairedSyncServiceName);
  pairedSyncCoordinator_->setDelegate(weak_from_this(), main_);
  // A restriction already in force at the start is noted here because no change to it will be
  // reported. When it is lifted, syncCoordinatorDidChangeSyncRestriction finds the flag set and
  // runs the sync that was held back.
  wasLimitPush_ = pairedSyncCoordinator_->syncRestriction() == ps::PSYSyncRestriction::LimitPush;
  auto self = shared_from_this();
  main_->async([self] {
    // The companion server listens from the start, held back until the set-up after the
    // first unlock: an unpairing may come before it.
    self->createCompanionServer();
    // Posted after the server has been started, so a client that reacts to the notice finds it
    // there.
    platform::notify::post(QBCompanionAgentServiceListenerResumedNotification);
    // Queued from inside this block, so doFullInitialization runs after createCompanionServer has
    // returned. finishCompanionServer depends on that order, as it uses companionServer_ without a
    // test.
    self->performAfterFirstDeviceUnlock([self] { self->doFullInitialization(); });
  });
}

void Tolmera::handlePendingUnpairing(std::function<void(std::optional<platform::Error>)> completion) {
  // Without a web-service context the payment service holds no registration to undo, and
  // knowing that reads nothing protected: answered at once, unlocked or not.
  std::error_code ec;
  // The overload with an error_code does not throw; a failed check shows up as false.
  if (!std::filesystem::exists(ZQBRemoteAdminConnectionServiceAgent::ZQBPaymentWebServiceContextPath(), ec)) {
    agentLog().log("Notice: Unregister of web service not needed.");
    return completion(std::nullopt);
  }
  auto self = shared_from_this();
  performAfterFirstDeviceUnlock([self, completion] {
    // The set-up may have left no remoteAdmin_. The completion is still called then, without an
    // error, so that the unpairing does not wait for an answer that would not come.
    if (!self->remoteAdmin_) return completion(std::nullopt);
    self->remoteAdmin_->handlePendingUnpairing(completion);
  });
}

// ---- deferred work ----

bool Tolmera::conditionsHold(bool needsPairedSync) const {
  // Tells whether deferred work may run. With needsPairedSync false the first unlock is enough.
  // With it true there must also be no restriction or an active session: under LimitPush with a
  // session running the answer is true, under LimitPush without one it is false. The unlock is
  // remembered once seen.
  if (!unlockedSinceBoot_) {
    // Stays so until the next boot, which ends this process: asked only until it holds.
    if (!platform::keybag::hasUnlockedSinceBoot()) return false;
    unlockedSinceBoot_ = true;
  }
  // The coordinator limits pushes while any of its sessions runs; the work of a session
  // this agent takes part in is what that session is for.
  return !needsPairedSync || pairedSyncCoordinator_->syncRestriction() == ps::PSYSyncRestriction::None ||
         pairedSyncCoordinator_->activeSyncSession() != nullptr;
}

// Runs a block on the main queue once the device has been unlocked since boot. An engaged
// performAfterDatabaseUnlocks_ means that something is waiting, so a new block joins the list even
// if the device is unlocked by now and cannot overtake earlier ones.
void Tolmera::performAfterFirstDeviceUnlock(Block block) {
  auto self = shared_from_this();
  main_->async([self, block = std::move(block)]() mutable {
    if (self->conditionsHold(false) && !self->performAfterDatabaseUnlocks_) {
      agentLog().debug("Notice: performing work immediately");
      block();
      return;
    }
    agentLog().log("Notice: deferring work until device unlocked");
    self->registerForFirstDeviceUnlockNotifications();
    if (!self->performAfterDatabaseUnlocks_) self->performAfterDatabaseUnlocks_.emplace();
    self->performAfterDatabaseUnlocks_->push_back(std::move(block));
    // Asked a second time after the block is on the list. The unlock may have come between the
    // first test and the registration, and its notice would then have been missed, leaving the
    // list waiting. This also empties a list found waiting on an unlocked device.
    if (self->conditionsHold(false)) self->doPostUnlockPairedSyncAllowedWork();
  });
}

// The second, stricter gate: first unlock and paired sync allowed. Sends, syncs and the creation
// of the general service pass through it, which is what puts them in order with one another.
void Tolmera::performAfterFirstDeviceUnlockAndPairedSyncAllowed(Block block) {
  auto self = shared_from_this();
  // Always through the main queue, and behind whatever waits already: the gate keeps the
  // order blocks were handed to it in, so the wrist device sees changes in order.
  main_->async([self, block = std::move(block)]() mutable {
    if (self->conditionsHold(true) && !self->performAfterDatabaseUnlocksAndPairedSyncAllowed_) {
      block();
      return;
    }
    // Registering for the unlock covers one of the two conditions. When it is the restriction that
    // holds the work back, the list is drained by syncCoordinatorDidChangeSyncRestriction or by
    // the start of a sync session.
    if (!self->performAfterDatabaseUnlocksAndPairedSyncAllowed_) {
      agentLog().log("Notice: deferring work until device unlocked and paired sync allowed");
      self->registerForFirstDeviceUnlockNotifications();
      self->performAfterDatabaseUnlocksAndPairedSyncAllowed_.emplace();
    }
    self->performAfterDatabaseUnlocksAndPairedSyncAllowed_->push_back(std::move(block));
    // The same second look as in performAfterFirstDeviceUnlock: conditions met while the block was
    // being queued would otherwise go unnoticed.
    if (self->conditionsHold(true)) self->doPostUnlockPairedSyncAllowedWork();
  });
}

// Both gates call this, so it ignores repeats. The flag stays set after the token is cancelled,
// because a device that has been unlocked since boot stays so for the life of this process.
void Tolmera::registerForFirstDeviceUnlockNotifications() {
  if (registeredForUnlock_) return;
  registeredForUnlock_ = true;
  std::weak_ptr<Tolmera> weak = weak_from_this();
  auto registration = platform::notify::registerDispatch(platform::keybag::kLockStatusNotification, main_,
                                                         [weak](platform::notify::Token) {
                                                           auto self = weak.lock();
                                                           // The notice reports lock-status changes in general,
                                                           // so it may come while the device still has not been
                                                           // unlocked. The token is kept until the first one
                                                           // that finds it unlocked.
                                                           if (!self || !platform::keybag::hasUnlockedSinceBoot()) return;
                                                           agentLog().log("Notice: Handling first unlock notification");
                                                           platform::notify::cancel(self->unlockToken_);
                                                           self->unlockToken_ = -1;
                                                           self->doPostUnlockPairedSyncAllowedWork();
                                                         });
  if (registration.ok()) unlockToken_ = registration.token;
}

// Drains both lists when a condition may have changed. It is harmless to call when nothing waits
// or when the conditions still fail.
void Tolmera::doPostUnlockPairedSyncAllowedWork() {
  // The lists have no lock; they are touched on the main queue only, so a call from elsewhere
  // comes back through it.
  if (!main_->isCurrent()) {
    auto self = shared_from_this();
    main_->async([self] { self->doPostUnlockPairedSyncAllowedWork(); });
    return;
  }
  if (!performAfterDatabaseUnlocks_ && !performAfterDatabaseUnlocksAndPairedSyncAllowed_) {
    agentLog().debug("Notice: Lock or paired sync status changed, but no work to perform");
    return;
  }
  const bool unlocked = conditionsHold(false);
  // The unlock-only list goes first. It can hold doFullInitialization, which creates things the
  // blocks of the second list use. The list is moved out and reset before its blocks run, so a new
  // block does not change the vector being walked.
  if (unlocked && performAfterDatabaseUnlocks_) {
    auto blocks = std::move(*performAfterDatabaseUnlocks_);
    performAfterDatabaseUnlocks_.reset();
    for (auto& b : blocks) b();
  }
  // Blocks queued while these run go to a fresh list, after them.
  while (conditionsHold(true) && performAfterDatabaseUnlocksAndPairedSyncAllowed_) {
    // The conditions are checked between lists, not between the blocks of one list. Once a list
    // has been taken out, all its blocks run.
    auto blocks = std::move(*performAfterDatabaseUnlocksAndPairedSyncAllowed_);
    performAfterDatabaseUnlocksAndPairedSyncAllowed_.reset();
    for (auto& b : blocks) b();
  }
  if (performAfterDatabaseUnlocksAndPairedSyncAllowed_) {
    agentLog().log("Notice: Work still deferred (unlocked since boot: %@, paired sync restricted: %@)", unlocked,
                   pairedSyncCoordinator_->syncRestriction() != ps::PSYSyncRestriction::None);
  }
}

// ---- full initialization ----

void Tolmera::doFullInitialization() {
  // Runs once in a process; later calls return here. The flag is set before the work, and
  // mirrorPreferences also uses it to tell that the set-up has begun.
  if (fullyInitialized_) return;
  fullyInitialized_ = true;
  agentLog().log("Notice: Performing initialization after first unlock");
  if (environment_.registry) ZQBLogDebugInformation(*environment_.registry);
  // Made before finishCompanionServer, because paymentPassDatabaseFor passes this store to a
  // payment-pass database at the moment it creates it.
  outstandingDeletionStore_ = environment_.makeOutstandingDeletionStore();
  ZQDOutstandingPassDeletionStore::setSharedOutstandingDeletionStore(outstandingDeletionStore_);
  bulletinManager_ = ZQDBulletinManager::archive(pp::ZQBBulletinArchivePath(), main_);
  // The bulletins kept reach the notification centre.
  auto bulletinProvider = std::make_shared<ZQDVazudaBulletinProvider>(bulletinManager_);
  bulletinProvider->applyConnection(std::make_shared<platform::pairingsupport::ZSKBulletinBoardDataProviderConnection>(
      ZQDBulletinProviderMachServiceName, main_));
  bulletinManager_->setBulletinProvider(std::move(bulletinProvider));
  reminderScheduler_ = ZQDCardSetupReminderNotificationScheduler::create(
      std::static_pointer_cast<ZQDCardSetupReminderNotificationSchedulerDelegate>(shared_from_this()), main_);
  // The cards need no mirror: their clients are served even when it cannot be opened.
  finishCompanionServer();
  // What follows needs the mirror. If it cannot be opened, the set-up ends here: no library, no
  // message services, no registrations for library changes and no first sync.
  auto db = pp::ZQBKivraDatabase::open();
  if (!db.ok()) {
    agentLog().error("Error: Cannot open the pass mirror: %@", db.error());
    return;
  }
  kivraDatabase_ = *db;
  remoteAdmin_->setKivraDatabase(kivraDatabase_);
  passLibrary_ = std::make_shared<pp::ZQBPassLibrary>();
  catalogManager_ = std::make_shared<ZQBCompanionCatalogManager>();
  auto self = shared_from_this();
  noteCompanionPaymentPassChanges();
  // Queued at the gate before the first sync is. The sync's messages pass the same gate later, so
  // generalEndpoint_ exists by the time sendInOrder needs it.
  performAfterFirstDeviceUnlockAndPairedSyncAllowed([self] { self->createGeneralService(); });
  createRelevancyService();

  // Chooses the first sync. A mark left by a stopped process means that a resync did not finish,
  // so the mirror is rebuilt and sent whole. A mirror without a library hash has nothing to
  // compare with and is filled the same way. Otherwise the differences are enough.
  const bool cutShort = resyncWasCutShort();
  if (cutShort) {
    agentLog().log("Notice: A resync was cut short; doing full sync");
    doFullSyncWithResyncID(std::nullopt);
  } else if (!kivraDatabase_->libraryHashForBrelixMajorVersion(versionForCompleteHash())) {
    agentLog().log("Notice: No passes in library; doing full sync");
    doFullSyncWithResyncID(std::nullopt);
  } else {
    doSync();
  }
  // The wrist device's own cards, kept apart from the library, belong in the mirror too.
  handleCompanionPaymentPassDatabaseChangedBroadcastUnconditionally(false);

  // The handlers below hold the agent weakly and lock it when called, so a registration does not
  // keep it alive.
  std::weak_ptr<Tolmera> weak = self;
  auto library = platform::notify::registerDispatch(pp::QBPassLibraryDidChangeNotification, main_,
                                                    [weak](platform::notify::Token) {
                                                      auto agent = weak.lock();
                                                      if (!agent) return;
                                                      // Nothing is lost by ignoring the change:
                                                      // stopDroppingRVXMessages ends the period with a
                                                      // full sync, which reads the library afresh.
                                                      if (agent->shouldDropRVXMessages_) {
                                                        agentLog().log("Notice: Ignoring a library change while dropping messages");
                                                        return;
                                                      }
                                                      agent->noteCompanionPaymentPassChanges();
                                                      agent->doSync();
                                                    });
  if (library.ok()) {
    libraryToken_ = library.token;
  } else {
    agentLog().error("Error: Could not register for pass library changes!");
  }
  auto catalog = platform::notify::registerDispatch(pp::QBPassLibraryCatalogDidChangeNotification, main_,
                                                    [weak](platform::notify::Token) {
                                                      if (auto agent = weak.lock()) agent->handleCompanionPassLibraryCatalogChanged();
                                                    });
  if (catalog.ok()) {
    catalogToken_ = catalog.token;
  } else {
    agentLog().error("Error: Could not register for pass catalog changes!");
  }
  auto relevant = platform::notify::registerDispatch(pp::QBPassLibraryRelevantPassesDidChangeNotification, main_,
                                                     [weak](platform::notify::Token) {
                                                       auto agent = weak.lock();
                                                       if (!agent) return;
                                                       // The agent is locked a second time inside the
                                                       // block, since the block may wait at the gate long
                                                       // after this handler has returned.
                                                       agent->performAfterFirstDeviceUnlockAndPairedSyncAllowed([weak] {
                                                         if (auto self = weak.lock()) self->relevantPasses_->relevantPassesDidChange();
                                                       });
                                                     });
  if (relevant.ok()) relevantToken_ = relevant.token;
  // The notice names no section here; the section only goes to the log.
  auto bulletin = platform::notify::registerDispatch(
      kBLTWillSendBulletinToKivraNotificationName, main_, [weak](platform::notify::Token) {
        auto agent = weak.lock();
        if (!agent) return;
        agent->performAfterFirstDeviceUnlockAndPairedSyncAllowed([weak] {
          if (auto self = weak.lock()) self->relevantPasses_->bulletinWillBeSentToKivraWithSectionID("(not named)");
        });
      });
  if (bulletin.ok()) bulletinToken_ = bulletin.token;
  // The watch's set-up has ended: everything goes to it again, whatever it held before.
  auto setupComplete = platform::notify::registerDispatch(
      kZQBWatchSetupCompleteNotification, main_, [weak](platform::notify::Token) {
        auto agent = weak.lock();
        if (!agent) return;
        agentLog().log("Notice: Received the watch's set-up complete notification");
        agent->doFullSyncWithResyncID(std::nullopt);
        if (agent->reminderScheduler_) agent->reminderScheduler_->noteWatchSetupCompleted();
      });
  if (setupComplete.ok()) {
    setupCompleteToken_ = setupComplete.token;
  } else {
    agentLog().error("Error: Could not register for setup complete notification!");
  }
  // For testing: every card the phone keeps for the watch counts as offered.
  auto offered = platform::notify::registerDispatch(kZQBOffersDisplayedTestNotification, main_, [weak](platform::notify::Token) {
    auto agent = weak.lock();
    auto database = agent ? agent->currentPaymentPassDatabase() : nullptr;
    if (!database || !agent->reminderScheduler_) return;
    // The test counts the cards stored for the current device. With no paired device there is no
    // database, and the notice has no effect.
    for (const auto& uniqueID : database->uniqueIDs()) {
      agent->reminderScheduler_->noteOfferDisplayedForCompanionPaymentPassWithUniqueID(uniqueID);
    }
  });
  if (offered.ok()) offersDisplayedToken_ = offered.token;
  // Pairs each preference notice with the method that copies those preferences again. All three
  // are registered alike in the loop, and a failed registration does not stop the others.
  const std::pair<const char*, void (Tolmera::*)()> mirrors[] = {
      {QBMarnisPreferencesChangedNotification, &Tolmera::handleMarnisPreferencesChanged},
      {QBGlobalPreferencesChangedNotification, &Tolmera::handleOvariGlobalPreferencesChanged},
      {kQBLoggingDefaultsChangedNotification, &Tolmera::handleTessaryLoggingPreferencesChanged},
  };
  for (const auto& [name, handler] : mirrors) {
    auto registered = platform::notify::registerDispatch(name, main_, [weak, handler](platform::notify::Token) {
      // handler is a pointer to a member function, copied into the lambda, so it outlives the
      // table above.
      if (auto agent = weak.lock()) ((*agent).*handler)();
    });
    if (registered.ok()) {
      preferenceTokens_.push_back(registered.token);
    } else {
      agentLog().error("Error: Could not register for %{public}@", std::string(name));
    }
  }
  // Posted last, when the registrations above have been made. The general service may still be
  // waiting for paired sync at this moment. With no mirror the method has already returned and
  // nothing is posted.
  platform::notify::post(ZQDCompanionAgentStartedKarstNotificationName);
}

void Tolmera::handleMarnisPreferencesChanged() {
  mirrorPreferences(QBMarnisDomain, {"EnvironmentName", "EnvironmentDisplayName", "ConfigURL", "MerchantServicesURL", "auth",
                                     "RemoteAdminV2", "LogPreActivation", "LogPostActivation", "LogAPDU", "LogAPI", "LogNCI",
                                     "LogTSM", "LogHLN", "LogRuvanel"});
}

void Tolmera::handleOvariGlobalPreferencesChanged() {
  mirrorPreferences(kZQBGlobalPreferencesDomain,
                    {"QBBypassMarnisRegionCheck", "QBDisableMarnisInRegion", "QBAllowHTTP", "QBUIOnlyDemoModeEnabled",
                     "QBHandsOnDemoModeEnabled", "QBBypassCertValidation", "QBUseMockWAVOServer",
                     "QBPeerPaymentServiceOverrideURL"});
  mirrorPreferences(kQBPassDaemonDomain, {"QBNFCPassKeyOptional"});
}

void Tolmera::handleTessaryLoggingPreferencesChanged() { mirrorPreferences(QBManagedPreferencesDomain, {QBCPLogLevelKey}); }

// Asks the sync client to copy the named keys of one domain to the active paired device. Only key
// names are passed; no values are read here. It returns without copying before the full
// initialization has begun, or when no active device with a pairing ID is found.
void Tolmera::mirrorPreferences(const std::string& domain, const std::vector<std::string>& keys) {
  if (!fullyInitialized_) return;
  auto device = environment_.registry->getActivePairedDevice();
  // Registry failure, no active device and a device without an ID all come out as nullopt.
  auto pairingID = device.ok() && *device ? (*device)->pairingID() : std::nullopt;
  if (!pairingID) {
    agentLog().log("Notice: No paired device; not copying the %{public}@ preferences", domain);
    return;
  }
  agentLog().log("Notice: Copying the %{public}@ preferences to the wrist device", domain);
  // The outcome arrives later, so the callback holds its own copy of the domain name. A failure is
  // logged and not tried again here.
  platform::prefsync::ZPSSyncClient::shared().synchronizeDefaultsKeys(
      pairingID->string(), domain, keys, [domain](platform::Status status) {
        if (!status.ok()) agentLog().error("Error: Cannot copy the %{public}@ preferences: %@", domain, status.error());
      });
}

void Tolmera::migrateLoggingDefaults() {
  // Installs that are not internal keep their preferences untouched.
  if (!platform::registry::ZRIsInternalInstall()) return;
  auto& defaults = platform::UserDefaults::shared();
  for (const char* key : {"Log", "Log.General", "Log.Marnis", "Log.Relevance"}) {
    (void)defaults.setAppValue(key, platform::Value(), ZQBDefaultsDomain);
  }
  (void)defaults.setAppValue("LogRuvanel", platform::Value(), QBMarnisDomain);
  handleTessaryLoggingPreferencesChanged();
  handleOvariGlobalPreferencesChanged();
}

// Takes the agent and the queue as arguments and uses no member. Holding the agent weakly keeps
// the endpoint, which the agent owns, from owning the agent in return.
std::shared_ptr<Tolmera::RelevancyEndpoint> Tolmera::makeRelevancyEndpoint(
    std::weak_ptr<Tolmera> agent, std::shared_ptr<platform::dispatch::Queue> queue) {
  auto endpoint = std::make_shared<RelevancyEndpoint>(peer::Side::Phone, std::move(queue));
  endpoint->on(R::kRelevantPassesNeeded, peer::weakly(agent, &Tolmera::handleRelevantPassesNeededRequest));
  return endpoint;
}

// Creates the relevancy service once. Unlike the general service it does not wait for paired sync
// to be allowed.
void Tolmera::createRelevancyService() {
  if (relevancyService_) return;
  relevancyService_ = std::make_shared<msg::RVXService>(R::kServiceName);
  std::weak_ptr<Tolmera> weak = weak_from_this();
  relevancyEndpoint_ = makeRelevancyEndpoint(weak, main_);
  peer::attach(*relevancyService_, relevancyEndpoint_);
  relevancyService_->addDelegate(weak_from_this(), main_);

  ZQDRelevantPasses::Environment environment;
  // The lambdas capture the library itself, not the agent, so passLibrary_ must be set before this
  // method runs. Those that send need the agent and hold it weakly, because the agent owns
  // relevantPasses_ and through it these lambdas.
  auto library = passLibrary_;
  environment.fetchCurrentRelevantPassInfo = [library] { return library->fetchCurrentRelevantPassInfo(); };
  environment.fetchHasCandidatePasses = [library] { return library->fetchHasCandidatePasses(); };
  environment.recomputeRelevantPasses = [library](int mode) { library->recomputeRelevantPassesWithSearchMode(mode); };
  environment.sendRelevantPasses = [weak](const pp::ZQBProtoRelevantPassesRequest& request) {
    if (auto self = weak.lock()) {
      self->noteRelevancySend(R::kRelevantPasses.type, self->relevancyEndpoint_->send(R::kRelevantPasses, request));
    }
  };
  environment.sendRelevantPassesPending = [weak] {
    if (auto self = weak.lock()) {
      self->noteRelevancySend(R::kRelevantPassesPending.type,
                              self->relevancyEndpoint_->send(R::kRelevantPassesPending, {}));
    }
  };
  relevantPasses_ = std::make_unique<ZQDRelevantPasses>(std::move(environment));
}

// Logs how a relevancy send went. A failed one is dropped: the waiting list in sendInOrder is for
// general messages and does not cover these.
void Tolmera::noteRelevancySend(std::uint16_t type, const platform::Result<std::string>& sent) {
  if (!sent.ok()) {
    agentLog().error("Error: RVX failed to send relevancy message of type %d: %@", type, sent.error());
    return;
  }
  agentLog().log("Notice: Sent relevancy message type %d as %{public}@", type, *sent);
}

void Tolmera::handleRelevantPassesNeededRequest(peer::RequestFor<R::kRelevantPassesNeeded>,
                                                const pp::ZQBProtoRelevantPassesNeededRequest&) {
  if (relevantPasses_) relevantPasses_->relevantPassesNeededRequest();
}

void Tolmera::checkHasCandidateRelevantPasses() {
  // Most checks after a sync find what the last one found; those need no turn on the main
  // queue, where the sync's sends wait.
  if (relevantPasses_ && relevantPasses_->candidateAnswerUnchanged()) return;
  std::weak_ptr<Tolmera> weak = weak_from_this();
  // Called at the end of syncs, from a work-queue item, so the check itself moves to the main
  // queue.
  main_->async([weak] {
    auto self = weak.lock();
    if (self && self->relevantPasses_) self->relevantPasses_->checkHasCandidateRelevantPasses();
  });
}

// Ties five message types from the wrist device to their handlers. The four whose contents are
// acted upon also log a record that does not decode; the fifth, about terms, uses nothing from its
// record.
std::shared_ptr<Tolmera::GeneralEndpoint> Tolmera::makeGeneralEndpoint(std::weak_ptr<Tolmera> agent,
                                                                       std::shared_ptr<platform::dispatch::Queue> queue) {
  auto endpoint = std::make_shared<GeneralEndpoint>(peer::Side::Phone, std::move(queue));
  endpoint->on(G::kResyncNeeded, peer::weakly(agent, &Tolmera::resyncNeededRequest));
  endpoint->on(G::kKivraInitiatedAddPass, peer::weakly(agent, &Tolmera::handleKivraInitiatedAddPassRequest));
  endpoint->on(G::kKivraInitiatedDeletePass, peer::weakly(agent, &Tolmera::handleKivraInitiatedDeletePassRequest));
  endpoint->on(G::kKivraReceivedNewLibraryHash, peer::weakly(agent, &Tolmera::handleKivraReceivedNewLibraryHashRequest));
  endpoint->on(G::kTermsAccepted, peer::weakly(agent, &Tolmera::handleKivraTermsAndConditionsAcceptanceRequest));
  endpoint->onUndecodable(G::kResyncNeeded, [](auto) {
    agentLog().error("Error: Ignoring a resync request that does not decode");
  });
  endpoint->onUndecodable(G::kKivraReceivedNewLibraryHash, [](auto) {
    agentLog().error("Error: Ignoring a newest-hash acknowledgement that does not decode");
  });
  endpoint->onUndecodable(G::kKivraInitiatedDeletePass, [](auto) {
    agentLog().error("Error: Ignoring a wrist deletion that does not decode");
  });
  endpoint->onUndecodable(G::kKivraInitiatedAddPass, [](auto) {
    agentLog().error("Error: Ignoring a wrist addition that does not decode");
  });
  return endpoint;
}

void Tolmera::createGeneralService() {
  // Created once. Until then sendInOrder has no endpoint and drops what it is given, which is why
  // this method goes through the same gate as the sends.
  if (generalService_) return;
  agentLog().log("Notice: Creating general service now that paired sync is allowed");
  generalService_ = std::make_shared<msg::RVXService>(G::kServiceName);
  generalEndpoint_ = makeGeneralEndpoint(weak_from_this(), main_);
  peer::attach(*generalService_, generalEndpoint_);
  generalService_->addDelegate(weak_from_this(), main_);
}

void Tolmera::handleKivraTermsAndConditionsAcceptanceRequest(GeneralRequest<G::kTermsAccepted>,
                                                             const pp::ZQBProtoTermsAcceptedRequest&) {
  agentLog().log("Notice: The watch asks to accept the peer-payment terms");
  if (!bulletinManager_) return;
  bulletinManager_->insertVazudaBulletin(pp::ZQBLocalizedString("ORVEK_WATCH"),
                                         pp::ZQBLocalizedString("WAVO_TC_ACCEPTANCE_MESSAGE_SPECIFIC"), std::nullopt,
                                         std::nullopt, std::string(kZQBAcceptPeerPaymentTermsURL), std::nullopt);
}

// ---- the catalog ----

std::optional<pp::ZQBCatalog> Tolmera::fetchCatalogIfChanged() {
  // Returns the library's catalog if it should be sent. Nullopt covers several cases that callers
  // treat alike: no library yet, a catalog that does not read, and one that needs no update.
  if (!passLibrary_ || !catalogManager_) return std::nullopt;
  auto catalog = passLibrary_->catalog();
  if (!catalog.ok()) {
    // What the library holds is not known: the accepted catalog stays as it was.
    agentLog().error("Error: Cannot read the pass library's catalog: %@", catalog.error());
    return std::nullopt;
  }
  agentLog().log("Notice: The pass library's catalog: %{public}@", *catalog ? (*catalog)->text() : std::string("none"));
  if (!catalogManager_->needsUpdateForNewCatalog(*catalog)) {
    agentLog().log("Notice: Catalog update not required");
    return std::nullopt;
  }
  agentLog().log("Notice: Catalog update required, sending over the wire...");
  // The inner value is optional too. If the library now has no catalog, this returns nullopt even
  // after an update was found to be required, and the callers then send no catalog.
  return *catalog;
}

std::optional<Data> Tolmera::changedCatalogArchive() {
  auto catalog = fetchCatalogIfChanged();
  return catalog ? std::optional<Data>(catalog->archive()) : std::nullopt;
}

// Sends a changed catalog by itself and then looks for pass changes with doSync. Catalogs also
// travel with pass messages, through changedCatalogArchive.
void Tolmera::handleCompanionPassLibraryCatalogChanged() {
  if (shouldDropRVXMessages_) {
    agentLog().log("Notice: Ignoring a catalog change while dropping messages");
    return;
  }
  // The paired-sync half of conditionsHold(true), turned round. The notice is let go here, not
  // queued at the gate.
  if (pairedSyncCoordinator_->syncRestriction() != ps::PSYSyncRestriction::None &&
      !pairedSyncCoordinator_->activeSyncSession()) {
    agentLog().log("Notice: Paired sync restriction in place...suppressing library changed notification");
    return;
  }
  // Checked on the work queue, behind the pass work already waiting there, so that a
  // catalog naming a new pass follows the pass.
  auto self = shared_from_this();
  workQueue_->performWork([self](ZQBWorkQueue::Completion done) {
    if (ZQBIsRunningInUIOnlyDemoMode() || ZQBIsRunningInStoreDemoMode()) {
      agentLog().log("Notice: Demo mode; not sending the catalog");
    } else if (auto archive = self->changedCatalogArchive()) {
      pp::ZQBProtoCatalogChangedRequest request;
      request.catalog = std::move(archive);
      {
        // The lock covers just the copy of the ID and is released before the send.
        std::lock_guard lock(self->mutex_);
        request.lastKnownResyncID = self->lastKnownResyncID_;
      }
      self->sendToKivra(outgoing(G::kCatalogChanged, std::move(request)));
    }
    done();
  });
  // Runs even when the catalog did not need sending. Its work item joins the queue after the one
  // above, so the catalog is checked first.
  doSync();
}

// ---- hashes and the should-sync test ----

std::uint32_t Tolmera::versionForCompleteHash() const {
  // The active wrist device's system decides; a device that does not say (or no device)
  // counts as current. The registry moves its update counter with every change of its
  // devices, so an answer stays good while the counter does not move; a failed lookup is
  // not kept.
  std::optional<std::uint64_t> counter;
  // A token of -1 means that there is no counter to watch, and a state that does not read leaves
  // counter empty. In both cases nothing is looked up in the cache or stored there.
  if (registryCounterToken_ != -1) {
    // The counter is read before the registry is asked. If the devices change between the two, the
    // answer is stored under the old counter, does not match at the next call and is looked up
    // again. Reading the counter afterwards could keep an outdated answer under the new value.
    if (auto state = platform::notify::getState(registryCounterToken_); state.ok()) counter = state.state;
  }
  if (counter) {
    std::lock_guard lock(hashVersionMutex_);
    // With counter 7 stored beside version 2, calls return 2 while the state stays at 7; at 8 the
    // registry is asked again.
    if (cachedHashVersion_ && cachedHashVersion_->counter == *counter) return cachedHashVersion_->version;
  }
  auto device = environment_.registry->getActiveDevice();
  // A failed lookup answers 2 without storing it, so the next call tries again.
  if (!device.ok()) return 2;
  std::uint32_t version = 2;
  if (*device) {
    const Value property = (*device)->property(platform::registry::ZRDevicePropertySystemVersion).valueOrNull();
    const std::string* text = property.asString();
    if (text && !text->empty()) {
      try {
        // stoi reads the leading digits and stops at the first other character: "1.2" gives 1 and
        // so version 1, while "2.0" and "10.3" give version 2. Text that does not start with a
        // number, or is out of range, throws and counts as version 2.
        version = std::stoi(*text) >= 2 ? 2 : 1;
      } catch (...) {
        version = 2;
      }
    }
  }
  if (counter) {
    std::lock_guard lock(hashVersionMutex_);
    cachedHashVersion_ = CachedHashVersion{*counter, version};
  }
  return version;
}

std::optional<Data> Tolmera::libraryHash() const { return libraryHash(versionForCompleteHash()); }

// Nullopt can mean that no mirror is open or that the mirror has no hash for this version.
std::optional<Data> Tolmera::libraryHash(std::uint32_t version) const {
  return kivraDatabase_ ? kivraDatabase_->libraryHashForBrelixMajorVersion(version) : std::nullopt;
}

// Decides which library passes belong in the mirror. The library's reconciliation applies the same
// test to rows already in the mirror and leaves alone those that fail it, so changing it also
// changes which rows that reconciliation may remove.
bool Tolmera::shouldSyncPassFromCompanionPassLibrary(const std::shared_ptr<pp::ZQBPass>& pass) const {
  // Without a complete hash the wrist device could never tell its copy in step.
  if (!pass || !pass->hasManifest()) return false;
  const bool all =
      platform::UserDefaults::shared().getAppBooleanValue(kSyncAllPassesFromCompanionPassLibraryKey, kTolmeraPreferencesDomain);
  // Payment passes reach the mirror from the payment-pass directory instead. Unless the preference
  // asks for all passes, they fail here, and the wrist's own cards are not removed merely because
  // the library lacks them.
  return all || !pass->isPaymentPass();
}

// ---- messages ----

pp::ZQBProtoPassChange Tolmera::passChangeRecord(Data archive, const std::optional<Data>& previous,
                                                const std::optional<Data>& hash, bool omitHash,
                                                std::optional<std::uint32_t> syncID,
                                                std::optional<std::uint32_t> resyncID, std::optional<Data> catalog) const {
  // Builds the record shared by additions and updates; the caller picks the message type.
  pp::ZQBProtoPassChange request;
  request.passData = std::move(archive);
  request.catalog = std::move(catalog);
  request.previousManifestHash = previous;
  // The hash describes the library after the whole batch. In a batch, the messages before the last
  // are therefore built with omitHash set, and the field stays empty in them.
  if (!omitHash) request.libraryHash = hash;
  request.syncID = syncID;
  request.resyncID = resyncID;
  {
    std::lock_guard lock(mutex_);
    request.lastKnownResyncID = lastKnownResyncID_;
  }
  return request;
}

// Follows the same rules for hash, sync IDs and catalog as passChangeRecord, with the pass's ID in
// place of its archive.
pp::ZQBProtoRemovePassRequest Tolmera::removePassRecord(const std::string& uniqueID, const std::optional<Data>& hash,
                                                        bool omitHash, std::optional<std::uint32_t> syncID,
                                                        std::optional<std::uint32_t> resyncID,
                                                        std::optional<Data> catalog) const {
  pp::ZQBProtoRemovePassRequest request;
  request.passID = uniqueID;
  request.catalog = std::move(catalog);
  if (!omitHash) request.libraryHash = hash;
  request.syncID = syncID;
  request.resyncID = resyncID;
  {
    std::lock_guard lock(mutex_);
    request.lastKnownResyncID = lastKnownResyncID_;
  }
  return request;
}

void Tolmera::sendToKivra(Outgoing message) {
  std::vector<Outgoing> batch;
  batch.push_back(std::move(message));
  sendBatchToKivra(std::move(batch));
}

// The batch passes the gate as a single block on the main queue. Its messages are handed over one
// after another, and no other block's message can come between them.
void Tolmera::sendBatchToKivra(std::vector<Outgoing> batch) {
  auto self = shared_from_this();
  performAfterFirstDeviceUnlockAndPairedSyncAllowed([self, batch = std::move(batch)]() mutable {
    for (auto& message : batch) self->sendNow(message);
  });
}

// Numbers a message when it first leaves the gate. The gate runs its blocks on the main queue, so
// the counter needs no lock. The number stays with the message when it is sent again.
void Tolmera::sendNow(Outgoing& message) { sendInOrder(std::move(message), nextSendSequence_++); }

// Sends a message now, keeps it until the link is back, or drops it with a log entry. If 5 is sent
// and 6 finds the link unavailable, 6 waits; 7 then waits behind it without being tried, even if
// the link has returned meanwhile.
void Tolmera::sendInOrder(Outgoing message, std::uint64_t sequence) {
  if (!generalEndpoint_) {
    agentLog().error("Error: No general service to send message type %d on", message.type);
    return;
  }
  // Behind what waits for the link service already: the wrist device sees changes in order.
  if (!awaitingLink_.empty()) {
    agentLog().log("Notice: Message type %d waits for the link service behind %zu others", message.type,
                   awaitingLink_.size());
    awaitingLink_.emplace(sequence, std::move(message));
    return;
  }
  auto id = message.send(*generalEndpoint_);
  if (!id.ok()) {
    // An unavailable link is the one failure worth waiting out. Any other error would meet the
    // message again, so it is logged and the message is let go.
    if (id.error().is(msg::kRVXErrorDomain, msg::kRVXErrorLinkUnavailable)) {
      agentLog().log("Notice: Message type %d waits for the link service: %@", message.type, id.error());
      awaitingLink_.emplace(sequence, std::move(message));
      return;
    }
    agentLog().error("Error: RVX failed to send protobuf of type %d: %@", message.type, id.error());
    return;
  }
  agentLog().log("Notice: Sent message type %d as %{public}@", message.type, *id);
  // Told once, at the first send.
  if (auto sent = std::exchange(message.sent, nullptr)) sent(*id);
  // Accepted is not yet delivered. The message is kept under its identifier until
  // serviceAccountIdentifierDidSendWithSuccess reports on it, since the link may still fail and
  // the message must then be sent again.
  unreported_.emplace(*id, std::pair(sequence, std::move(message)));
}

// Sends the waiting messages again in the order of their first numbers.
void Tolmera::sendAwaitingLink() {
  if (awaitingLink_.empty()) return;
  agentLog().log("Notice: The link service is back; sending %zu messages again", awaitingLink_.size());
  // The list must be empty before the loop, because sendInOrder puts a message behind anything
  // still waiting and would return each one unsent. If the link is still down, the first message
  // goes back on the list and the rest queue behind it.
  auto waiting = std::move(awaitingLink_);
  awaitingLink_.clear();
  for (auto& [sequence, message] : waiting) sendInOrder(std::move(message), sequence);
}

void Tolmera::serviceDevicesChanged(const std::shared_ptr<msg::RVXService>& service, const msg::RVXDeviceList& devices) {
  // An empty device list means that there is still nobody to send to, and other services have no
  // messages on this list.
  if (service == generalService_ && !devices.empty()) sendAwaitingLink();
}

void Tolmera::serviceConnectedDevicesChanged(const std::shared_ptr<msg::RVXService>& service,
                                             const msg::RVXDeviceList& devices) {
  // Deals with a device that comes back in the middle of a sync session before it has acknowledged
  // the last sync. Other services, and a change that leaves no device connected, do not matter
  // here.
  if (service != generalService_ || devices.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (!acknowledgementOutstanding_) return;
  }
  // Only a session waits for the acknowledgement; without one nothing is held up.
  if (!pairedSyncCoordinator_->activeSyncSession()) return;
  // The link service counts a message delivered once the device took it, so a device that
  // went right after may never have read the sync's last message, and would neither
  // acknowledge it nor ask for a resync: the session would wait for ever. The hash again
  // has it do one or the other.
  auto self = shared_from_this();
  workQueue_->performWork([self](ZQBWorkQueue::Completion done) {
    std::optional<std::uint32_t> awaited;
    {
      std::lock_guard lock(self->mutex_);
      // Asked again because the acknowledgement may have arrived while this item waited its turn.
      if (!self->acknowledgementOutstanding_) return done();
      awaited = self->awaitedSyncID_;
    }
    agentLog().log("Notice: The wrist device is back before acknowledging sync %{public}@; sending the library hash again",
                   idText(awaited));
    pp::ZQBProtoNewLibraryHashRequest request;
    request.libraryHash = self->libraryHash(self->versionForCompleteHash());
    // The awaited ID is used again, not a new one. The acknowledgement carries it back, and
    // handleKivraReceivedNewLibraryHashRequest accepts only the ID of the latest sync or none at
    // all.
    request.syncID = awaited;
    self->sendToKivra(outgoing(G::kNewLibraryHash, std::move(request)));
    done();
  });
}

// Gathers scale and size from all devices the registry knows, not just the active one, and lets
// the two helper functions settle on one display. If the registry does not answer, both lists are
// empty.
pp::ZQBKivraDisplay Tolmera::kivraDisplay(platform::registry::ZRPairedDeviceRegistry& registry) {
  std::vector<std::optional<Value>> scales, sizes;
  if (auto devices = registry.getAllDevices(); devices.ok()) {
    for (const auto& device : *devices) {
      if (!device) continue;
      scales.push_back(device->property(pp::kZQBDevicePropertyScreenScale).value());
      sizes.push_back(device->property(pp::kZQBDevicePropertyScreenSize).value());
    }
  }
  pp::ZQBKivraDisplay display{pp::ZQBKivraScreenScale(scales), pp::ZQBKivraScreenSize(sizes)};
  agentLog().log("Notice: Wrist screen %gx%g at scale %g", display.size.width, display.size.height, display.scale);
  return display;
}

std::shared_ptr<pp::ZQBPass> Tolmera::preparedForKivra(const std::shared_ptr<pp::ZQBPass>& original) const {
  return preparedForKivra(original, kivraDisplay(*environment_.registry));
}

std::shared_ptr<pp::ZQBPass> Tolmera::preparedForKivra(const std::shared_ptr<pp::ZQBPass>& original,
                                                       const pp::ZQBKivraDisplay& display) {
  // The library's pass is shared with its other readers: the wrist gets a prepared copy.
  auto pass = std::make_shared<pp::ZQBPass>(*original);
  const auto report = pp::ZQBPreparePassForKivra(*pass, display);
  if (!report.hadScreenSize) {
    agentLog().error("Error: Adding pass to database, but have no screen size for scaling assets!");
  }
  if (report.replacedBarcodeFormat) {
    agentLog().log("Notice: Replacing 1D barcode with barcode of format %d", static_cast<int>(*report.replacedBarcodeFormat));
  }
  for (const auto& picked : report.picked) agentLog().log("Notice: Pass %{public}@ image %{public}@", pass->uniqueID(), picked);
  return pass;
}

// Stores one pass in the mirror and sends it. It runs as a step of a reconciliation whose queue
// waits for the completion, so each way out calls it; a path that forgot to would stop that queue
// and the work behind it.
void Tolmera::handleAddAndSendToKivraForPass(const std::shared_ptr<pp::ZQBPass>& original,
                                             std::optional<std::uint32_t> syncID, bool isUpdate, Block completion) {
  // While messages are being dropped, the mirror is left alone too. The full sync that ends this
  // period rebuilds it.
  if (shouldDropRVXMessages_) {
    if (completion) completion();
    return;
  }
  auto pass = preparedForKivra(original);
  // Saved before libraryHash() is read, so that the hash sent covers the new pass. If saving
  // fails, nothing is sent: the wrist device would otherwise hold a pass that the mirror lacks.
  auto saved = kivraDatabase_->savePass(*pass);
  if (!saved.ok()) {
    agentLog().error("Error: Could not store pass %{public}@ in the mirror: %@", pass->uniqueID(), saved.error());
    if (completion) completion();
    return;
  }
  // In demo mode the mirror keeps up with the change, but the wrist device is not told.
  if (ZQBIsRunningInUIOnlyDemoMode() || ZQBIsRunningInStoreDemoMode()) {
    agentLog().log("Notice: Demo mode; not sending pass %{public}@", pass->uniqueID());
    if (completion) completion();
    return;
  }
  const auto hash = libraryHash();
  auto change = passChangeRecord(pass->archive(), std::nullopt, hash, false, syncID, std::nullopt, changedCatalogArchive());
  // Both types carry the same record; isUpdate does nothing but choose between them.
  sendToKivra(isUpdate ? outgoing(G::kUpdatePass, std::move(change)) : outgoing(G::kAddPass, std::move(change)));
  // Only once the message is at the gate, so a later change of the pass follows it.
  if (completion) completion();
}

void Tolmera::handleRemovalAndSendToKivraForPassWithUniqueID(const std::string& uniqueID,
                                                             std::optional<std::uint32_t> syncID, Block completion) {
  if (shouldDropRVXMessages_) {
    if (completion) completion();
    return;
  }
  // The row goes first, so that the hash read below already describes the library without it.
  // Unlike a failed save in handleAddAndSendToKivraForPass, a failed removal is logged and the
  // message still goes out.
  auto removed = kivraDatabase_->removePassWithUniqueID(uniqueID);
  if (!removed.ok()) agentLog().error("Error: Could not remove pass %{public}@ from the mirror: %@", uniqueID, removed.error());
  if (ZQBIsRunningInUIOnlyDemoMode() || ZQBIsRunningInStoreDemoMode()) {
    agentLog().log("Notice: Demo mode; not sending the removal of pass %{public}@", uniqueID);
    if (completion) completion();
    return;
  }
  const auto hash = libraryHash();
  auto store = outstandingDeletionStore_;
  // The callback runs when the message is first sent and ties the deletion to its message
  // identifier. The delivery report for that identifier later reaches the store through
  // noteDeliveryForMessageID.
  sendToKivra(outgoing(G::kRemovePass, removePassRecord(uniqueID, hash, false, syncID, std::nullopt, changedCatalogArchive()),
                       [store, uniqueID](const std::string& messageID) {
                         store->noteDeletionSentForUniqueID(uniqueID, messageID);
                       }));
  if (completion) completion();
}

// ---- reconciliation ----

void Tolmera::reconcilePassesInDatabase(const std::string& source, PassTest test, const IDSet& newIDs,
                                        PassAccessor accessor, PassHandler added, PassHandler updated,
                                        RemovedHandler removed, Block completion) {
  // Compares the mirror with one source and runs the matching handlers one at a time. With a
  // mirror of A and B and a source of B and C, where B's hashes differ, A becomes a removal, B an
  // update and C an addition. Passes whose hashes agree cause no work.
  const std::uint32_t version = versionForCompleteHash();
  // Starts as all the source's IDs and loses those found in the mirror; what remains is new.
  IDSet candidates = newIDs;
  std::vector<std::string> adds, updates, removals, unknown;
  for (const auto& id : kivraDatabase_->uniqueIDs()) {
    auto stored = kivraDatabase_->passForUniqueID(id);
    // The test says which mirror rows belong to this source. Rows that read but fail it belong to
    // the other source and are left alone, which allows two sources to share one mirror.
    if (stored && test(stored)) {
      auto held = accessor(id);
      if (!held && newIDs.count(id)) {
        // The source lists the pass but it does not read: it may be there all the same.
        unknown.push_back(id);
      } else if (!held) {
        removals.push_back(id);
      } else if (held->completeHashForVersion(version) != stored->completeHashForVersion(version)) {
        updates.push_back(id);
      }
    } else if (!stored && newIDs.count(id)) {
      // A mirrored row that no longer reads is replaced from the source that has the pass.
      updates.push_back(id);
    } else if (!stored && source == "pass library" && !paymentPassDirectoryHolds(id)) {
      // One that neither source has goes (the library's reconciliation sees to that).
      removals.push_back(id);
    }
    // Taken out whichever branch was followed, even if nothing is to be done for the row. An ID
    // the mirror already has must not turn up as an addition.
    candidates.erase(id);
  }
  adds.assign(candidates.begin(), candidates.end());
  if (!unknown.empty() && !removals.empty()) {
    // What a source that was not read whole lacks may only be what did not read.
    agentLog().error("Error: Not sending %zu removals: %zu passes of the %{public}@ do not read", removals.size(),
                     unknown.size(), source);
    removals.clear();
  }
  agentLog().log("Notice: Reconciling with the %{public}@: %zu adds, %zu updates, %zu removals, %zu unknown", source,
                 adds.size(), updates.size(), removals.size(), unknown.size());
  // The steps get a queue of their own. Callers are themselves inside an item of workQueue_ that
  // ends only with this method's completion, so steps placed on workQueue_ would wait behind an
  // item that waits for them. The number in the name tells the queues apart.
  auto queue = ZQBWorkQueue::create("reconcile-" + std::to_string(randomSyncID() % 1000));
  // Makes the step for one addition or update. The pass is read and tested again when its turn
  // comes, because it may have changed since the comparison; one that is gone or fails the test is
  // skipped. The handler takes over done and must call it.
  auto passItem = [accessor, test](const std::string& id, const PassHandler& handler) {
    return [accessor, test, id, handler](ZQBWorkQueue::Completion done) {
      auto pass = accessor(id);
      if (!pass) {
        agentLog().error("Error: Accessor did not provide pass for unique ID %{public}@!", id);
        done();
      } else if (handler && test(pass)) {
        handler(pass, done);
      } else {
        done();
      }
    };
  };
  for (const auto& id : adds) queue->performWork(passItem(id, added));
  for (const auto& id : updates) queue->performWork(passItem(id, updated));
  for (const auto& id : removals) {
    queue->performWork([id, removed](ZQBWorkQueue::Completion done) {
      // A full sync passes no handler for removals, and its steps then end at once.
      if (removed) {
        removed(id, done);
      } else {
        done();
      }
    });
  }
  // The queue keeps itself alive through its running item; the last one lets it go.
  queue->performWork([queue, completion](ZQBWorkQueue::Completion done) mutable {
    if (completion) completion();
    done();
  });
}

void Tolmera::reconcileDatabaseWithCompanionPassLibrary(PassHandler added, PassHandler updated, RemovedHandler removed,
                                                        Block completion) {
  IDSet ids;
  // Includes passes that the test turns down, such as payment passes. Those missing from the
  // mirror count among the adds in the log, but their steps end without reaching a handler.
  for (const auto& pass : passLibrary_->passes()) ids.insert(pass->uniqueID());
  auto self = shared_from_this();
  auto library = passLibrary_;
  reconcilePassesInDatabase(
      "pass library", [self](const std::shared_ptr<pp::ZQBPass>& pass) { return self->shouldSyncPassFromCompanionPassLibrary(pass); },
      ids, [library](const std::string& id) { return library->zqbPassWithUniqueID(id); }, std::move(added),
      std::move(updated), std::move(removed), std::move(completion));
}

void Tolmera::reconcileDatabaseWithPaymentPassDirectory(PassHandler added, PassHandler updated, RemovedHandler removed,
                                                        Block completion) {
  auto database = currentPaymentPassDatabase();
  if (!database) {
    // No paired device, no cards of it: the mirror's cards stay until there is one.
    agentLog().log("Notice: No paired device; not reconciling with the payment pass directory");
    if (completion) completion();
    return;
  }
  // Read through the form that reports failure, so an unreadable directory is not taken for an
  // empty one, which would make every mirrored card look removed.
  auto listed = database->readUniqueIDs();
  if (!listed.ok()) {
    // Cards that could not be seen are not cards that are gone: nothing is sent.
    agentLog().error("Error: Not reconciling with the payment pass directory, which does not list: %@", listed.error());
    if (completion) completion();
    return;
  }
  // The test accepts payment passes only, so mirror rows that came from the library as other
  // passes are not removed here for being absent from the directory.
  reconcilePassesInDatabase(
      "payment pass directory",
      [](const std::shared_ptr<pp::ZQBPass>& pass) { return pass && pass->isPaymentPass() && pass->hasManifest(); },
      *listed, [database](const std::string& id) { return database->paymentPassWithUniqueID(id); },
      std::move(added), std::move(updated), std::move(removed), std::move(completion));
}

// Tells whether each listed card can be read, stopping at the first that cannot.
// doFullSyncWithResyncID asks this before it empties the mirror. With no paired device there is
// nothing to read, and the answer is true.
bool Tolmera::paymentPassDirectoryReadsWhole() {
  auto database = currentPaymentPassDatabase();
  if (!database) return true;
  auto listed = database->readUniqueIDs();
  if (!listed.ok()) return false;
  for (const auto& id : *listed) {
    if (!database->paymentPassWithUniqueID(id)) return false;
  }
  return true;
}

// Answers in doubt with true, because its caller removes a mirror row on false. Without a paired
// device there is no directory, and the answer is false.
bool Tolmera::paymentPassDirectoryHolds(const std::string& uniqueID) {
  auto database = currentPaymentPassDatabase();
  if (!database) return false;
  // A card that does not read, or a directory that does not list, may hold it.
  auto listed = database->readUniqueIDs();
  return !listed.ok() || listed->contains(uniqueID);
}

void Tolmera::handleCompanionPaymentPassDatabaseChanged() {
  agentLog().log("Notice: The payment pass database changed");
  // Told first and directly. The mirror follows later, when its turn on the work queue comes, and
  // the clients are told after that.
  if (remoteAdmin_) remoteAdmin_->handleCompanionPaymentPassDatabaseChanged();
  handleCompanionPaymentPassDatabaseChangedBroadcastUnconditionally(true);
}

void Tolmera::handleCompanionPaymentPassDatabaseChangedBroadcastUnconditionally(bool broadcast) {
  agentLog().log("Notice: Reconciling the mirror with the payment pass directory (broadcast: %@)", broadcast);
  auto self = shared_from_this();
  workQueue_->performWork([self, broadcast](ZQBWorkQueue::Completion done) {
    if (!self->kivraDatabase_) {
      // No mirror (before the set-up, or one that did not open): the clients are told all the same.
      if (broadcast) platform::notify::post(pp::kZQBCompanionServerPaymentPassesChangedNotification);
      return done();
    }
    // The handlers and the completion run on the reconciliation's queue after this function has
    // returned, so they share the flag through a pointer, and it is atomic because threads may
    // differ.
    auto changed = std::make_shared<std::atomic<bool>>(false);
    // Shared by the messages of this reconciliation but not stored in awaitedSyncID_. An
    // acknowledgement that names it is therefore ignored and does not end a session; that is left
    // to the syncs which record their ID.
    const std::uint32_t syncID = randomSyncID();
    agentLog().log("Notice: Resyncing with companion payment pass directory with sync ID %@", syncID);
    auto added = [self, changed, syncID](std::shared_ptr<pp::ZQBPass> pass, Block passDone) {
      *changed = true;
      self->handleAddAndSendToKivraForPass(pass, syncID, false, passDone);
    };
    auto updated = [self, changed, syncID](std::shared_ptr<pp::ZQBPass> pass, Block passDone) {
      *changed = true;
      self->handleAddAndSendToKivraForPass(pass, syncID, true, passDone);
    };
    auto removed = [self, changed, syncID](std::string id, Block passDone) {
      *changed = true;
      self->handleRemovalAndSendToKivraForPassWithUniqueID(id, syncID, passDone);
    };
    self->reconcileDatabaseWithPaymentPassDirectory(added, updated, removed, [self, broadcast, changed, done] {
      // With broadcast set, the clients are told even when the mirror already agreed, since a
      // change in the card store may not show up as a difference here.
      if (broadcast || *changed) {
        agentLog().log("Notice: Posting that the wrist device's payment passes changed");
        platform::notify::post(pp::kZQBCompanionServerPaymentPassesChangedNotification);
      }
      if (self->outstandingDeletionStore_) self->outstandingDeletionStore_->notePassDatabaseReconciled();
      // Ends the outer item, so later work on the queue starts only after the whole reconciliation
      // has finished.
      done();
    });
  });
}

// ---- syncs ----

std::filesystem::path Tolmera::resyncMarkerPath() { return pp::ZQBHomeDirectoryPath() / kResyncInProgressKey; }

// Tells whether an earlier process stopped during a resync. The old preference is cleared as it is
// read, while the file's mark stays until setResyncInProgress(false) clears it, so another stop
// before that is noticed as well.
bool Tolmera::resyncWasCutShort() {
  // An older start kept the mark in the preferences; it is taken over once.
  auto& defaults = platform::UserDefaults::shared();
  const bool inPreferences = defaults.getAppBooleanValue(kResyncInProgressKey, kTolmeraPreferencesDomain);
  if (inPreferences) (void)defaults.setAppValue(kResyncInProgressKey, Value(), kTolmeraPreferencesDomain);
  // The mark is the file's first byte: set while nonzero (an older start only made the
  // file, holding 1, and removed it when done).
  std::uint8_t mark = 0;
  // No file means that no resync has ever been marked: the open fails and mark stays 0.
  const int fd = ::open(resyncMarkerPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // An empty file gives 0 bytes instead of 1 and counts as not marked.
    if (::pread(fd, &mark, 1, 0) != 1) mark = 0;
    ::close(fd);
  }
  return inPreferences || mark != 0;
}

void Tolmera::setResyncInProgress(bool inProgress) {
  // One byte written in place, without a flush: it outlives a killed process at once. A
  // mark lost to a power failure costs nothing lasting either: the wrist device, holding
  // part of a resync without its closing hash, finds its hash off and asks again; a full
  // sync cut short left the mirror empty or short, which the next start's sync finds.
  const auto path = resyncMarkerPath();
  // The folder is made when a mark is first set and then remembered. A failed attempt leaves the
  // flag unset, so the next resync tries again.
  if (inProgress && !resyncMarkerFolderMade_) {
    if (auto made = platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create); !made) {
      agentLog().error("Error: Cannot make the folder of the resync mark: %@", made.error());
    } else {
      resyncMarkerFolderMade_ = true;
    }
  }
  // Creates the file on first use, readable by its owner only. It is not truncated on opening, so
  // there is no moment at which an existing mark is missing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::uint8_t mark = inProgress ? 1 : 0;
  // The descriptor is tested first, which keeps pwrite from being called with -1.
  if (fd < 0 || ::pwrite(fd, &mark, 1, 0) != 1) {
    agentLog().error("Error: Cannot %{public}@ the resync mark: %@", inProgress ? "set" : "clear", std::strerror(errno));
  }
  if (fd >= 0) ::close(fd);
}

void Tolmera::resyncPassUniqueIDUpdates(const IDSet& updates, const IDSet& removals, std::optional<std::uint32_t> resyncID,
                                        Block completion, std::optional<KnownHash> known) {
  // The hash the last message carries is of the version the sets were computed for.
  const std::uint32_t hashVersion = known ? known->version : versionForCompleteHash();
  auto finalHash = [&]() { return known ? known->hash : libraryHash(hashVersion); };
  if (shouldDropRVXMessages_) {
    if (completion) completion();
    return;
  }
  const std::uint32_t syncID = randomSyncID();
  // Sends the removals and then the updates as one batch with a common sync ID. With 2 removals
  // and 3 updates the total is 5: messages 1 to 4 carry no hash, and message 5 carries the hash
  // and any changed catalog, so the wrist device compares only when it has everything.
  const std::size_t total = updates.size() + removals.size();
  // The last known resync ID stays as it was: nothing of this resync goes out.
  if (ZQBIsRunningInUIOnlyDemoMode() || ZQBIsRunningInStoreDemoMode()) {
    agentLog().log("Notice: Demo mode; not resyncing the wrist device");
    if (completion) completion();
    return;
  }
  {
    // Must come before the records are built, because passChangeRecord and removePassRecord copy
    // lastKnownResyncID_ into them.
    std::lock_guard lock(mutex_);
    lastKnownResyncID_ = resyncID;
  }
  // The device asked for a resync but its passes match. A message with just the hash lets it
  // update what it expects. No resync mark is set, as a single message cannot be cut short
  // halfway.
  if (total == 0) {
    agentLog().log(
        "Notice: We have zero adds / removes to send; the companion just probably has an outdated expected hash.  "
        "Sending new expected hash (resync ID %{public}@).",
        idText(resyncID));
    {
      // Recorded before the message is sent, so that an early acknowledgement is not taken for one
      // of another sync.
      std::lock_guard lock(mutex_);
      awaitedSyncID_ = syncID;
      acknowledgementOutstanding_ = true;
    }
    pp::ZQBProtoNewLibraryHashRequest request;
    request.libraryHash = finalHash();
    request.syncID = syncID;
    request.resyncID = resyncID;
    request.lastKnownResyncID = resyncID;
    sendToKivra(outgoing(G::kNewLibraryHash, std::move(request)));
    if (completion) completion();
    return;
  }
  // From here until the last message has been sent, a stopped process leaves the mark behind, and
  // the next start does a full sync.
  setResyncInProgress(true);
  {
    std::lock_guard lock(mutex_);
    awaitedSyncID_ = syncID;
    acknowledgementOutstanding_ = true;
  }
  std::size_t count = 0;
  auto self = shared_from_this();
  // Makes the callback for the message at a given place in the batch; it runs when that message is
  // first sent. The last one clears the resync mark. A batch still waiting at the gate or for the
  // link has not run it, so its mark stays.
  auto sentOne = [self, total](std::size_t index) {
    return [self, total, index](const std::string&) {
      // A stopping point for tests, after the first of several messages, where a resync is truly
      // half done.
      if (index == 1 && total > 1 && platform::files::testing::killPointsAvailable()) {
        platform::files::testing::killPoint("tolmera:resync-midway");
      }
      if (index == total) self->setResyncInProgress(false);
    };
  };
  std::vector<Outgoing> batch;
  batch.reserve(total);
  for (const auto& id : removals) {
    ++count;
    const bool final = count == total;
    batch.push_back(outgoing(G::kRemovePass,
                             removePassRecord(id, final ? finalHash() : std::nullopt, !final, syncID, resyncID,
                                              final ? changedCatalogArchive() : std::nullopt),
                             sentOne(count)));
  }
  // Sent as the mirror holds them: no need to read the passes back and write them out again.
  auto archives = kivraDatabase_->archivesForUniqueIDs(updates);
  for (const auto& id : updates) {
    // Counted even if the archive turns out to be missing, so that the last update always reaches
    // total and is treated as the final message.
    ++count;
    const bool final = count == total;
    auto archive = archives.find(id);
    if (archive == archives.end()) {
      agentLog().error("Error: The mirror has no pass %{public}@ to resync", id);
      // The last place cannot simply be skipped: it carries the hash the wrist device waits for
      // and the callback that clears the mark. A message with just the hash takes over both.
      if (final) {
        pp::ZQBProtoNewLibraryHashRequest request;
        request.libraryHash = finalHash();
        request.syncID = syncID;
        request.resyncID = resyncID;
        batch.push_back(outgoing(G::kNewLibraryHash, std::move(request), sentOne(count)));
      }
      continue;
    }
    // The archive is moved out of the map, which is fine because a set holds each ID once.
    batch.push_back(outgoing(G::kAddPass,
                             passChangeRecord(std::move(archive->second), std::nullopt,
                                              final ? finalHash() : std::nullopt, !final, syncID, resyncID,
                                              final ? changedCatalogArchive() : std::nullopt),
                             sentOne(count)));
  }
  sendBatchToKivra(std::move(batch));
  // Called once the batch has been handed to the gate. The messages may not have left yet, so this
  // is no sign of sending or delivery.
  if (completion) completion();
}

// Rebuilds the mirror from both sources and sends all of it. The steps are chained by completions:
// empty the mirror, add the library's passes, add the wrist's cards, send the whole, then report
// to the session. The work item ends with the last step.
void Tolmera::doFullSyncWithResyncID(std::optional<std::uint32_t> resyncID) {
  auto self = shared_from_this();
  performAfterFirstDeviceUnlockAndPairedSyncAllowed([self, resyncID] {
    self->workQueue_->performWork([self, resyncID](ZQBWorkQueue::Completion done) {
      agentLog().log("Notice: Full sync (resync ID %{public}@)", idText(resyncID));
      // What the session sends, about the library's bundles whole, weighs its share of the
      // coordinator's progress.
      if (auto session = self->pairedSyncCoordinator_->activeSyncSession()) {
        std::uint64_t bytes = 0;
        for (const auto& pass : self->passLibrary_->passes()) {
          if (!self->shouldSyncPassFromCompanionPassLibrary(pass)) continue;
          for (const auto& [name, data] : pass->files()) bytes += data.size();
        }
        // A size of 0 is not reported.
        if (bytes > 0) session->reportToSend(bytes);
      }
      // Marked before the mirror is emptied: a crash from here on is finished by a full
      // sync at the next start.
      self->setResyncInProgress(true);
      // The wrist's cards stay in the mirror while their directory cannot be read whole:
      // what could not be read is not gone.
      std::vector<std::shared_ptr<pp::ZQBPass>> keptCards;
      if (!self->paymentPassDirectoryReadsWhole()) {
        for (const auto& id : self->kivraDatabase_->uniqueIDs()) {
          auto stored = self->kivraDatabase_->passForUniqueID(id);
          if (stored && stored->isPaymentPass()) keptCards.push_back(stored);
        }
        agentLog().error("Error: Keeping the mirror's %zu payment passes through the full sync: their directory does not read whole",
                         keptCards.size());
      }
      if (auto emptied = self->kivraDatabase_->rebuildDatabaseWithPasses(keptCards); !emptied.ok()) {
        agentLog().error("Error: Could not empty the pass mirror: %@", emptied.error());
      }
      // Set when any pass has been given to the mirror. The end of the chain uses it to tell
      // whether an acknowledgement can be expected.
      auto handled = std::make_shared<std::atomic<bool>>(false);
      // Serves additions and updates alike, because here the mirror is only filled. Sending comes
      // once at the end, so these steps do not send pass by pass as doSync does.
      auto store = [self, handled](std::shared_ptr<pp::ZQBPass> pass, Block passDone) {
        *handled = true;
        if (auto saved = self->kivraDatabase_->savePass(*pass); !saved.ok()) {
          agentLog().error("Error: Could not store pass %{public}@ in the mirror: %@", pass->uniqueID(), saved.error());
        }
        passDone();
      };
      // Kept as a function so that it can start when the library's reconciliation has finished.
      // Both write to the same mirror and must not overlap.
      auto directory = [self, store](Block next) {
        self->reconcileDatabaseWithPaymentPassDirectory(store, store, nullptr, std::move(next));
      };
      // The library's passes are prepared for the wrist's screen on their way in; the
      // wrist's own cards came from it as they are. The screen is asked of the registry
      // once for the whole library, not once a pass.
      auto display = std::make_shared<const pp::ZQBKivraDisplay>(kivraDisplay(*self->environment_.registry));
      auto storePrepared = [self, store, display](std::shared_ptr<pp::ZQBPass> pass, Block passDone) {
        store(self->preparedForKivra(pass, *display), std::move(passDone));
      };
      self->reconcileDatabaseWithCompanionPassLibrary(storePrepared, storePrepared, nullptr,
                                                      [self, directory, resyncID, handled, done] {
       directory([self, resyncID, handled, done] {
        auto ids = self->kivraDatabase_->uniqueIDs();
        self->resyncPassUniqueIDUpdates(IDSet(ids.begin(), ids.end()), {}, resyncID, [self, handled, done] {
          self->checkHasCandidateRelevantPasses();
          // If the mirror ended up empty, the resync sent no more than a hash and did not touch
          // the mark, which was set before the mirror was emptied. It is cleared here.
          if (!*handled) self->setResyncInProgress(false);
          if (auto session = self->pairedSyncCoordinator_->activeSyncSession()) {
            // The session learns of two separate things: that sending is done, and that the sync
            // is complete. Normally the second follows from the acknowledgement in
            // handleKivraReceivedNewLibraryHashRequest; with no pass stored it is reported at
            // once.
            session->syncDidCompleteSending();
            if (!*handled) session->syncDidComplete();
          }
          done();
        });
       });
      });
    });
  });
}

// Sends just the differences between the library and the mirror. The wrist's cards are not
// compared here; handleCompanionPaymentPassDatabaseChangedBroadcastUnconditionally does that.
void Tolmera::doSync() {
  auto self = shared_from_this();
  performAfterFirstDeviceUnlockAndPairedSyncAllowed([self] {
    self->workQueue_->performWork([self](ZQBWorkQueue::Completion done) {
      auto changed = std::make_shared<std::atomic<bool>>(false);
      const std::uint32_t syncID = randomSyncID();
      // Only a sync that sends something waits for the wrist device's acknowledgement.
      auto noteChange = [self, changed, syncID] {
        *changed = true;
        std::lock_guard lock(self->mutex_);
        // Set before the first message is built, so that the acknowledgement finds its ID here.
        // Further changes of the same sync write the same ID again.
        self->awaitedSyncID_ = syncID;
        self->acknowledgementOutstanding_ = true;
      };
      auto added = [self, noteChange, syncID](std::shared_ptr<pp::ZQBPass> pass, Block passDone) {
        noteChange();
        agentLog().log("Warning: found missed pass to add %{public}@", pass->uniqueID());
        self->handleAddAndSendToKivraForPass(pass, syncID, false, passDone);
      };
      auto updated = [self, noteChange, syncID](std::shared_ptr<pp::ZQBPass> pass, Block passDone) {
        noteChange();
        agentLog().log("Warning: found missed pass to update %{public}@", pass->uniqueID());
        self->handleAddAndSendToKivraForPass(pass, syncID, true, passDone);
      };
      auto removed = [self, noteChange, syncID](std::string id, Block passDone) {
        noteChange();
        agentLog().log("Warning: found missed pass to remove %{public}@", id);
        self->handleRemovalAndSendToKivraForPassWithUniqueID(id, syncID, passDone);
      };
      self->reconcileDatabaseWithCompanionPassLibrary(added, updated, removed, [self, changed, done] {
        self->outstandingDeletionStore_->notePassDatabaseReconciled();
        if (auto session = self->pairedSyncCoordinator_->activeSyncSession()) {
          session->syncDidCompleteSending();
          // Nothing was sent, so no acknowledgement will arrive to complete the session.
          if (!*changed) session->syncDidComplete();
        }
        done();
      });
    });
  });
}

// ---- from the wrist device ----

void Tolmera::resyncNeededRequest(GeneralRequest<G::kResyncNeeded>, const pp::ZQBProtoResyncNeededRequest& record) {
  agentLog().log("Notice: Resync requested (resync ID %{public}@, full: %@, %zu passes on the wrist)", idText(record.resyncID),
                 record.fullResyncNeeded, record.uniqueIDs.size());
  // The wrist's own list does not matter when everything is sent again.
  if (record.fullResyncNeeded) {
    doFullSyncWithResyncID(record.resyncID);
    return;
  }
  std::map<std::string, Data> wrist;
  for (std::size_t i = 0; i < record.uniqueIDs.size(); ++i) {
    const std::string& id = record.uniqueIDs[i];
    if (!pp::ZQBIsValidUniqueID(id)) {
      // Never echoed back as a removal: an ID like "../x" names no pass of ours.
      agentLog().error("Error: Ignoring the unsafe pass ID %@ in a resync request", id);
      continue;
    }
    wrist[id] = record.manifestHashes[i];
  }
  auto self = shared_from_this();
  const auto resyncID = record.resyncID;
  // The comparison waits its turn on the work queue, so no other item changes the mirror between
  // reading the hashes and building the messages.
  workQueue_->performWork([self, wrist = std::move(wrist), resyncID](ZQBWorkQueue::Completion done) {
    IDSet updates, removals;
    const std::uint32_t version = self->versionForCompleteHash();
    const auto mirror = self->kivraDatabase_->manifestHashesForBrelixMajorVersion(version);
    // A card the phone keeps for the wrist device is the wrist's own: one the mirror lacks
    // (its reconciliation not yet run) is never taken off the wrist device for that.
    bool keptCards = false;
    // Looked up only when there is a removal to weigh: most resyncs have none.
    std::optional<std::shared_ptr<ZQDCompanionPaymentPassDatabase>> database;
    ZQBComputeResyncSets(mirror, wrist, updates, removals, [&](const std::string& id) {
      // Two layers of absence: an empty optional means not looked up yet, and a null pointer
      // inside it means that no paired device was found. The lookup therefore happens at most once
      // per request.
      if (!database) database = self->currentPaymentPassDatabase();
      const bool kept = *database && (*database)->paymentPassWithUniqueID(id) != nullptr;
      keptCards = keptCards || kept;
      return kept;
    });
    // The mirror does not change within this item: its hash is of what was just read.
    const KnownHash known{version, pp::ZQBLibraryHash(std::vector<std::pair<std::string, Data>>(mirror.begin(), mirror.end()))};
    // Handed on with the hash already worked out. If kept cards were found, the completion queues
    // a reconciliation that adds them to the mirror and sends them with a new hash.
    self->resyncPassUniqueIDUpdates(updates, removals, resyncID, [self, done, keptCards] {
      self->checkHasCandidateRelevantPasses();
      // The mirror takes the cards it lacked, and the wrist device the hash with them.
      if (keptCards) self->handleCompanionPaymentPassDatabaseChangedBroadcastUnconditionally(false);
      done();
    }, known);
  });
}

void Tolmera::handleKivraReceivedNewLibraryHashRequest(GeneralRequest<G::kKivraReceivedNewLibraryHash>,
                                                       const pp::ZQBProtoKivraReceivedNewLibraryHashRequest& record) {
  // Accepts the acknowledgement of the latest sync. With 7 awaited, one for 5 is ignored and one
  // for 7 or without an ID counts. If nothing has been awaited yet, one that names an ID is
  // ignored too.
  std::optional<std::uint32_t> awaited;
  {
    std::lock_guard lock(mutex_);
    awaited = awaitedSyncID_;
  }
  // Without an ID (an older device) the acknowledgement counts for the latest sync.
  if (record.syncID && record.syncID != awaited) {
    agentLog().log("Notice: Ignoring the acknowledgement of sync %{public}@, not of the latest sync %{public}@",
                   idText(record.syncID), idText(awaited));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Tells serviceConnectedDevicesChanged that the hash need not be sent again when the device
    // reconnects.
    acknowledgementOutstanding_ = false;
  }
  agentLog().log("Notice: The wrist device has the newest library hash (sync %{public}@)", idText(record.syncID));
  if (auto session = pairedSyncCoordinator_->activeSyncSession()) session->syncDidComplete();
}

void Tolmera::handleKivraInitiatedDeletePassRequest(GeneralRequest<G::kKivraInitiatedDeletePass>,
                                                    const pp::ZQBProtoKivraInitiatedDeletePassRequest& record) {
  // Checked before the ID is used, since it comes from another device and goes on to stores that
  // look passes up by it.
  if (!pp::ZQBIsValidUniqueID(record.passID)) {
    agentLog().error("Error: Ignoring a wrist deletion of the unsafe pass ID %@", record.passID);
    return;
  }
  agentLog().log("Notice: The wrist device deleted pass %{public}@", record.passID);
  const std::string id = record.passID;
  auto self = shared_from_this();
  // As one work item, so the deletion takes its place among the mirror's changes.
  workQueue_->performWork([self, id](ZQBWorkQueue::Completion done) {
    auto database = self->currentPaymentPassDatabase();
    // Asked for while the card is still in the store; the removal that follows would leave nothing
    // to find under this ID.
    if (database && database->paymentPassWithUniqueID(id) && self->remoteAdmin_) self->remoteAdmin_->deprovisionPass(id);
    // Recorded as pending even when the phone held no card of that ID, so none comes back.
    if (database && !database->removePaymentPassWithUniqueID(id).ok() && self->outstandingDeletionStore_) {
      self->outstandingDeletionStore_->noteDeletionPendingForUniqueID(id);
    }
    // A payment card stays in the phone's own library.
    auto pass = self->passLibrary_->zqbPassWithUniqueID(id);
    if (pass && !pass->isPaymentPass()) {
      if (auto removed = self->passLibrary_->removePass(id); !removed.ok()) {
        agentLog().error("Error: Could not remove pass %{public}@ from the library: %@", id, removed.error());
      }
    }
    done();
  });
}

void Tolmera::handleKivraInitiatedAddPassRequest(GeneralRequest<G::kKivraInitiatedAddPass>,
                                                 const pp::ZQBProtoKivraInitiatedAddPassRequest& record) {
  // Read before anything is queued, so a damaged archive never reaches the stores.
  auto pass = pp::ZQBPass::unarchive(record.passData);
  if (!pass.ok()) {
    agentLog().error("Error: Ignoring a wrist addition whose pass does not read: %@", pass.error());
    return;
  }
  agentLog().log("Notice: Kivra sent us an add pass request");
  auto self = shared_from_this();
  workQueue_->performWork([self, pass = *pass](ZQBWorkQueue::Completion done) {
    // Payment passes go to the paired device's card store through remoteAdmin_; other passes go
    // into the phone's library.
    if (pass->isPaymentPass()) {
      auto database = self->currentPaymentPassDatabase();
      // The identical copy is recognised before the counters are compared. It is not newer than
      // itself, so in the other order a harmless repeat would be logged as an error.
      auto stored = database ? database->paymentPassWithUniqueID(pass->uniqueID()) : nullptr;
      if (!database) {
        agentLog().error("Error: No paired device to keep the payment pass %{public}@ for", pass->uniqueID());
      } else if (stored && stored->manifestHash() == pass->manifestHash()) {
        agentLog().log("Notice: Not saving incoming payment pass because it is what's already on disk");
      } else if (stored && !pass->isNewerThan(*stored)) {
        // An older copy (a replayed or delayed addition) never replaces the stored card.
        agentLog().error("Error: Not saving incoming payment pass %{public}@: its sequence counter %@ is not above the stored %@",
                         pass->uniqueID(), pass->sequenceCounter().value_or(-1), stored->sequenceCounter().value_or(-1));
      } else if (self->remoteAdmin_) {
        self->remoteAdmin_->handleKivraAddedPaymentPass(pass);
      } else {
        agentLog().error("Error: Remote administration is not set up to keep the payment pass %{public}@", pass->uniqueID());
      }
      return done();
    }
    // The library's pass of the same type and serial number is replaced by the wrist's.
    for (const auto& held : self->passLibrary_->passes()) {
      // A pass with the same unique ID is not removed first; adding it is left to addPass. The
      // loop looks for a different ID that names the same type and serial number.
      if (held->passTypeIdentifier() == pass->passTypeIdentifier() && held->serialNumber() == pass->serialNumber() &&
          held->uniqueID() != pass->uniqueID()) {
        (void)self->passLibrary_->removePass(held->uniqueID());
      }
    }
    if (auto added = self->passLibrary_->addPass(*pass); !added.ok()) {
      agentLog().error("Error: Could not add the wrist's pass %{public}@ to the library: %@", pass->uniqueID(), added.error());
    }
    done();
  });
}

void Tolmera::serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<msg::RVXService>& service,
                                                      const std::shared_ptr<msg::RVXAccount>&,
                                                      const std::shared_ptr<msg::RVXProtobuf>& protobuf,
                                                      const std::string& fromID, const msg::RVXMessageContext&) {
  // Reached by message types that have no handler. They are logged and have no other effect.
  agentLog().error("Error: Unhandled message of type %d on %{public}@ from %@", protobuf->type(), service->serviceName(),
                   fromID);
}

void Tolmera::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>& service,
                                                         const std::shared_ptr<msg::RVXAccount>&,
                                                         const std::string& identifier, bool success,
                                                         const std::optional<platform::Error>& error) {
  agentLog().log("Notice: Message %{public}@ sent: %@ %@", identifier, success, error);
  // Ends the wait begun in sendInOrder. If the link was unavailable, the message returns to the
  // waiting list under its old number, ahead of later ones, and leaves when a device is reported
  // again. After any other outcome it is forgotten.
  if (auto it = unreported_.find(identifier); it != unreported_.end()) {
    auto [sequence, message] = std::move(it->second);
    unreported_.erase(it);
    if (!success && error && error->is(msg::kRVXErrorDomain, msg::kRVXErrorLinkUnavailable))
      awaitingLink_.emplace(sequence, std::move(message));
  }
  // A lost mode request is answered with the outcome of its send. The entry is erased before the
  // completion runs, so the timer set in initiateLostModeExitAuth finds nothing and does not
  // answer a second time.
  if (auto waiting = lostModeSends_.find(identifier); waiting != lostModeSends_.end()) {
    auto completion = std::move(waiting->second);
    lostModeSends_.erase(waiting);
    if (!success) agentLog().error("Error: The lost mode exit request did not reach the wrist device: %@", error);
    completion(success ? std::nullopt
                       : std::optional(error.value_or(platform::Error::withDescription(
                             pp::kQBQuenbyErrorDomain, pp::kQBQuenbyErrorCode, "The wrist device was not reached"))));
  }
  // Called for all identifiers, as the store knows which of them belong to deletions.
  if (outstandingDeletionStore_) outstandingDeletionStore_->noteDeliveryForMessageID(identifier, success);
  // This error starts a period of 300 seconds in which pass and catalog changes are neither
  // mirrored nor sent.
  if (!success && service == generalService_ && error && error->code() == kZQBDropTrafficErrorCode) {
    shouldDropRVXMessages_ = true;
    // Lets the latest error decide the end. If one comes at 0 and another at 100 seconds, the
    // first timer fires at 300, finds generation 2 instead of 1 and does nothing; the second ends
    // the period at 400.
    const std::uint64_t generation = ++dropWindowGeneration_;
    std::weak_ptr<Tolmera> weak = weak_from_this();
    main_->after(300.0, [weak, generation] {
      auto self = weak.lock();
      if (self && self->dropWindowGeneration_ == generation) self->stopDroppingRVXMessages();
    });
  }
}

void Tolmera::stopDroppingRVXMessages() {
  shouldDropRVXMessages_ = false;
  // Changes made in the meantime were ignored without a record, so comparing is not enough: the
  // mirror is rebuilt and sent whole. The flag must be cleared first, or the resync would return
  // unsent.
  doFullSyncWithResyncID(std::nullopt);
}

// ---- the coordinator ----

void Tolmera::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                              const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  agentLog().log("Notice: Sync session %{public}@ of type %@ begins", session->sessionIdentifier(),
                 ps::PSYSyncSessionTypeString(session->syncSessionType()));
  // An active session satisfies conditionsHold(true) even under a restriction, so work that waited
  // for paired sync can run now.
  doPostUnlockPairedSyncAllowedWork();
  {
    std::weak_ptr<Tolmera> weak = weak_from_this();
    main_->async([weak] {
      auto self = weak.lock();
      if (self && self->remoteAdmin_) self->remoteAdmin_->updateRegionSupportIfNecessary();
    });
  }
  // An initial sync sends everything, since a newly set up device holds nothing to compare with.
  // Other types send the differences.
  if (session->syncSessionType() == ps::SyncSessionType::Initial) {
    doFullSyncWithResyncID(std::nullopt);
  } else {
    // A migrated phone has the wrist device register again with the payment service.
    if (session->syncSessionType() == ps::SyncSessionType::Migration) {
      std::weak_ptr<Tolmera> weak = weak_from_this();
      performAfterFirstDeviceUnlock([weak] {
        auto self = weak.lock();
        if (self && self->remoteAdmin_) self->remoteAdmin_->handleCompanionMigration();
      });
    }
    doSync();
  }
}

void Tolmera::syncCoordinatorDidChangeSyncRestriction(const std::shared_ptr<ps::PSYSyncCoordinator>& coordinator) {
  const auto restriction = coordinator->syncRestriction();
  if (restriction == ps::PSYSyncRestriction::None) {
    doPostUnlockPairedSyncAllowedWork();
    // exchange reads and clears the flag in one step, so one restricted period leads to one sync,
    // even if None is reported twice.
    if (wasLimitPush_.exchange(false)) doSync();
  } else if (restriction == ps::PSYSyncRestriction::LimitPush) {
    wasLimitPush_ = true;
  }
}

}  // namespace tolmera

namespace tolmera {

// ---- the companion server ----

std::shared_ptr<ZQDCompanionPaymentPassDatabase> Tolmera::paymentPassDatabaseFor(const std::string& pairingID) {
  // Creates one database per pairing ID on first request and then returns the same one. Other code
  // depends on this when it compares pointers to see whether a database is the current device's.
  std::lock_guard lock(mutex_);
  auto& database = paymentPassDatabases_[pairingID];
  if (!database) {
    database = ZQDCompanionPaymentPassDatabase::make(pairingID, outstandingDeletionStore_);
    // The agent owns the database and the database owns this handler; a strong reference would
    // keep both alive for ever.
    std::weak_ptr<Tolmera> weak = weak_from_this();
    database->setChangeHandler([weak, pairingID](ZQDPaymentPassChange change, const std::shared_ptr<pp::ZQBPass>& pass) {
      auto self = weak.lock();
      if (!self) return;
      // The current wrist device's cards go into the mirror, whose reconciliation tells the
      // local clients; another pairing's change is only told.
      auto current = self->currentPaymentPassDatabase();
      // Calls paymentPassDatabaseFor, which takes mutex_. A change to a database must therefore
      // not be made while mutex_ is held, in case the handler runs within that call.
      if (current && current == self->paymentPassDatabaseFor(pairingID)) {
        // Moved to the main queue, so the reconciliation is not started from inside the store's
        // own change.
        self->main_->async([weak] {
          if (auto agent = weak.lock()) agent->handleCompanionPaymentPassDatabaseChanged();
        });
      } else {
        platform::notify::post(pp::kZQBCompanionServerPaymentPassesChangedNotification);
      }
      // The server is made before any store exists, at the start.
      if (self->companionServer_) self->companionServer_->notePaymentPassChange(pairingID, change, pass);
      self->notePaymentPassDatabaseChange(pairingID, change, pass);
    });
  }
  return database;
}

std::shared_ptr<ZQDCompanionPaymentPassDatabase> Tolmera::currentPaymentPassDatabase() {
  const auto& registry = environment_.registry;
  auto device = registry->getActivePairedDevice();
  // Null stands for a registry that fails, no active paired device, or a device without a pairing
  // ID. Callers take it as "no cards to work with".
  if (!device.ok() || !*device || !(*device)->pairingID()) return nullptr;
  return paymentPassDatabaseFor((*device)->pairingID()->string());
}

namespace {
// False also covers text that is not a UUID and the absence of an active paired device.
bool activeDeviceSupportsCapability(platform::registry::ZRPairedDeviceRegistry& registry, const std::string& capability) {
  auto uuid = platform::Uuid::parse(capability);
  auto device = registry.getActivePairedDevice();
  return uuid && device.ok() && *device && (*device)->supportsCapability(*uuid);
}
}  // namespace

// Builds the functions through which the server asks the agent for things. They hold the agent
// weakly, because the agent owns the server, and the registry strongly. Those that need later
// parts of the agent look them up at the time of the call.
void Tolmera::createCompanionServer() {
  std::weak_ptr<Tolmera> weak = shared_from_this();
  ZQDCompanionServer::Environment environment;
  auto registry = environment_.registry;
  environment.currentDevice = [registry]() -> std::optional<ZQDPairedDevice> {
    auto device = registry->getActivePairedDevice();
    if (!device.ok() || !*device) return std::nullopt;
    auto pairingID = (*device)->pairingID();
    if (!pairingID) return std::nullopt;
    auto store = registry->pairingStorePath();
    const std::string name = (*device)->property(platform::registry::ZRDevicePropertyName).valueOrNull().stringValue("");
    return ZQDPairedDevice{pairingID->string(), store.ok() ? *store : std::nullopt,
                           name.empty() ? std::nullopt : std::optional<std::string>(name)};
  };
  environment.secureElementIdentifiers = [registry]() { return ZQBPairedDeviceSecureElementIdentifiers(*registry); };
  // Looks for the active device whether paired or not and accepts it only if it is not paired yet,
  // the opposite of currentDevice above.
  environment.deviceBeingSetUp = [registry]() -> std::optional<ZQDPairedDevice> {
    auto device = registry->getActiveDevice();
    if (!device.ok() || !*device || (*device)->isPaired()) return std::nullopt;
    auto pairingID = (*device)->pairingID();
    if (!pairingID) return std::nullopt;
    return ZQDPairedDevice{pairingID->string(), std::nullopt, std::nullopt};
  };
  // Searches all known devices, so a pairing that is not in use can be found too. Store path and
  // name are left empty.
  environment.deviceWithPairingID = [registry](const std::string& pairingID) -> std::optional<ZQDPairedDevice> {
    auto devices = registry->getAllDevices();
    if (!devices.ok()) return std::nullopt;
    for (const auto& device : *devices) {
      if (auto id = device->pairingID(); id && id->string() == pairingID) return ZQDPairedDevice{pairingID, std::nullopt, std::nullopt};
    }
    return std::nullopt;
  };
  environment.deviceSupportsCapability = [registry](const std::string& capability) {
    return activeDeviceSupportsCapability(*registry, capability);
  };
  environment.hasDevices = [registry] {
    auto devices = registry->getAllDevices();
    return devices.ok() && !devices->empty();
  };
  environment.databaseFor = [weak](const std::string& pairingID) -> std::shared_ptr<ZQDCompanionPaymentPassDatabase> {
    auto self = weak.lock();
    return self ? self->paymentPassDatabaseFor(pairingID) : nullptr;
  };
  environment.copyToWrist = [](const platform::SyncedDomainAccessor& domain) {
    platform::prefsync::ZPSSyncClient::shared().synchronizeKeys(domain, {ZQBDefaultPaymentPassDefault}, [](platform::Status status) {
      if (!status.ok()) agentLog().error("Error: Cannot copy the default card to the wrist device: %@", status.error());
    });
  };
  // If the agent is gone, the completion gets no error, so the unpairing can go on. The lost mode
  // request below reports an error in the same situation.
  environment.pendingUnpairing = [weak](std::function<void(std::optional<platform::Error>)> completion) {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    self->handlePendingUnpairing(std::move(completion));
  };
  environment.initiateLostModeExitAuth = [weak](std::function<void(std::optional<platform::Error>)> completion) {
    auto self = weak.lock();
    if (!self) {
      return completion(platform::Error::withDescription(pp::kQBQuenbyErrorDomain, pp::kQBQuenbyErrorCode,
                                                         "The agent is going away"));
    }
    self->initiateLostModeExitAuth(std::move(completion));
  };
  environment.noteOfferDisplayed = [weak](const std::string& uniqueID) {
    auto self = weak.lock();
    if (!self) return;
    // The scheduler is used on the main queue, and it may not exist yet when the server passes
    // this on.
    self->main_->async([self, uniqueID] {
      if (self->reminderScheduler_) self->reminderScheduler_->noteOfferDisplayedForCompanionPaymentPassWithUniqueID(uniqueID);
    });
  };
  environment.kivraDatabase = [weak]() -> std::shared_ptr<pp::ZQBKivraDatabase> {
    auto self = weak.lock();
    return self && self->remoteAdmin_ ? self->remoteAdmin_->kivraDatabase() : nullptr;
  };
  // The server starts unready and holds clients back until finishCompanionServer calls
  // finishSetUp.
  environment.ready = false;
  companionServer_ = ZQDCompanionServer::create(std::move(environment));
  companionServer_->start();
}

// Sends the lost mode request and answers the completion once, by an immediate failure, by the
// send's reported outcome, or by the timer.
void Tolmera::initiateLostModeExitAuth(std::function<void(std::optional<platform::Error>)> completion) {
  auto self = shared_from_this();
  main_->async([self, completion = std::move(completion)]() mutable {
    auto failed = [](const char* why) {
      return platform::Error::withDescription(pp::kQBQuenbyErrorDomain, pp::kQBQuenbyErrorCode, why);
    };
    if (!self->generalEndpoint_) {
      agentLog().error("Error: No general service to send the lost mode exit request on");
      return completion(failed("Watch not connected"));
    }
    // Goes straight to the endpoint, past the gate and the waiting list. It is not sent again when
    // the link returns; the caller learns of the failure instead.
    auto id = self->generalEndpoint_->send(G::kLostModeExitAuth, {});
    if (!id.ok()) {
      agentLog().error("Error: Cannot send the lost mode exit request: %@", id.error());
      return completion(id.error());
    }
    agentLog().log("Notice: Sent the lost mode exit request as %{public}@", *id);
    // Answered by the send's outcome; a send that never reports one is a failure, not silence.
    self->lostModeSends_[*id] = std::move(completion);
    std::weak_ptr<Tolmera> weak = self;
    // Covers a send that reports nothing. The outcome report and this timer both run through
    // lostModeSends_, and whichever comes first removes the entry, so the other finds none.
    self->main_->after(kLostModeSendWait, [weak, id = *id, failed] {
      auto self = weak.lock();
      if (!self) return;
      auto waiting = self->lostModeSends_.find(id);
      if (waiting == self->lostModeSends_.end()) return;
      auto completion = std::move(waiting->second);
      self->lostModeSends_.erase(waiting);
      agentLog().error("Error: The lost mode exit request %{public}@ reported no outcome", id);
      completion(failed("The wrist device was not reached"));
    });
  });
}

// Completes what createCompanionServer began, now that protected data can be read. It does not
// depend on the pass mirror, so the cards are served even if the mirror fails to open.
void Tolmera::finishCompanionServer() {
  std::weak_ptr<Tolmera> weak = shared_from_this();
  // Looks up the current device's database at each call instead of holding one, so a change of the
  // active device is followed.
  remoteAdmin_ = ZQBRemoteAdminConnectionServiceAgent::create([weak]() -> std::shared_ptr<ZQDCompanionPaymentPassDatabase> {
    auto self = weak.lock();
    return self ? self->currentPaymentPassDatabase() : nullptr;
  });
  companionServer_->finishSetUp(remoteAdmin_);
  remoteAdmin_->setPaymentSetupRequestHandler([weak](std::optional<std::string> applicationName) {
    if (auto self = weak.lock()) self->didReceivePaymentSetupRequestForApplicationName(applicationName);
  });
  // The display is worked out when asked for, so a device paired later is taken into account.
  remoteAdmin_->setKivraScreenScaleProvider([registry = environment_.registry] { return kivraDisplay(*registry).scale; });
  remoteAdmin_->setSecureElementIdentifiersProvider(
      [registry = environment_.registry] { return ZQBPairedDeviceSecureElementIdentifiers(*registry); });
  remoteAdmin_->setDeviceCapabilityCheck([registry = environment_.registry](const std::string& capability) {
    return activeDeviceSupportsCapability(*registry, capability);
  });
  remoteAdmin_->setPassesDownloadedHandler([weak](const std::vector<std::string>& ids) {
    auto self = weak.lock();
    // A first card downloaded into a store without a default card becomes the default card.
    if (self && self->companionServer_ && !self->companionServer_->defaultCard()) {
      self->companionServer_->setDefaultCard(ids.front());
    }
  });
  // A payment with no client connected is only logged; a client asks for the card's
  // payments when it comes.
  remoteAdmin_->setTransactionHandlers(
      [weak](const std::string& uniqueID, const pp::ZQBPaymentTransaction& transaction) {
        agentLog().log("Notice: Received transaction %{public}@ for pass %@", transaction.identifier, uniqueID);
        if (auto self = weak.lock(); self && self->companionServer_) {
          self->companionServer_->notePaymentTransaction(uniqueID, transaction.dictionary());
        }
      },
      [weak](const std::string& uniqueID, const std::string& identifier) {
        agentLog().log("Notice: Removed transaction %{public}@ of pass %@", identifier, uniqueID);
        if (auto self = weak.lock(); self && self->companionServer_) {
          self->companionServer_->notePaymentTransactionRemoved(uniqueID, identifier);
        }
      });
  // Connected after the handlers for set-up requests, downloads and transactions are in place, so
  // that early events have somewhere to go.
  remoteAdmin_->connect();
  // The payment option defaults follow their changes; held back while locked, they go at
  // the next lock-status change.
  auto defaultsChanged = platform::notify::registerDispatch(kZQBPaymentOptionsDefaultsChangedNotification, main_,
                                                            [weak](platform::notify::Token) {
                                                              auto self = weak.lock();
                                                              if (self && self->remoteAdmin_) {
                                                                self->remoteAdmin_->handlePaymentOptionsDefaultsChanged();
                                                              }
                                                            });
  if (defaultsChanged.ok()) {
    paymentOptionsToken_ = defaultsChanged.token;
  } else {
    agentLog().error("Error: Could not register for payment option default changes!");
  }
  // The phone's peer-payment registration against the wrist device's: compared when the
  // phone's changes and when the wrist device asks.
  peerPaymentObserver_ = std::make_shared<ZQDCompanionPeerPaymentStatusObserver>(
      remoteAdmin_, companionServer_->peerPaymentPath(ZQDCompanionServer::PeerPaymentItem::WebServiceContext));
  remoteAdmin_->setCheckPeerPaymentStateHandler([weak] {
    if (auto self = weak.lock(); self && self->peerPaymentObserver_) {
      self->peerPaymentObserver_->handleWatchRequestForCompanionPeerPaymentRegistrationState();
    }
  });
  remoteAdmin_->setPreconditionNotMetHandler([weak](const std::vector<std::string>& uniqueIDs, bool shouldUnregister) {
    if (auto self = weak.lock(); self && self->companionServer_) {
      self->companionServer_->handlePreconditionNotMet(uniqueIDs, shouldUnregister);
    }
  });
  auto peerPaymentChanged = platform::notify::registerDispatch(
      pp::QDSharedPeerPaymentWebServiceDidChangeNotification, main_, [weak](platform::notify::Token) {
        if (auto self = weak.lock(); self && self->peerPaymentObserver_) {
          self->peerPaymentObserver_->handleCompanionPeerPaymentWebServiceContextChanged();
        }
      });
  if (peerPaymentChanged.ok()) {
    peerPaymentToken_ = peerPaymentChanged.token;
  } else {
    agentLog().error("Error: Could not register for peer payment web service changes!");
  }
  // A registration apart from the one in registerForFirstDeviceUnlockNotifications: that one is
  // cancelled at the first unlock, while this one goes on reporting each change of the lock
  // status.
  auto lockStatus = platform::notify::registerDispatch(platform::keybag::kLockStatusNotification, main_,
                                                       [weak](platform::notify::Token) {
                                                         auto self = weak.lock();
                                                         if (self && self->remoteAdmin_) self->remoteAdmin_->handleKeybagStatusChanged();
                                                       });
  if (lockStatus.ok()) keybagStatusToken_ = lockStatus.token;
}

// ---- card-setup reminders ----

namespace {

// Holds a dictionary from a card's unique ID to the number of its activation state, as last seen
// by noteCompanionPaymentPassChanges.
constexpr const char* kCompanionPaymentPassStatesKey = "CompanionPaymentPassStates";

// A phone card can go to the wrist device when it is a payment card of the library that
// is no card for one merchant only.
bool isAddToWatchSupportedForCompanionPaymentPass(const std::shared_ptr<pp::ZQBPass>& pass) {
  return pass && pass->isPaymentPass() && !pass->isPrivateLabel();
}

}  // namespace

// Compares the library's payment cards with the states kept from the last look and tells the
// reminder scheduler what was added, activated or removed. The states live in the preferences, so
// changes made while the agent was not running are noticed at its next start.
void Tolmera::noteCompanionPaymentPassChanges() {
  auto self = shared_from_this();
  main_->async([self] {
    if (!self->reminderScheduler_ || !self->passLibrary_) return;
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(kTolmeraPreferencesDomain);
    const Value kept = defaults.copyAppValue(kCompanionPaymentPassStatesKey, kTolmeraPreferencesDomain);
    const platform::Dictionary* known = kept.asDictionary();
    platform::Dictionary now;
    for (const auto& pass : self->passLibrary_->passes()) {
      if (!pass->isPaymentPass()) continue;
      const auto state = pass->paymentActivationState();
      // With no states kept, as on the first run, each card counts as added. A card that is
      // already activated when first seen is reported twice over, as added and as activated.
      const Value* before = known ? known->find(pass->uniqueID()) : nullptr;
      if (!before) self->reminderScheduler_->noteCompanionPaymentPassAddedWithUniqueID(pass->uniqueID());
      // A kept value that is not a number falls back to -1 and so does not count as activated.
      const bool wasActive = before && before->int64Value(-1) == static_cast<std::int64_t>(pp::ZQBPaymentActivationState::Activated);
      if (state == pp::ZQBPaymentActivationState::Activated && !wasActive) {
        self->reminderScheduler_->noteCompanionPaymentPassActivatedWithUniqueID(pass->uniqueID());
      }
      now.set(pass->uniqueID(), Value(static_cast<std::int64_t>(state)));
    }
    if (known) {
      for (const auto& [id, state] : *known) {
        // Known earlier but not met in the loop above: the card has left the library.
        if (!now.contains(id)) self->reminderScheduler_->noteCompanionPaymentPassRemovedWithUniqueID(id);
      }
    }
    // Without a difference nothing is written, which spares the preferences on library changes
    // that do not concern payment cards.
    if (known && *known == now) return;
    // When no payment cards are left, an empty Value replaces the dictionary.
    if (!defaults.setAppValue(kCompanionPaymentPassStatesKey, now.empty() ? Value() : Value(std::move(now)),
                              kTolmeraPreferencesDomain)
             .ok()) {
      agentLog().error("Error: Could not keep the phone's payment cards for their reminders");
    }
  });
}

void Tolmera::notePaymentPassDatabaseChange(const std::string& pairingID, ZQDPaymentPassChange change,
                                            const std::shared_ptr<pp::ZQBPass>& pass) {
  // Updates are of no interest. An addition matters only if the card still has to be verified, a
  // removal whatever the card's state.
  if (!pass || change == ZQDPaymentPassChange::Updated) return;
  const bool needsVerification = pass->paymentActivationState() == pp::ZQBPaymentActivationState::RequiresVerification;
  if (change == ZQDPaymentPassChange::Added && !needsVerification) return;
  auto self = shared_from_this();
  const std::string uniqueID = pass->uniqueID();
  // The activation state was read above, from the pass as it was at the change; just its ID
  // crosses to the main queue, where the scheduler is used.
  main_->async([self, pairingID, change, uniqueID] {
    if (!self->reminderScheduler_) return;
    // The cards of another pairing are no concern of the wrist device in use.
    auto current = self->currentPaymentPassDatabase();
    // The same database object means the same pairing, as paymentPassDatabaseFor returns one
    // object per ID.
    if (!current || current != self->paymentPassDatabaseFor(pairingID)) return;
    if (change == ZQDPaymentPassChange::Added) {
      self->reminderScheduler_->noteWatchPaymentPassNeedsVerificationWithUniqueID(uniqueID);
    } else {
      self->reminderScheduler_->noteWatchPaymentPassRemovedWithUniqueID(uniqueID);
    }
  });
}

// Shows a bulletin when the wrist device asks for payment set-up. The text names the requesting
// app if one was given and uses a wording without a name otherwise.
void Tolmera::didReceivePaymentSetupRequestForApplicationName(const std::optional<std::string>& applicationName) {
  agentLog().log("Notice: Payment setup requested on the wrist device (app: %@)", applicationName.value_or("none"));
  if (!bulletinManager_) return;
  bulletinManager_->insertVazudaBulletin(
      pp::ZQBLocalizedString("REMOTE_SETUP_ALERT_TITLE"),
      applicationName ? pp::ZQBLocalizedStringWithArgument("REMOTE_SETUP_ALERT_BODY", *applicationName)
                      : pp::ZQBLocalizedString("REMOTE_SETUP_ALERT_BODY_NO_APP_NAME"),
      pp::ZQBLocalizedString("REMOTE_SETUP_ALERT_ADD"), pp::ZQBLocalizedString("REMOTE_SETUP_ALERT_CLOSE"), std::nullopt,
      std::nullopt);
}

bool Tolmera::hasWatchPaymentPassWithUniqueID(const std::string& uniqueID) {
  auto database = currentPaymentPassDatabase();
  return database && database->uniqueIDs().count(uniqueID) > 0;
}

// False has several causes: no paired device, no such card, or a card in another activation state.
bool Tolmera::hasWatchPaymentPassRequiringVerificationWithUniqueID(const std::string& uniqueID) {
  auto database = currentPaymentPassDatabase();
  auto pass = database ? database->paymentPassWithUniqueID(uniqueID) : nullptr;
  return pass && pass->paymentActivationState() == pp::ZQBPaymentActivationState::RequiresVerification;
}

// Looks in the phone's library, not in the wrist device's store, and counts payment passes only.
bool Tolmera::hasCompanionPaymentPassWithUniqueID(const std::string& uniqueID) {
  auto pass = passLibrary_ ? passLibrary_->zqbPassWithUniqueID(uniqueID) : nullptr;
  return pass && pass->isPaymentPass();
}

void Tolmera::postAddReminderNotificationForPassWithUniqueID(const std::string& uniqueID) {
  auto pass = passLibrary_ ? passLibrary_->zqbPassWithUniqueID(uniqueID) : nullptr;
  // Looked up again when the reminder is due, since the card may have left the library after the
  // reminder was scheduled. In that case no bulletin appears.
  if (!bulletinManager_ || !isAddToWatchSupportedForCompanionPaymentPass(pass)) return;
  bulletinManager_->insertVazudaBulletin(
      pp::ZQBLocalizedString("ORVEK_WATCH"),
      pp::ZQBLocalizedStringWithArgument("SETUP_REMINDER_MESSAGE_SPECIFIC", pass->localizedDescription()),
      pp::ZQBLocalizedString("ADD_NOW"), pp::ZQBLocalizedString("CLOSE"),
      pp::ZQBWatchProvisioningURLForPaymentPass(uniqueID), uniqueID);
}

void Tolmera::postVerifyReminderNotificationForPassWithUniqueID(const std::string& uniqueID) {
  auto database = currentPaymentPassDatabase();
  auto pass = database ? database->paymentPassWithUniqueID(uniqueID) : nullptr;
  // As with the add reminder, a card that has gone by now gets no bulletin. This one is looked up
  // in the wrist device's store.
  if (!bulletinManager_ || !pass) return;
  // Both reminders of a card make the same bulletin: the second takes the first one's place.
  bulletinManager_->removeVazudaBulletinsForPassWithUniqueID(uniqueID);
  bulletinManager_->insertVazudaBulletin(
      pp::ZQBLocalizedString("ORVEK_WATCH"),
      pp::ZQBLocalizedStringWithArgument("VERIFY_REMINDER_MESSAGE_SPECIFIC", pass->localizedDescription()), std::nullopt,
      std::nullopt, pp::ZQBWatchProvisioningURLForPaymentPass(uniqueID), uniqueID);
}

void Tolmera::removeReminderNotificationForPassWithUniqueID(const std::string& uniqueID) {
  if (bulletinManager_) bulletinManager_->removeVazudaBulletinsForPassWithUniqueID(uniqueID);
}

}  // namespace tolmera
