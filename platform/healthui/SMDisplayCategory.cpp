/*
 * Builds one fixed table of categories on first use and answers lookups from it by a linear scan.
 */
#include "platform/healthui/SMDisplayCategory.h"

namespace platform::healthui {

std::vector<long> SMDisplayCategory::topLevelCategoryIdentifiers() {
  // The order here is the tile order, and the constructor derives isTopLevelCategory from the same
  // list, so the two cannot disagree. An identifier added here also needs a row in the
  // constructor's table, or categoryWithID finds nothing for it.
  return {kSMDisplayCategoryActivity, 6, kSMDisplayCategorySleep, kSMDisplayCategoryHeart};
}

SMDisplayCategoryController::SMDisplayCategoryController() {
  const auto top = SMDisplayCategory::topLevelCategoryIdentifiers();
  auto isTop = [&](long id) {
    for (long t : top)
      if (t == id) return true;
    return false;
  };
  const struct {
    long id;
    const char *name, *display;
    unsigned color;
  } all[] = {
      {1, "BodyMeasurements", "Body Measurements", 0x8e5bd6},
      {kSMDisplayCategoryActivity, "Activity", "Activity", 0xf26a1b},
      {3, "Nutrition", "Nutrition", 0x4cb85c},
      {4, "Vitals", "Vitals", 0xe0454f},
      {kSMDisplayCategorySleep, "Sleep", "Sleep", 0x3aa7c9},
      {6, "Mindfulness", "Mindfulness", 0x5ac8b8},
      {kSMDisplayCategoryCharacteristics, "Characteristics", "Characteristics", 0x999999},
      {kSMDisplayCategoryClinicalDocuments, "HealthRecords", "Health Records", 0x6d7f99},
      {10, "ReproductiveHealth", "Reproductive Health", 0xe86aa6},
      {kSMDisplayCategoryHeart, "Heart", "Heart", 0xe8344e},
  };
  // Categories keep the table's order, which differs from the tile order: Sleep comes before
  // Mindfulness here.
  for (const auto& c : all) categories_.push_back({c.id, c.name, c.display, isTop(c.id), c.color});
}

const SMDisplayCategoryController& SMDisplayCategoryController::shared() {
  static const SMDisplayCategoryController controller;
  return controller;
}

std::optional<SMDisplayCategory> SMDisplayCategoryController::categoryWithID(long categoryID) const {
  for (const auto& c : categories_)
    if (c.categoryID == categoryID) return c;
  // Reached for 8, for example, which has no row in the table.
  return std::nullopt;
}

}  // namespace platform::healthui
