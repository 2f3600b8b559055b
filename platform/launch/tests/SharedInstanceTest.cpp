// A class's shared instance answers what the daemon's start made, only while that lives.
#include "platform/launch/SharedInstance.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Kettle {
  int litres = 0;
};

TEST(SharedInstanceTest, AnswersWhatWasMadeWhileItLivesAndKeepsTheFirstOfTwo) {
  platform::launch::SharedInstance<Kettle> slot("Kettle");
  // Before the start made it: nothing.
  EXPECT_EQ(slot.get(), nullptr);

  auto made = std::make_shared<Kettle>(Kettle{2});
  slot.set(made);
  EXPECT_EQ(slot.get(), made);

  // A second one while the first lives is refused: every part keeps reaching the same one.
  auto second = std::make_shared<Kettle>(Kettle{5});
  slot.set(second);
  EXPECT_EQ(slot.get(), made);

  // The slot owns nothing: once main lets the object go it is gone, and the next daemon
  // made in the same process is the one answered.
  made.reset();
  EXPECT_EQ(slot.get(), nullptr);
  slot.set(second);
  EXPECT_EQ(slot.get(), second);
}

}  // namespace
