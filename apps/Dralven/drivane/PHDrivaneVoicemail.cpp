/*
 * Shows the phone's voicemail inbox on the car screen and plays single messages from it. The
 * manager stores no messages: it asks its source for the voicemail tab on each lookup and reads
 * that tab's model and player. Model changes arrive as one notification and leave as another,
 * which the list answers by reloading its table and badge. A chosen row or a posted link leads to
 * openPlayer(), which pushes a screen holding its own copy of the message. The player behind that
 * screen is shared with the phone, so URLs are compared before times are shown or playback is
 * moved.
 */
#include "apps/Dralven/drivane/PHDrivaneVoicemail.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneBadge.h"
#include "apps/Dralven/drivane/PHDrivaneManager.h"
#include "apps/Dralven/voicemail/PHVoicemailNavigationController.h"
#include "platform/telephony/CTCallCenter.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

// Flushes after each line, so a reader of piped output sees the event when it happens and not when
// the buffer fills.
void drivaneVoicemailTranscript(const std::string& line) {
  std::printf("car: %s\n", line.c_str());
  std::fflush(stdout);
}

// Gives the buttons of the player screen one look; the caller still sets frame, resizing and
// target, and may replace the colour, as Call Back does. The title is set for the normal state
// only, which is also the state playerChanged() retitles.
std::shared_ptr<ui::UIButton> carButton(const std::string& title, const std::string& id) {
  auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
  b->setBackgroundColor(PHDrivaneBarColor());
  b->setAccessibilityIdentifier(id);
  return b;
}

}  // namespace

bool PHDrivaneVoicemailPlaybackMarksRead(double time, double duration) {
  // The test for a positive duration matters at the start of an empty message: 0 >= 0 * 0.75 is
  // true and would count as played. For a 40 s message the threshold is 30 s, and exactly 30
  // already passes.
  return std::isfinite(time) && std::isfinite(duration) && duration > 0 && time >= duration * 0.75;
}

std::optional<std::string> PHDrivaneTimeText(double seconds) {
  // NaN fails both comparisons, so only the finiteness test stops it. The upper bound of one day
  // also keeps the cast to long below well within range.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 24 * 3600) return std::nullopt;
  // Rounds to the nearest second before splitting, so the carry reaches the minutes: 59.5 becomes
  // 60 and prints "1:00", never "0:60". 65.4 becomes 65 and prints "1:05". Minutes do not roll
  // into hours; 3600 prints "60:00".
  const long whole = static_cast<long>(std::floor(seconds + 0.5));
  const long seconds60 = whole % 60;
  return std::to_string(whole / 60) + (seconds60 < 10 ? ":0" : ":") + std::to_string(seconds60);
}

// ---- manager

PHDrivaneVoicemailManager::PHDrivaneVoicemailManager(TabSource tabSource) : tabSource_(std::move(tabSource)) {}

PHDrivaneVoicemailManager::~PHDrivaneVoicemailManager() {
  if (token_) ui::NSNotificationCenter::defaultCenter().removeObserver(token_);
}

std::shared_ptr<PHDrivaneVoicemailManager> PHDrivaneVoicemailManagerForServices(const DVAppServices& services) {
  // The cast yields null both when the services hold nothing and when they hold another kind of
  // car voicemail. Either way the caller gets a non-null manager, which is why the controllers
  // dereference voicemail_ without a check.
  if (auto manager = std::dynamic_pointer_cast<PHDrivaneVoicemailManager>(services.carVoicemail)) return manager;
  return std::make_shared<PHDrivaneVoicemailManager>();
}

std::shared_ptr<PHVoicemailNavigationController> PHDrivaneVoicemailManager::voicemailTab() const {
  // Asked anew each time and not cached, since the tab may come into being after the manager.
  // Callers take the result once per method and test it for null.
  return tabSource_ ? tabSource_() : nullptr;
}

void PHDrivaneVoicemailManager::startObserving() {
  // Dropping the earlier registration first keeps a second call from relaying each model change
  // twice.
  ui::NSNotificationCenter::defaultCenter().removeObserver(token_);
  // The model posts its changes on the main queue: the car's list hears them there.
  token_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kDVVoicemailControllerMessagesDidChangeNotification, nullptr, [](const ui::NSNotification&) {
        // The relay carries no payload: a listener has to read the inbox again through
        // voicemails().
        ui::NSNotificationCenter::defaultCenter().postNotificationName(kPHDrivaneVoicemailManagerChangedNotification);
      });
}

std::shared_ptr<DVVoicemailController> PHDrivaneVoicemailManager::model() const {
  auto tab = voicemailTab();
  return tab ? tab->voicemailController() : nullptr;
}

std::shared_ptr<vm::VMPlayerController> PHDrivaneVoicemailManager::player() const {
  auto tab = voicemailTab();
  return tab ? tab->player() : nullptr;
}

bool PHDrivaneVoicemailManager::isCallnoteAvailable() const {
  auto m = model();
  // True only once a load has finished without an error; a missing tab, a load still under way and
  // a failed load all give false.
  return m && m->loaded() && !m->loadError();
}

std::vector<DVVoicemail> PHDrivaneVoicemailManager::voicemails() const {
  auto m = model();
  if (!m) return {};
  // The result is a snapshot returned by value, so row numbers taken from an earlier call may not
  // fit this one.
  return m->messagesPassingTest([](const DVVoicemail& v) { return v.isInInbox(); });
}

std::optional<DVVoicemail> PHDrivaneVoicemailManager::voicemailWithID(std::int64_t identifier) const {
  auto m = model();
  // Unlike voicemails(), this does not filter by inbox, so it can return a message the list does
  // not show. playVoicemailEvent() tests isInInbox() itself for that reason.
  return m ? m->messageForIdentifier(identifier) : std::nullopt;
}

std::optional<std::string> PHDrivaneVoicemailManager::badgeString() const {
  // The badge comes from a static function of the tab's class, so it needs neither a tab nor a
  // loaded model.
  return PHLocalizedBadgeString(PHVoicemailNavigationController::badge());
}

// ---- list

PHDrivaneVoicemailViewController::PHDrivaneVoicemailViewController(DVAppServices services)
    : services_(std::move(services)), voicemail_(PHDrivaneVoicemailManagerForServices(services_)) {
  // services_ must stay declared before voicemail_ in the class: members are initialized in
  // declaration order, and the initializer of voicemail_ reads services_ after the argument has
  // been moved into it.
  setTitle("Voicemail");
  std::weak_ptr<ui::UIViewController> weak;
  // Registered here and not in viewDidLoad(), so a link is heard even before the list's view has
  // loaded. A notification whose identifier is absent or not an integer is ignored.
  playToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPHDrivaneVoicemailViewControllerPlayVoicemailEventNotification, nullptr, [this](const ui::NSNotification& n) {
        const auto* id = n.userInfo.find(kPHDrivaneVoicemailViewControllerVoicemailIDKey);
        if (id && id->isInteger()) playVoicemailEvent(id->int64Value());
      });
}

PHDrivaneVoicemailViewController::~PHDrivaneVoicemailViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(playToken_);
  // changeToken_ is still 0 if the view never loaded, because only viewDidLoad() registers that
  // observer. Both lambdas hold a bare this, so the registrations must not outlive the controller.
  if (changeToken_) ui::NSNotificationCenter::defaultCenter().removeObserver(changeToken_);
}

void PHDrivaneVoicemailViewController::viewDidLoad() {
  PHDrivaneGenericTableViewController::viewDidLoad();
  table_->separatorInset = {0, 35, 0, 0};
  changeToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPHDrivaneVoicemailManagerChangedNotification, nullptr, [this](const ui::NSNotification&) {
        // Off screen only a flag is set, so several changes in a row cost one reload at the next
        // appearance. The badge can be seen while the list is not, so it is refreshed in both
        // cases.
        if (viewIsInAppearedState()) table_->reloadData();
        else tableViewReloadIsRequiredOnViewWillAppear = true;
        updateBadgeString();
      });
}

std::optional<std::string> PHDrivaneVoicemailViewController::badgeString() const {
  return voicemail_->badgeString();
}

long PHDrivaneVoicemailViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  const auto n = static_cast<long>(voicemail_->voicemails().size());
  // Counting the rows also switches the "No Voicemail" banner, so each reload brings it up to date
  // without a separate call.
  setNoContentBannerShown(n == 0);
  return n;
}

std::shared_ptr<ui::UITableViewCell> PHDrivaneVoicemailViewController::tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  auto cell = std::make_shared<PHDrivaneGenericTableViewCell>(ui::UITableViewCellStyle::Subtitle, "PHDrivaneVoicemailCell");
  auto& manager = *voicemail_;
  // A fresh list for every row: the inbox may have shrunk since the table counted it.
  const auto messages = manager.voicemails();
  // The sign is tested before the cast, since a negative row would turn into a huge unsigned
  // index. A stale row gets a blank cell, because the table needs a cell in any case.
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= messages.size()) return cell;
  const auto& m = messages[static_cast<std::size_t>(p.row)];
  auto model = manager.model();
  const std::string name = model ? model->localizedTitleForMessage(m) : std::string();
  // The bullet marks an unread message. A missing model and an empty title both end in "Unknown",
  // so the row is never nameless.
  cell->textLabel()->setText((m.isRead() ? "" : "\u2022 ") + (name.empty() ? std::string("Unknown") : name));
  cell->detailTextLabel()->setText(m.isDataAvailable() ? (PHDrivaneTimeText(m.duration).value_or("")) : std::string("Downloading"));
  cell->setAccessibilityIdentifier("car.voicemail.row." + std::to_string(p.row));
  return cell;
}

void PHDrivaneVoicemailViewController::programmaticallySelectRowAtIndexPath(ui::NSIndexPath p) {
  PHDefaultLog().log("programmaticallySelectRowAtIndexPath:%ld", p.row);
  const auto messages = voicemail_->voicemails();
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= messages.size()) return;
  const auto& m = messages[static_cast<std::size_t>(p.row)];
  // A row whose audio has not arrived is listed as "Downloading" but cannot be opened, since the
  // player screen starts dataURL as soon as it appears.
  if (!m.isDataAvailable()) {
    PHDefaultLog().log("Did not select voicemail as it was still pending %ld", static_cast<long>(m.identifier));
    return;
  }
  openPlayer(m, true);
}

void PHDrivaneVoicemailViewController::openPlayer(const DVVoicemail& message, bool animated) {
  auto* nav = services_.carNavigationController();
  if (!nav) return;
  // The player screen takes the message by value, so it keeps working if the inbox changes or
  // drops the message while the screen is open.
  nav->pushViewController(std::make_shared<PHDrivaneVoicemailPlayerViewController>(message, services_), animated);
}

void PHDrivaneVoicemailViewController::playVoicemailEvent(std::int64_t identifier) {
  // The list is brought forward before the identifier is looked at, so a link with -1 or an
  // unknown identifier still ends on this list. It happens only when the direct parent is a tab
  // bar controller.
  if (auto* tabs = dynamic_cast<ui::UITabBarController*>(parentViewController())) tabs->setSelectedViewController(this);
  if (identifier == -1) return;
  auto m = voicemail_->voicemailWithID(identifier);
  if (!m || !m->isInInbox()) {
    drivaneVoicemailTranscript("voicemail link names no message of the inbox");
    return;
  }
  drivaneVoicemailTranscript("voicemail link opens message " + std::to_string(identifier));
  // With the audio present the player is pushed without animation. Otherwise the list scrolls to
  // its first row, if it has a table and at least one row; it does not look for the row of the
  // message.
  if (m->isDataAvailable()) openPlayer(*m, false);
  else if (table_ && table_->numberOfRowsInSection(0) > 0) table_->scrollToRowAtIndexPath({0, 0}, ui::UITableViewScrollPosition::Top, false);
}

// ---- player

PHDrivaneVoicemailPlayerViewController::PHDrivaneVoicemailPlayerViewController(DVVoicemail message, const DVAppServices& services)
    : voicemail_(PHDrivaneVoicemailManagerForServices(services)), message_(std::move(message)) {
  setTitle("Voicemail");
}

PHDrivaneVoicemailPlayerViewController::~PHDrivaneVoicemailPlayerViewController() {
  // The observer sits on the shared player, which can live longer than this screen, so it is taken
  // off here. A token of 0 means viewDidAppear() never registered one.
  if (auto player = voicemail_->player(); player && playerToken_) player->removeObserver(playerToken_);
}

void PHDrivaneVoicemailPlayerViewController::loadView() {
  // Laid out for a width of 400: three buttons of 100 with gaps of 10 and margins of 40 fill it
  // exactly. The resizing masks stretch the labels and the bar and let the buttons keep their size
  // at other widths.
  auto root = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 400, 240});
  root->setBackgroundColor(PHDrivaneBackgroundColor());
  auto model = voicemail_->model();
  nameLabel = std::make_shared<ui::UILabel>(ui::CGRect{20, 20, 360, 34});
  nameLabel->setFont(ui::UIFont::boldSystemFontOfSize(24));
  nameLabel->setTextColor(ui::UIColor::whiteColor());
  nameLabel->setTextAlignment(ui::NSTextAlignment::Center);
  nameLabel->setText(model ? model->localizedTitleForMessage(message_) : std::string("Unknown"));
  nameLabel->setAccessibilityIdentifier("car.player.name");
  nameLabel->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth);
  detailLabel = std::make_shared<ui::UILabel>(ui::CGRect{20, 56, 360, 20});
  detailLabel->setTextColor(ui::UIColor::lightGrayColor());
  detailLabel->setTextAlignment(ui::NSTextAlignment::Center);
  detailLabel->setText(model ? model->localizedSubtitleForMessage(message_) : std::string());
  detailLabel->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth);
  progressView = std::make_shared<ui::UIProgressView>();
  progressView->setFrame({70, 96, 260, 4});
  progressView->progressTintColor = PHDrivaneFocusColor();
  progressView->trackTintColor = PHDrivaneBarColor();
  progressView->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth);
  elapsedLabel = std::make_shared<ui::UILabel>(ui::CGRect{10, 86, 56, 22});
  elapsedLabel->setTextColor(ui::UIColor::whiteColor());
  elapsedLabel->setAccessibilityIdentifier("car.player.elapsed");
  remainingLabel = std::make_shared<ui::UILabel>(ui::CGRect{334, 86, 60, 22});
  remainingLabel->setTextColor(ui::UIColor::whiteColor());
  remainingLabel->setAccessibilityIdentifier("car.player.remaining");
  remainingLabel->setAutoresizingMask(ui::UIViewAutoresizingFlexibleLeftMargin);
  rewindButton = carButton("15 s Back", "car.player.rewind");
  rewindButton->setFrame({40, 140, 100, 60});
  rewindButton->setAutoresizingMask(ui::UIViewAutoresizingFlexibleLeftMargin | ui::UIViewAutoresizingFlexibleRightMargin);
  rewindButton->addTarget(this, [this](ui::UIControl&) { rewind(); }, ui::UIControlEventTouchUpInside);
  playPauseButton = carButton("Pause", "car.player.playpause");
  playPauseButton->setFrame({150, 140, 100, 60});
  playPauseButton->setAutoresizingMask(ui::UIViewAutoresizingFlexibleLeftMargin | ui::UIViewAutoresizingFlexibleRightMargin);
  playPauseButton->addTarget(this, [this](ui::UIControl&) { playPause(); }, ui::UIControlEventTouchUpInside);
  callBackButton = carButton("Call Back", "car.player.callback");
  callBackButton->setFrame({260, 140, 100, 60});
  callBackButton->setBackgroundColor(ui::UIColor::colorWithRGBA(0.2, 0.75, 0.35));
  // Without a sender's number there is nothing to dial; callBack() repeats the test because the
  // green key reaches it without this button.
  callBackButton->setEnabled(!message_.senderDestinationID.empty());
  callBackButton->setAutoresizingMask(ui::UIViewAutoresizingFlexibleLeftMargin | ui::UIViewAutoresizingFlexibleRightMargin);
  callBackButton->addTarget(this, [this](ui::UIControl&) { callBack(); }, ui::UIControlEventTouchUpInside);
  for (auto& v : std::vector<std::shared_ptr<ui::UIView>>{nameLabel, detailLabel, progressView, elapsedLabel, remainingLabel, rewindButton,
                                                        playPauseButton, callBackButton})
    root->addSubview(v);
  setView(root);
  // Must come after the views exist. It fills in the times and replaces the initial "Pause" title
  // with "Play" unless this message is already playing.
  playerChanged();
}

void PHDrivaneVoicemailPlayerViewController::viewDidAppear(bool animated) {
  PHDrivaneGenericViewController::viewDidAppear(animated);
  auto player = voicemail_->player();
  // Coming back to this screen does not restart the message; the driver resumes it with Play. If
  // there is no player yet, firstAppearance_ stays true and the next appearance tries again.
  if (!player || !firstAppearance_) return;
  firstAppearance_ = false;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Registered before playURL(), so events raised by the start itself are heard too. The weak
  // pointer is locked before this is used, which makes a call that arrives after the screen is
  // gone do nothing.
  playerToken_ = player->addObserver([weak, this](vm::VMPlayerController&, vm::VMPlayerController::Event) {
    if (weak.lock()) playerChanged();
  });
  player->playURL(message_.dataURL);
  drivaneVoicemailTranscript("player plays the message of " + (nameLabel ? nameLabel->text() : std::string()));
}

void PHDrivaneVoicemailPlayerViewController::viewWillDisappear(bool animated) {
  PHDrivaneGenericViewController::viewWillDisappear(animated);
  // Pauses only its own message; if the phone has meanwhile put another one into the shared
  // player, that one goes on.
  if (auto player = voicemail_->player(); player && player->url() == message_.dataURL) player->pause();
}

void PHDrivaneVoicemailPlayerViewController::playerChanged() {
  auto player = voicemail_->player();
  // While the shared player holds another URL, this screen shows time 0 and the length stored in
  // the message, not the other message's progress. The stored length also serves until the player
  // is ready and knows the real one.
  const bool ours = player && player->url() == message_.dataURL;
  const double time = ours ? player->currentTime() : 0;
  const double duration = ours && player->status() == vm::VMPlayerController::kStatusReady ? player->duration() : message_.duration;
  const auto elapsed = PHDrivaneTimeText(time);
  const auto total = PHDrivaneTimeText(duration);
  // At 12.4 s of 60 s the labels read "0:12" and "-0:48" and the bar stands near 0.21. When the
  // length cannot be shown, both labels are emptied and the bar goes to 0, even if the elapsed
  // time is known.
  if (elapsedLabel) elapsedLabel->setText(total ? elapsed.value_or("") : std::string());
  if (remainingLabel) remainingLabel->setText(total ? "-" + PHDrivaneTimeText(std::max(0.0, duration - time)).value_or("") : std::string());
  if (progressView) progressView->setProgress(total && duration > 0 ? static_cast<float>(std::clamp(time / duration, 0.0, 1.0)) : 0);
  if (playPauseButton) playPauseButton->setTitle(std::string(ours && player->isPlaying() ? "Pause" : "Play"), ui::UIControlStateNormal);
  if (ours && !markedRead_ && PHDrivaneVoicemailPlaybackMarksRead(time, duration)) {
    // Set before the model is called, so a player event raised in the meantime cannot mark the
    // message a second time. It is also set for a message already read, which then skips the
    // model.
    markedRead_ = true;
    if (!message_.isRead()) {
      // The flag goes onto this screen's own copy first, and that copy is what the model receives.
      // The resulting status is dropped, so a failure is neither shown nor retried.
      message_.flags |= platform::telephony::kVMFlagRead;
      if (auto model = voicemail_->model()) model->markMessagesAsRead({message_}, [](platform::Status) {});
      drivaneVoicemailTranscript("player marked the message read");
    }
  }
}

void PHDrivaneVoicemailPlayerViewController::rewind() {
  auto player = voicemail_->player();
  if (!player || player->url() != message_.dataURL) return;
  const double from = player->currentTime();
  // From 40 s this goes to 25 s; from 8 s it goes to 0, not to -7.
  player->seekToTime(std::max(0.0, from - 15));
  drivaneVoicemailTranscript("player goes 15 s back, from " + PHDrivaneTimeText(from).value_or("?") + " to " +
             PHDrivaneTimeText(player->currentTime()).value_or("?"));
  // Refreshes the labels at once, without relying on the seek to raise a player event.
  playerChanged();
}

void PHDrivaneVoicemailPlayerViewController::playPause() {
  auto player = voicemail_->player();
  if (!player) return;
  // If the shared player holds another message, the button starts this one in its place; pause and
  // resume apply only when the URL is already this message's.
  if (player->url() != message_.dataURL) player->playURL(message_.dataURL);
  else if (player->isPlaying()) player->pause();
  else player->play();
  playerChanged();
}

bool PHDrivaneVoicemailPlayerViewController::callBack() {
  // A call back over a call that is up or ringing would put the driver in two calls.
  if (platform::telephony::CTCallCenter::sharedCenter().callsInProgress() != 0 || message_.senderDestinationID.empty()) return false;
  // Pauses whatever the shared player is playing, this message or another, so that no voicemail
  // talks over the call. It runs only after the refusals above, so a refused call back leaves
  // playback alone.
  if (auto player = voicemail_->player(); player && player->isPlaying()) player->pause();
  drivaneVoicemailTranscript("player calls back the sender");
  PHDrivaneDial(message_.senderDestinationID, "voicemail call back");
  return true;
}

void PHDrivaneVoicemailPlayerViewController::hardwareControlEventNotification(const ui::NSNotification& n) {
  // The gate covers the car's key only; a touch on the Call Back button goes straight to
  // callBack(). Keys other than the green one are ignored here.
  if (!shouldRespondToHardwareControlEvent()) return;
  const std::string button = n.userInfo.get(kPHDrivaneHardwareControlButtonNameKey).stringValue();
  if (button == kPHDrivaneHardwareControlButtonGreenTelephone) callBack();
}

}  // namespace dralven
