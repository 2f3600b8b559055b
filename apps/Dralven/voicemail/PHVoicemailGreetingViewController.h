// The greeting screen: the mailbox's greeting, default or the user's own, recorded from
// the microphone, played through the voicemail player and saved to cubrand (which
// keeps it and tells the carrier's server).
//
// Contract:
// - It opens with the mailbox's greeting: "Custom" with its length when there is one,
//   else "Default". A greeting that cannot be fetched shows "Voicemail Error" and leaves
//   Save off.
// - Record starts the microphone; it stops at Stop or at kMaximumDuration (the capture's
//   -11810, "maximum duration reached"). A microphone that does not start or fails shows
//   "Cannot Record Greeting" and nothing is recorded; an empty recording is never saved.
// - The recording is AMR-NB in "greeting.XXXXXX.amr", made exclusively in the app's
//   private temporary folder and removed when the screen goes.
// - Save sends the custom greeting (or, with Default, the reset) once: Save is off until
//   cubrand answers or kSaveTimeout passes without an answer; a failure or the time-out
//   shows "Voicemail Error" and keeps the recording. The screen pops when the save is
//   stored. Cancel during a save leaves and sends nothing more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "apps/Dralven/voicemail/message/VMPlayerController.h"
#include "platform/base/Value.h"
#include "platform/camera/Capture.h"
#include "platform/telephony/VMVoicemailClient.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISegmentedControl.h"

namespace dralven {

class PHVoicemailGreetingViewController : public platform::ui::UIViewController {
 public:
  static constexpr double kMaximumDuration = 30;
  static constexpr double kSaveTimeout = 30;
  PHVoicemailGreetingViewController(std::shared_ptr<vm::VMPlayerController> player, std::shared_ptr<platform::telephony::VMVoicemailClient> center);
  ~PHVoicemailGreetingViewController() override;
  std::string className() const override { return "PHVoicemailGreetingViewController"; }
  void loadView() override;

  bool isRecording() const { return session_ != nullptr; }
  bool isSaving() const { return saving_; }
  const std::filesystem::path& recordingFile() const { return file_; }
  double recordedDuration() const;
  void startRecording();
  void stopRecording();
  void play();
  void save();
  void cancel();
  static std::size_t pendingSaves();

 private:
  void fetch();
  void refresh();
  bool writeRecording(const platform::Data& amr);
  void showAlert(const std::string& title, const std::string& message);

  std::shared_ptr<vm::VMPlayerController> player_;
  std::shared_ptr<platform::telephony::VMVoicemailClient> center_;
  std::shared_ptr<platform::camera::CaptureSession> session_;
  std::vector<std::int16_t> samples_;
  int rate_ = 16000;
  double fileDuration_ = 0;
  std::filesystem::path file_;
  bool custom_ = false, fetched_ = false, saving_ = false, recorded_ = false;
  std::uint64_t generation_ = 0, saves_ = 0;
  std::shared_ptr<platform::ui::UISegmentedControl> kind_;
  std::shared_ptr<platform::ui::UIButton> recordButton_, playButton_;
  std::shared_ptr<platform::ui::UILabel> statusLabel_;
  std::shared_ptr<platform::ui::UIBarButtonItem> saveItem_, cancelItem_;
};

}  // namespace dralven
