// A token with an identity: the interface wraps every token it shows in one and attaches
// it to the token's text. Two references are equal when their identifiers are, whatever
// their tokens. References are written to and read from keyed archives; reading is
// restricted to the classes the caller names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/calculator/engine/Token.h"
#include "platform/base/Archive.h"

namespace calculator {

class TokenReference : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "TokenReference";
  // A fresh random identifier: a first 32-bit draw for the low half, a second for the high.
  explicit TokenReference(Token token);
  TokenReference(Token token, std::uint64_t id) : token_(std::move(token)), id_(id) {}

  const Token& token() const { return token_; }
  std::uint64_t id() const { return id_; }
  // The token's text, then " (ref #" and the identifier's top 16 bits, then ")".
  std::string description() const;
  bool operator==(const TokenReference& other) const { return id_ == other.id_; }

  std::string_view className() const override { return kClassName; }
  // "tokenType", "tokenValue", "id" (the identifier's 64 bits as a signed integer), and
  // "tokenKind" where the type and text alone would read back as another token: the sign
  // and percentage (whose type is Operand) and the constants "pi" and "euler".
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  // Empty (and the read fails) for a record that does not make a token.
  static std::shared_ptr<TokenReference> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  Token token_;
  std::uint64_t id_;
};

// A list archived as one root object.
class TokenReferenceList : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "TokenReferenceList";
  std::vector<std::shared_ptr<TokenReference>> items;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<TokenReferenceList> initWithCoder(platform::archive::KeyedUnarchiver& coder);
};

std::optional<platform::Data> archiveValue(const TokenReference& value);
std::optional<platform::Data> archiveArray(const std::vector<std::shared_ptr<TokenReference>>& values);
// None unless the bytes are an archive whose root is a reference (decoding only that class).
std::shared_ptr<TokenReference> unarchiveValue(const platform::Data& data);
// None unless the root is a list of references only.
std::optional<std::vector<std::shared_ptr<TokenReference>>> unarchiveArray(const platform::Data& data);

}  // namespace calculator
