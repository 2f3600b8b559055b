/*
 * Adds two groups of sample rows to a notification pane and keeps their values in the preference
 * domain kTRVSampleAppDomain. applicationGroupSpecifiers() builds the rows, and each row's getter
 * and setter lead back to the controller's own methods. Those methods read the shared user
 * defaults directly and write through store(), so no copy of a setting is held in the controller.
 * Texts pass through sampleText(), which looks the English phrase up as a key.
 */
#include "apps/Vazuda/settings-host/TRVSampleApplicationListController.h"

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Value;

namespace {

std::string sampleText(const std::string& key) { return TRVLocalizedString(key, "Localizable"); }

// Both steps must succeed for the value to count as kept: a failed set skips the synchronize.
// Either failure ends in the same log entry, and the caller gets no result back.
void store(const char* key, const Value& value) {
  auto& defaults = platform::UserDefaults::shared();
  if (!defaults.setAppValue(key, value, kTRVSampleAppDomain).ok() || !defaults.synchronize(kTRVSampleAppDomain).ok()) {
    mgb_vazuda_log().error("Could not store %@ of the sample pane", key);
  }
}

}  // namespace

void TRVSampleApplicationListController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVSampleApplicationListController", [] { return std::make_shared<TRVSampleApplicationListController>(); });
}

std::string TRVSampleApplicationListController::localizedMirroringDetailFooter() {
  return sampleText("\u2022 Defaults Favorites List\n\u2022 Display Order: Default\n\u2022 Alerts: Yes");
}

ps::PSSpecifierArray TRVSampleApplicationListController::applicationGroupSpecifiers() {
  // The closures below hold the pane weakly, since a strong pointer inside rows that the pane
  // itself keeps would be an ownership cycle. shared_from_this() needs the pane to be owned by a
  // shared_ptr already, as the factory in registerClass() makes it.
  std::weak_ptr<TRVSampleApplicationListController> self =
      std::static_pointer_cast<TRVSampleApplicationListController>(shared_from_this());
  ps::PSSpecifierArray rows{ps::PSSpecifier::groupSpecifierWithName(sampleText("Settings My Subclass Adds..."))};
  auto feature = std::make_shared<ps::PSSpecifier>(sampleText("Feature"), ps::PSSwitchCell);
  feature->setIdentifier("SAMPLE_FEATURE_ID");
  feature->setGetter([self](const ps::PSSpecifier&) {
    auto locked = self.lock();
    // A row that outlives its pane reads as a null value, and its setter then does nothing.
    return locked ? locked->awesomeFeatureEnabled() : Value();
  });
  feature->setSetter([self](const Value& v, ps::PSSpecifier&) {
    if (auto locked = self.lock()) locked->setAwesomeFeatureEnabled(v);
  });
  rows.push_back(feature);
  // A group specifier opens a section for the rows pushed after it, so the switch stands under the
  // first heading and the link list under this footer.
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  group->setProperty(ps::PSFooterTextGroupKey, Value(sampleText("Link lists are a commons Settings UI convention")));
  rows.push_back(group);
  auto japan = std::make_shared<ps::PSSpecifier>(sampleText("Japan"), ps::PSLinkListCell);
  japan->setIdentifier("SAMPLE_LINK_LIST_ID");
  japan->setDetailControllerClass("PSListItemsController");
  platform::Array values, titles;
  // Values and titles are filled in step, because a position in one list belongs to the same
  // position in the other: index 2 pairs 100 with "Shikoku". What gets stored is the number, not
  // the title or the index.
  for (const auto& [value, title] : std::initializer_list<std::pair<std::int64_t, const char*>>{
           {1, "Hokkaido"}, {10, "Honshu"}, {100, "Shikoku"}, {1000, "Kyushu"}, {10000, "Okinawa"}}) {
    values.emplace_back(value);
    titles.emplace_back(sampleText(title));
  }
  japan->setValues(std::move(values), std::move(titles));
  japan->setGetter([self](const ps::PSSpecifier&) {
    auto locked = self.lock();
    return locked ? locked->linkListSelection() : Value();
  });
  japan->setSetter([self](const Value& v, ps::PSSpecifier&) {
    if (auto locked = self.lock()) locked->setLinkListSelection(v);
  });
  rows.push_back(japan);
  return rows;
}

// No default is put in here: a switch that was not stored yet gives whatever copyAppValue()
// returns for a missing key.
Value TRVSampleApplicationListController::awesomeFeatureEnabled() const {
  return platform::UserDefaults::shared().copyAppValue(kTRVSampleFeatureKey, kTRVSampleAppDomain);
}

void TRVSampleApplicationListController::setAwesomeFeatureEnabled(const Value& value) {
  // Stored first: the alert never shows a change that was not kept.
  store(kTRVSampleFeatureKey, value);
  using namespace platform::ui;
  auto alert = UIAlertController::alertControllerWithTitle(sampleText("Vazuda called your method!"), "", UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(sampleText("Okay"), UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

Value TRVSampleApplicationListController::linkListSelection() const {
  const Value stored = platform::UserDefaults::shared().copyAppValue(kTRVSampleLinkListKey, kTRVSampleAppDomain);
  // Without a stored choice the first entry counts as chosen: 1, shown as "Hokkaido". The default
  // has to stay one of the values listed in applicationGroupSpecifiers().
  return stored.isNull() ? Value(std::int64_t{1}) : stored;
}

void TRVSampleApplicationListController::setLinkListSelection(const Value& value) { store(kTRVSampleLinkListKey, value); }

}  // namespace vazuda
