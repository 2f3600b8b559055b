#include "platform/base/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/SyncedDomainSettings.h"

namespace platform {
namespace {

constexpr std::string_view kPreferencesDirectory = "/var/mobile/Library/Preferences/";
constexpr std::string_view kFileExtension = ".plist";
// The longest name whose file, lock file (".<file>.lock") and temporary files
// (".<file>.tmp-XXXXXX") all stay within a file name's 255 bytes.
constexpr std::size_t kMaxDomainNameLength = 255 - 1 - kFileExtension.size() - std::string_view(".tmp-XXXXXX").size();

Error invalidDomain(std::string_view domain) {
  return Error::withDescription(UserDefaults::kErrorDomain, UserDefaults::kErrorInvalidDomain,
                                "Not a usable preference domain name: \"" + std::string(domain) + "\"");
}

void reportUnreadable(const std::filesystem::path& path, const std::string& why) {
  std::fprintf(stderr, "defaults: cannot use the preference file %s (%s); reading it as empty\n", path.c_str(),
               why.c_str());
}

// The file a domain was last read from or written to, as it was then. It is held open so
// that its inode number cannot be handed to a newer file while this process still compares
// against it.
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(int fd) : fd_(fd) {
    if (fd_ >= 0 && ::fstat(fd_, &seen_) != 0) reset();
  }
  HeldFile(HeldFile&& other) noexcept : fd_(other.fd_), seen_(other.seen_) { other.fd_ = -1; }
  HeldFile& operator=(HeldFile&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      seen_ = other.seen_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~HeldFile() { reset(); }

  int fd() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Whether the path now names another file, or the held one was rewritten in place.
  bool differsFrom(const std::filesystem::path& path) const {
    struct stat now {};
    const bool exists = ::stat(path.c_str(), &now) == 0;
    if (fd_ < 0) return exists;
    if (!exists) return true;
    return now.st_dev != seen_.st_dev || now.st_ino != seen_.st_ino || now.st_size != seen_.st_size ||
           now.st_mtim.tv_sec != seen_.st_mtim.tv_sec || now.st_mtim.tv_nsec != seen_.st_mtim.tv_nsec;
  }

 private:
  int fd_ = -1;
  struct stat seen_ {};
};

struct DiskContent {
  Dictionary values;
  HeldFile file;
};

enum class LockHeld { No, Yes };
void setAsideDamagedDomainFile(const std::filesystem::path& path, int readFd, LockHeld held, const std::string& why);

// A file that does not decode is set aside (the domain reads as empty), so that the next
// write does not replace the only copy of what it held.
DiskContent readDomainFile(const std::filesystem::path& path, LockHeld held = LockHeld::No) {
  DiskContent content;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) reportUnreadable(path, std::system_category().message(errno));
    return content;
  }
  content.file = HeldFile(fd);
  Data bytes;
  std::uint8_t buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A directory in the file's place is damage, not a passing failure.
      if (errno == EISDIR) {
        setAsideDamagedDomainFile(path, fd, held, "a directory, not a file");
      } else {
        reportUnreadable(path, std::system_category().message(errno));
      }
      return content;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  auto decoded = plist::decode(bytes);
  if (!decoded) {
    setAsideDamagedDomainFile(path, fd, held, decoded.error().localizedDescription());
    return content;
  }
  if (const Dictionary* values = decoded->asDictionary()) {
    content.values = *values;
  } else {
    setAsideDamagedDomainFile(path, fd, held,
                              std::string("the top is a ") + valueTypeName(decoded->type()) + ", not a dictionary");
  }
  return content;
}

// An exclusive lock on the domain's lock file, shared by every process and every instance.
class DomainLock {
 public:
  explicit DomainLock(const std::filesystem::path& domainFile) {
    const std::filesystem::path lockPath =
        domainFile.parent_path() / ("." + domainFile.filename().string() + ".lock");
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        return;
      }
    }
  }
  ~DomainLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  DomainLock(const DomainLock&) = delete;
  DomainLock& operator=(const DomainLock&) = delete;

  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

void setAsideDamagedDomainFile(const std::filesystem::path& path, int readFd, LockHeld held, const std::string& why) {
  std::optional<DomainLock> lock;
  if (held == LockHeld::No) lock.emplace(path);
  // Only the file that was read: another process may have replaced it with a good one since.
  struct stat read {}, now {};
  if (::fstat(readFd, &read) != 0 || ::stat(path.c_str(), &now) != 0 || read.st_dev != now.st_dev ||
      read.st_ino != now.st_ino) {
    reportUnreadable(path, why);
    return;
  }
  auto aside = files::setAsideDamagedFile(path);
  if (aside) {
    std::fprintf(stderr, "defaults: the preference file %s is damaged (%s); set aside as %s, reading it as empty\n",
                 path.c_str(), why.c_str(), aside->c_str());
  } else {
    std::fprintf(stderr, "defaults: the preference file %s is damaged (%s) and cannot be set aside (%s)\n", path.c_str(),
                 why.c_str(), aside.error().localizedDescription().c_str());
  }
}

}  // namespace

struct UserDefaults::Store {
  struct Domain {
    bool loaded = false;
    Dictionary values;   // what this process reads: the file as last seen, with pending changes
    Dictionary pending;  // changes not yet in the file; a null value removes the key
    bool clearPending = false;
    HeldFile file;
  };

  std::mutex mutex;
  std::unordered_map<std::string, Domain> domains;  // by file path

  Domain& loaded(const std::filesystem::path& path) {
    Domain& domain = domains[path.string()];
    if (!domain.loaded) {
      DiskContent content = readDomainFile(path);
      domain.values = std::move(content.values);
      domain.file = std::move(content.file);
      domain.loaded = true;
    }
    return domain;
  }

  Status flush(Domain& domain, const std::filesystem::path& path,
               files::Durability durability = files::Durability::Flushed) {
    if (domain.pending.empty() && !domain.clearPending) return ok();
    if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made) return made;
    DomainLock lock(path);
    if (lock.error() != 0) {
      Dictionary info;
      info.set(kLocalizedDescriptionKey, Value("Could not lock the preference file " + path.string() + ": " +
                                               std::system_category().message(lock.error())));
      info.set(files::kPathKey, Value(path.string()));
      info.set(files::kErrnoKey, Value(lock.error()));
      return Error(files::kErrorDomain, files::kErrorIO, std::move(info));
    }

    Dictionary merged;
    if (domain.file.differsFrom(path)) {
      DiskContent content = readDomainFile(path, LockHeld::Yes);
      domain.file = std::move(content.file);
      if (!domain.clearPending) merged = std::move(content.values);
      for (const auto& [key, value] : domain.pending) {
        if (value.isNull()) merged.erase(key);
        else merged.set(key, value);
      }
    } else {
      merged = domain.values;
    }
    domain.values = merged;

    auto bytes = plist::encode(Value(std::move(merged)), plist::Format::Binary);
    if (!bytes) return bytes.error();
    if (auto written = files::writeAtomically(path, *bytes, files::DataProtection::None, durability); !written) {
      return written;
    }
    domain.pending.clear();
    domain.clearPending = false;
    // Still under the lock, so the file opened is the one just written.
    domain.file = HeldFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return ok();
  }
};

UserDefaults::UserDefaults() : store_(std::make_unique<Store>()) {}
UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::shared() {
  // Never destroyed: a queue's late block (a reply that lands as the process exits) may still
  // read a setting after main has returned, when a static would already be gone.
  static UserDefaults* const defaults = new UserDefaults;
  return *defaults;
}

bool UserDefaults::isValidDomainName(std::string_view domain) {
  return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string_view::npos &&
         domain.find('\0') == std::string_view::npos && domain.size() <= kMaxDomainNameLength;
}

std::filesystem::path UserDefaults::pathForDomain(std::string_view domain) {
  if (!isValidDomainName(domain)) return {};
  std::string phonePath(kPreferencesDirectory);
  phonePath.append(domain);
  phonePath.append(kFileExtension);
  return files::devicePath(phonePath);
}

Value UserDefaults::copyAppValue(std::string_view key, std::string_view domain) {
  return copyValueAt(key, pathForDomain(domain));
}

Status UserDefaults::setAppValue(std::string_view key, Value value, std::string_view domain) {
  const std::filesystem::path path = pathForDomain(domain);
  if (path.empty()) return invalidDomain(domain);
  return setValueAt(key, std::move(value), path);
}

Status UserDefaults::setAppValues(const std::vector<std::pair<std::string, Value>>& values, std::string_view domain) {
  const std::filesystem::path path = pathForDomain(domain);
  if (path.empty()) return invalidDomain(domain);
  return setValuesAt(values, path, files::Durability::Flushed);
}

Status UserDefaults::setValuesAt(const std::vector<std::pair<std::string, Value>>& values,
                                 const std::filesystem::path& path, files::Durability durability) {
  Dictionary trial;
  for (const auto& [key, value] : values) {
    if (!value.isNull()) trial.set(key, value);
  }
  if (auto encoded = plist::encode(Value(std::move(trial)), plist::Format::Binary); !encoded) {
    Dictionary info;
    info.set(kLocalizedDescriptionKey, Value(std::string("A property list cannot hold one of the values")));
    info.set(kUnderlyingErrorKey, encoded.error().toValue());
    return Error(kErrorDomain, kErrorUnsupportedValue, std::move(info));
  }
  std::lock_guard lock(store_->mutex);
  Store::Domain& state = store_->loaded(path);
  for (const auto& [key, value] : values) {
    if (value.isNull()) state.values.erase(key);
    else state.values.set(key, value);
    state.pending.set(key, value);
  }
  return store_->flush(state, path, durability);
}

Status UserDefaults::synchronize(std::string_view domain) {
  const std::filesystem::path path = pathForDomain(domain);
  if (path.empty()) return invalidDomain(domain);
  return synchronizeAt(path);
}

Value UserDefaults::copyValueAt(std::string_view key, const std::filesystem::path& path) {
  if (path.empty()) return Value();
  std::lock_guard lock(store_->mutex);
  return store_->loaded(path).values.get(key);
}

Status UserDefaults::setValueAt(std::string_view key, Value value, const std::filesystem::path& path) {
  if (!value.isNull()) {
    // Refused here rather than at the write, where one bad value would block the domain.
    if (auto trial = plist::encode(Value(Dictionary{{std::string(key), value}}), plist::Format::Binary); !trial) {
      Dictionary info;
      info.set(kLocalizedDescriptionKey,
               Value("A property list cannot hold the value for \"" + std::string(key) + "\""));
      info.set(kUnderlyingErrorKey, trial.error().toValue());
      return Error(kErrorDomain, kErrorUnsupportedValue, std::move(info));
    }
  }
  std::lock_guard lock(store_->mutex);
  Store::Domain& state = store_->loaded(path);
  if (value.isNull()) state.values.erase(key);
  else state.values.set(std::string(key), value);
  state.pending.set(std::string(key), std::move(value));
  return store_->flush(state, path);
}

std::vector<std::string> UserDefaults::copyKeyList(std::string_view domain) {
  const std::filesystem::path path = pathForDomain(domain);
  if (path.empty()) return {};
  std::lock_guard lock(store_->mutex);
  return store_->loaded(path).values.keys();
}

Status UserDefaults::removeAllKeys(std::string_view domain) {
  const std::filesystem::path path = pathForDomain(domain);
  if (path.empty()) return invalidDomain(domain);
  std::lock_guard lock(store_->mutex);
  Store::Domain& state = store_->loaded(path);
  state.values.clear();
  state.pending.clear();
  state.clearPending = true;
  return store_->flush(state, path);
}

Status UserDefaults::synchronizeAt(const std::filesystem::path& path) {
  std::lock_guard lock(store_->mutex);
  Store::Domain& state = store_->domains[path.string()];
  if (!state.loaded) {
    store_->loaded(path);
    return ok();
  }
  if (!state.pending.empty() || state.clearPending) return store_->flush(state, path);
  if (state.file.differsFrom(path)) {
    DiskContent content = readDomainFile(path);
    state.values = std::move(content.values);
    state.file = std::move(content.file);
  }
  return ok();
}

bool UserDefaults::getAppBooleanValue(std::string_view key, std::string_view domain, bool* keyExistsAndHasValidFormat) {
  auto value = copyAppValue(key, domain).asBool();
  if (keyExistsAndHasValidFormat) *keyExistsAndHasValidFormat = value.has_value();
  return value.value_or(false);
}

std::int64_t UserDefaults::getAppIntegerValue(std::string_view key, std::string_view domain,
                                              bool* keyExistsAndHasValidFormat) {
  auto value = copyAppValue(key, domain).asInt64();
  if (keyExistsAndHasValidFormat) *keyExistsAndHasValidFormat = value.has_value();
  return value.value_or(0);
}

double UserDefaults::getAppDoubleValue(std::string_view key, std::string_view domain,
                                       bool* keyExistsAndHasValidFormat) {
  auto value = copyAppValue(key, domain).asDouble();
  if (keyExistsAndHasValidFormat) *keyExistsAndHasValidFormat = value.has_value();
  return value.value_or(0.0);
}

std::string UserDefaults::getAppStringValue(std::string_view key, std::string_view domain,
                                            bool* keyExistsAndHasValidFormat) {
  Value value = copyAppValue(key, domain);
  const std::string* text = value.asString();
  if (keyExistsAndHasValidFormat) *keyExistsAndHasValidFormat = text != nullptr;
  return text ? *text : std::string();
}

}  // namespace platform

namespace platform {

std::optional<SyncedDomainAccessor> SyncedDomainAccessor::make(std::string_view domain, std::string pairingID,
                                                               const std::filesystem::path& pairingStorePath) {
  if (!UserDefaults::isValidDomainName(domain) || pairingStorePath.empty()) return std::nullopt;
  std::filesystem::path path = pairingStorePath / "SyncedPrefs" / std::string(domain).append(kFileExtension);
  return SyncedDomainAccessor(std::string(domain), std::move(pairingID), std::move(path));
}

Value SyncedDomainAccessor::copyValue(std::string_view key) const {
  return UserDefaults::shared().copyValueAt(key, path_);
}

Status SyncedDomainAccessor::setValue(std::string_view key, Value value) const {
  return UserDefaults::shared().setValueAt(key, std::move(value), path_);
}

Status SyncedDomainAccessor::setValues(const std::vector<std::pair<std::string, Value>>& values,
                                      files::Durability durability) const {
  return UserDefaults::shared().setValuesAt(values, path_, durability);
}

Status SyncedDomainAccessor::synchronize() const {
  UserDefaults& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kSyncedSettingsDomain);
  const Value setting = defaults.copyAppValue(kSyncedFailingSynchronizeKey, kSyncedSettingsDomain);
  if (const Array* failing = setting.asArray()) {
    for (const Value& name : *failing) {
      if (name.asString() && *name.asString() == domain_) {
        return Error::withDescription(UserDefaults::kErrorDomain, kSyncedErrorSynchronizeRefused,
                                      "Synchronizing " + domain_ + " is set to fail");
      }
    }
  }
  return defaults.synchronizeAt(path_);
}

}  // namespace platform
