/*
 * Sizes the voicemail folder afresh on each request and presents it as one app with a single
 * category. usageBundleApps() calls size(), which opens the message store, looks for a message not
 * flagged deleted and only then walks the folder with RWRecursiveSize(). A store that cannot be
 * opened or read gives size 0 and leaves its error in error_, which usageError() hands out.
 * Deletion is answered with an error.
 */
#include "bundles/plug-ins/Tallisk/VMUsageBundleStorageReporter.h"

#include <cerrno>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/telephony/VMVoicemailStore.h"

namespace tallisk {

namespace su = platform::storageusage;
namespace fs = std::filesystem;

// Writes *size only on success, so on an error the caller's value stays as it was.
int RWRecursiveSize(const std::string& path, std::uint64_t* size) {
  if (!size) return EINVAL;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return ENOENT;
  std::uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  if (ec) return ec.value() ? ec.value() : EIO;
  *size = total;
  return 0;
}

std::uint64_t VMUsageBundleStorageReporter::size() {
  const fs::path folder = platform::files::devicePath(platform::telephony::kVMVoicemailFolder);
  // Cleared on each call, so that usageError() tells of the latest sizing and not of an earlier
  // one.
  error_.reset();
  auto store = platform::telephony::VMVoicemailStore::open(folder);
  if (!store.ok()) {
    vm_default_log().error("The voicemail is not sized: %{public}@", store.error());
    error_ = store.error();
    return 0;
  }
  auto messages = (*store)->messages();
  if (!messages.ok()) {
    vm_default_log().error("The voicemail is not sized: %{public}@", messages.error());
    error_ = messages.error();
    return 0;
  }
  bool any = false;
  // One message not flagged deleted is enough for the whole folder to count, deleted messages'
  // files included. If all are flagged, the size is 0 whatever the folder holds.
  for (const auto& m : *messages) any = any || !(m.flags & platform::telephony::kVMFlagDeleted);
  if (!any) return 0;
  std::uint64_t bytes = 0;
  return RWRecursiveSize(folder.string(), &bytes) == 0 ? bytes : 0;
}

std::vector<su::PSUsageBundleAppRef> VMUsageBundleStorageReporter::usageBundleApps() {
  auto app = su::PSUsageBundleApp::usageBundleAppForBundleWithIdentifier(VMUsageBundleIdentifier, static_cast<double>(size()));
  if (!app) return {};
  app->name = "Voicemail";
  app->categories.push_back(su::PSUsageBundleCategory::categoryNamed("Voicemails", VMUsageBundleIdentifier, app));
  // Needs a reporter owned by a shared_ptr, otherwise the reference is empty. Being weak, it does
  // not keep the reporter alive.
  app->usageBundleStorageReporter = weak_from_this();
  return {app};
}

void VMUsageBundleStorageReporter::deleteDataForCategory(const su::PSUsageBundleCategory&, DeleteCompletion done) {
  if (done) done(platform::Error::withDescription(su::kPSStorageErrorDomain, 1, "Voicemail is not deleted from the storage screen"));
}

// Function-local statics are made once, whichever threads ask first.
platform::log::Logger& vm_default_log() { static auto& l = platform::log::Logger::get("com.orvek.voicemail", "default"); return l; }
platform::log::Logger& vm_imap_log() { static auto& l = platform::log::Logger::get("com.orvek.voicemail", "imap"); return l; }
platform::log::Logger& vm_ui_log() { static auto& l = platform::log::Logger::get("com.orvek.voicemail", "ui"); return l; }
platform::log::Logger& vm_cubrand_log() { static auto& l = platform::log::Logger::get("com.orvek.voicemail", "cubrand"); return l; }
platform::log::Logger& vm_vmstore_log() { static auto& l = platform::log::Logger::get("com.orvek.voicemail", "vmstore"); return l; }
platform::log::Logger& vm_vmtool_log() { static auto& l = platform::log::Logger::get("com.orvek.voicemail", "vmtool"); return l; }

}  // namespace tallisk
