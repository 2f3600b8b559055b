/*
 * Holds one property-list file as a dictionary in memory. load() fills it, the getters and setters
 * work on that copy, and synchronize() writes all of it back. Since the whole dictionary is
 * written, a key that another process has changed since load() must be taken in with
 * reloadObject() first, or the older value replaces it.
 */
#include "platform/stocks/StocksPreferences.h"

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/stocks/StocksNames.h"

namespace platform::stocks {

namespace fs = std::filesystem;

fs::path StocksPreferences::groupFilePath() {
  return files::devicePath(StocksGroupContainer(kStocksAppGroup)) / kStocksGroupPreferencesFile;
}

StocksPreferences::StocksPreferences(fs::path file) : file_(std::move(file)) {}

// Drops the old contents and damage first, so a second call reflects the file alone. Fresh and
// SetAside both leave the contents empty; an error is returned only when the damaged file cannot
// be moved, while damage() is set in either case.
Result<StocksPreferences::Loaded> StocksPreferences::load() {
  contents_.clear();
  damage_.reset();
  std::error_code ec;
  if (!fs::exists(file_, ec)) return Loaded::Fresh;
  auto bytes = files::readFile(file_);
  std::optional<Dictionary> read;
  if (bytes) {
    auto value = plist::decode(*bytes);
    if (value && value->asDictionary()) read = *value->asDictionary();
  }
  if (read) {
    contents_ = std::move(*read);
    return Loaded::Read;
  }
  // Kept for whoever wants to look at it; the list starts again from nothing.
  const fs::path aside = file_.string() + ".damaged";
  fs::rename(file_, aside, ec);
  damage_ = Error::withDescription(kStocksErrorDomain, kStocksErrorDamagedStore,
                                   "the stocks list could not be read and was set aside as " + aside.filename().string());
  if (ec) {
    damage_ = Error::withDescription(kStocksErrorDomain, kStocksErrorDamagedStore,
                                     "the stocks list could not be read: " + ec.message());
    return *damage_;
  }
  return Loaded::SetAside;
}

Value StocksPreferences::objectForKey(std::string_view key) const { return contents_.get(key); }

// A value of another type answers nullopt, just like a missing key.
std::optional<std::string> StocksPreferences::stringForKey(std::string_view key) const {
  const std::string* s = contents_.get(key).asString();
  if (!s) return std::nullopt;
  return *s;
}

Status StocksPreferences::reloadObject(std::string_view key) {
  auto bytes = files::readFile(file_);
  if (!bytes) return bytes.error();
  auto value = plist::decode(*bytes);
  if (!value || !value->asDictionary())
    return Error::withDescription(kStocksErrorDomain, kStocksErrorDamagedStore, "the stocks list could not be read");
  const Value& stored = value->asDictionary()->get(key);
  // A key the file no longer has goes from memory too, so that a removal by the other process
  // carries over.
  if (stored.isNull()) contents_.erase(key);
  else contents_.set(std::string(key), stored);
  return ok();
}

void StocksPreferences::setObject(std::string_view key, Value value) { contents_.set(std::string(key), std::move(value)); }

void StocksPreferences::removeObject(std::string_view key) { contents_.erase(key); }

Status StocksPreferences::synchronize() {
  auto encoded = plist::encode(Value(contents_), plist::Format::Xml);
  if (!encoded) return encoded.error();
  std::error_code ec;
  // The error is not looked at here: without the directory the write below fails, and its status
  // is what the caller gets.
  fs::create_directories(file_.parent_path(), ec);
  return files::writeAtomically(file_, *encoded, files::DataProtection::None);
}

}  // namespace platform::stocks
