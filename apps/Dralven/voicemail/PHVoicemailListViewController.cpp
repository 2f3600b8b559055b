/*
 * Shows one voicemail folder as a table whose message rows open in place into a player with
 * transcript, call back, share and delete; the inbox ends with rows for the other folders.
 * voicemails_ is the list's copy of the model's messages, and a change in the model asks for a
 * reload that waits while a row is open or audio plays. Opening a row sets detailIndexPath_ and
 * selected_, which steer drawing, buttons and player events until it collapses. Exports and
 * contact look-ups run on serial queues and come back to the main queue, holding the list weakly.
 */
#include "apps/Dralven/voicemail/PHVoicemailListViewController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMMessageViewController.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/contacts/ContactStore.h"
#include "platform/contactsui/ContactsUI.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "apps/Dralven/common/PHDevice.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PHUIConfiguration.h"
#include "apps/Dralven/voicemail/DVVoicemailMessageManager.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "apps/Dralven/voicemail/PHVoicemailVoiceMemoActivity.h"
#include "apps/Dralven/voicemail/SFSpeechRecognizer.h"
#include "apps/Dralven/voicemail/message/VMFormatting.h"
#include "apps/Dralven/voicemail/message/VMTranscript.h"
#include "platform/base/Value.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/VMAudio.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/voicememos/RCAudio.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;
namespace fs = std::filesystem;

namespace {

std::string listVoicemailText(const char* key) { return DVLocalizedString(key, "Voicemail", ""); }

// Counts work asked for and not yet answered: share exports and also calls back. It is raised
// before the work is handed over and lowered once the result is back on the main queue.
std::atomic<std::size_t> gPendingExports{0};

void listSay(const std::string& line) {
  std::printf("voicemail: %s\n", line.c_str());
  std::fflush(stdout);
}

std::shared_ptr<ui::UIButton> actionButton(const std::string& title, const std::string& identifier) {
  auto b = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setAccessibilityIdentifier(identifier);
  b->titleLabel().setFont(ui::UIFont::systemFontOfSize(15));
  return b;
}

fs::path temporaryFolder() { return platform::files::devicePath(kDVVoicemailTemporaryFolder); }

// Exports run one at a time, in the order asked; card look-ups on a queue of their own, so
// that a long export does not hold up a card.
const std::shared_ptr<platform::dispatch::Queue>& voicemailExportQueue() {
  // A function's static is made once, on first use, even when threads race for it, and the queue
  // then outlives every list that hands it work.
  static const auto queue = platform::dispatch::Queue::serial("com.orvek.dralven.voicemail.export", platform::dispatch::QoS::UserInitiated);
  return queue;
}
const std::shared_ptr<platform::dispatch::Queue>& voicemailContactQueue() {
  static const auto queue = platform::dispatch::Queue::serial("com.orvek.dralven.voicemail.contacts", platform::dispatch::QoS::UserInitiated);
  return queue;
}


}  // namespace

// ---- The row -------------------------------------------------------------------------------

namespace {

// The row takes the touches of its views, so a tap on the transcript's text is the row's:
// this recogniser takes it only there, and leaves every other tap to the row.
class TranscriptTextTapGestureRecognizer : public ui::UITapGestureRecognizer {
 public:
  // The cell is held as a plain pointer because the recogniser is added to that same cell and has
  // no use apart from it.
  TranscriptTextTapGestureRecognizer(DVVoicemailMessageTableViewCell* cell)
      : UITapGestureRecognizer([cell](ui::UIGestureRecognizer& r) { cell->transcriptView->handleTextTap(r); }), cell_(cell) {}
  // Each early false leaves the tap to the row, which then closes or opens as usual. Only a tap
  // inside the visible text of an open row reaches the transcript.
  bool recognize(const std::vector<ui::UITouch>& touches) override {
    if (touches.empty() || !cell_->isExpanded()) return false;
    const auto& text = *cell_->transcriptLabel;
    // The label is not hidden itself when a row has no transcript to show; transcriptView above it
    // is. So the whole chain of superviews is tested.
    for (const ui::UIView* v = &text; v; v = v->superview())
      if (v->isHidden()) return false;
    // The touch is given in window coordinates, so without a window there is nothing to convert
    // from.
    if (!text.window()) return false;
    if (!text.bounds().contains(text.convertPointFromView(touches.front().locationInWindow, text.window()))) return false;
    return UITapGestureRecognizer::recognize(touches);
  }

 private:
  DVVoicemailMessageTableViewCell* cell_;
};

}  // namespace

// A new touch starts undecided and goes to the row as well, so that a plain tap on the content
// still counts as a tap on the row.
void DVVoicemailMessageTableViewCellScrollView::touchesBegan(const ui::UITouch& t) {
  scrolling_ = false;
  UIScrollView::touchesBegan(t);
  if (auto* up = superview()) up->touchesBegan(t);
}

void DVVoicemailMessageTableViewCellScrollView::touchesMoved(const ui::UITouch& t) {
  UIScrollView::touchesMoved(t);
  // A row with nothing hidden below has nothing to scroll: its drags move the table.
  if (!scrolling_ && isDragTouch(t) && contentSize().height > bounds().height()) {
    // The row is told once that its touch is cancelled and hears nothing more of it, so a drag
    // inside the row does not also select it. Content of 500 in a height of 400 scrolls; content
    // of exactly 400 leaves the drag to the table.
    scrolling_ = true;
    if (auto* up = superview()) up->touchesCancelled(t);
  }
  if (!scrolling_)
    if (auto* up = superview()) up->touchesMoved(t);
}

void DVVoicemailMessageTableViewCellScrollView::touchesEnded(const ui::UITouch& t) {
  // A fast drag can end without a move that crossed the threshold, so the same decision is made
  // here. Without it the row would receive an ordinary end and take the drag for a tap.
  if (!scrolling_ && isDragTouch(t) && contentSize().height > bounds().height()) {
    scrolling_ = true;
    if (auto* up = superview()) up->touchesCancelled(t);
  }
  // The end goes to one side only: to the scroll view when it took the drag, otherwise to the row.
  if (scrolling_) UIScrollView::touchesEnded(t);
  else if (auto* up = superview()) up->touchesEnded(t);
  scrolling_ = false;
}

// When the drag was already taken the row had its cancel then, so it is passed on only for an
// undecided touch.
void DVVoicemailMessageTableViewCellScrollView::touchesCancelled(const ui::UITouch& t) {
  if (!scrolling_)
    if (auto* up = superview()) up->touchesCancelled(t);
  scrolling_ = false;
}

// Makes every view once; later calls only hide, fill or re-prioritise them. nameLabel,
// playButton's neighbours on the timeline, trashButton and shareButton are mostly views inside
// metadata, timeline and toolbar, kept under short names, so writing to one changes the compound
// view.
DVVoicemailMessageTableViewCell::DVVoicemailMessageTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {
  // Closed, what lies below the text is cut off here.
  setClipsToBounds(true);
  containerScrollView = std::make_shared<DVVoicemailMessageTableViewCellScrollView>();
  containerScrollView->setAccessibilityIdentifier("voicemail.row.container");
  containerScrollView->showsHorizontalScrollIndicator = false;
  unreadDot = std::make_shared<ui::UIView>();
  unreadDot->setBackgroundColor(ui::UIColor::systemBlueColor());
  metadata = std::make_shared<vm::VMMessageMetadataView>();
  metadata->setContentCompressionResistancePriority(1000, ui::UILayoutConstraintAxis::Horizontal);
  metadata->setContentHuggingPriority(1000, ui::UILayoutConstraintAxis::Horizontal);
  nameLabel = metadata->titleLabel;
  subtitleLabel = metadata->subtitleLabel;
  dateLabel = metadata->dateLabel;
  durationLabel = metadata->durationLabel;
  transcriptView = std::make_shared<vm::VMMessageTranscriptView>();
  // With required vertical resistance the text is not squeezed to fit: the content grows to the
  // whole transcript, and the container scrolls what goes past the row's height limit.
  transcriptView->setContentCompressionResistancePriority(1000, ui::UILayoutConstraintAxis::Vertical);
  transcriptLabel = transcriptView->textLabel;
  transcriptLabel->setAccessibilityIdentifier("voicemail.transcript");
  timeline = std::make_shared<vm::VMPlayerTimelineSlider>();
  elapsedLabel = timeline->elapsedTimeLabel();
  elapsedLabel->setAccessibilityIdentifier("voicemail.elapsed");
  remainingLabel = timeline->remainingTimeLabel();
  remainingLabel->setAccessibilityIdentifier("voicemail.remaining");
  timelineSlider = timeline->slider();
  timelineSlider->setAccessibilityIdentifier("voicemail.timeline");
  playButton = actionButton(listVoicemailText("PLAY"), "voicemail.play");
  // The play button beside the timeline, lined up with the text above; the controls are as
  // tall as the timeline, whose top is the controls' own.
  playerControlsView = std::make_shared<ui::UIView>();
  playerControlsView->setAccessibilityIdentifier("voicemail.controls");
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{playButton, timeline}) {
    // Constraints made from a frame would clash with the ones set below, so they are switched off
    // for each view placed by constraints.
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    playerControlsView->addSubview(v);
  }
  // The 34 points before the button are the text's own inset: 11 before the unread dot, 12 for the
  // dot and 11 after it.
  ui::NSLayoutConstraint::activateConstraints({
      playButton->leadingAnchor().constraintEqualToAnchor(playerControlsView->leadingAnchor(), 34),
      playButton->topAnchor().constraintEqualToAnchor(playerControlsView->topAnchor()),
      playButton->widthAnchor().constraintEqualToConstant(56),
      playButton->heightAnchor().constraintEqualToConstant(31),
      timeline->leadingAnchor().constraintEqualToAnchor(playButton->trailingAnchor(), 8),
      playerControlsView->trailingAnchor().constraintEqualToAnchor(timeline->trailingAnchor()),
      timeline->topAnchor().constraintEqualToAnchor(playerControlsView->topAnchor()),
      playerControlsView->bottomAnchor().constraintEqualToAnchor(timeline->bottomAnchor()),
  });
  toolbar = std::make_shared<vm::VMMessageToolbar>();
  audioRouteButton = toolbar->audioRouteButton;
  callBackButton = toolbar->dialRequestButton;
  trashButton = toolbar->trashButton;
  trashButton->setTitleColor(ui::UIColor::systemRedColor(), ui::UIControlStateNormal);
  // Collapsed, a row offers only the info button; the action button comes with the player.
  activityButtons = metadata->activityButtonsView;
  shareButton = activityButtons->actionButton;
  exportIndicator = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
  exportIndicator->setAccessibilityIdentifier("voicemail.exporting");
  exportIndicator->setHidden(true);
  containerScrollView->setTranslatesAutoresizingMaskIntoConstraints(false);
  contentView().addSubview(containerScrollView);
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{unreadDot, metadata, playerControlsView, toolbar, transcriptView}) {
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    containerScrollView->addSubview(v);
  }
  // A new row starts closed, matching the priorities given in loadConstraints; setExpanded shows
  // these views later.
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{transcriptView, playerControlsView, toolbar}) v->setHidden(true);
  // The spinner stands over the share button, placed by frame once the row is laid out.
  contentView().addSubview(exportIndicator);
  addGestureRecognizer(std::make_shared<TranscriptTextTapGestureRecognizer>(this));
  // Comes after all the views are in place, because a constraint can be activated only between
  // views that share an ancestor.
  loadConstraints();
}

// 24 points at the standard text size, growing with the subheadline style, so the gap above the
// timeline keeps pace with larger text.
double DVVoicemailMessageTableViewCell::playerControlsViewTimelineSliderTopLayoutConstraintConstant() {
  return ui::UIFontMetrics(ui::UIFontTextStyle::Subheadline).scaledValueForValue(24);
}

// Builds two rival vertical chains. In one the content ends at the bottom of the metadata, for a
// closed row; in the other it runs through transcript, controls and toolbar, for an open one.
// Priorities of 999 and 1 decide which wins, so opening a row never adds or removes a constraint.
void DVVoicemailMessageTableViewCell::loadConstraints() {
  ui::UIView& content = contentView();
  ui::UILayoutGuide& frame = containerScrollView->frameLayoutGuide();
  ui::UILayoutGuide& scrolled = containerScrollView->contentLayoutGuide();
  auto& dot = *unreadDot;
  auto& text = *metadata;
  auto& transcript = *transcriptView;
  auto& controls = *playerControlsView;
  auto& bar = *toolbar;
  const double slider = playerControlsViewTimelineSliderTopLayoutConstraintConstant();
  // Names the constraint, sets its priority and stores it in its member. The ones that switch
  // later start at 999 or 1 and not at required, since UIKit does not let an active constraint
  // move to or from required.
  auto make = [](Constraint& property, Constraint k, const char* name, ui::UILayoutPriority priority = ui::UILayoutPriorityRequired) {
    k->setIdentifier(name);
    k->setPriority(priority);
    property = std::move(k);
  };
  // Required, so it beats the container's wish to be as tall as its content. The list lowers the
  // constant for an open row.
  make(maximumHeightConstraint, content.heightAnchor().constraintLessThanOrEqualToConstant(kMaximumHeight), "maximumHeightConstraint");
  make(containerTopLayoutConstraint, frame.topAnchor().constraintEqualToAnchor(content.topAnchor()), "containerTopLayoutConstraint");
  make(containerBottomLayoutConstraint, frame.bottomAnchor().constraintEqualToAnchor(content.bottomAnchor()), "containerBottomLayoutConstraint");
  make(containerLeadingLayoutConstraint, frame.leadingAnchor().constraintEqualToAnchor(content.leadingAnchor()), "containerLeadingLayoutConstraint");
  make(containerTrailingLayoutConstraint, frame.trailingAnchor().constraintEqualToAnchor(content.trailingAnchor()),
       "containerTrailingLayoutConstraint");
  // At 250 this is only a wish: the container is as tall as its content while that fits, and when
  // the height limit cuts it short the rest is reached by scrolling.
  make(containerHeightLayoutConstraint, frame.heightAnchor().constraintEqualToAnchor(scrolled.heightAnchor()), "containerHeightLayoutConstraint", 250);
  make(unreadIndicatorImageViewLeadingLayoutConstraint, dot.leadingAnchor().constraintEqualToAnchor(frame.leadingAnchor(), 11),
       "unreadIndicatorImageViewLeadingLayoutConstraint");
  make(unreadIndicatorImageViewWidthLayoutConstraint, dot.widthAnchor().constraintEqualToConstant(12), "unreadIndicatorImageViewWidthLayoutConstraint");
  // Puts the top of the dot one capital's height above the name's baseline, level with the top of
  // its capitals. With a cap height of 12 and the baseline at 30, the dot starts at 18.
  make(unreadIndicatorImageViewTopLayoutConstraint,
       nameLabel->firstBaselineAnchor().constraintEqualToAnchor(dot.topAnchor(), nameLabel->font().capHeight()),
       "unreadIndicatorImageViewTopLayoutConstraint");
  make(unreadIndicatorImageViewHeightLayoutConstraint, dot.heightAnchor().constraintEqualToAnchor(dot.widthAnchor()),
       "unreadIndicatorImageViewHeightLayoutConstraint");
  make(metadataViewLeadingLayoutConstraint, text.leadingAnchor().constraintEqualToAnchor(dot.trailingAnchor(), 11),
       "metadataViewLeadingLayoutConstraint");
  make(metadataViewTrailingLayoutConstraint, frame.trailingAnchor().constraintEqualToAnchor(text.trailingAnchor(), 16),
       "metadataViewTrailingLayoutConstraint");
  make(metadataViewTopLayoutConstraint, text.topAnchor().constraintEqualToAnchor(scrolled.topAnchor()), "metadataViewTopLayoutConstraint");
  // The closed row's height: the scrolled content ends where the metadata ends, and what lies
  // below is cut off.
  make(metadataViewBottomLayoutConstraint, scrolled.bottomAnchor().constraintEqualToAnchor(text.bottomAnchor()), "metadataViewBottomLayoutConstraint",
       999);
  make(transcriptViewLeadingLayoutConstraint, transcript.leadingAnchor().constraintEqualToAnchor(text.leadingAnchor()),
       "transcriptViewLeadingLayoutConstraint");
  make(transcriptViewTrailingLayoutConstraint, transcript.trailingAnchor().constraintEqualToAnchor(text.trailingAnchor()),
       "transcriptViewTrailingLayoutConstraint");
  make(transcriptViewTopLayoutConstraint, transcript.topAnchor().constraintEqualToAnchor(text.bottomAnchor()), "transcriptViewTopLayoutConstraint");
  // Starts at 1 and rises to 999 only in an open row that shows its transcript; the timeline is
  // then measured from the transcript's last line of text.
  make(transcriptViewBottomLayoutConstraint, timeline->topAnchor().constraintEqualToAnchor(transcript.lastBaselineAnchor(), slider),
       "transcriptViewBottomLayoutConstraint", 1);
  make(playerControlsViewLeftLayoutConstraint, controls.leftAnchor().constraintEqualToAnchor(frame.leftAnchor()), "playerControlsViewLeftLayoutConstraint");
  make(playerControlsViewRightLayoutConstraint, frame.rightAnchor().constraintEqualToAnchor(controls.rightAnchor(), 16),
       "playerControlsViewRightLayoutConstraint");
  // Holds the controls just under the metadata while the row is closed; in an open row it drops to
  // 1 and the timeline constraints place them.
  make(playerControlsViewTopLayoutConstraint, controls.topAnchor().constraintEqualToAnchor(text.bottomAnchor()), "playerControlsViewTopLayoutConstraint",
       999);
  // The counterpart for a row without a transcript: the timeline hangs the same distance below the
  // metadata's last baseline.
  make(playerControlsViewTimelineSliderTopLayoutConstraint, timeline->topAnchor().constraintEqualToAnchor(text.lastBaselineAnchor(), slider),
       "playerControlsViewTimelineSliderTopLayoutConstraint", 999);
  make(toolbarLeadingLayoutConstraint, bar.leadingAnchor().constraintEqualToAnchor(frame.leadingAnchor(), 16), "toolbarLeadingLayoutConstraint");
  make(toolbarTrailingLayoutConstraint, bar.trailingAnchor().constraintEqualToAnchor(text.trailingAnchor()), "toolbarTrailingLayoutConstraint");
  // The open row's height. At priority 1 the toolbar hangs past the end of the content without
  // stretching it.
  make(toolbarBottomLayoutConstraint, scrolled.bottomAnchor().constraintEqualToAnchor(bar.bottomAnchor()), "toolbarBottomLayoutConstraint", 1);
  make(toolbarTopLayoutConstraint, bar.topAnchor().constraintEqualToAnchor(controls.bottomAnchor()), "toolbarTopLayoutConstraint");
  ui::NSLayoutConstraint::activateConstraints(layoutConstraints());
  // Brings the priorities in line with expanded_, in case the constraints are loaded while the row
  // is open.
  applyExpandedPriorities();
}

// Gathers the constraints that exist, skipping empty members, so it can be called before loading
// or after unloading. A constraint added to the class must be listed both here and in
// unloadConstraints; left out here, it would never be activated.
std::vector<DVVoicemailMessageTableViewCell::Constraint> DVVoicemailMessageTableViewCell::layoutConstraints() const {
  std::vector<Constraint> all;
  for (const auto& k : {maximumHeightConstraint, containerTopLayoutConstraint, containerBottomLayoutConstraint, containerLeadingLayoutConstraint,
                        containerTrailingLayoutConstraint, containerHeightLayoutConstraint, unreadIndicatorImageViewLeadingLayoutConstraint,
                        unreadIndicatorImageViewWidthLayoutConstraint, unreadIndicatorImageViewTopLayoutConstraint,
                        unreadIndicatorImageViewHeightLayoutConstraint, metadataViewLeadingLayoutConstraint, metadataViewTrailingLayoutConstraint,
                        metadataViewTopLayoutConstraint, metadataViewBottomLayoutConstraint, transcriptViewLeadingLayoutConstraint,
                        transcriptViewTrailingLayoutConstraint, transcriptViewTopLayoutConstraint, transcriptViewBottomLayoutConstraint,
                        playerControlsViewLeftLayoutConstraint, playerControlsViewRightLayoutConstraint, playerControlsViewTopLayoutConstraint,
                        playerControlsViewTimelineSliderTopLayoutConstraint, toolbarLeadingLayoutConstraint, toolbarTrailingLayoutConstraint,
                        toolbarBottomLayoutConstraint, toolbarTopLayoutConstraint})
    if (k) all.push_back(k);
  return all;
}

void DVVoicemailMessageTableViewCell::unloadConstraints() {
  // Deactivation has to come before the members are reset, because layoutConstraints() reads those
  // members and would return nothing afterwards. Once unloaded, the constraints must be loaded
  // again before setExpanded, which uses some of them without a test.
  ui::NSLayoutConstraint::deactivateConstraints(layoutConstraints());
  for (Constraint* k : {&maximumHeightConstraint, &containerTopLayoutConstraint, &containerBottomLayoutConstraint, &containerLeadingLayoutConstraint,
                        &containerTrailingLayoutConstraint, &containerHeightLayoutConstraint, &unreadIndicatorImageViewLeadingLayoutConstraint,
                        &unreadIndicatorImageViewWidthLayoutConstraint, &unreadIndicatorImageViewTopLayoutConstraint,
                        &unreadIndicatorImageViewHeightLayoutConstraint, &metadataViewLeadingLayoutConstraint, &metadataViewTrailingLayoutConstraint,
                        &metadataViewTopLayoutConstraint, &metadataViewBottomLayoutConstraint, &transcriptViewLeadingLayoutConstraint,
                        &transcriptViewTrailingLayoutConstraint, &transcriptViewTopLayoutConstraint, &transcriptViewBottomLayoutConstraint,
                        &playerControlsViewLeftLayoutConstraint, &playerControlsViewRightLayoutConstraint, &playerControlsViewTopLayoutConstraint,
                        &playerControlsViewTimelineSliderTopLayoutConstraint, &toolbarLeadingLayoutConstraint, &toolbarTrailingLayoutConstraint,
                        &toolbarBottomLayoutConstraint, &toolbarTopLayoutConstraint})
    k->reset();
}

void DVVoicemailMessageTableViewCell::updateConstraintsConstants() {
  // The transcript's gap keeps the value it was made with; the text size may have changed since.
  if (playerControlsViewTimelineSliderTopLayoutConstraint)
    playerControlsViewTimelineSliderTopLayoutConstraint->setConstant(playerControlsViewTimelineSliderTopLayoutConstraintConstant());
  // The cap height follows the label's font, so it is read again at each layout to keep the dot
  // level with the name after a text size change.
  if (unreadIndicatorImageViewTopLayoutConstraint) unreadIndicatorImageViewTopLayoutConstraint->setConstant(nameLabel->font().capHeight());
}

// Three things must hold: the service transcribes, a transcript model has been set, and its
// confidence is not the "none" level.
bool DVVoicemailMessageTableViewCell::shouldShowTranscriptView() const {
  const auto& model = transcriptView->viewModel();
  return showsTranscriptionView && model && model->confidence() != vm::kVMTranscriptConfidenceNone;
}

// Swaps which chain wins. For an open row with a transcript the metadata bottom and controls top
// drop to 1, and the toolbar bottom and transcript bottom rise to 999.
void DVVoicemailMessageTableViewCell::applyExpandedPriorities() {
  if (expanded_) {
    metadataViewBottomLayoutConstraint->setPriority(1);
    playerControlsViewTopLayoutConstraint->setPriority(1);
    toolbarBottomLayoutConstraint->setPriority(999);
    // Reads the transcript's hidden flag, so setExpanded must have set that flag before it calls
    // here.
    const bool hidden = transcriptView->isHidden();
    playerControlsViewTimelineSliderTopLayoutConstraint->setPriority(hidden ? 999 : 1);
    transcriptViewBottomLayoutConstraint->setPriority(hidden ? 1 : 999);
  } else {
    metadataViewBottomLayoutConstraint->setPriority(999);
    playerControlsViewTopLayoutConstraint->setPriority(999);
    toolbarBottomLayoutConstraint->setPriority(1);
  }
}

// Tells the transcript where its lines wrap. A cell 375 wide leaves 375 - 50 = 325; the floor of 1
// keeps an unsized cell from asking for a negative width.
void DVVoicemailMessageTableViewCell::prepareTranscriptForWidth(double width) const {
  // The text block's width: the dot's inset, the dot and the gap before it, 16 after.
  transcriptView->setPreferredLayoutWidth(std::max(1.0, width - 11 - 12 - 11 - 16));
}

// The row normally claims touches on its plain content. When that content is taller than the
// container the touch is given to the container instead, which can then start scrolling and still
// passes taps up to the row.
ui::UIView* DVVoicemailMessageTableViewCell::hitTest(ui::CGPoint p) {
  ui::UIView* hit = UITableViewCell::hitTest(p);
  // A button or slider that was hit keeps its touch; only what fell to the row itself is looked at
  // further.
  if (hit != this) return hit;
  auto& container = *containerScrollView;
  if (container.contentSize().height <= container.bounds().height()) return hit;
  return container.bounds().contains(container.convertPointFromView(p, this)) ? &container : hit;
}

// The row's automatic height is asked for here, possibly before any layout, so the wrapping width
// is set first; otherwise the transcript would be measured at an old width. A width of 0 falls
// back to the present bounds.
ui::CGSize DVVoicemailMessageTableViewCell::sizeThatFits(ui::CGSize size) const {
  prepareTranscriptForWidth(size.width > 0 ? size.width : bounds().width());
  return UITableViewCell::sizeThatFits(size);
}

// Fills a cell, new or reused, for one message. The player part goes back to the start and to
// "play"; the list then corrects it when the row is open on the file now in the player.
void DVVoicemailMessageTableViewCell::setMessage(const DVVoicemail& message, const std::string& title, const std::string& subtitle,
                                                 bool deletedList) {
  metadata->setLocalizedTitle(title);
  metadata->setLocalizedSubtitle(subtitle);
  metadata->dateLabel->setDate(message.date);
  // Day and time are worked out separately and put into one localized pattern, so each language
  // can order them its own way.
  metadata->setLocalizedDate(DVLocalizedFormat("DATE_%@_AT_TIME_%@", "Voicemail", "",
                                               {platform::Value(vm::VMLongRelativeDateText(message.date, platform::Date::now().unixTime())),
                                                platform::Value(vm::VMTimeOfDayText(message.date))}));
  metadata->setLocalizedDuration(vm::VMFormatTime(message.duration));
  unreadDot->setHidden(message.isRead());
  // A new model only for another message or a changed transcript: the line keeps its
  // thanks while the row shows the same one.
  const auto* shown = transcriptView->viewModel().get();
  if (!shown || shownIdentifier_ != message.identifier || shownRated_ != message.transcriptionRated) {
    transcriptView->setViewModel(std::make_shared<vm::VMMessageTranscriptViewModel>(VMMessageFromVoicemail(message)));
    shownIdentifier_ = message.identifier;
    shownRated_ = message.transcriptionRated;
  }
  trashButton->setTitle(listVoicemailText(deletedList ? "UNDELETE" : "DELETE"), ui::UIControlStateNormal);
  // A negative duration becomes 0, so the timeline is not given a length below nothing.
  timeline->setDuration(std::max(0.0, message.duration));
  setElapsedTime(0, message.duration);
  setPlaying(false);
  setNeedsLayout();
}

// Showing the transcript depends on showsTranscriptionView and on the transcript's model, so both
// must be set before this is called.
void DVVoicemailMessageTableViewCell::setExpanded(bool expanded) {
  // Applied again for the same state: a reused row may hold another message's transcript.
  expanded_ = expanded;
  metadata->setExpanded(expanded);
  // Closed, the controls and the toolbar are cut off below the text and hidden as well,
  // so nothing finds them there; open, the transcript shows only when it has something.
  playerControlsView->setHidden(!expanded);
  toolbar->setHidden(!expanded);
  transcriptView->setHidden(!expanded || !shouldShowTranscriptView());
  // An open row may have been scrolled; back at the top, the closed row shows its name and date
  // and not a piece from the middle.
  if (!expanded) containerScrollView->setContentOffset({0, 0});
  // Comes after the hidden flags above, because the priorities of an open row depend on whether
  // the transcript is hidden.
  applyExpandedPriorities();
  containerScrollView->setNeedsLayout();
  setNeedsLayout();
}

void DVVoicemailMessageTableViewCell::setEditing(bool editing, bool animated) {
  // A repeated call with the same value stops here, so the info button's fade does not run twice.
  if (editing == isEditing()) return;
  UITableViewCell::setEditing(editing, animated);
  // The edit control and the player do not share a row: going into editing closes it first.
  if (editing && expanded_) setExpanded(false);
  willTransitionToState(editing ? kStateShowingEditControl : 0);
}

void DVVoicemailMessageTableViewCell::willTransitionToState(unsigned state) {
  // Only the edit control takes the info button's place; a delete confirmation leaves it.
  const bool enabled = state != kStateShowingEditControl;
  // The block captures by reference and so relies on being run before the call returns, as UIKit
  // does. The layout forced inside it makes the metadata's new arrangement part of the same
  // animation as the fade.
  ui::UIView::animateWithDuration(kStateAnimationDuration, [&] {
    activityButtons->infoButton->setAlpha(enabled ? 1 : 0);
    activityButtons->setButtonTypeEnabled(vm::kVMActivityInfo, enabled);
    metadata->setNeedsLayout();
    metadata->layoutIfNeeded();
  });
}

// The duration goes in first, since the elapsed time is shown against it.
void DVVoicemailMessageTableViewCell::setElapsedTime(double elapsed, double duration) {
  timeline->setDuration(std::max(0.0, duration));
  timeline->setElapsedTime(elapsed);
}

void DVVoicemailMessageTableViewCell::setPlaying(bool playing) {
  playButton->setTitle(listVoicemailText(playing ? "PAUSE" : "PLAY"), ui::UIControlStateNormal);
}

void DVVoicemailMessageTableViewCell::setExporting(bool exporting) {
  // The spinner's own animation serves as the record of the present state, so no extra flag can
  // fall out of step with it.
  if (exporting == exportIndicator->isAnimating()) return;
  shareButton->setEnabled(!exporting);
  // The button is made transparent and not hidden, so it keeps the place over which layoutSubviews
  // centres the spinner.
  shareButton->setAlpha(exporting ? 0 : 1);
  if (exporting) exportIndicator->startAnimating();
  else exportIndicator->stopAnimating();
  exportIndicator->setHidden(!exporting);
  setNeedsLayout();
}

void DVVoicemailMessageTableViewCell::layoutSubviews() {
  UITableViewCell::layoutSubviews();
  // The final width is known only here, so the transcript's wrapping and the text-size constants
  // are brought up to date before the content is laid out.
  prepareTranscriptForWidth(contentView().bounds().width());
  updateConstraintsConstants();
  // The container, then what it holds, now: the spinner is placed from where the share
  // button ends up.
  contentView().setNeedsLayout();
  containerScrollView->setNeedsLayout();
  contentView().layoutIfNeeded();
  // Turns the button's bounds into contentView coordinates and centres the spinner on them: a
  // button centred at x 340 and a spinner 20 wide give a left edge of 330.
  const ui::CGRect button = shareButton->convertRectToView(shareButton->bounds(), &contentView());
  const ui::CGSize size = exportIndicator->intrinsicContentSize();
  exportIndicator->setFrame({{button.midX() - size.width / 2, button.midY() - size.height / 2}, size});
}

// ---- The list ------------------------------------------------------------------------------

namespace {

// The expanded row's transcript: its feedback links and taps on its text, for the list.
class TranscriptFeedback : public vm::VMMessageTranscriptViewDelegate {
 public:
  explicit TranscriptFeedback(PHVoicemailListViewController* list) : list_(list) {}
  void messageTranscriptViewDidReportFeedback(vm::VMMessageTranscriptView&, unsigned feedback) override { list_->transcriptFeedback(feedback); }
  void messageTranscriptViewDidReceiveTapGesture(vm::VMMessageTranscriptView&, ui::UIGestureRecognizer& recognizer) override {
    // A recogniser can report several states for one touch; only the end counts, so a tap opens
    // the details once.
    if (recognizer.state() == ui::UIGestureRecognizerState::Ended) list_->transcriptTapped();
  }

 private:
  // The list owns this delegate, which the row's view holds weakly.
  PHVoicemailListViewController* list_;
};

}  // namespace

// Sets up everything that lives as long as the list. The blocks capture a bare this, so each token
// must be removed in the destructor. Those registered with model_.get() hear that one model; those
// with nullptr hear any sender.
PHVoicemailListViewController::PHVoicemailListViewController(std::shared_ptr<DVVoicemailController> model, PHVoicemailFolder folder,
                                                             std::shared_ptr<vm::VMPlayerController> player, DVAppServices services)
    : services_(std::move(services)), model_(std::move(model)), folder_(folder), player_(std::move(player)) {
  feedback_ = std::make_shared<TranscriptFeedback>(this);
  setTitle(listVoicemailText(folder_ == PHVoicemailFolder::Inbox ? "VOICE_MAIL" : folder_ == PHVoicemailFolder::Deleted ? "DELETED" : "BLOCKED"));
  auto& center = ui::NSNotificationCenter::defaultCenter();
  modelObserver_ = center.addObserverForName(kDVVoicemailControllerMessagesDidChangeNotification, model_.get(), [this](const ui::NSNotification& n) {
    PHDefaultLog().log("%@ is handling <%@>", className(), n.name);
    // Only marks the list as out of date and then tries. When a row is open or audio plays the
    // mark stays, and collapseExpandedRow or the end of editing tries again.
    setNeedsReloadData(true);
    reloadDataIfNeeded();
  });
  onlineObserver_ = center.addObserverForName(kDVVoicemailControllerOnlineStatusDidChangeNotification, model_.get(),
                                              [this](const ui::NSNotification&) { loadTableHeaderView(); });
  // Capabilities that come after the list looked, and a new text size, build the header again.
  transcriptionObserver_ = center.addObserverForName(kDVVoicemailControllerTranscriptionAvailabilityDidChangeNotification, model_.get(),
                                                     [this](const ui::NSNotification& n) {
                                                       PHDefaultLog().log("%@ is handling <%@>", className(), n.name);
                                                       loadTableHeaderView();
                                                     });
  sizeObserver_ = center.addObserverForName(ui::UIContentSizeCategoryDidChangeNotification, nullptr, [this](const ui::NSNotification& n) {
    PHDefaultLog().log("%@ is handling <%@>", className(), n.name);
    loadTableHeaderView();
  });
  radioObserver_ = center.addObserverForName(kPHDeviceCellularRadioEnabledDidChangeNotification, nullptr, [this](const ui::NSNotification&) {
    // The banner's call button makes sense only with the cellular radio on. Showing or hiding it
    // can change the banner's height, so the header is measured again.
    if (connectionUnavailableView_) connectionUnavailableView_->setButtonHidden(!PHDevice::currentDevice()->isCellularRadioEnabled(), true);
    if (connectionUnavailableView_) layoutTableHeaderView();
  });
  playerToken_ = player_->addObserver([this](vm::VMPlayerController& player, vm::VMPlayerController::Event event) {
    // The shared player serves one list at a time: the one whose row is open on its file.
    if (!selected_ || player.url() != selected_->dataURL) return;
    playerChanged(event);
  });
  commonInit();
}

PHVoicemailListViewController::~PHVoicemailListViewController() {
  auto& center = ui::NSNotificationCenter::defaultCenter();
  center.removeObserver(modelObserver_);
  center.removeObserver(onlineObserver_);
  center.removeObserver(transcriptionObserver_);
  center.removeObserver(sizeObserver_);
  center.removeObserver(radioObserver_);
  // These two are registered only when a row is opened, so a zero token means there is nothing to
  // remove.
  if (routeObserver_) center.removeObserver(routeObserver_);
  if (routesObserver_) center.removeObserver(routesObserver_);
  player_->removeObserver(playerToken_);
}

// The cell classes are registered before the first reload, because dequeuing makes new cells from
// them.
void PHVoicemailListViewController::loadView() {
  PHTableViewController::loadView();
  tableView().registerClass<DVVoicemailMessageTableViewCell>("DVVoicemailMessageTableViewCell");
  tableView().registerClass<ui::UITableViewCell>("FolderCell");
  tableView().estimatedRowHeight = 64;
  contentUnavailableView()->titleLabel()->setAccessibilityIdentifier("voicemail.empty");
  // The Deleted and Blocked lists get a button that empties the folder; the inbox gets its Edit
  // button in reloadFromModel, where it depends on the messages.
  if (folder_ != PHVoicemailFolder::Inbox) {
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    // The list keeps the button and the button keeps its block; holding the list strongly there
    // would tie the two together for good.
    clearAllButton_ = std::make_shared<ui::UIBarButtonItem>(listVoicemailText(folder_ == PHVoicemailFolder::Deleted ? "CLEAR_ALL" : "DELETE_ALL"),
                                                            ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
                                                              if (auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock()))
                                                                self->clearAllTapped();
                                                            });
    clearAllButton_->accessibilityIdentifier = "voicemail.clearall";
    navigationItem().setRightBarButtonItem(clearAllButton_);
  }
  reloadFromModel();
  loadTableHeaderView();
}

// Chooses between the connection banner, the transcription warning and no header at all. It is
// called again for each change of service, transcription availability or text size, and does
// nothing before the view is loaded.
void PHVoicemailListViewController::loadTableHeaderView() {
  if (!isViewLoaded()) return;
  // Rebuilt, not updated: each change of the service's state makes the banner anew.
  connectionUnavailableView_.reset();
  if (!model_->isOnline()) {
    auto banner = std::make_shared<DVVoicemailConnectionUnavailableView>();
    banner->setButtonHidden(!PHDevice::currentDevice()->isCellularRadioEnabled());
    // The block holds a copy of the services and not the list, so the call to voicemail does not
    // depend on the list still being there; this serves only as the target's tag.
    banner->button->addTarget(this, [services = services_](ui::UIControl&) {
      tel::TUDialRequest request;
      request.dialType = tel::TUDialType::Voicemail;
      request.provider = tel::kTUVoicemailProviderIdentifier;
      auto center = services.callCenter();
      if (!center) return listSay("voicemail call refused: no call center");
      center->dial(request, [](platform::Result<std::int64_t> r) {
        platform::dispatch::Queue::main()->async([r] { listSay(r.ok() ? "called voicemail" : "voicemail call refused: " + r.error().description()); });
      });
    }, ui::UIControlEventTouchUpInside);
    connectionUnavailableView_ = banner;
    listSay("banner: " + banner->titleLabel->text() + (banner->isButtonHidden() ? "" : " [" + banner->button->titleLabel().text() + "]"));
  }
  // When the service is online this passes null and takes an old banner away, before the check for
  // the transcription warning runs.
  tableView().setTableHeaderView(connectionUnavailableView_);
  if (connectionUnavailableView_)
    layoutTableHeaderView();
  else
    showTranscriptionModelWarningHeaderIfNecessary();
}

// A table does not size its header from constraints, so the height is worked out for the present
// width and set as a frame. Before the table has a width, 375 stands in.
void PHVoicemailListViewController::layoutTableHeaderView() {
  if (!isViewLoaded()) return;
  auto header = std::dynamic_pointer_cast<DVVoicemailTableHeaderView>(tableView().tableHeaderView());
  if (!header) return;
  const double width = tableView().bounds().width() > 0 ? tableView().bounds().width() : 375;
  header->setFrame({{0, 0}, {width, header->preferredHeight(width)}});
  header->layoutIfNeeded();
  // Installed again, so that the table takes the new height.
  tableView().setTableHeaderView(header);
}

// Made on first need and then kept, so that the same object can later be recognised as the header
// already on show.
const std::shared_ptr<DVVoicemailTranscriptionUnavailableView>& PHVoicemailListViewController::transcriptionUnavailableView() {
  if (!transcriptionUnavailableView_) transcriptionUnavailableView_ = std::make_shared<DVVoicemailTranscriptionUnavailableView>();
  return transcriptionUnavailableView_;
}

// Never true for a run launched for testing or a device that is not internal. Otherwise it needs
// transcription switched on and no offline language found: a count of 0 shows the warning, 1 or
// more does not.
bool PHVoicemailListViewController::shouldShowTranscriptionModelWarningHeaderViewForCount(std::size_t count) const {
  if (ui::UIApplication::sharedApplication().launchedToTest() || !CPIsInternalDevice()) return false;
  return model_->isTranscriptionEnabled() && count == 0;
}

void PHVoicemailListViewController::showTranscriptionModelWarningHeaderIfNecessary() {
  if (!CPIsInternalDevice()) return;
  // The connection banner says more; it stays.
  const auto header = tableView().tableHeaderView();
  // Goes on when there is no header or when it is the warning itself, which may by now have to be
  // taken away.
  if (header && header != transcriptionUnavailableView_) return;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // The answer can come after the list has gone, so it is reached weakly and the view is tested
  // again.
  SFSpeechRecognizer::fetchSupportedForcedOfflineLocales([weak](platform::Result<std::vector<std::string>> locales) {
    auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
    if (!self || !self->isViewLoaded()) return;
    ++self->transcriptionModelChecks_;
    // The connection banner may have come while the models were looked for.
    if (self->connectionUnavailableView_) return;
    std::shared_ptr<ui::UIView> header;
    if (locales.ok()) {
      if (self->shouldShowTranscriptionModelWarningHeaderViewForCount(locales->size())) header = self->transcriptionUnavailableView();
    } else {
      PHDefaultLog().error("%@", locales.error());
    }
    // A failed look-up leaves header null, so it is logged and takes down any earlier warning, and
    // does not claim that languages are missing.
    self->tableView().setTableHeaderView(header);
    if (header) listSay("banner: " + self->transcriptionUnavailableView()->titleLabel->text());
    self->layoutTableHeaderView();
  });
}

void PHVoicemailListViewController::viewDidAppear(bool animated) {
  PHTableViewController::viewDidAppear(animated);
  visible_ = true;
  avatarCardController().sourceView = view().get();
  // A message that was asked for before the view had a window waits in the queue; now that it has
  // one, it can be opened and played.
  if (!playbackQueue_.empty()) playMessageFromPlaybackQueue();
}

void PHVoicemailListViewController::viewWillDisappear(bool animated) {
  PHTableViewController::viewWillDisappear(animated);
  // Closing the row also stops the player, so audio does not go on after the list is left.
  if (detailIndexPath_) collapseExpandedRow(animated);
}

void PHVoicemailListViewController::viewDidDisappear(bool animated) {
  PHTableViewController::viewDidDisappear(animated);
  // Late answers test this flag: a contact card or share sheet that comes back after this point is
  // not put up.
  visible_ = false;
}

// When any condition fails the request is not lost, since the mark is cleared only in
// reloadFromModel.
void PHVoicemailListViewController::reloadDataIfNeeded() {
  if (!needsReloadData() || !isViewLoaded() || !tableViewCanPerformReloadData(tableView())) return;
  reloadFromModel();
}

// Rows must not move while one is open, as detailIndexPath_ is a position and would then point at
// another message. Playback holds the reload back as well.
bool PHVoicemailListViewController::tableViewCanPerformReloadData(ui::UITableView& table) const {
  // The change waits for the collapse.
  return !detailIndexPath_ && !player_->isPlaying() && PHTableViewController::tableViewCanPerformReloadData(table);
}

void PHVoicemailListViewController::handleApplicationDidEnterBackground() {
  if (detailIndexPath_) collapseExpandedRow(false);
}

// Reads the folder afresh and brings everything drawn from it into line: folder rows, bar button,
// table, empty notice. Callers that must respect an open row go through reloadDataIfNeeded.
void PHVoicemailListViewController::reloadFromModel() {
  // Cleared first, because ending the editing below calls reloadDataIfNeeded, which would come
  // straight back in here if the mark were still set.
  setNeedsReloadData(false);
  const PHVoicemailFolder folder = folder_;
  voicemails_ = model_->messagesPassingTest([folder](const DVVoicemail& m) {
    return folder == PHVoicemailFolder::Inbox ? m.isInInbox() : folder == PHVoicemailFolder::Deleted ? m.isTrashed() : m.isBlocked();
  });
  // Only the inbox shows folder rows, and only for folders that hold something, Deleted before
  // Blocked. folderOfRow depends on their following the messages in this order.
  folderRows_.clear();
  if (folder_ == PHVoicemailFolder::Inbox) {
    if (!model_->messagesPassingTest([](const DVVoicemail& m) { return m.isTrashed(); }).empty()) folderRows_.push_back(PHVoicemailFolder::Deleted);
    if (!model_->messagesPassingTest([](const DVVoicemail& m) { return m.isBlocked(); }).empty()) folderRows_.push_back(PHVoicemailFolder::Blocked);
  }
  for (const auto& m : voicemails_) (void)model_->localizedTitleForMessage(m);
  if (folder_ == PHVoicemailFolder::Inbox) {
    // Edit depends on the model's whole message list and not on the inbox's rows; when that list
    // runs empty, editing is ended before its button is taken away.
    const bool any = !model_->messages().empty();
    if (!any && isEditing()) setEditing(false, true);
    auto edit = editButtonItem();
    edit->accessibilityIdentifier = "voicemail.edit";
    navigationItem().setRightBarButtonItem(any ? edit : nullptr);
  } else if (clearAllButton_) {
    // Nothing to clear: the button would do nothing.
    clearAllButton_->setEnabled(!voicemails_.empty());
  }
  if (isViewLoaded()) {
    tableView().reloadData();
    // A store that does not answer is never shown as an empty mailbox.
    const auto error = model_->loadError();
    // Folder rows count too: an inbox without messages but with a Deleted row still has something
    // to show, so the empty notice stays away.
    const bool empty = voicemails_.empty() && tableViewNumberOfRowsInSection(tableView(), 0) == 0;
    // An error alone is not enough: once the model has loaded, its rows stay on screen, and only a
    // load that never succeeded shows the unavailable text.
    const bool unavailable = error && !model_->loaded();
    setContentUnavailableViewTitle(listVoicemailText(unavailable                              ? "VOICEMAIL_ERROR_TITLE_UNAVAILABLE"
                                                 : folder_ == PHVoicemailFolder::Inbox   ? "NO_VOICEMAIL"
                                                 : folder_ == PHVoicemailFolder::Deleted ? "NO_DELETED_MESSAGES"
                                                                                         : "NO_BLOCKED_MESSAGES"));
    contentUnavailableView()->setMessage(unavailable ? listVoicemailText("VOICEMAIL_MAILBOX_UNREADABLE") : "");
    setContentUnavailable(empty || unavailable, false);
    if (error && !model_->loaded()) listSay("unavailable: " + error->description());
  }
  printRows();
}

// Prints the list as it is now drawn. Three messages and a filled Deleted folder give "inbox 3
// rows and Deleted Messages", followed by one line for each message.
void PHVoicemailListViewController::printRows() const {
  std::string folders;
  for (auto f : folderRows_) folders += f == PHVoicemailFolder::Deleted ? " and Deleted Messages" : " and Blocked Messages";
  listSay(std::string(folder_ == PHVoicemailFolder::Inbox ? "inbox " : folder_ == PHVoicemailFolder::Deleted ? "deleted " : "blocked ") +
      std::to_string(voicemails_.size()) + " rows" + folders);
  const double now = platform::Date::now().unixTime();
  for (const auto& m : voicemails_)
    listSay(model_->localizedTitleForMessage(m) + " | " + vm::VMDateText(m.date, now) + " | " + vm::VMFormatTime(m.duration) + " | " +
        (m.isRead() ? "-" : "unread"));
}

// Folder rows come after the messages. With 5 messages and both folders shown, row 5 gives 0,
// Deleted, row 6 gives 1, Blocked, and row 4 gives -1, a message row and so no folder.
std::optional<PHVoicemailFolder> PHVoicemailListViewController::folderOfRow(long row) const {
  const long at = row - static_cast<long>(voicemails_.size());
  if (at < 0 || at >= static_cast<long>(folderRows_.size())) return std::nullopt;
  return folderRows_[static_cast<std::size_t>(at)];
}

long PHVoicemailListViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  return static_cast<long>(voicemails_.size() + folderRows_.size());
}

// Cells are reused, so each thing that may differ between rows is set here every time: text, open
// or closed, height limit, spinner, dimming and button actions. The state comes from the list's
// members and never from the cell.
std::shared_ptr<ui::UITableViewCell> PHVoicemailListViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  if (auto folder = folderOfRow(p.row)) {
    auto cell = table.dequeueReusableCellWithIdentifier("FolderCell", p);
    const bool deleted = *folder == PHVoicemailFolder::Deleted;
    cell->textLabel()->setText(listVoicemailText(deleted ? "DELETED_MESSAGES" : "BLOCKED_MESSAGES"));
    cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
    cell->setAccessibilityIdentifier(deleted ? "voicemail.deleted" : "voicemail.blocked");
    return cell;
  }
  auto cell = std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(table.dequeueReusableCellWithIdentifier("DVVoicemailMessageTableViewCell", p));
  // The index is in range because the table's row count comes from voicemails_ and folderRows_,
  // and folder rows have already returned above.
  const DVVoicemail& m = voicemails_[static_cast<std::size_t>(p.row)];
  cell->setMessage(m, model_->localizedTitleForMessage(m), model_->localizedSubtitleForMessage(m), folder_ == PHVoicemailFolder::Deleted);
  if (folder_ == PHVoicemailFolder::Blocked) cell->trashButton->setTitle(listVoicemailText("DELETE"), ui::UIControlStateNormal);
  cell->setAccessibilityIdentifier("voicemail.row." + std::to_string(p.row));
  cell->transcriptView->setDelegate(feedback_);
  // A service that has stopped transcribing shows no transcript, even one kept from before.
  cell->showsTranscriptionView = model_->isTranscriptionEnabled();
  const bool expanded = detailIndexPath_ && detailIndexPath_->row == p.row;
  cell->setExpanded(expanded);
  {
    // An open row stops short of the table's visible height, and scrolls inside itself past it.
    const ui::UIEdgeInsets insets = table.contentInset();
    const double visible = table.bounds().height() - insets.top - insets.bottom;
    // A table 600 high with insets of 64 and 49 leaves 487 visible, so an open row may be 412
    // high. With 75 or less visible the usual maximum is kept, which avoids a limit of zero or
    // below.
    cell->maximumHeightConstraint->setConstant(expanded && visible > 75 ? visible - 75 : DVVoicemailMessageTableViewCell::kMaximumHeight);
  }
  cell->setExporting(isExporting(m.identifier));
  {
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    const std::int64_t id = m.identifier;
    // The old action is removed first; on a reused cell it would otherwise run as well and open
    // the card of an earlier row's message.
    cell->activityButtons->infoButton->removeTarget(nullptr, ui::UIControlEventTouchUpInside);
    cell->activityButtons->infoButton->addTarget(this, [weak, id](ui::UIControl&) {
      auto s = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
      if (!s) return;
      // Only the identifier is kept and the message is looked up at the tap, so the current
      // version is used, and nothing happens if it is gone.
      if (auto message = s->model_->messageForIdentifier(id)) s->showContact(*message);
    }, ui::UIControlEventTouchUpInside);
  }
  // While a row is open the others are masked.
  cell->setAlpha(detailIndexPath_ && !expanded ? 0.4 : 1.0);
  cell->selectionStyle = detailIndexPath_ ? ui::UITableViewCellSelectionStyle::None : ui::UITableViewCellSelectionStyle::Default;
  // Player, route, call, share and delete actions are wired only for the open row, the one place
  // where those controls are visible.
  if (expanded) {
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    auto self = [weak] { return std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock()); };
    const void* tag = this;
    cell->playButton->removeTarget(nullptr, ui::UIControlEventTouchUpInside);
    cell->playButton->addTarget(tag, [self](ui::UIControl&) {
      // A start still waiting counts as playing: a second tap during the receiver delay asks for a
      // pause and so cancels it.
      if (auto s = self()) s->requestPlaybackState(s->player_->isPlaying() || s->pendingRequest_ ? 2 : 1);
    }, ui::UIControlEventTouchUpInside);
    cell->audioRouteButton->removeTarget(nullptr, ui::UIControlEventTouchUpInside);
    cell->audioRouteButton->addTarget(tag, [self](ui::UIControl&) {
      if (auto s = self()) s->audioRouteButtonTapped();
    }, ui::UIControlEventTouchUpInside);
    cell->callBackButton->removeTarget(nullptr, ui::UIControlEventTouchUpInside);
    cell->callBackButton->addTarget(tag, [self](ui::UIControl&) {
      // This action, like share and trash below, takes the message from selected_ at the moment of
      // the tap, so after a collapse it finds nothing and does nothing.
      if (auto s = self(); s && s->selected_) s->callBack(*s->selected_);
    }, ui::UIControlEventTouchUpInside);
    cell->shareButton->removeTarget(nullptr, ui::UIControlEventTouchUpInside);
    cell->shareButton->addTarget(tag, [self](ui::UIControl&) {
      if (auto s = self(); s && s->selected_) s->share(*s->selected_);
    }, ui::UIControlEventTouchUpInside);
    cell->trashButton->removeTarget(nullptr, ui::UIControlEventTouchUpInside);
    cell->trashButton->addTarget(tag, [self](ui::UIControl&) {
      if (auto s = self(); s && s->selected_) s->trashOrRestore(*s->selected_);
    }, ui::UIControlEventTouchUpInside);
    cell->timelineSlider->removeTarget(nullptr, ui::UIControlEventValueChanged);
    cell->timelineSlider->addTarget(tag, [self](ui::UIControl& control) {
      // The cast relies on this action being attached only to timelineSlider, which is the detail
      // slider.
      if (auto s = self()) s->player_->seekToTime(static_cast<vm::VMDetailSlider&>(control).elapsedTime());
    }, ui::UIControlEventValueChanged);
    // setMessage has put the row back to 0 and paused; when the player already holds this file,
    // its real position and state are drawn again.
    if (player_->url() == m.dataURL) {
      cell->setElapsedTime(player_->currentTime(), m.duration);
      cell->setPlaying(player_->isPlaying());
    }
  }
  return cell;
}

void PHVoicemailListViewController::showContact(const DVVoicemail& message) {
  // One look-up at a time, so tapping the info button twice does not push two cards.
  if (!navigationController() || contactLookups_ > 0) return;
  ++contactLookups_;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  const std::string number = message.senderDestinationID;
  // The whole address book is read here: on a queue of its own, never the main one.
  voicemailContactQueue()->async([weak, number] {
    std::optional<platform::contacts::CNContact> found;
    if (!number.empty()) {
      auto store = platform::contacts::ContactStore::openDefault();
      // A store that does not open is turned into the same kind of result as a failed read, so one
      // branch below logs both.
      auto all = store.ok() ? (*store)->allContacts() : platform::Result<std::vector<platform::contacts::CNContact>>(store.error());
      if (all.ok()) {
        // The first contact with a matching number wins. It is copied out, as the list it comes
        // from goes when this block ends.
        for (const auto& c : *all) {
          for (const auto& phone : c.phoneNumbers)
            if (tel::TUPhoneNumbersMatch(phone.value, number, "US")) found = c;
          if (found) break;
        }
      } else {
        PHDefaultLog().error("The contacts do not read for the sender's card: %{public}@", all.error().description());
      }
    }
    // Without a match, without a number or after a failed read, found is empty and the main queue
    // still gets its answer, so the card for an unknown contact opens instead.
    platform::dispatch::Queue::main()->async([weak, number, found] {
      auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
      if (!self) return;
      // Lowered before any of the returns below; otherwise a card that is not shown would block
      // every later look-up.
      --self->contactLookups_;
      // Gone elsewhere meanwhile: the card no longer asked for does not open.
      if (!self->visible_ || !self->navigationController() || self->navigationController()->topViewController() != self.get()) return;
      // Three cases: the contact found, a card carrying the formatted number, or the "unknown"
      // text when the message has no number.
      auto card = found ? platform::contactsui::CNContactViewController::viewControllerForContact(*found)
                        : platform::contactsui::CNContactViewController::viewControllerForUnknownContact(
                              number.empty() ? DVLocalizedString("UNKNOWN", "Voicemail", "") : tel::TUFormatPhoneNumber(number, "US"));
      listSay("contact card " + card->shownName());
      self->navigationController()->pushViewController(card, true);
    });
  });
}

std::optional<double> PHVoicemailListViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  if (isFolderRow(p.row)) return 44;
  // A message row is as tall as its content, closed or open.
  return ui::UITableViewAutomaticDimension;
}

// While a row is open a tap only closes it and selects nothing, so opening another message takes a
// second tap.
std::optional<ui::NSIndexPath> PHVoicemailListViewController::tableViewWillSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  if (detailIndexPath_) {
    // A tap on the open row's own header, or on any other row, closes it.
    collapseExpandedRow(true);
    return std::nullopt;
  }
  return p;
}

void PHVoicemailListViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  PHDefaultLog().log("didSelectRowAtIndexPath: %ld", p.row);
  // Both the controller and the table must be editing. A table editing on its own is not picking
  // rows for the toolbar, and its taps are dropped further down.
  if (table.isEditing() && isEditing()) {
    // Picked for the toolbar: only message rows.
    if (isFolderRow(p.row)) table.deselectRowAtIndexPath(p, false);
    updateToolbarButtons();
    return;
  }
  table.deselectRowAtIndexPath(p, false);
  if (table.isDragging() || table.isEditing()) return;
  if (auto folder = folderOfRow(p.row)) {
    if (auto* nav = navigationController())
      nav->pushViewController(std::make_shared<PHVoicemailListViewController>(model_, *folder, player_, services_), true);
    return;
  }
  if (p.row < static_cast<long>(voicemails_.size())) expandRow(p.row, true);
}

// Opens a row in three steps: the members are set, the table is drawn from them, and playback is
// asked for. A row outside the messages, folder rows included, is refused.
void PHVoicemailListViewController::expandRow(long row, bool animated) {
  if (row < 0 || row >= static_cast<long>(voicemails_.size())) return;
  PHDefaultLog().log("Expanding rowAtIndexPath: %ld animated: %d", row, animated ? 1 : 0);
  // Listening for the picked route starts with the first open row. It ends at the collapse, while
  // the observer for the set of routes stays until the list goes.
  if (!routeObserver_)
    routeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        kPHAudioDeviceControllerPickedRouteChangedNotification, nullptr, [this](const ui::NSNotification&) { configureAudioButton(); });
  if (!routesObserver_)
    routesObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        kPHAudioDeviceControllerAudioRoutesChangedNotification, nullptr, [this](const ui::NSNotification& n) {
          PHDefaultLog().log("%@ is handling <%@>", className(), n.name);
          audioRoutesChanged();
        });
  // The table stands still while a row is open; a row taller than the space scrolls within itself
  // instead.
  tableView().scrollEnabled = false;
  detailIndexPath_ = ui::NSIndexPath{0, row};
  // A copy, so the buttons and the player keep their message even if voicemails_ is filled again.
  // Changes to this copy do not reach the list.
  selected_ = voicemails_[static_cast<std::size_t>(row)];
  markedRead_ = false;
  tableView().reloadData();
  tableView().scrollToRowAtIndexPath(*detailIndexPath_, ui::UITableViewScrollPosition::Top, false);
  configureAudioButton();
  // Comes after detailIndexPath_ is set: ending the editing tries a waiting reload, and the open
  // row holds it back so the rows do not shift now.
  setEditing(false, false);
  {
    // What the row's transcript shows: its title (the level its confidence earned) and text.
    const vm::VMMessageTranscriptViewModel shown(VMMessageFromVoicemail(*selected_));
    const auto title = shown.localizedAttributedTitle();
    const auto text = shown.localizedAttributedText();
    listSay("expanded " + model_->localizedTitleForMessage(*selected_) + " (" + (title ? title->string() + ": " : std::string()) +
        (text ? text->string() : std::string("no transcript")) + ")");
  }
  // Read messages wait for the play button.
  if (!selected_->isRead()) requestPlaybackState(1);
}

// Undoes expandRow and does nothing when no row is open, so callers need not test first.
void PHVoicemailListViewController::collapseExpandedRow(bool) {
  if (!detailIndexPath_) return;
  PHDefaultLog().log("Collapsing rowAtIndexPath: %ld", detailIndexPath_->row);
  if (routeObserver_) {
    ui::NSNotificationCenter::defaultCenter().removeObserver(routeObserver_);
    routeObserver_ = 0;
  }
  // State 0 stops the player and drops a start that is still waiting, which could otherwise begin
  // after the row has closed.
  requestPlaybackState(0);
  detailIndexPath_.reset();
  selected_.reset();
  tableView().scrollEnabled = true;
  tableView().reloadData();
  // A change held back while the row was open is read now. The player must be stopped and
  // detailIndexPath_ cleared by this point, as either would hold the reload back again.
  reloadDataIfNeeded();
}

// Gives the open row's cell, or null when no row is open, the view is not loaded or the table has
// no cell for it. The const_cast is there because reaching the table and laying it out are not
// const.
std::shared_ptr<DVVoicemailMessageTableViewCell> PHVoicemailListViewController::expandedCell() const {
  if (!detailIndexPath_ || !isViewLoaded()) return nullptr;
  auto* self = const_cast<PHVoicemailListViewController*>(this);
  // After a reload the rows are made at the next layout: make them now.
  self->tableView().layoutIfNeeded();
  return std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(self->tableView().cellForRowAtIndexPath(*detailIndexPath_));
}

// The states are 0 for stop, 1 for play and 2 for pause. Stop and pause act at once and drop a
// waiting start; play goes through the main queue, after a delay when the sound will come from the
// receiver.
void PHVoicemailListViewController::requestPlaybackState(int state) {
  PHDefaultLog().log("Requested state: %ld for playbackControls", static_cast<long>(state));
  if (state == 2) {
    pendingRequest_ = 0;
    player_->pause();
    return;
  }
  if (state == 0) {
    player_->stop();
    if (pendingRequest_) PHDefaultLog().log("Cancelling playback request block");
    pendingRequest_ = 0;
    return;
  }
  // Playing needs an open row; any other state number is ignored.
  if (state != 1 || !selected_) return;
  // A new request replaces a pending one: only the latest may start.
  const std::uint64_t request = ++requests_;
  // The number marks this request as the one allowed to start. If 4 is waiting and a new tap makes
  // 5, the block for 4 finds 5 here and returns; 0 means nothing is waiting.
  pendingRequest_ = request;
  auto& routes = *services_.audioDeviceController;
  // The picked route is restored before it is asked about, since the delay on the next line
  // depends on it.
  routes.restorePickedRoute();
  const double delay = routes.receiverRouteIsPicked() ? kPHVoicemailReceiverStartDelay : 0;
  // Copied now, because the selection may be cleared or changed before the delayed block runs.
  const fs::path file = selected_->dataURL;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(delay, [weak, request, file] {
    auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
    if (!self || self->pendingRequest_ != request) return;
    // Cleared as the start goes through, so the play button from now on follows the player and not
    // the request.
    self->pendingRequest_ = 0;
    self->markedRead_ = false;
    // The same file, ready and not at its end, goes on from where it was; anything else is loaded
    // from the start. Paused at 12 of 30 seconds it resumes, at 30 of 30 it plays again.
    if (self->player_->url() == file && self->player_->status() == vm::VMPlayerController::kStatusReady &&
        self->player_->currentTime() < self->player_->duration())
      self->player_->play();
    else
      self->player_->playURL(file);
    listSay("playing on the " + std::string(self->services_.audioDeviceController->pickedRoute()) + " route");
  });
}

// Handles each event of the player while it holds the open row's file: failure first, then the
// row's time and button, the read mark and the end of the message.
void PHVoicemailListViewController::playerChanged(vm::VMPlayerController::Event event) {
  auto cell = expandedCell();
  if (event == vm::VMPlayerController::Event::kStatusChanged && player_->status() == vm::VMPlayerController::kStatusFailed) {
    // The row is closed before the alert goes up, since the message cannot be played and its
    // controls have nothing to act on. The collapse also clears selected_, hence the return.
    collapseExpandedRow(false);
    showAlert(listVoicemailText("VOICEMAIL_ERROR_TITLE_UNAVAILABLE"), listVoicemailText("VOICEMAIL_AUDIO_UNPLAYABLE"));
    return;
  }
  if (cell && selected_) {
    // The player's own duration is used here, in place of the one stored with the message.
    cell->setElapsedTime(player_->currentTime(), player_->duration());
    cell->setPlaying(player_->isPlaying());
  }
  // Once per playback, not at every tick: the store hears one read mark.
  if (selected_ && !markedRead_ && player_->isPlaying() && vm::VMPlaybackMarksRead(player_->currentTime(), player_->duration())) {
    // Set before the flag is tested, so a message that was read already is not examined again at
    // each tick.
    markedRead_ = true;
    if (!selected_->isRead()) {
      // The copy is marked at once, without waiting for the store, so nothing later in this
      // opening takes the message for unread.
      selected_->flags |= tel::kVMFlagRead;
      model_->markMessagesAsRead({*selected_}, [](platform::Status) {});
      listSay("marked read: " + model_->localizedTitleForMessage(*selected_));
    }
  }
  if (event == vm::VMPlayerController::Event::kPlayedToEnd) {
    listSay("played to the end, heard " + player_->lastHeard().filename().string());
    reloadDataIfNeeded();
  }
}

// The button has two roles. With only handset and speaker it is a SPEAKER switch, lit while the
// speaker is picked; with more routes it is titled AUDIO, is never lit and opens the sheet.
void PHVoicemailListViewController::configureAudioButton() {
  auto cell = expandedCell();
  if (!cell) return;
  auto& routes = *services_.audioDeviceController;
  const bool suppress = shouldSuppressAudioRouteAlertController();
  cell->audioRouteButton->setTitle(listVoicemailText(suppress ? "SPEAKER" : "AUDIO"), ui::UIControlStateNormal);
  cell->audioRouteButton->setSelected(suppress && routes.speakerRouteIsPicked());
}

// True for exactly the two built-in routes. A headset makes the count 3, and the sheet is needed
// again.
bool PHVoicemailListViewController::shouldSuppressAudioRouteAlertController() const {
  auto& routes = *services_.audioDeviceController;
  return routes.numberOfAudioRoutes() == 2 && routes.handsetRouteAvailable() && routes.speakerRouteAvailable();
}

void PHVoicemailListViewController::audioRouteButtonTapped() {
  auto& routes = *services_.audioDeviceController;
  // Brings the picked route back before the test below, so the switch turns away from the route
  // the user picked.
  routes.restorePickedRoute();
  if (shouldSuppressAudioRouteAlertController()) {
    if (routes.speakerRouteIsPicked()) routes.pickHandsetRoute();
    else routes.pickSpeakerRoute();
    listSay("audio route: " + routes.pickedRoute());
    return;
  }
  presentRouteSheet(true);
}

namespace {
// The inbox's answers to the route sheet: its closing title, and the route picked told.
class InboxRouteSheetDelegate : public PHAudioRoutingAlertDelegate {
 public:
  explicit InboxRouteSheetDelegate(std::shared_ptr<PHAudioDeviceController> routes) : routes_(std::move(routes)) {}
  std::string hideActionTitleForAudioRoutingAlertController(PHAudioRoutingAlertController&) override {
    return DVLocalizedString("TAPELORE_AUDIO_ROUTE_ALERT_ACTION_TITLE_CANCEL", "Tapelore", "");
  }
  void audioRoutingAlertControllerDidSelectAction(PHAudioRoutingAlertController&, ui::UIAlertAction&) override {
    listSay("audio route: " + routes_->pickedRoute());
  }

 private:
  std::shared_ptr<PHAudioDeviceController> routes_;
};
}  // namespace

void PHVoicemailListViewController::presentRouteSheet(bool animated) {
  // Made once, on the first sheet, and held by the list for the sheets that follow.
  if (!routeSheetDelegate_) routeSheetDelegate_ = std::make_shared<InboxRouteSheetDelegate>(services_.audioDeviceController);
  auto sheet = PHAudioRoutingAlertController::alertControllerWithCallStyle(kPHAudioRoutingCallStyleVoicemail, routeSheetDelegate_,
                                                                          services_.audioDeviceController);
  listSay("route sheet: " + std::to_string(services_.audioDeviceController->numberOfAudioRoutes()) + " routes");
  // Held weakly, so audioRoutesChanged can find the sheet while it lives without keeping it alive
  // after it closes.
  routeSheet_ = sheet;
  presentViewController(sheet, animated);
}

// Runs when a route comes or goes. The sheet is taken down only if it is the one on screen and the
// plain switch is enough again; otherwise the list leaves it alone.
void PHVoicemailListViewController::audioRoutesChanged() {
  configureAudioButton();
  // The sheet on screen rebuilds its own rows; with only the two built-in routes left the
  // button toggles them and the sheet goes.
  auto sheet = routeSheet_.lock();
  if (!sheet || presentedViewController() != sheet) return;
  if (!shouldSuppressAudioRouteAlertController()) return;
  dismissViewControllerAnimated(false);
  routeSheet_.reset();
}

// Writes a transcript out for the details alert: a heading with confidence, rating and segment
// count, a line for each segment, then the quoted text. A segment at 0 of length 5 with confidence
// 0.914 reads "[0, 5] 0.91".
std::string VMTranscriptDebugDescription(const DVVoicemail& message) {
  char confidence[32];
  // The small buffer is used again for every segment; snprintf cuts what does not fit and so never
  // writes past its 32 bytes.
  std::snprintf(confidence, sizeof confidence, "%.2f", message.transcriptConfidence);
  std::string out = "<transcript of message " + std::to_string(message.identifier) + ": confidence " + confidence + ", rating " +
                    std::to_string(message.transcriptConfidenceRating) + ", " + std::to_string(message.transcriptSegments.size()) + " segments";
  for (const auto& segment : message.transcriptSegments) {
    std::snprintf(confidence, sizeof confidence, "%.2f", segment.confidence);
    out += "\n  [" + std::to_string(segment.location) + ", " + std::to_string(segment.length) + "] " + confidence;
  }
  return out + "\n\"" + message.transcript + "\">";
}

// Made on first use. The controller points back at the list as its delegate, and the list owns it.
platform::contactsui::CNAvatarCardController& PHVoicemailListViewController::avatarCardController() {
  if (!cardController_) {
    cardController_ = std::make_unique<platform::contactsui::CNAvatarCardController>();
    cardController_->delegate = this;
  }
  return *cardController_;
}

// A contact that carries only the formatted number, for a sender without a name. A message without
// a number gives none.
std::optional<platform::contacts::CNContact> PHVoicemailListViewController::unknownContactForMessage(const DVVoicemail& message) const {
  if (message.senderDestinationID.empty()) return std::nullopt;
  platform::contacts::CNContact contact;
  contact.phoneNumbers.push_back({"", std::nullopt, tel::TUFormatPhoneNumber(message.senderDestinationID, "US")});
  return contact;
}

// Answers a press for the contact card: finds the row under it, tells the card where to appear and
// whom to show, and reports nothing here, no contact, or present.
long PHVoicemailListViewController::avatarCardControllerPresentationResultForLocation(platform::contactsui::CNAvatarCardController& card,
                                                                                       ui::CGPoint location) {
  using Card = platform::contactsui::CNAvatarCardController;
  // No card while the table is editing, moving or showing an open row, when a press means
  // something else or the row under it is about to change.
  if (!isViewLoaded() || tableView().isEditing() || tableView().isDragging() || tableView().isDecelerating() || detailIndexPath_)
    return Card::kNothingHere;
  // The press comes in the coordinates of the list's view, while the table looks rows up in its
  // own, which differ once it is scrolled.
  const auto path = tableView().indexPathForRowAtPoint(tableView().convertPointFromView(location, view().get()));
  if (!path || isFolderRow(path->row) || path->row < 0 || path->row >= static_cast<long>(voicemails_.size())) return Card::kNothingHere;
  const DVVoicemail message = voicemails_[static_cast<std::size_t>(path->row)];
  // After a reload the cells are made only at the next layout, so it is forced here for the lookup
  // below.
  tableView().layoutIfNeeded();
  if (auto cell = tableView().cellForRowAtIndexPath(*path)) card.highlightView = cell.get();
  // Given in the coordinates of view(), which viewDidAppear set as the card's source view.
  card.sourceRect = tableView().convertRectToView(tableView().rectForRowAtIndexPath(*path), view().get());
  // The contacts the titles read, never a read of the store here.
  std::optional<platform::contacts::CNContact> contact;
  if (auto name = model_->contactNameForMessage(message)) {
    contact = unknownContactForMessage(message);
    contact->givenName = *name;
  }
  // A sender whom the model cannot name still gets a card, with only the number on it.
  if (!contact) contact = unknownContactForMessage(message);
  // Neither a name nor a number leaves nothing to show.
  if (!contact) return Card::kNoContact;
  card.contact = contact;
  card.message = model_->geoLocationForMessage(message);
  return Card::kPresent;
}

void PHVoicemailListViewController::transcriptTapped() {
  // Nothing to explain without text, and no alert over one that is already up.
  if (!selected_ || selected_->transcript.empty() || presentedViewController()) return;
  auto alert = ui::UIAlertController::alertControllerWithTitle(DVLocalizedString("TAPELORE_MESSAGE_TRANSCRIPT_ALERT_TITLE_DEBUG", "Tapelore", ""),
                                                               VMTranscriptDebugDescription(*selected_), ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(DVLocalizedString("TAPELORE_MESSAGE_TRANSCRIPT_ALERT_ACTION_TITLE_CANCEL", "Tapelore", ""),
                                                      ui::UIAlertActionStyle::Cancel));
  listSay("transcript details of " + model_->localizedTitleForMessage(*selected_));
  presentViewController(alert, true);
}

void PHVoicemailListViewController::transcriptFeedback(unsigned feedback) {
  if (!selected_) return;
  // A copy, because the alert's answer may come after the row has closed and selected_ is empty.
  const DVVoicemail message = *selected_;
  const std::string name = model_->localizedTitleForMessage(message);
  listSay("transcript of " + name + " rated " +
          (feedback == vm::kVMTranscriptFeedbackPositive   ? "useful"
           : feedback == vm::kVMTranscriptFeedbackNegative ? "not useful"
                                                           : "a problem"));
  // A rating goes at once; the transcript itself only with the user's leave.
  if (feedback == vm::kVMTranscriptFeedbackPositive || feedback == vm::kVMTranscriptFeedbackNegative)
    model_->reportTranscriptionRatedAccurate(message, feedback == vm::kVMTranscriptFeedbackPositive);
  // The rating has gone out by now; only the question about sending the transcript is dropped when
  // something else is on screen.
  if (presentedViewController()) return;
  auto alert = ui::UIAlertController::alertControllerWithTitle(listVoicemailText("VOICEMAIL_TRANSCRIPTION_ALERT_TITLE"),
                                                               listVoicemailText("VOICEMAIL_TRANSCRIPTION_ALERT_MESSAGE"), ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(listVoicemailText("VOICEMAIL_TRANSCRIPTION_ALERT_CANCEL"), ui::UIAlertActionStyle::Cancel));
  // The action holds the model weakly and the list not at all, so the report still goes if only
  // the list is gone, and is dropped if the model is.
  std::weak_ptr<DVVoicemailController> model = model_;
  alert->addAction(ui::UIAlertAction::actionWithTitle(listVoicemailText("VOICEMAIL_TRANSCRIPTION_ALERT_ACCEPT"), ui::UIAlertActionStyle::Default,
                                                      [model, message, name](ui::UIAlertAction&) {
                                                        auto m = model.lock();
                                                        if (!m) return;
                                                        m->reportTranscriptionProblem(message);
                                                        listSay("transcript of " + name + " sent for analysis");
                                                      }));
  presentViewController(alert, true);
}

// Asks the call center to dial the sender. A message without a number gets an alert instead of a
// call.
void PHVoicemailListViewController::callBack(const DVVoicemail& message) {
  if (message.senderDestinationID.empty()) {
    showAlert(listVoicemailText("VOICEMAIL_ERROR_TITLE_ERROR"), listVoicemailText("VOICEMAIL_NO_CALL_BACK_NUMBER"));
    return;
  }
  const std::string url = "tel:" + message.senderDestinationID;
  auto center = services_.callCenter();
  if (!center) return listSay("call back refused: no call center");
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Raised only after the missing-call-center return, so a refused call does not leave the count
  // standing above zero.
  ++gPendingExports;
  center->dialURL(url, [weak](platform::Result<std::int64_t> r) {
    platform::dispatch::Queue::main()->async([weak, r] {
      // Lowered and printed whether or not the list still exists; only the alert needs it.
      --gPendingExports;
      listSay(r.ok() ? "called back (call " + std::to_string(*r) + ")" : "call back refused: " + r.error().description());
      auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
      if (self && !r.ok()) self->showAlert("Call Failed", r.error().localizedDescription());
    });
  });
}

// Clears leftovers from the private folder by their names. A folder that is missing gives an empty
// loop through the error code, so nothing needs to exist beforehand.
void PHVoicemailListViewController::removeTemporaryFiles() {
  std::error_code ec;
  const fs::path folder = temporaryFolder();
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Only what this app makes here: shares and their partial writes, greetings.
    if (name.rfind("voicemail-", 0) == 0 || name.rfind(".voicemail-", 0) == 0 || name.rfind("greeting.", 0) == 0)
      fs::remove(entry.path(), ec);
  }
}

std::size_t PHVoicemailListViewController::pendingExports() { return gPendingExports.load(); }

namespace {

// An export that could not start: the private folder takes no file. Other failures are
// the audio's own (it did not read, decode or encode) or the rename's.
constexpr const char* kExportErrorDomain = "com.orvek.dralven.voicemail.export";
// The codes let exportFinished choose its alert: only "not started" says that sharing failed,
// everything else that the audio cannot be shared.
constexpr std::int64_t kExportErrorNotStarted = 1, kExportErrorNotRenamed = 2;

// What a share exports: the message's audio decoded and encoded again as
// "voicemail-<identifier>.m4a", written beside that name under a name only this write
// has, then renamed: a kill mid-export leaves only a partial file, which the next start
// removes. Runs on the export queue; touches nothing of the list.
platform::Result<fs::path> exportVoicemail(std::int64_t identifier, const fs::path& audio) {
  const fs::path folder = temporaryFolder();
  std::error_code ec;
  // The result is not looked at here: if the folder cannot be used, mkstemp below fails and
  // reports why.
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  const fs::path file = folder / ("voicemail-" + std::to_string(identifier) + ".m4a");
  // mkstemp writes the chosen letters over the six X's, so the path must be a string it may
  // change; from then on partial holds the real name.
  std::string partial = (folder / (".voicemail-" + std::to_string(identifier) + ".XXXXXX")).string();
  const int fd = ::mkstemp(partial.data());
  if (fd < 0) return platform::Error::withDescription(kExportErrorDomain, kExportErrorNotStarted, std::strerror(errno));
  ::close(fd);
  // The descriptor has served its purpose, reserving the name; the writer below works by path. A
  // failed read or decode is passed along as the next step's error, so a single test at the end
  // covers all three.
  auto bytes = platform::files::readFile(audio);
  auto samples = bytes.ok() ? tel::VMDecodeAMR(*bytes) : platform::Result<std::vector<std::int16_t>>(bytes.error());
  platform::Result<double> written = samples.ok() ? platform::voicememos::RCWriteAudioFile(partial, *samples, tel::kVMSampleRate)
                                                  : platform::Result<double>(samples.error());
  // Crash tests stop here: the partial export written, not yet under its name.
  if (written.ok()) platform::files::testing::killPoint("voicemail:export:written");
  // The rename stays within one folder, so the new file takes the place of an earlier export of
  // the same message in one step. It sets ec anew, so an error left from making the folder does
  // not count.
  if (written.ok()) fs::rename(partial, file, ec);
  if (!written.ok() || ec) {
    // A second error code for the removal, so the rename's message in ec is still there for the
    // return below.
    std::error_code ignored;
    fs::remove(partial, ignored);
    return written.ok() ? platform::Error::withDescription(kExportErrorDomain, kExportErrorNotRenamed, ec.message()) : written.error();
  }
  return file;
}

}  // namespace

void PHVoicemailListViewController::share(const DVVoicemail& message) {
  // A second tap while its export is under way asks for nothing more.
  if (!exporting_.insert(message.identifier).second) return;
  // Counted and drawn on the main queue before the work is handed over, so the spinner stands from
  // the tap even when earlier exports are still running.
  ++gPendingExports;
  refreshExportingRows();
  listSay("share: exporting voicemail-" + std::to_string(message.identifier) + ".m4a");
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // The message is copied into the block; the row it came from may be closed, or the message
  // deleted, before the export has its turn.
  voicemailExportQueue()->async([weak, message] {
    auto file = exportVoicemail(message.identifier, message.dataURL);
    platform::dispatch::Queue::main()->async([weak, message, file] {
      --gPendingExports;
      if (auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock())) {
        // The list takes over the finished file. If it has gone nobody would, so the other branch
        // deletes it.
        self->exportFinished(message, file);
      } else if (file.ok()) {
        std::error_code ec;
        fs::remove(*file, ec);
      }
    });
  });
}

// Rows off screen have no cell and are skipped; they get the right state from
// tableViewCellForRowAtIndexPath when they appear.
void PHVoicemailListViewController::refreshExportingRows() {
  if (!isViewLoaded()) return;
  for (long row = 0; row < static_cast<long>(voicemails_.size()); ++row) {
    auto cell = std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(tableView().cellForRowAtIndexPath({0, row}));
    if (cell) cell->setExporting(isExporting(voicemails_[static_cast<std::size_t>(row)].identifier));
  }
}

void PHVoicemailListViewController::exportFinished(const DVVoicemail& message, platform::Result<fs::path> exported) {
  // Removed before the redraw, which reads this set, and before the failure return, so a message
  // whose export failed can be shared again.
  exporting_.erase(message.identifier);
  refreshExportingRows();
  if (!exported.ok()) {
    PHDefaultLog().error("A voicemail was not exported: %{public}@", exported.error().description());
    // Two causes, two texts: a folder that takes no file is a general error, while audio that
    // cannot be read or converted is reported as such.
    if (exported.error().is(kExportErrorDomain, kExportErrorNotStarted))
      showAlert(listVoicemailText("VOICEMAIL_ERROR_TITLE_ERROR"), listVoicemailText("VOICEMAIL_SHARE_ERROR_MESSAGE"));
    else
      showAlert(listVoicemailText("VOICEMAIL_ERROR_TITLE_UNAVAILABLE"), listVoicemailText("VOICEMAIL_AUDIO_UNSHAREABLE"));
    return;
  }
  const fs::path file = *exported;
  // The user may have gone elsewhere meanwhile, or have another sheet up: no sheet comes
  // out of nowhere, and no export stays behind.
  if (!visible_ || !view()->window() || presentedViewController()) {
    std::error_code ec;
    fs::remove(file, ec);
    listSay("share: " + file.filename().string() + " exported, no longer asked for");
    return;
  }
  // Remembers the file handed to the sheet; the completion handler clears it.
  sharedFile_ = file;
  listSay("share: " + file.filename().string() + " exported");
  auto sheet = std::make_shared<ui::UIActivityViewController>(
      std::vector<ui::UIActivityItem>{{"file://" + file.string(), nullptr}},
      std::vector<std::shared_ptr<ui::UIActivity>>{std::make_shared<PHVoicemailVoiceMemoActivity>(message)});
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Runs for a finished share and a cancelled one alike, and removes the file in both cases. It
  // holds the path by value, so this works even when the list has gone.
  sheet->setCompletionWithItemsHandler([weak, file](std::optional<std::string> type, bool completed) {
    std::error_code e;
    fs::remove(file, e);
    // "Done" needs both the completed flag and an activity's name; either one missing is printed
    // as cancelled.
    listSay("share: " + std::string(completed && type ? "done with " + *type : "cancelled") + ", the export removed");
    if (auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock())) self->sharedFile_.clear();
  });
  presentViewController(sheet, true);
}

void PHVoicemailListViewController::trashOrRestore(DVVoicemail message) {
  // By value: the collapse below clears the selection it may come from.
  const bool restore = folder_ == PHVoicemailFolder::Deleted;
  // Closing first stops the audio and lifts the hold on reloads, so the model's change can be
  // drawn as soon as it arrives.
  collapseExpandedRow(true);
  // A blocked message is deleted outright, where the inbox moves one to Deleted and the Deleted
  // folder moves it back.
  if (folder_ == PHVoicemailFolder::Blocked) {
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    model_->deleteMessages({message}, [weak](platform::Status status) {
      listSay(std::string("delete") + (status ? " stored" : " failed: " + status.error().description()));
      auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
      if (self && !status) self->showAlert("Voicemail Error", status.error().localizedDescription());
    });
    return;
  }
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Only a failure raises an alert; on success the model's change notification redraws the list.
  auto done = [weak, restore](platform::Status status) {
    listSay(std::string(restore ? "restore" : "trash") + (status ? " stored" : " failed: " + status.error().description()));
    auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
    if (self && !status) self->showAlert("Voicemail Error", status.error().localizedDescription());
  };
  if (restore) model_->moveMessagesToInbox({message}, done);
  else model_->trashMessages({message}, done);
}

// Folder rows cannot be swiped away, and no row can while one is open.
bool PHVoicemailListViewController::tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  return !detailIndexPath_ && !isFolderRow(p.row) && p.row < static_cast<long>(voicemails_.size());
}

// In the Deleted folder the button reads CLEAR, since a message there has already been deleted
// once.
std::optional<std::string> PHVoicemailListViewController::tableViewTitleForDeleteConfirmationButton(ui::UITableView&, ui::NSIndexPath) {
  return listVoicemailText(folder_ == PHVoicemailFolder::Inbox || folder_ == PHVoicemailFolder::Blocked ? "DELETE" : "CLEAR");
}

void PHVoicemailListViewController::tableViewCommitEditingStyle(ui::UITableView& table, ui::UITableViewCellEditingStyle style, ui::NSIndexPath p) {
  PHTableViewController::tableViewCommitEditingStyle(table, style, p);
  if (style != ui::UITableViewCellEditingStyle::Delete || p.row >= static_cast<long>(voicemails_.size())) return;
  // A copy, as voicemails_ may be filled again once the model starts to work on the request.
  const DVVoicemail m = voicemails_[static_cast<std::size_t>(p.row)];
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto done = [weak](platform::Status status) {
    listSay(std::string("swipe delete") + (status ? " stored" : " failed: " + status.error().description()));
    auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
    if (self && !status) self->showAlert("Voicemail Error", status.error().localizedDescription());
  };
  // A swipe in the inbox only moves the message to Deleted; in the other two folders it deletes
  // it.
  if (folder_ != PHVoicemailFolder::Inbox) model_->deleteMessages({m}, done);
  else model_->trashMessages({m}, done);
}

void PHVoicemailListViewController::tableViewDidDeselectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) { updateToolbarButtons(); }

// Switches between the normal list and picking several rows. All folders get the table changes,
// but the toolbar with its two buttons belongs to the inbox alone.
void PHVoicemailListViewController::setEditing(bool editing, bool animated) {
  if (editing && detailIndexPath_) collapseExpandedRow(false);
  if (isViewLoaded()) {
    tableView().allowsMultipleSelection = editing;
    tableView().allowsSelectionDuringEditing = editing;
    // Picks are dropped when editing ends, so callers that act on them must collect the messages
    // before they call this.
    if (!editing)
      for (const auto& p : tableView().indexPathsForSelectedRows()) tableView().deselectRowAtIndexPath(p, false);
  }
  // Read before the base class changes it, so that the start and end lines are printed only on a
  // real change.
  const bool was = isEditing();
  PHTableViewController::setEditing(editing, animated);
  if (folder_ != PHVoicemailFolder::Inbox) return;
  auto* nav = navigationController();
  if (!editing) {
    readButton_.reset();
    deleteButton_.reset();
    toolbarItems.clear();
    // The toolbar is shared by every screen in the navigation controller, so it is hidden only
    // while this list is the one on top.
    if (nav && nav->topViewController() == this) nav->setToolbarHidden(true, animated);
    if (was) listSay("editing ended");
    // What the store changed meanwhile shows now.
    reloadDataIfNeeded();
    return;
  }
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto self = [weak] { return std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock()); };
  // Both buttons are made anew for each round of editing; outside it they are null, which is how
  // updateToolbarButtons knows to do nothing.
  readButton_ = std::make_shared<ui::UIBarButtonItem>(listVoicemailText("MARK_AS_READ"), ui::UIBarButtonItemStyle::Plain, [self](ui::UIBarButtonItem&) {
    if (auto s = self()) s->markSelectedAsRead();
  });
  readButton_->accessibilityIdentifier = "voicemail.markread";
  deleteButton_ = std::make_shared<ui::UIBarButtonItem>(listVoicemailText("DELETE"), ui::UIBarButtonItemStyle::Plain, [self](ui::UIBarButtonItem&) {
    if (auto s = self()) s->deleteSelected();
  });
  deleteButton_->accessibilityIdentifier = "voicemail.deleteselected";
  toolbarItems = {readButton_, ui::UIBarButtonItem::flexibleSpace(), deleteButton_};
  if (nav) {
    nav->toolbar().setItems(toolbarItems, animated);
    nav->setToolbarHidden(false, animated);
  }
  // Nothing is picked yet, so both buttons begin disabled.
  updateToolbarButtons();
  if (!was) listSay("editing");
}

// The picked messages in the order of their rows, whatever order they were tapped in. A folder
// row's index lies past the messages, so it drops out.
std::vector<DVVoicemail> PHVoicemailListViewController::selectedMessages() const {
  std::vector<DVVoicemail> out;
  if (!isViewLoaded()) return out;
  auto paths = const_cast<PHVoicemailListViewController*>(this)->tableView().indexPathsForSelectedRows();
  std::sort(paths.begin(), paths.end(), [](const ui::NSIndexPath& a, const ui::NSIndexPath& b) { return a.row < b.row; });
  for (const auto& p : paths)
    if (p.row >= 0 && p.row < static_cast<long>(voicemails_.size())) out.push_back(voicemails_[static_cast<std::size_t>(p.row)]);
  return out;
}

bool PHVoicemailListViewController::selectionContainsUnreadVoicemail() const {
  const auto picked = selectedMessages();
  return std::any_of(picked.begin(), picked.end(), [](const DVVoicemail& m) { return !m.isRead(); });
}

// Read needs at least one unread message among the picks, Delete needs any pick at all; a choice
// of read messages only can be deleted but not marked.
void PHVoicemailListViewController::updateToolbarButtons() {
  if (!readButton_ || !deleteButton_) return;
  readButton_->setEnabled(isEditing() && selectionContainsUnreadVoicemail());
  deleteButton_->setEnabled(isEditing() && !selectedMessages().empty());
}

void PHVoicemailListViewController::markSelectedAsRead() {
  std::vector<DVVoicemail> unread;
  for (const auto& m : selectedMessages())
    if (!m.isRead()) unread.push_back(m);
  if (!unread.empty()) {
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    // The number is taken here for the printed line, so the answer's block need not carry the
    // messages themselves.
    const std::size_t count = unread.size();
    model_->markMessagesAsRead(unread, [weak, count](platform::Status status) {
      listSay("mark read of " + std::to_string(count) + (status ? " stored" : " failed: " + status.error().description()));
      auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
      if (self && !status) self->showAlert("Voicemail Error", status.error().localizedDescription());
    });
  }
  // Comes last because it clears the selection the messages were collected from.
  setEditing(false, true);
}

void PHVoicemailListViewController::deleteSelected() {
  // Collected before editing ends, for the same reason. Ending it may reload the list, which does
  // no harm because removeRows finds the rows by identifier.
  const auto picked = selectedMessages();
  setEditing(false, true);
  if (!picked.empty()) removeRows(picked, "trash", &DVVoicemailController::trashMessages);
}

void PHVoicemailListViewController::clearAllTapped() {
  if (voicemails_.empty()) return;
  const bool deleted = folder_ == PHVoicemailFolder::Deleted;
  // The question stands as the title for Deleted and as the message for Blocked; the other text is
  // left empty.
  auto sheet = ui::UIAlertController::alertControllerWithTitle(
      deleted ? std::optional<std::string>(listVoicemailText("CLEAR_ALL_ALERT_TITLE")) : std::nullopt,
      deleted ? std::nullopt : std::optional<std::string>(listVoicemailText("DELETE_ALL_ALERT_TITLE")), ui::UIAlertControllerStyle::ActionSheet);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  sheet->addAction(ui::UIAlertAction::actionWithTitle(listVoicemailText(deleted ? "CLEAR_ALL_OK_BUTTON_TITLE" : "DELETE_ALL"),
                                                      ui::UIAlertActionStyle::Destructive, [weak](ui::UIAlertAction&) {
                                                        auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
                                                        if (!self) return;
                                                        // Off at once, so the folder is not cleared a second
                                                        // time while the request runs; reloadFromModel turns
                                                        // it on again if messages remain.
                                                        self->clearAllButton_->setEnabled(false);
                                                        self->collapseExpandedRow(false);
                                                        // removeRows takes the list by value, which matters
                                                        // here: it erases from voicemails_ while the
                                                        // messages it was given must stay whole for the
                                                        // model.
                                                        self->removeRows(self->voicemails_, "clear all", &DVVoicemailController::deleteMessages);
                                                      }));
  sheet->addAction(ui::UIAlertAction::actionWithTitle(listVoicemailText("CLEAR_ALL_CANCEL_BUTTON_TITLE"), ui::UIAlertActionStyle::Cancel));
  listSay("confirm: " + listVoicemailText(deleted ? "CLEAR_ALL" : "DELETE_ALL"));
  presentViewController(sheet, true);
}

// Takes rows off the screen first and then asks the model, so the list answers at once. action is
// the model's method to call, and what is the word for the printed line.
void PHVoicemailListViewController::removeRows(std::vector<DVVoicemail> messages, const std::string& what,
                                               void (DVVoicemailController::*action)(const std::vector<DVVoicemail>&, DVVoicemailController::Completion)) {
  if (messages.empty()) return;
  std::vector<ui::NSIndexPath> paths;
  for (const auto& m : messages)
    for (std::size_t i = 0; i < voicemails_.size(); ++i)
      if (voicemails_[i].identifier == m.identifier) paths.push_back({0, static_cast<long>(i)});
  // The rows go first, highest first so that the rest keep their places; the store's next
  // list brings the folder rows up to date.
  std::sort(paths.begin(), paths.end(), [](const ui::NSIndexPath& a, const ui::NSIndexPath& b) { return a.row > b.row; });
  // The data changes before the table is told, since the table checks its new row count against
  // the rows deleted. Removing rows 1 and 3 of 5 erases 3, then 1, and leaves 3.
  for (const auto& p : paths) voicemails_.erase(voicemails_.begin() + p.row);
  if (isViewLoaded() && !paths.empty()) tableView().deleteRowsAtIndexPaths(paths, ui::UITableViewRowAnimation::Automatic);
  // The rows are now ahead of the model; the mark makes the next chance to reload read the real
  // list.
  setNeedsReloadData(true);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  const std::size_t count = messages.size();
  ((*model_).*action)(messages, [weak, what, count](platform::Status status) {
    listSay(what + " of " + std::to_string(count) + (status ? " stored" : " failed: " + status.error().description()));
    auto self = std::dynamic_pointer_cast<PHVoicemailListViewController>(weak.lock());
    if (!self) return;
    if (!status) {
      // The rows come back as the store still holds them.
      self->setNeedsReloadData(true);
      self->reloadDataIfNeeded();
      self->showAlert("Voicemail Error", status.error().localizedDescription());
    }
  });
}

// The line is printed each time, but the alert appears only when nothing else is presented.
void PHVoicemailListViewController::showAlert(const std::string& title, const std::string& message) {
  listSay("alert: " + title + ": " + message);
  if (presentedViewController()) return;
  auto alert = ui::UIAlertController::alertControllerWithTitle(title, message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

// Opens and plays a message asked for from outside the list. It can end in three other ways: kept
// for later because the view has no window, an alert because the audio is missing, or kept because
// the folder does not hold the message yet.
void PHVoicemailListViewController::playMessage(const DVVoicemail& message) {
  if (!isViewLoaded() || !view()->window()) {
    PHDefaultLog().log("Adding message to playback queue since view is not loaded %@", std::to_string(message.identifier));
    // Compared by identifier, so asking twice for the same message queues it once.
    if (std::none_of(playbackQueue_.begin(), playbackQueue_.end(), [&](const DVVoicemail& m) { return m.identifier == message.identifier; }))
      playbackQueue_.push_back(message);
    return;
  }
  if (!message.isDataAvailable()) {
    PHDefaultLog().log("Asked to play voicemail %@ but will not as either the voicemail is nil or data is not available",
                       std::to_string(message.identifier));
    showAlert(listVoicemailText("VOICEMAIL_ERROR_TITLE_UNAVAILABLE"), listVoicemailText("VOICEMAIL_AUDIO_MISSING"));
    return;
  }
  // Reads the list now, without waiting for the mark, so that a message that has only just arrived
  // can be found.
  reloadFromModel();
  auto found = std::find_if(voicemails_.begin(), voicemails_.end(), [&](const DVVoicemail& m) { return m.identifier == message.identifier; });
  if (found == voicemails_.end()) {
    PHDefaultLog().log("Adding message to playback queue since we did not find it in voicemail list %@", std::to_string(message.identifier));
    if (std::none_of(playbackQueue_.begin(), playbackQueue_.end(), [&](const DVVoicemail& m) { return m.identifier == message.identifier; }))
      playbackQueue_.push_back(message);
    return;
  }
  const long row = found - voicemails_.begin();
  // If the message's row is open already it is left as it is; otherwise the open row, if any, is
  // closed before this one opens.
  if (!detailIndexPath_ || detailIndexPath_->row != row) {
    collapseExpandedRow(false);
    // For an unread message this has already asked for playback, so the test below finds a request
    // waiting and does not ask twice.
    expandRow(row, false);
  }
  // A link asks to hear it, read or not: one request, which a collapse cancels.
  if (!player_->isPlaying() && !pendingRequest_) requestPlaybackState(1);
}

void PHVoicemailListViewController::playMessageFromPlaybackQueue() {
  if (playbackQueue_.empty()) return;
  // The newest request goes first. It leaves the queue before it is played, because playMessage
  // may put it back; one message is taken at each call.
  const DVVoicemail m = playbackQueue_.back();
  playbackQueue_.pop_back();
  playMessage(m);
}

}  // namespace dralven
