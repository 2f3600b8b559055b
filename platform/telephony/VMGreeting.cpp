/*
 * Converts a greeting to and from its dictionary form, with defaults for absent keys.
 */
#include "platform/telephony/VMGreeting.h"

namespace platform::telephony {

VMGreeting::VMGreeting(const Dictionary& greeting) : VMGreeting(fromDictionary(greeting)) {}

Dictionary VMGreeting::dictionary() const {
  // The duration is left out along with the URL, so it reads back as 0.
  if (!url) return Dictionary{{"type", Value(type)}};
  return Dictionary{{"type", Value(type)}, {"url", Value(*url)}, {"duration", Value(duration)}};
}

VMGreeting VMGreeting::fromDictionary(const Dictionary& greeting) {
  VMGreeting g;
  g.type = greeting.contains("type") ? greeting["type"].int64Value() : 0;
  // Without the key, `url` stays unset, which dictionary() tests.
  if (greeting.contains("url")) g.url = greeting["url"].stringValue();
  g.duration = greeting.contains("duration") ? greeting["duration"].doubleValue() : 0;
  return g;
}

}  // namespace platform::telephony
