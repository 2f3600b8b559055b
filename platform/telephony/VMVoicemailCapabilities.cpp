/*
 * Gives the capabilities record its comparison, hash, text and archive form. The same eight
 * properties run through each of them, so a property added to one belongs in all. Encoding and
 * decoding meet through key names and value types, decoding and the constructor through argument
 * order. The client's setter relies on operator== to tell a change from a repeat.
 */
#include "platform/telephony/VMVoicemailCapabilities.h"

#include <cstdio>
#include <functional>

namespace platform::telephony {

// Neighbouring parameters share a type or convert silently, so swapped arguments still compile:
// initWithCoder passes all eight by position and must keep this order.
VMVoicemailCapabilities::VMVoicemailCapabilities(bool canChangeGreeting, bool canChangePassword, bool mailboxRequiresSetup,
                                                 std::int64_t mailboxGreetingState, double maximumGreetingDuration,
                                                 std::uint64_t minimumPasswordLength, std::uint64_t maximumPasswordLength,
                                                 bool transcriptionEnabled)
    : canChangeGreeting_(canChangeGreeting),
      canChangePassword_(canChangePassword),
      mailboxRequiresSetup_(mailboxRequiresSetup),
      mailboxGreetingState_(mailboxGreetingState),
      maximumGreetingDuration_(maximumGreetingDuration),
      minimumPasswordLength_(minimumPasswordLength),
      maximumPasswordLength_(maximumPasswordLength),
      transcriptionEnabled_(transcriptionEnabled) {}

bool VMVoicemailCapabilities::operator==(const VMVoicemailCapabilities& o) const {
  // The duration is compared exactly: 60 and 60.001 make different records, and the client then
  // tells its observers of a change.
  return canChangeGreeting_ == o.canChangeGreeting_ && canChangePassword_ == o.canChangePassword_ &&
         mailboxRequiresSetup_ == o.mailboxRequiresSetup_ && mailboxGreetingState_ == o.mailboxGreetingState_ &&
         maximumGreetingDuration_ == o.maximumGreetingDuration_ && minimumPasswordLength_ == o.minimumPasswordLength_ &&
         maximumPasswordLength_ == o.maximumPasswordLength_ && transcriptionEnabled_ == o.transcriptionEnabled_;
}

std::size_t VMVoicemailCapabilities::hash() const {
  auto b = [](bool v) -> std::size_t { return v ? 1231 : 1237; };
  // XOR ignores order and cancels equal values, so different records may share a hash: four false
  // flags give 1237 four times, which makes 0, as four true ones do, and lengths 4 and 15 mix to
  // 11 just as 15 and 4 would.
  return b(canChangeGreeting_) ^ b(canChangePassword_) ^ b(mailboxRequiresSetup_) ^ b(transcriptionEnabled_) ^
         static_cast<std::size_t>(mailboxGreetingState_) ^ std::hash<double>{}(maximumGreetingDuration_) ^
         static_cast<std::size_t>(minimumPasswordLength_) ^ static_cast<std::size_t>(maximumPasswordLength_);
}

std::string VMVoicemailCapabilities::debugDescription() const {
  char head[64];
  std::snprintf(head, sizeof head, "<%s %p", kClassName, static_cast<const void*>(this));
  auto yes = [](bool v) { return std::string(v ? "YES" : "NO"); };
  char duration[32];
  // %g drops trailing zeros, where std::to_string would print 60 as 60.000000.
  std::snprintf(duration, sizeof duration, "%g", maximumGreetingDuration_);
  return std::string(head) + "canChangeGreeting=" + yes(canChangeGreeting_) + "canChangePassword=" + yes(canChangePassword_) +
         "mailboxRequiresSetup=" + yes(mailboxRequiresSetup_) + "mailboxGreetingState=" + std::to_string(mailboxGreetingState_) +
         "maximumGreetingDuration=" + duration + "minimumPasswordLength=" + std::to_string(minimumPasswordLength_) +
         "maximumPasswordLength=" + std::to_string(maximumPasswordLength_) + "transcriptionEnabled=" + yes(transcriptionEnabled_) +
         ">";
}

void VMVoicemailCapabilities::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeBool("canChangeGreeting", canChangeGreeting_);
  coder.encodeBool("canChangePassword", canChangePassword_);
  coder.encodeBool("mailboxRequiresSetup", mailboxRequiresSetup_);
  coder.encodeInt64("mailboxGreetingState", mailboxGreetingState_);
  coder.encodeDouble("maximumGreetingDuration", maximumGreetingDuration_);
  coder.encodeUInt64("minimumPasswordLength", minimumPasswordLength_);
  coder.encodeUInt64("maximumPasswordLength", maximumPasswordLength_);
  coder.encodeBool("transcriptionEnabled", transcriptionEnabled_);
}

std::shared_ptr<VMVoicemailCapabilities> VMVoicemailCapabilities::initWithCoder(archive::KeyedUnarchiver& coder) {
  // C++ leaves the evaluation order of these arguments open, which does no harm since each value
  // is found by its key.
  return std::make_shared<VMVoicemailCapabilities>(
      coder.decodeBoolForKey("canChangeGreeting"), coder.decodeBoolForKey("canChangePassword"),
      coder.decodeBoolForKey("mailboxRequiresSetup"), coder.decodeInt64ForKey("mailboxGreetingState"),
      coder.decodeDoubleForKey("maximumGreetingDuration"), coder.decodeUInt64ForKey("minimumPasswordLength"),
      coder.decodeUInt64ForKey("maximumPasswordLength"), coder.decodeBoolForKey("transcriptionEnabled"));
}

Result<Data> VMVoicemailCapabilities::archived() const { return archive::KeyedArchiver::archivedData(*this); }

Result<VMVoicemailCapabilities> VMVoicemailCapabilities::unarchived(const Data& bytes) {
  auto decoded = archive::KeyedUnarchiver::unarchiveObjectOfClass<VMVoicemailCapabilities>(bytes);
  if (!decoded.ok()) return decoded.error();
  // One star opens the result, the other the pointer inside it, and the caller gets a copy. The
  // check above has to come first, as a failed result holds no object.
  return **decoded;
}

}  // namespace platform::telephony
