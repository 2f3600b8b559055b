/*
 * Declares methods on an Interface and holds argument lists and replies against those
 * declarations, looked up by method name. Outcomes come back as a Status, whose error code tells a
 * refused list from an unknown method. No bus or connection is involved.
 */
#include "platform/ipc/Interface.h"

#include <gtest/gtest.h>

#include "platform/ipc/Errors.h"

namespace platform::ipc {
namespace {

using T = ValueType;

TEST(InterfaceTest, ArgumentsAreCheckedByCountTypeAndElementType) {
  Interface i("test");
  // The first argument may be a string or null, so Value() fits there; the second must be an array
  // holding only Uuids, which an empty array satisfies.
  i.addMethod("pair", {{T::String, T::Null}, ArgumentSpec({T::Array}, {T::Uuid})});
  struct Case {
    const char* name;
    Array arguments;
    bool fits;
  } cases[] = {
      {"fits", {Value("a"), Value(Array{Value(Uuid::random())})}, true},
      {"none where allowed", {Value(), Value(Array{})}, true},
      {"wrong type", {Value(std::int64_t{1}), Value(Array{})}, false},
      {"wrong element", {Value("a"), Value(Array{Value("not a uuid")})}, false},
      {"too few", {Value("a")}, false},
      {"too many", {Value("a"), Value(Array{}), Value()}, false},
  };
  for (const auto& c : cases) {
    Status s = i.checkArguments("pair", c.arguments);
    EXPECT_EQ(s.ok(), c.fits) << c.name;
    if (!s.ok()) {
      EXPECT_TRUE(isError(s.error(), ErrorCode::ArgumentsRefused)) << c.name;
    }
  }
  Status unknown = i.checkArguments("other", {});
  // Stops the test here on success, since error() is read next.
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(isError(unknown.error(), ErrorCode::UnknownMethod));
}

TEST(InterfaceTest, DictionaryValuesAreElementsToo) {
  ArgumentSpec spec({T::Dictionary}, {T::Int, T::UInt});
  // The key "a" is a string, yet passes: element types bind a dictionary's values, not its keys.
  EXPECT_TRUE(spec.accepts(Value(Dictionary{{"a", Value(1)}})));
  EXPECT_FALSE(spec.accepts(Value(Dictionary{{"a", Value("x")}})));
}

TEST(InterfaceTest, RepliesAreCheckedOnlyWhenDeclared) {
  Interface i("test");
  i.addMethod("declared", {}, std::vector<ArgumentSpec>{{T::Bool}});
  i.addMethod("open", {});
  EXPECT_TRUE(i.checkReply("declared", {Value(true)}).ok());
  EXPECT_FALSE(i.checkReply("declared", {Value("yes")}).ok());
  // Without a declared reply, neither count nor types matter.
  EXPECT_TRUE(i.checkReply("open", {Value("anything"), Value()}).ok());
}

TEST(InterfaceTest, MethodNamesMustTravelAsMemberNames) {
  EXPECT_TRUE(Interface::isValidMethodName("hlnGetDiffSinceIndex_withBlock2"));
  for (const char* bad : {"", "1abc", "has:colon", "dot.ted", "sp ace"}) {
    EXPECT_FALSE(Interface::isValidMethodName(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform::ipc
