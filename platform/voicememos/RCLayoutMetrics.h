// The distances of the memo screens' layouts, in points: the editor's insets from the
// waveform's edges and the baseline steps down from the waveform to the controls. Two sets
// of metrics are equal when every field is; a layout made for one set holds until the
// metrics change.
#pragma once

namespace platform::voicememos {

struct RCLayoutMetrics {
  double hPresentedRecordMemoHeight = 0;  // 0: as tall as the screen is wide
  double hDetailNavigationBarInset = 0;
  double hDeltaAdditionalInsetFromWaveformEdge = 20;
  double hTrimModeInset = -4;
  bool hIsWaveformFlushToEdges = true;
  double hDeltaTrimProgressInset = 20;
  double vDeltaWaveformToTimeBaseline = 52;
  double vDeltaTimeBaselineToTitleBaseline = 46;
  double vDeltaTitleBaselineToDateBaseline = 24;
  double vDeltaDateBaselineToControlsTop = 22;
  double vDeltaControlsTopToNavigationBottom = 0;
  double vDeltaLockAbsoluteTopToWaveformTop = 0;

  static RCLayoutMetrics defaultMetrics() { return {}; }
  bool operator==(const RCLayoutMetrics&) const = default;
};

}  // namespace platform::voicememos
