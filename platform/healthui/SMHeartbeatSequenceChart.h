// The health UI library's heartbeat sequence chart (a tachogram): sequences of beats, each
// point a time in seconds from the recording's start and the beats per minute then, in
// sections that a gap in the beats separates. Every added sequence stays on the chart.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/ui/Controllers.h"
#include "platform/ui/Graphics.h"

namespace platform::healthui {

struct SMHeartbeatSequencePoint {
  double timeInterval = 0, beatsPerMinute = 0;
  SMHeartbeatSequencePoint(double t, double bpm) : timeInterval(t), beatsPerMinute(bpm) {}
  bool operator==(const SMHeartbeatSequencePoint&) const = default;
};

class SMHeartbeatSequenceChartData {
 public:
  // Sections are numbered from 0; a point of a section past the last opens it (and any
  // skipped ones, empty).
  void addSequencePoint(SMHeartbeatSequencePoint p, std::size_t section);
  const std::vector<std::vector<SMHeartbeatSequencePoint>>& sections() const { return sections_; }
  std::size_t pointCount() const;
  bool empty() const { return pointCount() == 0; }

 private:
  std::vector<std::vector<SMHeartbeatSequencePoint>> sections_;
};

struct SMHeartbeatSequenceStyle {
  ui::UIColor color;
  double lineWidth = 1, markerRadius = 0;
  int dashStyle = 0;  // 0 solid, 1 dashed
  bool annotate = false;
};

class SMHeartbeatSequenceChartViewController : public ui::UIViewController {
 public:
  SMHeartbeatSequenceChartViewController(double minimumHeight, double startDate)
      : minimumHeight_(minimumHeight), startDate_(startDate) {}
  void addSequenceData(SMHeartbeatSequenceChartData data, ui::UIColor color, double lineWidth, double markerRadius,
                       int dashStyle, bool annotate);
  struct Sequence {
    SMHeartbeatSequenceChartData data;
    SMHeartbeatSequenceStyle style;
  };
  const std::vector<Sequence>& sequences() const { return sequences_; }
  double minimumHeight() const { return minimumHeight_; }
  double startDate() const { return startDate_; }
  void loadView() override;

 private:
  double minimumHeight_, startDate_;
  std::vector<Sequence> sequences_;
};

}  // namespace platform::healthui
