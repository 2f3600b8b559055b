/*
 * Shows the voicemail named by a notification and lets it be played and acted on in place.
 * didReceiveNotification looks the message up in the manager and hands it to the base screen; from
 * then on the player's time events move the elapsed time and may mark that message read, while
 * state changes of the controls are passed to the extension context. A response works either on
 * the dial URL in the payload or on the message shown, and its outcome goes to the completion.
 * viewDidLoad makes the two registrations that feed all this, and the destructor undoes them.
 */
#include "apps/Dralven/voicemail/notification/DVVoicemailMessageNotificationViewController.h"

#include <cctype>
#include <cstdlib>

#include "apps/Dralven/voicemail/message/VMFormatting.h"
#include "platform/log/Log.h"
#include "platform/telephony/VMVoicemailStore.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

platform::log::Logger& log() { return platform::log::Logger::get("com.orvek.Dralven", "default"); }

// Takes an integer, or a text that is a decimal number up to its last character: "42" gives 42,
// while "42x" stops strtoll at the x and gives nothing, as do an empty text and a value of another
// kind.
std::optional<std::int64_t> identifierOf(const platform::Value& value) {
  if (value.isInteger()) return value.asInt64();
  if (const std::string* text = value.asString(); text && !text->empty()) {
    char* end = nullptr;
    const long long id = std::strtoll(text->c_str(), &end, 10);
    if (end && *end == 0) return id;
  }
  return std::nullopt;
}

}  // namespace

bool DVIsDialURL(const std::string& text) {
  if (text.size() <= 4) return false;
  std::string scheme = text.substr(0, 4);
  // The cast matters: tolower, like isdigit below, is undefined for a negative char, which a byte
  // above 127 can be.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "tel:") return false;
  // A number: digits and the dial characters, nothing that could start another part.
  for (std::size_t i = 4; i < text.size(); ++i) {
    const char c = text[i];
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '*' && c != '#' && c != '-' && c != ',' && c != ';' &&
        c != '(' && c != ')' && c != '.')
      return false;
  }
  return true;
}

// The base gets a copy of the pointer because bases are initialised before members, and manager_
// then empties the parameter by moving from it.
DVVoicemailMessageNotificationViewController::DVVoicemailMessageNotificationViewController(std::shared_ptr<vm::VMVoicemailManager> manager)
    : vm::VMMessageViewController(manager), manager_(std::move(manager)) {}

// Both callbacks capture this and must not outlive the controller. A token still 0 means
// viewDidLoad never registered, so nothing is removed.
DVVoicemailMessageNotificationViewController::~DVVoicemailMessageNotificationViewController() {
  if (stateToken_) playerControlsView()->removeStateObserver(stateToken_);
  if (playerToken_) playerControlsViewController().playerController()->removeObserver(playerToken_);
}

void DVVoicemailMessageNotificationViewController::viewDidLoad() {
  vm::VMMessageViewController::viewDidLoad();
  // The end of playback is handled like a time change, so the final position is also tested
  // against the read point.
  playerToken_ = playerControlsViewController().playerController()->addObserver(
      [this](vm::VMPlayerController&, vm::VMPlayerController::Event event) {
        if (event == vm::VMPlayerController::Event::kTimeChanged || event == vm::VMPlayerController::Event::kPlayedToEnd)
          playerTimeChanged();
      });
  // The notification's own button drives playback.
  playerControlsView()->playPauseButton->setHidden(true);
  stateToken_ = playerControlsView()->addStateObserver([this](vm::VMPlayerControlsView& view) { controlsStateChanged(view); });
}

void DVVoicemailMessageNotificationViewController::didReceiveNotification(const ui::UNNotification& notification) {
  log().info("Received notification (%{public}@).", notification.identifier);
  const platform::Value& raw = notification.userInfo[kVMVoicemailIdentifierKey];
  const auto identifier = identifierOf(raw);
  log().info("Retrieving voicemail message matching the specified identifier (%{public}@).",
             identifier ? std::to_string(*identifier) : std::string("none"));
  if (!identifier) return;
  auto message = manager_->voicemailWithIdentifier(*identifier);
  if (!message) return;
  // Cleared only once the new message is found, so that it can be marked in its turn; a failed
  // lookup leaves the earlier message and its mark as they were.
  markedRead_ = false;
  setVoicemailMessage(message);
  log().info("Retrieved voicemail message (%{public}@).", std::to_string(message->identifier));
  reloadData();
}

void DVVoicemailMessageNotificationViewController::didReceiveNotificationResponse(const ui::UNNotification& notification,
                                                                                   const std::string& actionIdentifier,
                                                                                   std::function<void(Option)> completion) {
  log().info("Received notification response (%{public}@).", notification.identifier);
  if (actionIdentifier.empty()) {
    log().info("Received notification response contains an empty or nil action identifier (%{public}@).", notification.identifier);
    return completion(Option::Dismiss);
  }
  log().info("Executing action matching the specified identifier (%{public}@).", actionIdentifier);
  if (actionIdentifier == kDVCallBulletinBoardActionIdentifier) {
    const std::string* text = notification.userInfo[kRWDialRequestURLKey].asString();
    if (!text) {
      log().error("Could not find a value for key (%{public}@) in the userInfo dictionary (%{public}@).",
                  std::string(kRWDialRequestURLKey), notification.identifier);
      return completion(Option::DoNotDismiss);
    }
    log().info("Constructing a URL from the specified string (%@).", *text);
    // Only a dial: the payload's text must not open a page or run anything else.
    if (!DVIsDialURL(*text) || !extensionContext()) {
      log().error("Could not construct a URL from the specified string (%@).", *text);
      return completion(Option::DoNotDismiss);
    }
    log().info("Initiating outgoing call with the specified URL (%@).", *text);
    // The answer waits for the result of the opening, so a call that could not be started leaves
    // the notification up. completion is captured by value because the callback may run after this
    // method has returned.
    extensionContext()->openURL(*text, [completion](bool opened) { completion(opened ? Option::Dismiss : Option::DoNotDismiss); });
    return;
  }
  if (actionIdentifier == kDVVoicemailDeleteMessageBulletinBoardActionIdentifier) {
    // The message is the one on screen, not one read from this notification's user info, so an
    // earlier lookup that found nothing ends here without a deletion.
    const auto& message = voicemailMessage();
    if (!message) return completion(Option::DoNotDismiss);
    log().info("Trashing voicemail message matching the specified identifier (%{public}@).", std::to_string(message->identifier));
    manager_->moveToTrash(*message, [completion](platform::Status trashed) {
      completion(trashed ? Option::Dismiss : Option::DoNotDismiss);
    });
    return;
  }
  completion(Option::DoNotDismiss);
}

void DVVoicemailMessageNotificationViewController::mediaPlay() { playerControlsViewController().play(); }

void DVVoicemailMessageNotificationViewController::mediaPause() { playerControlsViewController().pause(); }

void DVVoicemailMessageNotificationViewController::playerTimeChanged() {
  auto& player = *playerControlsViewController().playerController();
  const double now = player.currentTime();
  playerControlsView()->setElapsedTime(now, true);
  const auto& message = voicemailMessage();
  if (!message || markedRead_ || (message->flags & platform::telephony::kVMFlagRead)) return;
  if (!vm::VMPlaybackMarksRead(now, player.duration())) return;
  // Set before the request because time events go on arriving while it runs, and each would send
  // another. Its status is ignored, so a failed request is not repeated until a later notification
  // clears the flag.
  markedRead_ = true;
  log().info("Marking current voicemail as read %{public}@", std::to_string(message->identifier));
  manager_->markAsRead(*message, [](platform::Status) {});
}

void DVVoicemailMessageNotificationViewController::controlsStateChanged(vm::VMPlayerControlsView& view) {
  log().info("Received a key-value observing notification for key path (%{public}@) object (%{public}@).", std::string("state"),
             view.className());
  if (&view != playerControlsView().get() || !extensionContext()) return;
  // The context knows only started and paused, so a stopped player is reported as paused too.
  if (view.state() == vm::VMPlayerControlsView::kPlaying) {
    extensionContext()->mediaPlayingStarted();
  } else {
    extensionContext()->mediaPlayingPaused();
  }
}

}  // namespace dralven
