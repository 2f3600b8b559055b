/*
 * Turns a property list into rows. SpecifiersFromPlist goes through the items in order: the
 * capability check decides whether a row is wanted, then makeRow builds it, localises its texts
 * and ties it to the target. A missing item array fails the whole load, while a single bad row is
 * dropped and the rest still load. The capability check is shared by the whole process and guarded
 * by gCheckMutex.
 */
#include "platform/settings/PSSpecifierLoading.h"

#include <cstdio>
#include <mutex>

#include "platform/settings/PSPreferences.h"

namespace platform::settings {
namespace {

std::mutex gCheckMutex;
PSCapabilityCheck gCheck;

bool passesCapabilityCheck(const Dictionary& item) {
  const Value& required = item.get(BPSRequiredWatchCapabilitiesKey);
  const Value& forbidden = item.get(BPSForbiddenWatchCapabilitiesKey);
  if (required.isNull() && forbidden.isNull()) return true;
  PSCapabilityCheck check;
  {
    std::lock_guard lock(gCheckMutex);
    // Copied under the lock and called after it is released, so the check may take its time or
    // call PSSetCapabilityCheck without blocking on this mutex.
    check = gCheck;
  }
  if (!check) return true;
  // A list that is absent or not an array reaches the check as an empty one.
  static const Array kNone;
  return check(required.asArray() ? *required.asArray() : kNone, forbidden.asArray() ? *forbidden.asArray() : kNone);
}

// Keeps a bare pointer to the bundle, so it must not outlive it; here it lives for one conversion.
// Without a bundle, or for empty text, the text comes back unchanged.
class Localizer {
 public:
  Localizer(const bundle::Bundle* bundle, std::string table) : bundle_(bundle), table_(std::move(table)) {}
  std::string operator()(const std::string& text) const {
    return bundle_ && !text.empty() ? bundle_->localizedString(text, text, table_) : text;
  }

 private:
  const bundle::Bundle* bundle_;
  std::string table_;
};

// Builds one row, or answers null when its cell type is missing or unknown. The index serves the
// message alone and counts positions in the property list, skipped items included.
std::shared_ptr<PSSpecifier> makeRow(const Dictionary& item, const std::weak_ptr<PSSpecifierTarget>& target,
                                     const Localizer& localize, std::size_t index) {
  const std::string* cellName = item.get(PSTableCellClassKey).asString();
  std::optional<PSCellType> type = cellName ? PSCellTypeFromString(*cellName) : std::nullopt;
  if (!type) {
    std::fprintf(stderr, "settings: row %zu has no known cell type (%s); left out\n", index,
                 cellName ? cellName->c_str() : "none");
    return nullptr;
  }
  std::string name = localize(item.get(PSTitleKey).stringValue());
  std::shared_ptr<PSSpecifier> row;
  if (const Dictionary* confirmation = item.get(PSConfirmationKey).asDictionary()) {
    auto confirming = std::make_shared<PSConfirmationSpecifier>(name, *type);
    Dictionary texts;
    for (const auto& [key, value] : *confirmation) {
      const std::string* text = value.asString();
      // Strings are localised; values of other types pass through as they are.
      texts.set(key, text ? Value(localize(*text)) : value);
    }
    confirming->setupWithDictionary(texts);
    row = confirming;
  } else {
    row = std::make_shared<PSSpecifier>(name, *type);
  }
  row->setTarget(target);
  for (const auto& [key, value] : item) {
    // These three were used to construct the row, so they are not also kept as properties.
    if (key == PSTableCellClassKey || key == PSTitleKey || key == PSConfirmationKey) continue;
    if (key == PSGetterKey) {
      row->setGetterName(value.stringValue());
    } else if (key == PSSetterKey) {
      row->setSetterName(value.stringValue());
    } else if (key == PSActionKey) {
      row->setButtonActionName(value.stringValue());
    } else if (key == PSDetailControllerClassKey) {
      // A footer that is not a string fails this test and is kept below as a plain property,
      // unlocalised.
      row->setDetailControllerClass(value.stringValue());
    } else if (key == PSFooterTextGroupKey && value.isString()) {
      // Valid values and titles are left for the step after the loop, since the two lists have to
      // be paired.
      row->setProperty(key, localize(*value.asString()));
    } else if (key != PSValidValuesKey && key != PSValidTitlesKey) {
      row->setProperty(key, value);
    }
  }
  // Done after the loop, because accessors may come later in the dictionary than the defaults key.
  // A row that names just one accessor keeps it and gets no standard one for the other.
  if (row->property(PSDefaultsKey).isString() && !row->hasGetter() && !row->hasSetter()) {
    row->setGetterName(kReadPreferenceValueAccessor);
    row->setSetterName(kSetPreferenceValueAccessor);
  }
  const Array* values = item.get(PSValidValuesKey).asArray();
  const Array* titles = item.get(PSValidTitlesKey).asArray();
  // With three values and one title, the title is localised and the second and third values supply
  // their own text, giving three titles. Titles without a values array are ignored.
  if (values) {
    Array localized;
    if (titles) {
      for (const Value& title : *titles) localized.emplace_back(localize(title.stringValue()));
    }
    // Values without titles show as their own text.
    for (std::size_t i = localized.size(); i < values->size(); ++i) localized.emplace_back((*values)[i].stringValue());
    row->setValues(*values, std::move(localized));
  }
  return row;
}

}  // namespace

void PSSetCapabilityCheck(PSCapabilityCheck check) {
  std::lock_guard lock(gCheckMutex);
  gCheck = std::move(check);
}

Result<PSSpecifierPlist> SpecifiersFromPlist(const Value& plist, std::weak_ptr<PSSpecifierTarget> target,
                                             const bundle::Bundle* bundle) {
  const Array* items = plist["items"].asArray();
  if (!items) {
    return Error::withDescription(kSettingsErrorDomain, kErrorBadPlist, "a row list needs an \"items\" array");
  }
  Localizer localize(bundle, plist["stringsTable"].stringValue());
  PSSpecifierPlist result;
  result.title = localize(plist["title"].stringValue());
  result.specifierID = plist["id"].stringValue();
  for (std::size_t i = 0; i < items->size(); ++i) {
    const Dictionary* item = (*items)[i].asDictionary();
    if (!item) {
      std::fprintf(stderr, "settings: row %zu is not a dictionary; left out\n", i);
      continue;
    }
    // Checked before the row is built, so an unwanted row with an unknown cell type leaves no
    // message.
    if (!passesCapabilityCheck(*item)) continue;
    if (auto row = makeRow(*item, target, localize, i)) result.specifiers.push_back(std::move(row));
  }
  return result;
}

Result<PSSpecifierPlist> loadSpecifiersFromPlistName(std::string_view name, std::weak_ptr<PSSpecifierTarget> target,
                                                     const bundle::Bundle& bundle) {
  Result<Value> plist = bundle.propertyList(name);
  // A list that cannot be read passes the bundle's error on unchanged.
  if (!plist) return plist.error();
  return SpecifiersFromPlist(*plist, std::move(target), &bundle);
}

}  // namespace platform::settings
