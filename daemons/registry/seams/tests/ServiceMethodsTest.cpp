/*
 * Walks the public and the private method tables and checks that each method's refused answer has
 * the form its entry declares: a missing entitlement error in first place, a lone error value, or
 * the entry's own empty answer.
 */
#include "daemons/registry/seams/ZRServiceMethods.h"

#include <gtest/gtest.h>

#include "platform/ipc/Errors.h"

namespace quellind {
namespace {

namespace reg = platform::registry;
using platform::Array;

// A refusal is never an answer a success could give.
TEST(ServiceMethods, RefusalsAreErrorsOrTheNamedEmptyAnswer) {
  for (const auto* methods : {&ZRPublicServiceMethods(), &ZRPrivateServiceMethods()}) {
    for (const auto& m : *methods) {
      Array refused = ZRRefusedAnswer(m);
      if (m.errorFirst) {
        ASSERT_FALSE(refused.empty()) << m.name;
        auto error = reg::decodeError(refused[0]);
        ASSERT_TRUE(error) << m.name;
        EXPECT_TRUE(error->is(reg::ZRPairingErrorDomain, reg::kZRPairingErrorMissingEntitlement)) << m.name;
      } else if (m.emptyAnswer.empty()) {
        // No empty answer is declared here, and an empty array would look like success, so a
        // single IPC error is expected.
        ASSERT_EQ(refused.size(), 1u) << m.name;
        auto error = reg::decodeError(refused[0]);
        ASSERT_TRUE(error) << m.name;
        EXPECT_EQ(error->domain(), platform::ipc::kErrorDomain) << m.name;
      } else {
        EXPECT_EQ(refused, m.emptyAnswer) << m.name;
      }
    }
  }
}

}  // namespace
}  // namespace quellind
