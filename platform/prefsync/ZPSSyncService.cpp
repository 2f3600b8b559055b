/*
 * Turns named preference keys into requests to the synced-preferences service, and converts
 * entries to and from their dictionary and byte forms. The calls that take keys read the current
 * values first and split them into values present and keys removed, then make the same service
 * call as the one that takes values directly. They share one client, kept under a mutex and made
 * again when its connection is invalidated; the calls themselves run outside that lock. Two
 * lookups name the notifications that a wrist device's changes may cause.
 */
#include "platform/prefsync/ZPSSyncService.h"

#include <utility>

#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"

namespace platform::prefsync {

Dictionary ZPSSyncEntry::toDictionary() const {
  Array removedKeys;
  for (const auto& key : removed) removedKeys.emplace_back(key);
  Dictionary out;
  out.set(kIdentifierKey, Value(identifier));
  out.set(kPairingIDKey, Value(pairingID));
  out.set(kDomainKey, Value(domain));
  out.set(kValuesKey, Value(values));
  out.set(kRemovedKey, Value(std::move(removedKeys)));
  return out;
}

// A failed encoding gives empty bytes and no error, so a caller that must know has to check for
// empty.
Data ZPSSyncEntry::encode() const {
  auto bytes = plist::encode(Value(toDictionary()), plist::Format::Binary);
  return bytes.ok() ? std::move(bytes).value() : Data{};
}

// Bytes that are no property list, a top level that is no dictionary and a dictionary that
// fromDictionary() refuses all end in the same error.
Result<ZPSSyncEntry> ZPSSyncEntry::decode(const Data& bytes) {
  auto parsed = plist::decode(bytes);
  const Dictionary* dictionary = parsed.ok() ? parsed->asDictionary() : nullptr;
  auto entry = dictionary ? fromDictionary(*dictionary) : std::nullopt;
  if (!entry) return Error::withDescription(kErrorDomain, kErrorInvalidRequest, "An entry that does not decode");
  return std::move(*entry);
}

std::optional<ZPSSyncEntry> ZPSSyncEntry::fromDictionary(const Dictionary& dictionary) {
  const std::string* identifier = dictionary.get(kIdentifierKey).asString();
  const std::string* pairingID = dictionary.get(kPairingIDKey).asString();
  const std::string* domain = dictionary.get(kDomainKey).asString();
  const Dictionary* values = dictionary.get(kValuesKey).asDictionary();
  const Array* removed = dictionary.get(kRemovedKey).asArray();
  // `values` and `removed` must be there even when they hold nothing, and toDictionary() writes
  // them empty. The identifier may not be empty, because a repeated entry is recognised by it; an
  // empty pairing ID passes, since a device may send an entry without one.
  if (!identifier || identifier->empty() || !pairingID || !domain || !values || !removed) return std::nullopt;
  if (!UserDefaults::isValidDomainName(*domain)) return std::nullopt;
  ZPSSyncEntry entry;
  entry.identifier = *identifier;
  entry.pairingID = *pairingID;
  entry.domain = *domain;
  entry.values = *values;
  for (const Value& key : *removed) {
    const std::string* name = key.asString();
    // One key that is not a string refuses the whole entry, so a removal is never lost silently.
    if (!name) return std::nullopt;
    entry.removed.push_back(*name);
  }
  return entry;
}

std::optional<std::string> ZPSWristChangeNotification(std::string_view domain, std::string_view key) {
  struct Announced {
    std::string_view domain;
    std::string_view key;
  };
  // The pre-launch phase of a wrist device's set-up reports its progress and its end.
  static constexpr Announced kAnnounced[] = {
      {"com.orvek.Wendril.Prelaunch", "Progress"},
      {"com.orvek.Wendril.Prelaunch", "EndDate"},
  };
  // Both parts must match exactly. The key "Progress" gives the domain followed by
  // ".ProgressChanged"; a key outside the table gives nothing, even in the same domain.
  for (const Announced& a : kAnnounced) {
    if (a.domain == domain && a.key == key) return std::string(domain) + "." + std::string(key) + "Changed";
  }
  return std::nullopt;
}

std::optional<std::string> ZPSWristDomainChangeNotification(std::string_view domain) {
  if (domain == "com.orvek.vesklifestyle.kestrowapp") return std::string("VeskLifestyleKestrowAppPreferencesChangedNotification");
  // The watch's sounds, which the phone's remote volume controller follows.
  if (domain == "com.orvek.system.prefs") return std::string("com.orvek.system.prefs.changed");
  return std::nullopt;
}

ZPSSyncClient& ZPSSyncClient::shared() {
  static ZPSSyncClient client;
  return client;
}

ZPSSyncClient::ZPSSyncClient(ipc::Client<ZPSSyncService> client) : client_(std::move(client)) {}

void ZPSSyncClient::useClient(std::optional<ipc::Client<ZPSSyncService>> client) {
  std::lock_guard lock(mutex_);
  // A handed client has no connection of this object's: client() keeps it as it is.
  connection_.reset();
  // With none given, both members are now empty and the next client() connects to the bus. Calls
  // already under way hold their own copy of the earlier client.
  client_ = std::move(client);
}

Result<ZPSSyncClient::Request> ZPSSyncClient::requestFor(const SyncedDomainAccessor& domain,
                                                         const std::vector<std::string>& keys) {
  if (domain.pairingID().empty() || keys.empty()) {
    return Error::withDescription(kErrorDomain, kErrorInvalidRequest,
                                  "A keyed sync needs a pairing and at least one key");
  }
  // The values as they are now, other processes' writes taken in first.
  (void)domain.synchronize();
  Request request{domain.pairingID(), domain.domain(), {}, {}};
  for (const auto& key : keys) {
    Value value = domain.copyValue(key);
    // A null value means the key is absent. For keys "a" and "b" with only "a" set, `values` holds
    // "a" and `removed` holds "b".
    if (value.isNull()) request.removed.push_back(key);
    else request.values.set(key, std::move(value));
  }
  return request;
}

// Returns a copy, so the lock is released before the call is made and a caller waiting for its
// answer does not hold up other threads.
ipc::Client<ZPSSyncService> ZPSSyncClient::client() {
  std::lock_guard lock(mutex_);
  // A connection stays usable when the service restarts; only an invalidated one is made again.
  if (client_ && (!connection_ || !connection_->isInvalidated())) return *client_;
  // Reached when there is no client yet or when this object's own connection was invalidated.
  // Connection and client are replaced under one lock, so they always belong together.
  connection_ = ipc::Connection::create(kServiceName);
  client_.emplace(connection_);
  connection_->resume();
  return *client_;
}

Status ZPSSyncClient::synchronizeKeys(const SyncedDomainAccessor& domain, const std::vector<std::string>& keys) {
  auto request = requestFor(domain, keys);
  if (!request) return request.error();
  // The empty last argument leaves it to the service to make the entry's identifier.
  return client().call(ZPSSyncService::kSynchronizeKeys, request->pairingID, request->domain, request->values,
                       request->removed, std::string());
}

void ZPSSyncClient::synchronizeKeys(const SyncedDomainAccessor& domain, const std::vector<std::string>& keys,
                                    Done done) {
  auto request = requestFor(domain, keys);
  if (!request) {
    // A refused request is answered on the calling thread before this returns, so the caller must
    // not hold a lock that `done` takes.
    if (done) done(request.error());
    return;
  }
  client().call(ZPSSyncService::kSynchronizeKeys, request->pairingID, request->domain, request->values,
                request->removed, std::string(), [done = std::move(done)](Status status) {
                  if (done) done(std::move(status));
                });
}

// Only reads and splits the keys. An empty pairing ID or key list is caught in
// synchronizeValues(), which also sees to `done`.
void ZPSSyncClient::synchronizeDefaultsKeys(const std::string& pairingID, const std::string& domain,
                                            const std::vector<std::string>& keys, Done done) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(domain);
  Dictionary values;
  std::vector<std::string> removed;
  for (const auto& key : keys) {
    Value value = defaults.copyAppValue(key, domain);
    if (value.isNull()) {
      removed.push_back(key);
    } else {
      values.set(key, std::move(value));
    }
  }
  synchronizeValues(pairingID, domain, std::move(values), std::move(removed), std::move(done));
}

void ZPSSyncClient::synchronizeValues(const std::string& pairingID, const std::string& domain, Dictionary values,
                                      std::vector<std::string> removed, Done done, std::string entryIdentifier) {
  // Removals alone make a valid request; only a request with neither values nor removals is
  // refused, again on the calling thread.
  if (pairingID.empty() || (values.empty() && removed.empty())) {
    if (done) {
      done(Error::withDescription(kErrorDomain, kErrorInvalidRequest, "A keyed sync needs a pairing and at least one key"));
    }
    return;
  }
  client().call(ZPSSyncService::kSynchronizeKeys, pairingID, domain, std::move(values), std::move(removed),
                std::move(entryIdentifier), [done = std::move(done)](Status status) {
                  if (done) done(std::move(status));
                });
}

}  // namespace platform::prefsync
