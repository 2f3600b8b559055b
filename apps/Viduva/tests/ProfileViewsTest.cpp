// The profile's cells and header as laid out by hand: the value's width and edge, the name
// cut before its neighbour, the two-line form at accessibility text sizes, right to left,
// the header with and without a picture, and who answers a first-responder request.
#include <gtest/gtest.h>

#include "apps/Viduva/app/QMProfileViews.h"
#include "apps/Viduva/app/QMScreens.h"
#include "platform/contacts/ContactStore.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/Localization.h"
#include "platform/ui/Application.h"

using namespace viduva;
namespace ui = platform::ui;

namespace {

// Builds profile cells and headers outside any table, lays them out at a fixed width and compares
// the resulting frames with the layout rules written out as arithmetic. Text size and layout
// direction are process-wide, so a test sets them before it builds a cell, and the fixture puts
// them back. The header and birthday tests work in a temporary device root, because they depend on
// a stored locale and on stored contacts.
constexpr double kProfileRowWidth = 375, kProfileRowHeight = 44;

// A text size and a layout direction for one test, put back afterwards.
class ProfileViewsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::Large);
    ui::UIApplication::sharedApplication().setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::LeftToRight);
  }
  static void direction(bool rtl) {
    ui::UIApplication::sharedApplication().setUserInterfaceLayoutDirection(rtl ? ui::UIUserInterfaceLayoutDirection::RightToLeft
                                                                               : ui::UIUserInterfaceLayoutDirection::LeftToRight);
  }
  // Returns a cell that is already laid out, so its frames can be read at once. The direction and
  // text size have to be set before the call.
  static std::shared_ptr<QMProfileTableViewCell> cell(const std::string& name, const std::string& value, bool editing,
                                                      bool clear) {
    auto c = std::make_shared<QMProfileTableViewCell>(ui::UITableViewCellStyle::Default, "QMProfileTableViewCell");
    c->setFrame({{0, 0}, {kProfileRowWidth, kProfileRowHeight}});
    c->setDisplayName(name);
    c->setDisplayValue(value);
    c->setEditing(editing);
    c->setShouldDisplayClearButtonDuringEditing(clear);
    c->layoutIfNeeded();
    // Called directly as well, so that a layout pass runs even when none is pending.
    c->layoutSubviews();
    return c;
  }
};

// Each case is checked against the content view's own width rather than the row constant. If that
// width is 375, the value is at least 112.5 wide (0.3 of it) and at most 187.5 (half of it).
TEST_F(ProfileViewsTest, TheValueKeepsBetweenAThirdAndAHalfAtItsEdgeAndTheNameStopsBeforeItsNeighbour) {
  const std::string kLongName = "A characteristic name long enough to run into whatever stands beside it on the row";
  const std::string kLongValue = "A value text far wider than half of the row it is shown in, whatever the font";
  struct Case {
    const char* label;
    bool rtl, editing, clear;
    std::string name, value;
    double margin;  // from the trailing edge
    // Third is the lower bound, which is 0.3 of the width and not an exact third; Half is the
    // upper bound; Natural is a text whose own width falls between the two.
    enum Width { Third, Natural, Half } width;
  };
  // The margin follows edit mode: 15 points while editing, 5 otherwise.
  const Case cases[] = {
      {"short value", false, false, false, "Sex", "Male", 5, Case::Third},
      {"short value in edit mode", false, true, false, "Sex", "Male", 15, Case::Third},
      {"long value", false, false, false, "Sex", kLongValue, 5, Case::Half},
      {"long name before the value", false, false, false, kLongName, "Male", 5, Case::Third},
      {"long name before the clear button", false, true, true, kLongName, "Apr 12, 1988 (38)", 15, Case::Natural},
      {"right to left", true, false, false, "Sex", "Male", 5, Case::Third},
      {"right to left, long name and clear button", true, true, true, kLongName, "Apr 12, 1988 (38)", 15, Case::Natural},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    direction(c.rtl);
    auto row = cell(c.name, c.value, c.editing, c.clear);
    const ui::CGRect b = row->contentView().bounds();
    const double w = b.size.width;
    const ui::CGRect field = row->displayValueTextField().frame();
    const ui::CGRect label = row->displayNameLabel().frame();
    const ui::CGRect button = row->clearButton().frame();
    // The button needs both flags: the second case is in edit mode without asking for the button,
    // and shows none.
    EXPECT_EQ(row->isClearButtonVisible(), c.clear && c.editing);
    if (c.width == Case::Half) {
      EXPECT_DOUBLE_EQ(field.size.width, w / 2);
    } else if (c.width == Case::Third) {
      EXPECT_DOUBLE_EQ(field.size.width, 0.3 * w);
    } else {
      EXPECT_GT(field.size.width, 0.3 * w);
      EXPECT_LT(field.size.width, w / 2);
    }
    EXPECT_NEAR(field.midY(), b.size.height / 2, 0.5);
    // Right to left mirrors the row: the value keeps its margin from the left edge, and the name
    // ends 15 points from the right one.
    if (c.rtl) {
      EXPECT_DOUBLE_EQ(field.minX(), b.minX() + c.margin);
      EXPECT_DOUBLE_EQ(label.maxX(), b.maxX() - 15);
    } else {
      EXPECT_DOUBLE_EQ(field.maxX(), b.maxX() - c.margin);
      EXPECT_DOUBLE_EQ(label.minX(), 15);
    }
    // When the clear button shows, it stands between the name and the value, so it is what the
    // name must stop before.
    const ui::CGRect neighbour = row->isClearButtonVisible() ? button : field;
    if (row->isClearButtonVisible()) {
      // The button sits 5 points beside the value, centred on it.
      EXPECT_DOUBLE_EQ(c.rtl ? button.minX() - field.maxX() : field.minX() - button.maxX(), 5);
      EXPECT_NEAR(button.midY(), field.midY(), 0.01);
    }
    // The name's width is at most the neighbour's near edge less 20 points, measured from
    // the row's edge: it never reaches the neighbour.
    const double room = c.rtl ? b.maxX() - neighbour.maxX() - 20 : neighbour.minX() - 20;
    // Left to right with a content width of 375, a short value is 112.5 wide and ends at 370, so
    // it starts at 257.5 and leaves the name 237.5. Starting at 15, the name ends at 252.5 at the
    // latest, 5 points before the value. The tiny allowance is for floating-point rounding.
    EXPECT_LE(label.size.width, room + 1e-9);
    if (c.rtl) EXPECT_GT(label.minX(), neighbour.maxX());
    else EXPECT_LT(label.maxX(), neighbour.minX());
    if (c.name == kLongName) {
      // A name too long for the row takes the whole room, no less, and is cut there.
      EXPECT_DOUBLE_EQ(label.size.width, room);
    }
  }
}

TEST_F(ProfileViewsTest, AtAnAccessibilitySizeTheNameHasALineOfItsOwnAndTheCellGrowsToFitBoth) {
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    direction(rtl);
    // Measured while the size is still Large; the end of each pass restores it, so the
    // right-to-left pass starts from the same size.
    const double standard = cell("Date of Birth", "Apr 12, 1988 (38)", true, true)->sizeThatFits({kProfileRowWidth, 0}).height;
    ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::AccessibilityExtraLarge);
    auto row = cell("Date of Birth", "Apr 12, 1988 (38)", true, true);
    const ui::UIEdgeInsets margins = row->layoutMargins();
    // The width left between the layout margins, which the name fills on its own line.
    const double c = row->contentView().bounds().size.width - margins.left - margins.right;
    const ui::CGRect label = row->displayNameLabel().frame();
    const ui::CGRect field = row->displayValueTextField().frame();
    const ui::CGRect button = row->clearButton().frame();
    // Zero means no limit on lines, so a long name wraps instead of being cut.
    EXPECT_EQ(row->displayNameLabel().numberOfLines(), 0);
    // Left holds in both directions here, although the button and the value change sides.
    EXPECT_EQ(row->displayValueTextField().textAlignment, ui::NSTextAlignment::Left);
    EXPECT_DOUBLE_EQ(label.minX(), 15);
    EXPECT_DOUBLE_EQ(label.minY(), margins.top);
    EXPECT_DOUBLE_EQ(label.size.width, c);
    EXPECT_DOUBLE_EQ(field.minY(), label.maxY() + 5);
    EXPECT_NEAR(button.midY(), field.midY(), 0.01);
    // The button and a gap of 15 come out of the value's line. With margins of 15 in a width of
    // 375, c is 345; a button 30 wide would then leave the value 300, from 60 to 360.
    EXPECT_DOUBLE_EQ(field.size.width, c - button.size.width - 15);
    if (rtl) {
      EXPECT_DOUBLE_EQ(field.minX(), 15);
      EXPECT_DOUBLE_EQ(button.maxX(), row->contentView().bounds().maxX() - 15);
    } else {
      EXPECT_DOUBLE_EQ(button.minX(), 15);
      EXPECT_DOUBLE_EQ(field.minX(), 15 + button.size.width + 15);
    }
    // The height passed in is 0 and does not limit the answer, which is built from the width
    // alone: both lines, the 5 points between them and the margins above and below.
    const double grown = row->sizeThatFits({kProfileRowWidth, 0}).height;
    EXPECT_DOUBLE_EQ(grown, margins.top + label.size.height + 5 + field.size.height + margins.bottom);
    EXPECT_GT(grown, standard);
    // Back at a standard size the cell goes back to one line.
    ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::Large);
    // The row is in no window, so the test itself tells it of the changed text size. The same cell
    // has to switch back, not a newly made one.
    row->traitCollectionDidChange(row->traitCollection());
    EXPECT_EQ(row->displayNameLabel().numberOfLines(), 1);
    EXPECT_EQ(row->displayValueTextField().textAlignment, ui::NSTextAlignment::Right);
  }
}

TEST_F(ProfileViewsTest, TheSameValueAsksForNoLayoutAndTheCellReadsOutItsNameAndValue) {
  auto row = cell("Blood Type", "O+", false, false);
  // Building the cell has already asked for layouts, so only the difference from this count
  // matters: none for equal texts, exactly one for a new value.
  const int before = row->layoutRequests();
  row->setDisplayValue("O+");
  row->setDisplayName("Blood Type");
  EXPECT_EQ(row->layoutRequests(), before);
  row->setDisplayValue("AB-");
  EXPECT_EQ(row->layoutRequests(), before + 1);
  EXPECT_EQ(row->accessibilityLabel(), "Blood Type, AB-");
}

TEST_F(ProfileViewsTest, AFirstResponderRequestOpensTheInputViewTheKeyboardOrNothing) {
  // Without an input view the request goes to the value field, which never begins editing.
  auto plain = cell("Sex", "Male", true, false);
  EXPECT_FALSE(plain->becomeFirstResponder());
  EXPECT_FALSE(plain->displayValueTextField().isFirstResponder());
  // With one the cell itself answers, so its picker takes the keyboard's place.
  plain->setInputView(std::make_shared<ui::UIView>());
  // The same cell refused a moment ago; the input view alone makes the difference.
  EXPECT_TRUE(plain->becomeFirstResponder());
  EXPECT_TRUE(plain->isFirstResponder());
  EXPECT_TRUE(plain->resignFirstResponder());
  // An editable cell's field takes the keyboard: its value turns pink, and what is typed is the value.
  auto name = std::make_shared<QMProfileEditableTableViewCell>(ui::UITableViewCellStyle::Default, "QMProfileEditableTableViewCell");
  name->setDisplayName("First Name");
  EXPECT_TRUE(name->becomeFirstResponder());
  EXPECT_TRUE(name->displayValueTextField().isFirstResponder());
  EXPECT_TRUE(name->shouldUseSelectedColorForDisplayValue());
  // Typed into the field and not set through setDisplayValue, yet displayValue returns it.
  name->displayValueTextField().insertText("Ilse");
  EXPECT_EQ(name->displayValue(), "Ilse");
  EXPECT_TRUE(name->resignFirstResponder());
  EXPECT_FALSE(name->shouldUseSelectedColorForDisplayValue());
  EXPECT_EQ(name->displayValueTextField().textColor, QMProfileTableViewCell::normalDisplayValueColor());
}

TEST_F(ProfileViewsTest, TheHeaderPutsTheNameUnderThePictureOrAtTheTopAndIsTwentyFourPointsTaller) {
  // The locale stored further down goes into this temporary root, so it does not outlast the test.
  platform::testing::TemporaryDeviceRoot root;
  QMProfileHeaderView header;
  header.setFirstName("Ilse", "Varnholt");
  EXPECT_EQ(header.nameLabel().text(), "Ilse Varnholt");
  // sizeThatFits also places the label: its frame is read right afterwards with no layout call
  // between.
  ui::CGSize size = header.sizeThatFits({kProfileRowWidth, 0});
  EXPECT_DOUBLE_EQ(header.nameLabel().frame().minY(), 10);
  EXPECT_DOUBLE_EQ(header.nameLabel().frame().minX(), 10);
  EXPECT_DOUBLE_EQ(header.nameLabel().frame().size.width, kProfileRowWidth - 20);
  EXPECT_DOUBLE_EQ(size.height, header.nameLabel().frame().maxY() + 24);
  header.setNameHidden(true);
  // With neither a name nor a picture, only the 24 points of extra height remain.
  EXPECT_DOUBLE_EQ(header.sizeThatFits({kProfileRowWidth, 0}).height, 24);
  // With the picture: 86 points, centred, the name below it; hidden, 110 points in all.
  header.setAvatarView(std::make_shared<QMProfileAvatarView>());
  header.setNameHidden(false);
  size = header.sizeThatFits({kProfileRowWidth, 0});
  const ui::CGRect avatar = header.avatarView()->frame();
  // The left edge is (375 - 86) / 2 = 144.5, and the picture touches the top.
  EXPECT_EQ(avatar, (ui::CGRect{{(kProfileRowWidth - 86) / 2, 0}, {86, 86}}));
  EXPECT_GE(header.nameLabel().frame().minY(), 86);
  EXPECT_DOUBLE_EQ(size.height, header.nameLabel().frame().maxY() + 24);
  header.setNameHidden(true);
  // 86 for the picture and the same 24 as without one.
  EXPECT_DOUBLE_EQ(header.sizeThatFits({kProfileRowWidth, 0}).height, 110);
  // A locale that writes the family name first shows it first.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(platform::bundle::kLocaleKey, platform::Value(std::string("hu_HU")),
                               platform::bundle::kGlobalPreferencesDomain)
                  .ok());
  EXPECT_TRUE(QMLocalePutsFamilyNameFirst());
  header.setFirstName("Ilse", "Varnholt");
  EXPECT_EQ(header.nameLabel().text(), "Varnholt Ilse");
  // A missing given name leaves no stray space beside the family name.
  header.setFirstName("", "Varnholt");
  EXPECT_EQ(header.nameLabel().text(), "Varnholt");
}

// The date an empty birth date row proposes: the own card's birthday when it is a whole day
// between 1850 and today, else 30 years back.
TEST_F(ProfileViewsTest, TheEmptyBirthDateProposesTheOwnCardsWholePastBirthdayElseThirtyYearsBack) {
  // A fresh root holds no contacts, which the first expectation below relies on.
  platform::testing::TemporaryDeviceRoot root;
  namespace contacts = platform::contacts;
  // Taken once, so the fallback and the future case count from the same day.
  const ui::UIDatePickerDay today = ui::UIDatePickerDay::today();
  const std::string fallback = today.addingYears(-30).isoString();
  EXPECT_EQ(QMProfileTableViewController::proposedInitialBirthday(), fallback);  // no card at all
  struct Case {
    const char* label;
    contacts::DateComponents birthday;
    std::string proposed;
  };
  // All but the first fall back: a birthday without a year, 30 February, the last day before 1850,
  // and 1 January of next year, which lies ahead whatever today is.
  const Case cases[] = {
      {"a whole day", {std::nullopt, 1980, 5, 6, false, "gregorian"}, "1980-05-06"},
      {"no year", {std::nullopt, std::nullopt, 5, 6, false, "gregorian"}, fallback},
      {"no such day", {std::nullopt, 1981, 2, 30, false, "gregorian"}, fallback},
      {"before 1850", {std::nullopt, 1849, 12, 31, false, "gregorian"}, fallback},
      {"in the future", {std::nullopt, today.year + 1, 1, 1, false, "gregorian"}, fallback},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto store = contacts::ContactStore::openDefault();
    ASSERT_TRUE(store.ok());
    contacts::CNContact me;
    // Cards of earlier cases stay in the store, so each gets a new identifier, and marking it as
    // the own card moves the mark off the one before.
    me.identifier = "me-" + std::to_string(++n);
    me.givenName = "Ilse";
    me.birthday = c.birthday;
    contacts::SaveRequest request;
    request.addContact(me);
    request.setMeContact(me.identifier);
    ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
    EXPECT_EQ(QMProfileTableViewController::proposedInitialBirthday(), c.proposed);
  }
}

}  // namespace
