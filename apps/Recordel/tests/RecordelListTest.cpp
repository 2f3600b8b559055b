// The recordings list's rows and their blocks: a view layout's remembered state and its
// host, the layout-stack cell's push and pop, the recording cell's length and its date
// and length placement, and the list's no-content row, blank rows and open-row selection,
// in the running recorder on the virtual clock.
#include <gtest/gtest.h>

#include "apps/Recordel/app/RecorderAppDelegate.h"
#include "apps/Recordel/views/RCAutolayoutDebugging.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/CaptureSink.h"
#include "apps/Recordel/views/RCRecordingCell.h"
#include "platform/camera/Capture.h"
#include "platform/ui/Application.h"
#include "platform/ui/InteractionIgnoring.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCAudioRoutes.h"
#include "platform/voicememos/RCStrings.h"

namespace {

namespace ui = platform::ui;
namespace vm = platform::voicememos;
using recordel::RCRecordingCell;
using recordel::RecorderAppDelegate;

// A block of two views, counting what the host asked of it.
struct SampleViewLayout : recordel::RCViewLayout {
  SampleViewLayout() { nameGuideAfterClass(); }
  std::string className() const override { return "SampleLayout"; }
  int viewLoads = 0, constraintLoads = 0, reuses = 0;
  std::shared_ptr<ui::UILabel> label = std::make_shared<ui::UILabel>();
  std::shared_ptr<ui::UIButton> button = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  recordel::RCViews loadViews() override {
    ++viewLoads;
    return {label, button};
  }
  recordel::RCConstraints loadGuideConstraints() override {
    ++constraintLoads;
    return {label->topAnchor().constraintEqualToAnchor(guide().topAnchor(), 10),
            label->leadingAnchor().constraintEqualToAnchor(guide().leadingAnchor()),
            button->topAnchor().constraintEqualToAnchor(label->bottomAnchor()),
            button->bottomAnchor().constraintEqualToAnchor(guide().bottomAnchor(), -10),
            button->leadingAnchor().constraintEqualToAnchor(guide().leadingAnchor())};
  }
  void prepareViewsForReuse() override { ++reuses; }
};

// A cell of the sample block, and a taller block to push under it.
struct SampleCell : recordel::RCViewLayoutTableViewCell {
  SampleCell(ui::UITableViewCellStyle, std::string id) : RCViewLayoutTableViewCell(std::make_shared<SampleViewLayout>(), std::move(id)) {}
};

vm::RCSavedRecording SampleMemo(const std::string& title, double seconds) {
  vm::RCSavedRecording r;
  r.URIRepresentation = "x-memo://" + title;
  r.title = title;
  r.date = 1'800'000'000;
  r.duration = seconds;
  return r;
}

TEST(RCViewLayout, RemembersItsStateAndLoadsItsViewsAndConstraintsOnce) {
  SampleViewLayout layout;
  EXPECT_EQ(layout.guide().identifier(), "SampleLayout");
  // A value the layout already has does not load the views; a new one does, and reaches them.
  layout.setAlpha(1);
  layout.setHidden(false);
  EXPECT_EQ(layout.viewLoads, 0);
  layout.setAlpha(0.5);
  EXPECT_EQ(layout.viewLoads, 1);
  EXPECT_DOUBLE_EQ(layout.label->alpha(), 0.5);
  layout.setEnabled(true);
  EXPECT_TRUE(layout.button->isEnabled());
  layout.setEnabled(false);
  EXPECT_FALSE(layout.button->isEnabled());
  layout.setHidden(true);
  EXPECT_TRUE(layout.label->isHidden() && layout.button->isHidden());
  EXPECT_FALSE(layout.guide().isHidden());  // the guide is not one of the block's views

  // Removing a layout never inserted does nothing; inserting twice adds the first constraints again.
  layout.removeFromHostView();
  auto host = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 200, 100});
  layout.insertIntoHostView(host);
  const auto first = layout.guideLayoutConstraints();
  EXPECT_EQ(layout.label->superview(), host.get());
  EXPECT_EQ(layout.guide().superview(), host.get());
  layout.removeFromHostView();
  EXPECT_EQ(layout.label->superview(), nullptr);
  EXPECT_EQ(layout.hostView(), host.get());  // remembered
  layout.insertIntoHostView(host);
  EXPECT_EQ(layout.constraintLoads, 1);
  EXPECT_EQ(layout.viewLoads, 1);
  EXPECT_EQ(layout.guideLayoutConstraints(), first);
  layout.prepareForReuse();
  EXPECT_EQ(layout.reuses, 1);
}

// The guide is the host's layout guide, solved with the block's views: no view of its own
// among the host's subviews, and gone from the host with the block.
TEST(RCViewLayout, ItsGuideIsALayoutGuideOfTheHostSolvedWithTheBlock) {
  SampleViewLayout layout;
  auto host = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 200, 100});
  layout.insertIntoHostView(host);
  auto& g = layout.guide();
  host->addConstraints({g.topAnchor().constraintEqualToAnchor(host->topAnchor(), 20),
                        g.leadingAnchor().constraintEqualToAnchor(host->leadingAnchor(), 16),
                        g.trailingAnchor().constraintEqualToAnchor(host->trailingAnchor())});
  host->layoutIfNeeded();
  ASSERT_EQ(host->layoutGuides().size(), 1u);
  EXPECT_EQ(host->layoutGuides()[0].get(), &g);
  EXPECT_EQ(g.owningView(), host.get());
  for (auto& sub : host->subviews()) EXPECT_NE(sub.get(), &g);
  EXPECT_EQ(host->subviews().size(), 2u);  // the label and the button
  // The guide is as tall as the block its views make: the label 10 below its top, the
  // button 10 above its bottom.
  EXPECT_DOUBLE_EQ(layout.label->frame().minX(), 16);
  EXPECT_DOUBLE_EQ(layout.label->frame().minY(), 30);
  EXPECT_DOUBLE_EQ(g.layoutFrame().width(), 184);
  EXPECT_DOUBLE_EQ(g.layoutFrame().height(), 20 + layout.label->frame().height() + layout.button->frame().height());
  EXPECT_DOUBLE_EQ(layout.button->frame().maxY() + 10, g.layoutFrame().maxY());

  layout.removeFromHostView();
  EXPECT_TRUE(host->layoutGuides().empty());
  EXPECT_EQ(g.owningView(), nullptr);
  EXPECT_TRUE(host->subviews().empty());
}

struct RecordingsList : ::testing::Test {
  ui::testing::AppDriver d;
  std::shared_ptr<vm::RCSavedRecordingsModel> model;

  void SetUp() override {
    vm::RCSavedRecordingsModel::resetSharedModelForTesting();
    vm::RCAudioSessionRoutingController::sharedRouteController().reset();
    platform::camera::AudioCaptureDevice::setDefaultAudioDevice(
        std::make_shared<platform::camera::AudioCaptureDevice>(std::make_shared<platform::camera::ToneAudioSource>(440, -1)));
    RecorderAppDelegate::registerClass();
    d.launch(recordel::kRecorderAppClass, recordel::kRecorderAppClass);
    auto shared = vm::RCSavedRecordingsModel::sharedModel();
    ASSERT_TRUE(shared.ok());
    model = *shared;
  }
  void TearDown() override { platform::camera::AudioCaptureDevice::setDefaultAudioDevice(nullptr); }
  std::string add(const std::string& title, double date, double seconds = 0.5) {
    const auto file = model->newAudioPath(date);
    EXPECT_TRUE(vm::RCWriteAudioFile(file, std::vector<std::int16_t>(static_cast<std::size_t>(seconds * vm::kRCSampleRate), 1000)).ok());
    auto r = model->insertFinishedFile(file, title, date, seconds);
    EXPECT_TRUE(r.ok());
    d.runUntilIdle();
    return r.ok() ? r->URIRepresentation : std::string();
  }
  recordel::RCRecordingsTableViewController& list() { return *RecorderAppDelegate::shared()->rootViewController()->visibleList(); }
  RCRecordingCell* cellAt(long row) {
    list().tableView().layoutIfNeeded();
    return dynamic_cast<RCRecordingCell*>(list().tableView().cellForRowAtIndexPath({0, row}).get()); }
};

TEST_F(RecordingsList, ThePushedBlockTakesItsTimeUnderIgnoredTouchesAndThePopLeavesTheMainBlock) {
  auto cell = std::make_shared<SampleCell>(ui::UITableViewCellStyle::Default, "sample");
  cell->setFrame({0, 0, 320, 60});
  int pushed = 0, popped = 0;
  // Out of a window both finish at once.
  cell->pushExpandedContentViewLayout(std::make_shared<SampleViewLayout>(), [&] { ++pushed; });
  EXPECT_EQ(pushed, 1);
  EXPECT_EQ(cell->visibleContentViewLayouts().size(), 2u);
  EXPECT_FALSE(ui::isIgnoringInteractionEvents());
  cell->popExpandedContentViewLayoutWithCompletionBlock([&] { ++popped; });
  EXPECT_EQ(popped, 1);
  EXPECT_EQ(cell->viewLayoutCount(), 1u);
  // The main block stays whatever is asked; the caller still hears back.
  cell->popExpandedContentViewLayoutWithCompletionBlock([&] { ++popped; });
  EXPECT_EQ(popped, 2);
  EXPECT_EQ(cell->viewLayoutCount(), 1u);

  // In a window: touches wait for the change, the row's bottom follows the block at 999,
  // and during a pop the block above at 51.
  d.window()->addSubview(cell);
  cell->pushExpandedContentViewLayout(std::make_shared<SampleViewLayout>(), [&] { ++pushed; });
  EXPECT_TRUE(ui::isIgnoringInteractionEvents());
  EXPECT_TRUE(cell->clipsToBounds());
  EXPECT_EQ(pushed, 1);
  d.finishTransitions();
  EXPECT_EQ(pushed, 2);
  EXPECT_FALSE(ui::isIgnoringInteractionEvents());
  EXPECT_FALSE(cell->clipsToBounds());
  ASSERT_EQ(cell->constraintsForPinningContentBottom().size(), 1u);
  EXPECT_EQ(cell->constraintsForPinningContentBottom()[0]->priority(), 999);
  const auto pushedLayout = cell->visibleContentViewLayouts().back();
  EXPECT_EQ(cell->constraintsForPinningContentBottom()[0]->secondItem(), &pushedLayout->guide());
  EXPECT_EQ(cell->constraintsForStackingViews().size(), 3u);
  cell->popExpandedContentViewLayoutWithCompletionBlock([&] { ++popped; });
  EXPECT_EQ(cell->constraintsForPinningContentBottom()[0]->priority(), 51);
  EXPECT_EQ(cell->constraintsForPinningContentBottom()[0]->secondItem(), &cell->mainContentViewLayout().guide());
  EXPECT_EQ(cell->visibleContentViewLayouts().size(), 1u);
  EXPECT_EQ(cell->viewLayoutCount(), 2u);  // still sliding out
  d.finishTransitions();
  EXPECT_EQ(popped, 3);
  EXPECT_EQ(cell->viewLayoutCount(), 1u);
  EXPECT_EQ(pushedLayout->guide().superview(), nullptr);
  EXPECT_FALSE(ui::isIgnoringInteractionEvents());
  cell->removeFromSuperview();
}

TEST_F(RecordingsList, TheSeparatorRunsEndToEndAndBackAndTheEstimateIsMeasuredOncePerTextSize) {
  RCRecordingCell cell(ui::UITableViewCellStyle::Default, "");
  const double margin = cell.horizontalContentMargin();
  EXPECT_EQ(margin, 20);  // the stand-in screen is not the 812-point one
  cell.setSeparatorInsetsDrawEndToEnd(true);
  EXPECT_EQ(cell.separatorInset.left, 0);
  cell.setSeparatorInsetsDrawEndToEnd(false);
  EXPECT_EQ(cell.separatorInset.left, margin);

  const double estimate = RCRecordingCell::estimatedTableRowHeight();
  EXPECT_GE(estimate, 60);
  EXPECT_EQ(recordel::RCViewLayoutTableViewCell::cachedEstimatedTableRowHeight<RCRecordingCell>(), estimate);
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::AccessibilityLarge);
  d.runUntilIdle();
  // The old estimate is not served at the new size: the list measured again.
  EXPECT_GT(recordel::RCViewLayoutTableViewCell::cachedEstimatedTableRowHeight<RCRecordingCell>(), estimate);
  EXPECT_EQ(list().tableView().estimatedRowHeight, RCRecordingCell::estimatedTableRowHeight());
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  d.runUntilIdle();
}

TEST_F(RecordingsList, TheLengthIsRewrittenOnlyOnAWholeSecondAndTheNoContentRowShowsOnlyItsText) {
  RCRecordingCell cell(ui::UITableViewCellStyle::Default, "");
  cell.prepareForDisplayAsSavedRecording(SampleMemo("Quarry Bell", 59.0));
  const auto text = cell.durationLabel->text();
  const auto rewrites = cell.durationRewrites();
  cell.setDuration(59.9);
  EXPECT_EQ(cell.durationLabel->text(), text);
  EXPECT_EQ(cell.durationRewrites(), rewrites);
  cell.setDuration(60.2);
  EXPECT_NE(cell.durationLabel->text(), text);
  EXPECT_EQ(cell.durationRewrites(), rewrites + 1);

  cell.prepareForDisplayAsNoContentCell();
  EXPECT_TRUE(cell.isNoContentCell());
  EXPECT_EQ(cell.title->text(), vm::RCFrameworkString("NO_NEW_RECORDINGS_LABEL"));
  EXPECT_TRUE(cell.date->isHidden());
  EXPECT_TRUE(cell.durationLabel->isHidden());
  EXPECT_FALSE(cell.isUserInteractionEnabled());
  // A reused row shows nothing of what it was.
  cell.prepareForDisplayAsSavedRecording(SampleMemo("Quarry Bell", 3));
  EXPECT_FALSE(cell.date->isHidden() || cell.durationLabel->isHidden());
  EXPECT_TRUE(cell.isUserInteractionEnabled());
  EXPECT_EQ(cell.title->text(), "Quarry Bell");
  cell.prepareForDisplayAsBlankCell();
  EXPECT_EQ(cell.title->text(), " ");
}

TEST_F(RecordingsList, TheLengthGoesUnderTheDateOnlyWhenTheyDoNotFitOneLine) {
  struct Case {
    double width;
    ui::UIContentSizeCategory size;
    bool twoLines;
  } cases[] = {{375, ui::UIContentSizeCategory::ExtraSmall, false},
               {375, ui::UIContentSizeCategory::Small, false},
               {375, ui::UIContentSizeCategory::Large, false},
               {160, ui::UIContentSizeCategory::Large, true},
               {220, ui::UIContentSizeCategory::Large, false},
               {220, ui::UIContentSizeCategory::AccessibilityExtraExtraExtraLarge, true}};
  for (const auto& c : cases) {
    d.application().setPreferredContentSizeCategory(c.size);
    d.runUntilIdle();
    RCRecordingCell cell(ui::UITableViewCellStyle::Default, "");
    cell.prepareForDisplayAsSavedRecording(SampleMemo("Quarry Bell", 754));
    const double height = cell.sizeThatFits({c.width, 0}).height;
    cell.setFrame({0, 0, c.width, height});
    cell.layoutIfNeeded();
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(ui::contentSizeCategoryName(c.size));
    EXPECT_EQ(cell.labelsLayout().durationOnItsOwnLine(), c.twoLines);
    // Below the default text size the labels are shorter than the row's least height;
    // the room goes under them, and every constraint of the row holds.
    EXPECT_GE(height, 60);
    EXPECT_TRUE(ui::unsatisfiedConstraints(cell.contentView()).empty());
    const auto date = cell.date->frame(), length = cell.durationLabel->frame();
    if (c.twoLines) {
      EXPECT_GE(length.minY(), date.maxY() - 1);
      EXPECT_NEAR(length.minX(), date.minX(), 0.5);
    } else {
      EXPECT_NEAR(length.midY(), date.midY(), 1);
      EXPECT_GT(length.minX(), date.maxX());
    }
    EXPECT_LE(length.maxY(), height);
    // An empty date keeps the placement the row had.
    cell.date->setText("");
    cell.labelsLayout().prepareViewsForDisplayAtWidth(1000);
    EXPECT_EQ(cell.labelsLayout().durationOnItsOwnLine(), c.twoLines);
  }
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  d.runUntilIdle();
}

TEST_F(RecordingsList, AnEmptyStoreShowsOneRowThatCannotBeChosenAndMemosAreFollowedByOneBlankRow) {
  auto& table = list().tableView();
  d.finishTransitions();
  ASSERT_EQ(table.numberOfRowsInSection(0), 1);
  auto* row = cellAt(0);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->isNoContentCell());
  EXPECT_FALSE(list().tableViewShouldHighlightRowAtIndexPath(table, {0, 0}));
  EXPECT_FALSE(list().tableViewCanEditRowAtIndexPath(table, {0, 0}));
  EXPECT_FALSE(d.pickRowAt("", {0, 0}) && list().selectedRecording());
  EXPECT_EQ(table.backgroundColor(), ui::UIColor::whiteColor());

  add("Orchard Gate", 1'800'000'001);
  add("Tide Table", 1'800'000'002);
  d.finishTransitions();
  ASSERT_EQ(list().indexPathsOfAdditionalBlankRows().size(), 1u);
  EXPECT_EQ(table.numberOfRowsInSection(0), 3);
  ASSERT_TRUE(cellAt(2));
  EXPECT_TRUE(cellAt(2)->isBlankContentCell());
  EXPECT_FALSE(list().tableViewShouldHighlightRowAtIndexPath(table, {0, 2}));
}

TEST_F(RecordingsList, AnOpenRowDimsTheOthersFillsTheListAndATapOnAnotherRowOnlyClosesIt) {
  add("Orchard Gate", 1'800'000'001);
  add("Tide Table", 1'800'000'002);
  add("Slate Roof", 1'800'000'003);
  d.finishTransitions();
  auto& table = list().tableView();
  ASSERT_TRUE(list().showsExpandedContentWhenSelected());
  // Rows: Slate Roof, Tide Table, Orchard Gate (newest first).
  ASSERT_TRUE(d.pickRowAt("", {0, 1}));
  d.finishTransitions();
  ASSERT_TRUE(list().selectedRecording());
  EXPECT_EQ(list().selectedRecording()->title, "Tide Table");
  ASSERT_TRUE(cellAt(1) && cellAt(0) && cellAt(2));
  EXPECT_TRUE(cellAt(1)->actionControlsVisible());
  EXPECT_FALSE(cellAt(1)->isShowingDisabled());
  EXPECT_TRUE(cellAt(0)->isShowingDisabled());
  EXPECT_TRUE(cellAt(2)->isShowingDisabled());
  EXPECT_EQ(table.backgroundColor(), RCRecordingCell::disabledBackgroundColor());
  EXPECT_FALSE(table.scrollEnabled);
  // The open row and the one above it run their separators across.
  EXPECT_TRUE(cellAt(0)->separatorInsetsDrawEndToEnd());
  EXPECT_TRUE(cellAt(1)->separatorInsetsDrawEndToEnd());
  EXPECT_FALSE(cellAt(2)->separatorInsetsDrawEndToEnd());
  // The open row is taller than the closed ones.
  EXPECT_GT(table.rectForRowAtIndexPath({0, 1}).height(), table.rectForRowAtIndexPath({0, 0}).height() + 40);

  // Its title takes a finger and the keyboard.
  EXPECT_GT(d.typeText("id:title-field", " from the Pier"), 0u);
  ASSERT_TRUE(d.pickRowAt("", {0, 2}));
  d.finishTransitions();
  EXPECT_FALSE(list().selectedRecording());
  for (long r = 0; r < 3; ++r) {
    ASSERT_TRUE(cellAt(r));
    EXPECT_FALSE(cellAt(r)->actionControlsVisible());
    EXPECT_FALSE(cellAt(r)->isShowingDisabled());
    EXPECT_FALSE(cellAt(r)->separatorInsetsDrawEndToEnd());
  }
  EXPECT_TRUE(table.scrollEnabled);
  EXPECT_EQ(table.backgroundColor(), ui::UIColor::whiteColor());
  EXPECT_LE(list().indexPathsOfAdditionalBlankRows().size(), 1u);

  // A tap below the rows closes an open row too; on a row, with nothing open, it opens it.
  ASSERT_TRUE(d.pickRowAt("", {0, 0}));
  d.finishTransitions();
  ASSERT_TRUE(list().selectedRecording());
  const auto below = table.convertPointToView({100, table.bounds().maxY() - 5}, nullptr);
  ASSERT_FALSE(table.indexPathForRowAtPoint(table.convertPointFromView(below, nullptr)));
  ASSERT_TRUE(d.tapAt(below));
  d.finishTransitions();
  EXPECT_FALSE(list().selectedRecording());
  ASSERT_TRUE(cellAt(0));
  EXPECT_FALSE(cellAt(0)->actionControlsVisible());
}


// The open row's player: a 16-point button, the scrubber 8 points after it with its times
// on its own line at either end, none of them touching the others or the toolbar; while
// the memo is prepared for playing the spinner stands in the button's place, then the
// button shows its pause face.
TEST_F(RecordingsList, TheOpenRowsSixteenPointButtonItsSpinnerAndTheScrubbersTimesKeepApart) {
  add("Quay Bell", 1'800'000'001, 2.0);
  d.finishTransitions();
  ASSERT_TRUE(d.pickRowAt("", {0, 0}));
  d.finishTransitions();
  RCRecordingCell* cell = cellAt(0);
  ASSERT_TRUE(cell && cell->actionControlsVisible());
  cell->layoutIfNeeded();
  auto onScreen = [](ui::UIView& v) { return v.convertRectToView(v.bounds(), nullptr); };
  const auto button = onScreen(*cell->play), slider = onScreen(*cell->scrubber), toolbar = onScreen(*cell->toolbar());
  const auto elapsed = onScreen(*cell->elapsed), remaining = onScreen(*cell->remaining);
  EXPECT_DOUBLE_EQ(button.width(), 16);
  EXPECT_DOUBLE_EQ(button.height(), 16);
  EXPECT_NEAR(onScreen(*cell->scrubberView).minX(), button.maxX() + 8, 1e-9);
  EXPECT_NEAR(toolbar.minY(), button.maxY() + 15, 1e-9);
  const std::pair<const char*, ui::CGRect> parts[] = {
      {"button", button}, {"elapsed", elapsed}, {"slider", slider}, {"remaining", remaining}, {"toolbar", toolbar}};
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    EXPECT_GT(parts[i].second.width(), 0) << parts[i].first;
    for (std::size_t j = i + 1; j < std::size(parts); ++j)
      EXPECT_FALSE(parts[i].second.intersects(parts[j].second)) << parts[i].first << " over " << parts[j].first;
  }
  // The times sit on the slider's line, before and after it.
  EXPECT_NEAR(elapsed.midY(), slider.midY(), 1);
  EXPECT_NEAR(remaining.midY(), slider.midY(), 1);
  EXPECT_LT(elapsed.maxX(), slider.minX());
  EXPECT_GT(remaining.minX(), slider.maxX());
  EXPECT_EQ(cell->play->imageForState(ui::UIControlStateNormal), recordel::RCMiniPlayerImage(false));

  list().playSelectedRecording();
  ASSERT_TRUE(cell->isShowingPreparingToPlayIndicator());
  EXPECT_TRUE(cell->play->isHidden());
  EXPECT_FALSE(cell->playSpinner->isHidden());
  cell->layoutIfNeeded();
  const auto spinner = onScreen(*cell->playSpinner);
  EXPECT_NEAR(spinner.midX(), button.midX(), 1e-9);
  EXPECT_NEAR(spinner.midY(), button.midY(), 1e-9);
  ASSERT_TRUE(d.runUntil([&] { return !cell->isShowingPreparingToPlayIndicator(); }));
  EXPECT_FALSE(cell->play->isHidden());
  EXPECT_EQ(cell->play->imageForState(ui::UIControlStateNormal), recordel::RCMiniPlayerImage(true));
  EXPECT_EQ(cell->play->accessibilityLabel(), vm::RCFrameworkString("trim.pause.button"));
  // A tap on the button pauses: the play face again.
  ASSERT_TRUE(d.tap("id:cell-play"));
  d.runUntilIdle();
  EXPECT_EQ(cell->play->imageForState(ui::UIControlStateNormal), recordel::RCMiniPlayerImage(false));
  EXPECT_EQ(cell->play->accessibilityLabel(), vm::RCFrameworkString("trim.play.button"));
}

}  // namespace

namespace {

// A row renamed in place goes to the top of the list, from wherever it stood; a row that is
// not being renamed keeps the position asked for.
TEST_F(RecordingsList, TheRowBeingRenamedGoesToTheTopOfTheList) {
  const char* names[] = {"Alder", "Birch", "Cedar", "Damson", "Elm", "Fir", "Gean", "Hazel", "Ivy", "Juniper",
                         "Kale", "Larch", "Maple", "Nettle", "Oak", "Pine", "Quince", "Rowan", "Sorrel", "Teasel"};
  double date = 1'800'000'000;
  for (const char* name : names) add(name, date += 10);
  d.finishTransitions();
  auto& table = list().tableView();
  const long row = 6;
  ASSERT_TRUE(d.pickRowAt("", {0, row}));
  d.finishTransitions();
  RCRecordingCell* cell = cellAt(row);
  ASSERT_TRUE(cell && cell->actionControlsVisible());
  EXPECT_EQ(cell->tableViewScrollPositionForScrollPosition(ui::UITableViewScrollPosition::Middle), ui::UITableViewScrollPosition::Middle);
  const double top = table.rectForRowAtIndexPath({0, row}).minY();
  ASSERT_GT(top, table.contentOffset().y);  // in sight, below the top
  ASSERT_TRUE(cell->title->becomeFirstResponder());
  d.finishTransitions();
  EXPECT_DOUBLE_EQ(table.contentOffset().y, top);
  EXPECT_EQ(cell->tableViewScrollPositionForScrollPosition(ui::UITableViewScrollPosition::Middle), ui::UITableViewScrollPosition::Top);
  cell->title->resignFirstResponder();
}

// The open row's title is renamed in place: while it is being renamed it takes as many
// lines as the text needs (the row grows with it), the old title lies over it in grey once
// it is emptied, and return ends the rename without a line break; then two lines again.
TEST_F(RecordingsList, TheTitleIsRenamedInItsRowWithAnyNumberOfLinesAndReturnEndsIt) {
  const std::string uri = add("Kestrel Ridge", 1'800'000'001);
  ASSERT_TRUE(d.pickRowAt("", {0, 0}));
  d.finishTransitions();
  RCRecordingCell* cell = cellAt(0);
  ASSERT_TRUE(cell && cell->actionControlsVisible());
  auto& table = list().tableView();
  auto* title = d.findAs<recordel::RCRecordingCellTextView>("id:title-field");
  ASSERT_EQ(title, cell->title.get());
  EXPECT_EQ(title->textContainer.maximumNumberOfLines, 2u);
  EXPECT_EQ(title->returnKeyType, ui::UIReturnKeyType::Done);
  const double openHeight = table.rectForRowAtIndexPath({0, 0}).height();

  // A long new title wraps over several lines while it is typed, and the row follows.
  const std::string more = " above the flooded meadow by the old stone mill where the herons wait at dawn";
  ASSERT_EQ(d.typeText("id:title-field", more), ui::utf16Length(more));
  d.window()->layoutIfNeeded();  // the next frame
  ASSERT_TRUE(title->isFirstResponder());
  EXPECT_EQ(title->textContainer.maximumNumberOfLines, 0u);
  EXPECT_GT(title->visibleLines().size(), 2u);
  EXPECT_GT(table.rectForRowAtIndexPath({0, 0}).height(), openHeight + 20);
  EXPECT_TRUE(title->placeholderLabel().isHidden());
  // The cursor goes to the end of the text once the rename began.
  d.advance(0.01);
  EXPECT_EQ(title->selectedRange().location, ui::utf16Length(title->text()));

  ASSERT_TRUE(d.pressReturn("id:title-field"));
  EXPECT_FALSE(title->isFirstResponder());
  EXPECT_EQ(model->recordingWithURIRepresentation(uri)->title, "Kestrel Ridge" + more);
  // The stored title reloads the list: the open row is found again.
  d.window()->layoutIfNeeded();
  title = d.findAs<recordel::RCRecordingCellTextView>("id:title-field");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text().find('\n'), std::string::npos);
  // Back to two lines at most, the second cut with an ellipsis, and the row with them.
  EXPECT_EQ(title->textContainer.maximumNumberOfLines, 2u);
  ASSERT_EQ(title->visibleLines().size(), 2u);
  EXPECT_NE(title->visibleLines().back().find("\u2026"), std::string::npos);
  EXPECT_LT(table.rectForRowAtIndexPath({0, 0}).height(), openHeight + 40);

  // Emptied, the old title shows in grey over it; the rename then keeps the old title.
  ASSERT_TRUE(title->becomeFirstResponder());
  while (title->deleteBackward()) {
  }
  d.runUntilIdle();
  EXPECT_FALSE(title->placeholderLabel().isHidden());
  EXPECT_EQ(title->placeholderLabel().text(), "Kestrel Ridge" + more);
  ASSERT_TRUE(d.pressReturn("id:title-field"));
  EXPECT_EQ(title->text(), "Kestrel Ridge" + more);
  EXPECT_TRUE(title->placeholderLabel().isHidden());
  EXPECT_EQ(model->recordingWithURIRepresentation(uri)->title, "Kestrel Ridge" + more);
}

// A closed row's title is no place to rename, nor a row no list stands behind: the text
// view refuses to begin editing.
TEST_F(RecordingsList, AClosedRowsTitleRefusesTheRename) {
  add("Kestrel Ridge", 1'800'000'001);
  RCRecordingCell* cell = cellAt(0);
  ASSERT_TRUE(cell && !cell->actionControlsVisible() && !cell->isEditing());
  EXPECT_FALSE(cell->beginEditingTitleTextField());
  EXPECT_FALSE(cell->title->isFirstResponder());
  EXPECT_FALSE(cell->editTitleTapGesture().enabled);
  // An open row with no list behind it (nobody to store the title) refuses it too.
  auto loose = std::make_shared<RCRecordingCell>(ui::UITableViewCellStyle::Default, "loose");
  d.window()->addSubview(loose);
  loose->prepareForDisplayAsSavedRecording(SampleMemo("Tern Spit", 3));
  loose->setActionControlsVisible(true);
  d.finishTransitions();
  ASSERT_TRUE(loose->actionControlsVisible());
  EXPECT_FALSE(loose->beginEditingTitleTextField());
  loose->setDelegate(&list());
  EXPECT_TRUE(loose->beginEditingTitleTextField());
  loose->title->resignFirstResponder();
  loose->removeFromSuperview();
}

// A table update through the helper animates only while the table can: in a window its
// changes fade together and the rows take their cells' new heights with no row loaded
// again; out of a window the same changes land at once.
TEST_F(RecordingsList, AnAnimatedTableUpdateFadesInAWindowAndLandsAtOnceOutOfOne) {
  add("Kestrel Ridge", 1'800'000'001);
  add("Heron Pool", 1'800'000'002);
  auto& table = list().tableView();
  RCRecordingCell* cell = cellAt(0);
  ASSERT_TRUE(cell);
  const auto created = table.cellsCreated();
  const std::size_t running = ui::UIViewAnimator::shared().runningCount();
  int ran = 0;
  recordel::RCPerformAnimatedTableUpdates(table, [&] {
    ++ran;
    cell->date->setAlpha(0);
  });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ui::UIViewAnimator::shared().runningCount(), running + 1);
  EXPECT_GT(cell->date->presentationAlpha(), 0.5);  // still fading
  EXPECT_EQ(cellAt(0), cell);                      // the same row, not loaded again
  EXPECT_EQ(table.cellsCreated(), created);
  d.finishTransitions();
  EXPECT_DOUBLE_EQ(cell->date->presentationAlpha(), 0);

  // Out of a window: no animation, the change at once.
  auto loose = std::make_shared<ui::UITableView>(ui::CGRect{0, 0, 320, 400});
  auto row = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 320, 44});
  loose->addSubview(row);
  recordel::RCPerformAnimatedTableUpdates(*loose, [&] {
    ++ran;
    row->setAlpha(0.2);
  });
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(ui::UIViewAnimator::shared().runningCount(), running);
  EXPECT_DOUBLE_EQ(row->presentationAlpha(), 0.2);
}

// The open row's toolbar is white with a one-pixel grey line 3 points down that starts
// where the row's separator does (across, for an open row); while the memo is saved its Edit reads in green.
TEST_F(RecordingsList, TheToolbarsLineStartsAtTheSeparatorInsetAndASavingEditReadsGreen) {
  add("Quay Bell", 1'800'000'001, 2.0);
  d.finishTransitions();
  ASSERT_TRUE(d.pickRowAt("", {0, 0}));
  d.finishTransitions();
  RCRecordingCell* cell = cellAt(0);
  ASSERT_TRUE(cell && cell->actionControlsVisible());
  cell->layoutIfNeeded();
  auto& toolbar = *cell->toolbar();
  const auto frame = toolbar.convertRectToView(toolbar.bounds(), nullptr);
  // The open row runs its separator across; an inset one moves the line's start with it.
  EXPECT_EQ(cell->separatorInset.left, 0);
  const double inset = 24;
  cell->separatorInset.left = inset;
  toolbar.setNeedsDisplay();
  auto shot = d.snapshot();
  ASSERT_TRUE(shot);
  const double scale = shot->scale();
  auto pixel = [&](double x, double y) {
    return shot->pixelAt(static_cast<int>(std::floor((frame.minX() + x) * scale)), static_cast<int>(std::floor((frame.minY() + y) * scale)));
  };
  auto grey = [](const ui::UIColor& c) { return std::lround(c.red * 255); };
  // One device pixel at y = 3, from the inset to the toolbar's end; white around it.
  EXPECT_NEAR(grey(pixel(inset + 2, 3 + 0.5 / scale)), 200, 2);
  EXPECT_NEAR(grey(pixel(frame.width() - 2, 3 + 0.5 / scale)), 200, 2);
  EXPECT_EQ(grey(pixel(inset - 3, 3 + 0.5 / scale)), 255);
  EXPECT_EQ(grey(pixel(inset + 2, 3 + 1.5 / scale)), 255);
  EXPECT_EQ(grey(pixel(inset + 2, 3 - 0.5 / scale)), 255);
  EXPECT_GE(frame.height(), 50);

  cell->setShowingSaveInProgressIndicator(true);
  EXPECT_FALSE(cell->edit->isEnabled());
  EXPECT_EQ(cell->edit->titleColorForState(ui::UIControlStateDisabled), ui::UIColor::systemGreenColor());
  cell->setShowingSaveInProgressIndicator(false);
  EXPECT_TRUE(cell->edit->isEnabled());
}

}  // namespace

namespace {

// The layout aid started at launch, with its switches as the case sets them before the
// recorder starts, off again after.
struct LayoutAidCase {
  const char* name;
  bool show, logging;
};

struct LayoutAid : RecordingsList, ::testing::WithParamInterface<LayoutAidCase> {
  static void setSwitches(bool show, bool logging) {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.setAppValue("DebugAutolayout_Show", platform::Value(show), vm::kRCSettingsDomain);
    (void)defaults.setAppValue("DebugAutolayout_Logging", platform::Value(logging), vm::kRCSettingsDomain);
    (void)defaults.synchronize(vm::kRCSettingsDomain);
  }
  void SetUp() override {
    setSwitches(GetParam().show, GetParam().logging);
    RecordingsList::SetUp();
  }
  void TearDown() override {
    setSwitches(false, false);
    RecordingsList::TearDown();
  }
};

TEST_P(LayoutAid, AViewWhoseConstraintsLeaveItsPlaceOpenIsReportedOnceAndMarkedWhenShown) {
  const auto& c = GetParam();
  platform::log::CaptureSink log;
  // Sized but placed by nothing: its x and y are open.
  auto stray = std::make_shared<ui::UIView>();
  stray->setTranslatesAutoresizingMaskIntoConstraints(false);
  stray->setAccessibilityIdentifier("stray-box");
  auto* window = ui::UIApplication::sharedApplication().keyWindow();
  ASSERT_TRUE(window && window->rootViewController());
  auto& host = *window->rootViewController()->view();
  host.addSubview(stray);
  stray->widthAnchor().constraintEqualToConstant(40)->setActive(true);
  stray->heightAnchor().constraintEqualToConstant(12)->setActive(true);
  window->layoutIfNeeded();
  ASSERT_EQ(ui::layoutVariablesWithAmbiguousValue(*stray), (std::vector<ui::UILayoutVariable>{ui::UILayoutVariable::MinX, ui::UILayoutVariable::MinY}));
  // Both switches off at launch: no pass follows, even once a switch is turned on.
  if (!c.show && !c.logging) setSwitches(false, true);
  auto strayLines = [&] {
    std::size_t n = 0;
    for (const auto& r : log.records())
      if (r.message.find("AMBIGUOUS LAYOUT") != std::string::npos && r.message.find("stray-box") != std::string::npos) ++n;
    return n;
  };
  d.advance(recordel::kRCAutolayoutDebuggingInterval);
  d.runUntilIdle();
  const bool passes = c.show || c.logging;
  EXPECT_EQ(strayLines(), passes ? 2u : 0u);
  EXPECT_EQ(log.countFormat("[RCAutolayoutDebugging] AMBIGUOUS LAYOUT: %{public}@ - %{public}@") > 0, passes);
  // Later passes see the same open variables and say nothing more of them.
  d.advance(recordel::kRCAutolayoutDebuggingInterval * 2);
  d.runUntilIdle();
  EXPECT_EQ(strayLines(), passes ? 2u : 0u);
  const auto markers = recordel::RCAmbigousLayoutView::markersOfView(*stray);
  EXPECT_EQ(markers.size(), passes ? 2u : 0u);
  std::size_t shown = 0;
  for (const auto& sub : stray->subviews()) shown += dynamic_cast<recordel::RCAmbigousLayoutView*>(sub.get()) ? 1 : 0;
  EXPECT_EQ(shown, c.show ? 2u : 0u);
  // The marks lie along the left and the top edges.
  for (const auto& m : markers) {
    const auto f = m->frame();
    EXPECT_TRUE((f == ui::CGRect{0, 0, 1, 12}) || (f == ui::CGRect{0, 0, 40, 1})) << f.width() << "x" << f.height();
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, LayoutAid,
                         ::testing::Values(LayoutAidCase{"Shown", true, false}, LayoutAidCase{"Logged", false, true},
                                           LayoutAidCase{"Off", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
