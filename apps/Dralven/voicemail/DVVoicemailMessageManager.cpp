/*
 * Adapts the tab's model to the interface the message screen asks through, turning each stored
 * voicemail into a VMMessage on request. It keeps one piece of state, the flags last seen for each
 * identifier, and compares them with the model's new list on every change the model posts. What
 * differs goes out as one notification of identifiers. Read and trash requests look the message up
 * in the model again and are passed on to it.
 */
#include "apps/Dralven/voicemail/DVVoicemailMessageManager.h"

#include "platform/ui/Notifications.h"

namespace dralven {

namespace ui = platform::ui;

// The braces fill VMMessage by position, so this order has to follow that type's field order.
// remoteUID is not carried over.
vm::VMMessage VMMessageFromVoicemail(const DVVoicemail& m) {
  return {m.identifier, m.senderDestinationID, m.date,
          m.duration,   m.flags,               m.transcript,
          m.transcriptConfidence, m.transcriptConfidenceRating, m.transcriptSegments,
          m.transcriptionRated, m.dataURL};
}

DVVoicemailMessageManager::DVVoicemailMessageManager(std::shared_ptr<DVVoicemailController> model) : model_(std::move(model)) {
  // Taken before the observer is added, so the first change is compared with the list as it stood
  // at construction.
  for (const auto& m : model_->messages()) flags_[m.identifier] = m.flags;
  observer_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kDVVoicemailControllerMessagesDidChangeNotification, model_.get(), [this](const ui::NSNotification&) { modelChanged(); });
}

// The observer's block holds a bare this, so it must not outlive the object.
DVVoicemailMessageManager::~DVVoicemailMessageManager() { ui::NSNotificationCenter::defaultCenter().removeObserver(observer_); }

void DVVoicemailMessageManager::modelChanged() {
  std::map<std::int64_t, std::int64_t> now;
  for (const auto& m : model_->messages()) now[m.identifier] = m.flags;
  platform::Array changed;
  // Walks the old list, so a message that is merely new is not named. With {1:0, 2:1} before and
  // {1:1, 3:0} now, 1 is named for its flags and 2 because it is gone, but not 3.
  for (const auto& [id, flags] : flags_) {
    auto found = now.find(id);
    if (found == now.end() || found->second != flags) changed.push_back(platform::Value(id));
  }
  // Stored before posting, so an observer that brings on another model change is compared with
  // this list. A change of display texts alone leaves the flags equal and posts nothing.
  flags_ = std::move(now);
  if (changed.empty()) return;
  ui::NSNotificationCenter::defaultCenter().postNotificationName(
      vm::kVMVoicemailsChangedNotification, this, platform::Dictionary{{vm::kVMVoicemailFlagsChangedKey, platform::Value(std::move(changed))}});
}

std::optional<vm::VMMessage> DVVoicemailMessageManager::voicemailWithIdentifier(std::int64_t identifier) {
  auto m = model_->messageForIdentifier(identifier);
  if (!m) return std::nullopt;
  return VMMessageFromVoicemail(*m);
}

std::string DVVoicemailMessageManager::displayName(const vm::VMMessage& message) {
  DVVoicemail m;
  m.identifier = message.identifier;
  m.senderDestinationID = message.sender;
  return model_->localizedTitleForMessage(m);
}

std::string DVVoicemailMessageManager::displayLabel(const vm::VMMessage& message) {
  DVVoicemail m;
  m.identifier = message.identifier;
  m.senderDestinationID = message.sender;
  return model_->localizedSubtitleForMessage(m);
}

void DVVoicemailMessageManager::markAsRead(const vm::VMMessage& message, Done done) {
  auto found = model_->messageForIdentifier(message.identifier);
  if (!found) {
    // The completion runs here, before the call returns; for a message that is found it is handed
    // to the model instead.
    if (done) done(platform::Error::withDescription("dralven.voicemail", 2, "no such message"));
    return;
  }
  model_->markMessagesAsRead({*found}, std::move(done));
}

void DVVoicemailMessageManager::moveToTrash(const vm::VMMessage& message, Done done) {
  auto found = model_->messageForIdentifier(message.identifier);
  if (!found) {
    if (done) done(platform::Error::withDescription("dralven.voicemail", 2, "no such message"));
    return;
  }
  model_->trashMessages({*found}, std::move(done));
}

}  // namespace dralven
