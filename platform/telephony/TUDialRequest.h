// A request to place a call, and its "tel:" URL, the form in which applications hand it to
// the system (UIApplication::openURL) and the system hands it to telephonyd.
//
//   tel:NUMBER[?dialType=voicemail|emergency][&provider=ID][&origin=N][&video=1][&tty=N]
//
// Contract:
// - NUMBER is the handle's dialable characters (TUPhoneNumber.h), with "#" as %23, ","
//   as %2C and ";" as %3B; a voicemail request has no number ("tel:?dialType=voicemail").
// - fromURL refuses, with an error of kTUDialRequestErrorDomain saying why, a URL of
//   another scheme, a number that is empty (but for voicemail), longer than
//   kTUMaximumNumberLength or holds anything but dialable characters, an unknown dial type
//   or query key, a malformed escape, and a URL longer than 1024 bytes.
// - tty is the request's TTY type (TUDialRequestTTYType), said only when set: 1 none, 2 a
//   direct TTY call, 3 a relay call; telephonyd records the call's TTY kind from it.
// - The telephony provider is "com.orvek.telephony" and handles phone numbers only; the
//   voicemail provider "com.orvek.telephony.voicemail" has no handle.
// - A URL from outside (one an application opened) travels to telephonyd as given: a request
//   made by withGivenURL carries that text unread, and read() reads it where it is judged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Result.h"

namespace platform::telephony {

inline constexpr const char* kTUDialRequestErrorDomain = "com.orvek.telephony.DialRequest";
inline constexpr const char* kTUTelephonyProviderIdentifier = "com.orvek.telephony";
inline constexpr const char* kTUVoicemailProviderIdentifier = "com.orvek.telephony.voicemail";
// The built-in video-call service's calls (audio or video), as the history records them.
inline constexpr const char* kTUVideoCallProviderIdentifier = "com.orvek.videocall";
// The video-call service's own application, which dials with the telephone's keypad views.
inline constexpr const char* kTUBundleIdentifierLorviApplication = "com.orvek.lorvi";

enum class TUDialType : std::int64_t { Default = 0, Emergency = 1, Voicemail = 2 };
enum TUDialRequestTTYType : std::int64_t {
  kTUDialRequestTTYTypeUnset = 0,
  kTUDialRequestTTYTypeNone = 1,
  kTUDialRequestTTYTypeDirect = 2,
  kTUDialRequestTTYTypeRelay = 3,
};

struct TUHandle {
  std::int64_t type = 2;  // 2: a phone number
  std::string value;
};

struct TUDialRequest {
  std::string provider = kTUTelephonyProviderIdentifier;
  TUHandle handle;
  TUDialType dialType = TUDialType::Default;
  std::int64_t originatingUIType = 0;
  bool video = false;
  std::int64_t ttyType = kTUDialRequestTTYTypeUnset;
  // The number was rewritten by dial assistance (TUPhoneNumber.h) before the request was
  // made; the application's own note, not part of the URL.
  bool dialAssisted = false;
  // Set only by withGivenURL: the URL as it was handed over, which the fields above do not
  // describe until it is read.
  std::optional<std::string> givenURL;

  // The URL of the fields (never the given one).
  std::string URL() const;
  static Result<TUDialRequest> fromURL(const std::string& url);
  // A request carrying url as given, unread and unjudged.
  static TUDialRequest withGivenURL(std::string url);
  // The request its fields make; for one carrying a given URL, that URL read, refused as
  // fromURL refuses it.
  Result<TUDialRequest> read() const;
  // For the log: the provider and dial type, never the number.
  std::string description() const;
};

}  // namespace platform::telephony
