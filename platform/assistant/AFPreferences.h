// The phone's voice assistant and dictation: their switches, the assistant's language,
// and which languages they support on the phone and on a wrist device's system.
//
// Contract: kept in the device settings of the domain kAFSettingsDomain:
//   "AssistantEnabled", "DictationEnabled", "LanguageCode" (the assistant's), "Restricted"
//   (the assistant is restricted on this phone), "SupportedLanguages" (array; the phone's
//   assistant), "DictationLanguages" (array), "WatchSupportedLanguages" (a dictionary from
//   a wrist system "<name> <version>" to an array; a system not listed supports what the
//   phone supports), "CurrentLocaleLanguage" (the phone's locale language; absent: "en"),
//   "HasAssistant" and "HasDictation" (the phone's hardware; absent: yes).
// Read and written at once; thread-safe.
#pragma once

#include <string>

#include "platform/base/Error.h"
#include "platform/base/Result.h"

namespace platform::assistant {

inline constexpr const char* kAFSettingsDomain = "com.orvek.assistant";

class AFPreferences {
 public:
  static AFPreferences& sharedPreferences();
  bool assistantIsEnabled() const;
  Status setAssistantIsEnabled(bool enabled);
  bool dictationIsEnabled() const;
  Status setDictationIsEnabled(bool enabled);
  std::string languageCode() const;
  Status setLanguageCode(const std::string& code);
  bool assistantIsRestricted() const;
  Status synchronize();

  // Supported-language questions.
  bool isLanguageSupportedOnPhone(const std::string& language) const;
  bool isLanguageSupportedForSystem(const std::string& language, const std::string& systemName,
                                    const std::string& systemVersion) const;
  bool dictationIsSupportedForLanguage(const std::string& language) const;
  // The phone: its locale's language (empty when none) and its hardware.
  std::string currentLocaleLanguage() const;
  bool phoneHasAssistant() const;
  bool phoneHasDictation() const;
};

}  // namespace platform::assistant
