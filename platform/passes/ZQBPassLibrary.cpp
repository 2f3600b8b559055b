/*
 * Keeps pass bundles in one directory, together with two JSON files for the catalog and the
 * current relevance, and caches nothing, since the directory path is the only state held. Changes
 * are written first and announced by a notification only once the write has succeeded, so a
 * listener that reads back finds the new contents. Bundle reads take the directory lock here
 * because ZQBPassBundle::read takes none, while its write and remove lock for themselves. Both
 * JSON files have names beginning with a dot, which is how the listing of bundles passes over
 * them.
 */
#include "platform/passes/ZQBPassLibrary.h"

#include <algorithm>
#include <optional>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::passes {

namespace fs = std::filesystem;

namespace {
auto& libraryLog() { return log::Logger::get("com.orvek.passes", "library"); }
}  // namespace

ZQBPassLibrary::ZQBPassLibrary() : directory_(files::devicePath(kQBPassLibraryPhonePath)) {}
ZQBPassLibrary::ZQBPassLibrary(fs::path directory) : directory_(std::move(directory)) {}

Status ZQBPassLibrary::addPass(const ZQBPass& pass) {
  auto written = ZQBPassBundle::write(pass, directory_);
  if (!written.ok()) return written;
  notify::post(QBPassLibraryDidChangeNotification);
  return ok();
}

Status ZQBPassLibrary::removePass(const std::string& uniqueID) {
  auto removed = ZQBPassBundle::remove(uniqueID, directory_);
  if (!removed.ok()) return removed;
  notify::post(QBPassLibraryDidChangeNotification);
  return ok();
}

std::vector<std::shared_ptr<ZQBPass>> ZQBPassLibrary::passes() const {
  std::vector<std::shared_ptr<ZQBPass>> out;
  std::error_code ec;
  if (!fs::is_directory(directory_, ec)) return out;
  // Leftovers of a killed writer are only cleaned while no writer is at work.
  std::optional<ZQBPassDirectoryLock> lock;
  // An exclusive lock taken without waiting proves that nobody else holds the directory. Failing
  // that, a shared lock has to do and dot names are left alone, as a .tmp- entry may then be a
  // bundle still being staged.
  lock.emplace(directory_, true, false);
  const bool cleaning = lock->held();
  if (!cleaning) {
    lock.reset();
    lock.emplace(directory_, false);
  }
  // The paths are collected first because the loop below deletes and renames entries, and a
  // directory_iterator need not show such changes consistently.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(directory_, ec)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  for (const auto& path : entries) {
    const std::string name = path.filename().string();
    // Without this the folder of set-aside bundles would itself be read as a bundle, fail, and be
    // set aside.
    if (name == "Damaged") continue;
    if (!name.empty() && name.front() == '.') {
      // A writer killed between staging and swapping, or a removal cut short.
      if (cleaning && (name.rfind(".tmp-", 0) == 0 || name.rfind(".del-", 0) == 0)) fs::remove_all(path, ec);
      continue;
    }
    auto pass = ZQBPassBundle::read(path);
    if (pass.ok()) {
      out.push_back(*pass);
      continue;
    }
    libraryLog().error("Error: Setting aside the damaged pass bundle %{public}@: %@", name, pass.error());
    const fs::path damaged = directory_ / "Damaged";
    fs::create_directories(damaged, ec);
    // The time in seconds keeps damaged bundles of one name apart: at second 1000, a.qbpass
    // becomes a.qbpass.1000. Since rename sets ec afresh, the test below also covers a folder that
    // could not be created; the bundle is then deleted, so later listings do not meet it again.
    fs::rename(path, damaged / (name + "." + std::to_string(::time(nullptr))), ec);
    if (ec) fs::remove_all(path, ec);
  }
  return out;
}

// Gives null for a bad ID, a missing bundle and a damaged one alike, and leaves a damaged one
// where it is; only passes() sets it aside. The ID is checked before it becomes part of a path.
std::shared_ptr<ZQBPass> ZQBPassLibrary::zqbPassWithUniqueID(const std::string& uniqueID) const {
  if (!ZQBIsValidUniqueID(uniqueID)) return nullptr;
  ZQBPassDirectoryLock lock(directory_, false);
  auto pass = ZQBPassBundle::read(directory_ / ZQBPassBundle::bundleName(uniqueID));
  return pass.ok() ? *pass : nullptr;
}

namespace {

// None means that no file was found; a file that cannot be used gives an empty relevance instead,
// so a caller can tell "never worked out" from "nothing relevant".
std::optional<ZQBRelevance> readRelevance(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  auto bytes = files::readFile(file);
  if (!bytes.ok()) {
    libraryLog().error("Error: Cannot read the relevant passes: %@", bytes.error());
    return ZQBRelevance{};
  }
  auto value = json::decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  const Dictionary* object = value.ok() ? value->asDictionary() : nullptr;
  if (!object) {
    libraryLog().error("Error: The relevant passes are no JSON object; nothing counts as relevant");
    return ZQBRelevance{};
  }
  ZQBRelevance out;
  out.hasCandidatePasses = object->get("hasCandidatePasses").asBool().value_or(false);
  if (const Array* list = object->get("relevantPasses").asArray()) {
    for (const Value& entry : *list) {
      const Dictionary* info = entry.asDictionary();
      const std::string* id = info ? info->get(QBPassLibraryRelevantInfoUniqueID).asString() : nullptr;
      const std::string* text = info ? info->get(QBPassLibraryRelevantInfoRelevantText).asString() : nullptr;
      if (!id || !ZQBIsValidUniqueID(*id)) {
        libraryLog().error("Error: Skipping a relevant pass without a valid unique ID");
        continue;
      }
      out.relevantPasses.push_back(ZQBRelevantPassInfo{*id, text ? *text : std::string()});
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<ZQBRelevantPassInfo>> ZQBPassLibrary::fetchCurrentRelevantPassInfo() const {
  auto relevance = readRelevance(directory_ / kZQBPassLibraryRelevanceFileName);
  if (!relevance) return std::nullopt;
  return relevance->relevantPasses;
}

bool ZQBPassLibrary::fetchHasCandidatePasses() const {
  auto relevance = readRelevance(directory_ / kZQBPassLibraryRelevanceFileName);
  return relevance && relevance->hasCandidatePasses;
}

// Stricter than the reader, which skips a bad entry: a single invalid ID refuses the whole list
// before the disk is touched, so the stored relevance stays as it was.
Status ZQBPassLibrary::setRelevance(const ZQBRelevance& relevance) {
  Array list;
  for (const auto& info : relevance.relevantPasses) {
    if (!ZQBIsValidUniqueID(info.uniqueID)) {
      return Error::withDescription(kZQBPassErrorDomain, kZQBPassErrorInvalidID,
                                    "\"" + info.uniqueID + "\" is no valid pass ID");
    }
    list.push_back(Value(Dictionary{{QBPassLibraryRelevantInfoUniqueID, Value(info.uniqueID)},
                                    {QBPassLibraryRelevantInfoRelevantText, Value(info.relevantText)}}));
  }
  Dictionary object{{"hasCandidatePasses", Value(relevance.hasCandidatePasses)}, {"relevantPasses", Value(std::move(list))}};
  auto text = json::encode(Value(std::move(object)), true);
  if (!text.ok()) return text.error();
  std::error_code ec;
  fs::create_directories(directory_, ec);
  auto written = files::writeAtomically(directory_ / kZQBPassLibraryRelevanceFileName, Data(text->begin(), text->end()),
                                        files::DataProtection::None);
  if (!written.ok()) return written;
  notify::post(QBPassLibraryRelevantPassesDidChangeNotification);
  return ok();
}

// Has three outcomes: an absent file is a success holding none, a readable one a success holding
// the catalog, and anything else an error.
Result<std::optional<ZQBCatalog>> ZQBPassLibrary::catalog() const {
  const fs::path file = directory_ / kZQBPassLibraryCatalogFileName;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<ZQBCatalog>();
  auto bytes = files::readFile(file);
  if (!bytes.ok()) return bytes.error();
  auto value = json::decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!value.ok()) {
    return Error::withDescription(kZQBPassErrorDomain, kZQBPassErrorDamaged, "The library's catalog is no JSON");
  }
  auto catalog = ZQBCatalog::fromValue(*value);
  if (!catalog.ok()) return catalog.error();
  return std::optional<ZQBCatalog>(std::move(*catalog));
}

Status ZQBPassLibrary::setCatalog(const ZQBCatalog& catalog) {
  // Checked as a reader will check it.
  auto checked = ZQBCatalog::fromValue(catalog.value());
  // Stopping here keeps a catalog that catalog() would refuse from replacing a good one on disk.
  if (!checked.ok()) return checked.error();
  auto text = json::encode(catalog.value(), true);
  if (!text.ok()) return text.error();
  std::error_code ec;
  fs::create_directories(directory_, ec);
  auto written = files::writeAtomically(directory_ / kZQBPassLibraryCatalogFileName, Data(text->begin(), text->end()),
                                        files::DataProtection::None);
  if (!written.ok()) return written;
  notify::post(QBPassLibraryCatalogDidChangeNotification);
  return ok();
}

// Works nothing out: the mode only reaches the log, and listeners woken by the notification read
// the relevance stored last.
void ZQBPassLibrary::recomputeRelevantPassesWithSearchMode(int mode) const {
  libraryLog().log("Notice: Recomputing relevant passes (search mode %d)", mode);
  notify::post(QBPassLibraryRelevantPassesDidChangeNotification);
}

}  // namespace platform::passes
