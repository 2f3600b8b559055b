// Rows of the phone settings host: what a list shows, how a row reads and writes its
// value, and what it opens.
//
// A specifier has a name (the row's title), an identifier, a cell type, a weak target
// that answers its getter, setter and button action, and a dictionary of properties
// under string keys. Properties hold property-list values (`property`, `setProperty`) or
// any other object (`object<T>`, `setObject`): rows carry devices, queues and views as
// well as numbers and strings.
//
// The getter and setter are either functions set in code or accessor names (from a
// property list) that the target resolves (PSSpecifierTarget). A row without a live
// target reads as null and drops what is written to it.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"

namespace platform::settings {

// The platform's row kinds; the numbers are the ones stored rows and cells' tags use.
enum PSCellType : int {
  PSNoCell = -1,
  PSGroupCell = 0,
  PSLinkCell = 1,
  PSLinkListCell = 2,
  PSListItemCell = 3,
  PSTitleValueCell = 4,
  PSSliderCell = 5,
  PSSwitchCell = 6,
  PSStaticTextCell = 7,
  PSEditTextCell = 8,
  PSSegmentCell = 9,
  PSGiantIconCell = 10,
  PSGiantCell = 11,
  PSSecureEditTextCell = 12,
  PSButtonCell = 13,
  PSEditTextViewCell = 14,
  PSSpinnerCell = 15,
};

// "PSLinkCell" and so on, the names row property lists use; nothing for an unknown name.
std::optional<PSCellType> PSCellTypeFromString(std::string_view name);
const char* PSCellTypeName(PSCellType type);

// Property keys. Their texts are the keys of this host's row property lists.
inline constexpr const char* PSIDKey = "id";
inline constexpr const char* PSTitleKey = "label";
inline constexpr const char* PSTableCellClassKey = "cell";
inline constexpr const char* PSCellClassKey = "cellClass";
inline constexpr const char* PSDetailControllerClassKey = "detail";
inline constexpr const char* PSGetterKey = "get";
inline constexpr const char* PSSetterKey = "set";
inline constexpr const char* PSActionKey = "action";
inline constexpr const char* PSTableCellHeightKey = "height";
inline constexpr const char* PSAccessoryKey = "accessory";
inline constexpr const char* PSEnabledKey = "enabled";
inline constexpr const char* PSIsRadioGroupKey = "isRadioGroup";
inline constexpr const char* PSRadioGroupCheckedSpecifierKey = "radioGroupCheckedSpecifier";
inline constexpr const char* PSFooterTextGroupKey = "footerText";
inline constexpr const char* PSDefaultsKey = "defaults";
inline constexpr const char* PSKeyNameKey = "key";
inline constexpr const char* PSDefaultValueKey = "default";
inline constexpr const char* PSValueKey = "value";
inline constexpr const char* PSValueChangedNotificationKey = "PostNotification";
inline constexpr const char* PSValidValuesKey = "validValues";
inline constexpr const char* PSValidTitlesKey = "validTitles";
inline constexpr const char* PSDataSourceClassKey = "dataSourceClass";
inline constexpr const char* PSAppSettingsBundleIDKey = "appSettingsBundleID";
inline constexpr const char* PSBundlePathKey = "bundle";
inline constexpr const char* PSBundleIsControllerKey = "isController";
inline constexpr const char* PSBundleHasIconKey = "hasIcon";
inline constexpr const char* PSIconImageKey = "iconImage";
inline constexpr const char* PSIconImageShouldFlipForRightToLeftKey = "iconImageShouldFlipForRightToLeft";
inline constexpr const char* PSEditableTableCellTextFieldShouldPopOnReturn = "textFieldShouldPopOnReturn";
inline constexpr const char* PSBadgeNumberKey = "badgeNumber";
inline constexpr const char* PSCopyableCellKey = "isCopyable";
inline constexpr const char* PSPlaceholderKey = "placeholder";
inline constexpr const char* PSLazyIconAppID = "appIDForLazyIcon";
inline constexpr const char* PSConfirmationKey = "confirmation";
inline constexpr const char* PSConfirmationTitleKey = "title";
inline constexpr const char* PSConfirmationPromptKey = "prompt";
inline constexpr const char* PSConfirmationOKKey = "okTitle";
inline constexpr const char* PSConfirmationCancelKey = "cancelTitle";
inline constexpr const char* PSConfirmationDestructiveKey = "isDestructive";
// The companion host's capability lists: arrays of capability UUID strings.
inline constexpr const char* BPSRequiredWatchCapabilitiesKey = "requiredCapabilities";
inline constexpr const char* BPSForbiddenWatchCapabilitiesKey = "forbiddenCapabilities";

// The two accessors every host offers for rows bound to a preference (PSPreferences.h).
inline constexpr const char* kReadPreferenceValueAccessor = "readPreferenceValue:";
inline constexpr const char* kSetPreferenceValueAccessor = "setPreferenceValue:specifier:";

class PSSpecifier;

// What a row's target answers. A list controller is one; so is a data source. The
// defaults read and write the row's preference for the two standard accessor names and
// answer nothing for any other name.
class PSSpecifierTarget {
 public:
  virtual ~PSSpecifierTarget() = default;

  virtual Value readPreferenceValue(const PSSpecifier& specifier);
  virtual void setPreferenceValue(const Value& value, PSSpecifier& specifier);

  virtual Value performGetter(std::string_view name, const PSSpecifier& specifier);
  virtual void performSetter(std::string_view name, const Value& value, PSSpecifier& specifier);
  virtual void performAction(std::string_view name, PSSpecifier& specifier);
};

class PSSpecifier : public std::enable_shared_from_this<PSSpecifier> {
 public:
  using Getter = std::function<Value(const PSSpecifier&)>;
  using Setter = std::function<void(const Value&, PSSpecifier&)>;
  using Action = std::function<void(PSSpecifier&)>;

  PSSpecifier(std::string name, PSCellType cellType);
  virtual ~PSSpecifier() = default;

  // The platform's factories. A group row with no name is an empty group.
  static std::shared_ptr<PSSpecifier> emptyGroupSpecifier();
  static std::shared_ptr<PSSpecifier> groupSpecifierWithName(std::string name);
  static std::shared_ptr<PSSpecifier> preferenceSpecifierNamed(std::string name,
                                                                std::weak_ptr<PSSpecifierTarget> target,
                                                                std::string setter, std::string getter,
                                                                std::string detailClass, PSCellType cellType,
                                                                std::string editPaneClass = {});
  static std::shared_ptr<PSSpecifier> deleteButtonSpecifierWithName(std::string name,
                                                                    std::weak_ptr<PSSpecifierTarget> target,
                                                                    std::string action);

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // PSIDKey when set, else the name.
  std::string identifier() const;
  void setIdentifier(std::string identifier) { setProperty(PSIDKey, std::move(identifier)); }
  PSCellType cellType() const { return cellType_; }
  void setCellType(PSCellType type) { cellType_ = type; }
  bool isGroup() const { return cellType_ == PSGroupCell; }

  std::shared_ptr<PSSpecifierTarget> target() const { return target_.lock(); }
  void setTarget(std::weak_ptr<PSSpecifierTarget> target) { target_ = std::move(target); }

  const std::string& detailControllerClass() const { return detailClass_; }
  void setDetailControllerClass(std::string name) { detailClass_ = std::move(name); }
  const std::string& editPaneClass() const { return editPaneClass_; }
  void setEditPaneClass(std::string name) { editPaneClass_ = std::move(name); }

  void setGetter(Getter getter) { getter_ = std::move(getter); }
  void setSetter(Setter setter) { setter_ = std::move(setter); }
  void setGetterName(std::string name) { getterName_ = std::move(name); }
  void setSetterName(std::string name) { setterName_ = std::move(name); }
  const std::string& getterName() const { return getterName_; }
  const std::string& setterName() const { return setterName_; }
  bool hasGetter() const { return getter_ || !getterName_.empty(); }
  bool hasSetter() const { return setter_ || !setterName_.empty(); }

  // The row's value through its getter; null without one or without a live target.
  Value performGetter() const;
  // Hands the value to the row's setter.
  void performSetter(const Value& value);

  void setButtonAction(Action action) { action_ = std::move(action); }
  void setButtonActionName(std::string name) { actionName_ = std::move(name); }
  const std::string& buttonActionName() const { return actionName_; }
  bool hasButtonAction() const { return action_ || !actionName_.empty(); }
  void performButtonAction();

  // Property-list values. A null value removes the key.
  const Value& property(std::string_view key) const;
  void setProperty(std::string key, Value value);
  void removeProperty(std::string_view key);
  bool hasProperty(std::string_view key) const;
  // Any object; `object<T>` is null when the key holds something else.
  void setObject(std::string key, std::any object);
  template <typename T>
  const T* object(std::string_view key) const {
    auto it = properties_.find(key);
    return it == properties_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  std::vector<std::string> propertyKeys() const;

  // PSEnabledKey; rows are enabled unless it says NO.
  bool isEnabled() const { return property(PSEnabledKey).boolValue(true); }

  // The value list of a link-list row with the titles shown for them, set together.
  void setValues(Array values, Array titles);
  const Array& values() const { return values_; }
  const Array& titles() const { return titles_; }
  // The title shown for a value; empty when it is not in the list.
  std::string titleForValue(const Value& value) const;

  std::shared_ptr<void> userInfo() const { return userInfo_; }
  void setUserInfo(std::shared_ptr<void> info) { userInfo_ = std::move(info); }

  // Case-insensitive order of names, for sorting rows by title.
  bool titleCompare(const PSSpecifier& other) const;

 private:
  std::string name_;
  PSCellType cellType_;
  std::weak_ptr<PSSpecifierTarget> target_;
  std::string detailClass_;
  std::string editPaneClass_;
  Getter getter_;
  Setter setter_;
  std::string getterName_;
  std::string setterName_;
  Action action_;
  std::string actionName_;
  std::map<std::string, std::any, std::less<>> properties_;
  Array values_;
  Array titles_;
  std::shared_ptr<void> userInfo_;
};

using PSSpecifierArray = std::vector<std::shared_ptr<PSSpecifier>>;

// A text-field row (PSEditTextCell): the placeholder is PSPlaceholderKey; the setter
// gets the text when editing ends.
class PSTextFieldSpecifier : public PSSpecifier {
 public:
  using PSSpecifier::PSSpecifier;
  static std::shared_ptr<PSTextFieldSpecifier> preferenceSpecifierNamed(std::string name,
                                                                        std::weak_ptr<PSSpecifierTarget> target,
                                                                        std::string setter, std::string getter,
                                                                        std::string detailClass = {},
                                                                        PSCellType cellType = PSEditTextCell,
                                                                        std::string editPaneClass = {});
  void setPlaceholder(std::string placeholder) { setProperty(PSPlaceholderKey, std::move(placeholder)); }
  std::string placeholder() const { return property(PSPlaceholderKey).stringValue(); }
};

// A row that asks before it acts: its confirmation texts from a dictionary under
// PSConfirmationKey (title, prompt, OK, cancel, destructive).
class PSConfirmationSpecifier : public PSSpecifier {
 public:
  using PSSpecifier::PSSpecifier;
  void setupWithDictionary(const Dictionary& confirmation);
  const std::string& title() const { return title_; }
  const std::string& prompt() const { return prompt_; }
  const std::string& okButton() const { return ok_; }
  const std::string& cancelButton() const { return cancel_; }
  bool isDestructive() const { return destructive_; }

 private:
  std::string title_, prompt_, ok_, cancel_;
  bool destructive_ = false;
};

}  // namespace platform::settings
