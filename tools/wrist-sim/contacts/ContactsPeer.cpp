#include "tools/wrist-sim/contacts/ContactsPeer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "daemons/contacts-sync/FastSerializer/CNFastSerializer.h"
#include "daemons/contacts-sync/Source/CTVSyncEngine.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/companion-sync/SYService.h"
#include "platform/contacts/ContactStore.h"
#include "platform/contacts/VCard.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/control/ControlCommand.h"
#include "tools/wrist-sim/holdings/ReceivedRecords.h"
#include "tools/wrist-sim/sync/SyncedStorePeer.h"

namespace wristsim {
namespace {

namespace sy = platform::companionsync;
namespace cn = platform::contacts;
namespace cs = contactssync;

auto& contactsLog() { return platform::log::Logger::get("com.orvek.wristsim", "contacts"); }

// A record the device sends back on command: its envelope bytes as they stand.
class WristRecord final : public cs::CTVDiffableObject {
 public:
  WristRecord(std::string id, platform::Data bytes, sy::SYChangeType type) : id_(std::move(id)), bytes_(std::move(bytes)), type_(type) {}
  std::optional<platform::Data> createProtobufWithOptions(const platform::Dictionary&) override { return bytes_; }
  bool matches(const std::shared_ptr<cs::CTVDiffableObject>&) const override { return false; }
  void setChangeType(sy::SYChangeType type) override { type_ = type; }
  std::string objectIdentifier() const override { return id_; }
  std::string sequencer() const override { return ""; }
  sy::SYChangeType changeType() const override { return type_; }

 private:
  std::string id_;
  platform::Data bytes_;
  sy::SYChangeType type_;
};

std::optional<cn::CNContact> decodeRecord(const cs::CTVPBDQSyncObject& record, std::string* why) {
  std::optional<cn::CNContact> contact;
  if (record.fastEncodingData()) {
    auto read = cs::CNFSDeserialize(*record.fastEncodingData());
    if (!read) {
      *why = read.error().localizedDescription();
      return std::nullopt;
    }
    contact = *read;
  } else if (record.vcardData()) {
    auto read = cn::contactsWithVCardData(*record.vcardData());
    if (!read || read->size() != 1) {
      *why = "vCard parsing did not return exactly 1 contact.";
      return std::nullopt;
    }
    contact = read->front();
  } else if (record.archive()) {
    auto value = platform::plist::decode(*record.archive());
    if (value.ok() && value.value().asDictionary()) contact = cn::contactFromDictionary(*value.value().asDictionary());
    if (!contact) {
      *why = "an archive that does not read";
      return std::nullopt;
    }
  } else {
    *why = "No encoded data on protobuf.";
    return std::nullopt;
  }
  contact->identifier = record.guid().value_or("");
  contact->thumbnailImageData = record.thumbnail();
  return contact;
}

}  // namespace

class ContactsSyncPeer final : public SyncedStorePeer {
 public:
  ContactsSyncPeer(std::unique_ptr<cn::ContactStore> store, std::string build)
      : SyncedStorePeer(kContactsSyncService, "com.orvek.wristsim.contacts", "/wrist-sim/contacts/buffer", std::move(build)), store_(std::move(store)) {}

 protected:
  void collide() override { service_->setHasChangesAvailable(); }

  std::string ownCommand(const std::vector<std::string>& words, const std::shared_ptr<Outbox>&) override {
    const std::string& what = words[0];
    if (what == "send-back" || what == "garbage") {
      std::lock_guard lock(mutex_);
      outgoing_.clear();
      if (what == "garbage") {
        outgoing_.push_back(std::make_shared<WristRecord>("GARBAGE", platform::Data{0xFF, 0xFF, 0xFF}, sy::SYChangeType::Add));
      } else {
        cs::CTVPBSyncObject record;
        auto contact = std::make_shared<cs::CTVPBDQSyncObject>();
        cn::CNContact made;
        made.identifier = "WRIST-MADE-1";
        made.givenName = "Wristborn";
        contact->setGuid(made.identifier);
        contact->setFastEncodingData(cs::CNFSSerialize(made));
        record.setDqSyncObject(contact);
        outgoing_.push_back(std::make_shared<WristRecord>("WRIST-MADE-1", record.data(), sy::SYChangeType::Add));
        cs::CTVPBSyncObject deletion;
        auto gone = std::make_shared<cs::CTVPBDQDeleteObject>();
        auto all = store_->allContacts();
        gone->setGuid(all && !all->empty() ? all->front().identifier : std::string("NONE"));
        deletion.setDqDeleteObject(gone);
        outgoing_.push_back(std::make_shared<WristRecord>(*gone->guid(), deletion.data(), sy::SYChangeType::Delete));
      }
      service_->setHasChangesAvailable();
      return "ok";
    }
    if (what == "ack-part") {
      std::size_t taken = 0;
      std::size_t count = 0;
      try {
        if (words.size() == 2) count = std::stoul(words[1], &taken);
      } catch (const std::exception&) {
        taken = 0;
      }
      if (words.size() != 2 || taken != words[1].size()) return "error usage: contacts ack-part N";
      std::lock_guard lock(mutex_);
      applyOnly_ = count;
      return "ok";
    }
    return "error unknown contacts command \"" + what + "\"";
  }

  // ---- the framework ----
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    session->setDelegate(weak_from_this());
    session->setSerializer(serializer_);
    session->setPerMessageTimeout(60);
    session->setFullSessionTimeout(3600);
    if (!session->isSending()) {
      // The phone offers its encodings; the device takes the fast one when it can.
      bool fast = false;
      if (const platform::Array* offered = session->sessionMetadata().get(sy::SYSessionMetadataEncodingKey).asArray()) {
        for (const auto& e : *offered) fast = fast || e.stringValue() == "fast";
      }
      session->setSessionMetadata({{sy::SYSessionMetadataEncodingKey, platform::Value(fast ? "fast" : "vCard")}});
    }
    contactsLog().log("Contacts session %{public}@ (%{public}s, %{public}s) starts", session->identifier(),
                      session->isSending() ? "sending" : "receiving", session->isResetSync() ? "reset" : "delta");
    return true;
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           const std::optional<platform::Error>& error) override {
    contactsLog().log("Contacts session %{public}@ ended: %{public}@", session->identifier(), error);
    // A session of the device's that lost a collision with the phone's never ran: it is
    // asked for again, a reset as a reset, a delta with the records it still holds.
    if (!session->isSending() || !error || !error->is(sy::SYErrorDomain, sy::SYErrorCollisionLost)) return;
    if (session->isResetSync()) {
      service_->setNeedsResetSync();
      return;
    }
    bool again = false;
    {
      std::lock_guard lock(mutex_);
      again = !outgoing_.empty();
      if (again) contactsLog().log("%zu records go again in the device's next session", outgoing_.size());
    }
    if (again) service_->setHasChangesAvailable();
  }
  sy::SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>&, const EnqueueBlock& enqueue,
                                                      std::optional<platform::Error>*) override {
    std::lock_guard lock(mutex_);
    while (!outgoing_.empty() && enqueue(outgoing_.front())) outgoing_.erase(outgoing_.begin());
    return outgoing_.empty() ? sy::SYChangeEnqueueResult::AllEnqueued : sy::SYChangeEnqueueResult::More;
  }
  bool syncSessionResetDataStoreWithError(const std::shared_ptr<sy::SYSession>&, std::optional<platform::Error>* error) override {
    std::lock_guard lock(mutex_);
    auto all = store_->allContacts();
    cn::SaveRequest request;
    if (all) {
      for (const auto& c : *all) request.deleteContact(c.identifier);
    }
    if (!all || !store_->executeSaveRequest(request)) {
      *error = sy::SYError(sy::SYErrorApplyFailed, "the contacts store could not be emptied");
      return false;
    }
    (void)platform::files::removeItem(favoritesPath());
    pendingFlags_.clear();
    contactsLog().log("Contacts store emptied for a reset");
    return true;
  }
  void syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>& session, const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                               ApplyCompletion completion) override {
    std::lock_guard lock(mutex_);
    if (takeFailNextLocked()) {
      completion(false, sy::SYError(sy::SYErrorApplyFailed, "the wrist device refused the records"));
      return;
    }
    if (applyOnly_) {
      // Part of the message reaches the store; the phone hears the message failed.
      const std::size_t count = std::min(*applyOnly_, changes.size());
      applyOnly_.reset();
      const std::vector<std::shared_ptr<sy::SYChange>> part(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(count));
      if (auto failed = apply(part, std::nullopt)) {
        contactsLog().error("Records do not apply: %{public}@", *failed);
      } else {
        noteApplied(part);
      }
      contactsLog().log("Applied %zu of %zu records and answered a failure", count, changes.size());
      completion(false, sy::SYError(sy::SYErrorApplyFailed, "the wrist device applied only part of the records"));
      return;
    }
    if (auto failed = apply(changes, session->incomingStateAfterApply())) {
      contactsLog().error("Records do not apply: %{public}@", *failed);
      completion(false, sy::SYError(sy::SYErrorApplyFailed, *failed));
      return;
    }
    noteApplied(changes);
    completion(true, std::nullopt);
  }

 private:
  // The favorites list travels as a record of its own; it is told apart from the contacts.
  static void noteApplied(const std::vector<std::shared_ptr<sy::SYChange>>& changes) {
    std::size_t lists = 0;
    for (const auto& change : changes) {
      const auto* container = dynamic_cast<const cs::CTVSyContainer*>(change.get());
      if (container && container->pbObject() && container->pbObject()->favoritesSyncObject()) ++lists;
    }
    noteReceivedRecords("contacts", changes.size() - lists);
    noteReceivedRecords("favorites", lists);
  }
  static std::filesystem::path favoritesPath() { return platform::files::devicePath("/wrist-sim/contacts/Favorites.plist"); }

  static constexpr const char* kSessionStateKey = "wristsim.incomingSession";
  std::optional<platform::Data> loadIncomingState() override {
    std::lock_guard lock(mutex_);
    auto kept = store_->info(kSessionStateKey);
    return kept ? *kept : std::nullopt;
  }
  bool keepIncomingState(const std::optional<platform::Data>& state) override {
    std::lock_guard lock(mutex_);
    cn::SaveRequest request;
    request.setInfo(kSessionStateKey, state);
    return static_cast<bool>(store_->executeSaveRequest(request));
  }

  // `state`: the session's state once the records are in, saved with them.
  std::optional<std::string> apply(const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                                   const std::optional<platform::Data>& state) {
    cn::SaveRequest request;
    if (state) request.setInfo(kSessionStateKey, state);
    std::vector<cn::SaveRequest::SetLinkState> links;
    std::set<std::string> present;
    auto exists = [&](const std::string& id) {
      if (present.count(id)) return true;
      auto found = store_->contactWithIdentifier(id);
      return found && *found;
    };
    std::optional<platform::Array> favorites;
    for (const auto& change : changes) {
      const auto* container = dynamic_cast<const cs::CTVSyContainer*>(change.get());
      if (!container || !container->pbObject()) return std::string("a record that is not an envelope");
      const auto& envelope = *container->pbObject();
      if (const auto& record = envelope.dqSyncObject()) {
        std::string why;
        auto contact = decodeRecord(*record, &why);
        if (!contact || contact->identifier.empty()) return why.empty() ? std::string("a record without its identifier") : why;
        const std::string id = contact->identifier;
        if (exists(id)) {
          request.updateContact(*contact);
        } else {
          request.addContact(*contact);
          present.insert(id);
        }
        const bool linked = record->linkTosCount() > 0;
        const std::string group = linked ? record->linkGuid().value_or("") : std::string();
        auto own = pendingFlags_.find(id);
        const bool name = linked && own != pendingFlags_.end() && own->second.first;
        const bool image = linked && own != pendingFlags_.end() && own->second.second;
        links.push_back({id, group, name, image});
        for (const auto& other : record->linkTos()) {
          if (!other->toGuid()) continue;
          pendingFlags_[*other->toGuid()] = {other->isName(), other->isImage()};
          links.push_back({*other->toGuid(), group, other->isName(), other->isImage()});
        }
        if (record->hasIsMe() && record->isMe()) request.setMeContact(id);
      } else if (const auto& deletion = envelope.dqDeleteObject()) {
        if (deletion->guid() && exists(*deletion->guid())) {
          request.deleteContact(*deletion->guid());
          present.erase(*deletion->guid());
        }
      } else if (const auto& list = envelope.favoritesSyncObject()) {
        platform::Array entries;
        for (const auto& e : list->entrys()) entries.push_back(platform::Value(e->dictionaryRepresentation()));
        favorites = std::move(entries);
      } else {
        return std::string("a record of an unknown kind");
      }
    }
    for (auto& link : links) {
      request.setLinkState(link.identifier, link.linkIdentifier, link.preferForName, link.preferForImage);
    }
    if (auto saved = store_->executeSaveRequest(request); !saved) return saved.error().localizedDescription();
    if (favorites && !cs::ZDTWriteToBinaryFile(platform::Value(*favorites), favoritesPath())) {
      return std::string("the favorites could not be written");
    }
    return std::nullopt;
  }

  std::string list() override {
    std::lock_guard lock(mutex_);
    auto all = store_->allContacts();
    std::string entries;
    std::size_t count = all ? all->size() : 0;
    if (all) {
      for (const auto& c : *all) entries += "|" + c.displayName();
    }
    std::size_t favoriteCount = 0;
    if (auto data = platform::files::readFile(favoritesPath()); data.ok()) {
      auto value = platform::plist::decode(*data);
      if (value.ok() && value.value().asArray()) {
        for (const auto& e : *value.value().asArray()) {
          ++favoriteCount;
          entries += "|favorite " + e["name"].stringValue() + " " + e["value"].stringValue();
        }
      }
    }
    return "ok contacts=" + std::to_string(count) + " favorites=" + std::to_string(favoriteCount) + " " + entries;
  }

  std::unique_ptr<cn::ContactStore> store_;
  std::shared_ptr<cs::CTVSerializer> serializer_ = std::make_shared<cs::CTVSerializer>();
  std::vector<std::shared_ptr<cs::CTVDiffableObject>> outgoing_;
  // The preferences other members' records reported for a contact: its own record does not
  // carry them.
  std::map<std::string, std::pair<bool, bool>> pendingFlags_;
  // The next message applies only this many of its records and fails.
  std::optional<std::size_t> applyOnly_;
};

ContactsHandler::ContactsHandler() : SyncedStoreHandler(kContactsSyncService, ControlCommand::Verb::Contacts, "contacts") {}
ContactsHandler::~ContactsHandler() = default;

std::shared_ptr<SyncedStorePeer> ContactsHandler::makePeer(const std::string& build) {
  auto store = cn::ContactStore::open(platform::files::devicePath("/wrist-sim/contacts/AddressBook.sqlitedb"));
  if (!store) {
    contactsLog().error("The wrist contacts store does not open: %{public}@", store.error());
    return nullptr;
  }
  return std::make_shared<ContactsSyncPeer>(std::move(*store), build);
}

}  // namespace wristsim
