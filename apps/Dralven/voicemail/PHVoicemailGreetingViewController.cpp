#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include "apps/Dralven/app/PHPreferences.h"
#include "apps/Dralven/voicemail/PHVoicemailListViewController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMFormatting.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/VMAudio.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;
namespace fs = std::filesystem;
using platform::Value;

namespace {

std::string voicemailText(const char* key) { return DVLocalizedString(key, "Voicemail", ""); }

std::atomic<std::size_t> gPendingSaves{0};

void say(const std::string& line) {
  std::printf("greeting: %s\n", line.c_str());
  std::fflush(stdout);
}

// The microphone's samples at the voicemail's 8 kHz: each output sample the mean of the
// input samples it covers.
std::vector<std::int16_t> toVoicemailRate(const std::vector<std::int16_t>& in, int rate) {
  if (rate == tel::kVMSampleRate || rate <= 0) return in;
  std::vector<std::int16_t> out;
  const double step = static_cast<double>(rate) / tel::kVMSampleRate;
  for (double at = 0; static_cast<std::size_t>(at) < in.size(); at += step) {
    const auto a = static_cast<std::size_t>(at);
    const auto b = std::min(in.size(), std::max(a + 1, static_cast<std::size_t>(at + step)));
    long sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += in[i];
    out.push_back(static_cast<std::int16_t>(sum / static_cast<long>(b - a)));
  }
  return out;
}

}  // namespace

std::size_t PHVoicemailGreetingViewController::pendingSaves() { return gPendingSaves.load(); }

PHVoicemailGreetingViewController::PHVoicemailGreetingViewController(std::shared_ptr<vm::VMPlayerController> player,
                                                                     std::shared_ptr<tel::VMVoicemailClient> center)
    : player_(std::move(player)), center_(std::move(center)) {
  setTitle(voicemailText("GREETING"));
}

PHVoicemailGreetingViewController::~PHVoicemailGreetingViewController() {
  ++generation_;
  if (session_) session_->stopRunning();
  if (!file_.empty()) {
    std::error_code ec;
    fs::remove(file_, ec);
  }
}

void PHVoicemailGreetingViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::colorWithWhite(0.95));
  const double width = root->bounds().size.width;
  kind_ = std::make_shared<ui::UISegmentedControl>(std::vector<std::string>{voicemailText("DEFAULT_GREETING_TITLE"), voicemailText("CUSTOM_GREETING_TITLE")});
  kind_->setAccessibilityIdentifier("greeting.kind");
  kind_->setFrame({{20, 110}, {width - 40, 32}});
  kind_->setSelectedSegmentIndex(0);
  kind_->addTarget(this, [this](ui::UIControl&) { refresh(); }, ui::UIControlEventValueChanged);
  statusLabel_ = std::make_shared<ui::UILabel>();
  statusLabel_->setAccessibilityIdentifier("greeting.status");
  statusLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  statusLabel_->setFrame({{20, 160}, {width - 40, 28}});
  recordButton_ = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  recordButton_->setAccessibilityIdentifier("greeting.record");
  recordButton_->setFrame({{20, 210}, {(width - 60) / 2, 44}});
  recordButton_->addTarget(this, [this](ui::UIControl&) { isRecording() ? stopRecording() : startRecording(); }, ui::UIControlEventTouchUpInside);
  playButton_ = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  playButton_->setAccessibilityIdentifier("greeting.play");
  playButton_->setTitle(voicemailText("PLAY"), ui::UIControlStateNormal);
  playButton_->setFrame({{40 + (width - 60) / 2, 210}, {(width - 60) / 2, 44}});
  playButton_->addTarget(this, [this](ui::UIControl&) { play(); }, ui::UIControlEventTouchUpInside);
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{kind_, statusLabel_, recordButton_, playButton_}) root->addSubview(v);
  setView(root);
  saveItem_ = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Save, [this](ui::UIBarButtonItem&) { save(); });
  saveItem_->accessibilityIdentifier = "greeting.save";
  cancelItem_ = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Cancel, [this](ui::UIBarButtonItem&) { cancel(); });
  cancelItem_->accessibilityIdentifier = "greeting.cancel";
  navigationItem().setRightBarButtonItem(saveItem_);
  navigationItem().setLeftBarButtonItem(cancelItem_);
  navigationItem().setHidesBackButton(true);
  refresh();
  fetch();
}

double PHVoicemailGreetingViewController::recordedDuration() const {
  return static_cast<double>(samples_.size()) / (rate_ > 0 ? rate_ : 1);
}

void PHVoicemailGreetingViewController::fetch() {
  if (!center_) return;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  const std::uint64_t generation = generation_;
  center_->greeting([weak, generation](platform::Result<platform::Data> r) {
    platform::dispatch::Queue::main()->async([weak, generation, r] {
      auto self = std::dynamic_pointer_cast<PHVoicemailGreetingViewController>(weak.lock());
      if (!self || generation != self->generation_) return;
      if (!r.ok()) {
        self->showAlert("Voicemail Error", "The greeting could not be fetched: " + r.error().localizedDescription());
        return;
      }
      self->fetched_ = true;
      self->custom_ = !r->empty();
      if (self->custom_ && !self->recorded_) self->writeRecording(*r);
      if (!self->recorded_) self->kind_->setSelectedSegmentIndex(self->custom_ ? 1 : 0);
      say(std::string("the mailbox has the ") + (self->custom_ ? "user's own greeting" : "default greeting"));
      self->refresh();
    });
  });
}

bool PHVoicemailGreetingViewController::writeRecording(const platform::Data& amr) {
  const fs::path folder = platform::files::devicePath(kDVVoicemailTemporaryFolder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  // Made exclusively under a name only this screen has; the previous one goes.
  std::string name = (folder / "greeting.XXXXXX.amr").string();
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < amr.size()) {
    const ssize_t n = ::write(fd, amr.data() + written, amr.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (written != amr.size()) {
    fs::remove(name, ec);
    return false;
  }
  if (!file_.empty()) fs::remove(file_, ec);
  file_ = name;
  auto seconds = tel::VMAMRDuration(amr);
  fileDuration_ = seconds.ok() ? *seconds : 0;
  return true;
}

void PHVoicemailGreetingViewController::refresh() {
  if (!isViewLoaded()) return;
  const bool custom = kind_->selectedSegmentIndex() == 1;
  recordButton_->setTitle(voicemailText(isRecording() ? "STOP" : "RECORD"), ui::UIControlStateNormal);
  recordButton_->setEnabled(custom && !saving_);
  playButton_->setEnabled(custom && !file_.empty() && !isRecording() && !saving_);
  std::string status;
  if (isRecording()) status = DVLocalizedFormat("GREETING_RECORDING_%@", "Voicemail", "", {Value(vm::VMElapsedText(recordedDuration()))});
  else if (custom && !file_.empty()) status = DVLocalizedFormat("GREETING_CUSTOM_%@", "Voicemail", "", {Value(vm::VMDurationText(fileDuration_))});
  else if (custom) status = voicemailText("GREETING_CUSTOM_NONE");
  else status = voicemailText("GREETING_DEFAULT");
  statusLabel_->setText(status);
  // An empty custom greeting is never saved.
  const bool canSave = !saving_ && !isRecording() && (fetched_ || recorded_) && (!custom || !file_.empty());
  if (canSave == saveItem_->isEnabled()) return;
  saveItem_->setEnabled(canSave);
  // The bar makes its buttons from the items when they are set: set them again, once the
  // touch that may have brought this change is over.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    auto self = std::dynamic_pointer_cast<PHVoicemailGreetingViewController>(weak.lock());
    if (!self) return;
    self->navigationItem().setRightBarButtonItem(self->saveItem_);
    self->navigationItem().setLeftBarButtonItem(self->cancelItem_);
  });
}

void PHVoicemailGreetingViewController::startRecording() {
  if (isRecording() || saving_ || !isViewLoaded() || kind_->selectedSegmentIndex() != 1) return;
  auto microphone = platform::camera::AudioCaptureDevice::defaultAudioDevice();
  auto session = platform::camera::CaptureSession::create();
  auto output = std::make_shared<platform::camera::AudioDataOutput>();
  if (!microphone || !session->addAudioInput(microphone) || !session->addAudioOutput(output)) {
    showAlert(voicemailText("GREETING_FAILED"), voicemailText("GREETING_MICROPHONE_UNAVAILABLE"));
    return;
  }
  samples_.clear();
  rate_ = microphone->source()->sampleRate();
  const std::uint64_t generation = ++generation_;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  output->setSampleBufferDelegate([weak, generation](const platform::camera::AudioSampleBuffer& block) {
    auto self = std::dynamic_pointer_cast<PHVoicemailGreetingViewController>(weak.lock());
    if (!self || generation != self->generation_ || !self->session_) return;
    self->samples_.insert(self->samples_.end(), block.samples.begin(), block.samples.end());
    if (self->recordedDuration() >= kMaximumDuration) {
      PHDefaultLog().log("The greeting recording stopped at its maximum (-11810)");
      self->samples_.resize(static_cast<std::size_t>(kMaximumDuration * self->rate_));
      self->stopRecording();
      return;
    }
    self->refresh();
  }, platform::dispatch::Queue::main());
  session->setRuntimeErrorHandler([weak, generation](const platform::Error& error) {
    platform::dispatch::Queue::main()->async([weak, generation, error] {
      auto self = std::dynamic_pointer_cast<PHVoicemailGreetingViewController>(weak.lock());
      if (!self || generation != self->generation_ || !self->session_) return;
      self->session_.reset();
      self->samples_.clear();
      self->refresh();
      self->showAlert(voicemailText("GREETING_FAILED"), error.localizedDescription());
    });
  });
  session_ = session;
  session_->startRunning();
  if (!session_ || !session_->isRunning()) {
    // A microphone that refuses to start: an error, not a recording.
    ++generation_;
    session_.reset();
    samples_.clear();
    refresh();
    showAlert(voicemailText("GREETING_FAILED"), voicemailText("GREETING_MICROPHONE_FAILED"));
    return;
  }
  say("recording from the microphone");
  refresh();
}

void PHVoicemailGreetingViewController::stopRecording() {
  if (!session_) return;
  auto session = std::move(session_);
  session_.reset();
  session->stopRunning();
  ++generation_;
  auto amr = samples_.empty() ? platform::Result<platform::Data>(platform::Error::withDescription("greeting", 1, "nothing was recorded"))
                              : tel::VMEncodeAMR(toVoicemailRate(samples_, rate_));
  if (!amr.ok() || !writeRecording(*amr)) {
    samples_.clear();
    showAlert("Cannot Record Greeting", amr.ok() ? "The recording could not be kept." : amr.error().localizedDescription());
    refresh();
    return;
  }
  recorded_ = true;
  say("recorded " + vm::VMDurationText(recordedDuration()) + " as AMR-NB");
  refresh();
}

void PHVoicemailGreetingViewController::play() {
  if (file_.empty() || isRecording()) return;
  player_->playURL(file_);
  say("playing the greeting through the voicemail player");
}

void PHVoicemailGreetingViewController::save() {
  if (saving_ || isRecording() || !center_) return;
  const bool custom = kind_->selectedSegmentIndex() == 1;
  platform::Data amr;
  if (custom) {
    auto bytes = platform::files::readFile(file_);
    if (!bytes.ok() || bytes->empty()) {
      showAlert(voicemailText("VOICEMAIL_ERROR_TITLE_ERROR"), voicemailText("GREETING_NOTHING_TO_SAVE"));
      return;
    }
    amr = std::move(*bytes);
  }
  player_->stop();
  saving_ = true;
  ++gPendingSaves;
  const std::uint64_t save = ++saves_;
  refresh();
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // A mailbox that never answers: the screen says so and may save again.
  platform::dispatch::Queue::main()->after(kSaveTimeout, [weak, save] {
    auto self = std::dynamic_pointer_cast<PHVoicemailGreetingViewController>(weak.lock());
    if (!self || !self->saving_ || self->saves_ != save) return;
    self->saving_ = false;
    ++self->saves_;
    self->refresh();
    self->showAlert(voicemailText("VOICEMAIL_ERROR_TITLE_ERROR"), voicemailText("GREETING_SAVE_NO_ANSWER"));
  });
  center_->saveGreeting(amr, [weak, custom, save](platform::Status status) {
    platform::dispatch::Queue::main()->async([weak, custom, status, save] {
      --gPendingSaves;
      say(status ? std::string(custom ? "the user's greeting saved" : "the default greeting restored")
                 : "the save failed: " + status.error().description());
      auto self = std::dynamic_pointer_cast<PHVoicemailGreetingViewController>(weak.lock());
      // A screen that was left, or gave the save up, only hears it.
      if (!self || self->saves_ != save) return;
      self->saving_ = false;
      if (!status) {
        self->refresh();
        self->showAlert(voicemailText("VOICEMAIL_ERROR_TITLE_ERROR"), status.error().localizedDescription());
        return;
      }
      if (auto* nav = self->navigationController()) nav->popViewControllerAnimated(true);
    });
  });
  // Crash tests stop here: the greeting sent, its answer not yet heard.
  platform::files::testing::killPoint("voicemail:greeting:sent");
}

void PHVoicemailGreetingViewController::cancel() {
  // Leaving during a save sends nothing more: the save under way stands or fails alone.
  ++saves_;
  saving_ = false;
  if (isRecording()) {
    ++generation_;
    session_->stopRunning();
    session_.reset();
  }
  player_->stop();
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void PHVoicemailGreetingViewController::showAlert(const std::string& title, const std::string& message) {
  say("alert: " + title + ": " + message);
  if (presentedViewController()) return;
  auto alert = ui::UIAlertController::alertControllerWithTitle(title, message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

}  // namespace dralven
