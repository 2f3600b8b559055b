#include "platform/homescreen/HSHardwareButtons.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace platform::homescreen {
namespace {

struct Recorder : HSHardwareButtonEventConsumer {
  std::vector<long> presses;
  void consumeDoublePressUpForButtonKind(long kind) override { presses.push_back(kind); }
};

// A press goes to the highest priority of its button's live consumers, the latest among
// equals; one whose handle or consumer is gone gets nothing.
TEST(HSHardwareButtonsTest, APressGoesToTheLiveConsumerOfHighestPriority) {
  auto low = std::make_shared<Recorder>(), high = std::make_shared<Recorder>(), later = std::make_shared<Recorder>(),
       home = std::make_shared<Recorder>();
  auto lowHandle = HSBeginConsumingPressesOfButtonKind(HSHardwareButtonKindSide, low, 0);
  auto highHandle = HSBeginConsumingPressesOfButtonKind(HSHardwareButtonKindSide, high, 5);
  auto homeHandle = HSBeginConsumingPressesOfButtonKind(HSHardwareButtonKindHome, home, 9);
  EXPECT_TRUE(HSDeliverDoublePressUp(HSHardwareButtonKindSide));
  EXPECT_EQ(high->presses, std::vector<long>{HSHardwareButtonKindSide});
  EXPECT_TRUE(low->presses.empty());
  EXPECT_TRUE(home->presses.empty());

  highHandle->invalidate();
  EXPECT_FALSE(highHandle->valid());
  auto laterHandle = HSBeginConsumingPressesOfButtonKind(HSHardwareButtonKindSide, later, 0);
  EXPECT_TRUE(HSDeliverDoublePressUp(HSHardwareButtonKindSide));
  EXPECT_EQ(later->presses.size(), 1u) << "the latest of equal priority";
  EXPECT_EQ(high->presses.size(), 1u);

  laterHandle.reset();
  later.reset();
  EXPECT_TRUE(HSDeliverDoublePressUp(HSHardwareButtonKindSide));
  EXPECT_EQ(low->presses.size(), 1u);
  low.reset();
  EXPECT_FALSE(lowHandle->valid()) << "its consumer is gone";
  EXPECT_FALSE(HSDeliverDoublePressUp(HSHardwareButtonKindSide));
  EXPECT_TRUE(home->presses.empty());
}

}  // namespace
}  // namespace platform::homescreen
