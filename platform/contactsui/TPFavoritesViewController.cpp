/*
 * Shows favorites entries as a grid of tiles and opens the tapped entry's URL. Entries come from
 * the favorites controller, at load and on its change notices, or from a host; both paths end in
 * setFavoritesEntries, which stores them in entries_ and reloads the grid if they differ. The grid
 * then pulls its count and cells back out of entries_ through the data source methods, so entries_
 * has to be current before a reload. The collection view exists once viewDidLoad has run, and the
 * methods that may be called earlier check for it.
 */
#include "platform/contactsui/TPFavoritesViewController.h"

#include "platform/contactsui/ContactsUI.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/UILabel.h"

namespace platform::contactsui {

namespace {

constexpr const char* kTileIdentifier = "TPFavoritesTile";

// Takes the first character after a space or at the start, up to two, upper-cased: "nell varga"
// gives "NV", "Ann Bea Cole" gives "AB". A word that begins with a non-ASCII byte gives no
// initial, because taking one byte of a UTF-8 sequence would leave broken text. An empty name
// gives an empty badge.
std::string initialsOf(const std::string& name) {
  std::string out;
  bool start = true;
  for (char c : name) {
    if (c == ' ') {
      start = true;
    } else if (start && out.size() < 2 && static_cast<unsigned char>(c) < 0x80) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      start = false;
    } else {
      start = false;
    }
  }
  return out;
}

// Compares position by position what a tile shows and what it opens, so a changed order counts as
// a change too.
bool sameEntries(const std::vector<contacts::TPFavoritesEntry>& a, const std::vector<contacts::TPFavoritesEntry>& b) {
  // This also keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!a[i].sameTarget(b[i]) || a[i].name != b[i].name || a[i].label != b[i].label) return false;
  return true;
}

// The labels are made once per cell; show() refills them whenever the grid reuses the cell for
// another entry.
class TPFavoriteTile : public ui::UICollectionViewCell {
 public:
  explicit TPFavoriteTile(const std::string& identifier) : UICollectionViewCell({}, identifier) {
    for (auto* label : {&initials_, &name_, &detail_}) {
      *label = std::make_shared<ui::UILabel>();
      (*label)->setTextAlignment(ui::NSTextAlignment::Center);
      (*label)->setTextColor(ui::UIColor::whiteColor());
      contentView().addSubview(*label);
    }
    initials_->setFont(ui::UIFont::systemFontOfSize(20, ui::UIFontWeight::Semibold));
    initials_->setBackgroundColor(ui::UIColor::colorWithWhite(0.45));
    // Half of the 50-point side set in layoutSubviews, which makes the badge a circle; change the
    // two together. Clipping is what cuts the background to that shape.
    initials_->layer().cornerRadius = 25;
    initials_->setClipsToBounds(true);
    name_->setFont(ui::UIFont::systemFontOfSize(12));
    detail_->setFont(ui::UIFont::systemFontOfSize(10));
    // Replaces the plain white given in the loop, so this has to come after it.
    detail_->setTextColor(ui::UIColor::colorWithWhite(1, 0.6));
  }
  // Sets all three texts, so a reused tile keeps nothing of its previous entry.
  void show(const contacts::TPFavoritesEntry& entry) {
    initials_->setText(initialsOf(entry.name));
    name_->setText(entry.name);
    detail_->setText(CNLocalizedLabel(entry.label));
    setAccessibilityIdentifier("favorite." + entry.name);
  }
  // In a tile 80 wide the badge starts at 80 / 2 - 25 = 15. The lowest label ends at 74 + 14 = 88,
  // inside the 90-point item height set by the view controller.
  void layoutSubviews() override {
    UICollectionViewCell::layoutSubviews();
    const double w = bounds().width();
    initials_->setFrame({w / 2 - 25, 4, 50, 50});
    name_->setFrame({0, 58, w, 16});
    detail_->setFrame({0, 74, w, 14});
  }

 private:
  std::shared_ptr<ui::UILabel> initials_, name_, detail_;
};

}  // namespace

// A null controller is replaced by a new one, so controller_ can be dereferenced without a check.
// The layout is made here rather than in viewDidLoad, so a host can adjust it through
// collectionViewLayout() before the view loads.
TPFavoritesViewController::TPFavoritesViewController(std::shared_ptr<contacts::TPFavoritesController> controller)
    : controller_(controller ? std::move(controller) : std::make_shared<contacts::TPFavoritesController>()) {
  layout_ = std::make_shared<ui::UICollectionViewFlowLayout>();
  // With the spacing and insets below, a grid 200 wide has 200 - 24 = 176 for tiles, which fits
  // two in a row (80 + 8 + 80 = 168).
  layout_->itemSize = {80, 90};
  layout_->minimumLineSpacing = 8;
  layout_->minimumInteritemSpacing = 8;
  layout_->sectionInset = {8, 12, 8, 12};
}

void TPFavoritesViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::clearColor());
  collection_ = std::make_shared<ui::UICollectionView>(view()->bounds(), layout_);
  collection_->setBackgroundColor(ui::UIColor::clearColor());
  // The grid does not scroll by itself, so a host uses contentSize() to learn how much room the
  // tiles need.
  collection_->scrollEnabled = false;
  collection_->setAccessibilityIdentifier("favorites.grid");
  collection_->registerCellClass(kTileIdentifier, [](const std::string& id) { return std::make_shared<TPFavoriteTile>(id); });
  // Needs this object to be owned by a shared_ptr already; shared_from_this() throws otherwise.
  auto self = std::static_pointer_cast<TPFavoritesViewController>(shared_from_this());
  collection_->setDelegate(std::weak_ptr<ui::UICollectionViewDelegate>(self));
  collection_->setDataSource(std::weak_ptr<ui::UICollectionViewDataSource>(self));
  view()->addSubview(collection_);
  if (contentUnavailableView) view()->addSubview(contentUnavailableView);
  std::weak_ptr<TPFavoritesViewController> weak = self;
  // The callback holds a weak pointer: this object owns controller_, so a strong one stored there
  // would keep both alive. A notice that arrives after this object is gone does nothing.
  controller_->observeChanges(dispatch::Queue::main(), [weak] {
    if (auto me = weak.lock()) me->setFavoritesEntries(me->favoritesController().entries(), {});
  });
  // Comes last, when the cell class and data source are in place for the reload. Entries a host
  // set before loading are replaced by the controller's here.
  setFavoritesEntries(controller_->entries(), {});
}

void TPFavoritesViewController::viewWillLayoutSubviews() {
  if (collection_) collection_->setFrame(view()->bounds());
  if (contentUnavailableView) contentUnavailableView->setFrame(view()->bounds());
}

void TPFavoritesViewController::showContentUnavailable() {
  if (contentUnavailableView) contentUnavailableView->setHidden(!entries_.empty());
  if (collection_) collection_->setHidden(entries_.empty() && contentUnavailableView);
}

void TPFavoritesViewController::setFavoritesEntries(std::vector<contacts::TPFavoritesEntry> entries,
                                                    std::function<void(bool)> completion) {
  // Has to be worked out before the move below, which overwrites the old entries.
  const bool changed = !sameEntries(entries_, entries);
  entries_ = std::move(entries);
  if (collection_ && changed) collection_->reloadData();
  showContentUnavailable();
  // Posted rather than called directly, so the caller's completion does not run inside this call.
  if (completion) dispatch::Queue::main()->async([completion, changed] { completion(changed); });
}

ui::CGSize TPFavoritesViewController::contentSize() const {
  if (!collection_) return {};
  return layout_->layout(*collection_, {collection_->numberOfItemsInSection(0)}).contentSize;
}

long TPFavoritesViewController::collectionViewNumberOfItemsInSection(ui::UICollectionView&, long) {
  return static_cast<long>(entries_.size());
}

std::shared_ptr<ui::UICollectionViewCell> TPFavoritesViewController::collectionViewCellForItemAtIndexPath(ui::UICollectionView& view,
                                                                                                       ui::NSIndexPath path) {
  auto cell = view.dequeueReusableCellWithReuseIdentifier(kTileIdentifier, path);
  // A row past the end of entries_ returns the dequeued cell without filling it.
  if (auto* tile = dynamic_cast<TPFavoriteTile*>(cell.get()); tile && path.row < static_cast<long>(entries_.size()))
    tile->show(entries_[path.row]);
  return cell;
}

void TPFavoritesViewController::collectionViewDidSelectItemAtIndexPath(ui::UICollectionView& view, ui::NSIndexPath path) {
  // Done before the checks, so the tile does not stay selected when there is nothing to open.
  view.deselectItemAtIndexPath(path, true);
  if (path.row < 0 || path.row >= static_cast<long>(entries_.size())) return;
  if (auto url = entries_[path.row].actionURL()) openFavoriteURL(*url);
}

void TPFavoritesViewController::openFavoriteURL(const std::string& url) { ui::UIApplication::sharedApplication().openURL(url); }

}  // namespace platform::contactsui
