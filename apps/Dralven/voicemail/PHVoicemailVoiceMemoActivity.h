// The share sheet's "save to voice memos": a voicemail's audio imported into Recordel's
// store as a new memo, titled "Voicemail from <caller>" (the sender's contact name, else
// "Unknown Caller") and dated as the message.
//
// Contract:
// - Offered while Recordel is installed and the sheet's items are one file URL ending in
//   ".m4a" (the row's export); the import takes the message's own audio, not that copy.
// - The contact look-up and the import run on a work queue, never the main one; the
//   activity finishes, completed, once the import answered, whatever it answered (a
//   failure is only logged).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "apps/Dralven/voicemail/DVVoicemailController.h"
#include "platform/ui/UIActivityViewController.h"

namespace dralven {

inline constexpr const char* kPHVoicemailVoiceMemoActivityType = "Recordel";
inline constexpr const char* kPHVoiceMemosBundleIdentifier = "com.orvek.Recordel";

class PHVoicemailVoiceMemoActivity : public platform::ui::UIActivity {
 public:
  explicit PHVoicemailVoiceMemoActivity(DVVoicemail voicemail) : voicemail_(std::move(voicemail)) {}
  const DVVoicemail& voicemail() const { return voicemail_; }
  static int activityCategory() { return 1; }
  std::string activityType() const override { return kPHVoicemailVoiceMemoActivityType; }
  // Recordel's own name, as installed.
  std::string activityTitle() const override;
  bool canPerformWithActivityItems(const std::vector<platform::ui::UIActivityItem>& items) const override;
  void performActivity(std::function<void(bool completed)> activityDidFinish) override;
  // The memo's title for that caller name (empty: the unknown caller).
  static std::string recordingTitle(const std::string& callerName);
  static bool voiceMemosInstalled();

 private:
  DVVoicemail voicemail_;
};

}  // namespace dralven
