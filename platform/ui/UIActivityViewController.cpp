/*
 * Builds a share sheet for a list of items, runs the chosen activity and reports the outcome at
 * most once. activityTypes() decides what is on offer, and both loadView() and performActivity()
 * go by it, so the rows shown and the types accepted follow the same rules. A choice or a cancel
 * records chosen_ and completed_ first. A presented sheet is then dismissed and viewDidDisappear()
 * calls finish(); otherwise finish() is called directly.
 */
#include "platform/ui/UIActivityViewController.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Extras.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace platform::ui {

namespace {

const char* const kOffered[] = {UIActivityTypeSaveToFiles, UIActivityTypeCopyToPasteboard, UIActivityTypeMail,
                                UIActivityTypeMessage, UIActivityTypePrint, UIActivityTypeSaveToCameraRoll,
                                UIActivityTypePostToFacebook, UIActivityTypePostToTwitter};

std::string titleOf(const std::string& type) {
  if (type == UIActivityTypeSaveToFiles) return "Save to Files";
  if (type == UIActivityTypeCopyToPasteboard) return "Copy";
  if (type == UIActivityTypeMail) return "Mail";
  if (type == UIActivityTypeMessage) return "Message";
  if (type == UIActivityTypePrint) return "Print";
  if (type == UIActivityTypeSaveToCameraRoll) return "Save Image";
  if (type == UIActivityTypePostToFacebook || type == UIActivityTypePostToTwitter) return "Post";
  // An unlisted type falls back to the text after its last dot: "a.b.upload" becomes "upload", and
  // a type without a dot is shown whole.
  const auto dot = type.rfind('.');
  return dot == std::string::npos ? type : type.substr(dot + 1);
}

// A source takes precedence over the stored value and is told the type, so one item can supply
// different content to different activities.
std::string itemValue(const UIActivityItem& item, const std::string& type) {
  return item.source ? item.source->itemForActivityType(type) : item.value;
}

// Saving to the photo library takes pictures only: offered when every item is an image file.
bool allItemsAreImages(const std::vector<UIActivityItem>& items) {
  // Without this check an empty list would pass through the loop and count as all images.
  if (items.empty()) return false;
  for (const UIActivityItem& item : items) {
    const std::string value = item.source ? item.source->placeholderItem() : item.value;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The prefix is 7 characters long, hence substr(7) below.
    if (value.rfind("file://", 0) != 0) return false;
    std::string ext = std::filesystem::path(value.substr(7)).extension().string();
    // Lower-casing lets ".JPG" match ".jpg". The unsigned char parameter matters because tolower
    // is undefined for negative values other than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".heic" && ext != ".gif") return false;
  }
  return true;
}

}  // namespace

UIActivityViewController::UIActivityViewController(std::vector<UIActivityItem> items,
                                                   std::vector<std::string> applicationActivities)
    : items_(std::move(items)), applicationActivities_(std::move(applicationActivities)) {
  modalPresentationStyle = UIModalPresentationStyle::OverFullScreen;
}

UIActivityViewController::UIActivityViewController(std::vector<UIActivityItem> items,
                                                   std::vector<std::shared_ptr<UIActivity>> applicationActivities)
    : UIActivityViewController(std::move(items)) {
  // The delegated constructor has already filled items_, so the filter reads that and not the
  // moved-from parameter. Null activities are dropped here, which lets later loops dereference
  // entries unchecked.
  for (auto& activity : applicationActivities)
    if (activity && activity->canPerformWithActivityItems(items_)) activities_.push_back(std::move(activity));
}

std::vector<std::string> UIActivityViewController::activityTypes() const {
  std::vector<std::string> out;
  for (const auto& activity : activities_) out.push_back(activity->activityType());
  out.insert(out.end(), applicationActivities_.begin(), applicationActivities_.end());
  const bool images = allItemsAreImages(items_);
  // The system's own activities show under their titles; two posting services share
  // "Post", so only the first not excluded is offered and the sheet never lists a row twice.
  std::vector<std::string> titles;
  for (const char* type : kOffered) {
    // Converting to std::string compares the text; two bare char pointers would compare addresses.
    if (type == std::string(UIActivityTypeSaveToCameraRoll) && !images) continue;
    // Exclusion comes before the title is claimed, so excluding the first posting service lets the
    // second take the "Post" row.
    if (std::find(excludedActivityTypes.begin(), excludedActivityTypes.end(), type) != excludedActivityTypes.end()) continue;
    const std::string title = titleOf(type);
    if (std::find(titles.begin(), titles.end(), title) != titles.end()) continue;
    titles.push_back(title);
    out.emplace_back(type);
  }
  // This second pass applies the exclusions to the custom types too and drops repeats. The first
  // occurrence wins, so custom activities stay ahead of the built-in ones.
  std::vector<std::string> unique;
  for (std::string& t : out) {
    if (std::find(excludedActivityTypes.begin(), excludedActivityTypes.end(), t) != excludedActivityTypes.end()) continue;
    if (std::find(unique.begin(), unique.end(), t) != unique.end()) continue;
    unique.push_back(std::move(t));
  }
  return unique;
}

// The first item that has a source answers alone, even if its subject is empty; with no sources
// the result is an empty string.
std::string UIActivityViewController::subjectForActivityType(const std::string& activityType) const {
  for (const UIActivityItem& item : items_)
    if (item.source) return item.source->subjectForActivityType(activityType);
  return {};
}

// Returns whether the choice was accepted, not whether the work succeeded. Custom activity objects
// are tried first, so one that shares a type with a built-in activity replaces it.
bool UIActivityViewController::performActivity(const std::string& activityType) {
  const auto offered = activityTypes();
  // Once chosen, the sheet takes no second activity.
  if (finished_ || chosen_ || std::find(offered.begin(), offered.end(), activityType) == offered.end()) return false;
  for (const auto& activity : activities_) {
    if (activity->activityType() != activityType) continue;
    // Set before the activity starts, so a second choice is refused while it runs and a callback
    // made at once finds the type in place.
    chosen_ = activityType;
    activity->prepareWithActivityItems(items_);
    // The callback may outlive the sheet; a weak pointer avoids keeping the controller alive, and
    // a late result is simply dropped.
    std::weak_ptr<UIViewController> weak = weak_from_this();
    activity->performActivity([weak](bool completed) {
      auto self = std::static_pointer_cast<UIActivityViewController>(weak.lock());
      if (!self || self->finished_) return;
      self->completed_ = completed;
      if (self->presentingViewController()) self->dismissViewControllerAnimated(true);
      else self->finish(self->chosen_, self->completed_);
    });
    return true;
  }
  bool completed = true;
  if (activityType == UIActivityTypeSaveToFiles) {
    const auto folder = files::devicePath(kUIActivityFilesFolder);
    // With an error code these calls report file system failures instead of throwing. If the
    // folder can't be made, the copies into it fail and clear completed.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const UIActivityItem& item : items_) {
      const std::string value = itemValue(item, activityType);
      if (value.rfind("file://", 0) != 0) continue;
      const std::filesystem::path from = value.substr(7);
      // A file of the same name is replaced, so two items with equal file names leave only the
      // later one. One failed copy marks the whole save as not completed, but the remaining items
      // are still tried.
      std::filesystem::copy_file(from, folder / from.filename(), std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) completed = false;
    }
  } else if (activityType == UIActivityTypeCopyToPasteboard && !items_.empty()) {
    UIPasteboard::generalPasteboard().setString(itemValue(items_.front(), activityType));
  }
  // Both fields must be set before the dismissal, since viewDidDisappear() passes them to
  // finish().
  chosen_ = activityType;
  completed_ = completed;
  if (presentingViewController()) dismissViewControllerAnimated(true);
  else finish(chosen_, completed_);
  return true;
}

void UIActivityViewController::cancel() {
  if (finished_) return;
  // Clearing the choice makes the handler receive no type, even if an activity had already been
  // picked.
  chosen_.reset();
  completed_ = false;
  if (presentingViewController()) dismissViewControllerAnimated(true);
  else finish(std::nullopt, false);
}

void UIActivityViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  finish(chosen_, completed_);
}

void UIActivityViewController::finish(std::optional<std::string> type, bool completed) {
  if (finished_) return;
  // Marked before anything else, so later calls return early even when no handler was set.
  finished_ = true;
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (!completion) return;
  // Queued so the handler runs after the current call has returned. The lambda holds its own
  // copies and no pointer to the controller, which may be gone by then.
  dispatch::Queue::main()->async([completion, type, completed] { completion(type, completed); });
}

void UIActivityViewController::loadView() {
  auto root = std::make_shared<UIView>();
  root->setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
  setView(root);
  const double width = 375, rowHeight = 44;
  const auto types = activityTypes();
  // The two extra rows are the subject and Cancel. With 5 types the height is 44 * 7 + 16 = 324
  // and the top is 667 - 324 - 8 = 335. Cancel then starts at 264 + 8 = 272 and ends at 316,
  // leaving 8 below it.
  const double sheetHeight = rowHeight * static_cast<double>(types.size() + 2) + 16;
  auto sheet = std::make_shared<UIView>();
  sheet->setFrame(CGRect{{8, 667 - sheetHeight - 8}, {width - 16, sheetHeight}});
  sheet->setBackgroundColor(UIColor::colorWithWhite(0.97));
  root->addSubview(sheet);
  auto subject = std::make_shared<UILabel>(CGRect{{16, 0}, {width - 48, rowHeight}});
  std::string title;
  // Only the first item names the sheet; the loop breaks after one pass and leaves the title empty
  // when there are no items.
  for (const UIActivityItem& item : items_) {
    const std::string value = item.source ? item.source->placeholderItem() : item.value;
    title = value.rfind("file://", 0) == 0 ? std::filesystem::path(value.substr(7)).filename().string() : value;
    break;
  }
  subject->setText(title);
  subject->setAccessibilityIdentifier("share-subject");
  sheet->addSubview(subject);
  double y = rowHeight;
  // The buttons sit in this controller's own view tree, so a strong pointer in their handlers
  // would form a cycle. The controller must be owned by a shared_ptr, or the weak pointer is empty
  // and taps do nothing.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  for (const std::string& type : types) {
    auto button = UIButton::buttonWithType(UIButtonType::System);
    std::string title = titleOf(type);
    for (const auto& activity : activities_)
      if (activity->activityType() == type) title = activity->activityTitle();
    button->setTitle(title, UIControlStateNormal);
    button->setFrame(CGRect{{0, y}, {width - 16, rowHeight}});
    button->setAccessibilityIdentifier(type);
    // The type is captured by copy because the list it refers to is destroyed when loadView()
    // returns.
    button->addTarget(this, [weak, type](UIControl&) {
      if (auto self = std::static_pointer_cast<UIActivityViewController>(weak.lock())) self->performActivity(type);
    }, UIControlEventTouchUpInside);
    sheet->addSubview(button);
    y += rowHeight;
  }
  auto cancelButton = UIButton::buttonWithType(UIButtonType::System);
  cancelButton->setTitle("Cancel", UIControlStateNormal);
  cancelButton->setFrame(CGRect{{0, y + 8}, {width - 16, rowHeight}});
  cancelButton->addTarget(this, [weak](UIControl&) {
    if (auto self = std::static_pointer_cast<UIActivityViewController>(weak.lock())) self->cancel();
  }, UIControlEventTouchUpInside);
  sheet->addSubview(cancelButton);
}

}  // namespace platform::ui
