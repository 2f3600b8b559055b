/*
 * Runs the screen that records, plays, trims and names one memo, all through a shared composition
 * controller. Button handlers start work there or on the app-wide preview player; capture and
 * playback callbacks then move the waveform and the time, and updateControls derives every
 * button's state afresh from the session, the player and the selection. Constraints are built in
 * the layout pass rather than in loadView, because they depend on metrics handed in from outside.
 * Done goes through commitEditing, waits for a running capture to end, may ask for a name, and
 * reaches the delegate in finish.
 */
#include "apps/Recordel/editor/RCEditMemoViewController.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/InteractionIgnoring.h"
#include "platform/ui/Layout.h"
#include "platform/voicememos/RCStrings.h"

namespace recordel {

namespace {

std::shared_ptr<ui::UIButton> Button(const std::string& title, const std::string& identifier, ui::UIColor color = ui::UIColor::whiteColor()) {
  auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setTitleColor(color, ui::UIControlStateNormal);
  b->setAccessibilityIdentifier(identifier);
  return b;
}

// The strip of Play, Record and Done along the bottom of the editor.
class RCEditorControlsView : public ui::UIView {
 public:
  RCEditorControlsView(std::shared_ptr<ui::UIButton> play, std::shared_ptr<ui::UIButton> record, std::shared_ptr<ui::UIButton> done)
      : play_(std::move(play)), record_(std::move(record)), done_(std::move(done)) {
    for (auto* b : {play_.get(), record_.get(), done_.get()}) addSubview(b->shared_from_this());
  }
  std::string className() const override { return "RCEditorControlsView"; }
  // The width is left to the constraints that pin the strip to both sides of the editor; the fixed
  // height gives the vertical chain its lowest link.
  ui::CGSize intrinsicContentSize() const override { return {ui::UIViewNoIntrinsicMetric, 72}; }
  void layoutSubviews() override {
    const auto b = bounds();
    // At the intrinsic height of 72 the buttons start 14 points down. With a width of 375, Record
    // starts at 142.5 and so is centred, and Done runs from 265 to 355, matching the 20 points
    // left of Play.
    const double w = b.width(), y = (b.height() - 44) / 2;
    play_->setFrame({{20, y}, {90, 44}});
    record_->setFrame({{w / 2 - 45, y}, {90, 44}});
    done_->setFrame({{w - 110, y}, {90, 44}});
  }

 private:
  std::shared_ptr<ui::UIButton> play_, record_, done_;
};

constexpr double kTitleTopOffset = 0;
constexpr double kLabelToModeButtonSpace = 10;
// A trim still running after this long shows its progress.
constexpr double kTrimProgressDelay = 1.25;

}  // namespace

// The delegate is held as a plain pointer and may be null, which finish checks; whoever passes it
// must keep it alive as long as this editor.
RCEditMemoViewController::RCEditMemoViewController(std::shared_ptr<vm::RCCompositionController> controller,
                                                   RCEditMemoViewControllerDelegate* delegate)
    : controller_(std::move(controller)), delegate_(delegate) {
  // Taken once, before any capture can add audio. Later the duration no longer tells a new memo
  // from an old one, yet finishAfterCapture and canDismissForIdleEvent still need to know.
  newlyCreated_ = controller_->composedDuration() == 0;
  auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  preview.addObserver(this);
  // Remembered so that finishAfterCapture can tell whether the user has renamed the memo since.
  if (auto r = controller_->recording()) defaultTitle_ = r->title;
  setTitle(vm::RCFrameworkString("EDIT_MEMO_SCREEN_DEFAULT_NAVIGATION_TITLE"));
}

// The notification block and both observer lists hold a bare pointer to this object, so each
// registration has to end here. A capture that already finished has cleared observed_ and needs
// nothing more.
RCEditMemoViewController::~RCEditMemoViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(textSizeObserver_);
  vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController().removeObserver(this);
  if (observed_) observed_->removeCaptureSessionObserver(this);
}

// Creates and fills the views but places none of them: the first layout pass does that through
// updateConstraintSetIfStale. The handlers capture this directly, as the controls belong to this
// controller's own view.
void RCEditMemoViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {375, 560}});
  root->setBackgroundColor(ui::UIColor::colorWithWhite(0.08));
  root->setAccessibilityIdentifier("editor");
  title_ = std::make_shared<RCBaselineTextField>();
  title_->textColor = ui::UIColor::whiteColor();
  title_->font = ui::UIFont::systemFontOfSize(22, ui::UIFontWeight::Semibold);
  title_->setAccessibilityIdentifier("memo-title");
  title_->setText(titleText());
  // Return in the title field renames the memo in the library at once. An empty text, or an editor
  // with no recording yet, puts the former title back, and so does a rename that the library
  // refuses.
  title_->addTarget(this, [this](ui::UIControl&) {
    const std::string text = title_->text();
    auto r = controller_->recording();
    if (!r || text.empty()) {
      title_->setText(titleText());
      return;
    }
    auto model = vm::RCSavedRecordingsModel::sharedModel();
    if (!model.ok()) return;
    if (auto ok = (*model)->setTitle(r->URIRepresentation, text); !ok) {
      RCShowOKAlert(vm::RCFrameworkString("RENAME_FAILED_ALERT_TITLE"), ok.error().localizedDescription());
      title_->setText(titleText());
      return;
    }
    RCPrint("renamed: " + text);
  }, ui::UIControlEventEditingDidEndOnExit);
  date_ = std::make_shared<ui::UILabel>();
  date_->setTextColor(ui::UIColor::colorWithWhite(0.6));
  date_->setFont(ui::UIFont::systemFontOfSize(15));
  waveform_ = std::make_shared<RCWaveformView>();
  // A new memo shows its start with a little lead before time 0, until it outgrows that.
  if (newlyCreated_) waveform_->setVisibleRange(vm::RCTimeRange{-kRCWaveformLeadIn, kRCWaveformVisibleLength - kRCWaveformLeadIn});
  // Scrubbing seeks the shared player just when it holds this memo, so playback of another memo is
  // left where it is. The waveform's own position is what playback and recording later start from.
  waveform_->onScrub = [this](double t) {
    auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
    if (preview.compositionController() == controller_) preview.setCurrentTime(t);
    updateTime(t);
  };
  // While a range is selected the time reads its length, not a position: a selection from 2 to 5
  // seconds shows 3.
  waveform_->onSelectionChange = [this](vm::RCTimeRange r) { updateTime(r.length()); };
  time_ = std::make_shared<ui::UILabel>();
  time_->setTextColor(ui::UIColor::whiteColor());
  time_->setFont(ui::UIFont::monospacedSystemFontOfSize(34, ui::UIFontWeight::Light));
  time_->setTextAlignment(ui::NSTextAlignment::Center);
  time_->sizeToFit();
  time_->setAccessibilityIdentifier("time");
  record_ = Button("Record", "record", ui::UIColor::systemRedColor());
  // A paused session still exists but is not active, so it takes the second branch, where
  // beginOrResumeCapturing resumes it instead of opening another.
  record_->addTarget(this, [this](ui::UIControl&) {
    auto s = activeCaptureSession();
    if (s && s->AVState().isCaptureActive()) pauseCapturing();
    else beginOrResumeCapturing();
  }, ui::UIControlEventTouchUpInside);
  play_ = Button("Play", "play");
  play_->addTarget(this, [this](ui::UIControl&) { togglePlayback(); }, ui::UIControlEventTouchUpInside);
  done_ = Button(vm::RCFrameworkString("DONE"), "done", ui::UIColor::systemBlueColor());
  done_->addTarget(this, [this](ui::UIControl&) { commitEditing(); }, ui::UIControlEventTouchUpInside);
  trimMode_ = Button("✂", "trim-mode");
  trimMode_->addTarget(this, [this](ui::UIControl&) { enterSelectionMode(); }, ui::UIControlEventTouchUpInside);
  trim_ = Button(vm::RCFrameworkString("EDIT_MODE_TRIM_BUTTON_TITLE"), "trim");
  trim_->addTarget(this, [this](ui::UIControl&) { trimSelection(vm::RCTrimMode::KeepRange); }, ui::UIControlEventTouchUpInside);
  deleteRange_ = Button(vm::RCFrameworkString("EDIT_MODE_DELETE_BUTTON_TITLE"), "delete-range");
  deleteRange_->addTarget(this, [this](ui::UIControl&) { trimSelection(vm::RCTrimMode::DeleteRange); }, ui::UIControlEventTouchUpInside);
  cancelTrim_ = Button(vm::RCFrameworkString("CANCEL"), "cancel-trim");
  cancelTrim_->addTarget(this, [this](ui::UIControl&) { leaveSelectionMode(); }, ui::UIControlEventTouchUpInside);
  progress_ = std::make_shared<ui::UIProgressView>();
  progress_->setHidden(true);
  progress_->setAccessibilityIdentifier("trim-progress");
  controls_ = std::make_shared<RCEditorControlsView>(play_, record_, done_);
  controls_->setAccessibilityIdentifier("editor-controls");
  // The three buttons of a selection stand transparent and off until a range is selected.
  for (auto* b : {trim_.get(), deleteRange_.get(), cancelTrim_.get()}) {
    b->setAlpha(0);
    b->setEnabled(false);
  }
  for (auto v : std::vector<std::shared_ptr<ui::UIView>>{waveform_, title_, date_, trimMode_, trim_, deleteRange_, cancelTrim_, controls_, time_, progress_}) {
    // Without this, constraints derived from the views' frames would compete with the ones built
    // in updateConstraintSetIfStale.
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Each keeps the size of its content (the waveform alone takes what the screen leaves),
    // held as required sizes: no view of the screen leaves its size to the solver to weigh.
    if (v != waveform_) {
      for (auto axis : {ui::UILayoutConstraintAxis::Horizontal, ui::UILayoutConstraintAxis::Vertical}) {
        // The time's width is its own constraint's, whole points.
        if (v == time_ && axis == ui::UILayoutConstraintAxis::Horizontal) continue;
        v->setContentHuggingPriority(ui::UILayoutPriorityRequired, axis);
        v->setContentCompressionResistancePriority(ui::UILayoutPriorityRequired, axis);
      }
    }
    root->addSubview(v);
  }
  // The view is set before the calls below, since applyTextSize and updateTime ask for a new
  // layout just when a view is loaded.
  setView(root);
  if (auto r = controller_->recording()) date_->setText(vm::RCLocalizedRecordingDate(r->date));
  // The returned token is kept because the destructor needs it to end the observation.
  textSizeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(ui::UIContentSizeCategoryDidChangeNotification, nullptr,
                                                                                    [this](const ui::NSNotification&) { applyTextSize(); });
  applyTextSize();
  reloadWaveform();
  updateControls();
}

void RCEditMemoViewController::viewWillAppear(bool animated) {
  ui::UIViewController::viewWillAppear(animated);
  // Sets the fonts again on each appearance, so they match the text size in force at that moment.
  applyTextSize();
}

// Takes the smaller of the two categories, so sizes above AccessibilityLarge get its font. This
// keeps the row of Cancel, Delete and Trim from outgrowing the screen's width as fast as the text
// setting would.
ui::UIFont RCEditMemoViewController::buttonFontForContentSizeCategory(ui::UIContentSizeCategory category) {
  return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body, std::min(category, ui::UIContentSizeCategory::AccessibilityLarge));
}

void RCEditMemoViewController::applyTextSize() {
  // The views are made together in loadView, so a missing time label means that none of them can
  // be styled yet.
  if (!time_) return;
  const auto category = ui::currentContentSizeCategory();
  const ui::UIFont font = buttonFontForContentSizeCategory(category);
  for (auto* b : {trim_.get(), deleteRange_.get(), cancelTrim_.get(), record_.get(), play_.get(), done_.get()}) b->titleLabel().setFont(font);
  // The time grows with the title style, uncapped: it is the screen's main reading.
  time_->setFont(ui::UIFont::monospacedSystemFontOfSize(ui::UIFontMetrics(ui::UIFontTextStyle::Title1).scaledValueForValue(34, category),
                                                        ui::UIFontWeight::Light));
  // The gaps between baselines have to grow along with the fonts, or large text would overlap.
  updateContentSizeConstants();
  if (isViewLoaded()) view()->setNeedsLayout();
}

// Before the view is loaded the metrics are merely stored, and the first layout pass builds from
// them. Equal metrics return early, so a caller may pass them as often as it likes without forcing
// a layout.
void RCEditMemoViewController::setLayoutMetrics(const vm::RCLayoutMetrics& metrics) {
  if (metrics == metrics_) return;
  metrics_ = metrics;
  if (!isViewLoaded()) return;
  updateConstraintSetIfStale();
  view()->setNeedsLayout();
}

// Rebuilds the whole constraint set when the metrics differ from those it was last built for. It
// is called from every layout pass, so the comparison is what keeps an ordinary pass cheap.
void RCEditMemoViewController::updateConstraintSetIfStale() {
  if (!isViewLoaded() || constraintSetMetrics_ == metrics_) return;
  // The old set is deactivated before the list forgets it; otherwise its constraints would stay in
  // force beside the new ones and conflict with them. The two content lists are cleared together,
  // as contentSizeConstants_ refers to constraints in the set.
  ui::NSLayoutConstraint::deactivateConstraints(constraintSet_);
  constraintSet_.clear();
  contentSizeConstants_.clear();
  auto& root = *view();
  const auto& m = metrics_;
  const double h = m.hDeltaAdditionalInsetFromWaveformEdge;
  // The keys are the names used in the visual format strings below; a format that uses a name
  // absent from this map or from metrics does not parse.
  const std::map<std::string, ui::UIView*> views = {{"time", time_.get()},     {"title", title_.get()},       {"date", date_.get()},
                                                    {"mode", trimMode_.get()}, {"trim", trim_.get()},          {"delete", deleteRange_.get()},
                                                    {"cancel", cancelTrim_.get()}, {"controls", controls_.get()}, {"waveform", waveform_.get()}};
  const std::map<std::string, double> metrics = {{"titleTopOffset", kTitleTopOffset}, {"labelToModeButtonSpace", kLabelToModeButtonSpace}};
  // Just collects: nothing takes effect until the whole set is activated at the end, so a
  // half-built layout is never solved.
  auto add = [this](std::shared_ptr<ui::NSLayoutConstraint> c) {
    constraintSet_.push_back(c);
    return c;
  };
  auto format = [&](const std::string& f, unsigned options) {
    auto made = ui::NSLayoutConstraint::constraintsWithVisualFormat(f, options, metrics, views);
    // A format that fails to parse is logged and contributes nothing, while the rest of the set is
    // still built.
    if (!made.ok()) return RCLogDefault().fault("[%@] the layout %@ does not parse: %@", "RCEditMemoViewController", f, made.error().description());
    for (auto& c : *made) add(c);
  };
  // Keeps the unscaled constant beside the constraint, so updateContentSizeConstants can work it
  // out anew for each text size.
  auto sized = [&](std::shared_ptr<ui::NSLayoutConstraint> c, double defaultConstant, bool shrinks) {
    contentSizeConstants_.push_back({add(c), defaultConstant, shrinks});
  };
  // The gaps have a priority of 49, too weak to pull against the required constraints that follow:
  // Delete stays centred, Cancel at the left inset and Trim at the right. What this format firmly
  // adds is the shared top edge.
  format("H:[cancel]-(0@49)-[delete]-(0@49)-[trim]", ui::NSLayoutConstraint::AlignAllTop);
  add(deleteRange_->centerXAnchor().constraintEqualToAnchor(root.centerXAnchor()));
  add(cancelTrim_->leadingAnchor().constraintEqualToAnchor(waveform_->leadingAnchor(), h));
  add(trim_->trailingAnchor().constraintEqualToAnchor(waveform_->trailingAnchor(), -h));
  // The selection buttons take the title's place on its baseline. Delete and Trim follow Cancel
  // through the aligned tops above.
  add(cancelTrim_->centerYAnchor().constraintEqualToAnchor(title_->lastBaselineAnchor()));
  // This limit is required while the inset below has priority 250, so a playhead near the left
  // edge cannot drag the time off it. With the waveform at 0 and h at 16, a wanted inset of -30
  // leaves the time at 16.
  add(time_->leadingAnchor().constraintGreaterThanOrEqualToAnchor(waveform_->leadingAnchor(), h));
  // Made once, then only given new constants by the time's placement.
  if (!timeInsetCn_) {
    timeInsetCn_ = time_->leadingAnchor().constraintEqualToAnchor(root.leadingAnchor(), 0);
    timeInsetCn_->setPriority(250);
    // The width may not have been measured yet, so it is held at zero or above until
    // placeTimeLabel supplies the real one.
    timeWidthCn_ = time_->widthAnchor().constraintEqualToConstant(std::max(0.0, preferredTimeWidth_));
  }
  // These two outlive each rebuild, but they were deactivated with the old set and must join the
  // new one to be active again.
  add(timeInsetCn_);
  add(timeWidthCn_);
  format("H:[title]-(labelToModeButtonSpace@1000)-[mode]", ui::NSLayoutConstraint::AlignAllTop);
  add(title_->leadingAnchor().constraintEqualToAnchor(waveform_->leadingAnchor(), h));
  add(trimMode_->trailingAnchor().constraintEqualToAnchor(waveform_->trailingAnchor(), -(h + m.hTrimModeInset)));
  add(date_->leadingAnchor().constraintEqualToAnchor(title_->leadingAnchor()));
  format("H:|[controls]|", 0);
  format("V:[controls]|", 0);
  if (m.hIsWaveformFlushToEdges) {
    add(waveform_->leftAnchor().constraintEqualToAnchor(root.leftAnchor()));
    add(waveform_->rightAnchor().constraintEqualToAnchor(root.rightAnchor()));
  } else {
    add(waveform_->leftAnchor().constraintEqualToAnchor(root.leftAnchor(), root.layoutMargins().left));
    add(waveform_->rightAnchor().constraintEqualToAnchor(root.rightAnchor(), -root.layoutMargins().right));
  }
  // An editor squeezed below its content (mid-slide) lets the waveform go up, not the layout fail.
  format("V:|-(6@999)-[waveform]", 0);
  add(waveform_->bottomAnchor().constraintEqualToAnchor(time_->lastBaselineAnchor(), -(m.vDeltaWaveformToTimeBaseline - waveform_->waveformBottomLineInset())));
  // The column is chained upward from the bottom: the controls sit on the lower edge, the date
  // above them, then the title, the time and the waveform. The waveform has no height of its own,
  // so it absorbs whatever space the chain leaves.
  sized(title_->lastBaselineAnchor().constraintEqualToAnchor(time_->lastBaselineAnchor(), m.vDeltaTimeBaselineToTitleBaseline),
        m.vDeltaTimeBaselineToTitleBaseline, false);
  sized(date_->lastBaselineAnchor().constraintEqualToAnchor(title_->lastBaselineAnchor(), m.vDeltaTitleBaselineToDateBaseline),
        m.vDeltaTitleBaselineToDateBaseline, false);
  // Unlike the two gaps above, this one may fall below its default when the text is small.
  sized(controls_->topAnchor().constraintEqualToAnchor(date_->lastBaselineAnchor(), m.vDeltaDateBaselineToControlsTop),
        m.vDeltaDateBaselineToControlsTop, true);
  for (auto& c : constraintSet_) {
    if (c->identifier().empty()) c->setIdentifier("RCConstraints");
  }
  // Has to follow the sized calls, which fill the list it walks, and comes before activation so
  // the first solve already uses the current text size.
  updateContentSizeConstants();
  ui::NSLayoutConstraint::activateConstraints(constraintSet_);
  // The trim's progress bar stands where Cancel, Delete and Trim do.
  if (progressConstraints_.empty()) {
    // These are kept outside constraintSet_, so a rebuild neither deactivates nor duplicates them.
    // They refer to views, not to other constraints, and therefore stay valid when the set is
    // replaced.
    progressConstraints_ = {progress_->leadingAnchor().constraintEqualToAnchor(waveform_->leadingAnchor(), m.hDeltaTrimProgressInset),
                            progress_->trailingAnchor().constraintEqualToAnchor(waveform_->trailingAnchor(), -m.hDeltaTrimProgressInset),
                            progress_->centerYAnchor().constraintEqualToAnchor(cancelTrim_->centerYAnchor())};
    ui::NSLayoutConstraint::activateConstraints(progressConstraints_);
  }
  // Marks the set as current; without it every layout pass would tear the set down and build it
  // again.
  constraintSetMetrics_ = metrics_;
  ++constraintSetBuilds_;
}

// Scales from the stored default rather than from the present constant, so repeated calls do not
// compound. A default of 20 scaled to 16 becomes 16 where the gap may shrink and stays 20
// elsewhere; scaled to 30 it becomes 30 in both cases.
void RCEditMemoViewController::updateContentSizeConstants() {
  const ui::UIFontMetrics body(ui::UIFontTextStyle::Body);
  for (auto& c : contentSizeConstants_) {
    const double scaled = body.scaledValueForValue(c.defaultConstant);
    c.constraint->setConstant(c.shrinks ? scaled : std::max(c.defaultConstant, scaled));
  }
}

// Centres the time under the playhead, in whole points. A text 178.3 wide gets a width of 179;
// with the playhead at 187 and the waveform starting at 0, the inset is 187 - 89.5 = 97.5, rounded
// to 98.
void RCEditMemoViewController::placeTimeLabel() {
  if (!time_ || !timeInsetCn_) return;
  const double width = std::ceil(time_->intrinsicContentSize().width);
  // Both constants are written just when they change, since setting one calls for another layout
  // and this method itself runs during layout.
  if (width != preferredTimeWidth_) {
    preferredTimeWidth_ = width;
    timeWidthCn_->setConstant(width);
  }
  const double inset = std::round(waveform_->currentTimeIndicatorX() + waveform_->frame().minX() - preferredTimeWidth_ / 2);
  if (inset != timeInsetCn_->constant()) timeInsetCn_->setConstant(inset);
}

// The order matters: placeTimeLabel does nothing until the constraint set has created the time's
// inset and width.
void RCEditMemoViewController::viewWillLayoutSubviews() {
  updateConstraintSetIfStale();
  placeTimeLabel();
}

// Compares the time's constants before and after placing it again with the waveform's final frame.
// When nothing moved it stops here, which is what ends the cycle of passes.
void RCEditMemoViewController::viewDidLayoutSubviews() {
  // The playhead's place is known now: when the time stands elsewhere, the next pass moves it.
  const double inset = timeInsetCn_ ? timeInsetCn_->constant() : 0;
  const double width = preferredTimeWidth_;
  placeTimeLabel();
  if (!timeInsetCn_ || (inset == timeInsetCn_->constant() && width == preferredTimeWidth_)) return;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // The request waits for the next turn of the main queue, so that it is not made from within the
  // pass still running. The weak pointer lets the editor go away in the meantime.
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock(); self && self->isViewLoaded()) self->view()->setNeedsLayout();
  });
}

// There are two fallbacks: one for an editor that has no recording yet, another for a recording
// whose title is empty.
std::string RCEditMemoViewController::titleText() const {
  auto r = controller_->recording();
  if (!r) return vm::RCFrameworkString("UNTITLED_NEW_RECORDING_LABEL");
  return r->title.empty() ? vm::RCFrameworkString("UNNAMED_RECORDING_LABEL") : r->title;
}

std::string RCEditMemoViewController::timeText() const { return time_ ? time_->text() : std::string(); }

// A capture takes precedence over playback. The player is shared by the whole app, so its state
// counts here just while it holds this memo's controller; otherwise the editor reports itself
// inactive.
vm::RCAVState RCEditMemoViewController::AVState() const {
  if (auto s = activeCaptureSession()) return s->AVState();
  auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  return preview.compositionController() == controller_ ? preview.AVState() : vm::RCAVState::inactiveState();
}

// Refuses during a capture, even a paused one, and for a new memo that already has a recording,
// since dismissing it would skip the question of keeping it. An untouched new editor and an
// existing memo may go.
bool RCEditMemoViewController::canDismissForIdleEvent() const { return !activeCaptureSession() && !(newlyCreated_ && controller_->recording()); }

// Climbs the chain of parents and tells the nearest one that implements the presentation
// interface; those further up are not told. With no such parent nothing happens.
void RCTellParentsDismissOptionsChanged(ui::UIViewController& from, RCEditMemoViewController* editor) {
  for (auto* parent = from.parentViewController(); parent; parent = parent->parentViewController()) {
    if (auto* presenter = dynamic_cast<RCEditMemoViewControllerPresentation*>(parent)) {
      presenter->presentedEditMemoViewControllerDidChangeDismissOptions(editor);
      return;
    }
  }
}

// An unchanged value returns early, so the parents hear of real changes alone.
void RCEditMemoViewController::setDismissOptions(unsigned options) {
  if (options == dismissOptions_) return;
  dismissOptions_ = options;
  RCTellParentsDismissOptionsChanged(*this, this);
}

// Drops the fixed window of a new memo once the audio runs past its end, and the waveform chooses
// its own range from then on. With a window ending at 8, a duration of 8 keeps it and 8.1 removes
// it; a waveform without a window is untouched.
void RCEditMemoViewController::fitVisibleRange(double duration) {
  if (waveform_->visibleRange() && duration > waveform_->visibleRange()->end) waveform_->setVisibleRange(std::nullopt);
}

// Chooses one of three sources: the peaks of a live capture, nothing at all for a memo not yet
// recorded, or the waveform of the recorded file, which arrives later through
// showWaveformDataSource.
void RCEditMemoViewController::reloadWaveform() {
  if (!waveform_) return;
  if (auto s = activeCaptureSession()) {
    // Lets go of both the file's waveform and one still loading, as the capture's own peaks are
    // shown from here on.
    activeWaveform_.reset();
    loadingWaveform_.reset();
    fitVisibleRange(s->captureDestinationComposedDuration());
    waveform_->setPeaks(s->capturedPeaks(), s->captureDestinationComposedDuration());
    waveform_->setCurrentTime(s->captureDestinationComposedDuration());
    updateTime(s->captureDestinationComposedDuration());
    return;
  }
  auto r = controller_->recording();
  if (!r) {
    activeWaveform_.reset();
    loadingWaveform_.reset();
    waveform_->setPeaks({}, 0);
    updateTime(0);
    return;
  }
  RCShowMemoWaveform(
      r->path, r->duration, weak_from_this(), loadingWaveform_,
      [this](std::shared_ptr<vm::RCWaveformDataSource> source) { showWaveformDataSource(std::move(source)); },
      [](const platform::Error& e) {
        RCLogDefault().error("[%@] the waveform of the memo did not load: %@", "RCEditMemoViewController", e.description());
      });
}

// The source is kept in activeWaveform_ for as long as it is shown. Loading begins before its
// peaks and duration are read, and the time is then refreshed from the waveform's own position.
void RCEditMemoViewController::showWaveformDataSource(std::shared_ptr<vm::RCWaveformDataSource> source) {
  activeWaveform_ = std::move(source);
  activeWaveform_->beginLoading();
  waveform_->setPeaks(activeWaveform_->peaks(), activeWaveform_->duration());
  updateTime(waveform_->currentTime());
}

void RCEditMemoViewController::updateTime(double seconds) {
  if (!time_) return;
  time_->setText(vm::RCLocalizedPlaybackTime(seconds));
  // A new text can have a new width, which shifts the inset that keeps the time centred.
  placeTimeLabel();
  if (isViewLoaded()) view()->setNeedsLayout();
}

// Reads all state anew instead of tracking changes, so it can be called after any event and in any
// order. It must run after the state it reads has been changed, including the hidden flag of the
// progress bar.
void RCEditMemoViewController::updateControls() {
  if (!record_) return;
  auto s = activeCaptureSession();
  const bool capturing = s && s->AVState().isCaptureActive();
  // A running capture offers Pause, a paused session Resume, and no session Record.
  record_->setTitle(capturing ? "Pause" : (s ? "Resume" : "Record"), ui::UIControlStateNormal);
  const bool previewing = AVState().isPreviewActive();
  play_->setTitle(previewing ? "Pause" : "Play", ui::UIControlStateNormal);
  // Playback is off during the whole session, even while it is paused, and until there is a
  // recording to play.
  play_->setEnabled(!s && controller_->recording().has_value());
  // The selection button: shown for a memo over a second (not while selecting), dimmed and
  // off while recording.
  trimMode_->setHidden((controller_->composedDuration() <= 1 && !s) || selectionMode_);
  trimMode_->setEnabled(!capturing && !s && controller_->recording().has_value() && !selectionMode_);
  trimMode_->setAlpha(capturing ? 0.85 : 1);
  // Selecting, Trim, Delete and Cancel stand in for the title and date; a trim's progress,
  // once shown, stands in for them in turn.
  const bool progressShown = !progress_->isHidden();
  // A trim that has just begun leaves the buttons visible but disabled; they disappear once the
  // progress bar takes their place.
  for (auto& b : {trim_, deleteRange_, cancelTrim_}) {
    b->setHidden(!selectionMode_ || progressShown);
    b->setAlpha(selectionMode_ ? 1 : 0);
    b->setEnabled(selectionMode_ && !controller_->trimInProgress());
  }
  title_->setHidden(selectionMode_);
  date_->setHidden(selectionMode_);
  record_->setHidden(selectionMode_);
  done_->setHidden(selectionMode_);
  play_->setHidden(false);
}

// Resumes the session if there is one, otherwise opens a new one. The completion given to
// beginRecording runs when the capture has ended, so it carries the work that follows a capture,
// while the lines after the call deal with its start.
void RCEditMemoViewController::beginOrResumeCapturing() {
  if (auto s = activeCaptureSession()) {
    s->resumeCapturing();
    updateControls();
    return;
  }
  // Playback stops first, so the recording does not pick up the memo being played.
  vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController().pause();
  auto model = vm::RCSavedRecordingsModel::sharedModel();
  if (!model.ok()) return;
  std::string title = vm::RCFrameworkString("UNTITLED_NEW_RECORDING_LABEL");
  // An empty library gives the bare title; with 4 memos in it the next one is numbered 5.
  if ((*model)->count() > 0) title += " " + std::to_string((*model)->count() + 1);
  const bool isNew = !controller_->recording();
  // finishAfterCapture compares this with the final title: if they still match, the user has not
  // named the memo and is asked to.
  if (isNew) defaultTitle_ = title;
  // An existing memo is recorded into from the playhead, a new one from 0.
  const double at = waveform_ && !isNew ? waveform_->currentTime() : 0;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto started = controller_->beginRecording(at, title, [weak, this, isNew](platform::Status outcome) {
    // The editor may have gone by the time the capture ends, so this is touched after the check
    // alone.
    if (!weak.lock()) return;
    if (!outcome) {
      auto r = controller_->recording();
      const std::string name = r ? r->title : std::string();
      std::string message = vm::RCFrameworkString(name.empty() ? "CREATE_RECORDING_FAILED_ALERT_MESSAGE_NO_TITLE" : "CREATE_RECORDING_FAILED_ALERT_MESSAGE");
      // Puts the name in place of the first marker, if the message has one.
      if (const auto at = message.find("%@"); at != std::string::npos) message.replace(at, 2, name);
      RCShowOKAlert(vm::RCFrameworkString("CREATE_RECORDING_FAILED_ALERT_TITLE"), message + " " + outcome.error().localizedDescription());
    } else if (!isNew) {
      // Registered for a capture into an existing memo, which has an earlier state to return to; a
      // new memo's first capture registers nothing. The closures own the composition controller
      // and not this editor, so the undo stack does not keep the screen alive.
      undo_.registerUndo("Record", [c = controller_] { (void)c->undo(); }, [c = controller_] { (void)c->redo(); });
    }
    reloadWaveform();
    updateControls();
    // Done was pressed while capturing: commitEditing stopped there, and the closing continues
    // from here.
    if (editingFinished_) finishAfterCapture();
  });
  if (!started) {
    RCShowOKAlert(vm::RCFrameworkString("CREATE_RECORDING_FAILED_ALERT_TITLE"), started.error().localizedDescription());
    return;
  }
  // The session exists once beginRecording has succeeded, which is why this follows the failure
  // check. The shared pointer keeps it reachable until captureSessionDidFinish or the destructor
  // ends the observation.
  observed_ = activeCaptureSession();
  observed_->addCaptureSessionObserver(this);
  // Stays set for the rest of the editor's life, and leaveSelectionMode reads it to choose the
  // dismiss options.
  capturedWhileVisible_ = true;
  setDismissOptions(0);
  // Starting has given the new memo a recording, so its title and date can replace the
  // placeholders.
  if (isNew && title_) {
    title_->setText(titleText());
    if (auto r = controller_->recording()) date_->setText(vm::RCLocalizedRecordingDate(r->date));
  }
  RCPrint("recording: " + titleText() + (isNew ? "" : " from " + vm::RCLocalizedPlaybackTime(at)));
  reloadWaveform();
  updateControls();
}

void RCEditMemoViewController::pauseCapturing() {
  if (auto s = activeCaptureSession()) s->pauseCapturing();
  updateControls();
}

// Pauses just when this memo is the one playing; otherwise it hands the shared player this memo,
// whatever it held before, and starts it.
void RCEditMemoViewController::togglePlayback() {
  auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  if (preview.compositionController() == controller_ && preview.AVState().isPreviewActive()) {
    preview.pause();
  } else {
    preview.setCompositionController(controller_);
    const double from = waveform_ ? waveform_->currentTime() : 0;
    // A playhead within 0.05 seconds of the end starts over. For a memo of 10 seconds, 9.96 plays
    // from 0 and 9.9 plays from 9.9.
    preview.playWithTimeRange(vm::RCTimeRange::everything(), from >= controller_->composedDuration() - 0.05 ? 0 : from,
                              "previewRecording-editor");
  }
  updateControls();
}

void RCEditMemoViewController::captureSessionDestinationDurationDidChange(vm::RCCaptureSession& s, double d) {
  if (waveform_) {
    // Checked before the new peaks are set, so the waveform is not drawn with a window the audio
    // has outgrown. The playhead then follows the growing end.
    fitVisibleRange(d);
    waveform_->setPeaks(s.capturedPeaks(), d);
    waveform_->setCurrentTime(d);
  }
  updateTime(d);
}

void RCEditMemoViewController::captureSessionStateDidChange(vm::RCCaptureSession&) { updateControls(); }

// Leaves the session's observers, and clears observed_ just when it still refers to that session,
// so a different one being observed is not lost.
void RCEditMemoViewController::captureSessionDidFinish(vm::RCCaptureSession& s, bool) {
  s.removeCaptureSessionObserver(this);
  if (observed_.get() == &s) observed_.reset();
}

void RCEditMemoViewController::previewControllerPlaybackDidBegin(vm::RCSavedRecordingPreviewController& p) {
  // The player reports to all its observers whichever memo it plays, hence this test here and in
  // the two callbacks below.
  if (p.compositionController() == controller_) updateControls();
}

void RCEditMemoViewController::previewControllerPlaybackDidStop(vm::RCSavedRecordingPreviewController& p,
                                                                const std::optional<platform::Error>& error) {
  if (p.compositionController() != controller_) return;
  if (error) RCShowOKAlert(vm::RCFrameworkString("PLAYBACK_FAILED_ALERT_TITLE"), error->localizedDescription());
  // The playhead is set to where the player stopped, so the next Play or Record continues from
  // there.
  if (waveform_) waveform_->setCurrentTime(p.currentTime());
  updateTime(p.currentTime());
  updateControls();
}

void RCEditMemoViewController::previewControllerTimeDidUpdate(vm::RCSavedRecordingPreviewController& p, double t) {
  if (p.compositionController() != controller_) return;
  if (waveform_) waveform_->setCurrentTime(t);
  // While selecting, the time shows the selection's length, so playback moves the playhead alone.
  if (!selectionMode_) updateTime(t);
}

// Needs a finished recording and no open session. It starts with the whole memo selected, so the
// time first reads the full duration.
void RCEditMemoViewController::enterSelectionMode() {
  if (activeCaptureSession() || !controller_->recording()) return;
  vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController().pause();
  selectionMode_ = true;
  setTitle(vm::RCFrameworkString("EDIT_MEMO_SCREEN_SELECTION_MODE_TITLE"));
  const double d = controller_->composedDuration();
  waveform_->setSelection(vm::RCTimeRange{0, d});
  updateTime(d);
  setDismissOptions(0);
  updateControls();
}

// Serves both Cancel and a completed trim. The time goes back from the selection's length to the
// playhead's position, which is why the selection is cleared first.
void RCEditMemoViewController::leaveSelectionMode() {
  selectionMode_ = false;
  setTitle(vm::RCFrameworkString("EDIT_MEMO_SCREEN_DEFAULT_NAVIGATION_TITLE"));
  if (waveform_) waveform_->setSelection(std::nullopt);
  setDismissOptions(capturedWhileVisible_ ? 0 : 255);
  updateTime(waveform_ ? waveform_->currentTime() : 0);
  updateControls();
}

// Asks whether the trim should change the memo itself or go into a new one; nothing is altered
// until one of those is chosen. Cancel has no handler and leaves the selection as it was.
void RCEditMemoViewController::trimSelection(vm::RCTrimMode mode) {
  if (!selectionMode_ || !waveform_->selection()) return;
  const bool keep = mode == vm::RCTrimMode::KeepRange;
  auto sheet = ui::UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, ui::UIAlertControllerStyle::ActionSheet);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  sheet->addAction(std::make_shared<ui::UIAlertAction>(vm::RCFrameworkString(keep ? "TRIM_ORIGINAL" : "DELETE_ORIGINAL"),
                                                       keep ? ui::UIAlertActionStyle::Default : ui::UIAlertActionStyle::Destructive,
                                                       [weak, this, mode](ui::UIAlertAction&) {
                                                         if (weak.lock()) runTrim(mode, false);
                                                       }));
  sheet->addAction(std::make_shared<ui::UIAlertAction>(vm::RCFrameworkString("TRIM_SAVE_AS_NEW"), ui::UIAlertActionStyle::Default,
                                                       [weak, this, mode](ui::UIAlertAction&) {
                                                         if (weak.lock()) runTrim(mode, true);
                                                       }));
  sheet->addAction(std::make_shared<ui::UIAlertAction>(vm::RCFrameworkString("CANCEL"), ui::UIAlertActionStyle::Cancel));
  presentViewController(sheet, true);
}

// The waveform must have a selection, as its value is read without a test; trimSelection checks
// for one before offering the choice.
void RCEditMemoViewController::runTrim(vm::RCTrimMode mode, bool intoCopy) {
  const auto range = *waveform_->selection();
  progress_->setProgress(0);
  // The value inside is not read: what matters is which object it is and whether it still lives.
  // Each trim gets its own, so the delayed block below can recognise the trim it was started for.
  const auto running = std::make_shared<bool>(true);
  trimRunning_ = running;
  std::weak_ptr<ui::UIViewController> weakSelf = weak_from_this();
  platform::dispatch::Queue::main()->after(kTrimProgressDelay, [this, weakSelf, stillRunning = std::weak_ptr<bool>(running)] {
    // A trim that ends after 1 second has released its token, so the bar does not flash up at
    // 1.25. If another trim has started by then, trimRunning_ holds a different token and this
    // older timer stays silent.
    if (!weakSelf.lock() || !stillRunning.lock() || trimRunning_ != stillRunning.lock()) return;
    progress_->setHidden(false);
    updateControls();
  });
  // No touch may start another edit of the memo while its audio is rewritten; the
  // completion gives touches back however the trim ends, even when it is dropped unheard.
  auto ignoring = std::make_shared<ui::UIInteractionIgnoringAssertion>();
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  controller_->trim(
      mode, range, intoCopy,
      [weak, this](double p) {
        if (weak.lock()) progress_->setProgress(static_cast<float>(p));
      },
      [weak, this, mode, intoCopy, ignoring](platform::Result<std::string> outcome) {
        // Comes before the check on the editor, so touches return even when the screen has gone.
        ignoring->end();
        if (!weak.lock()) return;
        trimRunning_.reset();
        // Hidden before updateControls runs, since that method reads the flag to decide whether
        // the buttons may show. On failure the selection remains and the user can try again.
        progress_->setHidden(true);
        if (!outcome.ok()) {
          RCShowOKAlert(vm::RCFrameworkString("TRIM_FAILED_ALERT_TITLE"), outcome.error().localizedDescription());
          updateControls();
          return;
        }
        // Registered now that the trim is done, so a failed trim leaves nothing to undo.
        undo_.registerUndo("Trim", [c = controller_] {
          (void)c->undo();
          vm::RCIncrementUsageStatistic("undo-trim");
        }, [c = controller_] { (void)c->redo(); });
        // Gives names such as trim-keep-copy or trim-delete-original.
        vm::RCIncrementUsageStatistic(std::string("trim-") + (mode == vm::RCTrimMode::KeepRange ? "keep" : "delete") + "-" +
                                      (intoCopy ? "copy" : "original"));
        auto model = vm::RCSavedRecordingsModel::sharedModel();
        if (model.ok()) {
          // The outcome carries the identifier of the recording that was written, which is used to
          // look up its present title and length for the message.
          if (auto r = (*model)->recordingWithURIRepresentation(*outcome))
            RCPrint("trimmed: " + std::string(intoCopy ? "a copy, " : "") + r->title + " " + vm::RCLocalizedDuration(r->duration));
        }
        leaveSelectionMode();
        reloadWaveform();
      });
  // Runs as soon as the trim has been started, to disable Trim, Delete and Cancel while it is in
  // progress.
  updateControls();
}

// A second press of Done is ignored until finish clears the flag. editingFinished_ has to be set
// before finishRecording, because the capture's completion reads it to know that the editor is
// closing.
void RCEditMemoViewController::commitEditing() {
  if (commitHandled_) return;
  commitHandled_ = true;
  editingFinished_ = true;
  vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController().pause();
  if (activeCaptureSession()) {
    controller_->finishRecording();  // the capture's end brings finishAfterCapture
    return;
  }
  finishAfterCapture();
}

// Asks for a name when the memo is new and still has the title it was given. A renamed memo, an
// existing one, or an editor in which nothing was recorded closes directly.
void RCEditMemoViewController::finishAfterCapture() {
  auto r = controller_->recording();
  if (newlyCreated_ && r && r->title == defaultTitle_) return askToSave();
  finish();
}

void RCEditMemoViewController::askToSave() {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto sheet = std::make_shared<RCNameMemoViewController>(
      titleText(),
      [weak, this](std::string name) {
        if (!weak.lock()) return;
        // An empty name keeps the one offered.
        auto model = vm::RCSavedRecordingsModel::sharedModel();
        auto r = controller_->recording();
        // Renaming is skipped for an empty name and for one equal to the present title; the memo
        // then closes as it is.
        if (model.ok() && r && !name.empty() && name != r->title) {
          if (auto ok = (*model)->setTitle(r->URIRepresentation, name); !ok) {
            RCShowOKAlert(vm::RCFrameworkString("RENAME_FAILED_ALERT_TITLE"), ok.error().localizedDescription());
            // After a refused rename the sheet stays up, so another name can be tried.
            return;
          }
        }
        // The editor closes once the sheet is gone, so the delegate does not dismiss a screen that
        // is still presenting another.
        dismissViewControllerAnimated(true, [weak, this] {
          if (!weak.lock()) return;
          if (auto saved = controller_->recording()) RCPrint("saved: " + saved->title + " " + vm::RCLocalizedDuration(saved->duration));
          finish();
        });
      },
      [weak, this] {
        if (!weak.lock()) return;
        // The confirmation is presented from the completion, as a controller can present one
        // screen at a time.
        dismissViewControllerAnimated(true, [weak, this] {
          if (weak.lock()) confirmDeletion();
        });
      });
  presentViewController(sheet, true);
}

// Deleting closes the editor, while Cancel goes back to the naming sheet, so the user still has to
// decide about the memo.
void RCEditMemoViewController::confirmDeletion() {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto sheet = ui::UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, ui::UIAlertControllerStyle::ActionSheet);
  sheet->addAction(std::make_shared<ui::UIAlertAction>(vm::RCFrameworkString("DELETE_MEMO_NO_LABEL"), ui::UIAlertActionStyle::Destructive,
                                                       [weak, this](ui::UIAlertAction&) {
                                                         if (!weak.lock()) return;
                                                         auto model = vm::RCSavedRecordingsModel::sharedModel();
                                                         if (auto r = controller_->recording(); r && model.ok())
                                                           (void)(*model)->deleteRecording(r->URIRepresentation);
                                                         finish();
                                                       }));
  sheet->addAction(std::make_shared<ui::UIAlertAction>(vm::RCFrameworkString("CANCEL"), ui::UIAlertActionStyle::Cancel,
                                                       [weak, this](ui::UIAlertAction&) {
                                                         if (weak.lock()) askToSave();
                                                       }));
  presentViewController(sheet, true);
}

// Ends the controller's editing and empties the undo stack before telling the delegate, as those
// actions would change a memo whose editing is over.
void RCEditMemoViewController::finish() {
  controller_->finishEditing();
  undo_.removeAllActions();
  // With no delegate, or one that answers false, the editor stays open and the flags are cleared
  // so that Done works again. When the delegate accepts, no member is touched after the call.
  if (!delegate_ || !delegate_->audioMemoViewControllerDidFinish(*this)) {
    commitHandled_ = false;
    editingFinished_ = false;
  }
}

// Reports the choice through the two callbacks and does not dismiss itself; whoever presents it
// does that from within them.
RCNameMemoViewController::RCNameMemoViewController(std::string name, std::function<void(std::string)> save, std::function<void()> discard)
    : name_(std::move(name)), save_(std::move(save)), discard_(std::move(discard)) {
  modalPresentationStyle = ui::UIModalPresentationStyle::FormSheet;
}

void RCNameMemoViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {375, 260}});
  root->setBackgroundColor(ui::UIColor::colorWithWhite(0.15));
  auto title = std::make_shared<ui::UILabel>(ui::CGRect{{20, 24}, {335, 28}});
  title->setText(vm::RCFrameworkString("SAVE_RECORDING_TITLE"));
  title->setTextColor(ui::UIColor::whiteColor());
  title->setFont(ui::UIFont::systemFontOfSize(20, ui::UIFontWeight::Semibold));
  field_ = std::make_shared<ui::UITextField>(ui::CGRect{{20, 70}, {335, 36}});
  // The offered name is a placeholder and not the field's text, so saving without typing passes an
  // empty string, which askToSave takes as keeping the title.
  field_->placeholder = name_;
  field_->textColor = ui::UIColor::whiteColor();
  field_->setBackgroundColor(ui::UIColor::colorWithWhite(0.25));
  field_->setAccessibilityIdentifier("memo-name");
  auto save = Button(vm::RCFrameworkString("SAVE"), "save-memo", ui::UIColor::systemBlueColor());
  save->setFrame({{200, 130}, {155, 44}});
  save->addTarget(this, [this](ui::UIControl&) { save_(field_->text()); }, ui::UIControlEventTouchUpInside);
  auto discard = Button(vm::RCFrameworkString("DELETE"), "delete-memo", ui::UIColor::systemRedColor());
  discard->setFrame({{20, 130}, {155, 44}});
  discard->addTarget(this, [this](ui::UIControl&) { discard_(); }, ui::UIControlEventTouchUpInside);
  for (auto v : std::vector<std::shared_ptr<ui::UIView>>{title, field_, save, discard}) root->addSubview(v);
  setView(root);
}

}  // namespace recordel
