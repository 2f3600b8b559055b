// The synced-preferences service: named keys of a pairing's synced domains, copied to
// that pairing's wrist device.
//
//   auto domain = platform::SyncedDomainAccessor::make("com.orvek.vesk", pairingID, storePath);
//   domain->setValue("wornOnRightArm", platform::Value(true));
//   platform::prefsync::ZPSSyncClient::shared().synchronizeKeys(*domain, {"wornOnRightArm"});
//
// Contract:
// - A keyed sync takes the keys' values (absent keys as removals) from the domain as it
//   is when the call is made, and hands them to the service (veskprefsyncd, started by
//   the bus on the first call). The service answers once the request is in the pairing's
//   outbox on disk, so an answered request survives a crash of either side.
// - The service sends each pairing's outbox, oldest entry first and one at a time, on the
//   link service `kLinkServiceName` to the wrist device the registry knows for that
//   pairing, asking for the device's client acknowledgement. An entry leaves the outbox
//   only once that acknowledgement arrived; a failed or unacknowledged send goes again,
//   and so does everything left in the outbox when the service starts.
// - Every entry carries an identifier made once, when it entered the outbox, so a device
//   that gets an entry again (its acknowledgement was lost) knows it and applies it once.
//   A caller may name the identifier itself (a UUID in its usual form), made before it
//   asked: a request it asks again with the same identifier (it died before it heard the
//   answer) is taken once while the first is still in the outbox, and is known by the
//   device as the same entry once the first was delivered.
// - Without a bus, or when the service cannot be reached, the call answers the error and
//   nothing is sent; the domain itself stays written.
// - Only a process granted kEntitlement may ask: others are answered NotEntitled
//   (platform/ipc/Errors.h) before anything of the request is read.
// - When the registry stops pairing a device (an unpair, or its record removed), the
//   service drops that pairing's outbox: nothing of it is sent to any device afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace platform::prefsync {

// The bus name of the service.
inline constexpr const char* kServiceName = "com.orvek.veskprefsyncd";
// The messaging service that carries the entries to the wrist device.
inline constexpr const char* kLinkServiceName = "com.orvek.private.veskprefsync";
// The service's own files: one outbox per pairing, "<pairing ID>.plist".
inline constexpr const char* kOutboxDirectory = "/var/mobile/Library/VeskPreferencesSync";
// What a caller must be granted (a boolean true in the build's manifest).
inline constexpr const char* kEntitlement = "com.orvek.veskprefsyncd.client";

inline constexpr const char* kErrorDomain = "platform.prefsync";
enum ErrorCode : std::int64_t {
  kErrorInvalidRequest = 1,  // no pairing ID, no usable domain name, or no keys
  kErrorOutboxUnwritable = 2,
};

struct ZPSSyncService {
  static constexpr const char* kInterfaceName = "com.orvek.veskprefsyncd.ZPSSyncService";
  // (pairing ID, domain, values of the keys present, keys removed, the entry's identifier
  // or empty for one the service makes) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::string, std::string, Dictionary, std::vector<std::string>,
                               std::string>
      kSynchronizeKeys{"synchronizeKeys", kEntitlement};
  static constexpr auto kMethods = std::tuple(kSynchronizeKeys);
};

// One outbox entry as it is kept and as it travels to the wrist device (a property-list
// dictionary with these keys).
struct ZPSSyncEntry {
  static constexpr const char* kIdentifierKey = "entry";
  static constexpr const char* kPairingIDKey = "pairingID";
  static constexpr const char* kDomainKey = "domain";
  static constexpr const char* kValuesKey = "values";
  static constexpr const char* kRemovedKey = "removed";

  std::string identifier;
  std::string pairingID;
  std::string domain;
  Dictionary values;
  std::vector<std::string> removed;

  Dictionary toDictionary() const;
  // Nothing when a key is missing or of another type, or the domain cannot name a domain.
  static std::optional<ZPSSyncEntry> fromDictionary(const Dictionary& dictionary);
  // As a peer record (platform/messaging/peer/Record.h): its dictionary as a binary
  // property list, as the link carries it.
  Data encode() const;
  static Result<ZPSSyncEntry> decode(const Data& bytes);
  bool operator==(const ZPSSyncEntry&) const = default;
};

// Changes the wrist device makes to its own synced domains come back on kLinkServiceName
// as entries of the same form. The service takes an entry only from the device the
// registry pairs under the entry's pairing ID (an entry without one is the sender's own),
// writes it into that pairing's copy of the domain, and then, for the keys of the few
// domains whose changes the phone waits for, posts the system notification this names
// ("<domain>.<key>Changed"). Other keys are kept and announced to nobody: the wrist device
// cannot make the phone post a notification of its choosing.
std::optional<std::string> ZPSWristChangeNotification(std::string_view domain, std::string_view key);
// The notification posted once for a change of any key of the few domains whose panes follow
// the wrist device's changes (the workout domain: "VeskLifestyleKestrowAppPreferencesChangedNotification";
// the sounds domain "com.orvek.system.prefs": "com.orvek.system.prefs.changed"), after the
// change is written; nothing for other domains.
std::optional<std::string> ZPSWristDomainChangeNotification(std::string_view domain);

// The client of the service, one per process. Thread-safe.
class ZPSSyncClient {
 public:
  using Done = std::function<void(Status)>;

  static ZPSSyncClient& shared();
  // A client over another channel (tests: a FakeService's client()).
  explicit ZPSSyncClient(ipc::Client<ZPSSyncService> client);
  ZPSSyncClient() = default;

  // Serves the calls from now on through this client (an application handed the service's
  // client at its making); none: through a connection to the service on the bus again.
  void useClient(std::optional<ipc::Client<ZPSSyncService>> client);

  // Copies these keys of the domain to its pairing's wrist device. With `done`, returns at
  // once and calls it with the service's answer; without, waits for the answer.
  Status synchronizeKeys(const SyncedDomainAccessor& domain, const std::vector<std::string>& keys);
  void synchronizeKeys(const SyncedDomainAccessor& domain, const std::vector<std::string>& keys, Done done);
  // The same for values the caller read itself (a domain kept elsewhere): `values` holds
  // the keys present, `removed` the keys absent. Returns at once; `done` gets the answer.
  // With an entry identifier the entry goes under it (see the contract above).
  void synchronizeValues(const std::string& pairingID, const std::string& domain, Dictionary values,
                         std::vector<std::string> removed, Done done, std::string entryIdentifier = {});
  // The same for keys of a preferences domain of the phone's own (UserDefaults), read
  // afresh: a key the domain no longer holds is removed on the wrist device too.
  void synchronizeDefaultsKeys(const std::string& pairingID, const std::string& domain,
                               const std::vector<std::string>& keys, Done done);

 private:
  struct Request {
    std::string pairingID;
    std::string domain;
    Dictionary values;
    std::vector<std::string> removed;
  };
  static Result<Request> requestFor(const SyncedDomainAccessor& domain, const std::vector<std::string>& keys);
  ipc::Client<ZPSSyncService> client();

  std::mutex mutex_;
  std::shared_ptr<ipc::Connection> connection_;
  std::optional<ipc::Client<ZPSSyncService>> client_;
};

}  // namespace platform::prefsync
