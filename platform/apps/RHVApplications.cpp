/*
 * Finds, lists and installs applications by reading the bundles under the device root on each
 * call. Nothing is cached, so a lookup by identifier scans the whole applications directory again
 * and sees it as it is at that moment. Lookups, containers and installs pass the identifier check
 * before an identifier becomes part of a path. Failures to read a bundle only leave it out, while
 * container and install failures come back as errors.
 */
#include "platform/apps/RHVApplications.h"

#include <algorithm>

#include "platform/base/Error.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Value.h"

namespace platform::apps {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApplicationsPath = "/Applications";
constexpr const char* kContainersPath = "/var/mobile/Containers/Data/Application";

Error noSuchApplication(std::string_view bundleIdentifier) {
  return Error::withDescription(kRHVErrorDomain, kRHVErrorNoSuchApplication,
                                "No application \"" + std::string(bundleIdentifier) + "\"");
}

std::optional<RHVApplicationRecord> readBundle(const fs::path& bundle) {
  auto bytes = files::readFile(bundle / "Info.plist");
  if (!bytes) return std::nullopt;
  auto info = plist::decode(*bytes);
  const Dictionary* dictionary = info ? info->asDictionary() : nullptr;
  if (!dictionary) return std::nullopt;
  const std::string* identifier = dictionary->get("CFBundleIdentifier").asString();
  const std::string* executable = dictionary->get("CFBundleExecutable").asString();
  if (!identifier || !executable || !RHVApplications::isValidBundleIdentifier(*identifier)) return std::nullopt;
  // The executable is a plain name inside the bundle, never a path that leaves it.
  const fs::path name(*executable);
  // "tool" becomes bundle/tool, while "bin/tool" and "/bin/tool" have a parent path and are
  // refused. "." and ".." have no parent path, so they need tests of their own.
  if (executable->empty() || name.has_parent_path() || *executable == "." || *executable == "..") return std::nullopt;
  return RHVApplicationRecord{*identifier, bundle, bundle / name};
}

}  // namespace

bool RHVApplications::isValidBundleIdentifier(std::string_view bundleIdentifier) {
  // "a..b" passes, since without a slash it stays one path component; only the whole names "." and
  // ".." would point at a directory.
  if (bundleIdentifier.empty() || bundleIdentifier == "." || bundleIdentifier == "..") return false;
  return std::all_of(bundleIdentifier.begin(), bundleIdentifier.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::vector<RHVApplicationRecord> RHVApplications::installedApplications() {
  std::vector<RHVApplicationRecord> out;
  std::error_code error;
  // With the error code given, a missing applications directory yields an end iterator, and so an
  // empty list rather than an exception.
  for (const auto& item : fs::directory_iterator(files::devicePath(kApplicationsPath), error)) {
    if (item.path().extension() != ".app") continue;
    if (auto record = readBundle(item.path())) out.push_back(std::move(*record));
  }
  // Directory order is unspecified; sorting by identifier gives callers a repeatable order.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.bundleIdentifier < b.bundleIdentifier; });
  return out;
}

std::optional<RHVApplicationRecord> RHVApplications::applicationForBundleIdentifier(std::string_view bundleIdentifier) {
  if (!isValidBundleIdentifier(bundleIdentifier)) return std::nullopt;
  for (auto& record : installedApplications()) {
    if (record.bundleIdentifier == bundleIdentifier) return std::move(record);
  }
  return std::nullopt;
}

Result<fs::path> RHVApplications::dataContainerForBundleIdentifier(std::string_view bundleIdentifier) {
  // This check also refuses malformed identifiers, so it has to come before the identifier is
  // joined to the container path.
  if (!applicationIsInstalled(bundleIdentifier)) return noSuchApplication(bundleIdentifier);
  fs::path container = files::devicePath(kContainersPath) / std::string(bundleIdentifier);
  std::error_code error;
  // An existing directory is no error here, so repeated calls return the same container.
  fs::create_directories(container, error);
  if (error) return Error::withDescription(kRHVErrorDomain, kRHVErrorLaunchFailed, "Cannot make the container " + container.string() + ": " + error.message());
  return container;
}

Result<RHVApplicationRecord> RHVApplications::install(std::string_view bundleIdentifier, const fs::path& executable) {
  if (!isValidBundleIdentifier(bundleIdentifier)) return noSuchApplication(bundleIdentifier);
  const fs::path bundle = files::devicePath(kApplicationsPath) / (std::string(bundleIdentifier) + ".app");
  std::error_code error;
  fs::create_directories(bundle, error);
  if (error) return Error::withDescription(kRHVErrorDomain, kRHVErrorLaunchFailed, "Cannot make the bundle " + bundle.string() + ": " + error.message());
  const std::string name = executable.filename().string();
  // A symlink cannot be created over an existing name, so an earlier install's link goes first.
  // The outcome of the removal is not kept: the next call sets the same error code again.
  fs::remove(bundle / name, error);
  // The target is made absolute because a relative one would be resolved from the bundle
  // directory, not from the caller's working directory.
  fs::create_symlink(fs::absolute(executable), bundle / name, error);
  if (error) return Error::withDescription(kRHVErrorDomain, kRHVErrorLaunchFailed, "Cannot link " + executable.string() + ": " + error.message());
  Dictionary info;
  info.set("CFBundleIdentifier", Value(std::string(bundleIdentifier)));
  info.set("CFBundleExecutable", Value(name));
  auto bytes = plist::encode(Value(std::move(info)), plist::Format::Xml);
  if (!bytes) return bytes.error();
  // Written last: readBundle() skips a bundle without Info.plist, so a first install is not listed
  // before its link exists.
  if (Status written = files::writeAtomically(bundle / "Info.plist", *bytes, files::DataProtection::None); !written) {
    return written.error();
  }
  return RHVApplicationRecord{std::string(bundleIdentifier), bundle, bundle / name};
}

}  // namespace platform::apps
