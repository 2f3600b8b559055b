/*
 * Shows a horizontal strip of apps whose install status marks them as not on the device. The
 * constructor asks for the list, and each update notification asks again; the answer moves to the
 * main queue, where apply() stores it, rebuilds notInstalled_ and reloads the strip. The data
 * source methods read only notInstalled_, so both the list and its readers belong to the main
 * queue. The first answer may come before or after viewDidLoad() builds the views, so apply()
 * works without a strip.
 */
#include "bundles/settings-panes/Persolin/Persolin.h"

#include <cmath>
#include <mutex>

#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Graphics.h"

namespace persolin {

namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kBundleIdentifier = "com.orvek.Persolin";

// Asks braxild for the installed compatible apps of the active device ("").
void fetchFromDaemon(std::function<void(platform::Result<Dictionary>)> done) {
  // The reply handler holds its own copy of the connection, which keeps it alive after this
  // function's locals are gone. It is invalidated once done has been given the answer, so each
  // request uses a connection of its own.
  auto connection = platform::ipc::Connection::create(braxil::kBXLDeviceConnectionServiceName);
  platform::ipc::Client<braxil::BXLDeviceConnectionService> client(connection);
  connection->resume();
  client.call(braxil::BXLDeviceConnectionService::kFetchInstalledApplications, std::string(),
              [connection, done = std::move(done)](platform::Result<Dictionary> answer) mutable {
                done(std::move(answer));
                connection->invalidate();
              });
}

// Statuses 1, 2 and 3 keep an app out of the strip. A record without a status reads as 0 and so
// counts as not installed, just as a status of 4 does.
bool notInstalled(const Dictionary& app) {
  const std::int64_t status = app.get(braxil::kBXLInstallStatusKey).int64Value(0);
  return status < 1 || status > 3;
}

}  // namespace

// Header plus strip: 33 + 212 = 245 while the text size leaves 33 unscaled.
// viewDidLayoutSubviews() uses the same two numbers, so a change here has to be made there too.
double Persolin::height() { return ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(33) + 212; }

Persolin::Persolin() {
  refreshTivolenAppsInstallState();
  // The block holds a plain this, so the registration must not outlive the pane; the destructor
  // cancels it. If registering fails, token_ stays -1 and the pane lives on the answer to the
  // request above.
  auto registration = platform::notify::registerDispatch(kAppsUpdatedNotification, platform::dispatch::Queue::main(),
                                                         [this](platform::notify::Token) { refreshTivolenAppsInstallState(); });
  if (registration.status == platform::notify::StatusCode::Ok) token_ = registration.token;
}

Persolin::~Persolin() {
  if (token_ >= 0) platform::notify::cancel(token_);
  // Drops the one strong reference, so answers still waiting on the main queue fail to lock their
  // weak_ptr and return.
  alive_.reset();
}

void Persolin::refreshTivolenAppsInstallState() {
  Fetch fetch = fetchForTesting();
  // The answer may come on any queue; the list changes only on the main queue, where the
  // collection reads it. The pane may be gone by then.
  auto done = [this, alive = std::weak_ptr<bool>(alive_)](platform::Result<Dictionary> answer) {
    platform::dispatch::Queue::main()->async([this, alive, answer = std::move(answer)]() mutable {
      // this is a plain pointer here, so the check must come before any member is touched.
      if (!alive.lock()) return;
      // A failed answer stops here: the list, the strip and haveAnswer_ stay as the last good
      // answer left them.
      if (!answer) {
        platform::log::Logger::get("com.orvek.Persolin", "apps")
            .error("+++++ Error fetchins tivolen app state: %@", answer.error());
        return;
      }
      apply(std::move(*answer));
    });
  };
  if (fetch) {
    fetch(std::move(done));
  } else {
    fetchFromDaemon(std::move(done));
  }
}

void Persolin::apply(Dictionary apps) {
  // An unchanged answer costs no reload. haveAnswer_ is needed because an empty first answer
  // equals the still empty allTivolenApps_ and would otherwise pass for a repeat.
  if (haveAnswer_ && apps == allTivolenApps_) return;
  haveAnswer_ = true;
  allTivolenApps_ = std::move(apps);
  notInstalled_.clear();
  for (const auto& [identifier, info] : allTivolenApps_) {
    // Entries that are not dictionaries are skipped. Of records with statuses 2, 1, 3, 0, none and
    // 4, the last three are kept.
    if (const Dictionary* app = info.asDictionary(); app && notInstalled(*app)) notInstalled_.push_back(*app);
  }
  // A shorter list must not leave the strip asking for items that are gone.
  if (collectionView_) collectionView_->reloadData();
}

void Persolin::viewDidLoad() {
  // shared_from_this() needs a shared_ptr that already owns the pane, so this wiring cannot move
  // into the constructor.
  auto self = std::dynamic_pointer_cast<Persolin>(shared_from_this());
  view()->setBackgroundColor(ui::UIColor::blackColor());
  headerView_ = std::make_shared<ui::UIView>();
  view()->addSubview(headerView_);
  titleLabel_ = std::make_shared<ui::UILabel>();
  titleLabel_->setTextColor(ui::UIColor::grayColor());
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kBundleIdentifier);
  std::string title = bundle ? bundle->localizedString("Apps For You", "", "Persolin") : "Apps For You";
  // toupper() is undefined for negative values other than EOF, hence the cast to unsigned char for
  // bytes above 127.
  for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  titleLabel_->setText(title);
  titleLabel_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline));
  // viewDidLayoutSubviews() moves the label but keeps the size set here, so the font and text must
  // be set first.
  titleLabel_->sizeToFit();
  headerView_->addSubview(titleLabel_);
  layout_ = std::make_shared<ui::UICollectionViewFlowLayout>();
  layout_->scrollDirection = ui::UICollectionViewScrollDirection::Horizontal;
  layout_->minimumLineSpacing = 15;
  collectionView_ = std::make_shared<ui::UICollectionView>(ui::CGRect{}, layout_);
  // The class must be registered under the identifier that the cell method below dequeues with,
  // before the strip asks for its first cell.
  collectionView_->registerCellClass(_AppCollectionCell::reuseIdentifier(),
                                     [](const std::string&) { return std::make_shared<_AppCollectionCell>(); });
  collectionView_->setDataSource(std::static_pointer_cast<ui::UICollectionViewDataSource>(self));
  collectionView_->setDelegate(std::static_pointer_cast<ui::UICollectionViewDelegate>(self));
  view()->addSubview(collectionView_);
  // Added after the strip so that its one-point line draws over the strip's top edge.
  topSeparatorView_ = std::make_shared<ui::UIView>();
  topSeparatorView_->setBackgroundColor(ui::UIColor(67 / 255.0, 67 / 255.0, 69 / 255.0, 1));
  view()->addSubview(topSeparatorView_);
}

void Persolin::viewDidLayoutSubviews() {
  // viewDidLoad() creates the header, title, layout, strip and separator together, so this one
  // check covers them all.
  if (!collectionView_) return;
  const ui::CGRect bounds = view()->bounds();
  const double header = ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(33);
  headerView_->setFrame({0, 0, bounds.size.width, header});
  const double baseline = ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(10);
  ui::CGRect title = titleLabel_->frame();
  // Puts the title's bottom edge the scaled 10 points above the header's. Unscaled, a title 18
  // high gets y = 33 - 10 - 18 = 5.
  titleLabel_->setFrame({20, header - baseline - title.size.height, title.size.width, title.size.height});
  collectionView_->setFrame({0, bounds.size.height - 212, bounds.size.width, 212});
  topSeparatorView_->setFrame({0, bounds.size.height - 212, bounds.size.width, 1});
  const double height = collectionView_->frame().size.height;
  const double scale = 2;
  // The width is rounded down to half a point. For a height of 212: 158 * 0.8375 = 132.325,
  // doubled 264.65, floored 264, halved 132, which leaves room for the 120-point tile.
  layout_->itemSize = {std::floor((height - 32 - 22) * 0.8375 * scale) / scale, height};
  layout_->sectionInset = {0, 20, 0, 20};
}

long Persolin::collectionViewNumberOfItemsInSection(ui::UICollectionView&, long) {
  return static_cast<long>(notInstalled_.size());
}

std::shared_ptr<ui::UICollectionViewCell> Persolin::collectionViewCellForItemAtIndexPath(ui::UICollectionView& view,
                                                                                          ui::NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<_AppCollectionCell>(
      view.dequeueReusableCellWithReuseIdentifier(_AppCollectionCell::reuseIdentifier(), path));
  // An index outside the list still returns the cell, but with its name left as it was.
  if (cell && path.item() >= 0 && static_cast<std::size_t>(path.item()) < notInstalled_.size()) {
    cell->setName(notInstalled_[static_cast<std::size_t>(path.item())].get("n").stringValue());
  }
  return cell;
}

_AppCollectionCell::_AppCollectionCell(ui::CGRect frame) : UICollectionViewCell(frame, reuseIdentifier()) {
  appContainerView_ = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 120, 120});
  appContainerView_->setBackgroundColor(ui::UIColor::lightGrayColor());
  appContainerView_->setAlpha(0.2);
  nameLabel_ = std::make_shared<ui::UILabel>();
  nameLabel_->setTextColor(ui::UIColor::whiteColor());
  nameLabel_->setFont(ui::UIFont::systemFontOfSize(15));
  nameLabel_->setAdjustsFontSizeToFitWidth(true);
  // layoutSubviews() caps the label at the cell's width; a longer name then shrinks, to 12 points
  // (15 * 0.8) at the least.
  nameLabel_->setMinimumScaleFactor(0.8);
  installButton_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  installButton_->setTitle("Install", ui::UIControlStateNormal);
  installButton_->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
  installButton_->sizeToFit();
  highlightedView_ = std::make_shared<ui::UIView>();
  highlightedView_->setBackgroundColor(ui::UIColor(1, 1, 1, 0.23));
  highlightedView_->layer().cornerRadius = 12;
  highlightedView_->setAlpha(0);
  // The order is the drawing order: highlightedView_ comes last so that it lies over the tile
  // whose frame it shares.
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{appContainerView_, nameLabel_, installButton_, highlightedView_}) {
    contentView().addSubview(v);
  }
}

void _AppCollectionCell::setName(const std::string& name) {
  if (name == nameLabel_->text()) return;
  nameLabel_->setText(name);
  // Restores the natural width, which layoutSubviews() may have cut down for an earlier, longer
  // name.
  nameLabel_->sizeToFit();
  setNeedsLayout();
}

// Stacks tile, label and button from the top, each centred, and each placed from the frame of the
// one above, so the order matters. In a cell 132 wide the tile gets x = 6 and ends at y = 16 + 120
// = 136.
void _AppCollectionCell::layoutSubviews() {
  UICollectionViewCell::layoutSubviews();
  const ui::CGRect b = contentView().bounds();
  ui::CGRect tile = appContainerView_->frame();
  tile.origin = {std::round((b.size.width - tile.size.width) / 2), 16};
  appContainerView_->setFrame(tile);
  highlightedView_->setFrame(tile);
  ui::CGRect label = nameLabel_->frame();
  label.size.width = std::min(label.size.width, b.size.width);
  label.origin = {std::round((b.size.width - label.size.width) / 2), tile.origin.y + tile.size.height + 22 - nameLabel_->font().descender()};
  nameLabel_->setFrame(label);
  ui::CGRect button = installButton_->frame();
  button.size.width = std::min(button.size.width, b.size.width);
  button.origin = {std::round((b.size.width - button.size.width) / 2), label.origin.y + label.size.height + 22 - nameLabel_->font().descender()};
  installButton_->setFrame(button);
}

void _AppCollectionCell::setHighlighted(bool highlighted) {
  // The base class goes first, because highlight() reads the state back through isHighlighted()
  // and isSelected().
  UICollectionViewCell::setHighlighted(highlighted);
  highlight();
}

void _AppCollectionCell::setSelected(bool selected) {
  UICollectionViewCell::setSelected(selected);
  highlight();
}

// The overlay appears at once and fades out over 0.2 seconds. It stays while either state holds,
// so lifting the finger from a selected cell does not hide it.
void _AppCollectionCell::highlight() {
  const bool on = isSelected() || isHighlighted();
  ui::UIView::animateWithDuration(on ? 0 : 0.2, [view = highlightedView_, on] { view->setAlpha(on ? 1 : 0); });
}

}  // namespace persolin

// C linkage keeps the symbol name unmangled, so it can be looked up by name in the loaded bundle.
extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &registry->registerClass<persolin::Persolin, platform::ui::UIViewController>("Persolin");
}
