// The greeting screen: a grouped table with the Default and Custom rows (the chosen one
// checked), the recording-progress bar or playback slider, and the play/stop and
// record/stop buttons. Its greeting model (PHVoicemailGreetingModel.h) does the audio
// work; the screen shows the model's state.
//
// Contract:
// - Save ("Done" when shown from set-up, then enabled at once) stays off until a choice
//   can be saved: the Custom row with a recording of this screen, or the Default row over
//   a custom greeting. While the greeting is fetched a spinner stands in its place.
// - Play plays the custom greeting on the speaker (the routes and player of the app's
//   services the screen is made with); Stop pauses it. Record starts a new
//   recording (Save off until it ends); Stop ends it. Failures show an alert with the
//   error's description and reason.
// - Cancel and a finished save tell the greeting delegate; so does the app leaving the
//   foreground, after a playback is paused and a recording stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "apps/Dralven/common/DVAppServices.h"
#include "apps/Dralven/common/PhoneApplication.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingCells.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingModel.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"

namespace dralven {

class PHVoicemailGreetingViewController;

class PHVoicemailGreetingViewControllerDelegate {
 public:
  virtual ~PHVoicemailGreetingViewControllerDelegate() = default;
  virtual void voicemailGreetingViewControllerFinished(PHVoicemailGreetingViewController& screen) = 0;
};

class PHVoicemailGreetingViewController : public platform::ui::UITableViewController,
                                          public PHVoicemailGreetingModelDelegate,
                                          public PHVoicemailGreetingPlaybackCellDelegate {
 public:
  static constexpr const char* kSelectionCellIdentifier = "kPHVoicemailGreetingSelectionCellIdentifier";
  static constexpr const char* kPlaybackCellIdentifier = "kPHVoicemailGreetingPlaybackCellIdentifier";
  PHVoicemailGreetingViewController(std::shared_ptr<PHVoicemailGreetingStore> store, DVAppServices services, bool presentedFromSetup = false);
  ~PHVoicemailGreetingViewController() override;
  std::string className() const override { return "PHVoicemailGreetingViewController"; }

  bool isPresentedFromSetup() const { return presentedFromSetup_; }
  PHVoicemailGreetingViewControllerDelegate* greetingDelegate = nullptr;
  bool hasRecordedNewGreeting() const { return hasRecordedNewGreeting_; }
  std::uint64_t selectedGreetingType() const { return selectedGreetingType_; }
  PHVoicemailGreetingModel* greetingModel() const { return model_.get(); }
  const std::shared_ptr<platform::ui::UIBarButtonItem>& saveItem() const { return saveItem_; }
  const std::shared_ptr<platform::ui::UIBarButtonItem>& progressItem() const { return progressItem_; }
  std::shared_ptr<PHVoicemailGreetingSliderCell> sliderCell() const;
  std::shared_ptr<PHVoicemailGreetingPlaybackCell> playbackControlsCell() const;
  // Save, as its button does.
  void save() { saveButtonTapped(); }
  void cancel() { cancelButtonTapped(); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 2; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return 2; }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath path) override;
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView& table,
                                                                              platform::ui::NSIndexPath path) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;

  void playStopButtonTapped() override;
  void recordStopButtonTapped() override;

  void voicemailGreetingAudioControllerDidChangeState(std::int64_t state) override;
  void voicemailGreetingFailedWithError(const platform::Error& error) override;
  void voicemailGreetingRecordingProgressChanged(double fraction) override;
  void voicemailGreetingPlayingProgressChanged(double seconds) override;
  void voicemailGreetingDurationChanged(double seconds) override;
  void voicemailGreetingDidFinishRecording() override;
  void voicemailGreetingDidSave() override;

 private:
  void saveButtonTapped();
  void cancelButtonTapped();
  void handleDeactivation();
  void finished();
  void selectCell(platform::ui::NSIndexPath path);
  std::string titleForCellAtIndexPath(platform::ui::NSIndexPath path) const;
  void setRightButton(const std::shared_ptr<platform::ui::UIBarButtonItem>& item);
  void setSaveEnabled(bool enabled);
  void setPrompt(const char* key);
  void setTableEnabled(bool enabled);
  void setPlaybackCellEnabled(bool enabled);
  void setSliderCellEnabled(bool enabled);
  void setPlayStopEnabled(bool enabled);

  std::shared_ptr<PHVoicemailGreetingStore> store_;
  DVAppServices services_;
  std::shared_ptr<PHVoicemailGreetingModel> model_;
  bool presentedFromSetup_ = false, hasRecordedNewGreeting_ = false, finished_ = false;
  std::uint64_t selectedGreetingType_ = kVMVoicemailGreetingTypeDefault;
  std::shared_ptr<platform::ui::UIBarButtonItem> saveItem_, progressItem_, cancelItem_;
  // The cells are made once: the screen drives them whether or not they are on screen.
  std::shared_ptr<PHVoicemailGreetingSliderCell> sliderCell_;
  std::shared_ptr<PHVoicemailGreetingPlaybackCell> playbackCell_;
  std::shared_ptr<platform::ui::UITableViewCell> selectionCells_[2];
  platform::ui::NSNotificationCenter::Token deactivationToken_{};
};

}  // namespace dralven
