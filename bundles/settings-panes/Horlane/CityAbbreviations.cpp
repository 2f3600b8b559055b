#include "bundles/settings-panes/Horlane/CityAbbreviations.h"

#include "platform/contacts/DQEmoji.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/settings/PSInternational.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/watchface/clock/ZTKClockSettings.h"

extern "C" const char* const ZCBSWorldCityDisplayListChangedNotification = "ZCBSWorldCityDisplayListChangedNotification";

extern "C" void handleTicklanePrefsChange(void* observer) {
  if (observer) static_cast<horlane::ZCBSWorldCityDisplayListModel*>(observer)->handleWorldCitiesChanged();
}

namespace horlane {

namespace ps = platform::settings;
namespace wf = platform::watchface;
using platform::Value;

bool containsOnlyValidCityAbbreviationCharacters(std::string_view text) {
  return !platform::contacts::DQStringContainsEmojiCharacters(text);
}

bool isValidCityAbbreviation(std::string_view text) {
  const std::size_t length = wf::ZTKUTF16Length(text);
  return length >= wf::WorldCityAbbreviationMinLength && length <= wf::WorldCityAbbreviationMaxLength &&
         containsOnlyValidCityAbbreviationCharacters(text);
}

ZCBSWorldCityDisplayListModel& ZCBSWorldCityDisplayListModel::sharedInstance() {
  // Lives for the rest of the process once made.
  static auto* model = new ZCBSWorldCityDisplayListModel;
  return *model;
}

ZCBSWorldCityDisplayListModel::ZCBSWorldCityDisplayListModel() {
  // The clock application's changes arrive on the system centre; the refresh and the list
  // reload it leads to are UI work, so they run on the main queue.
  for (const char* name : {wf::TicklaneUserPreferencesAndLocalNotificationsChanged, wf::TicklaneUserPreferencesChanged}) {
    (void)platform::notify::registerDispatch(name, platform::dispatch::Queue::main(),
                                             [this](platform::notify::Token) { handleTicklanePrefsChange(this); });
  }
  platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      wf::ZTKCustomWorldCityAbbreviationsChangedNotification, nullptr,
      [this](const platform::ui::NSNotification&) { handleAbbreviationStoreChange(); });
  fetchCitiesAndNotify(false);
}

void ZCBSWorldCityDisplayListModel::fetchCitiesAndNotify(bool notify) {
  auto& manager = wf::WorldClockManager::sharedManager();
  manager.loadCities();
  cities_ = std::make_shared<const std::vector<wf::WorldClockCity>>(manager.cities());
  if (notify) {
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(ZCBSWorldCityDisplayListChangedNotification,
                                                                             this);
  }
}

void ZCBSWorldCityDisplayListModel::handleAbbreviationStoreChange() { fetchCitiesAndNotify(true); }
void ZCBSWorldCityDisplayListModel::handleWorldCitiesChanged() { fetchCitiesAndNotify(true); }

const wf::WorldClockCity* ZCBSWorldCityDisplayListModel::cachedCityAtIndex(std::size_t index) const {
  return index < cities_->size() ? &(*cities_)[index] : nullptr;
}

std::string ZCBSWorldCityDisplayListModel::cityDisplayNameForIndex(std::size_t index) const {
  const auto* city = cachedCityAtIndex(index);
  return city ? city->name : std::string();
}

std::string ZCBSWorldCityDisplayListModel::cityDisplayAbbreviationForIndex(std::size_t index) const {
  const auto* city = cachedCityAtIndex(index);
  return city ? city->abbreviation : std::string();
}

std::optional<wf::WorldClockCity> ZCBSWorldCityDisplayListModel::cityForIndex(std::size_t index) const {
  const auto* city = cachedCityAtIndex(index);
  if (!city) return std::nullopt;
  return *city;
}

namespace {

std::size_t rowIndex(const ps::PSSpecifier* row) {
  if (!row) return static_cast<std::size_t>(-1);
  auto info = std::static_pointer_cast<std::size_t>(row->userInfo());
  return info ? *info : static_cast<std::size_t>(-1);
}

}  // namespace

ZCBSCityAbbreviationsListViewController::ZCBSCityAbbreviationsListViewController() {
  observer_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ZCBSWorldCityDisplayListChangedNotification, nullptr,
      [this](const platform::ui::NSNotification&) { handleWorldCityListMutated(); });
}

ZCBSCityAbbreviationsListViewController::~ZCBSCityAbbreviationsListViewController() {
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(observer_);
}

ps::PSSpecifierArray ZCBSCityAbbreviationsListViewController::loadSpecifiers() {
  auto& model = ZCBSWorldCityDisplayListModel::sharedInstance();
  ps::PSSpecifierArray rows;
  auto self = std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this());
  for (std::size_t i = 0; i < model.count(); ++i) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(model.cityDisplayNameForIndex(i), self, "", "",
                                                         "ZCBSCityAbbreviationEntryViewController", ps::PSLinkListCell);
    row->setIdentifier("CITY_" + std::to_string(i));
    row->setUserInfo(std::make_shared<std::size_t>(i));
    row->setGetter([](const ps::PSSpecifier& specifier) {
      return Value(ZCBSWorldCityDisplayListModel::sharedInstance().cityDisplayAbbreviationForIndex(rowIndex(&specifier)));
    });
    rows.push_back(row);
  }
  return rows;
}

std::size_t ZCBSCityAbbreviationEntryViewController::index() const { return rowIndex(specifier().get()); }

void ZCBSCityAbbreviationEntryViewController::viewDidLoad() {
  worldCity_ = ZCBSWorldCityDisplayListModel::sharedInstance().cityForIndex(index());
  PSListController::viewDidLoad();
}

ps::PSSpecifierArray ZCBSCityAbbreviationEntryViewController::loadSpecifiers() {
  auto self = std::dynamic_pointer_cast<ZCBSCityAbbreviationEntryViewController>(shared_from_this());
  std::weak_ptr<ZCBSCityAbbreviationEntryViewController> weak = self;
  auto field = ps::PSTextFieldSpecifier::preferenceSpecifierNamed("", self, "", "");
  field->setIdentifier("ABBREVIATION");
  field->setGetter([weak](const ps::PSSpecifier&) {
    auto screen = weak.lock();
    return screen ? screen->customAbbreviation() : Value();
  });
  field->setSetter([weak](const Value& value, ps::PSSpecifier&) {
    if (auto screen = weak.lock()) screen->setCustomAbbreviation(value);
  });
  return {ps::PSSpecifier::emptyGroupSpecifier(), field};
}

Value ZCBSCityAbbreviationEntryViewController::customAbbreviation() {
  return Value(ZCBSWorldCityDisplayListModel::sharedInstance().cityDisplayAbbreviationForIndex(index()));
}

void ZCBSCityAbbreviationEntryViewController::setCustomAbbreviation(const Value& value) {
  const std::string abbreviation = value.stringValue();
  if (!worldCity_ || !isValidCityAbbreviation(abbreviation)) return;
  wf::ZTKCustomWorldCityAbbreviationsStore::sharedInstance().setCustomAbbreviation(
      abbreviation, std::to_string(worldCity_->alCityId));
}

std::shared_ptr<platform::ui::UITableViewCell> ZCBSCityAbbreviationEntryViewController::tableViewCellForRowAtIndexPath(
    platform::ui::UITableView& table, platform::ui::NSIndexPath path) {
  auto cell = PSListController::tableViewCellForRowAtIndexPath(table, path);
  auto editable = std::dynamic_pointer_cast<ps::PSEditableTableCell>(cell);
  if (editable && editable->tag() == ps::PSEditTextCell) {
    abbrevEntry_ = std::shared_ptr<platform::ui::UITextField>(editable, &editable->textField());
    abbrevEntry_->keyboardType = platform::ui::UIKeyboardType::ASCIICapable;
    abbrevEntry_->autocorrectionType = platform::ui::UITextAutocorrectionType::No;
    abbrevEntry_->spellCheckingType = platform::ui::UITextSpellCheckingType::No;
    abbrevEntry_->clearButtonMode = platform::ui::UITextFieldViewMode::Always;
    abbrevEntry_->setDelegate(std::dynamic_pointer_cast<platform::ui::UITextFieldDelegate>(shared_from_this()));
    (void)abbrevEntry_->becomeFirstResponder();
  }
  return cell;
}

bool ZCBSCityAbbreviationEntryViewController::textFieldShouldChangeCharactersInRange(platform::ui::UITextField&,
                                                                                     platform::ui::NSRange,
                                                                                     const std::string& replacement) {
  return containsOnlyValidCityAbbreviationCharacters(replacement);
}

void ZCBSCityAbbreviationEntryViewController::textFieldDidEndEditing(platform::ui::UITextField& field) {
  const std::size_t units = std::min(wf::ZTKUTF16Length(field.text()), wf::WorldCityAbbreviationMaxLength);
  const std::string cut = wf::ZTKPrefixCoveringUTF16Units(field.text(), units);
  field.setText(wf::ZTKUppercased(cut, ps::PSLocaleSelector::shared().currentLocaleIdentifier()));
  setCustomAbbreviation(Value(field.text()));
}

bool ZCBSCityAbbreviationEntryViewController::textFieldShouldReturn(platform::ui::UITextField& field) {
  (void)field.resignFirstResponder();
  return true;
}

void ZCBSCityAbbreviationEntryViewController::returnPressedAtEnd() {
  if (abbrevEntry_) (void)abbrevEntry_->resignFirstResponder();
}

void ZCBSCityAbbreviationEntryViewController::resetAbbrevEntryField() {
  if (abbrevEntry_) abbrevEntry_->setText(customAbbreviation().stringValue());
}

}  // namespace horlane
