/*
 * Builds a table row with a horizontal strip of store apps, plus the small cells in that strip.
 * Items reach the row through setStoreItems, either from a caller or from a provider notification
 * whose type identifier matches the row's own; each change reloads the strip, which asks back
 * through Strip for counts, sizes and cells. Each cell gets its data first, then the default icon,
 * then a picture loaded asynchronously and checked against the cell's current data. A tap travels
 * from Strip through didSelectItem to the row's delegate. The display mode decides both the header
 * and the vertical spacing, so the cells and the row must agree on it.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMAppSwooshTableViewCell.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/ui/Application.h"

namespace viduva {

// The page is presented at once, without waiting for the product to load, and no load callback is
// passed. The delegate is passed weakly, so the caller has to keep it alive to hear that the page
// is finished.
std::shared_ptr<platform::storeclient::SKStoreProductViewController> QMPresentStorePage(
    platform::ui::UIViewController& presenter, std::weak_ptr<platform::storeclient::SKStoreProductViewControllerDelegate> delegate,
    std::int64_t storeID) {
  auto page = std::make_shared<platform::storeclient::SKStoreProductViewController>();
  page->setDelegate(std::move(delegate));
  page->setShowsStoreButton(false);
  page->loadProductWithParameters(
      platform::Dictionary{{platform::storeclient::SKStoreProductParameterITunesItemIdentifier, platform::Value(storeID)}}, nullptr);
  presenter.presentViewController(page, true);
  return page;
}

// An installed app reads "installed" even if it has a price, and an item without a formatted price
// reads "free". Entries that aren't dictionaries are skipped without leaving an empty slot or a
// stray separator.
std::string QMStoreItemsLine(const QMStoreItems& items) {
  std::string line;
  for (const platform::Value& value : items) {
    const platform::Dictionary* item = value.asDictionary();
    if (!item) continue;
    const std::string price = SMStoreItemIsInstalled(*item) ? "installed" : SMStoreItemPriceFormatted(*item).value_or("free");
    line += (line.empty() ? "" : "; ") + SMStoreItemTitle(*item) + " (" + price + ")";
  }
  return line;
}
namespace {

namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;

// The texts of the app's strings table that the row uses.
std::string localized(const std::string& key) {
  static const std::map<std::string, std::string> table{
      {"APP_SECTION_HEADER %@", "Apps for %@"},
      {"APP_ALREADY_INSTALLED", "Installed"},
  };
  auto it = table.find(key);
  // An unknown key comes back as its own text, so a missing entry shows up on screen rather than
  // as a blank.
  return it == table.end() ? key : it->second;
}

// Replaces the first "%@" and no other: "Apps for %@" with "Steps" gives "Apps for Steps". A
// format without the placeholder is returned unchanged.
std::string formatted(const std::string& format, const std::string& argument) {
  std::string text = format;
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

double screenScale() {
  const double scale = ui::UIScreen::mainScreen().scale();
  // A screen that reports no scale counts as 2, so the picture width asked for in cellForItem
  // can't become zero.
  return scale > 0 ? scale : 2;
}

// How much the user's text size scales the subheadline style (1 at the default size).
double subheadlineScale() {
  const double base = ui::UIFont::defaultPointSize(ui::UIFontTextStyle::Subheadline);
  // A ratio of the current size to the default one: 18 points over a default of 15 would give 1.2.
  // An unusable default size gives 1, which also avoids dividing by zero.
  return base > 0 ? ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline).pointSize() / base : 1.0;
}

}  // namespace

// ---- one app

QMAppCollectionViewCell::QMAppCollectionViewCell(ui::CGRect frame)
    : ui::UICollectionViewCell(frame, reuseIdentifier()) {
  title_ = std::make_shared<ui::UILabel>();
  title_->setFont(ui::UIFont::systemFontOfSize(10));
  title_->setTextColor(ui::UIColor::blackColor());
  title_->setNumberOfLines(2);
  price_ = std::make_shared<ui::UILabel>();
  price_->setFont(ui::UIFont::systemFontOfSize(10));
  price_->setTextColor(ui::UIColor::colorWithWhite(0.6, 1));
  icon_ = std::make_shared<ui::UIImageView>(ui::CGRect{});
  contentView().addSubview(icon_);
  contentView().addSubview(title_);
  contentView().addSubview(price_);
}

// The height is the top gap, the icon, 16 points down to the title's first baseline, 26 for two
// 13-point lines, and the bottom gap. With a 60-point icon that is 16 + 60 + 16 + 26 + 16 = 134 in
// mode 1 and 8 + 60 + 16 + 26 + 0 = 110 in mode 0. layoutSubviews uses the same 16 and 13, so
// change them together.
double QMAppCollectionViewCell::heightWithIconSize(ui::CGSize iconSize, unsigned long displayMode) {
  return topToIconHeightWithDisplayMode(displayMode) + iconSize.height + 16 + 26 + priceToBottomHeightWithDisplayMode(displayMode);
}

void QMAppCollectionViewCell::prepareForReuse() {
  ui::UICollectionViewCell::prepareForReuse();
  icon_->setAlpha(0);
  icon_->setImage(nullptr);
  // With no data in the cell, the picture callback in cellForItem drops a result that arrives
  // before the cell is filled again.
  storeData_.reset();
}

// Both gaps depend on the mode, and layoutSubviews reads the stored icon gap, so a change of mode
// needs a new layout pass.
void QMAppCollectionViewCell::setDisplayMode(unsigned long mode) {
  displayMode_ = mode;
  iconTop_ = topToIconHeightWithDisplayMode(mode);
  priceToBottom_ = priceToBottomHeightWithDisplayMode(mode);
  setNeedsLayout();
}

// Unlike QMStoreItemsLine, the cell leaves the price label empty when an app has no formatted
// price.
void QMAppCollectionViewCell::setStoreData(const std::optional<Dictionary>& item) {
  if (item == storeData_) return;
  storeData_ = item;
  if (item) {
    title_->setText(SMStoreItemTitle(*item));
    price_->setText(SMStoreItemIsInstalled(*item) ? localized("APP_ALREADY_INSTALLED")
                                                  : SMStoreItemPriceFormatted(*item).value_or(""));
  } else {
    title_->setText("");
    price_->setText("");
  }
  setNeedsLayout();
}

void QMAppCollectionViewCell::setImage(const std::shared_ptr<ui::UIImage>& image, bool animated) {
  // Setting the picture already shown leaves alone both the icon and the record of whether the
  // last change was animated.
  if (image == icon_->image()) return;
  // The fade itself is the toolkit's; what is kept is that the icon ends fully shown.
  icon_->setAlpha(0);
  icon_->setImage(image);
  lastImageAnimated_ = animated;
  icon_->setAlpha(1);
}

void QMAppCollectionViewCell::layoutSubviews() {
  ui::UICollectionViewCell::layoutSubviews();
  const double width = contentView().bounds().size.width;
  const ui::CGSize iconSize = QMAppSwooshTableViewCell::iconSize();
  icon_->setFrame({{(width - iconSize.width) / 2, iconTop_}, iconSize});
  // In mode 1 this is 16 + 60 + 16 = 92. A title of two lines then starts at 82, and the price
  // starts at 92 + 26 - 10 = 108, so its baseline at 118 leaves the 16-point bottom gap of a
  // 134-point cell.
  const double titleBaseline = iconTop_ + iconSize.height + 16;
  // A 10-point line is 13 points high: the price's baseline is one line below the title's last.
  const double titleLines = title_->text().empty() ? 1 : std::min(2.0, std::ceil(title_->intrinsicContentSize().width / std::max(1.0, width)));
  title_->setFrame({{0, titleBaseline - 10}, {width, 13 * std::max(1.0, titleLines)}});
  price_->setFrame({{0, titleBaseline + 13 * std::max(1.0, titleLines) - 10}, {width, 13}});
}

// ---- the strip's data source and delegate, owned by the row

class QMAppSwooshTableViewCell::Strip : public ui::UICollectionViewDataSource, public ui::UICollectionViewDelegate {
 public:
  // The strip keeps a plain reference to the row, which works because the row owns the strip and
  // creates it for itself.
  explicit Strip(QMAppSwooshTableViewCell& row) : row_(row) {}
  long collectionViewNumberOfItemsInSection(ui::UICollectionView&, long) override {
    return static_cast<long>(row_.storeItems_.size());
  }
  std::shared_ptr<ui::UICollectionViewCell> collectionViewCellForItemAtIndexPath(ui::UICollectionView&,
                                                                                 ui::NSIndexPath p) override {
    return row_.cellForItem(p);
  }
  std::optional<ui::CGSize> collectionViewSizeForItemAtIndexPath(ui::UICollectionView&, ui::NSIndexPath) override {
    return ui::CGSize{iconSize().width, QMAppCollectionViewCell::heightWithIconSize(iconSize(), row_.displayMode_)};
  }
  void collectionViewDidSelectItemAtIndexPath(ui::UICollectionView& view, ui::NSIndexPath p) override {
    row_.didSelectItem(p);
    // Clears the selection straight after the tap is passed on, so the same app can be tapped
    // again.
    view.deselectItemAtIndexPath(p, false);
  }

 private:
  QMAppSwooshTableViewCell& row_;
};

// ---- the row

QMAppSwooshTableViewCell::QMAppSwooshTableViewCell(platform::healthui::SMDisplayCategory category,
                                                   const std::string& reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, reuseIdentifier), displayMode_(0), category_(std::move(category)) {
  // The mode and the category or type are set in the initialiser list because setUpAfterInit reads
  // them to decide whether to build a header.
  setUpAfterInit();
}

QMAppSwooshTableViewCell::QMAppSwooshTableViewCell(platform::healthui::SMDisplayType type, const std::string& reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, reuseIdentifier), displayMode_(1), displayType_(std::move(type)) {
  setUpAfterInit();
}

// The observers capture this row as a raw pointer, so they must be gone before its memory is. A
// token of 0 means that the observer was not registered.
QMAppSwooshTableViewCell::~QMAppSwooshTableViewCell() {
  auto& center = ui::NSNotificationCenter::defaultCenter();
  if (storeObserver_) center.removeObserver(storeObserver_);
  if (textSizeObserver_) center.removeObserver(textSizeObserver_);
}

ui::CGSize QMAppSwooshTableViewCell::iconSize() { return {60, 60}; }

// Runs in full once. A later call, as from setDisplayType, finds the collection in place and just
// reloads it, so observers and subviews aren't added a second time.
void QMAppSwooshTableViewCell::setUpAfterInit() {
  if (collection_) {
    ++reloads_;
    collection_->reloadData();
    return;
  }
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // The row lives as long as its table keeps it; the observer goes with it.
  storeObserver_ = center.addObserverForName(QMStoreDataProviderReceivedStoreDataNotification, nullptr,
                                             [this](const ui::NSNotification& n) { updateStoreData(n); });
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  flowLayout_ = std::make_shared<platform::healthui::SMHorizontalFlowLayout>();
  flowLayout_->snapsToItemBoundaries = true;
  flowLayout_->minimumInteritemSpacing = 10;
  flowLayout_->minimumLineSpacing = 10;
  collection_ = std::make_shared<ui::UICollectionView>(ui::CGRect{}, flowLayout_);
  collection_->setBackgroundColor(ui::UIColor::clearColor());
  collection_->setAccessibilityIdentifier("apps-strip");
  collection_->registerCellClass(QMAppCollectionViewCell::reuseIdentifier(),
                                 [](const std::string&) { return std::make_shared<QMAppCollectionViewCell>(); });
  strip_ = std::make_shared<Strip>(*this);
  collection_->setDelegate(strip_);
  collection_->setDataSource(strip_);
  contentView().addSubview(collection_);
  if (displayMode_ == 1) {
    header_ = std::make_shared<ui::UILabel>();
    header_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline));
    header_->setTextColor(ui::UIColor::blackColor());
    header_->setNumberOfLines(0);
    if (displayType_) header_->setText(formatted(localized("APP_SECTION_HEADER %@"), displayType_->displayName));
    contentView().addSubview(header_);
    textSizeObserver_ = center.addObserverForName(ui::UIContentSizeCategoryDidChangeNotification, nullptr,
                                                  [this](const ui::NSNotification&) { contentSizeDidChange(); });
  }
}

// Turns a category row into a display type row or changes the type of an existing one. The mode
// must change before the reload, because the strip's item sizes and cells are computed from it.
void QMAppSwooshTableViewCell::setDisplayType(const platform::healthui::SMDisplayType& type) {
  displayType_ = type;
  const bool wasCategory = displayMode_ == 0;
  displayMode_ = 1;
  if (wasCategory && collection_ && !header_) {
    header_ = std::make_shared<ui::UILabel>();
    header_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline));
    header_->setNumberOfLines(0);
    contentView().addSubview(header_);
  }
  if (header_) header_->setText(formatted(localized("APP_SECTION_HEADER %@"), type.displayName));
  setUpAfterInit();
  setNeedsLayout();
}

void QMAppSwooshTableViewCell::setHeaderText(const std::string& text) {
  // A category row has no header, so the text is ignored there and not kept for later.
  if (displayMode_ != 1) return;
  headerText_ = text;
  if (header_) header_->setText(text);
  setNeedsLayout();
}

// At a text scale of 1.2 the baseline moves from 48 to 57.6 points. layoutSubviews places the
// header and the strip from this value.
double QMAppSwooshTableViewCell::headerBaselineOffset() const { return 48.0 * subheadlineScale(); }

double QMAppSwooshTableViewCell::contentHeight() const {
  return headerBaselineOffset() + QMAppCollectionViewCell::heightWithIconSize(iconSize(), displayMode_);
}

void QMAppSwooshTableViewCell::setStoreItems(const QMStoreItems& items) {
  if (items == storeItems_) return;
  storeItems_ = items;
  // A list of 25 items is cut to its first 20, and the strip's item count and tap handling work on
  // that shortened copy.
  if (storeItems_.size() > kMaximumNumberOfAppsToShow) storeItems_.resize(kMaximumNumberOfAppsToShow);
  ++reloads_;
  collection_->reloadData();
  if (!storeItems_.empty() &&
      effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft) {
    // In a right-to-left layout the strip is moved explicitly to its first item after new data. An
    // empty list is excluded because it has no item 0 to scroll to.
    collection_->scrollToItemAtIndexPath(ui::NSIndexPath::indexPathForItem(0, 0), false);
  }
}

// The display type goes first in mode 1, so a row that began as a category and was given a type
// listens for that type's items from then on.
std::optional<std::string> QMAppSwooshTableViewCell::storeDetailIdentifier() const {
  if (displayMode_ == 1 && displayType_) return QMStoreDataProvider::typeIdentifierForSMDisplayType(*displayType_);
  if (category_) return QMStoreDataProvider::typeIdentifierForSMDisplayCategory(*category_);
  return std::nullopt;
}

void QMAppSwooshTableViewCell::updateStoreData(const ui::NSNotification& notification) {
  const auto mine = storeDetailIdentifier();
  if (!mine || notification.userInfo.get(QMStoreDataProviderTypeIdentifierKey).stringValue() != *mine) return;
  // A matching notification that carries no array leaves the shown items as they are.
  if (const platform::Array* items = notification.userInfo.get(QMStoreDataProviderStoreDataKey).asArray()) setStoreItems(*items);
}

void QMAppSwooshTableViewCell::contentSizeDidChange() {
  if (header_) header_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline));
  setNeedsLayout();
}

void QMAppSwooshTableViewCell::layoutMarginsDidChange() { setNeedsLayout(); }

ui::UIView* QMAppSwooshTableViewCell::hitTest(ui::CGPoint p) {
  ui::UIView* hit = ui::UITableViewCell::hitTest(p);
  if (!hit || !collection_) return hit;
  // The point is converted to the strip's own coordinates before the strip is asked. If nothing
  // there takes the touch, the row's own result stands.
  const ui::CGPoint inStrip = convertPointToView(p, collection_.get());
  if (auto* item = collection_->hitTest(inStrip)) return item;
  return hit;
}

void QMAppSwooshTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect bounds = contentView().bounds();
  const ui::UIEdgeInsets margins = contentView().layoutMargins();
  double top = 0;
  if (displayMode_ == 1 && header_) {
    const double size = header_->font().pointSize();
    // With a 15-point font and a scale of 1, the label starts at 48 - 15 = 33 and is 20 high, and
    // the strip starts at 48 + 5 = 53. Without a header the strip starts at 0.
    const double baseline = headerBaselineOffset();
    header_->setFrame({{margins.left, baseline - size}, {bounds.size.width - margins.left - margins.right, std::ceil(size * 1.3)}});
    top = baseline + std::ceil(size * 0.3);
  }
  // The margins go into the flow layout's section insets, not the strip's frame, so the strip
  // spans the full row width and apps can scroll right to the edges.
  flowLayout_->sectionInset.left = margins.left;
  flowLayout_->sectionInset.right = margins.right;
  separatorInset.left = layoutMargins().left;
  collection_->setFrame({{0, top}, {bounds.size.width, QMAppCollectionViewCell::heightWithIconSize(iconSize(), displayMode_)}});
}

std::shared_ptr<ui::UICollectionViewCell> QMAppSwooshTableViewCell::cellForItem(ui::NSIndexPath p) {
  auto dequeued = collection_->dequeueReusableCellWithReuseIdentifier(QMAppCollectionViewCell::reuseIdentifier(), p);
  auto cell = std::dynamic_pointer_cast<QMAppCollectionViewCell>(dequeued);
  // An index outside the current items returns the dequeued cell unfilled instead of reading past
  // the list.
  if (!cell || p.item() < 0 || p.item() >= static_cast<long>(storeItems_.size())) return dequeued;
  const Dictionary* item = storeItems_[static_cast<std::size_t>(p.item())].asDictionary();
  // The data is set before the picture is requested because the callback compares its address with
  // the cell's data at that moment.
  cell->setStoreData(item ? std::optional<Dictionary>(*item) : std::nullopt);
  cell->setDisplayMode(displayMode_);
  auto& images = platform::healthui::SMAppImageManager::sharedImageManager();
  cell->setImage(images.defaultAppIcon(), false);
  if (item) cell->setAccessibilityIdentifier("app-" + std::to_string(SMStoreItemStoreID(*item).value_or(0)));
  // The picture is chosen in pixels, not points: 60 points on a screen of scale 3 asks for 180.
  const double pixels = iconSize().width * screenScale();
  const auto url = item ? SMStoreItemBestImageURLForWidth(*item, pixels) : std::nullopt;
  if (!url) return cell;
  // A weak reference, so that a slow download doesn't keep a discarded cell alive.
  std::weak_ptr<QMAppCollectionViewCell> weak = cell;
  images.loadAppImageAtURL(*url, [weak, url = *url, pixels](std::shared_ptr<ui::UIImage> image, bool fromCache, bool loaded,
                                                            std::optional<platform::Error> error) {
    auto target = weak.lock();
    if (!target || error || !loaded || !image || !target->storeData()) return;
    // A cell reused for another app meanwhile keeps that app's picture.
    if (SMStoreItemBestImageURLForWidth(*target->storeData(), pixels) != url) return;
    // A picture from the cache is marked as not animated, and one that had to be loaded is marked
    // as animated.
    target->setImage(image, !fromCache);
  });
  return cell;
}

void QMAppSwooshTableViewCell::didSelectItem(ui::NSIndexPath p) {
  if (p.item() < 0 || p.item() >= static_cast<long>(storeItems_.size())) return;
  const Dictionary* item = storeItems_[static_cast<std::size_t>(p.item())].asDictionary();
  const auto id = item ? SMStoreItemStoreID(*item) : std::nullopt;
  // A tap does nothing when the item has no store ID or the delegate is gone.
  if (auto delegate = delegate_.lock(); delegate && id) delegate->appsCellShowStorePageWithStoreID(*this, *id);
}

}  // namespace viduva
