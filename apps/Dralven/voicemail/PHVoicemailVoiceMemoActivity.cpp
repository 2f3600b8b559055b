/*
 * Decides whether a shared item can become a voice memo and, when chosen, imports the voicemail's
 * audio under a title made from the caller's name. performActivity copies the message and hands
 * the work to a serial queue, where the contact look-up, the title and the import run in that
 * order. The result is logged there, and the completion block then goes to the main queue.
 */
#include "apps/Dralven/voicemail/PHVoicemailVoiceMemoActivity.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PHViewController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/contacts/ContactStore.h"
#include "platform/contactsui/ContactsUI.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace dralven {

namespace {

// The sender's contact name, read from the address book; empty when none has the number
// or the book does not read.
std::string callerNameOf(const std::string& number) {
  // Without a number there is nothing to match, so the address book is not opened at all.
  if (number.empty()) return {};
  auto store = platform::contacts::ContactStore::openDefault();
  // A failed open is turned into a failed contact list, so one check below covers both opening and
  // reading.
  auto all = store.ok() ? (*store)->allContacts() : platform::Result<std::vector<platform::contacts::CNContact>>(store.error());
  if (!all.ok()) {
    PHDefaultLog().error("The contacts do not read for a voice memo's title: %{public}@", all.error().description());
    return {};
  }
  // The first contact with a matching number wins, in the order the store lists them; numbers are
  // compared by the telephony matcher with "US" as the region, not as plain text.
  for (const auto& c : *all)
    for (const auto& phone : c.phoneNumbers)
      if (platform::telephony::TUPhoneNumbersMatch(phone.value, number, "US")) return platform::contactsui::CNDisplayNameOfContact(c);
  return {};
}

// One serial queue made on first use and shared by all activities, so a second import waits until
// the first one's block has ended.
const std::shared_ptr<platform::dispatch::Queue>& voiceMemoImportQueue() {
  static const auto queue = platform::dispatch::Queue::serial("com.orvek.dralven.voicemail.voicememo", platform::dispatch::QoS::UserInitiated);
  return queue;
}

}  // namespace

bool PHVoicemailVoiceMemoActivity::voiceMemosInstalled() {
  return platform::appcatalog::LSApplicationCatalog::applicationIsInstalled(kPHVoiceMemosBundleIdentifier);
}

std::string PHVoicemailVoiceMemoActivity::activityTitle() const {
  auto proxy = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(kPHVoiceMemosBundleIdentifier);
  // The catalog's name is used when there is one; a missing proxy or an empty name falls back to
  // the activity type, so the sheet has a title to show.
  return proxy && !proxy->localizedName.empty() ? proxy->localizedName : std::string(kPHVoicemailVoiceMemoActivityType);
}

bool PHVoicemailVoiceMemoActivity::canPerformWithActivityItems(const std::vector<platform::ui::UIActivityItem>& items) const {
  // rfind with position 0 tests for the prefix alone. An item that carries a source object is
  // refused, since only a ready URL string can be checked here.
  if (items.size() != 1 || items[0].source || items[0].value.rfind("file://", 0) != 0) return false;
  if (std::filesystem::path(items[0].value.substr(7)).extension() != ".m4a") return false;
  return voiceMemosInstalled();
}

std::string PHVoicemailVoiceMemoActivity::recordingTitle(const std::string& callerName) {
  const std::string caller = callerName.empty() ? DVLocalizedString("UNKNOWN_CALLER", "General", "") : callerName;
  return DVLocalizedFormat("VOICEMAIL_SHARE_MESSAGE_%@", "Voicemail", "", {platform::Value(caller)});
}

void PHVoicemailVoiceMemoActivity::performActivity(std::function<void(bool completed)> activityDidFinish) {
  // Copied because the block runs after this method has returned and must not depend on the
  // activity still being there.
  const DVVoicemail message = voicemail_;
  voiceMemoImportQueue()->async([message, activityDidFinish] {
    const std::string title = recordingTitle(callerNameOf(message.senderDestinationID));
    // A model of this queue's own: the import decodes the whole message.
    auto model = platform::voicememos::RCSavedRecordingsModel::open(platform::files::devicePath(platform::voicememos::kRCRecordingsFolder));
    // A store that did not open passes its error on as the insert's result, so both failures end
    // in the same branch below.
    auto inserted = model.ok() ? (*model)->insertRecordingFromAudioFile(message.dataURL, title, message.date)
                               : platform::Result<platform::voicememos::RCSavedRecording>(model.error());
    if (inserted.ok()) {
      std::printf("voicemail: saved to voice memos as \"%s\" (%.1f s)\n", inserted->title.c_str(), inserted->duration);
    } else {
      PHDefaultLog().error("A voicemail was not saved to voice memos: %{public}@", inserted.error().description());
      std::printf("voicemail: not saved to voice memos: %s\n", inserted.error().description().c_str());
    }
    std::fflush(stdout);
    // Runs after either outcome, so the sheet is not left waiting when the import fails.
    platform::dispatch::Queue::main()->async([activityDidFinish] {
      if (activityDidFinish) activityDidFinish(true);
    });
  });
}

}  // namespace dralven
