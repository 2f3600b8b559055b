// Keeps an application of this process's lifecycle service running: a suspended one
// runs in the background while any assertion on it is held.
//
// Contract:
// - The acquisition handler runs once, on the service's queue: acquired when the
//   application runs (launched by this process's service) at the time the assertion is
//   made, else not; an assertion that was not acquired holds nothing.
// - invalidate() lets the application go; when no other assertion holds it and it was
//   launched suspended, it is suspended again. Invalidating twice does nothing.
// - The invalidation handler runs once, on the service's queue, when the application ends
//   while the assertion holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::apps {

class RHVSystemService;

class RHVProcessAssertion : public std::enable_shared_from_this<RHVProcessAssertion> {
 public:
  using AcquisitionHandler = std::function<void(bool acquired)>;

  static std::shared_ptr<RHVProcessAssertion> create(std::string bundleIdentifier, std::uint32_t flags,
                                                     std::int64_t reason, std::string name,
                                                     AcquisitionHandler acquisitionHandler,
                                                     std::shared_ptr<RHVSystemService> service = nullptr);
  ~RHVProcessAssertion();

  const std::string& bundleIdentifier() const { return bundleIdentifier_; }
  const std::string& name() const { return name_; }
  std::uint32_t flags() const { return flags_; }
  std::int64_t reason() const { return reason_; }
  bool valid() const;
  void setInvalidationHandler(std::function<void()> handler);
  void invalidate();

  struct Private {};
  RHVProcessAssertion(Private, std::string bundleIdentifier, std::uint32_t flags, std::int64_t reason, std::string name,
                      std::shared_ptr<RHVSystemService> service);

 private:
  friend class RHVSystemService;
  std::string bundleIdentifier_;
  std::uint32_t flags_;
  std::int64_t reason_;
  std::string name_;
  std::shared_ptr<RHVSystemService> service_;
};

}  // namespace platform::apps
