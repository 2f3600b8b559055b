/*
 * Checks two parts of a settings list: icons that a loader delivers later, and a group footer
 * containing a link. The icon test drives a manual clock, so it can look at one cell before and
 * after the queued work has run, and can reuse that cell while a load is still pending. The footer
 * tests describe the link through properties of a group specifier. One shows the footer in a list
 * that is also the link's target, the others build the view straight from a group.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Application.h"

namespace platform::settings {
namespace {

// The tests compare images by pointer, so the sizes passed in merely vary the pictures and no
// assertion depends on them. Destroying the surface drops the reference held here, which leaves
// the image relying on its own.
std::shared_ptr<ui::UIImage> image(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  auto made = std::make_shared<ui::UIImage>(surface, 1.0);
  cairo_surface_destroy(surface);
  return made;
}

// Hands out fixed images and notes each app ID it is asked for, so an empty list shows that no
// load has run yet. With answer set to false it returns null, which stands for an app without an
// icon.
class AppIcons : public PSLazyIconLoader {
 public:
  std::shared_ptr<ui::UIImage> blank = image(2);
  std::shared_ptr<ui::UIImage> made = image(4);
  std::vector<std::string> asked;
  bool answer = true;
  std::shared_ptr<ui::UIImage> blankIcon() override { return blank; }
  std::shared_ptr<ui::UIImage> getLazyIcon(const std::string& appID) override {
    asked.push_back(appID);
    return answer ? made : nullptr;
  }
};

// The app ID is the row's id behind a fixed prefix, so "tide" asks for "com.example.tide". The
// explicit conversion stores the loader under its base type and not as AppIcons.
std::shared_ptr<PSSpecifier> appRow(const std::string& id, const std::shared_ptr<AppIcons>& icons) {
  auto row = std::make_shared<PSSpecifier>(id, PSLinkCell);
  row->setIdentifier(id);
  row->setProperty(PSLazyIconAppID, "com.example." + id);
  row->setObject(PSLazyIconLoading, std::shared_ptr<PSLazyIconLoader>(icons));
  return row;
}

TEST(PSLazyIconTest, PlaceholderFirstThenTheIconOnTheMainQueueForTheRowStillShown) {
  platform::testing::TemporaryDeviceRoot root;
  dispatch::testing::ManualClock clock;
  auto icons = std::make_shared<AppIcons>();
  auto queue = dispatch::Queue::serial("com.example.icons");
  auto tide = appRow("tide", icons);
  // Of the rows in this test, this one alone names a queue for its load.
  tide->setObject(PSLazyIconLoadingCustomQueue, queue);

  auto cell = PSTableCell::cellForSpecifier(tide, "PSTableCell-1");
  cell->refreshCellContentsWithSpecifier(tide);
  EXPECT_EQ(cell->imageView()->image(), icons->blank);
  EXPECT_TRUE(icons->asked.empty());  // not on the caller's thread
  clock.runUntilIdle();
  EXPECT_EQ(icons->asked, std::vector<std::string>{"com.example.tide"});
  EXPECT_EQ(cell->imageView()->image(), icons->made);

  // The cell is reused for another row before the first row's icon is back: the late
  // icon must not land on the new row.
  auto other = std::make_shared<AppIcons>();
  other->answer = false;
  // Starts a second load for tide and leaves it pending, since the clock does not run until reef
  // has taken over the cell.
  cell->refreshCellContentsWithSpecifier(tide);
  cell->refreshCellContentsWithSpecifier(appRow("reef", other));
  clock.runUntilIdle();
  // Each loader has its own blank image, so this also proves that the placeholder came from the
  // second row's loader.
  EXPECT_EQ(cell->imageView()->image(), other->blank);  // a null answer keeps the placeholder

  // A static icon wins over any loader.
  auto fixed = appRow("fixed", icons);
  fixed->setObject(PSIconImageKey, image(3));
  cell->refreshCellContentsWithSpecifier(fixed);
  clock.runUntilIdle();
  EXPECT_EQ(cell->imageView()->image(), *fixed->object<std::shared_ptr<ui::UIImage>>(PSIconImageKey));
}

// Serves as both the list that shows the footer and the target of its link. Actions are recorded
// as the action name, a space and the identifier of the specifier passed in.
class Terms : public PSListController {
 public:
  std::vector<std::string> actions;
  void performAction(std::string_view name, PSSpecifier& specifier) override {
    actions.push_back(std::string(name) + " " + specifier.identifier());
  }

 protected:
  PSSpecifierArray loadSpecifiers() override {
    auto group = PSSpecifier::emptyGroupSpecifier();
    group->setIdentifier("terms");
    group->setProperty(PSFooterCellClassGroupKey, "PSFooterHyperlinkView");
    group->setProperty(PSFooterHyperlinkViewTitleKey, "Read the terms of use.");
    // Start and length: "Read the " takes up 9 characters and "terms of use" the next 12, which
    // leaves the full stop outside the link.
    group->setProperty(PSFooterHyperlinkViewLinkRangeKey, Array{9, 12});
    group->setProperty(PSFooterHyperlinkViewActionKey, "showTerms:");
    group->setProperty(PSFooterAlignmentGroupKey, 1);
    // Weak, because the list holds this group and a strong pointer back would keep both alive.
    // shared_from_this needs the list to be owned by a shared_ptr already, so the rows cannot be
    // loaded from a constructor.
    group->setObject(PSFooterHyperlinkViewTargetKey,
                     std::weak_ptr<PSSpecifierTarget>(std::dynamic_pointer_cast<PSSpecifierTarget>(shared_from_this())));
    return {group, std::make_shared<PSSpecifier>("Accept", PSButtonCell)};
  }
};

TEST(PSFooterHyperlinkViewTest, AListShowsTheFooterAndATapRunsTheTargetsAction) {
  platform::testing::TemporaryDeviceRoot root;
  auto list = std::make_shared<Terms>();
  auto window = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
  window->setRootViewController(list);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  auto footer = std::dynamic_pointer_cast<PSFooterHyperlinkView>(
      list->tableViewViewForFooterInSection(*list->table(), 0));
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer, list->tableViewViewForFooterInSection(*list->table(), 0));  // made once
  EXPECT_EQ(footer->text(), "Read the terms of use.");
  EXPECT_EQ(footer->linkRange(), (ui::NSRange{9, 12}));
  EXPECT_EQ(footer->label().textAlignment(), ui::NSTextAlignment::Center);
  EXPECT_GT(*list->tableViewHeightForFooterInSection(*list->table(), 0), 16.0);
  EXPECT_TRUE(footer->linkTapped());
  // The identifier after the action name is the group's own, so the action receives the group
  // specifier.
  EXPECT_EQ(list->actions, std::vector<std::string>{"showTerms: terms"});

}

TEST(PSFooterHyperlinkViewTest, TheViewDoesNotKeepItsTargetAlive) {
  auto group = PSSpecifier::emptyGroupSpecifier();
  group->setProperty(PSFooterHyperlinkViewTitleKey, "Learn more");
  group->setProperty(PSFooterHyperlinkViewLinkRangeKey, Array{0, 10});
  group->setProperty(PSFooterHyperlinkViewActionKey, "learnMore:");
  auto target = std::make_shared<Terms>();
  group->setObject(PSFooterHyperlinkViewTargetKey, std::weak_ptr<PSSpecifierTarget>(target));
  PSFooterHyperlinkView view(group);
  EXPECT_TRUE(view.linkTapped());
  // The group is still alive at this point, so the expiry below proves that neither it nor the
  // view owns the target.
  std::weak_ptr<Terms> weak = target;
  target.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(view.linkTapped());
}

TEST(PSFooterHyperlinkViewTest, ALinkRangeOutsideTheTextIsCut) {
  struct Case {
    Array range;
    ui::NSRange expected;
  };
  // The text has 10 characters. A range of 4 and 100 therefore keeps the 6 that remain after the
  // start, while a start past the end, a negative number, a missing length or strings in place of
  // numbers give the empty range.
  const std::vector<Case> cases = {
      {Array{4, 100}, {4, 6}}, {Array{20, 2}, {0, 0}}, {Array{-1, 3}, {0, 0}},
      {Array{2, -5}, {0, 0}},  {Array{0}, {0, 0}},     {Array{"a", "b"}, {0, 0}},
  };
  for (const Case& c : cases) {
    auto group = PSSpecifier::emptyGroupSpecifier();
    group->setProperty(PSFooterHyperlinkViewTitleKey, "Learn more");
    group->setProperty(PSFooterHyperlinkViewLinkRangeKey, c.range);
    PSFooterHyperlinkView view(group);
    EXPECT_EQ(view.linkRange(), c.expected) << Value(c.range).description();
    EXPECT_FALSE(view.linkTapped());  // no target
  }
}

}  // namespace
}  // namespace platform::settings
