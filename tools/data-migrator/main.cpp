// data-migrator: runs the data-class migrators once after the phone's system version
// changed:
//
//   data-migrator <device-root>
//
// When the system version (kDMSystemVersionPath) differs from the one the migrators last
// ran for, it loads each sealed "<name>.migrator" bundle of kDMMigratorsFolder, runs it and
// prints "data-migrator: <data class>: migrated" or "failed"; the version is recorded only
// once every migrator ran and succeeded, so a run cut short, or one whose migrator failed,
// runs them all again at the next start (each migrator skips what it already did). A
// bundle whose seal fails is skipped and named. Exit status 0 unless a migrator failed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/bundle/Bundle.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "tools/data-migrator/host/DMDataClassMigrator.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

std::string buildVersion(const fs::path& path) {
  auto bytes = files::readFile(path);
  if (!bytes.ok()) return {};
  auto value = plist::decode(*bytes);
  if (!value.ok()) return {};
  const Dictionary* d = value->asDictionary();
  const Value* build = d ? d->find("ProductBuildVersion") : nullptr;
  return build ? build->stringValue() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: data-migrator <device-root>\n");
    return 64;
  }
  ::setenv("DEVICE_ROOT", argv[1], 1);
  const std::string current = buildVersion(files::devicePath(datamigrator::kDMSystemVersionPath));
  const fs::path lastPath = files::devicePath(datamigrator::kDMLastMigratedVersionPath);
  const std::string last = buildVersion(lastPath);
  if (current.empty()) {
    std::fprintf(stderr, "data-migrator: the system version cannot be read\n");
    return 1;
  }
  if (current == last) {
    std::printf("data-migrator: system %s already migrated, nothing to run\n", current.c_str());
    return 0;
  }
  std::printf("data-migrator: system %s after %s, running the migrators\n", current.c_str(),
              last.empty() ? "none" : last.c_str());
  // Migrators that change synced settings send them to the active paired watch.
  settings::ZPSSetActiveDeviceProvider([]() -> std::optional<settings::ZPSDevice> {
    auto device = registry::ZRPairedDeviceRegistry::sharedInstance()->getActivePairedDevice();
    if (!device || !*device) return std::nullopt;
    auto id = (*device)->pairingID();
    if (!id) return std::nullopt;
    const std::string path =
        (*device)->property(registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue("");
    return settings::ZPSDevice{*id, path};
  });

  std::vector<fs::path> bundles;
  std::error_code ec;
  for (fs::directory_iterator it(files::devicePath(datamigrator::kDMMigratorsFolder), ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().extension() == ".migrator") bundles.push_back(it->path());
  std::sort(bundles.begin(), bundles.end());
  bool allSucceeded = true;
  for (const fs::path& path : bundles) {
    const std::string name = path.filename().string();
    const std::int32_t signature = codesign::validateBundle(path, {.validateSignatureOnly = true, .respectUserProfileTrust = true});
    if (signature != codesign::kCodeSignatureValid) {
      std::printf("data-migrator: %s skipped: %s\n", name.c_str(), codesign::codeSigningErrorText(signature).c_str());
      continue;
    }
    auto bundle = bundle::Bundle::bundleWithPath(std::string(datamigrator::kDMMigratorsFolder) + "/" + name);
    const bundle::Factory* principal = bundle ? bundle->principalClass() : nullptr;
    auto migrator = principal ? principal->create<datamigrator::DMDataClassMigrator>() : nullptr;
    if (!migrator) {
      std::printf("data-migrator: %s skipped: no data-class migrator in it\n", name.c_str());
      continue;
    }
    const bool migrated = migrator->performMigration();
    allSucceeded = allSucceeded && migrated;
    std::printf("data-migrator: %s: %s\n", migrator->dataClassName().c_str(), migrated ? "migrated" : "failed");
    std::fflush(stdout);
  }
  if (!allSucceeded) {
    std::printf("data-migrator: system %s not recorded as migrated: the next run tries again\n", current.c_str());
    return 1;
  }
  fs::create_directories(lastPath.parent_path(), ec);
  Dictionary record;
  record.set("ProductBuildVersion", Value(current));
  auto encoded = plist::encode(Value(record), plist::Format::Xml);
  if (!encoded.ok() || !files::writeAtomically(lastPath, *encoded, files::DataProtection::None).ok()) {
    std::fprintf(stderr, "data-migrator: cannot record the migrated version\n");
    return 1;
  }
  return 0;
}
