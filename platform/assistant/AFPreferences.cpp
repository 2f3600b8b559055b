#include "platform/assistant/AFPreferences.h"

#include "platform/base/UserDefaults.h"

namespace platform::assistant {

namespace {

Value setting(std::string_view key) { return UserDefaults::shared().copyAppValue(key, kAFSettingsDomain); }

bool listed(const Value& list, const std::string& language) {
  const auto* items = list.asArray();
  if (!items) return false;
  for (const auto& item : *items) {
    if (item.stringValue() == language) return true;
  }
  return false;
}

}  // namespace

AFPreferences& AFPreferences::sharedPreferences() {
  static AFPreferences preferences;
  return preferences;
}

bool AFPreferences::assistantIsEnabled() const { return setting("AssistantEnabled").boolValue(); }
Status AFPreferences::setAssistantIsEnabled(bool enabled) {
  return UserDefaults::shared().setAppValue("AssistantEnabled", Value(enabled), kAFSettingsDomain);
}
bool AFPreferences::dictationIsEnabled() const { return setting("DictationEnabled").boolValue(); }
Status AFPreferences::setDictationIsEnabled(bool enabled) {
  return UserDefaults::shared().setAppValue("DictationEnabled", Value(enabled), kAFSettingsDomain);
}
std::string AFPreferences::languageCode() const { return setting("LanguageCode").stringValue(); }
Status AFPreferences::setLanguageCode(const std::string& code) {
  return UserDefaults::shared().setAppValue("LanguageCode", Value(code), kAFSettingsDomain);
}
bool AFPreferences::assistantIsRestricted() const { return setting("Restricted").boolValue(); }
Status AFPreferences::synchronize() { return UserDefaults::shared().synchronize(kAFSettingsDomain); }

bool AFPreferences::isLanguageSupportedOnPhone(const std::string& language) const {
  return !language.empty() && listed(setting("SupportedLanguages"), language);
}

bool AFPreferences::isLanguageSupportedForSystem(const std::string& language, const std::string& systemName,
                                                 const std::string& systemVersion) const {
  if (language.empty()) return false;
  const Value systems = setting("WatchSupportedLanguages");
  const Value& watch = systems[systemName + " " + systemVersion];
  return watch.isArray() ? listed(watch, language) : isLanguageSupportedOnPhone(language);
}

bool AFPreferences::dictationIsSupportedForLanguage(const std::string& language) const {
  return !language.empty() && listed(setting("DictationLanguages"), language);
}

std::string AFPreferences::currentLocaleLanguage() const {
  const Value language = setting("CurrentLocaleLanguage");
  return language.isString() ? language.stringValue() : std::string("en");
}

bool AFPreferences::phoneHasAssistant() const {
  const Value has = setting("HasAssistant");
  return !has.isBool() || has.boolValue();
}

bool AFPreferences::phoneHasDictation() const {
  const Value has = setting("HasDictation");
  return !has.isBool() || has.boolValue();
}

}  // namespace platform::assistant
