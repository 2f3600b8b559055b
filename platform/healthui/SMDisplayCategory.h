// The health UI library's display categories: the groups the Health Data tab browses by.
//
// Contract:
// - A category has an integer categoryID, a categoryName that never changes with the
//   language (it keys preferences), a displayName shown to the user and whether it is
//   one of the large tiles (top level). topLevelCategoryIdentifiers() gives the tiles in
//   display order; category 7 holds the user's characteristics and is never browsed.
// - categoryWithID answers nothing for an identifier no category has.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::healthui {

inline constexpr long kSMDisplayCategoryActivity = 2;
inline constexpr long kSMDisplayCategorySleep = 5;
inline constexpr long kSMDisplayCategoryCharacteristics = 7;
inline constexpr long kSMDisplayCategoryClinicalDocuments = 9;
inline constexpr long kSMDisplayCategoryHeart = 11;

struct SMDisplayCategory {
  long categoryID = 0;
  std::string categoryName;
  std::string displayName;
  bool isTopLevelCategory = false;
  // The colour of its tile and list icon, 0xRRGGBB.
  unsigned color = 0x888888;
  bool operator==(const SMDisplayCategory& other) const { return categoryID == other.categoryID; }
  static std::vector<long> topLevelCategoryIdentifiers();
};

class SMDisplayCategoryController {
 public:
  static const SMDisplayCategoryController& shared();
  std::optional<SMDisplayCategory> categoryWithID(long categoryID) const;
  const std::vector<SMDisplayCategory>& allDisplayCategories() const { return categories_; }

 private:
  SMDisplayCategoryController();
  std::vector<SMDisplayCategory> categories_;
};

}  // namespace platform::healthui
