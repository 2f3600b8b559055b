/*
 * Turns each impact played into an entry in one record shared by the whole process, then tells the
 * single observer. A generator without a configuration plays at once; a configured one stays
 * silent until its activation block has run on the main queue. The shared state has no lock, which
 * is why use is confined to the main thread.
 */
#include "platform/ui/UIFeedbackGenerator.h"

#include <algorithm>
#include <cstdint>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

namespace platform::ui {
namespace {

std::vector<UIFeedbackImpact>& impactRecord() {
  static std::vector<UIFeedbackImpact> record;
  return record;
}

UIFeedbackRecord::Observer& observer() {
  static UIFeedbackRecord::Observer o;
  return o;
}

}  // namespace

const char* UIImpactFeedbackStyleName(UIImpactFeedbackStyle style) {
  switch (style) {
    case UIImpactFeedbackStyle::Light: return "light";
    case UIImpactFeedbackStyle::Medium: return "medium";
    case UIImpactFeedbackStyle::Heavy: return "heavy";
    case UIImpactFeedbackStyle::Soft: return "soft";
    case UIImpactFeedbackStyle::Rigid: return "rigid";
  }
  return "impact";
}

const std::vector<UIFeedbackImpact>& UIFeedbackRecord::impacts() { return impactRecord(); }
void UIFeedbackRecord::clear() { impactRecord().clear(); }
void UIFeedbackRecord::setObserver(Observer o) { observer() = std::move(o); }

void UIFeedbackRecord::record(UIFeedbackImpact impact) {
  auto& r = impactRecord();
  // At the limit the oldest entry goes first, so the size stays at 4096.
  if (r.size() >= kUIFeedbackRecordLimit) r.erase(r.begin());
  r.push_back(impact);
  // Calls a copy, so the observer may replace or remove itself while running; the impact is
  // already in the record by then.
  if (auto o = observer()) o(impact);
}

UIImpactFeedbackGenerator::UIImpactFeedbackGenerator(UIImpactFeedbackStyle style) { configuration_.style = style; }

UIImpactFeedbackGenerator::UIImpactFeedbackGenerator(UIImpactFeedbackGeneratorConfiguration configuration,
                                                     std::weak_ptr<UIView> coordinateSpace)
    : configuration_(std::move(configuration)), configured_(true), coordinateSpace_(std::move(coordinateSpace)) {}

void UIImpactFeedbackGenerator::impactOccurredWithIntensity(double intensity) {
  if (!isActive()) return;
  // NaN is the one value unequal to itself and becomes 0; 1.7 becomes 1 and -0.2 becomes 0.
  const double clamped = std::clamp(intensity == intensity ? intensity : 0.0, 0.0, 1.0);
  UIFeedbackRecord::record({configuration_.style, clamped, configuration_.usage,
                            static_cast<double>(dispatch::nowNanoseconds()) / 1e9});
}

void UIImpactFeedbackGenerator::activateWithCompletion(std::function<void()> completion) {
  // Each call takes a new number, so of two calls in a row only the second's block matches; the
  // first completion never runs.
  const std::uint64_t activation = ++activation_;
  std::weak_ptr<UIImpactFeedbackGenerator> weak = weak_from_this();
  dispatch::Queue::main()->async([weak, activation, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self || self->activation_ != activation) return;
    self->active_ = true;
    if (completion) completion();
  });
}

void UIImpactFeedbackGenerator::deactivate() {
  // The new number also voids an activation block still waiting in the queue.
  ++activation_;
  active_ = false;
}

}  // namespace platform::ui
