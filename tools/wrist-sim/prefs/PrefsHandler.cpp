/*
 * Keeps a small preference store in step with the phone in both directions. An incoming message is
 * wrapped in an envelope, decoded by the endpoint and merged by apply(), while a local change goes
 * through sendChange(), which stores it and then sends it. Both work on copies, write those to
 * disk and only then replace the members, so memory does not run ahead of the file. The store is
 * loaded on first use, and one mutex guards it together with the command settings.
 */
#include "tools/wrist-sim/prefs/PrefsHandler.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"

namespace wristsim {
namespace {

namespace fs = std::filesystem;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// Enough to know an entry that comes again after a lost acknowledgement.
constexpr std::size_t kAppliedKept = 4096;

// Written by saveLocked() and looked up by loadLocked(). If one is renamed, that part of an
// existing store loads as empty, without an error.
constexpr const char* kDomainsKey = "domains";
constexpr const char* kAppliedKey = "applied";
constexpr const char* kCountsKey = "counts";

constexpr const char* kPrelaunchDomain = "com.orvek.Wendril.Prelaunch";

// Dates, data and identifiers have no JSON form: printed as text, so a dictionary that
// holds one still shows the rest of what the watch got.
Value printable(const Value& value) {
  if (auto date = value.asDate()) return Value("date:" + std::to_string(date->secondsSinceReferenceDate));
  if (auto uuid = value.asUuid()) return Value("uuid:" + uuid->string());
  // Only the size is shown: 12 bytes of data print as "data:12 bytes".
  if (const auto* data = value.asData()) return Value("data:" + std::to_string(data->size()) + " bytes");
  // Lists and dictionaries are rebuilt item by item, because a date or identifier may sit at any
  // depth and would keep the whole value from being encoded.
  if (const Array* list = value.asArray()) {
    Array out;
    for (const Value& item : *list) out.push_back(printable(item));
    return Value(std::move(out));
  }
  if (const Dictionary* dictionary = value.asDictionary()) {
    Dictionary out;
    for (const auto& [key, item] : *dictionary) out.set(key, printable(item));
    return Value(std::move(out));
  }
  return value;
}

}  // namespace

// Needs mutex_ held. It does its work once; later calls return at the first line, so each entry
// point can call it freely before touching the members.
void PrefsHandler::loadLocked() {
  if (loaded_) return;
  // Set before anything can fail: a missing or damaged file is not tried again, and the device
  // goes on with an empty store. From here on the `store` command is refused too.
  loaded_ = true;
  if (!store_) store_ = platform::files::devicePath("/wrist-sim/prefs");
  (void)platform::files::createDirectory(*store_, platform::files::Intermediates::Create);
  // A device killed in the middle of a save leaves its temporary behind; the store itself
  // is the old one or the new one, whole. Only this device writes here, and it has written
  // nothing yet.
  platform::files::removeAtomicWriteTemporaries(*store_);
  auto bytes = platform::files::readFile(*store_ / "store.plist");
  if (!bytes) return;
  auto decoded = platform::plist::decode(*bytes);
  const Dictionary* top = decoded ? decoded->asDictionary() : nullptr;
  // Bytes that do not decode and a property list whose top is no dictionary are treated alike. The
  // file is moved aside rather than left in place, where the next save would replace it.
  if (!top) {
    auto aside = platform::files::setAsideDamagedFile(*store_ / "store.plist");
    std::fprintf(stderr, "wrist-sim: the prefs store is damaged; set aside%s\n", aside ? "" : " (failed)");
    return;
  }
  // Each part is taken on its own, so a store that lacks one, or holds it with another type, still
  // gives the others.
  if (const Dictionary* domains = top->get(kDomainsKey).asDictionary()) domains_ = *domains;
  if (const Dictionary* counts = top->get(kCountsKey).asDictionary()) counts_ = *counts;
  if (const Array* applied = top->get(kAppliedKey).asArray())
    for (const Value& id : *applied)
      if (const std::string* text = id.asString()) applied_.push_back(*text);
}

// Takes the state to write as arguments instead of reading the members, so a caller can save a
// candidate state first and adopt it only on success. Needs store_ set, which loadLocked() sees
// to. False means that the encoding, the folder or the write failed.
bool PrefsHandler::saveLocked(const Dictionary& domains, const std::vector<std::string>& applied,
                              const Dictionary& counts) {
  Array ids;
  for (const auto& id : applied) ids.emplace_back(id);
  Dictionary top{{kDomainsKey, Value(domains)}, {kAppliedKey, Value(std::move(ids))}, {kCountsKey, Value(counts)}};
  auto bytes = platform::plist::encode(Value(std::move(top)), platform::plist::Format::Binary);
  if (!bytes) return false;
  if (!platform::files::createDirectory(*store_, platform::files::Intermediates::Create)) return false;
  return platform::files::writeAtomically(*store_ / "store.plist", *bytes, platform::files::DataProtection::None).ok();
}

// The caller must hold mutex_ already, as apply() and control() do. Locking it here would
// deadlock, since std::mutex is not recursive.
std::string PrefsHandler::sendChange(const std::shared_ptr<Outbox>& outbox, const std::string& domain,
                                     const std::string& key, const Value& value, const std::string& pairingID) {
  if (!outbox) return {};
  // The device holds what it changed itself before it tells the phone: a device that sent
  // a key and lost it would differ from the phone that took it.
  loadLocked();
  // Edits a copy: if the save fails, domains_ still matches the file and nothing is sent.
  Dictionary domains = domains_;
  const Dictionary* current = domains.get(domain).asDictionary();
  Dictionary values = current ? *current : Dictionary{};
  values.set(key, value);
  domains.set(domain, Value(std::move(values)));
  // The identifiers and counts go in unchanged, because `applied=` counts what came from the phone
  // and not the device's own changes.
  if (!saveLocked(domains, applied_, counts_)) {
    std::fprintf(stderr, "wrist-sim: cannot keep its own change of %s %s\n", domain.c_str(), key.c_str());
    return {};
  }
  domains_ = std::move(domains);
  platform::prefsync::ZPSSyncEntry entry;
  // A fresh identifier for each change, so two writes of the same key are two separate entries.
  entry.identifier = platform::Uuid::random().string();
  entry.pairingID = pairingID;
  entry.domain = domain;
  entry.values.set(key, value);
  // The change is stored by now and stays so, even if the encoding or the send gives no
  // identifier.
  auto bytes = platform::plist::encode(Value(entry.toDictionary()), platform::plist::Format::Binary);
  if (!bytes) return {};
  SendParameters parameters;
  parameters.payloadKind = platform::messaging::wire::PayloadKind::Message;
  parameters.wantsClientAck = true;
  return outbox->send(kPrefsService, 0, std::move(*bytes), parameters);
}

PrefsHandler::PrefsHandler()
    : endpoint_(std::make_shared<platform::messaging::peer::Endpoint<platform::prefsync::ZPSPeerProtocol>>(
          platform::messaging::peer::Side::Device, nullptr)) {
  using P = platform::prefsync::ZPSPeerProtocol;
  // The handler gets only the decoded entry, so the way back to the phone comes from outbox_,
  // which handleMessage() sets around the delivery.
  endpoint_->on(P::kEntry, [this](platform::messaging::peer::RequestFor<P::kEntry>,
                                  const platform::prefsync::ZPSSyncEntry& entry) { apply(entry, outbox_); });
}

void PrefsHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.isResponse) return;
  // The link carries no type: everything the phone sends on the service is an entry.
  platform::messaging::peer::Envelope envelope;
  // Filled in by hand with the one type this service binds, since the endpoint picks the handler
  // by type.
  envelope.type = platform::prefsync::ZPSPeerProtocol::kEntry.type;
  envelope.payload = message.payload;
  envelope.identifier = message.identifier;
  // Valid only during receive() below and cleared after it, so that no handler holds on to the
  // outbox of an earlier message.
  outbox_ = outbox;
  // The only message it takes is bound: one not taken did not decode.
  if (!endpoint_->receive(envelope)) std::fprintf(stderr, "wrist-sim: a keyed sync that does not decode; ignored\n");
  outbox_ = nullptr;
}

// Runs inside receive(), on the entry just decoded. It takes mutex_ for its whole length,
// including the pre-launch answers at the end.
void PrefsHandler::apply(const platform::prefsync::ZPSSyncEntry& received, const std::shared_ptr<Outbox>& outbox) {
  const platform::prefsync::ZPSSyncEntry* entry = &received;
  std::lock_guard lock(mutex_);
  loadLocked();
  // Opened after loadLocked(), which settles store_ and creates the folder.
  std::ofstream journal(*store_ / "journal", std::ios::app);
  if (std::find(applied_.begin(), applied_.end(), entry->identifier) != applied_.end()) {
    journal << "again " << entry->identifier << "\n";
    return;
  }
  // Domains, identifiers and counts all change as copies. If the save fails, the identifier is not
  // remembered either, so the same entry arriving again is applied in full and not taken for a
  // repeat.
  Dictionary domains = domains_;
  const Dictionary* current = domains.get(entry->domain).asDictionary();
  Dictionary values = current ? *current : Dictionary{};
  for (const auto& [key, value] : entry->values) values.set(key, value);
  // Removals come after the sets: a key that an entry both sets and removes ends up absent.
  for (const auto& key : entry->removed) values.erase(key);
  domains.set(entry->domain, Value(std::move(values)));
  std::vector<std::string> applied = applied_;
  applied.push_back(entry->identifier);
  // One entry is added at a time, so dropping one is enough to hold the limit: the 4097th
  // identifier pushes out the oldest.
  if (applied.size() > kAppliedKept) applied.erase(applied.begin());
  Dictionary counts = counts_;
  const std::int64_t taken = static_cast<std::int64_t>(entry->values.size() + entry->removed.size());
  // Counts changes, not distinct keys. An entry that sets two keys and removes one takes a domain
  // from 5 to 8, and setting the same key again adds to it again.
  counts.set(entry->domain, Value(counts.get(entry->domain).asInt64().value_or(0) + taken));
  // Kept before the handler returns, so before the phone hears the entry was taken in.
  if (!saveLocked(domains, applied, counts)) {
    std::fprintf(stderr, "wrist-sim: cannot keep the keyed sync %s\n", entry->identifier.c_str());
    return;
  }
  // Must come before the pre-launch answers below: sendChange() starts from these members and
  // saves them, so with the old ones it would write a store that lacks this entry.
  domains_ = std::move(domains);
  applied_ = std::move(applied);
  counts_ = std::move(counts);
  // Journalled only after the save, so a "set" or "remove" line stands for a change that is on
  // disk.
  for (const auto& [key, value] : entry->values)
    journal << "set " << entry->identifier << " " << entry->domain << " " << key << "\n";
  for (const auto& key : entry->removed)
    journal << "remove " << entry->identifier << " " << entry->domain << " " << key << "\n";
  // The phone opened a pre-launch phase: the device runs it at once and says so.
  if (entry->domain == kPrelaunchDomain && entry->values.get("StartDate").asDouble() && prelaunchAnswers_) {
    (void)sendChange(outbox, kPrelaunchDomain, "Progress", Value(0.5), "");
    (void)sendChange(outbox, kPrelaunchDomain, "EndDate", Value(platform::Date::now().secondsSinceReferenceDate), "");
  }
}

// Returns a copy made under the lock, so the caller can read it while messages go on arriving.
platform::Dictionary PrefsHandler::domains() {
  std::lock_guard lock(mutex_);
  loadLocked();
  return domains_;
}

// The forms are told apart by word count as well as by first word. A single word is taken as a
// domain, even "store" or "prelaunch".
std::optional<std::string> PrefsHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Prefs) return std::nullopt;
  const auto& words = command.arguments;
  std::lock_guard lock(mutex_);
  if (words.size() == 2 && words[0] == "prelaunch") {
    if (words[1] != "auto" && words[1] != "silent") return "error prefs prelaunch needs auto or silent";
    prelaunchAnswers_ = words[1] == "auto";
    return "ok prelaunch=" + words[1];
  }
  if ((words.size() == 4 || words.size() == 5) && words[0] == "write") {
    auto value = platform::json::decode(words[3]);
    if (!value) return "error prefs write needs a JSON value";
    const std::string sent = sendChange(outbox, words[1], words[2], *value, words.size() == 5 ? words[4] : "");
    return sent.empty() ? std::string("error the link is down") : "ok sent=" + sent;
  }
  if (words.size() == 2 && words[0] == "store") {
    // Moving the folder after loading would leave the members holding one store's contents while
    // saves went to another.
    if (loaded_) return "error the prefs store is in use already";
    store_ = fs::path(words[1]);
    return "ok";
  }
  if (words.size() != 1) return "error prefs needs DOMAIN (or store DIR)";
  loadLocked();
  const Dictionary* values = domains_.get(words[0]).asDictionary();
  // A domain the device does not hold answers count=0 and is no error.
  std::vector<std::string> keys = values ? values->keys() : std::vector<std::string>{};
  std::sort(keys.begin(), keys.end());
  std::string answer = "ok count=" + std::to_string(keys.size()) +
                       " applied=" + std::to_string(counts_.get(words[0]).asInt64().value_or(0));
  for (const auto& key : keys) {
    auto json = platform::json::encode(printable(values->get(key)));
    // A value that has no JSON form even after printable() shows as "?", so the other keys are
    // still listed.
    answer += " " + key + "=" + (json ? *json : std::string("?"));
  }
  return answer;
}

}  // namespace wristsim
