// The recorder's own verbs for the runner's scripts, and its microphone's options.
#include "apps/Recordel/run/RecordelRunner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/Recordel/app/RecorderAppDelegate.h"
#include "platform/camera/Capture.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Runner.h"
#include "platform/voicememos/RCPreview.h"

namespace {

namespace ui = platform::ui;
namespace vm = platform::voicememos;
using platform::ui::testing::StepResult;

// Looks the editor up anew on each call and lends a bare pointer: null before the app or its root
// controller exists, or while no editor is shown. The verbs below ask again at every step rather
// than keep it, since an editor may close between two steps.
recordel::RCEditMemoViewController* Editor() {
  auto app = recordel::RecorderAppDelegate::shared();
  return app && app->rootViewController() ? app->rootViewController()->presentedEditMemoViewController() : nullptr;
}

}  // namespace

namespace recordel {

// Sorts the words in one pass, starting at argv[0] so that the program name stays first for the
// runner. "Recordel root --tone 880" leaves {"Recordel", "root"} and a tone of 880. Words are
// appended to `arguments` without clearing it, and a repeated option takes its last value.
std::optional<int> takeMicrophone(int argc, char** argv, std::vector<char*>& arguments) {
  std::string microphone;
  double tone = 440;
  for (int i = 0; i < argc; ++i) {
    // An option standing last has no value to take, so it falls through to `arguments` like a word
    // this function does not know.
    if (std::strcmp(argv[i], "--microphone") == 0 && i + 1 < argc) microphone = argv[++i];
    else if (std::strcmp(argv[i], "--tone") == 0 && i + 1 < argc) tone = std::atof(argv[++i]);
    else arguments.push_back(argv[i]);
  }
  std::shared_ptr<platform::camera::AudioSampleSource> source;
  // A file wins over a tone, whichever came first on the command line.
  if (!microphone.empty()) {
    auto file = platform::camera::FileAudioSource::open(microphone, vm::kRCSampleRate, true);
    if (!file.ok()) {
      std::fprintf(stderr, "Recordel: %s\n", file.error().localizedDescription().c_str());
      // Returning here leaves the default audio device as it was.
      return 66;
    }
    source = std::shared_ptr<platform::camera::AudioSampleSource>(std::move(*file));
  } else {
    source = std::make_shared<platform::camera::ToneAudioSource>(tone, -1, vm::kRCSampleRate);
  }
  // The device is the process's default, so main sets it before the app is launched.
  platform::camera::AudioCaptureDevice::setDefaultAudioDevice(std::make_shared<platform::camera::AudioCaptureDevice>(source));
  return std::nullopt;
}

// The verbs capture nothing and find the app only when they run, which lets main register them
// before there is one.
void addRecordelScriptVerbs() {
  // The waveform on the screen: the locked phone's recording view while it shows, else the
  // editor's.
  ui::testing::addScriptVerb("waveform", [](ui::testing::AppDriver&, const std::vector<std::string>& words) {
    auto app = recordel::RecorderAppDelegate::shared();
    auto lock = app ? app->lockScreenViewController() : nullptr;
    auto* editor = Editor();
    // Once the lock screen's view is loaded its waveform is the only one considered; the editor's
    // is not a fallback.
    RCWaveformView* waveform = lock && lock->isViewLoaded() ? lock->waveform() : editor ? editor->waveform() : nullptr;
    const char* dir = std::getenv("RECORDEL_SNAPSHOTS");
    // Past this check, a waveform that is not the editor's came from `lock`, so `lock` can be
    // dereferenced below.
    if (!waveform || words.empty() || !dir) return StepResult{false, "waveform -> no editor"};
    const bool ok = waveform->writePNG(std::string(dir) + "/" + words[0] + ".png");
    // What it shows: the memo's peaks, or a placeholder of its length while they are made.
    const auto& source = editor && waveform == editor->waveform() ? editor->activeWaveformDataSource() : lock->activeWaveformDataSource();
    char length[32];
    std::snprintf(length, sizeof length, "%.1f s", waveform->duration());
    // The placeholder is tested first because it has a length but no peaks: a 2 s memo still being
    // decoded reads "a placeholder of 2.0 s".
    const std::string shows = std::dynamic_pointer_cast<RCPlaceholderWaveformDataSource>(source) ? "a placeholder of "
                              : waveform->hasPeaks()                                              ? "the peaks of "
                                                                                                   : "nothing of ";
    return StepResult{ok, "waveform " + words[0] + (ok ? " -> ok, " + shows + length : " -> FAILED")};
  });
  ui::testing::addScriptVerb("select", [](ui::testing::AppDriver&, const std::vector<std::string>& words) {
    auto* editor = Editor();
    // The verb moves a range that already exists; it does not enter selection mode.
    if (!editor || !editor->waveform() || !editor->waveform()->selection() || words.size() < 2) return StepResult{false, "select -> no selection"};
    editor->waveform()->setSelection(vm::RCTimeRange{std::atof(words[0].c_str()), std::atof(words[1].c_str())});
    // The listener gets the range read back from the waveform, not the typed numbers.
    if (editor->waveform()->onSelectionChange) editor->waveform()->onSelectionChange(*editor->waveform()->selection());
    return StepResult{true, "select " + words[0] + " " + words[1] + " -> ok"};
  });
  ui::testing::addScriptVerb("seek", [](ui::testing::AppDriver&, const std::vector<std::string>& words) {
    auto* editor = Editor();
    if (!editor || !editor->waveform() || words.empty()) return StepResult{false, "seek -> no editor"};
    const double t = std::atof(words[0].c_str());
    editor->waveform()->setCurrentTime(t);
    if (editor->waveform()->onScrub) editor->waveform()->onScrub(t);
    // Read after onScrub has run, so the reply shows the editor's time following the seek.
    return StepResult{true, "seek " + words[0] + " -> " + editor->timeText()};
  });
  ui::testing::addScriptVerb("heard", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    const auto file = vm::RCSoundOutput::lastHeard();
    recordel::RCPrint("heard: " + file.string());
    recordel::RCPrint("heard on: " + vm::RCSoundOutput::lastHeardRoute());
    // Fails when nothing was heard, so a script can use it as a check.
    return StepResult{!file.empty(), "heard -> " + (file.empty() ? std::string("nothing") : file.filename().string())};
  });
  ui::testing::addScriptVerb("textsize", [](ui::testing::AppDriver& d, const std::vector<std::string>& words) {
    static const std::pair<const char*, ui::UIContentSizeCategory> kSizes[] = {
        {"large", ui::UIContentSizeCategory::Large},
        {"xxl", ui::UIContentSizeCategory::ExtraExtraLarge},
        {"accessibility", ui::UIContentSizeCategory::AccessibilityExtraExtraExtraLarge}};
    for (const auto& [name, size] : kSizes) {
      if (words.size() != 1 || words[0] != name) continue;
      d.application().setPreferredContentSizeCategory(size);
      // Lets the change settle before the next step looks at the screen.
      d.finishTransitions();
      return StepResult{true, "textsize " + words[0] + " -> ok"};
    }
    return StepResult{false, "textsize -> FAILED (large, xxl or accessibility)"};
  });
  // Succeeds even with an empty status bar, which reads "(none)".
  ui::testing::addScriptVerb("status", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    const std::string text = platform::homescreen::currentStatusBarText();
    recordel::RCPrint("status bar: " + (text.empty() ? std::string("(none)") : text));
    return StepResult{true, "status -> " + (text.empty() ? std::string("(none)") : text)};
  });
}

}  // namespace recordel
