/*
 * Checks how token references compare, how they describe themselves, and how they are written to
 * archive data and read back. archiveValue pairs with unarchiveValue for one reference,
 * archiveArray with unarchiveArray for a list. The readers return an empty result for data of
 * another shape or class, which the last test provokes with a foreign class.
 */
#include "apps/calculator/engine/TokenReference.h"

#include <gtest/gtest.h>

namespace calculator {
namespace {

TEST(TokenReferenceTest, IdentityAndDescription) {
  // References built without an id each get their own, so equal tokens are still two different
  // references. With ids given, equality looks at the id alone: an operand and a parenthesis that
  // share id 7 are equal.
  TokenReference a(Token(BinaryOperator::Add)), b(Token(BinaryOperator::Add));
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(TokenReference(Token(Operand("1")), 7) == TokenReference(Token(GroupToken::GroupOpen), 7));
  // The printed number is the top 16 bits of the id, id >> 48: 2^48 gives 1, one less gives 0, and
  // UINT64_MAX gives 65535.
  EXPECT_EQ(TokenReference(Token(Operand("12")), std::uint64_t{1} << 48).description(), "12 (ref #1)");
  EXPECT_EQ(TokenReference(Token(BinaryOperator::Add), (std::uint64_t{1} << 48) - 1).description(), "+ (ref #0)");
  EXPECT_EQ(TokenReference(Token(FunctionOperator::Sin), UINT64_MAX).description(), "sin (ref #65535)");
}

TEST(TokenReferenceTest, EveryRecordTheWriterMakesReadsBack) {
  const Token tokens[] = {Token(BinaryOperator::Subtract), Token(UnaryOperator::Negative),
                          Token(UnaryOperator::Percentage), Token(FunctionOperator::LogBase2),
                          Token(FunctionOperator::Root),   Token(BinaryOperator::Root),
                          Token(GroupToken::Separator),    Token(Operand("-2.5")),
                          Token(Operand("pi")),            Token(Operand("euler"))};
  std::vector<std::shared_ptr<TokenReference>> list;
  std::uint64_t id = (std::uint64_t{1} << 63) + 5;  // read back as the same unsigned value
  for (const auto& token : tokens) {
    TokenReference reference(token, id);
    auto data = archiveValue(reference);
    ASSERT_TRUE(data);
    auto back = unarchiveValue(*data);
    ASSERT_TRUE(back) << stringValue(token);
    EXPECT_EQ(back->token(), token) << stringValue(token);
    EXPECT_EQ(back->id(), id);
    // The increment gives each list entry its own id, so the array check below also notices a
    // changed order.
    list.push_back(std::make_shared<TokenReference>(token, id++));
  }
  auto data = archiveArray(list);
  ASSERT_TRUE(data);
  auto back = unarchiveArray(*data);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ((*back)[i]->token(), list[i]->token());
    EXPECT_EQ((*back)[i]->id(), list[i]->id());
  }
  // An empty list is a valid record and reads back with size 0, unlike Data without any bytes,
  // which the last test refuses.
  auto empty = archiveArray({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(unarchiveArray(*empty)->size(), 0u);
}

// A codable class of another kind, as outside data might carry.
class Intruder : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "Intruder";
  static inline int decoded = 0;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override { coder.encodeString("x", "y"); }
  static std::shared_ptr<Intruder> initWithCoder(platform::archive::KeyedUnarchiver&) {
    ++decoded;
    return std::make_shared<Intruder>();
  }
};

TEST(TokenReferenceTest, ReadsOnlyItsOwnClasses) {
  // Once registered, the class is known to the registry, so the refusal below cannot be put down
  // to an unknown name.
  platform::archive::CoderRegistry::shared().registerClass<Intruder>();
  auto intruder = platform::archive::KeyedArchiver::archivedData(Intruder());
  ASSERT_TRUE(intruder);
  EXPECT_FALSE(unarchiveValue(intruder.value()));
  EXPECT_FALSE(unarchiveArray(intruder.value()));
  // Refused by name before any decoder of it runs.
  EXPECT_EQ(Intruder::decoded, 0);
  // A list where a value is asked for, and the other way round.
  auto list = archiveArray({std::make_shared<TokenReference>(Token(Operand("1")), 1)});
  auto single = archiveValue(TokenReference(Token(Operand("1")), 1));
  // A record holds either one reference or a list, and neither reader accepts the other's form,
  // not even a list with a single entry.
  EXPECT_FALSE(unarchiveValue(*list));
  EXPECT_FALSE(unarchiveArray(*single));
  EXPECT_FALSE(unarchiveValue(platform::Data{1, 2, 3}));
  EXPECT_FALSE(unarchiveArray(platform::Data{}));
}

}  // namespace
}  // namespace calculator
