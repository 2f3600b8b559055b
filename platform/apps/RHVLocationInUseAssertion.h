// The location service's word that an application uses location now (for the wrist app
// the user looks at): held by whoever keeps the application in use, for a while.
//
// Contract:
// - While an assertion is held it is on the device's record (applicationsWithLocationInUse):
//   a file under the device root's "/var/run/location-inuse", named by process and number,
//   holding the bundle identifier and the reason, one a line. It leaves the record when it
//   is invalidated or destroyed, exactly once, and it does not outlive its process: a
//   record left by a process that has gone is not listed (and is removed when listed).
// - create() answers nothing for an identifier that is no plain bundle identifier, or when
//   the record cannot be written.
// - Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::apps {

class RHVLocationInUseAssertion {
 public:
  static std::shared_ptr<RHVLocationInUseAssertion> create(const std::string& bundleIdentifier,
                                                           const std::string& reason);
  ~RHVLocationInUseAssertion();
  RHVLocationInUseAssertion(const RHVLocationInUseAssertion&) = delete;
  RHVLocationInUseAssertion& operator=(const RHVLocationInUseAssertion&) = delete;

  const std::string& bundleIdentifier() const { return bundleIdentifier_; }
  bool valid() const;
  void invalidate();

  // The bundle identifiers of every held assertion of the device, one per assertion.
  static std::vector<std::string> applicationsWithLocationInUse();

  struct Private {};
  RHVLocationInUseAssertion(Private, std::string bundleIdentifier, std::filesystem::path record);

 private:
  const std::string bundleIdentifier_;
  const std::filesystem::path record_;
  mutable std::mutex mutex_;
  bool valid_ = true;
};

}  // namespace platform::apps
