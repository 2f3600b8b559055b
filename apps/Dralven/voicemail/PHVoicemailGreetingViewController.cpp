/*
 * Drives the greeting screen: two choice rows, a slider or progress row and a row of buttons, all
 * made once in viewDidLoad and driven from the greeting model. Taps go to the model, which answers
 * through its delegate calls; the state change handler maps each state onto the prompt, the
 * buttons and the cells. selectedGreetingType_ holds the choice Save will send, and
 * hasRecordedNewGreeting_ remembers that there is something new to save. Cancel, a finished save
 * and the app leaving the foreground all end in finished(), which tells the greeting delegate
 * once.
 */
#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"

#include <cstdio>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UIActivityIndicatorView.h"

namespace dralven {

namespace ui = platform::ui;
using platform::Error;

namespace {

std::string screenText(const char* key) { return DVLocalizedString(key, "Voicemail", ""); }

void screenAssert(const std::string& what) { PHDefaultLog().error("** TUAssertion failure: %@", what); }

// The run's story: what the screen did, one line each.
void greetingSay(const std::string& line) {
  std::printf("greeting: %s\n", line.c_str());
  std::fflush(stdout);
}

// The state travels as a plain 64-bit integer, so a value outside the enum is possible and prints
// as "other".
const char* greetingStateName(std::int64_t state) {
  switch (state) {
    case PHVoicemailGreetingStateUnknown: return "unknown";
    case PHVoicemailGreetingStateFetching: return "fetching";
    case PHVoicemailGreetingStateDefault: return "default";
    case PHVoicemailGreetingStateCustom: return "custom";
    case PHVoicemailGreetingStatePlaying: return "playing";
    case PHVoicemailGreetingStateRecording: return "recording";
    case PHVoicemailGreetingStateSaving: return "saving";
    default: return "other";
  }
}

}  // namespace

PHVoicemailGreetingViewController::PHVoicemailGreetingViewController(std::shared_ptr<PHVoicemailGreetingStore> store, DVAppServices services,
                                                                     bool presentedFromSetup)
    : UITableViewController(ui::UITableViewStyle::Grouped), store_(std::move(store)), services_(std::move(services)), presentedFromSetup_(presentedFromSetup) {
  // The block captures a bare this, so the destructor has to remove the token. It is registered
  // before the view is loaded, which is why handleDeactivation tests model_ first.
  deactivationToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPhoneApplicationDeactivatedNotification, nullptr, [this](const ui::NSNotification&) { handleDeactivation(); });
}

// The model and the playback cell point back at this screen without owning it, and another owner
// may keep either alive longer, so both pointers are cleared here. Both objects are null when the
// view was never loaded.
PHVoicemailGreetingViewController::~PHVoicemailGreetingViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(deactivationToken_);
  if (model_) model_->setDelegate(nullptr);
  if (playbackCell_) playbackCell_->delegate = nullptr;
}

void PHVoicemailGreetingViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  tableView().rowHeight = ui::UITableViewAutomaticDimension;
  tableView().setAccessibilityIdentifier("greeting.table");
  setTitle(screenText("GREETING"));
  navigationItem().setTitle(screenText("GREETING"));
  // Kept in a member as well as on the bar, because setSaveEnabled sets this same item again when
  // the bar has to be refreshed.
  cancelItem_ = std::make_shared<ui::UIBarButtonItem>(DVLocalizedString("CANCEL", "General", ""), ui::UIBarButtonItemStyle::Plain,
                                                      [this](ui::UIBarButtonItem&) { cancelButtonTapped(); });
  cancelItem_->accessibilityIdentifier = "greeting.cancel";
  saveItem_ = std::make_shared<ui::UIBarButtonItem>(screenText(presentedFromSetup_ ? "DONE" : "SAVE"), ui::UIBarButtonItemStyle::Done,
                                                    [this](ui::UIBarButtonItem&) { saveButtonTapped(); });
  saveItem_->accessibilityIdentifier = "greeting.save";
  auto spinner = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
  spinner->setAccessibilityIdentifier("greeting.fetching");
  spinner->startAnimating();
  // Made ahead and kept, so that Fetching only swaps one item for another; setRightButton tells
  // the two apart by pointer.
  progressItem_ = std::make_shared<ui::UIBarButtonItem>(spinner);
  progressItem_->accessibilityIdentifier = "greeting.fetching";
  // Shown from set-up the button is live at once, so the user can go on without changing anything;
  // elsewhere it waits for a choice that can be saved.
  saveItem_->setEnabled(presentedFromSetup_);
  navigationItem().setLeftBarButtonItem(cancelItem_);
  navigationItem().setRightBarButtonItem(saveItem_);
  navigationItem().setHidesBackButton(true);
  setPrompt("GREETING_PROMPT");

  for (long row = 0; row < 2; ++row) {
    // These two rows are never dequeued: selectCell and the selection callbacks write checkmarks
    // to them directly, so they must exist before the table or the model asks for a row.
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, kSelectionCellIdentifier);
    cell->textLabel()->setText(titleForCellAtIndexPath({0, row}));
    cell->setAccessibilityIdentifier(row == 0 ? "greeting.default" : "greeting.custom");
    selectionCells_[row] = cell;
  }
  sliderCell_ = std::make_shared<PHVoicemailGreetingSliderCell>(ui::UITableViewCellStyle::Default, PHVoicemailGreetingSliderCell::reuseIdentifier(),
                                                               services_.voicemailPlayer);
  sliderCell_->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  playbackCell_ = std::make_shared<PHVoicemailGreetingPlaybackCell>(ui::UITableViewCellStyle::Default, kPlaybackCellIdentifier);
  playbackCell_->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  playbackCell_->delegate = this;

  // The model comes last and its delegate is set before the fetch. The Fetching state then reaches
  // the screen, and its handler finds the cells and bar items it uses without testing them.
  model_ = PHVoicemailGreetingModel::create(store_, services_.voicemailPlayer);
  model_->setDelegate(this);
  model_->fetchGreeting();
}

void PHVoicemailGreetingViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  // The mailbox's state is compared with the model's Custom value, 3; any other value checks the
  // Default row until the fetch tells more.
  selectCell({0, model_ && model_->mailboxGreetingState() == PHVoicemailGreetingStateCustom ? 1L : 0L});
}

std::string PHVoicemailGreetingViewController::titleForCellAtIndexPath(ui::NSIndexPath path) const {
  if (path.section != 0) return "";
  return screenText(path.row == 0 ? "DEFAULT_GREETING_TITLE" : "CUSTOM_GREETING_TITLE");
}

// Serves the kept cells by position. A path outside the two sections of two rows is logged and
// gets an empty cell, so the table still receives one.
std::shared_ptr<ui::UITableViewCell> PHVoicemailGreetingViewController::tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  if (path.section == 0 && (path.row == 0 || path.row == 1)) return selectionCells_[path.row];
  if (path.section == 1 && path.row == 0) return sliderCell_;
  if (path.section == 1 && path.row == 1) return playbackCell_;
  screenAssert("Asked for table view cell at index path with section " + std::to_string(path.section) + " row " + std::to_string(path.row) +
             ", which is invalid");
  return std::make_shared<ui::UITableViewCell>();
}

// The choice rows grow with the user's body text size from a base of 43 points; the slider row
// stays at 43 and the buttons row gives its own height.
std::optional<double> PHVoicemailGreetingViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  if (path.section == 0) return ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(43);
  if (path.row == 0) return 43.0;
  return PHVoicemailGreetingPlaybackCell::rowHeight();
}

std::shared_ptr<PHVoicemailGreetingSliderCell> PHVoicemailGreetingViewController::sliderCell() const { return sliderCell_; }
std::shared_ptr<PHVoicemailGreetingPlaybackCell> PHVoicemailGreetingViewController::playbackControlsCell() const { return playbackCell_; }

// Returning no path refuses the selection, so the slider and button rows cannot be chosen. For a
// choice row both checkmarks are cleared here and tableViewDidSelectRowAtIndexPath sets the new
// one, which keeps at most one row checked.
std::optional<ui::NSIndexPath> PHVoicemailGreetingViewController::tableViewWillSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  if (path.section != 0) return std::nullopt;
  if (auto selected = table.indexPathForSelectedRow(); selected && selected->section == 0 && selected->row >= 0 && selected->row < 2)
    selectionCells_[selected->row]->accessoryType = ui::UITableViewCellAccessoryType::None;
  for (auto& cell : selectionCells_) cell->accessoryType = ui::UITableViewCellAccessoryType::None;
  return path;
}

// Turns a chosen row into the type Save will send. The range test guards the two-entry
// selectionCells_ array.
void PHVoicemailGreetingViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  if (path.section != 0 || path.row < 0 || path.row > 1) return;
  // The checkmark shows the choice, not the table's selection, so the row is deselected as soon as
  // it is picked.
  table.deselectRowAtIndexPath(path, true);
  selectionCells_[path.row]->accessoryType = ui::UITableViewCellAccessoryType::Checkmark;
  selectionCells_[path.row]->setNeedsDisplay();
  const std::int64_t state = model_->greetingState();
  if (path.row == 1) {
    selectedGreetingType_ = kVMVoicemailGreetingTypeCustom;
    // Choosing Custom opens the buttons row but leaves Play and the slider off; the Custom case of
    // the state handler sets those two after it has chosen the row.
    setPlaybackCellEnabled(true);
    setSliderCellEnabled(false);
    setPlayStopEnabled(false);
    // A recording of this screen can be saved whichever state it left the model in.
    setSaveEnabled(hasRecordedNewGreeting_ || presentedFromSetup_);
  } else {
    selectedGreetingType_ = kVMVoicemailGreetingTypeDefault;
    setSliderCellEnabled(false);
    setPlaybackCellEnabled(false);
    // Saving the default only changes something over a custom greeting: in state Custom (3) Save
    // comes on, in state Default (2) it stays off unless the screen came from set-up.
    setSaveEnabled(state == PHVoicemailGreetingStateCustom || presentedFromSetup_);
  }
}

// Chooses a row from code through the same two callbacks a tap uses, so the type, the checkmark
// and the buttons cannot drift apart.
void PHVoicemailGreetingViewController::selectCell(ui::NSIndexPath path) {
  if (!isViewLoaded() || path.section != 0 || path.row < 0 || path.row > 1) return;
  auto& table = tableView();
  // Both tests are needed: selectedGreetingType_ starts as the default type with no row checked,
  // so the first call for row 0 must still go through to set the checkmark.
  if (selectedGreetingType_ == (path.row == 1 ? kVMVoicemailGreetingTypeCustom : kVMVoicemailGreetingTypeDefault) &&
      selectionCells_[path.row]->accessoryType == ui::UITableViewCellAccessoryType::Checkmark)
    return;  // already chosen
  auto& cell = *selectionCells_[path.row];
  // The highlight is switched off while the row is chosen from code and restored at the end, so
  // the row does not flash as if touched.
  cell.selectionStyle = ui::UITableViewCellSelectionStyle::None;
  if (tableViewWillSelectRowAtIndexPath(table, path)) {
    table.selectRowAtIndexPath(path, true, ui::UITableViewScrollPosition::None);
    tableViewDidSelectRowAtIndexPath(table, path);
  }
  cell.selectionStyle = ui::UITableViewCellSelectionStyle::Default;
}

void PHVoicemailGreetingViewController::setRightButton(const std::shared_ptr<ui::UIBarButtonItem>& item) {
  if (navigationItem().rightBarButtonItem() == item) return;
  navigationItem().setRightBarButtonItem(item);
}

// Does nothing before viewDidLoad has made the item, or when the value is already right, so
// repeated calls from the state handler do not rebuild the bar.
void PHVoicemailGreetingViewController::setSaveEnabled(bool enabled) {
  if (!saveItem_ || saveItem_->isEnabled() == enabled) return;
  saveItem_->setEnabled(enabled);
  // The bar makes its buttons from the items when they are set: set them again, once the
  // touch that may have brought this change is over.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // The screen may be gone when the block runs, hence the weak pointer. The right item is read at
  // that moment, so a spinner put up meanwhile is set again as it is and not replaced by Save.
  platform::dispatch::Queue::main()->async([weak] {
    auto self = std::dynamic_pointer_cast<PHVoicemailGreetingViewController>(weak.lock());
    if (!self) return;
    auto right = self->navigationItem().rightBarButtonItem();
    self->navigationItem().setRightBarButtonItem(right);
    self->navigationItem().setLeftBarButtonItem(self->cancelItem_);
  });
}

void PHVoicemailGreetingViewController::setPrompt(const char* key) { navigationItem().prompt = screenText(key); }

void PHVoicemailGreetingViewController::setTableEnabled(bool enabled) { tableView().setUserInteractionEnabled(enabled); }
void PHVoicemailGreetingViewController::setPlaybackCellEnabled(bool enabled) { playbackCell_->setEnabled(enabled); }
void PHVoicemailGreetingViewController::setSliderCellEnabled(bool enabled) { sliderCell_->setEnabled(enabled); }
void PHVoicemailGreetingViewController::setPlayStopEnabled(bool enabled) { playbackCell_->playStopButton->setEnabled(enabled); }

// Plays only from Custom; in any other state the tap becomes a pause, which is how the same button
// serves as Stop.
void PHVoicemailGreetingViewController::playStopButtonTapped() {
  if (model_->greetingState() == PHVoicemailGreetingStateCustom) {
    // Greetings are heard on the speaker, as callers will hear them: picked first, so that
    // the start does not wait for the phone at the ear.
    services_.audioDeviceController->pickSpeakerRoute();
    model_->playGreeting();
    greetingSay("playing the greeting through the voicemail player");
  } else {
    model_->pauseGreeting();
  }
}

// Record works from Default or Custom and stops from Recording. In the other states, such as
// Playing or Saving, a tap does nothing.
void PHVoicemailGreetingViewController::recordStopButtonTapped() {
  const std::int64_t state = model_->greetingState();
  if (state == PHVoicemailGreetingStateRecording) {
    model_->stopRecording();
  } else if (state == PHVoicemailGreetingStateDefault || state == PHVoicemailGreetingStateCustom) {
    // Save goes off before the recording starts, so a half-made greeting cannot be sent.
    // voicemailGreetingDidFinishRecording turns it on again, as does a failure when an earlier
    // recording of this screen exists.
    setSaveEnabled(false);
    model_->startRecording();
    // The state is read again because a start can fail; only a recording that really began is
    // printed.
    if (model_->greetingState() == PHVoicemailGreetingStateRecording) greetingSay("recording from the microphone");
  }
}

// Also reached through save(), which no bar button guards, so the enabled state is tested here.
// Save is turned off before the request, which keeps a second tap from sending twice.
void PHVoicemailGreetingViewController::saveButtonTapped() {
  if (!saveItem_->isEnabled()) return;
  setSaveEnabled(false);
  if (model_->greetingState() == PHVoicemailGreetingStatePlaying) model_->pauseGreeting();
  model_->saveGreeting(selectedGreetingType_);
}

// Without a model the state counts as Unknown, so neither branch touches the null pointer and the
// screen still closes.
void PHVoicemailGreetingViewController::cancelButtonTapped() {
  const std::int64_t state = model_ ? model_->greetingState() : PHVoicemailGreetingStateUnknown;
  if (state == PHVoicemailGreetingStatePlaying) model_->pauseGreeting();
  else if (state == PHVoicemailGreetingStateRecording) model_->stopRecording();
  // A save under way stands or fails alone: leaving sends nothing more.
  finished();
}

// Leaves the screen when the app goes to the background. With no model the view was never loaded,
// so there is no audio to end and the delegate is not told.
void PHVoicemailGreetingViewController::handleDeactivation() {
  PHDefaultLog().log("%@ is handling <%@>", className(), std::string(kPhoneApplicationDeactivatedNotification));
  if (!model_) return;
  if (model_->greetingState() == PHVoicemailGreetingStatePlaying) model_->pauseGreeting();
  if (model_->greetingState() == PHVoicemailGreetingStateRecording) model_->stopRecording();
  finished();
}

// Several ways out can meet, as when Cancel is tapped during a save and the save then succeeds.
// finished_ lets only the first through and is never reset, so a screen object serves one showing.
void PHVoicemailGreetingViewController::finished() {
  if (finished_) return;
  finished_ = true;
  if (greetingDelegate) greetingDelegate->voicemailGreetingViewControllerFinished(*this);
}

// First undoes what an earlier state may have switched off, then each case switches off only what
// it needs. Going from Fetching to Custom, these lines free the table and replace the spinner with
// Save, so the Custom case need not.
void PHVoicemailGreetingViewController::voicemailGreetingAudioControllerDidChangeState(std::int64_t state) {
  greetingSay(std::string("the greeting is ") + greetingStateName(state));
  setTableEnabled(true);
  tableView().allowsSelection = true;
  setRightButton(saveItem_);
  switch (state) {
    case PHVoicemailGreetingStateFetching:
      setTableEnabled(false);
      sliderCell_->showProgressView();
      setRightButton(progressItem_);
      setPrompt("RETRIEVING_GREETING");
      setPlayStopEnabled(false);
      playbackCell_->recordStopButton->setEnabled(false);
      break;
    // Reached after a fetch, a finished or paused playback and a new recording. Recording is
    // offered in each case, playing only when the model says the greeting exists.
    case PHVoicemailGreetingStateCustom: {
      sliderCell_->showTimelineSlider();
      setPlaybackCellEnabled(true);
      const bool exists = model_->greetingExists();
      setSliderCellEnabled(exists);
      setPlayStopEnabled(exists);
      playbackCell_->playStopButton->setTitle(screenText("PLAY"), ui::UIControlStateNormal);
      playbackCell_->recordStopButton->setTitle(screenText("RECORD"), ui::UIControlStateNormal);
      playbackCell_->recordStopButton->setEnabled(true);
      // This may run tableViewDidSelectRowAtIndexPath, which turns Play and the slider off, or
      // return early when Custom is already checked. Setting both again afterwards gives one
      // result for both paths.
      selectCell({0, 1});
      // Chosen in code, the row leaves the button as it was: Play follows the greeting.
      setPlayStopEnabled(exists);
      setSliderCellEnabled(exists);
      setPrompt("GREETING_PROMPT");
      break;
    }
    case PHVoicemailGreetingStatePlaying:
      sliderCell_->showTimelineSlider();
      // The choice is frozen while the greeting plays, and recording is barred; the play button,
      // now titled STOP, is the control left in that row.
      tableView().allowsSelection = false;
      playbackCell_->playStopButton->setTitle(screenText("STOP"), ui::UIControlStateNormal);
      playbackCell_->recordStopButton->setEnabled(false);
      break;
    // Play is barred and the bar shows progress, while the record button turns into STOP. The
    // choice cannot change under the recording.
    case PHVoicemailGreetingStateRecording:
      sliderCell_->showProgressView();
      tableView().allowsSelection = false;
      playbackCell_->playStopButton->setTitle(screenText("PLAY"), ui::UIControlStateNormal);
      setPlayStopEnabled(false);
      playbackCell_->recordStopButton->setTitle(screenText("STOP"), ui::UIControlStateNormal);
      break;
    case PHVoicemailGreetingStateSaving:
      setPrompt("SAVING_GREETING");
      // Every row is out of reach while the save runs; the next state change opens the table again
      // at the top of this method.
      setTableEnabled(false);
      break;
    case PHVoicemailGreetingStateUnknown:
    case PHVoicemailGreetingStateDefault:
      setPrompt("GREETING_PROMPT");
      sliderCell_->showProgressView();
      setSliderCellEnabled(false);
      setPlaybackCellEnabled(false);
      // Ends on the Default row, so after a failed save or recording the checkmark agrees with the
      // state the model fell back to.
      selectCell({0, 0});
      break;
    default:
      break;
  }
}

// Each failure is printed, but an alert is put up only when nothing else is presented, so two
// failures in a row do not stack.
void PHVoicemailGreetingViewController::voicemailGreetingFailedWithError(const Error& error) {
  const std::string reason = error.userInfo()[kPHLocalizedFailureReasonKey].stringValue();
  greetingSay("alert: " + error.localizedDescription() + ": " + reason);
  if (!presentedViewController()) {
    auto alert = ui::UIAlertController::alertControllerWithTitle(error.localizedDescription(), reason, ui::UIAlertControllerStyle::Alert);
    alert->addAction(ui::UIAlertAction::actionWithTitle(DVLocalizedString("OK", "General", ""), ui::UIAlertActionStyle::Cancel));
    presentViewController(alert, true);
  }
  // Saving and recording both turn Save off beforehand; with a recording from this screen it comes
  // back on after a failure and can be pressed again.
  if (hasRecordedNewGreeting_) setSaveEnabled(true);
}

void PHVoicemailGreetingViewController::voicemailGreetingRecordingProgressChanged(double fraction) {
  sliderCell_->progressView()->setProgress(static_cast<float>(fraction));
}

void PHVoicemailGreetingViewController::voicemailGreetingPlayingProgressChanged(double seconds) {
  sliderCell_->timelineSlider()->setElapsedTime(seconds);
}

void PHVoicemailGreetingViewController::voicemailGreetingDurationChanged(double seconds) {
  sliderCell_->timelineSlider()->setDuration(seconds);
}

void PHVoicemailGreetingViewController::voicemailGreetingDidFinishRecording() {
  setSaveEnabled(true);
  // Must be set before the model goes on to Custom: choosing the row there works out Save from
  // this flag and would otherwise turn it off again.
  hasRecordedNewGreeting_ = true;
}

void PHVoicemailGreetingViewController::voicemailGreetingDidSave() { finished(); }

}  // namespace dralven
