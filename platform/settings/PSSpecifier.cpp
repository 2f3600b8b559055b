#include "platform/settings/PSSpecifier.h"

#include <algorithm>
#include <cctype>

#include "platform/settings/PSPreferences.h"

namespace platform::settings {
namespace {

struct CellName {
  PSCellType type;
  const char* name;
};
constexpr CellName kCellNames[] = {
    {PSGroupCell, "PSGroupCell"},         {PSLinkCell, "PSLinkCell"},
    {PSLinkListCell, "PSLinkListCell"},   {PSListItemCell, "PSListItemCell"},
    {PSTitleValueCell, "PSTitleValueCell"}, {PSSliderCell, "PSSliderCell"},
    {PSSwitchCell, "PSSwitchCell"},       {PSStaticTextCell, "PSStaticTextCell"},
    {PSEditTextCell, "PSEditTextCell"},   {PSSegmentCell, "PSSegmentCell"},
    {PSGiantIconCell, "PSGiantIconCell"}, {PSGiantCell, "PSGiantCell"},
    {PSSecureEditTextCell, "PSSecureEditTextCell"}, {PSButtonCell, "PSButtonCell"},
    {PSEditTextViewCell, "PSEditTextViewCell"}, {PSSpinnerCell, "PSSpinnerCell"},
};

}  // namespace

std::optional<PSCellType> PSCellTypeFromString(std::string_view name) {
  for (const CellName& entry : kCellNames) {
    if (name == entry.name) return entry.type;
  }
  return std::nullopt;
}

const char* PSCellTypeName(PSCellType type) {
  for (const CellName& entry : kCellNames) {
    if (entry.type == type) return entry.name;
  }
  return "PSNoCell";
}

Value PSSpecifierTarget::readPreferenceValue(const PSSpecifier& specifier) {
  return PSReadPreferenceValue(specifier);
}

void PSSpecifierTarget::setPreferenceValue(const Value& value, PSSpecifier& specifier) {
  (void)PSWritePreferenceValue(value, specifier);
}

Value PSSpecifierTarget::performGetter(std::string_view name, const PSSpecifier& specifier) {
  if (name == kReadPreferenceValueAccessor) return readPreferenceValue(specifier);
  return Value();
}

void PSSpecifierTarget::performSetter(std::string_view name, const Value& value, PSSpecifier& specifier) {
  if (name == kSetPreferenceValueAccessor) setPreferenceValue(value, specifier);
}

void PSSpecifierTarget::performAction(std::string_view, PSSpecifier&) {}

PSSpecifier::PSSpecifier(std::string name, PSCellType cellType) : name_(std::move(name)), cellType_(cellType) {}

std::shared_ptr<PSSpecifier> PSSpecifier::emptyGroupSpecifier() {
  return std::make_shared<PSSpecifier>(std::string(), PSGroupCell);
}

std::shared_ptr<PSSpecifier> PSSpecifier::groupSpecifierWithName(std::string name) {
  return std::make_shared<PSSpecifier>(std::move(name), PSGroupCell);
}

namespace {

void bindPreference(PSSpecifier& row, std::weak_ptr<PSSpecifierTarget> target, std::string setter, std::string getter,
                    std::string detailClass, std::string editPaneClass) {
  row.setTarget(std::move(target));
  row.setSetterName(std::move(setter));
  row.setGetterName(std::move(getter));
  row.setDetailControllerClass(std::move(detailClass));
  row.setEditPaneClass(std::move(editPaneClass));
}

}  // namespace

std::shared_ptr<PSSpecifier> PSSpecifier::preferenceSpecifierNamed(std::string name,
                                                                   std::weak_ptr<PSSpecifierTarget> target,
                                                                   std::string setter, std::string getter,
                                                                   std::string detailClass, PSCellType cellType,
                                                                   std::string editPaneClass) {
  auto specifier = std::make_shared<PSSpecifier>(std::move(name), cellType);
  bindPreference(*specifier, std::move(target), std::move(setter), std::move(getter), std::move(detailClass),
                 std::move(editPaneClass));
  return specifier;
}

std::shared_ptr<PSSpecifier> PSSpecifier::deleteButtonSpecifierWithName(std::string name,
                                                                        std::weak_ptr<PSSpecifierTarget> target,
                                                                        std::string action) {
  auto specifier = std::make_shared<PSConfirmationSpecifier>(std::move(name), PSButtonCell);
  specifier->setTarget(std::move(target));
  specifier->setButtonActionName(std::move(action));
  specifier->setupWithDictionary(Dictionary{{PSConfirmationDestructiveKey, true}});
  return specifier;
}

std::string PSSpecifier::identifier() const {
  const std::string* id = property(PSIDKey).asString();
  return id ? *id : name_;
}

Value PSSpecifier::performGetter() const {
  if (getter_) return getter_(*this);
  if (getterName_.empty()) return Value();
  auto target = target_.lock();
  return target ? target->performGetter(getterName_, *this) : Value();
}

void PSSpecifier::performSetter(const Value& value) {
  if (setter_) {
    setter_(value, *this);
    return;
  }
  if (setterName_.empty()) return;
  if (auto target = target_.lock()) target->performSetter(setterName_, value, *this);
}

void PSSpecifier::performButtonAction() {
  if (action_) {
    action_(*this);
    return;
  }
  if (actionName_.empty()) return;
  if (auto target = target_.lock()) target->performAction(actionName_, *this);
}

const Value& PSSpecifier::property(std::string_view key) const {
  const Value* value = object<Value>(key);
  return value ? *value : Value::null();
}

void PSSpecifier::setProperty(std::string key, Value value) {
  if (value.isNull()) {
    removeProperty(key);
    return;
  }
  properties_.insert_or_assign(std::move(key), std::any(std::move(value)));
}

void PSSpecifier::removeProperty(std::string_view key) {
  if (auto it = properties_.find(key); it != properties_.end()) properties_.erase(it);
}

bool PSSpecifier::hasProperty(std::string_view key) const { return properties_.find(key) != properties_.end(); }

void PSSpecifier::setObject(std::string key, std::any object) {
  if (!object.has_value()) {
    removeProperty(key);
    return;
  }
  properties_.insert_or_assign(std::move(key), std::move(object));
}

std::vector<std::string> PSSpecifier::propertyKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, value] : properties_) keys.push_back(key);
  return keys;
}

void PSSpecifier::setValues(Array values, Array titles) {
  values_ = std::move(values);
  titles_ = std::move(titles);
}

std::string PSSpecifier::titleForValue(const Value& value) const {
  for (std::size_t i = 0; i < values_.size() && i < titles_.size(); ++i) {
    if (values_[i] == value) return titles_[i].stringValue();
  }
  return {};
}

bool PSSpecifier::titleCompare(const PSSpecifier& other) const {
  return std::lexicographical_compare(name_.begin(), name_.end(), other.name_.begin(), other.name_.end(),
                                      [](unsigned char a, unsigned char b) { return std::tolower(a) < std::tolower(b); });
}

void PSConfirmationSpecifier::setupWithDictionary(const Dictionary& confirmation) {
  title_ = confirmation.get(PSConfirmationTitleKey).stringValue();
  prompt_ = confirmation.get(PSConfirmationPromptKey).stringValue();
  ok_ = confirmation.get(PSConfirmationOKKey).stringValue();
  cancel_ = confirmation.get(PSConfirmationCancelKey).stringValue();
  destructive_ = confirmation.get(PSConfirmationDestructiveKey).boolValue();
}

std::shared_ptr<PSTextFieldSpecifier> PSTextFieldSpecifier::preferenceSpecifierNamed(
    std::string name, std::weak_ptr<PSSpecifierTarget> target, std::string setter, std::string getter,
    std::string detailClass, PSCellType cellType, std::string editPaneClass) {
  auto row = std::make_shared<PSTextFieldSpecifier>(std::move(name), cellType);
  bindPreference(*row, std::move(target), std::move(setter), std::move(getter), std::move(detailClass),
                 std::move(editPaneClass));
  return row;
}

}  // namespace platform::settings
