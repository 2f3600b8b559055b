/*
 * Keeps the phone's accounts in memory as read from one JSON file, and answers sign-in and
 * paired-device requests around them. make() reads the file once; lookups then search that list,
 * and removeAccount tells the observer plug-ins, rewrites the file and only then changes the list.
 * A failed read is remembered in loadError_, which blocks removal. Passwords stay out of the file
 * and go through the keychain under the account's identifier. The paired-device save and the
 * authentication sheet each use an installed hook if there is one, else an outcome named in the
 * settings.
 */
#include "platform/accounts/ACAccountStore.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/accounts/ACAccountChangeObserver.h"
#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Bundle.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/dispatch/Queue.h"
#include "platform/keychain/Keychain.h"
#include "platform/log/Log.h"

namespace platform::accounts {

namespace {

// Guards both hooks below. Callers hold it just long enough to copy or replace a hook and call the
// copy after releasing it, since a hook that installed another one under this non-recursive lock
// would deadlock.
std::mutex& hooksMutex() {
  static std::mutex mutex;
  return mutex;
}
// Empty until setTransport is called, which saveAccountToPairedDevice takes as a request for
// defaultTransport(). The reference is to shared state, so touch it only with hooksMutex() held.
PairedDeviceTransport& installedTransport() {
  static PairedDeviceTransport transport;
  return transport;
}
CJAuthenticationSheet& installedSheet() {
  static CJAuthenticationSheet sheet;
  return sheet;
}

std::shared_ptr<dispatch::Queue> answerQueue() { return dispatch::Queue::global(dispatch::QoS::Utility); }

// A missing key and a value that is not a string both give nothing, so a number under "personID"
// is dropped rather than converted.
std::optional<std::string> optionalString(const Dictionary& entry, std::string_view key) {
  const Value* value = entry.find(key);
  if (!value || !value->isString()) return std::nullopt;
  return value->stringValue();
}

// The inverse of entryFrom. The file is rewritten from ACAccount records, so a key not read here
// disappears at the next removal; a new field has to be added to both functions.
ACAccount accountFrom(const Dictionary& entry) {
  ACAccount account;
  account.identifier = entry["identifier"].stringValue();
  account.accountTypeIdentifier = entry["type"].stringValue();
  account.username = entry["username"].stringValue();
  account.orvekId = optionalString(entry, "orvekId");
  account.personID = optionalString(entry, "personID");
  account.altDSID = optionalString(entry, "altDSID");
  account.service = entry["service"].stringValue();
  account.kind = entry["kind"].int64Value(0);
  account.profileID = optionalString(entry, "profileID");
  // Only an integer counts. The same digits stored as a string leave storeDSID unset.
  if (const Value* dsid = entry.find("storeDSID"); dsid && dsid->isInteger()) account.storeDSID = dsid->int64Value();
  account.storeAltDSID = optionalString(entry, "storeAltDSID");
  account.primary = entry["primary"].boolValue(false);
  account.active = entry["active"].boolValue(false);
  account.managed = entry["managed"].boolValue(false);
  return account;
}

// Leaves out what accountFrom would supply by default: an empty service, a kind of 0, flags that
// are false. Optional fields are judged by presence instead, so a personID holding "" is still
// written and reads back as present.
Dictionary entryFrom(const ACAccount& account) {
  Dictionary entry;
  entry.set("identifier", Value(account.identifier));
  entry.set("type", Value(account.accountTypeIdentifier));
  entry.set("username", Value(account.username));
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value) entry.set(key, Value(*value));
  };
  put("orvekId", account.orvekId);
  put("personID", account.personID);
  put("altDSID", account.altDSID);
  if (!account.service.empty()) entry.set("service", Value(account.service));
  if (account.kind) entry.set("kind", Value(static_cast<long long>(account.kind)));
  put("profileID", account.profileID);
  if (account.storeDSID) entry.set("storeDSID", Value(static_cast<long long>(*account.storeDSID)));
  put("storeAltDSID", account.storeAltDSID);
  if (account.primary) entry.set("primary", Value(true));
  if (account.active) entry.set("active", Value(true));
  if (account.managed) entry.set("managed", Value(true));
  return entry;
}

// A plain string applies to all account types. A dictionary is searched for the type, then for
// "*": with {"T": "delay:2", "*": "fail"}, type T gets "delay:2" and another type gets "fail".
// With neither key, or no setting, the outcome is "ok".
std::string settingFor(const char* key, const std::string& type) {
  const Value outcomes = UserDefaults::shared().copyAppValue(key, kAccountsSettingsDomain);
  if (outcomes.isString()) return outcomes.stringValue();
  if (const Dictionary* byType = outcomes.asDictionary()) {
    if (const Value* value = byType->find(type)) return value->stringValue();
    if (const Value* value = byType->find("*")) return value->stringValue();
  }
  return "ok";
}

// The description is set last, so it replaces one already in `details`.
Error serviceError(std::int64_t code, std::string description, Dictionary details = {}) {
  details.set(kLocalizedDescriptionKey, Value(std::move(description)));
  return Error(kOAErrorDomain, code, std::move(details));
}

// Runs `answer` on the answer queue, after the delay an outcome "delay:SECONDS" asks for.
void answerAfter(const std::string& outcome, std::function<void()> answer) {
  double delay = 0;
  // Index 6 is just past "delay:", so "delay:2.5" waits 2.5 seconds. Text that is no number parses
  // as 0 and is queued at once. Callers compare the whole outcome with their failure names, so a
  // delayed outcome ends in their success branch.
  if (outcome.rfind("delay:", 0) == 0) delay = std::strtod(outcome.c_str() + 6, nullptr);
  if (delay > 0) answerQueue()->after(delay, std::move(answer));
  else answerQueue()->async(std::move(answer));
}

}  // namespace

// A missing file is a normal empty store. An unreadable or damaged one also gives a store without
// accounts, but with loadError_ set, so callers get a usable pointer either way.
std::shared_ptr<ACAccountStore> ACAccountStore::make() {
  auto store = std::make_shared<ACAccountStore>();
  const auto path = files::devicePath(kAccountsPhonePath);
  if (!files::fileExists(path)) return store;
  auto bytes = files::readFile(path);
  if (!bytes.ok()) {
    store->loadError_ = bytes.error();
    return store;
  }
  auto decoded = json::decode(stringFromData(*bytes));
  // `list` points into `decoded`, which must therefore outlive the loop below. Text that is not
  // JSON and JSON without an "accounts" array both end as null here.
  const Array* list = decoded.ok() ? (*decoded)["accounts"].asArray() : nullptr;
  if (!list) {
    store->loadError_ = Error::withDescription(kOAErrorDomain, -1, "the accounts file is damaged");
    return store;
  }
  for (const Value& item : *list) {
    const Dictionary* entry = item.asDictionary();
    // The identifier is the key for lookup, removal and the keychain, so an entry without one is
    // passed over. It is then absent from the next write too.
    if (!entry || (*entry)["identifier"].stringValue().empty()) continue;
    store->accounts_.push_back(std::make_shared<ACAccount>(accountFrom(*entry)));
  }
  return store;
}

// The static's initializer runs once even when several threads arrive together; the others wait
// for it. A plug-in added to the folder later is not seen until the process restarts.
const std::vector<std::shared_ptr<ACAccountChangeObserver>>& ACAccountChangeObservers() {
  static const std::vector<std::shared_ptr<ACAccountChangeObserver>> observers = [] {
    namespace fs = std::filesystem;
    const log::Logger& pluginLog = log::Logger::get("com.orvek.accounts", "plugins");
    std::vector<fs::path> bundles;
    std::error_code ec;
    // With the error_code forms a missing folder does not throw: the iterator equals `end` and the
    // list stays empty.
    for (fs::directory_iterator it(files::devicePath(kACNotificationPluginsFolder), ec), end; !ec && it != end;
         it.increment(ec))
      if (it->path().extension() == ".bundle" && it->is_directory(ec)) bundles.push_back(it->path());
    // Directory iteration has no defined order; sorting makes the order in which observers are
    // called repeatable.
    std::sort(bundles.begin(), bundles.end());
    std::vector<std::shared_ptr<ACAccountChangeObserver>> loaded;
    for (const fs::path& path : bundles) {
      const std::string name = path.filename().string();
      // Code runs in the account store's process only when it is exactly what was sealed.
      const std::int32_t signature =
          codesign::validateBundle(path, {.validateSignatureOnly = true, .respectUserProfileTrust = true});
      if (signature != codesign::kCodeSignatureValid) {
        pluginLog.error("Plug-in %{public}s skipped: %{public}s", name, codesign::codeSigningErrorText(signature));
        continue;
      }
      auto bundle = bundle::Bundle::bundleWithPath(std::string(kACNotificationPluginsFolder) + "/" + name);
      // No bundle, no principal class and a class of another kind all fall through to a null
      // observer and share one log line.
      const bundle::Factory* principal = bundle ? bundle->principalClass() : nullptr;
      auto observer = principal ? principal->create<ACAccountChangeObserver>() : nullptr;
      if (!observer) {
        pluginLog.error("Plug-in %{public}s skipped: no account change observer in it", name);
        continue;
      }
      pluginLog.log("Loaded plug-in %{public}s", name);
      loaded.push_back(std::move(observer));
    }
    return loaded;
  }();
  return observers;
}

// Matches by identifier, so a copy of the account serves as well as the store's own record.
// Observers hear of the removal before the write, which may still fail.
Status ACAccountStore::removeAccount(const ACAccountRef& account) {
  // Writing over a file that could not be read would lose every account in it.
  if (loadError_) return *loadError_;
  auto held = account ? std::find_if(accounts_.begin(), accounts_.end(),
                                     [&](const ACAccountRef& a) { return a->identifier == account->identifier; })
                      : accounts_.end();
  if (held == accounts_.end()) return Error::withDescription(kOAErrorDomain, -1, "no such account on the phone");
  // Holds the record itself across the observer calls. Observers receive the store by mutable
  // reference, so an iterator such as `held` might not stay valid.
  const ACAccountRef old = *held;
  for (const auto& observer : ACAccountChangeObservers())
    (void)observer->accountWillChange(nullptr, kACAccountChangeTypeDeleted, *this, old);
  std::vector<ACAccount> remaining;
  // Compares pointers, not identifiers: if two entries share an identifier, only the first one
  // found is removed.
  for (const auto& a : accounts_)
    if (a != old) remaining.push_back(*a);
  // On a failed write accounts_ is left as it was, so memory does not run ahead of the file.
  if (auto written = writeAccounts(remaining); !written.ok()) return written;
  accounts_.erase(std::find(accounts_.begin(), accounts_.end(), old));
  return ok();
}

// Replaces the whole file, so `accounts` must be the complete list. Encoding comes first and the
// write is atomic, so a failure at either step leaves the previous file in place.
Status ACAccountStore::writeAccounts(const std::vector<ACAccount>& accounts) {
  Array list;
  for (const auto& account : accounts) list.push_back(Value(entryFrom(account)));
  Dictionary root;
  root.set("accounts", Value(std::move(list)));
  auto text = json::encode(Value(std::move(root)), true);
  if (!text.ok()) return text.error();
  const auto path = files::devicePath(kAccountsPhonePath);
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made.ok()) return made;
  return files::writeAtomically(path, dataFromString(*text), files::DataProtection::None);
}

// The result shares the store's records rather than copying them, and keeps file order. The three
// typed lookups below build on that order: the first match wins.
std::vector<ACAccountRef> ACAccountStore::accountsWithAccountType(const std::string& typeIdentifier) const {
  std::vector<ACAccountRef> found;
  for (const auto& account : accounts_) {
    if (account->accountTypeIdentifier == typeIdentifier) found.push_back(account);
  }
  return found;
}

ACAccountRef ACAccountStore::accountWithIdentifier(const std::string& identifier) const {
  for (const auto& account : accounts_) {
    if (account->identifier == identifier) return account;
  }
  return nullptr;
}

ACAccountRef ACAccountStore::oa_primaryOrvekAccount() const {
  for (const auto& account : accountsWithAccountType(ACAccountTypeIdentifierOrvekAccount)) {
    if (account->primary) return account;
  }
  return nullptr;
}

ACAccountRef ACAccountStore::activeSorraStoreAccount() const {
  for (const auto& account : accountsWithAccountType(ACAccountTypeIdentifierSorraStore)) {
    if (account->active) return account;
  }
  return nullptr;
}

// The match is exact, so an empty name finds the accounts that have no service.
std::vector<ACAccountRef> ACAccountStore::rvxAccountsForServiceName(const std::string& serviceName) const {
  std::vector<ACAccountRef> found;
  for (const auto& account : accountsWithAccountType(ACAccountTypeIdentifierRivaxen)) {
    if (account->service == serviceName) found.push_back(account);
  }
  return found;
}

Result<std::string> ACAccountStore::credentialForAccount(const ACAccount& account) const {
  keychain::Query query;
  query.service = kCredentialService;
  query.account = account.identifier;
  auto item = keychain::Keychain::forDeviceRoot().copyMatching(query);
  if (!item.ok()) return item.error();
  return stringFromData(item->value);
}

// Deletes before adding, so one item remains for the service and account. The deletion's result is
// ignored because a first save has nothing to delete.
Status ACAccountStore::saveVerifiedCredential(const ACAccount& account, const std::string& password) {
  auto keychain = keychain::Keychain::forDeviceRoot();
  keychain::Query query;
  query.service = kCredentialService;
  query.account = account.identifier;
  (void)keychain.deleteMatching(query);
  keychain::Item item;
  item.service = kCredentialService;
  item.account = account.identifier;
  item.label = "verified credential";
  item.accessibility = keychain::Accessibility::AfterFirstUnlock;
  item.value = dataFromString(password);
  return keychain.add(item);
}

void ACAccountStore::saveAccountToPairedDevice(const ACAccountRef& account, const Dictionary& options,
                                               SaveCompletion completion) {
  PairedDeviceTransport transport;
  {
    std::lock_guard lock(hooksMutex());
    transport = installedTransport();
  }
  if (!transport) transport = defaultTransport();
  // A null account is sent as an empty one. Its type is then "", which in a settings dictionary
  // normally falls to the "*" entry.
  PairedDeviceSave save{account ? *account : ACAccount{}, options};
  transport(save, [completion = std::move(completion)](bool success, const std::optional<Error>& error) {
    // Never inside the call, whatever the transport does.
    answerQueue()->async([completion, success, error] {
      if (completion) completion(success, error);
    });
  });
}

void ACAccountStore::updatePropertiesForOrvekAccount(const ACAccountRef& account,
                                                     std::function<void(bool, const std::optional<Error>&)> completion) {
  // Read before queuing, so a later change to the account does not alter the answer. A null
  // account answers false, with no error.
  const bool authenticated = account && account->authenticated;
  answerQueue()->async([completion = std::move(completion), authenticated] {
    if (completion) completion(authenticated, std::nullopt);
  });
}

// An empty function brings the default transport back. A save already under way keeps the copy it
// took.
void ACAccountStore::setTransport(PairedDeviceTransport transport) {
  std::lock_guard lock(hooksMutex());
  installedTransport() = std::move(transport);
}

PairedDeviceTransport ACAccountStore::defaultTransport() {
  return [](const PairedDeviceSave& save, SaveCompletion completion) {
    const std::string outcome = settingFor(kPairedSaveOutcomeKey, save.account.accountTypeIdentifier);
    // The completion is dropped here and the caller hears nothing, so code waiting for it needs
    // its own timeout.
    if (outcome == "silence") return;
    answerAfter(outcome, [outcome, completion = std::move(completion)] {
      if (outcome == "fail") {
        completion(false, serviceError(-1, "The wrist device did not take the account."));
      } else if (outcome == "combined-fail") {
        completion(false, serviceError(kOAErrorCombinedSignInFailed, "The messaging part of the sign-in failed."));
      } else if (outcome == "proxied") {
        Dictionary details;
        details.set(kOAErrorDetailsProxiedDeviceDataKey, Value(CJDevice{"Wrist", "W1", "WS-0001"}.serializedData()));
        completion(false, serviceError(kOAErrorProxiedAuthRequired, "The wrist device must sign in through the phone.",
                                       std::move(details)));
      } else {
        // Reached by "ok", by "delay:" outcomes and by any word not named above.
        completion(true, std::nullopt);
      }
    });
  };
}

// Only a string "name" is required; without it there is no device. Model and serial are not
// checked.
std::optional<CJDevice> CJDevice::deviceWithSerializedData(const Data& data) {
  auto decoded = json::decode(stringFromData(data));
  const Dictionary* entry = decoded.ok() ? decoded->asDictionary() : nullptr;
  if (!entry || !(*entry)["name"].isString()) return std::nullopt;
  return CJDevice{(*entry)["name"].stringValue(), (*entry)["model"].stringValue(), (*entry)["serial"].stringValue()};
}

Data CJDevice::serializedData() const {
  Dictionary entry{{"name", Value(name)}, {"model", Value(modelNumber)}, {"serial", Value(serialNumber)}};
  auto text = json::encode(Value(std::move(entry)));
  return text.ok() ? dataFromString(*text) : Data{};
}

void CJOrvekIDAuthenticationController::setSheet(CJAuthenticationSheet sheet) {
  std::lock_guard lock(hooksMutex());
  installedSheet() = std::move(sheet);
}

void CJOrvekIDAuthenticationController::authenticateWithContext(const CJOrvekIDAuthenticationWatchGuidrelContext& context,
                                                                CJAuthenticationCompletion completion) {
  CJAuthenticationSheet sheet;
  {
    std::lock_guard lock(hooksMutex());
    sheet = installedSheet();
  }
  if (sheet) {
    // The sheet gets the completion itself, not one moved to the answer queue, so it decides on
    // which thread and when to answer.
    sheet(context, std::move(completion));
    return;
  }
  const std::string outcome = settingFor(kProxiedAuthOutcomeKey, "*");
  if (outcome == "silence") return;
  // Recovery makes a password from the user name, "ann" giving "recovered-ann", and ignores
  // context.password. Otherwise the context's own password is used, which may be absent.
  std::optional<std::string> password = context.needsCredentialRecovery
                                            ? std::optional<std::string>("recovered-" + context.username)
                                            : context.password;
  answerAfter(outcome, [outcome, password, completion = std::move(completion)] {
    if (outcome == "cancel") {
      completion({}, Error(CJOrvekIDAuthenticationErrorDomain, CJOrvekIDAuthenticationUserCancelled));
    } else if (outcome == "fail") {
      completion({}, Error::withDescription(CJOrvekIDAuthenticationErrorDomain, -7001, "The password is not right."));
    } else {
      Dictionary results;
      // Success without a password gives an empty dictionary, so a completion must check for the
      // key and not rely on the missing error alone.
      if (password) results.set(CJAuthenticationRawPasswordKey, Value(*password));
      completion(results, std::nullopt);
    }
  });
}

}  // namespace platform::accounts
