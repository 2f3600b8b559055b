/*
 * Shows the apps that asked for health data and lets the user switch their types on and off. The
 * first build of the list finds no sources, so it starts a fetch and returns just a footer; the
 * answer is stored on the main queue and makes the list build again. A source row carries its
 * source object and the class name of the page it opens, either the switches or a notice that the
 * app is gone. Switch rows keep their type and section as properties, which their getters and
 * setters pass to one authorization controller, so the pane itself holds no switch state.
 */
#include "bundles/settings-panes/Veilmont/VeilmontPane.h"

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/appcatalog/LSIcons.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMListIcons.h"
#include "platform/log/Log.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/UILabel.h"

namespace veilmont {

namespace ps = platform::settings;
namespace ui = platform::ui;
namespace health = platform::health;
namespace healthui = platform::healthui;
namespace appcatalog = platform::appcatalog;
using platform::Value;

namespace {

platform::log::Logger& paneLog() { return platform::log::Logger::get(kBundleIdentifier, "default"); }

// Link rows name their page by these strings, so they must stay equal to the names
// PlatformBundleMain registers.
constexpr const char* kDetailClass = "SMVeilmontSourceDetailController";
constexpr const char* kDeletedClass = "SMVeilmontAppDeletedDetailController";

// An installed app's icon from its package, the first variant it has.
class AppIconLoader : public ps::PSLazyIconLoader {
 public:
  // Null when the app is not installed or when no variant has data; the order of LSIconVariants
  // decides which image wins.
  std::shared_ptr<ui::UIImage> getLazyIcon(const std::string& appID) override {
    auto app = appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(appID);
    if (!app) return nullptr;
    for (std::int32_t variant : appcatalog::LSIconVariants()) {
      if (auto png = appcatalog::LSIconData(*app, variant)) return ui::UIImage::imageWithPNGData(std::string(png->begin(), png->end()));
    }
    return nullptr;
  }
};

std::optional<std::string> infoString(const appcatalog::LSApplicationProxy& app, const char* key) {
  const std::string* value = app.infoDictionary.get(key).asString();
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace

// Falls back to the key itself when the bundle cannot be found, so a label is then filled with its
// key rather than left blank.
std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kBundleIdentifier);
  return bundle ? bundle->localizedString(key) : key;
}

// ---- the list of apps

SMVeilmontSourceListController::SMVeilmontSourceListController() { setTitle("Health"); }

// An answer to the fetch may still be queued when the list goes away; the flag tells it not to
// touch this object.
SMVeilmontSourceListController::~SMVeilmontSourceListController() { *alive_ = false; }

// None puts the list back in its unloaded state, so the next build fetches again. An empty vector
// counts as loaded and gives a list with just the footer.
void SMVeilmontSourceListController::setAuthorizationSources(std::optional<std::vector<health::SMSource>> sources) {
  if (!sources) {
    authorizationSources_.reset();
    return;
  }
  std::vector<std::shared_ptr<health::SMSource>> copies;
  // Each source gets its own shared object, because a row hands it on to the detail page, which
  // keeps it as its own source_.
  for (auto& source : *sources) copies.push_back(std::make_shared<health::SMSource>(std::move(source)));
  authorizationSources_ = std::move(copies);
}

// Builds what is known now and never waits: without sources it returns the footer alone, and the
// fetch it starts causes a second build.
ps::PSSpecifierArray SMVeilmontSourceListController::loadSpecifiers() {
  auto footer = ps::PSSpecifier::emptyGroupSpecifier();
  footer->setIdentifier("SOURCES_LIST_FOOTER");
  footer->setProperty(ps::PSFooterTextGroupKey, Value(text("SOURCES_LIST_FOOTER")));
  ps::PSSpecifierArray rows{footer};
  if (!authorizationSources_) {
    _loadAuthorizationSources();
    return rows;
  }
  for (const auto& source : *authorizationSources_) rows.push_back(_specifierForSource(source));
  return rows;
}

std::shared_ptr<ps::PSSpecifier> SMVeilmontSourceListController::_specifierForSource(
    const std::shared_ptr<health::SMSource>& source) {
  // Only an app that is gone has no page of switches: a source that is not an app (a
  // device) always opens them.
  const bool deleted = source->isApplication &&
                       !appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(source->bundleIdentifier);
  // The row has no target, getter or setter, since a link cell just opens the page class named
  // here.
  auto row = ps::PSSpecifier::preferenceSpecifierNamed(source->name, std::weak_ptr<ps::PSSpecifierTarget>(), "", "",
                                                       deleted ? kDeletedClass : kDetailClass, ps::PSLinkCell);
  row->setIdentifier(source->bundleIdentifier);
  // The detail page reads this object back in its loadSpecifiers; without it the page would have
  // no app to show.
  row->setObject(kSMSourceKey, source);
  row->setProperty(ps::PSLazyIconAppID, Value(source->bundleIdentifier));
  // The cast makes the stored type the base pointer, not a pointer to AppIconLoader. The loader
  // gets its app from PSLazyIconAppID, set above.
  row->setObject(ps::PSLazyIconLoading, std::static_pointer_cast<ps::PSLazyIconLoader>(std::make_shared<AppIconLoader>()));
  return row;
}

// Does nothing while a fetch is under way, so repeated builds do not stack requests, and nothing
// on a device without health data, where the list stays at its footer.
void SMVeilmontSourceListController::_loadAuthorizationSources() {
  if (loading_ || !health::SMHealthStore::isHealthDataAvailable()) return;
  loading_ = true;
  auto store = health::SMHealthStore::create();
  // Held weakly, so that a pending answer does not keep the flag alive after the list is gone.
  std::weak_ptr<bool> alive = alive_;
  // The store is kept by the answer until it has come.
  store->fetchAppSourcesRequiringAuthorization(
      [this, alive, store](std::optional<std::vector<health::SMSource>> sources, std::optional<platform::Error> error) {
        // The flag is checked on the main queue, where the pane also lives, so the list cannot be
        // destroyed between the check and the use of this.
        platform::dispatch::Queue::main()->async([this, alive, sources, error] {
          auto still = alive.lock();
          if (!still || !*still) return;
          // Cleared before the error is looked at: after a failure authorizationSources_ is still
          // none, and the next build may then try again. Nothing retries by itself.
          loading_ = false;
          if (!sources) {
            paneLog().error("Failed to fetch sources: %{public}@",
                            error ? error->description() : std::string("no answer"));
            return;
          }
          // The sources must be stored before the reload, or the new build would find none and
          // fetch once more.
          setAuthorizationSources(sources);
          reloadSpecifiers();
        });
      });
}

// ---- one app's switches

SMVeilmontSourceDetailController::SMVeilmontSourceDetailController() : healthStore_(health::SMHealthStore::create()) {}

// Sets up source_ and the authorization controller before any section is added, because the
// section code uses both without a null check.
ps::PSSpecifierArray SMVeilmontSourceDetailController::loadSpecifiers() {
  ps::PSSpecifierArray rows;
  const auto* held = specifier() ? specifier()->object<std::shared_ptr<health::SMSource>>(kSMSourceKey) : nullptr;
  // Covers both a row without the property and one holding a null pointer: a default source stands
  // in, so the code below can always dereference source_.
  source_ = held && *held ? *held : std::make_shared<health::SMSource>();
  setTitle(source_->name);
  sourceAuthorizationController_ = std::make_shared<healthui::SMSourceAuthorizationController>(healthStore_, source_);
  std::optional<std::string> update, share, research;
  if (source_->isApplication) {
    if (auto app = appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(source_->bundleIdentifier)) {
      update = infoString(*app, healthui::kSMHealthUpdateUsageDescriptionKey);
      share = infoString(*app, healthui::kSMHealthShareUsageDescriptionKey);
      research = infoString(*app, healthui::kSMHealthResearchStudyUsageDescriptionKey);
    }
  }
  // The names cross here: the "share" section holds the types the app writes and takes the update
  // description, while the read section takes the share description.
  _addSpecifiersInSection(healthui::kSMAuthorizationSectionShare, update, rows);
  _addSpecifiersInSection(healthui::kSMAuthorizationSectionRead, share, rows);
  if (research && !research->empty()) _addResearchStudyUsageDescription(*research, rows);
  return rows;
}

// Appends one group and its switches, or nothing at all if the app asked for no type in this
// section, so an app that just reads gets no empty write group.
void SMVeilmontSourceDetailController::_addSpecifiersInSection(long section,
                                                               const std::optional<std::string>& usageDescription,
                                                               ps::PSSpecifierArray& specifiers) {
  const std::vector<std::string> types = sourceAuthorizationController_->typesInSection(section);
  if (types.empty()) return;
  auto group = ps::PSSpecifier::groupSpecifierWithName(_titleForGroupInSection(section));
  group->setIdentifier("SECTION_" + std::to_string(section));
  specifiers.push_back(group);
  auto self = std::dynamic_pointer_cast<SMVeilmontSourceDetailController>(shared_from_this());
  // The pane owns its rows and the rows own these closures; a strong pointer in them would form a
  // cycle and the pane would never be freed.
  std::weak_ptr<SMVeilmontSourceDetailController> weak = self;
  for (const std::string& type : types) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(healthui::SMLocalizedNameForType(type), self, "", "", "",
                                                         ps::PSSwitchCell);
    // One type can stand in both sections, so the prefix keeps identifiers apart: StepCount gives
    // WRITE_StepCount and READ_StepCount.
    row->setIdentifier((section == healthui::kSMAuthorizationSectionRead ? "READ_" : "WRITE_") + type);
    // The blood pressure types share one display type, and so one icon.
    if (auto display = healthui::SMDisplayTypeController::shared().displayTypeForSampleType(type);
        display && !display->listIconImageName.empty()) {
      row->setProperty(kSMIconPathKey, Value(display->listIconImageName));
      if (auto icon = healthui::SMListIconImageNamed(display->listIconImageName)) row->setObject(ps::PSIconImageKey, icon);
    }
    row->setProperty(kSMObjectTypeKey, Value(type));
    row->setProperty(kSMAuthorizationSectionKey, Value(static_cast<std::int64_t>(section)));
    // With the pane gone the switch reads as off.
    row->setGetter([weak](const ps::PSSpecifier& s) {
      auto pane = weak.lock();
      return pane ? pane->_isTypeEnabledWithSpecifier(s) : Value(false);
    });
    row->setSetter([weak](const Value& value, ps::PSSpecifier& s) {
      if (auto pane = weak.lock()) pane->_setTypeEnabled(value, s);
    });
    specifiers.push_back(row);
  }
  // The group is already in the array but is shared, so its footer can still be set here. The
  // empty group that follows is added only along with a footer.
  if (auto explanation = healthui::SMUsageExplanationText(usageDescription)) {
    group->setProperty(ps::PSFooterTextGroupKey, Value(*explanation));
    specifiers.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  }
}

// Unlike the section footers, the description is shown as it stands, without the explanation
// wording around it.
void SMVeilmontSourceDetailController::_addResearchStudyUsageDescription(const std::string& description,
                                                                         ps::PSSpecifierArray& specifiers) {
  auto footer = ps::PSSpecifier::emptyGroupSpecifier();
  footer->setIdentifier("RESEARCH_STUDY");
  footer->setProperty(ps::PSFooterTextGroupKey, Value(description));
  specifiers.push_back(footer);
  specifiers.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  auto self = std::dynamic_pointer_cast<SMVeilmontSourceDetailController>(shared_from_this());
  std::weak_ptr<SMVeilmontSourceDetailController> weak = self;
  auto open = ps::PSSpecifier::preferenceSpecifierNamed(healthui::SMUILocalizedString("OPEN_%@", source_->name), self, "",
                                                        "", "", ps::PSButtonCell);
  open->setIdentifier("OPEN_APP");
  open->setButtonAction([weak](ps::PSSpecifier& s) {
    if (auto pane = weak.lock()) pane->openAppWithSpecifier(s);
  });
  specifiers.push_back(open);
}

std::string SMVeilmontSourceDetailController::_titleForGroupInSection(long section) const {
  if (section == healthui::kSMAuthorizationSectionShare) return healthui::SMUILocalizedString("ALLOW_%@_TO_UPDATE", source_->name);
  if (section == healthui::kSMAuthorizationSectionRead) return healthui::SMUILocalizedString("SHARE_DATA_WITH_%@", source_->name);
  return "";
}

// Asks the controller each time, so a reloaded row shows its current answer. A row lacking its
// type or section reads as off.
Value SMVeilmontSourceDetailController::_isTypeEnabledWithSpecifier(const ps::PSSpecifier& specifier) const {
  const std::string* type = specifier.property(kSMObjectTypeKey).asString();
  const Value& section = specifier.property(kSMAuthorizationSectionKey);
  if (!type || !section.isInteger() || !sourceAuthorizationController_) return Value(false);
  return Value(sourceAuthorizationController_->isTypeEnabledInSection(*type, static_cast<long>(section.int64Value())));
}

// Passes the change on without waiting for the store. On success nothing is redrawn, as the switch
// already stands where the user put it.
void SMVeilmontSourceDetailController::_setTypeEnabled(const Value& value, ps::PSSpecifier& specifier) {
  const std::string* type = specifier.property(kSMObjectTypeKey).asString();
  const Value& section = specifier.property(kSMAuthorizationSectionKey);
  if (!type || !section.isInteger() || !sourceAuthorizationController_) return;
  std::weak_ptr<bool> alive = alive_;
  // Both the pane and the row may be gone before the answer comes: the flag guards this, and the
  // weak pointer guards the row.
  std::weak_ptr<ps::PSSpecifier> row = specifier.shared_from_this();
  sourceAuthorizationController_->setEnabledForTypeInSection(
      value.boolValue(), *type, static_cast<long>(section.int64Value()), true, [this, alive, row](std::optional<platform::Error> error) {
        // A refused change was taken back: the switch shows what the store holds.
        auto still = alive.lock();
        auto shown = row.lock();
        if (error && still && *still && shown) reloadSpecifier(shown);
      });
}

// The completion captures a copy of the identifier and not the pane, so it can log a failed launch
// even after the page has closed.
void SMVeilmontSourceDetailController::openAppWithSpecifier(ps::PSSpecifier&) {
  const std::string identifier = source_ ? source_->bundleIdentifier : std::string();
  platform::apps::RHVSystemService::sharedService()->openApplication(
      identifier, platform::Dictionary{}, [identifier](const std::optional<platform::Error>& error) {
        if (error) paneLog().error("Failed to launch \"%{public}@\": %{public}@", identifier, error->description());
      });
}

// ---- an app that is gone

void SMVeilmontAppDeletedDetailController::viewDidLoad() {
  PSViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::groupTableViewBackgroundColor());
  auto label = std::make_shared<ui::UILabel>();
  label->setFont(ui::UIFont::systemFontOfSize(36));
  label->setTextColor(ui::UIColor::colorWithWhite(0.5, 0.6));
  // Zero means no limit on lines, so a long translation wraps instead of being cut.
  label->setNumberOfLines(0);
  // Leaves 50 points on each side: a view 390 wide gives a text width of 290. It has to be set
  // before sizeToFit, which measures with it.
  label->preferredMaxLayoutWidth = view()->bounds().size.width - 100;
  label->setTextAlignment(ui::NSTextAlignment::Center);
  label->setText(text("APP_NOT_INSTALLED"));
  label->setAccessibilityIdentifier("APP_NOT_INSTALLED");
  label->sizeToFit();
  const ui::CGRect bounds = view()->bounds();
  // Places the label a little above the middle: with an origin of 0 and a height of 800 the centre
  // lies at 320, not 400. This comes after sizeToFit, so the final size is centred.
  label->setCenter({bounds.origin.x + bounds.size.width / 2, 0.8 * (bounds.origin.y + bounds.size.height / 2)});
  view()->addSubview(label);
}

}  // namespace veilmont

// Registers the two pages under the names the link rows use and returns the list's factory, which
// makes the list the class the bundle opens with.
extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  registry->registerClass<veilmont::SMVeilmontSourceDetailController, platform::ui::UIViewController>(
      "SMVeilmontSourceDetailController");
  registry->registerClass<veilmont::SMVeilmontAppDeletedDetailController, platform::ui::UIViewController>(
      "SMVeilmontAppDeletedDetailController");
  return &registry->registerClass<veilmont::SMVeilmontSourceListController, platform::ui::UIViewController>(
      "SMVeilmontSourceListController");
}
