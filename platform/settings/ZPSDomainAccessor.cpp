#include "platform/settings/ZPSDomainAccessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/FramedRecords.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry/RegistryNames.h"

namespace platform::settings {
namespace {

std::mutex providerMutex;
// Never destroyed: an app that ends after the static objects were destroyed (one held by a
// static of its own) still clears its provider on the way out.
std::function<std::optional<ZPSDevice>()>& providerSlot() {
  static auto* provider = new std::function<std::optional<ZPSDevice>()>;
  return *provider;
}

std::optional<ZPSDevice> activeDevice() {
  std::function<std::optional<ZPSDevice>()> provider;
  {
    std::lock_guard lock(providerMutex);
    provider = providerSlot();
  }
  return provider ? provider() : std::nullopt;
}

const log::Logger& logger() { return log::Logger::get("com.orvek.settings", "synced"); }

// Earlier releases kept a device's copy of a domain in the user-defaults domain
// "<domain>@<PAIRING-ID>", where the synced-preferences service never looked. Its values
// move into the synced file once per process and file; a key the synced file holds (the
// device's own value, or one written since) wins, and the old domain goes only after
// the synced file took every value, so a kill in between repeats the carry-over alone.
void carryOverFormerCopy(const SyncedDomainAccessor& synced) {
  static std::mutex mutex;
  static std::set<std::string> done;
  std::lock_guard lock(mutex);
  if (!done.insert(synced.path().string()).second) return;
  const std::string former = synced.domain() + "@" + synced.pairingID();
  const std::filesystem::path path = UserDefaults::pathForDomain(former);
  std::error_code error;
  if (path.empty() || !std::filesystem::exists(path, error)) return;
  UserDefaults& defaults = UserDefaults::shared();
  (void)defaults.synchronize(former);
  Dictionary values;
  for (const std::string& key : defaults.copyKeyList(former)) values.set(key, defaults.copyAppValue(key, former));
  // One key at a time, each only where the synced file has none; a kill between two
  // leaves the earlier domain in place, and the next carry-over sets the rest.
  (void)synced.synchronize();
  for (const auto& [key, value] : values) {
    if (!synced.copyValue(key).isNull()) continue;
    if (Status added = synced.setValue(key, value); !added) {
      logger().error("The earlier copy of %{public}@ was not carried over: %{public}@", synced.domain(),
                     added.error().localizedDescription());
      done.erase(synced.path().string());
      return;
    }
  }
  std::filesystem::remove(path, error);
  logger().log("Carried %{public}@ over to its synced file (%{public}@ keys)", synced.domain(),
               std::to_string(values.keys().size()));
}

// A key written to a device's copy (or to a phone domain that is synced) stays marked
// unsent, with the value written, until the synced-preferences service has taken a keyed
// sync of that value: a process killed between the write and the request (or a request the
// service never took) leaves the mark, and the next start sends the key then, unless the
// domain no longer holds the marked value (the write never landed, or the device changed
// the key since). The marks of a domain are <pairing data store>/SyncedPrefsUnsent/
// <domain>.unsent (".unsent-phone" for a phone domain), beside the synced files and not
// among them. A mark is {"value": [value] or [] for a removal, "entry": identifier}.
//
// The identifier is that of the keyed sync that carries (or will carry) the key: the keys
// written one after another up to a request share one, which the request then uses, so a
// request asked again after a kill goes under the identifier of the first and the service
// and the device take it once. A request that carries only some keys of an identifier, or
// keys of several, first gives its keys an identifier of its own.
std::mutex unsentMutex;
constexpr const char* kUnsentExtension = ".unsent";
constexpr const char* kUnsentPhoneExtension = ".unsent-phone";
constexpr const char* kMarkValueKey = "value";
constexpr const char* kMarkEntryKey = "entry";

using Source = ZPSJournalEntry::Source;

std::filesystem::path unsentFolder(const ZPSDevice& device) {
  return std::filesystem::path(device.pairingDataStorePath) / "SyncedPrefsUnsent";
}

std::filesystem::path unsentPath(const ZPSDevice& device, const std::string& domain, Source source) {
  return unsentFolder(device) / (domain + (source == Source::SyncedCopy ? kUnsentExtension : kUnsentPhoneExtension));
}

Value unsentMark(const Value& value) { return value.isNull() ? Value(Array{}) : Value(Array{value}); }

struct Mark {
  Value value;  // unsentMark() of the value written
  std::string entry;
};

// Marks of earlier releases are the bare value form, without an identifier.
Mark markFrom(const Value& stored) {
  if (const Dictionary* mark = stored.asDictionary()) {
    return {mark->get(kMarkValueKey), mark->get(kMarkEntryKey).stringValue("")};
  }
  return {stored, {}};
}

Value markValue(const Mark& mark) {
  return Value(Dictionary{{kMarkValueKey, mark.value}, {kMarkEntryKey, Value(mark.entry)}});
}

// The identifier the next writes of a marks file share, until a request takes them.
std::map<std::string, std::string>& openEntries() {
  static std::map<std::string, std::string> entries;
  return entries;
}

Dictionary readUnsent(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return {};
  auto bytes = files::readFile(path);
  auto decoded = bytes.ok() ? plist::decode(*bytes) : Result<Value>(bytes.error());
  if (decoded.ok()) {
    if (const Dictionary* marks = decoded->asDictionary()) return *marks;
  }
  // Marks that do not read are dropped: the keys they named are as the copy holds them.
  logger().error("The unsent keys of %{public}@ do not read; they are dropped", path.filename().string());
  std::filesystem::remove(path, error);
  return {};
}

void writeUnsent(const std::filesystem::path& path, const Dictionary& marks) {
  std::error_code error;
  if (marks.empty()) {
    std::filesystem::remove(path, error);
    std::filesystem::remove(path.parent_path(), error);  // only when no other domain has marks
    return;
  }
  std::filesystem::create_directories(path.parent_path(), error);
  auto bytes = plist::encode(Value(marks), plist::Format::Binary);
  Status written = bytes.ok() ? files::writeAtomically(path, *bytes, files::DataProtection::None) : Status(bytes.error());
  if (!written) {
    logger().error("The unsent keys of %{public}@ were not kept: %{public}@", path.filename().string(),
                   written.error().localizedDescription());
  }
}

void markUnsent(const ZPSDevice& device, const std::string& domain, Source source,
                const std::vector<std::pair<std::string, Value>>& values) {
  std::lock_guard lock(unsentMutex);
  const auto path = unsentPath(device, domain, source);
  std::string& entry = openEntries()[path.string()];
  if (entry.empty()) entry = Uuid::random().string();
  Dictionary marks = readUnsent(path);
  for (const auto& [key, value] : values) marks.set(key, markValue({unsentMark(value), entry}));
  writeUnsent(path, marks);
}

// The identifier of a request for these keys (see above); the keys' marks name it once this
// returns.
std::string entryForRequest(const ZPSDevice& device, const std::string& domain, Source source,
                            const std::vector<std::string>& keys) {
  std::lock_guard lock(unsentMutex);
  const auto path = unsentPath(device, domain, source);
  openEntries().erase(path.string());  // later writes go in a request of their own
  Dictionary marks = readUnsent(path);
  std::set<std::string> entries;
  for (const auto& key : keys) {
    if (const Value* mark = marks.find(key)) entries.insert(markFrom(*mark).entry);
  }
  if (entries.empty()) return Uuid::random().string();
  if (entries.size() == 1 && !entries.begin()->empty()) {
    const std::string entry = *entries.begin();
    bool whole = true;
    for (const auto& [key, mark] : marks) {
      if (markFrom(mark).entry == entry && std::find(keys.begin(), keys.end(), key) == keys.end()) whole = false;
    }
    if (whole) return entry;
  }
  const std::string entry = Uuid::random().string();
  for (const auto& key : keys) {
    if (const Value* mark = marks.find(key)) marks.set(key, markValue({markFrom(*mark).value, entry}));
  }
  writeUnsent(path, marks);
  return entry;
}

// The service took these values under `entry`: their marks go, unless a later write marked
// them again.
void clearSent(const ZPSDevice& device, const std::string& domain, Source source, const std::string& entry,
               const Dictionary& values, const std::vector<std::string>& removed) {
  std::lock_guard lock(unsentMutex);
  const auto path = unsentPath(device, domain, source);
  Dictionary marks = readUnsent(path);
  bool changed = false;
  auto clear = [&](const std::string& key, const Value& sent) {
    const Value* stored = marks.find(key);
    if (!stored) return;
    const Mark mark = markFrom(*stored);
    if (mark.value == unsentMark(sent) && (mark.entry.empty() || mark.entry == entry)) {
      changed = marks.erase(key) || changed;
    }
  };
  for (const auto& [key, value] : values) clear(key, value);
  for (const auto& key : removed) clear(key, Value());
  if (changed) writeUnsent(path, marks);
}

// The values of the keys as the domain holds them now, other processes' writes taken in
// first; false when the domain cannot be read here.
bool currentValues(const ZPSDevice& device, std::string_view domain, Source source, const std::vector<std::string>& keys,
                   Dictionary& values, std::vector<std::string>& removed) {
  if (source == Source::SyncedCopy) {
    ZPSDomainAccessor accessor{std::string(domain), device};
    if (accessor.storagePath().empty()) return false;
    (void)accessor.synchronize();
    for (const auto& key : keys) {
      Value value = accessor.objectForKey(key);
      if (value.isNull()) removed.push_back(key);
      else values.set(key, std::move(value));
    }
    return true;
  }
  if (!UserDefaults::isValidDomainName(domain)) return false;
  (void)UserDefaults::shared().synchronize(domain);
  for (const auto& key : keys) {
    Value value = UserDefaults::shared().copyAppValue(key, domain);
    if (value.isNull()) removed.push_back(key);
    else values.set(key, std::move(value));
  }
  return true;
}

// ---- Settings written through SyncedSetting: one flushed journal record a write
//
// The journal and the sync service's outbox each keep one thing: the journal holds a write of
// this process until the service has taken it, the outbox holds what the service took until
// the wrist device acknowledged it.
//
// A setting's write appends one record to <pairing data store>/SyncedPrefsUnsent/
// <domain>.unsent-journal and flushes it: the values written, what they replaced, the
// identifier of the keyed sync that carries them and the machine's boot identifier. The
// record is the write's unsent mark and its durable copy at once, and the write's only
// flush: the synced file is then replaced without a flush of its own (a crash leaves it old
// or new). The service's answer adds a "taken" record, unflushed: one lost to a power cut
// only has the keys sent again under the same identifier, which the service and the device
// take once. A journal with nothing unsent left goes after a moment without writes, the
// synced file flushed first, so that changes made one after another append to one file
// instead of making a file each, and the synced file is flushed once for them all.
//
// At the next launch each record without a taken record is sent again under its identifier:
// a key the synced file holds as written goes as it is; one whose file still holds the value
// it replaced was either never replaced (the process ended before it) or replaced and lost
// to a power cut. The boot identifier tells which: within the boot that wrote the record
// nothing written is lost, so the change never happened and is dropped; after a reboot the
// flushed record is the change, which is written again first. A key that holds anything else
// was changed since, by the wrist device, and is dropped. A taken write whose synced file
// lost the replacement to a power cut is written again too (the watch has it already).
// Without a boot identifier a write flushes a second, "applied" record once the file was
// replaced, which says the same.
//
// Framing: each record is a 4-byte big-endian length and a binary property list. A record
// cut short by a crash ends the journal; the next append cuts it away.
constexpr const char* kJournalExtension = ".unsent-journal";
constexpr const char* kJournalEntryKey = "entry";
constexpr const char* kJournalValuesKey = "values";
constexpr const char* kJournalRemovedKey = "removed";
constexpr const char* kJournalPreviousKey = "previous";
constexpr const char* kJournalTakenKey = "taken";
constexpr const char* kJournalAppliedKey = "applied";
constexpr const char* kJournalBootKey = "boot";
// Past this size an append first rewrites the journal with only what is unsent.
constexpr std::uint64_t kJournalCompactBytes = 64 * 1024;
constexpr double kJournalIdleSeconds = 2.0;

struct JournalWrite {
  std::string entry;
  Dictionary values;
  std::vector<std::string> removed;
  Dictionary previous;  // key -> unsentMark() of the value it replaced
  std::string boot;      // the boot identifier when it was written; empty when unknown
  bool applied = false;  // the write returned
  bool taken = false;    // the service answered
};

struct JournalContent {
  std::vector<JournalWrite> writes;  // in the order written, taken ones too
  bool anyUnsent() const {
    return std::any_of(writes.begin(), writes.end(), [](const JournalWrite& w) { return !w.taken; });
  }
  std::uint64_t validBytes = 0;
  std::optional<Error> unreadable;
};

std::filesystem::path journalPath(const ZPSDevice& device, const std::string& domain) {
  return unsentFolder(device) / (domain + kJournalExtension);
}

std::mutex journalMutex;
struct JournalState {
  std::uint64_t size = 0;     // after this process's last append
  std::uint64_t appends = 0;  // so an idle removal sees a write made since it was planned
};
std::map<std::string, JournalState>& journalStates() {
  static std::map<std::string, JournalState> states;
  return states;
}

// The synced file whose writes the journal keeps.
std::filesystem::path syncedFileOf(const std::filesystem::path& journal) {
  auto synced = SyncedDomainAccessor::make(journal.stem().string(), {}, journal.parent_path().parent_path());
  return synced ? synced->path() : std::filesystem::path();
}

std::mutex bootMutex;
std::optional<std::string>& bootSlot() {
  static std::optional<std::string> boot;
  return boot;
}

// The kernel's identifier of this boot, read once; empty when it cannot be read.
std::string currentBoot() {
  std::lock_guard lock(bootMutex);
  if (!bootSlot()) {
    auto bytes = files::readFile("/proc/sys/kernel/random/boot_id");
    std::string boot = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
    bootSlot() = boot;
  }
  return *bootSlot();
}

// Whether the file may have lost the write's replacement: it returned (an earlier form's
// note), or a reboot came since it was kept.
bool mayHaveLostReplacement(const JournalWrite& write) {
  if (write.applied) return true;
  return !write.boot.empty() && write.boot != currentBoot();
}

Dictionary journalRecord(const JournalWrite& write) {
  Array removed;
  for (const auto& key : write.removed) removed.emplace_back(key);
  Dictionary record{{kJournalEntryKey, Value(write.entry)},
                    {kJournalValuesKey, Value(write.values)},
                    {kJournalRemovedKey, Value(std::move(removed))},
                    {kJournalPreviousKey, Value(write.previous)}};
  if (!write.boot.empty()) record.set(kJournalBootKey, Value(write.boot));
  return record;
}

JournalContent parseJournal(const Data& bytes) {
  JournalContent content;
  std::size_t at = 0;
  while (auto framed = plist::nextFramedRecord(bytes, at)) {
    const Dictionary* record = framed->record ? &*framed->record : nullptr;
    if (!record) break;
    if (const std::string* taken = record->get(kJournalTakenKey).asString()) {
      for (JournalWrite& w : content.writes) {
        if (w.entry == *taken) w.taken = true;
      }
    } else if (const std::string* applied = record->get(kJournalAppliedKey).asString()) {
      for (JournalWrite& w : content.writes) {
        if (w.entry == *applied) w.applied = true;
      }
    } else {
      JournalWrite write;
      write.entry = record->get(kJournalEntryKey).stringValue("");
      if (const Dictionary* values = record->get(kJournalValuesKey).asDictionary()) write.values = *values;
      if (const Array* removed = record->get(kJournalRemovedKey).asArray()) {
        for (const Value& key : *removed) {
          if (const std::string* name = key.asString()) write.removed.push_back(*name);
        }
      }
      if (const Dictionary* previous = record->get(kJournalPreviousKey).asDictionary()) write.previous = *previous;
      write.boot = record->get(kJournalBootKey).stringValue("");
      if (write.entry.empty()) break;
      content.writes.push_back(std::move(write));
    }
    at = framed->next;
  }
  content.validBytes = at;
  return content;
}

JournalContent readJournal(const std::filesystem::path& path) {
  auto bytes = files::readFile(path);
  if (!bytes) {
    JournalContent content;
    if (bytes.error().code() != files::kErrorNotFound) content.unreadable = bytes.error();
    return content;
  }
  return parseJournal(*bytes);
}

Status journalError(const std::filesystem::path& path, int err, const std::string& what) {
  return Error::withDescription(files::kErrorDomain, files::kErrorIO,
                                what + " " + path.string() + ": " + std::system_category().message(err));
}

// Appends one record; `flushed`, it is on disk when this returns. The caller holds journalMutex.
Status appendJournal(const std::filesystem::path& path, const Dictionary& record, bool flushed) {
  const Data frame = plist::framedRecord(record);
  if (frame.empty()) {
    return Error::withDescription(UserDefaults::kErrorDomain, UserDefaults::kErrorUnsupportedValue,
                                  "A property list cannot hold one of the values");
  }
  bool created = false, folderMade = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    std::error_code error;
    folderMade = std::filesystem::create_directories(path.parent_path(), error);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  }
  if (fd < 0) return journalError(path, errno, "Cannot open the unsent journal");
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return journalError(path, err, "Cannot read the size of the unsent journal");
  }
  JournalState& state = journalStates()[path.string()];
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (!created && (size != state.size || size > kJournalCompactBytes)) {
    // Another process wrote it, a crash cut a record short, or it grew long: read it to find
    // where the records end and what is still unsent.
    JournalContent content = readJournal(path);
    if (content.unreadable) {
      ::close(fd);
      return *content.unreadable;
    }
    // Taken writes go from the journal only once the synced file holding them is flushed.
    if (content.validBytes > kJournalCompactBytes && files::flushFile(syncedFileOf(path)).ok()) {
      Data compact;
      for (const auto& write : content.writes) {
        if (write.taken) continue;
        Data one = plist::framedRecord(journalRecord(write));
        if (write.applied) {
          const Data applied = plist::framedRecord(Dictionary{{kJournalAppliedKey, Value(write.entry)}});
          one.insert(one.end(), applied.begin(), applied.end());
        }
        compact.insert(compact.end(), one.begin(), one.end());
      }
      ::close(fd);
      if (Status rewritten = files::writeAtomically(path, compact, files::DataProtection::None); !rewritten) {
        return rewritten;
      }
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return journalError(path, errno, "Cannot open the unsent journal");
      size = compact.size();
    } else if (content.validBytes < size) {
      if (::ftruncate(fd, static_cast<off_t>(content.validBytes)) != 0) {
        const int err = errno;
        ::close(fd);
        return journalError(path, err, "Cannot cut a broken record off the unsent journal");
      }
      size = content.validBytes;
    }
  }
  std::size_t written = 0;
  while (written < frame.size()) {
    const ssize_t n = ::pwrite(fd, frame.data() + written, frame.size() - written, static_cast<off_t>(size + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      (void)::ftruncate(fd, static_cast<off_t>(size));
      ::close(fd);
      return journalError(path, err, "Cannot write the unsent journal");
    }
    written += static_cast<std::size_t>(n);
  }
  if (flushed && ::fdatasync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return journalError(path, err, "Cannot flush the unsent journal");
  }
  ::close(fd);
  // A new file (and a new folder) is durable once the folder that names it is.
  if (flushed && folderMade) (void)files::flushFile(path.parent_path());
  if (flushed && created) (void)files::flushFile(path);
  state.size = size + frame.size();
  ++state.appends;
  return platform::ok();
}

dispatch::Queue& journalQueue() {
  static std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("com.orvek.settings.synced.journal");
  return *queue;
}

// Once no write came for a moment, a journal with nothing unsent goes (and its folder, when
// no other domain has marks).
void removeJournalWhenIdle(const std::filesystem::path& path) {
  std::uint64_t appends = 0;
  {
    std::lock_guard lock(journalMutex);
    appends = journalStates()[path.string()].appends;
  }
  journalQueue().after(kJournalIdleSeconds, [path, appends] {
    std::lock_guard lock(journalMutex);
    auto it = journalStates().find(path.string());
    if (it == journalStates().end() || it->second.appends != appends) return;
    JournalContent content = readJournal(path);
    if (content.unreadable || content.anyUnsent()) return;
    // The journal holds the taken writes' only flushed copy until the synced file is flushed.
    std::error_code error;
    if (const auto synced = syncedFileOf(path); std::filesystem::exists(synced, error)) {
      if (Status flushed = files::flushFile(synced); !flushed) {
        logger().error("The synced file %{public}@ was not flushed; its journal stays: %{public}@",
                       synced.filename().string(), flushed.error().localizedDescription());
        return;
      }
    }
    std::filesystem::remove(path, error);
    std::filesystem::remove(path.parent_path(), error);  // only when no other domain has marks
    journalStates().erase(it);
  });
}

// The service took the entry: its mark clears.
void journalTaken(const ZPSDevice& device, const std::string& domain, const std::string& entry) {
  const auto path = journalPath(device, domain);
  {
    std::lock_guard lock(journalMutex);
    if (Status noted = appendJournal(path, Dictionary{{kJournalTakenKey, Value(entry)}}, false); !noted) {
      logger().error("The unsent journal of %{public}@ did not take the answer: %{public}@", domain,
                     noted.error().localizedDescription());
      return;
    }
  }
  removeJournalWhenIdle(path);
}

void sendJournaled(const ZPSDevice& device, const std::string& domain, const std::string& entry, Dictionary values,
                   std::vector<std::string> removed) {
  prefsync::ZPSSyncClient::shared().synchronizeValues(
      device.pairingID.string(), domain, std::move(values), std::move(removed),
      [device, domain, entry](Status status) {
        if (!status) {
          // Still unsent in the journal: the next launch sends it under the same identifier.
          logger().error("The keyed sync of %{public}@ was not taken: %{public}@", domain,
                         status.error().localizedDescription());
          return;
        }
        // Tests stop here: the service keeps the request, the journal still has it unsent.
        if (files::testing::killPointsAvailable()) files::testing::killPoint("synced-prefs:taken:" + domain);
        journalTaken(device, domain, entry);
      },
      entry);
}

struct JournalResend {
  std::string domain;
  std::string entry;
  Dictionary values;
  std::vector<std::string> removed;
};

// What a journal left unsent asks to be sent again (see above), the keys whose file lost the
// write written again first.
std::vector<JournalResend> unsentInJournal(const ZPSDevice& device, const std::filesystem::path& path) {
  const std::string domain = path.stem().string();
  JournalContent content;
  {
    std::lock_guard lock(journalMutex);
    content = readJournal(path);
  }
  if (content.unreadable) {
    logger().error("The unsent journal of %{public}@ does not read; it is kept for a later launch: %{public}@", domain,
                   content.unreadable->localizedDescription());
    return {};
  }
  auto synced = SyncedDomainAccessor::make(domain, device.pairingID.string(), device.pairingDataStorePath);
  if (!synced) return {};
  (void)synced->synchronize();
  std::vector<JournalResend> out;
  for (const JournalWrite& write : content.writes) {
    JournalResend resend{domain, write.entry, {}, {}};
    std::vector<std::pair<std::string, Value>> redo;
    auto consider = [&](const std::string& key, const Value& written) {
      const Value held = synced->copyValue(key);
      if (held == written) {
      } else if (const Value* replaced = write.previous.find(key);
                 mayHaveLostReplacement(write) && replaced && *replaced == unsentMark(held)) {
        redo.emplace_back(key, written);
      } else {
        return;  // changed since
      }
      if (write.taken) return;
      if (written.isNull()) resend.removed.push_back(key);
      else resend.values.set(key, written);
    };
    for (const auto& [key, value] : write.values) consider(key, value);
    for (const auto& key : write.removed) consider(key, Value());
    if (!redo.empty()) {
      if (Status rewritten = synced->setValues(redo); !rewritten) {
        logger().error("The unsent keys of %{public}@ were not written again: %{public}@", domain,
                       rewritten.error().localizedDescription());
        continue;
      }
    }
    if (write.taken) continue;
    if (resend.values.empty() && resend.removed.empty()) {
      std::lock_guard lock(journalMutex);
      (void)appendJournal(path, Dictionary{{kJournalTakenKey, Value(write.entry)}}, false);
      continue;
    }
    out.push_back(std::move(resend));
  }
  if (out.empty()) removeJournalWhenIdle(path);
  return out;
}

// `entry`: the identifier a request asked before a kill went under; empty for a new request.
void requestSyncFor(const ZPSDevice& device, std::string_view domain, const std::vector<std::string>& keys,
                    Source source, std::string entry = {}) {
  Dictionary values;
  std::vector<std::string> removed;
  if (!currentValues(device, domain, source, keys, values, removed)) return;
  if (entry.empty()) entry = entryForRequest(device, std::string(domain), source, keys);
  auto sent = [device, domain = std::string(domain), source, entry, values, removed] {
    // Tests stop here: the service keeps the request, the marks are still there.
    if (files::testing::killPointsAvailable()) files::testing::killPoint("synced-prefs:taken:" + domain);
    clearSent(device, domain, source, entry, values, removed);
  };
  prefsync::ZPSSyncClient::shared().synchronizeValues(
      device.pairingID.string(), std::string(domain), std::move(values), std::move(removed),
      [domain = std::string(domain), sent = std::move(sent)](Status status) {
        if (!status) {
          logger().error("The keyed sync of %{public}@ was not taken: %{public}@", domain,
                         status.error().localizedDescription());
          return;
        }
        sent();
      },
      entry);
}

void requestSync(std::string_view domain, const std::vector<std::string>& keys, ZPSJournalEntry::Source source) {
  if (keys.empty()) return;
  auto device = activeDevice();
  ZPSSyncJournal::shared().record({ZPSJournalEntry::Kind::SyncRequest, device ? device->pairingID.string() : "",
                                   std::string(domain), keys, Value(), source});
  if (!device) return;
  requestSyncFor(*device, domain, keys, source);
}

}  // namespace

std::optional<ZPSDevice> ZPSActiveDevice() { return activeDevice(); }

Status ZPSWriteSyncedValues(const ZPSDevice& device, std::string_view domain,
                            const std::vector<std::pair<std::string, Value>>& values) {
  if (values.empty()) return platform::ok();
  const std::string name(domain);
  auto synced = device.pairingDataStorePath.empty()
                    ? std::nullopt
                    : SyncedDomainAccessor::make(name, device.pairingID.string(), device.pairingDataStorePath);
  if (!synced) {
    if (!UserDefaults::isValidDomainName(domain)) {
      return Error::withDescription(kZPSErrorDomain, kZPSErrorInvalidDomain, "not a domain name: " + name);
    }
    return Error::withDescription(kZPSErrorDomain, kZPSErrorNoDevice, "no pairing data store for " + name);
  }
  carryOverFormerCopy(*synced);
  // Other processes' writes first, so that what a value replaced is what the file holds.
  if (Status current = synced->synchronize(); !current) return current;
  JournalWrite write;
  write.entry = Uuid::random().string();
  write.boot = currentBoot();
  for (const auto& [key, value] : values) {
    write.previous.set(key, unsentMark(synced->copyValue(key)));
    if (value.isNull()) write.removed.push_back(key);
    else write.values.set(key, value);
  }
  const auto journal = journalPath(device, name);
  {
    std::lock_guard lock(journalMutex);
    if (Status kept = appendJournal(journal, journalRecord(write), true); !kept) return kept;
    if (Status set = synced->setValues(values, files::Durability::Deferred); !set) {
      // Refused: the record must not be written again at the next launch, not even after a
      // reboot, so the note that ends it is flushed.
      (void)appendJournal(journal, Dictionary{{kJournalTakenKey, Value(write.entry)}}, true);
      return set;
    }
    // Without a boot identifier the next launch cannot tell a lost replacement from a kill
    // before it: a second flushed record says the write returned.
    if (Status applied = write.boot.empty()
                             ? appendJournal(journal, Dictionary{{kJournalAppliedKey, Value(write.entry)}}, true)
                             : platform::ok();
        !applied) {
      // The copy holds the values and their record is kept: they go now and, if need be, at
      // the next launch, but a power cut could lose them.
      logger().error("The write of %{public}@ was not noted as applied: %{public}@", name,
                     applied.error().localizedDescription());
    }
  }
  std::vector<std::string> keys;
  for (const auto& [key, value] : values) {
    keys.push_back(key);
    ZPSSyncJournal::shared().record({ZPSJournalEntry::Kind::Write, device.pairingID.string(), name, {key}, value,
                                     ZPSJournalEntry::Source::SyncedCopy});
  }
  ZPSSyncJournal::shared().record({ZPSJournalEntry::Kind::SyncRequest, device.pairingID.string(), name,
                                   std::move(keys), Value(), ZPSJournalEntry::Source::SyncedCopy});
  sendJournaled(device, name, write.entry, std::move(write.values), std::move(write.removed));
  return platform::ok();
}

Status ZPSWriteSyncedValues(std::string_view domain, const std::vector<std::pair<std::string, Value>>& values) {
  auto device = activeDevice();
  if (!device) {
    std::fprintf(stderr, "synced preferences: no paired device; a write of %s dropped\n", std::string(domain).c_str());
    return Error::withDescription(kZPSErrorDomain, kZPSErrorNoDevice, "no paired device for " + std::string(domain));
  }
  return ZPSWriteSyncedValues(*device, domain, values);
}

void ZPSSetActiveDeviceProvider(std::function<std::optional<ZPSDevice>()> provider) {
  std::lock_guard lock(providerMutex);
  providerSlot() = std::move(provider);
}

ZPSSyncJournal& ZPSSyncJournal::shared() {
  static ZPSSyncJournal journal;
  return journal;
}

void ZPSSyncJournal::record(ZPSJournalEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<ZPSJournalEntry> ZPSSyncJournal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void ZPSSyncJournal::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::string ZPSSyncJournal::description() const {
  std::string out;
  for (const ZPSJournalEntry& entry : entries()) {
    std::string keys;
    for (const std::string& key : entry.keys) keys += (keys.empty() ? "" : ",") + key;
    if (entry.kind == ZPSJournalEntry::Kind::Write) {
      out += "write " + entry.pairingID + " " + entry.domain + " " + keys + " = " +
             (entry.value.isNull() ? std::string("(removed)") : entry.value.description()) + "\n";
    } else {
      out += "sync " + (entry.pairingID.empty() ? std::string("(no device)") : entry.pairingID) + " " + entry.domain +
             " [" + keys + "] from " +
             (entry.source == ZPSJournalEntry::Source::SyncedCopy ? "synced copy" : "phone defaults") + "\n";
    }
  }
  return out;
}

ZPSDomainAccessor::ZPSDomainAccessor(std::string domain) : domain_(std::move(domain)), device_(activeDevice()) {}

ZPSDomainAccessor::ZPSDomainAccessor(std::string domain, ZPSDevice device)
    : domain_(std::move(domain)), device_(std::move(device)) {}

std::unique_ptr<ZPSDomainAccessor> ZPSDomainAccessor::forDevice(std::string domain,
                                                                const registry::ZRMutableDevice& device) {
  auto id = device.pairingID();
  const std::string path =
      device.property(registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue("");
  if (!id || path.empty()) return nullptr;
  return std::make_unique<ZPSDomainAccessor>(std::move(domain), ZPSDevice{*id, path});
}

std::filesystem::path ZPSDomainAccessor::storagePath() const {
  auto synced = storage();
  return synced ? synced->path() : std::filesystem::path();
}

std::optional<SyncedDomainAccessor> ZPSDomainAccessor::storage() const {
  if (!device_ || device_->pairingDataStorePath.empty()) return std::nullopt;
  auto synced = SyncedDomainAccessor::make(domain_, device_->pairingID.string(), device_->pairingDataStorePath);
  if (synced) carryOverFormerCopy(*synced);
  return synced;
}

Status ZPSDomainAccessor::synchronize() {
  auto synced = storage();
  if (!synced) return Error::withDescription(kZPSErrorDomain, kZPSErrorNoDevice, "no paired device for " + domain_);
  return synced->synchronize();
}

Value ZPSDomainAccessor::objectForKey(std::string_view key) {
  auto synced = storage();
  if (!synced) return Value();
  (void)synced->synchronize();
  return synced->copyValue(key);
}

std::optional<Array> ZPSDomainAccessor::arrayForKey(std::string_view key) {
  Value value = objectForKey(key);
  if (const Array* array = value.asArray()) return *array;
  return std::nullopt;
}

std::optional<Dictionary> ZPSDomainAccessor::dictionaryForKey(std::string_view key) {
  Value value = objectForKey(key);
  if (const Dictionary* dictionary = value.asDictionary()) return *dictionary;
  return std::nullopt;
}

std::string ZPSDomainAccessor::stringForKey(std::string_view key) {
  Value value = objectForKey(key);
  const std::string* text = value.asString();
  return text ? *text : std::string();
}

std::int64_t ZPSDomainAccessor::integerForKey(std::string_view key) { return objectForKey(key).asInt64().value_or(0); }

double ZPSDomainAccessor::doubleForKey(std::string_view key) { return objectForKey(key).asDouble().value_or(0.0); }

bool ZPSDomainAccessor::boolForKey(std::string_view key, bool* exists) {
  auto value = objectForKey(key).asBool();
  if (exists) *exists = value.has_value();
  return value.value_or(false);
}

Dictionary ZPSDomainAccessor::dictionaryRepresentation() {
  auto synced = storage();
  if (!synced) return {};
  (void)synced->synchronize();
  // The keys are those of the file, brought up to date by the synchronize; each value is
  // read through the store, as every other read is.
  Dictionary out;
  auto bytes = files::readFile(synced->path());
  if (!bytes) return out;
  auto decoded = plist::decode(*bytes);
  const Dictionary* onDisk = decoded ? decoded->asDictionary() : nullptr;
  if (!onDisk) return out;
  for (const std::string& key : onDisk->keys()) {
    Value value = synced->copyValue(key);
    if (!value.isNull()) out.set(key, std::move(value));
  }
  return out;
}

Status ZPSDomainAccessor::setObject(std::string_view key, Value value) {
  auto synced = storage();
  if (!synced) {
    std::fprintf(stderr, "synced preferences: no paired device; %s of %s dropped\n", std::string(key).c_str(),
                 domain_.c_str());
    return Error::withDescription(kZPSErrorDomain, kZPSErrorNoDevice, "no paired device for " + domain_);
  }
  Value recorded = value;
  // Marked before the copy takes the value, so that no kill leaves it written and unsent.
  markUnsent(*device_, domain_, Source::SyncedCopy, {{std::string(key), recorded}});
  if (Status set = synced->setValue(key, std::move(value)); !set) return set;
  ZPSSyncJournal::shared().record({ZPSJournalEntry::Kind::Write, device_->pairingID.string(), domain_,
                                   {std::string(key)}, std::move(recorded), ZPSJournalEntry::Source::SyncedCopy});
  return platform::ok();
}

Status ZPSDomainAccessor::setSyncedValues(const std::vector<std::pair<std::string, Value>>& values) {
  if (!device_) {
    std::fprintf(stderr, "synced preferences: no paired device; a write of %s dropped\n", domain_.c_str());
    return Error::withDescription(kZPSErrorDomain, kZPSErrorNoDevice, "no paired device for " + domain_);
  }
  return ZPSWriteSyncedValues(*device_, domain_, values);
}

void ZPSResendUnsentKeys(const ZPSDevice& device) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mutex);
    if (!done.insert(device.pairingID.string()).second) return;
  }
  if (device.pairingDataStorePath.empty()) return;
  struct Resend {
    std::string domain;
    Source source;
    std::string entry;
    std::vector<std::string> keys;
  };
  std::vector<Resend> resend;
  std::vector<JournalResend> journaled;
  {
    std::lock_guard lock(unsentMutex);
    std::error_code error;
    std::filesystem::directory_iterator entries(unsentFolder(device), error);
    if (error) return;
    std::vector<std::filesystem::path> files, journals;
    for (const auto& entry : entries) {
      const auto extension = entry.path().extension();
      if (extension == kJournalExtension && entry.is_regular_file(error)) journals.push_back(entry.path());
      if ((extension == kUnsentExtension || extension == kUnsentPhoneExtension) && entry.is_regular_file(error)) {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      const std::string domain = path.stem().string();
      const Source source = path.extension() == kUnsentExtension ? Source::SyncedCopy : Source::PhoneDefaults;
      Dictionary marks = readUnsent(path);
      std::vector<std::string> keys;
      for (const auto& [key, mark] : marks) keys.push_back(key);
      Dictionary values;
      std::vector<std::string> removed;
      if (!currentValues(device, domain, source, keys, values, removed)) {
        writeUnsent(path, {});
        continue;
      }
      // Each request as it was asked: the keys that went under one identifier go again
      // under it; marks of earlier releases, which name none, in one request of their own.
      Dictionary kept;
      std::map<std::string, std::vector<std::string>> byEntry;
      const std::string unnamed = Uuid::random().string();
      for (const auto& [key, stored] : marks) {
        Mark mark = markFrom(stored);
        const Value* held = values.find(key);
        if (mark.value != unsentMark(held ? *held : Value())) continue;
        if (mark.entry.empty()) mark.entry = unnamed;
        kept.set(key, markValue(mark));
        byEntry[mark.entry].push_back(key);
      }
      writeUnsent(path, kept);
      for (auto& [entry, group] : byEntry) resend.push_back({domain, source, entry, std::move(group)});
    }
    std::sort(journals.begin(), journals.end());
    for (const auto& path : journals) {
      for (auto& one : unsentInJournal(device, path)) journaled.push_back(std::move(one));
    }
  }
  for (auto& r : journaled) {
    std::vector<std::string> keys = r.values.keys();
    keys.insert(keys.end(), r.removed.begin(), r.removed.end());
    logger().log("Sending %{public}@ keys of %{public}@ that were written but never sent", std::to_string(keys.size()),
                 r.domain);
    ZPSSyncJournal::shared().record({ZPSJournalEntry::Kind::SyncRequest, device.pairingID.string(), r.domain,
                                     std::move(keys), Value(), Source::SyncedCopy});
    sendJournaled(device, r.domain, r.entry, std::move(r.values), std::move(r.removed));
  }
  for (const auto& r : resend) {
    logger().log("Sending %{public}@ keys of %{public}@ that were written but never sent", std::to_string(r.keys.size()),
                 r.domain);
    ZPSSyncJournal::shared().record(
        {ZPSJournalEntry::Kind::SyncRequest, device.pairingID.string(), r.domain, r.keys, Value(), r.source});
    requestSyncFor(device, r.domain, r.keys, r.source, r.entry);
  }
}

void ZPSManager::synchronizeVeskDomain(std::string_view domain, const std::vector<std::string>& keys) {
  requestSync(domain, keys, ZPSJournalEntry::Source::SyncedCopy);
}

void ZPSManager::synchronizeUserDefaultsDomain(std::string_view domain, const std::vector<std::string>& keys) {
  requestSync(domain, keys, ZPSJournalEntry::Source::PhoneDefaults);
}

Status ZPSManager::setUserDefaultsValues(std::string_view domain,
                                         const std::vector<std::pair<std::string, Value>>& values) {
  if (!UserDefaults::isValidDomainName(domain)) {
    return Error::withDescription(kZPSErrorDomain, kZPSErrorInvalidDomain, "not a domain name: " + std::string(domain));
  }
  // Marked before the domain takes the values, so that no kill leaves them written and unsent.
  if (auto device = activeDevice(); device && !device->pairingDataStorePath.empty()) {
    markUnsent(*device, std::string(domain), Source::PhoneDefaults, values);
  }
  auto& defaults = UserDefaults::shared();
  if (Status set = defaults.setAppValues(values, domain); !set) return set;
  return defaults.synchronize(domain);
}

void ZPSSetBootIdentifierForTesting(std::optional<std::string> boot) {
  std::lock_guard lock(bootMutex);
  bootSlot() = std::move(boot);
}

}  // namespace platform::settings
