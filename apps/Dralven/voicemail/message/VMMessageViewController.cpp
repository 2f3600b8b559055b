/*
 * Shows one voicemail on its own screen: caller, number label and date at the top, player controls
 * below, and the transcript when there is one. A message enters through setVoicemailMessage(),
 * which stores it and hands its audio file to the controls, while reloadData() writes the texts
 * and the transcript model into the views. The two steps are separate, so a message set before the
 * view exists is drawn by viewDidLoad(). Playback runs in a loop: button and slider act on the
 * player, the player's events call update(), and update() writes time and state back to the view.
 * Frames are worked out by hand from text baselines, so the methods that report heights and
 * baselines must add up the same numbers as the layoutSubviews() beside them.
 */
#include "apps/Dralven/voicemail/message/VMMessageViewController.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMFormatting.h"
#include "apps/Dralven/voicemail/message/VMTranscript.h"
#include "platform/base/Value.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"

namespace dralven::vm {

namespace ui = platform::ui;

namespace {

platform::log::Logger& uiLog() { return platform::log::Logger::get("com.orvek.voicemail", "ui"); }

// In points. The side margins stay fixed, while VMMessageView::layoutSubviews() scales the two
// vertical gaps with the body text size and rounds them up.
constexpr double kMargin = 20;
constexpr double kControlsTrailing = 16;
constexpr double kPlayerTop = 20;      // below the date's baseline
constexpr double kSeparatorTop = 24;   // below the controls

}  // namespace

// Compares whole blocks of 86400 seconds, not elapsed time: a date of 86399 seen at 86400 is one
// second old but falls in block 0 against block 1, so it reads as yesterday. A date in a later
// block than now gets the plain day text.
std::string VMLongRelativeDateText(double date, double now) {
  // floor, not a bare cast, keeps times before 1970 in their own block: -1 gives -1, where
  // truncation would give 0 and merge it with the following day.
  const auto day = [](double t) { return static_cast<long long>(std::floor(t / 86400)); };
  if (day(date) == day(now)) return DVLocalizedString("RELATIVE_DATE_TODAY", "General", "");
  if (day(date) == day(now) - 1) return DVLocalizedString("RELATIVE_DATE_YESTERDAY", "General", "");
  return VMDayText(date);
}

// ---- Header ------------------------------------------------------------------------------

VMMessageHeaderView::VMMessageHeaderView() {
  headlineLabel = std::make_shared<ui::UILabel>();
  headlineLabel->setFont(ui::UIFont::systemFontOfSize(22, ui::UIFontWeight::Semibold));
  headlineLabel->setAccessibilityIdentifier("message.headline");
  subheadlineLabel = std::make_shared<ui::UILabel>();
  subheadlineLabel->setFont(ui::UIFont::systemFontOfSize(15));

  dateLabel = std::make_shared<ui::UILabel>();
  dateLabel->setFont(ui::UIFont::systemFontOfSize(15));

  dateLabel->setAccessibilityIdentifier("message.date");
  for (auto& l : {headlineLabel, subheadlineLabel, dateLabel}) addSubview(l);
}

// Baseline to baseline, growing with the text size (scaled, then whole points): the lines
// move apart while their fonts stay as they were made.
double VMMessageHeaderView::headlineBaselineConstant() const { return std::ceil(ui::UIFontMetrics(ui::UIFontTextStyle::Headline).scaledValueForValue(28)); }
double VMMessageHeaderView::subheadlineBaselineConstant() const { return std::ceil(ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(20)); }
double VMMessageHeaderView::dateBaselineConstant() const { return subheadlineBaselineConstant(); }

// VMMessageView hangs the player controls from this value, so it must stay the sum that
// layoutSubviews() reaches for the date line. With constants of 28, 20 and 20 it is 68.
double VMMessageHeaderView::dateFirstBaseline() const {
  return headlineBaselineConstant() + subheadlineBaselineConstant() + dateBaselineConstant();
}

// The font's descender is negative, as in UIKit, so subtracting it adds the space below the
// baseline.
double VMMessageHeaderView::preferredHeight() const {
  // The view ends at the date line's bottom.
  return dateFirstBaseline() - dateLabel->font().descender();
}

void VMMessageHeaderView::layoutSubviews() {
  const double w = bounds().size.width;
  // Labels are positioned by their top edge, so the ascender is taken off the wanted baseline: a
  // baseline at 28 with an ascender of 21 puts the top at 7. Fonts of different sizes thus keep
  // the baseline spacing.
  auto place = [w](ui::UILabel& label, double baseline) {
    const double ascender = label.font().ascender(), height = label.font().lineHeight();
    label.setFrame({{0, baseline - ascender}, {w, height}});
  };
  const double headline = headlineBaselineConstant();
  const double subheadline = headline + subheadlineBaselineConstant();
  place(*headlineLabel, headline);
  place(*subheadlineLabel, subheadline);
  place(*dateLabel, subheadline + dateBaselineConstant());
}

// ---- Player controls -----------------------------------------------------------------------

VMPlayerControlsView::VMPlayerControlsView() {
  playPauseButton = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  playPauseButton->setTitle(DVLocalizedString("TAPELORE_PLAYER_PLAY", "Tapelore", ""), ui::UIControlStateNormal);
  playPauseButton->setAccessibilityIdentifier("message.play");
  timeline = std::make_shared<VMPlayerTimelineSlider>();
  // The slider and the two time labels belong to the timeline. These fields are shortcuts to the
  // same objects, so only the timeline itself is added as a subview.
  timelineSlider = timeline->slider();
  timelineSlider->setAccessibilityIdentifier("message.timeline");
  elapsedLabel = timeline->elapsedTimeLabel();
  remainingLabel = timeline->remainingTimeLabel();
  addSubview(playPauseButton);
  addSubview(timeline);
}

void VMPlayerControlsView::layoutSubviews() {
  const double w = bounds().size.width;
  playPauseButton->setFrame({{0, 0}, {56, 32}});
  // The timeline starts at 64, the button's 56 points plus a gap of 8, and takes the rest: 275
  // points in a width of 339. The clamp keeps its width from going negative when the view has not
  // been sized yet.
  timeline->setFrame({{64, 0}, {std::max(0.0, w - 64), 54}});
  timeline->layoutIfNeeded();
}

VMPlayerControlsViewController::VMPlayerControlsViewController()
    : view_(std::make_shared<VMPlayerControlsView>()), player_(VMPlayerController::create()) {
  view_->playPauseButton->addTarget(this, [this](ui::UIControl&) { playPause(); }, ui::UIControlEventTouchUpInside);
  view_->timeline->delegate = this;
  // The token is kept because the callback captures this object and has to be taken off the player
  // in the destructor.
  token_ = player_->addObserver([this](VMPlayerController&, VMPlayerController::Event) { update(); });
}

VMPlayerControlsViewController::~VMPlayerControlsViewController() {
  // The view is shared and may outlive this controller, so its plain pointer back is cleared here.
  view_->timeline->delegate = nullptr;
  player_->removeObserver(token_);
}

void VMPlayerControlsViewController::playerTimelineSliderDidChangeElapsedTime(VMPlayerTimelineSlider&, double seconds) {
  // Until the first play() the player has not been given the current file, so a drag on the slider
  // has nothing to seek in.
  if (loaded_) player_->seekToTime(seconds);
}

void VMPlayerControlsViewController::setURL(const std::filesystem::path& url) {
  // Setting the same file again leaves playback alone. That is what lets a message whose flags
  // alone changed be replaced while it plays.
  if (url == url_) return;
  player_->stop();
  url_ = url;
  // Makes the next play() hand over the new file instead of resuming the previous one. update()
  // comes last so that it sees the new URL and shows zero times.
  loaded_ = false;
  update();
}

void VMPlayerControlsViewController::playPause() {
  if (player_->isPlaying()) return pause();
  play();
}

// The first play() for a URL loads the file through playURL(); later ones resume the player where
// it stands. With no URL, or while already playing, it does nothing.
void VMPlayerControlsViewController::play() {
  if (url_.empty() || player_->isPlaying()) return;
  if (!loaded_) {
    // Set before the call, so that an update() triggered while playURL() runs already reads the
    // player's duration and time instead of zeros.
    loaded_ = true;
    player_->playURL(url_);
  } else {
    player_->play();
  }
}

void VMPlayerControlsViewController::pause() {
  if (player_->isPlaying()) player_->pause();
}

void VMPlayerControlsViewController::stop() {
  // Nothing of the current file is in the player before the first play(). After a stop loaded_
  // stays set, so the next play() goes to the player without passing the URL again.
  if (!loaded_) return;
  player_->stop();
  update();
}

// Derives the whole look of the controls from the player, url_ and loaded_, so it can be called at
// any time and repeated. Before the file is loaded, duration and time count as 0, whatever the
// player still holds from an earlier one.
void VMPlayerControlsViewController::update() {
  const bool playing = player_->isPlaying();
  view_->playPauseButton->setTitle(DVLocalizedString(playing ? "TAPELORE_PLAYER_PAUSE" : "TAPELORE_PLAYER_PLAY", "Tapelore", ""), ui::UIControlStateNormal);
  view_->playPauseButton->setEnabled(!url_.empty());
  const double duration = loaded_ ? player_->duration() : 0;
  const double now = loaded_ ? player_->currentTime() : 0;
  view_->timeline->setDuration(std::max(duration, 0.0));
  view_->timeline->setElapsedTime(now);
  // Paused means strictly between the ends: 5 of 30 seconds while not playing is paused, but 0 or
  // 30 of 30 is stopped.
  view_->setState(playing ? VMPlayerControlsView::kPlaying
                          : (loaded_ && now > 0 && now < duration ? VMPlayerControlsView::kPaused : VMPlayerControlsView::kStopped));
}

// Observers hear of changes only. The new state is stored before they run, so one that reads the
// state, or sets the same one again, finds it already in place.
void VMPlayerControlsView::setState(State state) {
  if (state == state_) return;
  state_ = state;
  // Walks a copy, so an observer may add or remove observers during its call without breaking the
  // loop. One removed in the middle of a round is still called in that round.
  auto observers = stateObservers_;
  for (auto& [token, observer] : observers) observer(*this);
}

// Does not call the new observer with the current state; it first runs at the next change. The
// token is what removeStateObserver() takes.
std::uint64_t VMPlayerControlsView::addStateObserver(std::function<void(VMPlayerControlsView&)> observer) {
  const std::uint64_t token = nextObserver_++;
  stateObservers_[token] = std::move(observer);
  return token;
}

void VMPlayerControlsView::removeStateObserver(std::uint64_t token) { stateObservers_.erase(token); }

void VMPlayerControlsView::setElapsedTime(double seconds, bool animated) {
  timeline->setElapsedTime(seconds, animated);
}

// Changes nothing and reports failure through done before returning, so a caller waiting for an
// answer gets one. An empty done is allowed.
void VMVoicemailManager::markAsRead(const VMMessage&, Done done) {
  if (done) done(platform::Error::withDescription("dralven.voicemail", 1, "this manager cannot change the store"));
}

// Fails in the same way as markAsRead(): an error through done, and the message stays where it is.
void VMVoicemailManager::moveToTrash(const VMMessage&, Done done) {
  if (done) done(platform::Error::withDescription("dralven.voicemail", 1, "this manager cannot change the store"));
}

// ---- Transcript ----------------------------------------------------------------------------

namespace {

// The feedback line's links reach the transcript view, never the application's opener.
class FeedbackLinks : public ui::UITextViewDelegate {
 public:
  explicit FeedbackLinks(VMMessageTranscriptView* view) : view_(view) {}
  bool textViewShouldInteractWithURL(ui::UITextView&, const std::string& url, ui::NSRange, ui::UITextItemInteraction) override {
    view_->openFeedbackURL(url);
    return false;
  }

 private:
  // A plain pointer, because the view holds this object in links_; a shared pointer back would
  // form a cycle and keep both alive.
  VMMessageTranscriptView* view_;
};

}  // namespace

VMMessageTranscriptView::VMMessageTranscriptView() {
  titleLabel = std::make_shared<ui::UILabel>();
  titleLabel->setTextColor(ui::UIColor::systemGrayColor());
  titleLabel->setAccessibilityIdentifier("message.transcript.title");
  textLabel = std::make_shared<ui::UILabel>();
  textLabel->setFont(ui::UIFont::systemFontOfSize(17));
  // Zero lifts the line limit, so the text wraps freely and the height measured in
  // preferredHeight() covers the whole transcript.
  textLabel->setNumberOfLines(0);
  textLabel->setAccessibilityIdentifier("message.transcript");
  // Labels ignore touches by default in UIKit, and the tap recognizer added below needs them.
  textLabel->setUserInteractionEnabled(true);
  textTapGestureRecognizer = std::make_shared<ui::UITapGestureRecognizer>([this](ui::UIGestureRecognizer& recognizer) { handleTextTap(recognizer); });
  textLabel->addGestureRecognizer(textTapGestureRecognizer);
  feedbackTextView = std::make_shared<ui::UITextView>();
  feedbackTextView->editable = false;
  feedbackTextView->selectable = false;
  feedbackTextView->dataDetectorTypes = ui::UIDataDetectorTypeLink;
  feedbackTextView->textContainerInset = {};
  feedbackTextView->linkTextAttributes.foregroundColor = ui::UIColor::systemBlueColor();
  feedbackTextView->setAccessibilityIdentifier("message.transcript.feedback");
  links_ = std::make_shared<FeedbackLinks>(this);
  feedbackTextView->setTextViewDelegate(links_);
  setClipsToBounds(true);
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{titleLabel, textLabel, feedbackTextView}) addSubview(v);
}

void VMMessageTranscriptView::handleTextTap(ui::UIGestureRecognizer& recognizer) {
  // The delegate is held weakly: lock() keeps it alive for the length of the call, and a tap after
  // it is gone is dropped.
  if (auto delegate = delegate_.lock()) delegate->messageTranscriptViewDidReceiveTapGesture(*this, recognizer);
}

void VMMessageTranscriptView::setViewModel(std::shared_ptr<VMMessageTranscriptViewModel> model) {
  // Models are compared by identity, not content, so new texts need a new model object. Setting
  // one also brings back a feedback line that openFeedbackURL() had replaced with the thanks.
  if (model == model_) return;
  model_ = std::move(model);
  applyTexts();
  setNeedsLayout();
}

void VMMessageTranscriptView::applyTexts() {
  // A missing text becomes an empty string. The measuring methods test for that and leave out the
  // title or feedback line together with its gap.
  const auto text = [](const std::optional<ui::NSAttributedString>& t) { return t ? *t : ui::NSAttributedString(); };
  feedbackTextView->setAttributedText(model_ ? text(model_->localizedAttributedFeedbackText()) : ui::NSAttributedString());
  textLabel->setAttributedText(model_ ? text(model_->localizedAttributedText()) : ui::NSAttributedString());
  titleLabel->setAttributedText(model_ ? text(model_->localizedAttributedTitle()) : ui::NSAttributedString());
}

// Hiding keeps the texts in place, so showing the accessories again needs no new model. Height and
// layout depend on this flag, hence the new layout pass.
void VMMessageTranscriptView::setHideAccessoryViews(bool hide) {
  if (hide == hideAccessories_) return;
  hideAccessories_ = hide;
  titleLabel->setHidden(hide);
  feedbackTextView->setHidden(hide);
  setNeedsLayout();
}

// Turns the tapped link into a feedback code, tells the delegate, then puts the thanks in place of
// the line. The line's text is read after the delegate has run, so a model set during that call is
// taken into account.
void VMMessageTranscriptView::openFeedbackURL(const std::string& url) {
  const unsigned feedback = VMMessageTranscriptViewModel::feedbackForURL(url);
  if (auto delegate = delegate_.lock()) delegate->messageTranscriptViewDidReportFeedback(*this, feedback);
  // The thanks takes the style the line started with, without its links: a second tap
  // finds nothing to report.
  ui::NSTextAttributes attributes;
  const auto& line = feedbackTextView->attributedText();
  // An empty line has no character to read a style from; the thanks then uses default attributes.
  if (line.length() > 0) attributes = line.attributesAtIndex(0);
  attributes.link.reset();
  feedbackTextView->setAttributedText(
      ui::NSAttributedString(DVLocalizedString("TAPELORE_MESSAGE_TRANSCRIPT_VIEW_FEEDBACK_REPORTED", "Tapelore", "Thank you for your feedback."),
                             attributes));
  setNeedsLayout();
}

// Must agree with layoutSubviews(). The 24 is 12 points above and 12 below. With a text of 40, a
// title of 20 and a feedback line of 18 it gives 64 + 24 + 26 = 114; the layout ends the feedback
// line at 102, which leaves the lower 12.
double VMMessageTranscriptView::preferredHeight(double width) const {
  double height = std::ceil(textLabel->sizeThatFits({width, 10000}).height) + 24;
  if (!hideAccessories_) {
    if (!titleLabel->attributedText().string().empty()) height += std::ceil(titleLabel->sizeThatFits({width, 100}).height) + 4;
    if (!feedbackTextView->attributedText().string().empty())
      height += std::ceil(feedbackTextView->sizeThatFits({width, 10000}).height) + 8;
  }
  return height;
}

// Wrapped text has no height until a width is known, so a host that sizes this view by its
// intrinsic size has to set the width first and again whenever it changes.
void VMMessageTranscriptView::setPreferredLayoutWidth(double width) {
  if (width == preferredLayoutWidth_) return;
  preferredLayoutWidth_ = width;
  invalidateIntrinsicContentSize();
}

ui::CGSize VMMessageTranscriptView::intrinsicContentSize() const {
  // Without a width the base class answers, since measuring at zero would mean nothing.
  if (preferredLayoutWidth_ <= 0) return UIView::intrinsicContentSize();
  return {ui::UIViewNoIntrinsicMetric, preferredHeight(preferredLayoutWidth_)};
}

double VMMessageTranscriptView::lastBaselineFromTop() const {
  const double w = preferredLayoutWidth_;
  if (w <= 0) return UIView::lastBaselineFromTop();
  // Where layoutSubviews puts the feedback line at this width.
  double y = 12;
  if (!hideAccessories_ && !titleLabel->attributedText().string().empty()) y += std::ceil(titleLabel->sizeThatFits({w, 100}).height) + 4;
  y += std::ceil(textLabel->sizeThatFits({w, 10000}).height) + 8;
  // With no feedback line the bottom of the view stands in for the baseline, including the 12
  // points under the text.
  if (hideAccessories_ || feedbackTextView->attributedText().string().empty()) return preferredHeight(w);
  // The same rounding and clamp as the frame in layoutSubviews(), so that the line breaks here as
  // it does on screen. With a title of 20 and a text of 40, the line starts at 12 + 24 + 48 = 84.
  const double lineWidth = std::min(w, std::ceil(feedbackTextView->sizeThatFits({w, 10000}).width));
  return y + feedbackTextView->baselinesAtWidth(lineWidth).second;
}

void VMMessageTranscriptView::layoutSubviews() {
  const double w = bounds().size.width;
  double y = 12;
  // Without accessories the text hangs from the top; with them, under the title, and the
  // feedback line closes the view.
  if (!hideAccessories_ && !titleLabel->attributedText().string().empty()) {
    const double h = std::ceil(titleLabel->sizeThatFits({w, 100}).height);
    titleLabel->setFrame({{0, y}, {w, h}});
    y += h + 4;
  }
  const double textHeight = std::ceil(textLabel->sizeThatFits({w, 10000}).height);
  textLabel->setFrame({{0, y}, {w, textHeight}});
  y += textHeight + 8;
  if (!hideAccessories_) {
    // Centres the line by its own width: 180 points in 300 start at 60. A line wider than the view
    // starts at 0 and is cut to the view's width.
    const auto size = feedbackTextView->sizeThatFits({w, 10000});
    feedbackTextView->setFrame({{std::max(0.0, (w - size.width) / 2), y}, {std::min(w, std::ceil(size.width)), std::ceil(size.height)}});
  }
}

// ---- The stack -----------------------------------------------------------------------------

VMMessageView::VMMessageView() {
  headerView = std::make_shared<VMMessageHeaderView>();
  addSubview(headerView);
  setPlayerControlsView(std::make_shared<VMPlayerControlsView>());
  transcriptSeparatorView = std::make_shared<ui::UIView>();
  transcriptSeparatorView->setBackgroundColor(ui::UIColor::systemMidGrayColor());
  // Hidden by hand here, as is the transcript, because setShouldDisplayTranscript() touches the
  // two views only when its value changes.
  transcriptSeparatorView->setHidden(true);
  transcriptSeparatorView->setUserInteractionEnabled(false);
  addSubview(transcriptSeparatorView);
  transcriptView = std::make_shared<VMMessageTranscriptView>();
  // Alone on its screen the message shows its text only, no title or feedback line.
  transcriptView->setHideAccessoryViews(true);
  transcriptView->setHidden(true);
  addSubview(transcriptView);
}

// Swaps the controls, taking the old ones off the screen first so that two sets never overlap.
// Null is allowed: layoutSubviews() then skips the 50 points the controls would take.
void VMMessageView::setPlayerControlsView(std::shared_ptr<VMPlayerControlsView> view) {
  if (view == controls_) return;
  if (controls_ && controls_->superview()) controls_->removeFromSuperview();
  controls_ = std::move(view);
  if (controls_) addSubview(controls_);
  setNeedsLayout();
}

void VMMessageView::setShouldDisplayTranscript(bool shown) {
  if (shown == showsTranscript_) return;
  showsTranscript_ = shown;
  transcriptSeparatorView->setHidden(!shown);
  transcriptView->setHidden(!shown);
  setNeedsLayout();
}

void VMMessageView::layoutSubviews() {
  const double w = bounds().size.width;
  const double h = headerView->preferredHeight();
  headerView->setFrame({{kMargin, 0}, {std::max(0.0, w - 2 * kMargin), h}});
  // Called directly, as for the controls and the transcript, so that the children are placed in
  // this same pass with the frame just set.
  headerView->layoutSubviews();
  // The controls hang from the date's first baseline.
  double y = headerView->dateFirstBaseline() + std::ceil(ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(kPlayerTop));
  if (controls_) {
    // Left and right margins differ: a width of 375 leaves 375 - 20 - 16 = 339 for the controls,
    // against 335 for the header.
    controls_->setFrame({{kMargin, y}, {std::max(0.0, w - kMargin - kControlsTrailing), 50}});
    controls_->layoutSubviews();
    y += 50;
  }
  y += std::ceil(ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(kSeparatorTop));
  // Without a transcript the stack ends below the controls; with one the line hangs there
  // and the transcript fills the rest.
  transcriptSeparatorView->setFrame({{0, y}, {w, 0.5}});
  const double tw = std::max(0.0, w - 2 * kMargin);
  // Takes the larger of what the text needs and what is left. In a height of 600 with the line at
  // 200, 399.5 remain; a text needing 500 gets 500 and runs past the bottom instead of being cut.
  transcriptView->setFrame({{kMargin, y + 0.5}, {tw, std::max(transcriptView->preferredHeight(tw), bounds().size.height - y - 0.5)}});
  transcriptView->layoutSubviews();
}

// ---- The controller ------------------------------------------------------------------------

const std::shared_ptr<VMPlayerController>& VMViewController::playerController() const {
  // The method returns a reference, so the null pointer has to live somewhere lasting; a temporary
  // would be gone once the call returns.
  static const std::shared_ptr<VMPlayerController> none;
  return none;
}

const std::shared_ptr<VMPlayerControlsView>& VMViewController::playerControlsView() const {
  static const std::shared_ptr<VMPlayerControlsView> none;
  return none;
}

VMMessageViewController::VMMessageViewController(std::shared_ptr<VMVoicemailManager> manager) : VMViewController(std::move(manager)) {
  commonInit();
  auto& center = ui::NSNotificationCenter::defaultCenter();
  for (const char* name : {"CNContactStoreDidChangeNotification", ui::UIContentSizeCategoryDidChangeNotification,
                           "NSCurrentLocaleDidChangeNotification", "NSSystemTimeZoneDidChangeNotification"}) {
    // Contacts, text size, locale and time zone can each change what is on screen without the
    // message changing. A notice that arrives before loadView() is harmless, as reloadData()
    // returns early without a message view.
    observers_.push_back(center.addObserverForName(name, nullptr, [this](const ui::NSNotification& n) {
      uiLog().info("%@ is handling <%@>", className(), n.name);
      reloadData();
    }));
  }
}

VMMessageViewController::~VMMessageViewController() {
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // The callbacks capture this object, so they have to leave the centre before it is destroyed.
  for (auto token : observers_) center.removeObserver(token);
  if (voicemailsObserver_) center.removeObserver(voicemailsObserver_);
}

void VMMessageViewController::loadView() {
  VMViewController::loadView();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  messageView_ = std::make_shared<VMMessageView>();
  // The controller's own controls, driven by its player, replace the ones the view made.
  messageView_->setPlayerControlsView(controls_.playerControlsView());
  messageView_->setFrame(view()->bounds());
  // Keeps the message view as large as its parent when the parent is resized.
  messageView_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  view()->addSubview(messageView_);
}

void VMMessageViewController::viewDidLoad() {
  VMViewController::viewDidLoad();
  // Draws a message set before the view was loaded, when reloadData() could do nothing.
  if (message_) reloadData();
}

void VMMessageViewController::setVoicemailMessage(std::optional<VMMessage> message) {
  // Equal means both absent, or the same identifier, flags and audio file. Other fields are not
  // compared, so a difference in those alone does not replace the stored message.
  const bool same = message.has_value() == message_.has_value() &&
                    (!message || (message->identifier == message_->identifier && message->flags == message_->flags &&
                                  message->dataURL == message_->dataURL));
  if (same) return;
  uiLog().info("Setting voicemail message (%lld).", message ? static_cast<long long>(message->identifier) : -1LL);
  message_ = std::move(message);
  ++taken_;
  auto& center = ui::NSNotificationCenter::defaultCenter();
  if (message_) {
    // Registered once and kept while there is a message. The callback reads message_ when it runs,
    // so switching to another message needs no new registration.
    if (!voicemailsObserver_) {
      voicemailsObserver_ = center.addObserverForName(kVMVoicemailsChangedNotification, nullptr, [this](const ui::NSNotification& n) {
        uiLog().info("%@ is handling <%@>", className(), n.name);
        if (!message_) return;
        // The notice carries the identifiers of the changed messages. One without that list, or
        // without this message in it, is ignored; otherwise the message is fetched again from the
        // manager.
        const platform::Array* changed = n.userInfo.get(kVMVoicemailFlagsChangedKey).asArray();
        if (!changed) return;
        const bool named = std::any_of(changed->begin(), changed->end(),
                                       [&](const platform::Value& v) { return v.int64Value() == message_->identifier; });
        if (!named) return;
        // A message the manager no longer has is gone: the screen shows it no more.
        auto fresh = manager() ? manager()->voicemailWithIdentifier(message_->identifier) : std::nullopt;
        setVoicemailMessage(fresh);
        // A vanished message needs its texts cleared at once, since setVoicemailMessage() changes
        // only the stored message and the player's file.
        if (!fresh) reloadData();
      });
    }
    controls_.setURL(message_->dataURL);
  } else {
    // Without a message there is nothing to watch. The zero marks the observer as absent, so the
    // next message registers a new one, and the empty URL stops the player and disables the play
    // button.
    if (voicemailsObserver_) center.removeObserver(voicemailsObserver_);
    voicemailsObserver_ = 0;
    controls_.setURL({});
  }
}

void VMMessageViewController::reloadData() {
  // Messages and notices may arrive before loadView() has made the message view.
  if (!messageView_) return;
  uiLog().info("Reloading view (%@) with message (%lld).", messageView_->className(),
               message_ ? static_cast<long long>(message_->identifier) : -1LL);
  auto& header = *messageView_->headerView;
  // The names come from the manager, so the header needs it as well as the message; lacking
  // either, the lines are blanked so that no earlier caller stays on screen.
  if (message_ && manager()) {
    header.headlineLabel->setText(manager()->displayName(*message_));
    header.subheadlineLabel->setText(manager()->displayLabel(*message_));
    // The current time is read at each reload, so today turns into yesterday at the first reload
    // after the day changes, not by itself.
    header.dateLabel->setText(VMLongRelativeDateText(message_->date, platform::Date::now().unixTime()));
  } else {
    header.headlineLabel->setText("");
    header.subheadlineLabel->setText("");
    header.dateLabel->setText("");
  }
  const bool transcript = message_ && !message_->transcript.empty();
  // A new model each time, since the transcript view ignores one it already has. Without a
  // transcript the old model stays in the view, which the next call hides.
  if (transcript) messageView_->transcriptView->setViewModel(std::make_shared<VMMessageTranscriptViewModel>(*message_));
  messageView_->setShouldDisplayTranscript(transcript);
  // Needed even when the transcript was already showing: setShouldDisplayTranscript() then does
  // nothing, yet a text of another length needs a new frame.
  messageView_->setNeedsLayout();
  messageView_->layoutIfNeeded();
}

}  // namespace dralven::vm
