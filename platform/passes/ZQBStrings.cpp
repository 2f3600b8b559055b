/*
 * Looks up display texts by key in a table built on the first call, and fills a text's placeholder
 * where the caller has a name to insert. The variant with an argument goes through the plain
 * lookup first, so both treat an unknown key alike. Callers get their own copy and may change it
 * without touching the table.
 */
#include "platform/passes/ZQBStrings.h"

#include <map>

namespace platform::passes {

std::string ZQBLocalizedString(std::string_view key) {
  // The table is allocated once and not freed, so a lookup made while static objects are being
  // destroyed still finds it. The comparator std::less<> lets find take the string_view as it is,
  // without building a std::string for each lookup.
  static const auto* table = new std::map<std::string, std::string, std::less<>>{
      {"ORVEK_WATCH", "Orvek Watch"},
      {"WAVO_TC_ACCEPTANCE_MESSAGE_SPECIFIC",
       "To send and receive money with your watch, accept the terms and conditions on your phone."},
      {"DEFAULT_CARD_CHANGED_ALERT_TITLE_COMPANION", "\u201c%@\u201d Is Now Your Default Card"},
      {"DEFAULT_CARD_CHANGED_ALERT_MESSAGE_COMPANION",
       "Payments on your watch use this card unless you choose another in the Orvek Watch app."},
      {"REMOTE_AID_SELECTION_FAILED_TITLE", "Payment Network Not Changed"},
      {"REMOTE_AID_SELECTION_FAILED_MESSAGE",
       "The payment network of \u201c%@\u201d could not be changed on your watch. Make sure your watch is nearby and "
       "try again."},
      {"REMOTE_AID_SELECTION_FAILED_MESSAGE_NO_CARD_NAME",
       "The payment network of this card could not be changed on your watch."},
      {"REMOTE_DELETE_FAILED_TITLE", "\u201c%@\u201d Could Not Be Removed"},
      {"REMOTE_DELETE_FAILED_TITLE_NO_CARD_NAME", "Card Could Not Be Removed"},
      {"REMOTE_DELETE_FAILED_TITLE_NOT_NEARBY", "Watch Not Nearby"},
      {"REMOTE_DELETE_FAILED_MESSAGE", "Make sure your watch is nearby and unlocked, then try again."},
      {"GENERIC_ERROR_TITLE", "Could Not Set Up the Card"},
      {"SETUP_REMINDER_MESSAGE_SPECIFIC", "Add \u201c%@\u201d to your watch to pay with it there."},
      {"VERIFY_REMINDER_MESSAGE_SPECIFIC", "Finish verifying \u201c%@\u201d to pay with it on your watch."},
      {"ADD_NOW", "Add Now"},
      {"REMOTE_SETUP_ALERT_TITLE", "Set Up Payments on Your Watch"},
      {"REMOTE_SETUP_ALERT_BODY", "\u201c%@\u201d on your watch asks for a card. Add one in the Orvek Watch app."},
      {"REMOTE_SETUP_ALERT_BODY_NO_APP_NAME", "An app on your watch asks for a card. Add one in the Orvek Watch app."},
      {"REMOTE_SETUP_ALERT_ADD", "Add Card"},
      {"REMOTE_SETUP_ALERT_CLOSE", "Close"},
      {"CLOSE", "Close"},
  };
  auto it = table->find(key);
  return it == table->end() ? std::string() : it->second;
}

std::string ZQBLocalizedStringWithArgument(std::string_view key, const std::string& argument) {
  std::string text = ZQBLocalizedString(key);
  // One replacement is made, at the first "%@", and the argument itself is not searched: a card
  // named "A%@" stays "A%@" in the text. The 2 is the placeholder's length. A text such as "Card
  // Could Not Be Removed" passes through and the argument is dropped.
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

}  // namespace platform::passes
