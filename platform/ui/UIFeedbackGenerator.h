// Haptic feedback: impact generators of a style, or made from a configuration with a
// usage, which play impacts of an intensity. This phone has no motor: each impact is
// recorded (style, intensity, usage and the time on platform/dispatch's clock), so tests
// and the demo see what the user would have felt.
//
// Contract:
// - Main thread only. An impact is recorded when it is played, at once.
// - A configured generator plays only while activated: activateWithCompletion's
//   completion runs on the main queue after the call returns; deactivate() drops any
//   activation not yet complete.
// - The record keeps the last kUIFeedbackRecordLimit impacts; observers hear each one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class UIView;

enum class UIImpactFeedbackStyle { Light = 0, Medium = 1, Heavy = 2, Soft = 3, Rigid = 4 };
const char* UIImpactFeedbackStyleName(UIImpactFeedbackStyle style);

struct UIFeedbackImpact {
  UIImpactFeedbackStyle style;
  double intensity;
  std::string usage;  // a configured generator's usage; empty otherwise
  double time;        // seconds of the dispatch clock
};

inline constexpr std::size_t kUIFeedbackRecordLimit = 4096;

class UIFeedbackRecord {
 public:
  static const std::vector<UIFeedbackImpact>& impacts();
  static void clear();
  using Observer = std::function<void(const UIFeedbackImpact&)>;
  // One observer (the app's transcript, a test); an empty function removes it.
  static void setObserver(Observer observer);
  static void record(UIFeedbackImpact impact);
};

struct UIImpactFeedbackGeneratorConfiguration {
  UIImpactFeedbackStyle style = UIImpactFeedbackStyle::Medium;
  std::string usage;
  // The platform's default configuration for a generator that tweaks it for its own use.
  static UIImpactFeedbackGeneratorConfiguration defaultConfiguration() { return {}; }
  UIImpactFeedbackGeneratorConfiguration tweakedCopyForUsage(std::string u) const {
    auto copy = *this;
    copy.usage = std::move(u);
    return copy;
  }
};

class UIImpactFeedbackGenerator : public std::enable_shared_from_this<UIImpactFeedbackGenerator> {
 public:
  explicit UIImpactFeedbackGenerator(UIImpactFeedbackStyle style = UIImpactFeedbackStyle::Medium);
  UIImpactFeedbackGenerator(UIImpactFeedbackGeneratorConfiguration configuration, std::weak_ptr<UIView> coordinateSpace);
  UIImpactFeedbackStyle style() const { return configuration_.style; }
  void prepare() {}
  void impactOccurred() { impactOccurredWithIntensity(1.0); }
  void impactOccurredWithIntensity(double intensity);
  void activateWithCompletion(std::function<void()> completion);
  void deactivate();
  bool isActive() const { return !configured_ || active_; }

 private:
  UIImpactFeedbackGeneratorConfiguration configuration_;
  bool configured_ = false, active_ = false;
  std::uint64_t activation_ = 0;
  std::weak_ptr<UIView> coordinateSpace_;
};

}  // namespace platform::ui
