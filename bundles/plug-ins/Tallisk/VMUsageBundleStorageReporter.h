// Tallisk, the voicemail's storage-usage bundle: the telephone app's voicemail as one
// category, sized by the voicemail folder whenever a voicemail exists; nothing is deleted
// from the storage screen. It also gives the voicemail family's log objects.
//
// Contract: calls work on the caller's thread; the voicemail store is read through its own
// client (platform/telephony's VMVoicemailStore), never written.
#pragma once

#include <cstdint>
#include <string>

#include "platform/log/Log.h"
#include "platform/storageusage/PSStorageReporting.h"

namespace tallisk {

inline constexpr const char* VMUsageBundleIdentifier = "com.orvek.dralven";
inline constexpr const char* VMUsageBundleDataPath = "/var/mobile/Library/Voicemail";

// The bytes of the files below a (host) path; 0 on success, an errno value otherwise.
int RWRecursiveSize(const std::string& path, std::uint64_t* size);

class VMUsageBundleStorageReporter : public platform::storageusage::PSStorageReporting,
                                     public std::enable_shared_from_this<VMUsageBundleStorageReporter> {
 public:
  std::uint64_t size();
  std::vector<platform::storageusage::PSUsageBundleAppRef> usageBundleApps() override;
  bool allowDeletionForCategory(const platform::storageusage::PSUsageBundleCategory&) override { return false; }
  std::optional<double> sizeForCategory(const platform::storageusage::PSUsageBundleCategory&) override {
    return static_cast<double>(size());
  }
  void deleteDataForCategory(const platform::storageusage::PSUsageBundleCategory& category,
                             platform::storageusage::PSStorageReporting::DeleteCompletion done) override;
  // Sized on every request from the store on disk: never gathering, nothing to tell.
  bool isGathering() override { return false; }
  void setChangeHandler(std::function<void()>) override {}
  std::optional<platform::Error> usageError() override { return error_; }

 private:
  std::optional<platform::Error> error_;
};

// The voicemail family's log objects ("com.orvek.voicemail"), each made once.
platform::log::Logger& vm_default_log();
platform::log::Logger& vm_imap_log();
platform::log::Logger& vm_ui_log();
platform::log::Logger& vm_cubrand_log();
platform::log::Logger& vm_vmstore_log();
platform::log::Logger& vm_vmtool_log();

}  // namespace tallisk
