// The in-process notification centre of the application: names, an optional object and
// a dictionary of details, delivered at once, on the posting thread, to every observer
// registered for the name (and for that object, when an observer names one), in the
// order of registration. Observers registered or removed during a post take effect from
// the next post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace platform::ui {

struct NSNotification {
  std::string name;
  const void* object = nullptr;
  Dictionary userInfo;
};

class NSNotificationCenter {
 public:
  using Token = std::uint64_t;
  using Block = std::function<void(const NSNotification&)>;

  static NSNotificationCenter& defaultCenter();

  // `object` nullptr: every poster.
  Token addObserverForName(std::string name, const void* object, Block block);
  void removeObserver(Token token);
  void postNotificationName(const std::string& name, const void* object = nullptr, Dictionary userInfo = {});
  // How many posts of the name this centre has seen (for tests).
  std::size_t postCount(const std::string& name) const;
  void removeAllObservers();

 private:
  struct Observer {
    Token token;
    std::string name;
    const void* object;
    std::shared_ptr<Block> block;
  };
  std::vector<Observer> observers_;
  std::vector<std::pair<std::string, std::size_t>> counts_;
  Token next_ = 1;
};

// Names posted by the toolkit.
inline constexpr const char* UIApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* UIApplicationResumedNotification = "UIApplicationResumedNotification";
// Posted after the suspension image's pass (Application.h).
inline constexpr const char* UIApplicationDidFinishSuspensionSnapshotNotification = "_UIApplicationDidFinishSuspensionSnapshotNotification";
inline constexpr const char* UIApplicationSignificantTimeChangeNotification = "UIApplicationSignificantTimeChangeNotification";
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* UIContentSizeCategoryDidChangeNotification = "UIContentSizeCategoryDidChangeNotification";
// Posted in the process when the user's locale changes.
inline constexpr const char* NSCurrentLocaleDidChangeNotification = "NSCurrentLocaleDidChangeNotification";
inline constexpr const char* UIAccessibilityDarkerSystemColorsStatusDidChangeNotification =
    "UIAccessibilityDarkerSystemColorsStatusDidChangeNotification";
inline constexpr const char* UIAccessibilityReduceMotionStatusDidChangeNotification =
    "UIAccessibilityReduceMotionStatusDidChangeNotification";
inline constexpr const char* UIAccessibilityReduceTransparencyStatusDidChangeNotification =
    "UIAccessibilityReduceTransparencyStatusDidChangeNotification";
inline constexpr const char* UITextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* UITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
inline constexpr const char* UITextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";
inline constexpr const char* UITextViewTextDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline constexpr const char* UITextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr const char* UITextViewTextDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";
inline constexpr const char* UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* UIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
// Keyboard frames in the details, as NSStringFromCGRect texts.
inline constexpr const char* UIKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* UIKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";

}  // namespace platform::ui
