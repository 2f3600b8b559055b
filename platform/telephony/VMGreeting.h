// A voicemail greeting as cubrand and its clients hand it over: its kind, and its file with
// its length in seconds. A request for the default greeting names no file.
//
// Contract:
// - dictionary(): {"type"} alone without a file, else {"type", "url", "duration"}.
// - fromDictionary reads any dictionary as cubrand always read a greeting: a key absent, or
//   holding a value of another kind, reads as its default (the default greeting, no file,
//   0 seconds), so that what becomes of such a greeting is decided where greetings are
//   judged.
// - The mailbox's own greeting, or none: none crosses as an empty dictionary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace platform::telephony {

enum VMGreetingType : std::int64_t { kVMGreetingDefault = 0, kVMGreetingCustom = 2 };

struct VMGreeting {
  std::int64_t type = kVMGreetingDefault;  // VMGreetingType; the mailbox tells kinds up to 3
  std::optional<std::string> url;          // its file ("" the mailbox keeps none here)
  double duration = 0;

  VMGreeting() = default;
  VMGreeting(std::int64_t type, std::optional<std::string> url, double duration)
      : type(type), url(std::move(url)), duration(duration) {}
  // A greeting a caller holds as its dictionary is taken as fromDictionary reads it.
  VMGreeting(const Dictionary& greeting);

  Dictionary dictionary() const;
  static VMGreeting fromDictionary(const Dictionary& greeting);
  bool operator==(const VMGreeting&) const = default;
};

struct VMMailboxGreeting {
  std::optional<VMGreeting> greeting;
  bool operator==(const VMMailboxGreeting&) const = default;
};

}  // namespace platform::telephony
