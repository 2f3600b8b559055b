#include "platform/prefsync/service/ZPSOutbox.h"

#include <algorithm>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"

namespace platform::prefsync {
namespace {

constexpr const char* kEntriesKey = "entries";

const log::Logger& logger() { return log::Logger::get("com.orvek.veskprefsyncd", "outbox"); }

void setAside(const std::filesystem::path& path, const std::string& why) {
  auto aside = files::setAsideDamagedFile(path);
  if (aside) {
    logger().error("The outbox %{public}@ is damaged (%{public}@); set aside as %{public}@", path.string(), why,
                   aside->string());
  } else {
    logger().error("The outbox %{public}@ is damaged (%{public}@) and cannot be set aside: %{public}@", path.string(),
                   why, aside.error().localizedDescription());
  }
}

}  // namespace

ZPSOutbox ZPSOutbox::load(std::filesystem::path path) {
  ZPSOutbox outbox(std::move(path));
  auto bytes = files::readFile(outbox.path_);
  if (!bytes) {
    if (bytes.error().code() != files::kErrorNotFound) {
      logger().error("Cannot read the outbox %{public}@: %{public}@", outbox.path_.string(),
                     bytes.error().localizedDescription());
      outbox.unreadable_ = bytes.error();
    }
    return outbox;
  }
  auto decoded = plist::decode(*bytes);
  if (!decoded) {
    setAside(outbox.path_, decoded.error().localizedDescription());
    return outbox;
  }
  const Dictionary* top = decoded->asDictionary();
  const Array* entries = top ? top->get(kEntriesKey).asArray() : nullptr;
  if (!entries) {
    setAside(outbox.path_, "no list of entries");
    return outbox;
  }
  std::vector<ZPSSyncEntry> loaded;
  for (const Value& value : *entries) {
    const Dictionary* dictionary = value.asDictionary();
    auto entry = dictionary ? ZPSSyncEntry::fromDictionary(*dictionary) : std::nullopt;
    if (!entry) {
      setAside(outbox.path_, "an entry that does not decode");
      return outbox;
    }
    loaded.push_back(std::move(*entry));
  }
  outbox.entries_ = std::move(loaded);
  return outbox;
}

Status ZPSOutbox::write(const std::vector<ZPSSyncEntry>& entries, files::Durability durability) const {
  if (unreadable_) return *unreadable_;
  Array list;
  for (const auto& entry : entries) list.emplace_back(entry.toDictionary());
  auto bytes = plist::encode(Value(Dictionary{{kEntriesKey, Value(std::move(list))}}), plist::Format::Binary);
  if (!bytes) return bytes.error();
  if (auto made = files::createDirectory(path_.parent_path(), files::Intermediates::Create); !made) return made;
  return files::writeAtomically(path_, *bytes, files::DataProtection::None, durability);
}


Status ZPSOutbox::append(ZPSSyncEntry entry, files::Durability durability) {
  std::vector<ZPSSyncEntry> next = entries_;
  next.push_back(std::move(entry));
  if (auto written = write(next, durability); !written) return written;
  entries_ = std::move(next);
  return ok();
}

Status ZPSOutbox::remove(const std::string& identifier) {
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const ZPSSyncEntry& entry) { return entry.identifier == identifier; });
  if (at == entries_.end()) return ok();
  std::vector<ZPSSyncEntry> next = entries_;
  next.erase(next.begin() + (at - entries_.begin()));
  if (auto written = write(next, files::Durability::Deferred); !written) return written;
  entries_ = std::move(next);
  return ok();
}

}  // namespace platform::prefsync
