// The share sheet: offers items to the activities that can take them (copying, saving to
// files, the system's sharing services), less the excluded activity types, and reports
// what the user did once the sheet is gone.
//
// Contract:
// - An item is a file URL or text, or an item source asked for its placeholder, item and
//   subject per activity type.
// - The completion runs once, on the main queue, when the sheet was dismissed: with the
//   chosen activity type and completed = true, or no type and false when the user
//   cancelled (or the sheet was dismissed by its presenter).
// - Choosing "Save to Files" copies each file item into the device's Files folder
//   (kUIActivityFilesFolder under the device root), keeping its name.
// - Each activity shows once; "Save Image" only for image files, and of the posting
//   services that share the title "Post", the first that is not excluded.
// - An application's own activity (UIActivity) is offered first, while it can take the
//   items; chosen, it does its work, and the sheet goes once the activity said it finished.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Controllers.h"

namespace platform::ui {

inline constexpr const char* UIActivityTypeCopyToPasteboard = "com.orvek.UIKit.activity.CopyToPasteboard";
inline constexpr const char* UIActivityTypeSaveToFiles = "com.orvek.UIKit.activity.SaveToFiles";
inline constexpr const char* UIActivityTypeMail = "com.orvek.UIKit.activity.Mail";
inline constexpr const char* UIActivityTypeMessage = "com.orvek.UIKit.activity.Message";
inline constexpr const char* UIActivityTypePostToFacebook = "com.orvek.UIKit.activity.PostToFacebook";
inline constexpr const char* UIActivityTypePostToTwitter = "com.orvek.UIKit.activity.PostToTwitter";
inline constexpr const char* UIActivityTypePostToWeibo = "com.orvek.UIKit.activity.PostToWeibo";
inline constexpr const char* UIActivityTypePrint = "com.orvek.UIKit.activity.Print";
inline constexpr const char* UIActivityTypeAssignToContact = "com.orvek.UIKit.activity.AssignToContact";
inline constexpr const char* UIActivityTypeSaveToCameraRoll = "com.orvek.UIKit.activity.SaveToCameraRoll";
inline constexpr const char* UIActivityTypeAddToReadingList = "com.orvek.UIKit.activity.AddToReadingList";
inline constexpr const char* UIActivityTypePostToFlickr = "com.orvek.UIKit.activity.PostToFlickr";
inline constexpr const char* UIActivityTypePostToVimeo = "com.orvek.UIKit.activity.PostToVimeo";
inline constexpr const char* UIActivityTypePostToTencentWeibo = "com.orvek.UIKit.activity.PostToTencentWeibo";
inline constexpr const char* kUIActivityFilesFolder = "/var/mobile/Library/Files";

class UIActivityItemSource {
 public:
  virtual ~UIActivityItemSource() = default;
  virtual std::string placeholderItem() = 0;
  virtual std::string itemForActivityType(const std::string& activityType) = 0;
  virtual std::string subjectForActivityType(const std::string&) { return {}; }
};

// An item: a file URL ("file:///...") or text, or a source.
struct UIActivityItem {
  std::string value;
  std::shared_ptr<UIActivityItemSource> source;
};

// An application's own activity on the sheet.
class UIActivity {
 public:
  virtual ~UIActivity() = default;
  virtual std::string activityType() const = 0;
  virtual std::string activityTitle() const = 0;
  virtual bool canPerformWithActivityItems(const std::vector<UIActivityItem>& items) const = 0;
  virtual void prepareWithActivityItems(const std::vector<UIActivityItem>&) {}
  // The work; `activityDidFinish` is called once, on the main queue, when it is done.
  virtual void performActivity(std::function<void(bool completed)> activityDidFinish) = 0;
};

class UIActivityViewController : public UIViewController {
 public:
  using Completion = std::function<void(std::optional<std::string> activityType, bool completed)>;
  UIActivityViewController(std::vector<UIActivityItem> items, std::vector<std::string> applicationActivities = {});
  UIActivityViewController(std::vector<UIActivityItem> items, std::vector<std::shared_ptr<UIActivity>> applicationActivities);
  std::string className() const override { return "UIActivityViewController"; }

  std::vector<std::string> excludedActivityTypes;
  void setCompletionWithItemsHandler(Completion completion) { completion_ = std::move(completion); }
  // The activity types offered, in order.
  std::vector<std::string> activityTypes() const;
  // The subject the first item gives for the activity (mail's subject line).
  std::string subjectForActivityType(const std::string& activityType) const;
  // What the user does: an activity, or Cancel. False for a type not offered.
  bool performActivity(const std::string& activityType);
  void cancel();

  void loadView() override;
  void viewDidDisappear(bool animated) override;

 private:
  void finish(std::optional<std::string> type, bool completed);
  std::vector<UIActivityItem> items_;
  std::vector<std::string> applicationActivities_;
  std::vector<std::shared_ptr<UIActivity>> activities_;
  Completion completion_;
  bool finished_ = false;
  std::optional<std::string> chosen_;
  bool completed_ = false;
};

}  // namespace platform::ui
