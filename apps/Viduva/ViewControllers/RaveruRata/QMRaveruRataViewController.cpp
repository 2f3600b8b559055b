/*
 * Draws the root page of health categories and routes each choice made there to the page it opens.
 * A grid cell shows the top-level categories as coloured tiles, a sorted list holds the others,
 * and a last row plays the introduction video. Typing in the search bar replaces these sections
 * with one list of matching display types, because the table callbacks ask isSearching() first.
 * Taps on tiles and rows, saved breadcrumbs and the scroll test go through pushDisplayCategory,
 * which builds the page, pushes it and records the step with the activity manager. The grid's
 * height is computed apart from its layout, so the two formulas have to stay in step.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"

#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMScrollPerformance.h"
#include "platform/ui/UIScrollTest.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDocumentOverviewViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRoomViewController.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

#include "apps/Viduva/Models/Data/QMTextMatching.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"
#include "platform/healthui/SMListIcons.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/UILabel.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMDisplayCategory;
using platform::healthui::SMDisplayCategoryController;
using platform::healthui::SMDisplayType;
using platform::healthui::SMDisplayTypeController;

namespace {

platform::log::Logger& rootLog() { return platform::log::Logger::get("com.orvek.Viduva", "raverurata"); }
// Weak, so that it does not keep the screen alive. It is set in viewDidLoad: current() gives null
// before that and again once the screen is gone, and the screen loaded last wins.
std::weak_ptr<QMRaveruRataViewController> gCurrentRoot;

// Takes red from the top byte, then green, then blue: 0xFF8000 becomes red 1.0, green 128/255 =
// 0.50, blue 0, always opaque.
ui::UIColor colorOf(unsigned rgb) {
  return ui::UIColor::colorWithRGBA(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1);
}

const ui::UIColor kHealthKeyColor = ui::UIColor::colorWithRGBA(0.98, 0.17, 0.33, 1);

// Whether every word occurs somewhere in the text (a text without any word never matches).
bool holdsEveryWord(const std::string& text, const std::vector<std::string>& words) {
  const std::string lowered = QMLowercase(text);
  // This check comes first because an empty word list would otherwise pass the loop below and
  // match a blank text.
  if (!QMHasWord(lowered)) return false;
  // Words are sought one by one, so their order does not matter and a part of a word is enough:
  // "rate hea" finds "Heart Rate".
  for (const std::string& w : words)
    if (!QMFindIgnoringDiacritics(lowered, QMLowercase(w))) return false;
  return true;
}

}  // namespace

// ---- the grid of tiles

// ---- a tile

QMRaveruRataTopLevelCategoryCollectionViewCell::QMRaveruRataTopLevelCategoryCollectionViewCell(SMDisplayCategory category)
    : ui::UIButton(ui::UIButtonType::Custom), category_(std::move(category)) {
  // Without clipping, the square picture would cover the rounded corners.
  setClipsToBounds(true);
  layer().cornerRadius = 10;
  picture_ = std::make_shared<ui::UIImageView>(pictureForCategory(category_));
  // The picture and the label take no touches, so a tap anywhere on the tile lands on the button
  // itself.
  picture_->setUserInteractionEnabled(false);
  addSubview(picture_);
  label_ = std::make_shared<ui::UILabel>();
  label_->setTextColor(ui::UIColor::whiteColor());
  label_->setNumberOfLines(0);
  label_->setText(category_.displayName);
  label_->setUserInteractionEnabled(false);
  addSubview(label_);
  // Gives the tile a usable font on its own; the grid replaces it with a size shared by its tiles.
  setFontSize(categoryNameLabelDefaultFontSize());
  setAccessibilityIdentifier("category-tile-" + std::to_string(category_.categoryID));
  setAccessibilityLabel(category_.displayName);
}

double QMRaveruRataTopLevelCategoryCollectionViewCell::categoryNameLabelDefaultFontSize() {
  return ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(25.0);
}

ui::UIFont QMRaveruRataTopLevelCategoryCollectionViewCell::categoryNameLabelFontWithSize(double size) {
  return ui::UIFont::systemFontOfSize(size, ui::UIFontWeight::Semibold);
}

// Keeps one image per category ID for the life of the process, shared by whichever tiles ask for
// it. The ID alone is the key, so a category's colour is read only at its first drawing.
std::shared_ptr<ui::UIImage> QMRaveruRataTopLevelCategoryCollectionViewCell::pictureForCategory(const SMDisplayCategory& category) {
  static std::map<long, std::shared_ptr<ui::UIImage>> made;
  if (auto found = made.find(category.categoryID); found != made.end()) return found->second;
  // Drawn once at the size of the largest tile (one a row) and scaled down into the others.
  const int w = 351, h = 330;
  const ui::UIColor c = colorOf(category.color);
  auto image = ui::drawnImage(w, h, 2, [c](cairo_t* cr) {
    cairo_set_source_rgb(cr, c.red, c.green, c.blue);
    cairo_paint(cr);
    cairo_set_line_width(cr, 14);
    // Three rings share a centre near the lower right corner and run off the edges. Their radii
    // are 60, 108 and 156, and their white fades outwards through 0.16, 0.12 and 0.08.
    for (int ring = 0; ring < 3; ++ring) {
      cairo_set_source_rgba(cr, 1, 1, 1, 0.16 - ring * 0.04);
      cairo_arc(cr, w * 0.85, h * 0.85, 60.0 + ring * 48.0, 0, 2 * M_PI);
      cairo_stroke(cr);
    }
  });
  made[category.categoryID] = image;
  return image;
}

void QMRaveruRataTopLevelCategoryCollectionViewCell::setFontSize(double size) {
  // An unchanged size costs neither a new font nor a layout. The comparison uses the size asked
  // for, not the one shown.
  if (std::fabs(size - fontSize_) <= 1.1920928955078125e-7) return;
  fontSize_ = size;
  // Text never goes below 17 points, however far the grid scales it down; fontSize_ still holds
  // the smaller value.
  label_->setFont(categoryNameLabelFontWithSize(std::max(size, 17.0)));
  setNeedsLayout();
}

void QMRaveruRataTopLevelCategoryCollectionViewCell::setHighlighted(bool on) {
  ui::UIButton::setHighlighted(on);
  picture_->setAlpha(on ? 0.5 : 1.0);
}

void QMRaveruRataTopLevelCategoryCollectionViewCell::layoutSubviews() {
  ui::UIButton::layoutSubviews();
  const ui::CGRect b = bounds();
  picture_->setFrame(b);
  const double width = std::max(0.0, b.size.width - 2 * kInternalHorizontalPadding);
  const ui::UIFont& font = label_->font();
  // Puts the first line's baseline at least 31 points below the top edge, or one line height if
  // that is more. With a line height of 30 and an ascender of 24 the baseline sits at 31, so the
  // label starts at 31 - 24 = 7.
  const double baseline = std::max(font.lineHeight(), 31.0);
  // The label may use any number of lines, so its height has to be measured at the padded width
  // before the frame is set.
  const ui::CGSize fits = label_->sizeThatFits({width, b.size.height});
  label_->setFrame({{b.origin.x + kInternalHorizontalPadding, b.origin.y + baseline - font.ascender()}, {width, fits.height}});
}

// ---- the grid

QMRaveruRataTopLevelCategoryTableViewCell::QMRaveruRataTopLevelCategoryTableViewCell(std::vector<SMDisplayCategory> categories)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, kReuseIdentifier), categories_(std::move(categories)) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  for (const SMDisplayCategory& c : categories_) {
    auto tile = std::make_shared<QMRaveruRataTopLevelCategoryCollectionViewCell>(c);
    const SMDisplayCategory category = c;
    // The callback is looked up at the time of the tap, so onSelectCategory can be set after
    // construction, as the screen does; until then a tap does nothing.
    tile->addTarget(this, [this, category](ui::UIControl&) {
      if (onSelectCategory) onSelectCategory(category);
    }, ui::UIControlEventTouchUpInside);
    contentView().addSubview(tile);
    tiles_.push_back(tile);
  }
  // Asked for only after the tiles exist and given to them all, so one long name sets the size of
  // the whole grid and the names stay equally large.
  const double size = categoryNameLabelFontSize();
  for (auto& tile : tiles_) tile->setFontSize(size);
}

// Returns a factor of at most 1: names that fit are not enlarged, and an empty list gives 1.
double QMRaveruRataTopLevelCategoryTableViewCell::fittingScaleFactorForNames(const std::vector<std::string>& names, const ui::UIFont& font,
                                                                            double width) {
  // A name may wrap between words, never inside one: its widest word sets what it needs.
  std::vector<std::string> words;
  for (const std::string& name : names) {
    std::size_t at = 0;
    // The bound includes the end of the string, where substr yields an empty word. Empty words,
    // from double or trailing spaces, are dropped, so "Heart  Rate" gives just "Heart" and "Rate".
    while (at <= name.size()) {
      const std::size_t space = name.find(' ', at);
      std::string word = name.substr(at, space == std::string::npos ? std::string::npos : space - at);
      if (!word.empty()) words.push_back(std::move(word));
      if (space == std::string::npos) break;
      at = space + 1;
    }
  }
  // Measures with a real label held to one line, so the result includes the label's own rounding.
  const auto widestAt = [&](double scale) {
    ui::UILabel probe;
    probe.setFont(font.fontWithSize(font.pointSize() * scale));
    probe.setNumberOfLines(1);
    double widest = 0;
    for (const auto& w : words) {
      probe.setText(w);
      widest = std::max(widest, probe.intrinsicContentSize().width);
    }
    return widest;
  };
  // A zero, negative or NaN width leaves the font unscaled; the division below would otherwise
  // give a useless factor.
  if (!(width > 0)) return 1.0;
  // Text widths do not shrink quite in proportion to the size (they are measured in whole
  // points): the scale is narrowed until the widest word is measured to fit.
  double factor = 1.0;
  for (int step = 0; step < 12; ++step) {
    const double widest = widestAt(factor);
    if (!(widest > width)) break;
    // The cap of 0.99 makes every pass shrink the text by at least one percent, even when rounding
    // leaves it barely too wide. For a width of 140 and a widest word of 175 the factor becomes
    // 0.8; if that still measures 141, the next is 0.8 × 0.99 = 0.792. Twelve passes bound the
    // work.
    factor *= std::min(width / widest, 0.99);
  }
  return factor;
}

double QMRaveruRataTopLevelCategoryTableViewCell::categoryNameFittingScaleFactor() {
  // Zero marks the factor as not yet computed; a computed one is always above zero, so the two
  // cannot be confused.
  if (cachedCategoryNameFittingScaleFactor_ != 0) return cachedCategoryNameFittingScaleFactor_;
  std::vector<std::string> names;
  for (const auto& c : categories_) names.push_back(c.displayName);
  // Uses the screen's width because the size is needed in the constructor, before the cell has
  // been laid out. On a 375-point screen the grid is 351 wide and each of two tiles in a row is
  // (351 - 8) / 2 = 171.5, less the label's padding on both sides.
  const double screen = ui::UIScreen::mainScreen().bounds().size.width;
  const double collection = std::round((screen - 24) * 2) / 2;
  // As wide as layoutSubviews makes the tiles: two a row keep 8 points between them.
  const double item = collectionViewItemsPerRow() == 1 ? collection : (collection - 8) / 2;
  cachedCategoryNameFittingScaleFactor_ = fittingScaleFactorForNames(
      names,
      QMRaveruRataTopLevelCategoryCollectionViewCell::categoryNameLabelFontWithSize(
          QMRaveruRataTopLevelCategoryCollectionViewCell::categoryNameLabelDefaultFontSize()),
      item - 2 * QMRaveruRataTopLevelCategoryCollectionViewCell::kInternalHorizontalPadding);
  return cachedCategoryNameFittingScaleFactor_;
}

void QMRaveruRataTopLevelCategoryTableViewCell::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewCell::traitCollectionDidChange(previous);
  // Other trait changes do not affect the names, so the measuring is skipped for them.
  if (previous.preferredContentSizeCategory == traitCollection().preferredContentSizeCategory) return;
  // Must be cleared before the size is asked for again, or the factor measured for the old text
  // size would be returned.
  cachedCategoryNameFittingScaleFactor_ = 0;
  const double size = categoryNameLabelFontSize();
  for (auto& tile : tiles_) tile->setFontSize(size);
  setNeedsLayout();
}

long QMRaveruRataTopLevelCategoryTableViewCell::collectionViewItemsPerRow() {
  // At the accessibility text sizes a tile takes the full row, which gives long words more room
  // before the font has to shrink.
  return ui::isAccessibilityCategory(ui::UIApplication::sharedApplication().preferredContentSizeCategory()) ? 1 : 2;
}

// Lets the table know the row's height before the cell exists. For 8 tiles at width 375 in pairs:
// the grid is 351 wide, a tile is 175.5 × 110 / 117 = 165 high, and 4 rows make 4 × 165 + 3 × 8 +
// 12 = 696.
double QMRaveruRataTopLevelCategoryTableViewCell::contentHeightWithCount(std::size_t count, double screenWidth) {
  const long perRow = collectionViewItemsPerRow();
  const double width = std::round((screenWidth - 24) * 2) / 2;
  const double item = std::round(width / static_cast<double>(perRow) * (110.0 / 117.0) * 2) / 2;
  // Rounds up, so an odd last tile gets a row of its own: 5 tiles in pairs need 3 rows.
  const std::size_t rows = perRow == 1 ? count : (count + 1) / 2;
  // The test for zero rows matters because the count is unsigned and rows - 1 would wrap to a huge
  // number. An empty grid is 12 points high.
  return static_cast<double>(rows) * item + static_cast<double>(rows == 0 ? 0 : rows - 1) * 8 + 8 + 4;
}

void QMRaveruRataTopLevelCategoryTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const long perRow = collectionViewItemsPerRow();
  const double width = contentView().bounds().size.width - 24;
  const double itemWidth = perRow == 1 ? width : (width - 8) / 2;
  // The same formula as in contentHeightWithCount, taken from the undivided width rather than from
  // itemWidth. If only one of them is changed, the last tiles no longer fit the row's height.
  const double itemHeight = std::round(width / static_cast<double>(perRow) * (110.0 / 117.0) * 2) / 2;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    // Tiles fill row by row. In pairs at width 375 the tile with index 3 has column 1 and row 1,
    // so it starts at x = 8 + 179.5 = 187.5 and y = 8 + 173 = 181.
    const double col = static_cast<double>(static_cast<long>(i) % perRow), row = static_cast<double>(static_cast<long>(i) / perRow);
    tiles_[i]->setFrame({{8 + col * (itemWidth + 8), 8 + row * (itemHeight + 8)}, {itemWidth, itemHeight}});
  }
}

// ---- the screen

QMRaveruRataViewController::QMRaveruRataViewController(std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)) {
  setTitle("Health Data");
}

std::shared_ptr<QMRaveruRataViewController> QMRaveruRataViewController::current() { return gCurrentRoot.lock(); }

const std::vector<SMDisplayCategory>& QMRaveruRataViewController::prearrangedTopLevelCategories() {
  // Built at the first call and then kept, in the order of the identifier list. Identifiers the
  // controller does not know are left out.
  static const std::vector<SMDisplayCategory> list = [] {
    std::vector<SMDisplayCategory> out;
    for (long id : SMDisplayCategory::topLevelCategoryIdentifiers())
      if (auto c = SMDisplayCategoryController::shared().categoryWithID(id)) out.push_back(*c);
    return out;
  }();
  return list;
}

const std::vector<SMDisplayCategory>& QMRaveruRataViewController::sortedSecondaryCategories() {
  static const std::vector<SMDisplayCategory> list = [] {
    const auto top = SMDisplayCategory::topLevelCategoryIdentifiers();
    std::vector<SMDisplayCategory> out;
    // Takes what the grid does not show, so a category appears in one of the two places. The
    // characteristics category is left out of this list altogether.
    for (const SMDisplayCategory& c : SMDisplayCategoryController::shared().allDisplayCategories()) {
      if (c.categoryID == platform::healthui::kSMDisplayCategoryCharacteristics) continue;
      if (std::find(top.begin(), top.end(), c.categoryID) != top.end()) continue;
      out.push_back(c);
    }
    // Stable, so categories whose names compare equal keep the controller's order.
    std::stable_sort(out.begin(), out.end(), [](const SMDisplayCategory& a, const SMDisplayCategory& b) {
      return QMLocalizedCaseInsensitiveCompare(a.displayName, b.displayName) < 0;
    });
    return out;
  }();
  return list;
}

// Back on top of its tab: the pages once pushed from here are no longer on the way.
void QMRaveruRataViewController::viewDidAppear(bool animated) {
  ui::UITableViewController::viewDidAppear(animated);
  profile_->userActivityManager().changeActivityForResponder(this, std::nullopt);
}

void QMRaveruRataViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // Done here and not in the constructor, because shared_from_this needs an object that a
  // shared_ptr already owns.
  gCurrentRoot = std::static_pointer_cast<QMRaveruRataViewController>(shared_from_this());
  tableView().setBackgroundColor(ui::UIColor::whiteColor());
  tableView().separatorInset = {0, 70, 0, 0};
  searchBar_ = std::make_shared<ui::UISearchBar>(ui::CGRect{{0, 0}, {375, 56}});
  searchBar_->placeholder = "Search";
  searchBar_->searchTextField().setAccessibilityIdentifier("data-search");
  // The search bar belongs to this screen; a strong pointer in its handler would form a cycle and
  // keep both alive.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  searchBar_->searchTextField().addTarget(this, [weak](ui::UIControl&) {
    if (auto self = std::static_pointer_cast<QMRaveruRataViewController>(weak.lock()))
      self->updateSearchResults(self->searchBar_->text());
  }, ui::UIControlEventEditingChanged);
  tableView().setTableHeaderView(searchBar_);
}

// Types matched by name come first, then those matched by a keyword, each group in the order of
// the input. A type is listed once even if several of its keywords match.
std::vector<SMDisplayType> QMRaveruRataViewController::searchResults(const std::string& query,
                                                                     const std::vector<SMDisplayType>& all) {
  const std::vector<std::string> words = QMSplitWords(QMTrimWhitespace(QMLowercase(query)));
  std::vector<SMDisplayType> names, keywords;
  // Without this return a blank query would match every type whose name has a word in it.
  if (words.empty()) return names;
  for (const SMDisplayType& t : all) {
    if (holdsEveryWord(t.displayName, words)) {
      names.push_back(t);
      continue;
    }
    // All words must occur in the same keyword; words spread over two keywords of a type do not
    // count as a match.
    for (const std::string& k : t.keywords)
      if (holdsEveryWord(k, words)) {
        keywords.push_back(t);
        break;
      }
  }
  names.insert(names.end(), keywords.begin(), keywords.end());
  return names;
}

// Gives a start and length for each query word found in the name, one range per word. Words that
// are absent add nothing, so a type found through a keyword can appear without any marking.
std::vector<std::pair<std::size_t, std::size_t>> QMRaveruRataViewController::highlightRanges(const std::string& name,
                                                                                             const std::string& query) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const std::string& w : QMSplitWords(QMLowercase(query)))
    if (auto r = QMFindIgnoringDiacritics(name, w)) out.push_back(*r);
  return out;
}

void QMRaveruRataViewController::updateSearchResults(const std::string& text) {
  // Whitespace alone trims to an empty string, which clears the results just as an emptied field
  // does.
  searchString_ = QMTrimWhitespace(QMLowercase(text));
  results_.clear();
  if (!searchString_.empty()) results_ = searchResults(searchString_, SMDisplayTypeController::shared().allDisplayTypes());
  // Before the view is loaded only the results are stored; the table reads them when it first asks
  // for its rows.
  if (isViewLoaded()) tableView().reloadData();
}

void QMRaveruRataViewController::endSearch() {
  if (searchBar_) searchBar_->setText("");
  // Resets the results directly, without relying on the field to report the change made in code.
  updateSearchResults("");
}

// Builds a new page at each call and does not push it. The heart and clinical documents categories
// have pages of their own; the rest share the general category page.
std::shared_ptr<ui::UIViewController> QMRaveruRataViewController::viewControllerForCategory(const SMDisplayCategory& category) {
  if (category.categoryID == platform::healthui::kSMDisplayCategoryHeart) {
    // Changes the time scope on the profile's controller, which outlives the page, and does so
    // before the page is built.
    profile_->selectedTimeScopeController().setSelectedTimeScope(3);
    return std::make_shared<QMHeartRoomViewController>(profile_, std::nullopt);
  }
  if (category.categoryID == platform::healthui::kSMDisplayCategoryClinicalDocuments)
    return std::make_shared<QMDocumentOverviewViewController>(
        SMDisplayTypeController::shared().displayTypesForCategoryIdentifier(category.categoryID), profile_,
        category.displayName, category);
  auto page = std::make_shared<QMRaveruRataCategoryViewController>(
      SMDisplayTypeController::shared().displayTypesForCategoryIdentifier(category.categoryID), profile_,
      category.displayName, category);
  // Has to follow make_shared, since registering the observers needs an owned object.
  page->setupObservers();
  return page;
}

std::shared_ptr<ui::UIViewController> QMRaveruRataViewController::pushDisplayCategory(const SMDisplayCategory& category,
                                                                                     bool animated) {
  auto page = viewControllerForCategory(category);
  if (auto* nav = navigationController()) nav->pushViewController(page, animated);
  // Records the same key that applyTransitionActivity reads, so the step can be replayed later.
  // The responder passed is null for a page that does not implement the interface.
  profile_->userActivityManager().transitionActivityForResponder(
      this, dynamic_cast<QMUserActivityResponder*>(page.get()),
      platform::Dictionary{{kQMHealthPushCategoryActivityKey, platform::Value(static_cast<std::int64_t>(category.categoryID))}});
  return page;
}

void QMRaveruRataViewController::testScrollPerformanceWithTestName(const std::string& name, std::int32_t iterations,
                                                                   std::int32_t delta, const platform::Dictionary& options) {
  // A missing option becomes -1 here and goes through the same lookup as a real ID; if no category
  // is found, the test ends without pushing anything.
  const auto category = SMDisplayCategoryController::shared().categoryWithID(
      options[platform::healthui::kSMScrollPerformanceOptionCategoryKey].int64Value(-1));
  if (!category) return;
  (void)pushDisplayCategory(*category, false);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // The delay gives the pushed page time to appear. The screen and the top page are looked up only
  // afterwards, so the test scrolls whatever is on top by then and does nothing if the screen is
  // gone.
  platform::dispatch::Queue::main()->after(3, [weak, name, iterations, delta] {
    auto self = weak.lock();
    auto* nav = self ? self->navigationController() : nullptr;
    auto* top = nav ? nav->topViewController() : nullptr;
    if (!top) return;
    // The page's list: a table screen's own table, else the first scroll view of its view.
    ui::UIScrollView* list = nullptr;
    if (auto* table = dynamic_cast<ui::UITableViewController*>(top)) list = &table->tableView();
    // Runs only when the page is not a table screen; it looks at direct subviews and stops at the
    // first scroll view.
    for (std::size_t i = 0; !list && i < top->view()->subviews().size(); ++i)
      list = dynamic_cast<ui::UIScrollView*>(top->view()->subviews()[i].get());
    if (list) ui::UIPerformScrollTest(*list, name, iterations, delta);
  });
}

// Replays one breadcrumb without animation and returns the responder that takes the next one. Null
// ends the chain: the key is missing, its value is not an integer, or the category is unknown. The
// pointer does not own the page; the navigation stack does.
QMUserActivityResponder* QMRaveruRataViewController::applyTransitionActivity(const platform::Dictionary& transition) {
  auto it = transition.find(kQMHealthPushCategoryActivityKey);
  if (!it || !it->isInteger()) return nullptr;
  auto category = SMDisplayCategoryController::shared().categoryWithID(static_cast<long>(it->int64Value()));
  if (!category) {
    rootLog().info("A breadcrumb names no category; nothing is opened");
    return nullptr;
  }
  return dynamic_cast<QMUserActivityResponder*>(pushDisplayCategory(*category, false).get());
}

// Turns a path of IDs into one activity per level. The first entry is an empty dictionary for this
// screen, the next carries the category, and the category page supplies the rest. With {5, 9} and
// a start of 0 that is {}, then category 5, then the entries for 9; a start of 2 gives just {}.
platform::Array QMRaveruRataViewController::activitiesForLevelLocators(const std::vector<std::int64_t>& locators,
                                                                       std::size_t startAt) {
  platform::Array out{platform::Value(platform::Dictionary{})};
  if (startAt >= locators.size()) return out;
  out.push_back(platform::Value(platform::Dictionary{{kQMHealthPushCategoryActivityKey, platform::Value(locators[startAt])}}));
  if (startAt + 1 < locators.size())
    for (auto& v : QMRaveruRataCategoryViewController::activitiesForLevelLocators(locators, startAt + 1)) out.push_back(v);
  return out;
}

long QMRaveruRataViewController::numberOfSectionsInTableView(ui::UITableView&) { return isSearching() ? 1 : 3; }

long QMRaveruRataViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (isSearching()) return static_cast<long>(results_.size());
  // The whole grid is one table row, left out when there are no top-level categories.
  if (section == 0) return prearrangedTopLevelCategories().empty() ? 0 : 1;
  if (section == 1) return static_cast<long>(sortedSecondaryCategories().size());
  return 1;
}

std::shared_ptr<ui::UITableViewCell> QMRaveruRataViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                 ui::NSIndexPath p) {
  if (isSearching()) {
    auto cell = table.dequeueReusableCellWithIdentifier("SearchCellIdentifier");
    if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "SearchCellIdentifier");
    // A row beyond the current results gets a plain cell instead of an access outside the vector.
    if (p.row < 0 || p.row >= static_cast<long>(results_.size())) return cell;
    const SMDisplayType& t = results_[static_cast<std::size_t>(p.row)];
    ui::NSTextAttributes plain;
    plain.font = ui::UIFont::systemFontOfSize(17);
    plain.foregroundColor = ui::UIColor::blackColor();
    ui::NSAttributedString text(t.displayName, plain);
    ui::NSTextAttributes marked;
    marked.foregroundColor = kHealthKeyColor;
    // Only the colour is set on the matched ranges, so the font given to the full name stays in
    // force.
    for (const auto& [at, length] : highlightRanges(t.displayName, searchString_)) text.addAttributes(marked, {at, length});
    cell->textLabel()->setAttributedText(text);
    cell->textLabel()->setNumberOfLines(0);
    // A reused cell keeps its last image unless this type's (or none) replaces it.
    cell->imageView()->setImage(platform::healthui::SMListIconImageNamed(t.listIconImageName));
    cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
    cell->setAccessibilityIdentifier("search-result-" + std::to_string(t.identifier));
    return cell;
  }
  if (p.section == 0) {
    // Kept in a member rather than dequeued: the tiles are built once, and the grid keeps its
    // measured scale factor between reloads.
    if (!topLevelCell_) {
      topLevelCell_ = std::make_shared<QMRaveruRataTopLevelCategoryTableViewCell>(prearrangedTopLevelCategories());
      // The screen owns this cell, so the callback must not own the screen in return.
      std::weak_ptr<ui::UIViewController> weak = weak_from_this();
      topLevelCell_->onSelectCategory = [weak](const SMDisplayCategory& c) {
        if (auto self = std::static_pointer_cast<QMRaveruRataViewController>(weak.lock())) self->pushDisplayCategory(c, true);
      };
    }
    return topLevelCell_;
  }
  if (p.section == 1 && p.row >= 0 && p.row < static_cast<long>(sortedSecondaryCategories().size())) {
    auto cell = table.dequeueReusableCellWithIdentifier("category");
    if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "category");
    const SMDisplayCategory& c = sortedSecondaryCategories()[static_cast<std::size_t>(p.row)];
    cell->textLabel()->setText(c.displayName);
    cell->textLabel()->setNumberOfLines(0);
    cell->imageView()->setImage(platform::healthui::SMDisplayCategoryListIcon(c));
    cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
    cell->setAccessibilityIdentifier("category-row-" + std::to_string(c.categoryID));
    return cell;
  }
  if (p.section == 2) {
    // The member is also what playIntroductionVideo uses to show the loading state, so the row has
    // to stay the same object.
    if (!videoCell_) videoCell_ = std::make_shared<QMRaveruRataVideoTableViewCell>("Watch Video");
    return videoCell_;
  }
  // The table must get a cell for any index path; one that fits none of the cases above ends here.
  auto placeholder = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "QMErrorTableViewCell");
  placeholder->textLabel()->setText("QMRaveruRataViewController");
  return placeholder;
}

std::optional<double> QMRaveruRataViewController::tableViewHeightForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  if (!isSearching() && p.section == 0) {
    // Falls back to 375 points while the table has no width yet, so the height is never computed
    // from zero.
    const double width = table.bounds().size.width > 0 ? table.bounds().size.width : 375;
    return QMRaveruRataTopLevelCategoryTableViewCell::contentHeightWithCount(prearrangedTopLevelCategories().size(), width);
  }
  return 44.0;
}

// The smallest positive value rather than 0, which a grouped table takes as a request for its
// default spacing.
std::optional<double> QMRaveruRataViewController::tableViewHeightForHeaderInSection(ui::UITableView&, long) { return DBL_MIN; }

std::optional<double> QMRaveruRataViewController::tableViewHeightForFooterInSection(ui::UITableView&, long section) {
  // Leaves a gap between the category list and the video row; elsewhere the footer is practically
  // invisible.
  return !isSearching() && section == 1 ? 60.0 : DBL_MIN;
}

bool QMRaveruRataViewController::tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  // The grid's row does not light up as a whole, because its tiles handle their own taps.
  return isSearching() || p.section != 0;
}

void QMRaveruRataViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (isSearching()) {
    if (p.row < 0 || p.row >= static_cast<long>(results_.size())) return;
    const SMDisplayType type = results_[static_cast<std::size_t>(p.row)];
    // The detail opens on the current day, given as the time at which that day starts.
    const double day = platform::healthui::SMCalendar::startOfDay(platform::Date::now().unixTime());
    auto detail = std::make_shared<QMDisplayTypeDetailStandIn>(profile_, type, day);
    if (auto* nav = navigationController()) nav->pushViewController(detail, true);
    return;
  }
  if (p.section == 1 && p.row >= 0 && p.row < static_cast<long>(sortedSecondaryCategories().size()))
    pushDisplayCategory(sortedSecondaryCategories()[static_cast<std::size_t>(p.row)], true);
  if (p.section == 2) playIntroductionVideo();
}

void QMRaveruRataViewController::playIntroductionVideo() {
  // State 1 means a video is being loaded, so further taps are ignored until it returns to 0. The
  // cell is null until the table has asked for its row.
  if (!videoCell_ || videoCell_->state() == 1) return;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Both callbacks may run after the screen has closed, so they hold it weakly and then do
  // nothing.
  const auto loading = [weak](bool on) {
    if (auto self = std::static_pointer_cast<QMRaveruRataViewController>(weak.lock()); self && self->videoCell_)
      self->videoCell_->setState(on ? 1 : 0);
  };
  const auto made = [weak](std::shared_ptr<ui::AVQueuePlayer> player, const std::string&, double) {
    // Storing the player here keeps it alive as long as the screen, or until another video
    // replaces it.
    if (auto self = std::static_pointer_cast<QMRaveruRataViewController>(weak.lock())) self->player_ = std::move(player);
  };
  QMPresentVideo(QMRaveruRataCategoryVideoDataProvider::videoURLManagerIdentifierForOnboarding(), shared_from_this(), loading, made,
                 title(), ui::UIImage::imageNamed(QMRaveruRataCategoryVideoDataProvider::videoPosterImageNameForOnboarding()));
}

}  // namespace viduva
