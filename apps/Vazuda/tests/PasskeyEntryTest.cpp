// Passkey entry: the digit view follows the hidden field, and the sixth digit hands the
// passkey on once and locks the page until it returns to entry.
#include <gtest/gtest.h>

#include "apps/Vazuda/pairing/TRVPasskeyEntryViewController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/ui/Bars.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

using namespace platform::ui;

class RecordingPasskeyPage : public TRVPasskeyEntryViewController {
 public:
  std::vector<std::string> entered;
  void enteredPasskey(const std::string& passkey) override { entered.push_back(passkey); }
};

class PasskeyEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page = std::make_shared<RecordingPasskeyPage>();
    page->navigationItem().setRightBarButtonItem(std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Cancel));
    driver.showRootViewController(std::make_shared<UINavigationController>(page));
    driver.finishTransitions();
  }

  // What the digit view shows: a digit, "-" for an empty dash, "_" for a hidden one.
  std::string shown() const {
    std::string out;
    const auto& pins = *page->pinKeyView();
    for (std::size_t i = 0; i < TRVPinKeyView::expectedPinLength(); ++i) {
      // Before the first change both labels of a position carry the empty dash.
      const std::string& digit = pins.digitLayers()[i]->text();
      if (!digit.empty() && digit != TRVLocalizedString("EMPTY_DIGIT_DASH")) out += digit;
      else out += pins.dashLayers()[i]->isHidden() ? "_" : "-";
    }
    return out;
  }

  platform::ui::testing::AppDriver driver;
  std::shared_ptr<RecordingPasskeyPage> page;
};

TEST_F(PasskeyEntryTest, DigitsFillTheirPositionsAndABackspaceShowsTheDashAgain) {
  auto& field = *page->passkeyField();
  EXPECT_EQ(shown(), "------");
  field.insertText("01234");
  EXPECT_EQ(shown(), "01234-");
  EXPECT_TRUE(page->entered.empty());
  field.deleteBackward();
  EXPECT_EQ(shown(), "0123--");
  EXPECT_EQ(page->pinKeyView()->dashLayers()[4]->text(), TRVLocalizedString("EMPTY_DIGIT_DASH"));
}

TEST_F(PasskeyEntryTest, TheSixthDigitSendsOnceAndReturningReopensEntry) {
  auto& field = *page->passkeyField();
  field.insertText("012345");
  ASSERT_EQ(page->entered, std::vector<std::string>{"012345"});
  EXPECT_FALSE(field.isEnabled());
  EXPECT_FALSE(page->navigationItem().rightBarButtonItem()->isEnabled());
  driver.finishTransitions();
  driver.advance(0.3);
  EXPECT_TRUE(page->activityView()->isAnimating());
  EXPECT_DOUBLE_EQ(page->pinKeyView()->alpha(), 0);

  // Changes while waiting are not taken as a second passkey.
  field.setText("");
  field.insertText("9");
  EXPECT_EQ(page->entered.size(), 1u);

  page->returnToPasskeyEntry();
  driver.advance(0.3);
  EXPECT_EQ(shown(), "------");
  EXPECT_TRUE(field.isEnabled());
  EXPECT_FALSE(page->activityView()->isAnimating());
  EXPECT_DOUBLE_EQ(page->pinKeyView()->alpha(), 1);
  field.insertText("654321");
  EXPECT_EQ(page->entered.back(), "654321");
}

}  // namespace
}  // namespace vazuda
