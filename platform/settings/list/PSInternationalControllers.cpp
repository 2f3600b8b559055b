#include "platform/settings/list/PSInternationalControllers.h"

#include <algorithm>
#include <cstdio>

#include "platform/bundle/Localization.h"

namespace platform::settings {
namespace {

struct Named {
  std::string code;
  std::string name;
  std::string folded;
};

void sortByName(std::vector<Named>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Named& a, const Named& b) { return a.folded < b.folded; });
}

std::shared_ptr<PSSpecifier> radioGroup(std::string id, PSSpecifier::Getter getter, PSSpecifier::Setter setter) {
  auto group = PSSpecifier::emptyGroupSpecifier();
  group->setIdentifier(std::move(id));
  group->setProperty(PSIsRadioGroupKey, true);
  group->setGetter(std::move(getter));
  group->setSetter(std::move(setter));
  return group;
}

std::shared_ptr<PSSpecifier> item(const Named& named) {
  auto row = std::make_shared<PSSpecifier>(named.name, PSListItemCell);
  row->setIdentifier(named.code);
  row->setProperty(PSValueKey, named.code);
  return row;
}

}  // namespace

void PSInternationalLanguageController::setLanguage(const Value& language, PSSpecifier&) {
  if (const std::string* code = language.asString()) pending_ = *code;
}

Status PSInternationalLanguageController::commit() {
  if (!pending_) return ok();
  Status done = selector_.setLanguage(*pending_);
  if (done) pending_.reset();
  return done;
}

PSSpecifierArray PSInternationalLanguageController::loadSpecifiers() {
  const std::vector<std::string> offered = selector_.systemLanguages();
  const std::vector<std::string> preferred = selector_.preferredLanguages();
  std::vector<Named> first, rest;
  for (const std::string& code : preferred) {
    bool isOffered = std::find(offered.begin(), offered.end(), code) != offered.end();
    bool seen = std::any_of(first.begin(), first.end(), [&](const Named& n) { return n.code == code; });
    if (isOffered && !seen) first.push_back({code, bundle::displayNameForLanguage(code, code), ""});
  }
  for (const std::string& code : offered) {
    if (std::any_of(first.begin(), first.end(), [&](const Named& n) { return n.code == code; })) continue;
    if (std::any_of(rest.begin(), rest.end(), [&](const Named& n) { return n.code == code; })) continue;
    std::string name = bundle::displayNameForLanguage(code, code);
    rest.push_back({code, name, bundle::foldCase(name)});
  }
  sortByName(rest);

  std::weak_ptr<PSInternationalLanguageController> weak =
      std::static_pointer_cast<PSInternationalLanguageController>(shared_from_this());
  std::string current = preferred.empty() ? std::string() : preferred.front();
  auto group = radioGroup(
      "languages",
      [weak, current](const PSSpecifier&) -> Value {
        auto self = weak.lock();
        return Value(self && self->pending_ ? *self->pending_ : current);
      },
      [weak](const Value& value, PSSpecifier& specifier) {
        if (auto self = weak.lock()) self->setLanguage(value, specifier);
      });
  PSSpecifierArray rows{group};
  for (const Named& named : first) rows.push_back(item(named));
  for (const Named& named : rest) rows.push_back(item(named));
  return rows;
}

PSSpecifierArray PSLocaleController::loadSpecifiers() {
  std::string language = bundle::preferredLanguages().front();
  std::vector<Named> regions;
  for (const std::string& code : selector_.availableRegionCodes()) {
    std::string name = bundle::displayNameForRegion(code, language);
    regions.push_back({code, name, bundle::foldCase(name)});
  }
  sortByName(regions);
  PSLocaleSelector* selector = &selector_;
  auto group = radioGroup(
      "regions", [selector](const PSSpecifier&) { return Value(selector->currentRegionCode()); },
      [selector](const Value& value, PSSpecifier&) {
        const std::string* code = value.asString();
        if (!code) return;
        if (Status set = selector->setLocaleFromRegionCode(*code); !set) {
          std::fprintf(stderr, "region not set: %s\n", set.error().description().c_str());
        }
      });
  PSSpecifierArray rows{group};
  for (const Named& named : regions) rows.push_back(item(named));
  return rows;
}

}  // namespace platform::settings
