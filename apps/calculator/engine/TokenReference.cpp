/*
 * Writes token references to keyed archives and reads them back, singly or as a list wrapped in
 * one root object. A reference is stored as type, text and identifier, with a kind added where
 * tokenFromString would not restore the same token. Reading checks each part and returns null when
 * one does not fit, and the archive helpers turn a failed result into an empty return value.
 */
#include "apps/calculator/engine/TokenReference.h"

#include <stdlib.h>

namespace calculator {
namespace {

constexpr const char* kTokenTypeKey = "tokenType";
constexpr const char* kTokenValueKey = "tokenValue";
constexpr const char* kIdKey = "id";
constexpr const char* kTokenKindKey = "tokenKind";
constexpr const char* kUnaryKind = "UnaryOperator";
constexpr const char* kConstantKind = "SymbolicConstant";
constexpr const char* kItemsKey = "items";
// More references than any display holds.
constexpr std::size_t kMaximumListLength = 100000;

}  // namespace

TokenReference::TokenReference(Token token)
    : token_(std::move(token)),
      id_(static_cast<std::uint64_t>(arc4random()) | (static_cast<std::uint64_t>(arc4random()) << 32)) {}

std::string TokenReference::description() const {
  // The shift leaves a number from 0 to 65535, so different references can print the same one;
  // equality uses the full identifier.
  return calculator::description(token_) + " (ref #" + std::to_string(id_ >> 48) + ")";
}

void TokenReference::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  coder.encodeString(kTokenTypeKey, rawValue(tokenType(token_)));
  coder.encodeString(kTokenValueKey, stringValue(token_));
  // An identifier with its top bit set is stored as a negative number; the cast back in
  // initWithCoder restores the same 64 bits.
  coder.encodeInt64(kIdKey, static_cast<std::int64_t>(id_));
  if (std::holds_alternative<UnaryOperator>(token_)) {
    coder.encodeString(kTokenKindKey, kUnaryKind);
  } else if (const auto* operand = std::get_if<Operand>(&token_); operand != nullptr && operand->isSymbolicConstant()) {
    coder.encodeString(kTokenKindKey, kConstantKind);
  }
}

std::shared_ptr<TokenReference> TokenReference::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  auto typeText = coder.decodeStringForKey(kTokenTypeKey);
  auto valueText = coder.decodeStringForKey(kTokenValueKey);
  if (!typeText || !valueText) return nullptr;
  auto type = tokenTypeFromString(*typeText);
  if (!type) return nullptr;
  std::optional<Token> token;
  auto kind = coder.decodeStringForKey(kTokenKindKey);
  // The kind counts only together with the Operand type, which is what tokenType reports for unary
  // operators. Any other pairing falls through to the plain type-and-text rule below.
  if (kind && *kind == kUnaryKind && *type == TokenType::Operand) {
    if (auto unary = unaryOperatorFromString(*valueText)) token = Token(*unary);
  } else if (kind && *kind == kConstantKind && *type == TokenType::Operand) {
    // Constants are built directly from their names, bypassing Operand::operandFromString. Another
    // text under this kind leaves the token empty, and the read returns null.
    if (*valueText == "pi" || *valueText == "euler") token = Token(Operand(*valueText));
  } else {
    token = tokenFromString(*valueText, *type);
  }
  if (!token) return nullptr;
  auto id = static_cast<std::uint64_t>(coder.decodeInt64ForKey(kIdKey));
  // The identifier arrives as a plain integer that cannot itself signal an error, so the coder's
  // state is checked before a reference is made from it.
  if (coder.hasFailed()) return nullptr;
  return std::make_shared<TokenReference>(std::move(*token), id);
}

void TokenReferenceList::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  coder.encodeArrayOfObjects(kItemsKey, items);
}

std::shared_ptr<TokenReferenceList> TokenReferenceList::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  auto count = coder.countOfArrayForKey(kItemsKey);
  // Checked before any element is decoded, so an oversized count costs no decoding: 100000 items
  // pass, 100001 do not.
  if (!count || *count > kMaximumListLength) return nullptr;
  auto items = coder.decodeArrayOfObjectsOfClasses<TokenReference>(
      kItemsKey, platform::archive::ClassSet::of<TokenReference>());
  if (!items) return nullptr;
  auto list = std::make_shared<TokenReferenceList>();
  list->items = std::move(*items);
  return list;
}

std::optional<platform::Data> archiveValue(const TokenReference& value) {
  auto data = platform::archive::KeyedArchiver::archivedData(value);
  if (!data) return std::nullopt;
  return std::move(data).value();
}

std::optional<platform::Data> archiveArray(const std::vector<std::shared_ptr<TokenReference>>& values) {
  TokenReferenceList list;
  // Copies the shared pointers, not the references they point to.
  list.items = values;
  auto data = platform::archive::KeyedArchiver::archivedData(list);
  if (!data) return std::nullopt;
  return std::move(data).value();
}

std::shared_ptr<TokenReference> unarchiveValue(const platform::Data& data) {
  auto root = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<TokenReference>(data);
  if (!root) return nullptr;
  return std::move(root).value();
}

std::optional<std::vector<std::shared_ptr<TokenReference>>> unarchiveArray(const platform::Data& data) {
  auto root = platform::archive::KeyedUnarchiver::unarchiveObject<TokenReferenceList>(
      data, platform::archive::ClassSet::of<TokenReferenceList>());
  // An archive that fails to read gives no value, while an archived empty list gives an empty
  // vector; callers can tell the two apart.
  if (!root) return std::nullopt;
  return std::move(root).value()->items;
}

}  // namespace calculator
