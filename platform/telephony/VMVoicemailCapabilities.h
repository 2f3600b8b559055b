// What a client's mailbox can do, as cubrand tells it: an immutable value, sent over the
// connection as a keyed archive (platform/base/Archive.h) whose keys are the property
// names.
//
// Contract:
// - Decoding accepts an archive without the two password lengths (both 0 then); a key of
//   another type fails the whole read.
// - Equal records have equal hashes; records differing in any property are unequal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/Archive.h"

namespace platform::telephony {

class VMVoicemailCapabilities final : public archive::Codable {
 public:
  static constexpr const char* kClassName = "VMVoicemailCapabilities";
  // A mailbox that offers nothing.
  VMVoicemailCapabilities() : VMVoicemailCapabilities(false, false, false, 0, 0, 0, 0, false) {}
  VMVoicemailCapabilities(bool canChangeGreeting, bool canChangePassword, bool mailboxRequiresSetup,
                          std::int64_t mailboxGreetingState, double maximumGreetingDuration, std::uint64_t minimumPasswordLength,
                          std::uint64_t maximumPasswordLength, bool transcriptionEnabled);

  bool canChangeGreeting() const { return canChangeGreeting_; }
  bool canChangePassword() const { return canChangePassword_; }
  bool mailboxRequiresSetup() const { return mailboxRequiresSetup_; }
  std::int64_t mailboxGreetingState() const { return mailboxGreetingState_; }
  double maximumGreetingDuration() const { return maximumGreetingDuration_; }
  std::uint64_t minimumPasswordLength() const { return minimumPasswordLength_; }
  std::uint64_t maximumPasswordLength() const { return maximumPasswordLength_; }
  bool isTranscriptionEnabled() const { return transcriptionEnabled_; }

  bool operator==(const VMVoicemailCapabilities& other) const;
  std::size_t hash() const;
  // "<VMVoicemailCapabilities 0x…canChangeGreeting=YES…>"
  std::string debugDescription() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<VMVoicemailCapabilities> initWithCoder(archive::KeyedUnarchiver& coder);

  Result<Data> archived() const;
  static Result<VMVoicemailCapabilities> unarchived(const Data& bytes);

 private:
  bool canChangeGreeting_, canChangePassword_, mailboxRequiresSetup_;
  std::int64_t mailboxGreetingState_;
  double maximumGreetingDuration_;
  std::uint64_t minimumPasswordLength_, maximumPasswordLength_;
  bool transcriptionEnabled_;
};

}  // namespace platform::telephony
