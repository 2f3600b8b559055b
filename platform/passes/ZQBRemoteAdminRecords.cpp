/*
 * Turns a secure element message into binary property list bytes and back. The two directions
 * differ: encode writes what the struct holds without checking it, while decode puts the values
 * through checks and stops at the first bad one. Both spell out the same keys, so a new field
 * needs a line in encode and a check in decode. Transactions go through their own pair of
 * dictionary functions, and plain text lists are read by one helper. No state is kept between
 * calls.
 */
#include "platform/passes/ZQBRemoteAdminRecords.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/base/PropertyList.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBProtoRecords.h"

namespace platform::passes {

namespace {
// Every failure made here has the same domain and code 1, so only the text tells one from another.
Error recordError(const std::string& why) {
  return Error::withDescription(kZQBWireErrorDomain, 1, "Bad secure element record: " + why);
}
// The limit counts bytes, not characters: 64 two-byte UTF-8 letters just fit. Tabs and line breaks
// fail as control characters. The cast is needed because iscntrl has undefined behaviour for a
// negative char.
bool isShownText(const std::string& text) {
  return !text.empty() && text.size() <= 128 &&
         std::none_of(text.begin(), text.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; });
}
// A list of texts under `key`, each of which `valid` takes; `what` names one in the error.
template <typename Valid>
std::optional<Error> readTexts(const Dictionary& record, const char* key, Valid valid, const std::string& what,
                               std::vector<std::string>& out) {
  const Value* value = record.find(key);
  // A missing key leaves the list empty and is no error, as encode omits some lists when they are
  // empty. An empty optional means success, so the callers' "if (auto bad = ...)" is the failure
  // branch.
  if (!value) return std::nullopt;
  const Array* list = value->asArray();
  if (!list) return recordError(what + "s are no list");
  for (const Value& entry : *list) {
    const std::string* text = entry.asString();
    // Entries before the bad one are already in out by now, so a caller must discard out on an
    // error; decode does so by returning at once.
    if (!text || !valid(*text)) return recordError("an invalid " + what);
    out.push_back(*text);
  }
  return std::nullopt;
}
}  // namespace

// "tx-2024.01_a" passes; an empty text, a space or a slash fails.
bool ZQBIsValidTransactionIdentifier(std::string_view identifier) {
  return !identifier.empty() && identifier.size() <= 128 &&
         std::all_of(identifier.begin(), identifier.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
         });
}

// Compares with 'a' to 'z' directly, so the locale plays no part: "activated" passes, while
// "Activated" and "not_active" fail.
bool ZQBIsValidAppletState(std::string_view state) {
  return !state.empty() && state.size() <= 32 &&
         std::all_of(state.begin(), state.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Writes all six keys every time, because fromDictionary refuses a record that lacks one.
Dictionary ZQBPaymentTransaction::dictionary() const {
  return Dictionary{{"identifier", Value(identifier)},     {"passUniqueID", Value(passUniqueID)},
                    {"amount", Value(amount)},             {"currencyCode", Value(currencyCode)},
                    {"merchantName", Value(merchantName)}, {"date", Value(date)}};
}

Result<ZQBPaymentTransaction> ZQBPaymentTransaction::fromDictionary(const Dictionary& record) {
  // Gives null both for a missing key and for a value that is no text, so each check below covers
  // the two cases at once. The pointers lead into record; the values are copied only in the
  // return.
  auto text = [&](const char* key) -> const std::string* {
    const Value* value = record.find(key);
    return value ? value->asString() : nullptr;
  };
  const std::string* identifier = text("identifier");
  const std::string* pass = text("passUniqueID");
  const std::string* currency = text("currencyCode");
  const std::string* merchant = text("merchantName");
  const Value* amount = record.find("amount");
  const Value* date = record.find("date");
  if (!identifier || !ZQBIsValidTransactionIdentifier(*identifier)) return recordError("an invalid transaction identifier");
  if (!pass || !ZQBIsValidUniqueID(*pass)) return recordError("a transaction without a valid pass unique ID");
  // The size test comes first so that "EU" or "EURO" cannot pass on its letters alone. Only the
  // form is checked, not whether such a currency exists.
  if (!currency || currency->size() != 3 ||
      !std::all_of(currency->begin(), currency->end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return recordError("an invalid currency code");
  }
  if (!merchant || !isShownText(*merchant)) return recordError("an invalid merchant name");
  // Must be an integer, since it counts minor units: 12.50 euros travels as 1250, and a real
  // number such as 12.5 is refused. No sign is checked, so negative amounts pass.
  if (!amount || !amount->isInteger()) return recordError("a transaction without its amount");
  if (!date || !date->isNumber()) return recordError("a transaction without its date");
  // Filled by position, in the order the struct declares its fields. Four of them are strings, so
  // swapping two would still compile.
  return ZQBPaymentTransaction{*identifier, *pass, amount->int64Value(), *currency, *merchant, date->doubleValue()};
}

bool ZQBIsValidAID(std::string_view aid) {
  // Two digits make a byte, so this means 5 to 16 whole bytes: 10 digits pass, 11 fail as odd, 34
  // as too long.
  if (aid.size() < 10 || aid.size() > 32 || aid.size() % 2 != 0) return false;
  for (char c : aid) {
    // Both letter cases pass and nothing is normalised, so "A0" and "a0" stay different texts when
    // applets are compared.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

Data ZQBSecureElementMessage::encode() const {
  Array applets;
  // The local array has the member's name and hides it. Without "this->" the loop would run over
  // the new, empty array and the applets would be lost; the same holds for aids below.
  for (const auto& applet : this->applets) {
    applets.push_back(Value(Dictionary{{"aid", Value(applet.aid)}, {"passUniqueID", Value(applet.passUniqueID)}}));
  }
  Array aids;
  for (const auto& aid : this->aids) aids.push_back(Value(aid));
  // These three keys are always written, even with empty lists. The fields below are added only
  // when they hold something.
  Dictionary record{{"requestID", Value(requestID)}, {"applets", Value(std::move(applets))}, {"aids", Value(std::move(aids))}};
  // Tests whether the flag is set, not whether it is true: a success of false is written, and an
  // unset one leaves no key.
  if (success) record.set("success", Value(*success));
  if (deviceID) record.set("deviceID", Value(*deviceID));
  if (applicationName) record.set("applicationName", Value(*applicationName));
  if (passTypeIdentifier) record.set("passTypeIdentifier", Value(*passTypeIdentifier));
  if (pushToken) record.set("pushToken", Value(*pushToken));
  if (passUniqueID) record.set("passUniqueID", Value(*passUniqueID));
  if (expressMode) record.set("expressMode", Value(*expressMode));
  if (pushTopic) record.set("pushTopic", Value(*pushTopic));
  // An empty list is left out, and decode reads the missing key as an empty list again, so the
  // receiver cannot tell "none" from "not given".
  if (!transactions.empty()) {
    Array list;
    for (const auto& transaction : transactions) list.push_back(Value(transaction.dictionary()));
    record.set("transactions", Value(std::move(list)));
  }
  if (!appletStates.empty()) {
    Dictionary states;
    for (const auto& [pass, state] : appletStates) states.set(pass, Value(state));
    record.set("appletStates", Value(std::move(states)));
  }
  if (!transactionIDs.empty()) {
    Array list;
    for (const auto& id : transactionIDs) list.push_back(Value(id));
    record.set("transactionIDs", Value(std::move(list)));
  }
  if (!passUniqueIDs.empty()) {
    Array list;
    for (const auto& id : passUniqueIDs) list.push_back(Value(id));
    record.set("passUniqueIDs", Value(std::move(list)));
  }
  if (shouldUnregister) record.set("shouldUnregister", Value(*shouldUnregister));
  if (registrationDate) record.set("registrationDate", Value(*registrationDate));
  auto bytes = plist::encode(Value(std::move(record)), plist::Format::Binary);
  // A failed encoding gives empty data and its error is lost here, so a caller has to look for an
  // empty result.
  return bytes.ok() ? *bytes : Data{};
}

Result<ZQBSecureElementMessage> ZQBSecureElementMessage::decode(const Data& bytes) {
  auto value = plist::decode(bytes);
  if (!value.ok()) return recordError("not a property list");
  const Dictionary* record = value->asDictionary();
  if (!record) return recordError("not a dictionary");
  ZQBSecureElementMessage out;
  const Value* id = record->find("requestID");
  // The only key that must be present. Without it an answer could not be matched to its request.
  if (!id || !id->isNumber()) return recordError("no request ID");
  out.requestID = id->uint64Value();
  if (const Value* applets = record->find("applets")) {
    const Array* list = applets->asArray();
    if (!list) return recordError("applets are no list");
    for (const Value& entry : *list) {
      const Dictionary* applet = entry.asDictionary();
      // An entry that is no dictionary gives two null pointers here, so the test below refuses it
      // together with an applet that lacks an ID.
      const Value* aid = applet ? applet->find("aid") : nullptr;
      const Value* pass = applet ? applet->find("passUniqueID") : nullptr;
      if (!aid || !pass || !aid->asString() || !pass->asString()) return recordError("an applet without its IDs");
      if (!ZQBIsValidAID(*aid->asString())) return recordError("an invalid applet ID");
      if (!ZQBIsValidUniqueID(*pass->asString())) return recordError("an invalid pass unique ID");
      out.applets.push_back({*aid->asString(), *pass->asString()});
    }
  }
  // The error is returned as the whole result; the half-filled message goes no further.
  if (auto bad = readTexts(*record, "aids", ZQBIsValidAID, "applet ID", out.aids)) return *bad;
  if (const Value* success = record->find("success")) {
    // Asks whether the value is a bool at all. False passes and is stored, which keeps it apart
    // from a missing key.
    if (!success->asBool()) return recordError("success is no flag");
    out.success = *success->asBool();
  }
  if (const Value* device = record->find("deviceID")) {
    const std::string* text = device->asString();
    // The null test must come first, as the rest reads through text. Dots are not allowed here,
    // unlike in the pass type identifier and the push topic.
    const bool plain = text && !text->empty() && text->size() <= 128 &&
                       std::all_of(text->begin(), text->end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                       });
    if (!plain) return recordError("an invalid device ID");
    out.deviceID = *text;
  }
  if (const Value* name = record->find("applicationName")) {
    const std::string* text = name->asString();
    if (!text || !isShownText(*text)) return recordError("an invalid application name");
    out.applicationName = *text;
  }
  if (const Value* type = record->find("passTypeIdentifier")) {
    const std::string* text = type->asString();
    const bool plain = text && !text->empty() && text->size() <= 128 &&
                       std::all_of(text->begin(), text->end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
                       });
    if (!plain) return recordError("an invalid pass type identifier");
    out.passTypeIdentifier = *text;
  }
  if (const Value* token = record->find("pushToken")) {
    const std::string* text = token->asString();
    // Takes no separators at all: "ab-12" would do as a device ID but fails as a token.
    const bool plain = text && !text->empty() && text->size() <= 256 &&
                       std::all_of(text->begin(), text->end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (!plain) return recordError("an invalid push token");
    out.pushToken = *text;
  }
  // A key of its own beside the list "passUniqueIDs"; a message may carry either, and neither is
  // filled from the other.
  if (const Value* card = record->find("passUniqueID")) {
    const std::string* text = card->asString();
    if (!text || !ZQBIsValidUniqueID(*text)) return recordError("an invalid pass unique ID");
    out.passUniqueID = *text;
  }
  if (const Value* mode = record->find("expressMode")) {
    const std::string* text = mode->asString();
    const bool plain = text && !text->empty() && text->size() <= 64 &&
                       std::all_of(text->begin(), text->end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
                       });
    if (!plain) return recordError("an invalid express mode");
    out.expressMode = *text;
  }
  if (const Value* topic = record->find("pushTopic")) {
    const std::string* text = topic->asString();
    const bool plain = text && !text->empty() && text->size() <= 128 &&
                       std::all_of(text->begin(), text->end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
                       });
    if (!plain) return recordError("an invalid push topic");
    out.pushTopic = *text;
  }
  if (const Value* transactions = record->find("transactions")) {
    const Array* list = transactions->asArray();
    if (!list) return recordError("transactions are no list");
    for (const Value& entry : *list) {
      const Dictionary* transaction = entry.asDictionary();
      if (!transaction) return recordError("a transaction is no dictionary");
      auto read = ZQBPaymentTransaction::fromDictionary(*transaction);
      // One bad transaction fails the whole message, even when those before it were good. The
      // error already has its prefix, so it is passed on as it is.
      if (!read.ok()) return read.error();
      out.transactions.push_back(std::move(*read));
    }
  }
  if (const Value* states = record->find("appletStates")) {
    const Dictionary* map = states->asDictionary();
    if (!map) return recordError("applet states are no dictionary");
    for (const auto& [pass, state] : *map) {
      // The dictionary's keys are data too, so they are checked like any other pass unique ID.
      if (!ZQBIsValidUniqueID(pass)) return recordError("an applet state for an invalid pass unique ID");
      if (!state.asString() || !ZQBIsValidAppletState(*state.asString())) return recordError("an invalid applet state");
      out.appletStates[pass] = *state.asString();
    }
  }
  if (auto bad = readTexts(*record, "transactionIDs", ZQBIsValidTransactionIdentifier, "transaction identifier",
                           out.transactionIDs)) {
    return *bad;
  }
  if (auto bad = readTexts(*record, "passUniqueIDs", ZQBIsValidUniqueID, "pass unique ID", out.passUniqueIDs)) return *bad;
  if (const Value* unregister = record->find("shouldUnregister")) {
    if (!unregister->asBool()) return recordError("shouldUnregister is no flag");
    out.shouldUnregister = *unregister->asBool();
  }
  if (const Value* date = record->find("registrationDate")) {
    // The finite test is needed beside the sign test: NaN compares false with everything, so "< 0"
    // alone would let it through. Zero is accepted.
    if (!date->isNumber() || !std::isfinite(date->doubleValue()) || date->doubleValue() < 0) {
      return recordError("an invalid registration date");
    }
    out.registrationDate = date->doubleValue();
  }
  // Keys not looked up above are ignored, so a record with an additional field still decodes.
  return out;
}

}  // namespace platform::passes
