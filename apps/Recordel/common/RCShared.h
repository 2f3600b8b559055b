// What the recorder's screens share: the story line printed for scripts, the waveform
// view, the recorder's log and alerts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/Log.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/View.h"
#include "platform/voicememos/RCComposition.h"
#include "platform/voicememos/RCWaveformDataSource.h"

namespace recordel {

namespace ui = platform::ui;
namespace vm = platform::voicememos;

// One line of the program's story on stdout ("status: Recording 0:03").
void RCPrint(const std::string& line);
platform::log::Logger& RCLogDefault();
platform::log::Logger& RCLogLockScreen();

// An OK alert shown over whatever the main window shows.
void RCShowOKAlert(const std::string& title, const std::string& message, std::function<void()> handler = {});
ui::UIViewController* RCTopViewController();

// The audio-route button of the navigation bars: it names the route sound goes to, in
// the handset-or-headphone colour while that is the receiver or a headset, and a tap
// offers the available routes in an action sheet.
class RCAudioRouteBarButtonItem : public ui::UIBarButtonItem {
 public:
  static std::shared_ptr<RCAudioRouteBarButtonItem> newAudioRouteItem();
  RCAudioRouteBarButtonItem();
  ~RCAudioRouteBarButtonItem();
  static void setRouteToHandsetOrHeadphoneColor(const ui::UIColor& color);
  // The action sheet of routes, over the top view controller.
  void presentRoutePicker();
  void update();
  ui::UIButton& button() const { return *button_; }

 private:
  std::shared_ptr<ui::UIButton> button_;
  std::uint64_t observer_ = 0;
};

// The waveform: the memo's peaks across the view's width, the playhead, and in selection
// mode the selected range between two handles a finger drags.
inline constexpr double kRCWaveformVisibleLength = 6.0;  // seconds a following view shows
inline constexpr double kRCWaveformLeadIn = 0.4;          // before time 0 while a recording is short
inline constexpr double kRCWaveformShortRecording = 3.0;  // below this a recording shows from its start

class RCWaveformView : public ui::UIView {
 public:
  explicit RCWaveformView(ui::CGRect frame = {});
  std::string className() const override { return "RCWaveformView"; }
  void setPeaks(std::vector<float> peaks, double duration);
  void setCurrentTime(double seconds);
  void setWaveformColor(std::optional<ui::UIColor> c) { waveformColor_ = c; setNeedsDisplay(); }
  double currentTime() const { return time_; }
  bool hasPeaks() const { return !peaks_.empty(); }
  // How far above its bottom edge its line under the peaks runs: it draws none.
  double waveformBottomLineInset() const { return 0; }
  // Where the playhead stands across the view.
  double currentTimeIndicatorX() const { return xAt(time_); }
  double duration() const { return duration_; }
  // The stretch of time the width shows; none shows the whole memo.
  void setVisibleRange(std::optional<vm::RCTimeRange> range);
  const std::optional<vm::RCTimeRange>& visibleRange() const { return visible_; }
  bool keepsCurrentTimeCentred() const { return centred_; }
  // A recording of `duration` so far: while it is short its start shows, 0.4 s in from the
  // leading edge, so the first second does not sit at the edge; from 3 s on the range
  // follows the playhead, kept in the middle.
  void followRecording(double duration);
  void setSelection(std::optional<vm::RCTimeRange> range);
  const std::optional<vm::RCTimeRange>& selection() const { return selection_; }
  std::function<void(vm::RCTimeRange)> onSelectionChange;
  std::function<void(double)> onScrub;
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;
  void touchesBegan(const ui::UITouch& t) override;
  void touchesMoved(const ui::UITouch& t) override;
  void touchesEnded(const ui::UITouch& t) override;
  // The waveform as a picture of its own.
  bool writePNG(const std::string& path);

 private:
  double timeAt(double x) const;
  double xAt(double t) const;
  std::vector<float> peaks_;
  double duration_ = 0, time_ = 0;
  std::optional<vm::RCTimeRange> selection_;
  std::optional<vm::RCTimeRange> visible_;
  bool centred_ = false;
  std::optional<ui::UIColor> waveformColor_;
  int dragging_ = 0;  // 1 start handle, 2 end handle, 3 the playhead
};

// A one-line text field placed by its baselines: as tall as its line, with its text's
// baselines where the text sits.
class RCBaselineTextField : public ui::UITextField {
 public:
  std::string className() const override { return "RCBaselineTextField"; }
  ui::CGSize intrinsicContentSize() const override;
  double firstBaselineFromTop() const override;
  double lastBaselineFromTop() const override { return firstBaselineFromTop(); }
};

// The waveform of a memo that is not ready yet: its length alone. It never loads, so a
// waveform view shows an empty waveform of that length until the memo's own takes over.
class RCPlaceholderWaveformDataSource : public vm::RCWaveformDataSource {
 public:
  explicit RCPlaceholderWaveformDataSource(double duration) : vm::RCWaveformDataSource({}, {}), placeholderDuration_(duration) {}
  RCPlaceholderWaveformDataSource(Generator waveformGenerator, std::filesystem::path generatedWaveformOutputURL)
      : vm::RCWaveformDataSource(std::move(waveformGenerator), std::move(generatedWaveformOutputURL)) {}
  double duration() const override { return placeholderDuration_; }
  void beginLoading() override {}

 private:
  double placeholderDuration_ = 0;
};

// Shows a memo's waveform: at once when its peaks are kept, else a placeholder of its length
// while its audio is decoded off the main thread, then the peaks, as long as the owner is
// there and `loading` still holds this load (a later memo's load replaces it). A failed load
// is told to `failed` and shown empty.
void RCShowMemoWaveform(const std::filesystem::path& audioFile, double duration, std::weak_ptr<const void> owner,
                        std::shared_ptr<vm::RCWaveformDataSource>& loading,
                        const std::function<void(std::shared_ptr<vm::RCWaveformDataSource>)>& show,
                        std::function<void(const platform::Error&)> failed);

}  // namespace recordel
