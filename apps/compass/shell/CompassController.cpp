/*
 * Ties the pager, the page indicator, the location manager and the display link together, with the
 * indicator's current page as the shared state. A page chosen by selectPage or on the indicator
 * passes through selectedPage, which moves the pager; a swipe goes through turn, and the pager's
 * report of a completed turn moves the indicator. Frames reach the visible pages through
 * updateDisplay, while location fixes go to the compass page. loadView has to come first, because
 * it makes the pages and the indicator the other methods use. The application delegate at the end
 * starts and stops frames and location as the application changes state.
 */
#include "apps/compass/shell/CompassController.h"

#include "apps/compass/pages/CompassDefaults.h"

namespace compass {
namespace {

using namespace platform::ui;
namespace pl = platform::location;

bool authorised(int status) {
  return status == pl::kCLAuthorizationStatusAuthorizedAlways || status == pl::kCLAuthorizationStatusAuthorizedWhenInUse;
}

}  // namespace

CompassController::CompassController() = default;

CompassController::~CompassController() {
  if (_displayLink) _displayLink->invalidate();
  if (_sharedLocManager) _sharedLocManager->stopUpdatingLocation();
}

// Uses shared_from_this, so the controller must already be owned by a shared_ptr; this work could
// not move into the constructor.
void CompassController::loadView() {
  auto root = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
  root->setTintColor(UIColor::whiteColor());
  root->setBackgroundColor(UIColor::blackColor());
  setView(root);
  if (!_pageViewController) {
    _pageViewController = std::make_shared<UIPageViewController>(UIPageViewControllerTransitionStyle::Scroll,
                                                                  UIPageViewControllerNavigationOrientation::Horizontal);
    _compassPageController = std::make_shared<CompassPageViewController>();
    _levelPageController = std::make_shared<LevelPageViewController>();
    _pages = {_compassPageController, _levelPageController};
    // Called for its side effect, and only once _pages is filled: the manager is handed out at the
    // moment it is created, so pages added later would not receive it.
    sharedLocManager();
    _pageViewController->setViewControllers({_compassPageController}, UIPageViewControllerNavigationDirection::Forward, false);
    // The delegate interfaces are sibling bases of UIViewController, so the pointer is first cast
    // down to the whole class and then up to the interface wanted.
    auto self = std::dynamic_pointer_cast<CompassController>(shared_from_this());
    _pageViewController->setDelegate(std::static_pointer_cast<UIPageViewControllerDelegate>(self));
    _pageViewController->setDataSource(std::static_pointer_cast<UIPageViewControllerDataSource>(self));
    addChildViewController(_pageViewController);
  }
  if (!_pageControl) {
    _pageControl = std::make_shared<UIPageControl>();
    _pageControl->setNumberOfPages(2);
    _pageControl->sizeToFit();
    _pageControl->setAccessibilityIdentifier("pages");
    // The controller owns the indicator, which keeps this callback; a strong pointer in it would
    // form a cycle and neither would be freed.
    std::weak_ptr<UIViewController> weak = weak_from_this();
    _pageControl->addTarget(this, [weak](UIControl&) {
      if (auto self = std::dynamic_pointer_cast<CompassController>(weak.lock())) self->selectedPage();
    }, UIControlEventValueChanged);
  }
  auto pagerView = _pageViewController->view();
  pagerView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  pagerView->setFrame(root->bounds());
  root->addSubview(pagerView);
  root->addSubview(_pageControl);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The content follows the finger: a swipe to the left brings in the next page, one to the right
  // the previous.
  for (auto [direction, turnTo] : {std::pair{UISwipeGestureRecognizerDirection::Left, UIPageViewControllerNavigationDirection::Forward},
                                   std::pair{UISwipeGestureRecognizerDirection::Right, UIPageViewControllerNavigationDirection::Reverse}}) {
    auto swipe = std::make_shared<UISwipeGestureRecognizer>([weak, turnTo](UIGestureRecognizer&) {
      if (auto self = std::dynamic_pointer_cast<CompassController>(weak.lock())) self->turn(turnTo);
    });
    swipe->direction = direction;
    pagerView->addGestureRecognizer(swipe);
  }
}

void CompassController::turn(UIPageViewControllerNavigationDirection direction) { _pageViewController->turnPage(direction); }

// Centres the indicator in a fifth of the width, 5 points above the bottom edge. In a 320 by 568
// view the width is 64 and x is 160 - 32 = 128; if the indicator asks for a height of 37, y is 568
// - 5 - 37 = 526.
void CompassController::viewDidLayoutSubviews() {
  const CGRect b = view()->bounds();
  const double width = 0.2 * b.width(), height = _pageControl->sizeThatFits({width, 37}).height;
  _pageControl->setFrame({b.midX() - width / 2, b.maxY() - 5 - height, width, height});
}

void CompassController::viewDidLoad() {
  startLocationUpdatesIfNecessary();
  // With nothing saved this picks the compass; selectPage ignores a stored number outside 0 and 1,
  // which leaves the compass page loadView installed.
  selectPage(static_cast<long>(CompassDefaults::integerForKey(kCompassPageKey).value_or(0)));
  startAnimations();
}

void CompassController::viewWillDisappear(bool) {
  // Being covered by another controller leaves the display link running; only removal from the
  // parent ends it.
  if (isMovingFromParentViewController()) stopAnimations();
}

// Lets the page on show decide the status bar style. Null, before the pager has a page, falls back
// to this controller's own preferredStatusBarStyle.
UIViewController* CompassController::childViewControllerForStatusBarStyle() const {
  if (!_pageViewController || _pageViewController->viewControllers().empty()) return nullptr;
  return _pageViewController->viewControllers().back().get();
}

void CompassController::startAnimations() {
  // Both viewDidLoad and a return to the foreground come here; without this test a second link
  // would drive the pages twice a frame.
  if (_displayLink) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  _displayLink = CADisplayLink::displayLinkWithTarget([weak](CADisplayLink& link) {
    if (auto self = std::dynamic_pointer_cast<CompassController>(weak.lock())) self->updateDisplay(&link);
  });
  _displayLink->addToRunLoop();
}

void CompassController::stopAnimations() {
  if (_displayLink) _displayLink->invalidate();
  // The empty pointer is what allows startAnimations to make a new link.
  _displayLink.reset();
}

void CompassController::selectPage(long page) {
  // The cast turns negative numbers into huge ones, so a single comparison rejects both -1 and 2.
  if (static_cast<unsigned long>(page) > 1) return;
  _pageControl->setCurrentPage(page);
  selectedPage();
}

// Here a is the page wanted and b the one the pager holds, read before setViewControllers replaces
// it. From the level (b = 1) to the compass (a = 0) the pager moves in reverse; from 0 to 1 it
// moves forward. When both are equal the page is set again but nothing is saved.
void CompassController::selectedPage() {
  const long a = _pageControl->currentPage();
  long b = 0;
  const auto& shown = _pageViewController->viewControllers();
  if (!shown.empty() && shown.front() == _pages[1]) b = 1;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  _pageViewController->setViewControllers({_pages[static_cast<std::size_t>(a)]},
                                          a < b ? UIPageViewControllerNavigationDirection::Reverse : UIPageViewControllerNavigationDirection::Forward,
                                          true, [weak](bool) {
                                            if (auto self = weak.lock()) self->setNeedsStatusBarAppearanceUpdate();
                                          });
  if (a != b) saveCompassPage();
}

void CompassController::saveCompassPage() { (void)CompassDefaults::set(kCompassPageKey, platform::Value(_pageControl->currentPage())); }

std::shared_ptr<pl::CLLocationManager> CompassController::sharedLocManager() {
  if (!_sharedLocManager) {
    _sharedLocManager = std::make_shared<pl::CLLocationManager>();
    auto self = std::dynamic_pointer_cast<CompassController>(shared_from_this());
    _sharedLocManager->setDelegate(std::static_pointer_cast<pl::CLLocationManagerDelegate>(self));
    handOutLocationManager();
  }
  return _sharedLocManager;
}

void CompassController::handOutLocationManager() {
  if (!_sharedLocManager) return;
  for (auto& page : _pages)
    if (auto* p = dynamic_cast<CompassPage*>(page.get())) p->setSharedLocationManager(_sharedLocManager);
}

// If the user has not been asked yet, this only asks; the answer arrives in
// locationManagerDidChangeAuthorizationStatus, which calls back here to start the updates. With
// permission refused it does nothing.
void CompassController::startLocationUpdatesIfNecessary() {
  if (currentPage() != 0) return;
  const int status = pl::CLLocationManager::authorizationStatus();
  if (status == pl::kCLAuthorizationStatusNotDetermined) sharedLocManager()->requestWhenInUseAuthorization();
  else if (authorised(status)) sharedLocManager()->startUpdatingLocation();
}

void CompassController::stopLocationUpdates() {
  if (_sharedLocManager) _sharedLocManager->stopUpdatingLocation();
}

// Visibility is judged by geometry: a page is updated if its bounds, converted to the root's
// coordinates, overlap the root. The isViewLoaded tests come before view(), which would otherwise
// load a view merely to measure it.
void CompassController::updateDisplay(CADisplayLink* link) {
  if (!isViewLoaded()) return;
  const CGRect root = view()->bounds();
  for (auto& child : _pageViewController->viewControllers()) {
    if (!child->isViewLoaded()) continue;
    const UIView& v = *child->view();
    const CGRect inRoot = v.convertRectToView(v.bounds(), view().get());
    if (!inRoot.intersects(root)) continue;
    if (auto* page = dynamic_cast<CompassPage*>(child.get())) page->updateDisplay(link);
  }
}

// With two pages only the level has one before it and only the compass one after it; null marks
// the end, so paging does not wrap round.
std::shared_ptr<UIViewController> CompassController::pageViewControllerViewControllerBefore(UIPageViewController&, UIViewController& vc) {
  return &vc == _pages[1].get() ? _pages[0] : nullptr;
}

std::shared_ptr<UIViewController> CompassController::pageViewControllerViewControllerAfter(UIPageViewController&, UIViewController& vc) {
  return &vc == _pages[0].get() ? _pages[1] : nullptr;
}

void CompassController::pageViewControllerDidFinishAnimating(UIPageViewController& pager, bool,
                                                             const std::vector<std::shared_ptr<UIViewController>>&, bool completed) {
  // An abandoned turn leaves the old page in place, so the indicator and the saved page stay as
  // they are.
  if (!completed || pager.viewControllers().empty()) return;
  _pageControl->setCurrentPage(pager.viewControllers().front() == _pages[0] ? 0 : 1);
  setNeedsStatusBarAppearanceUpdate();
  saveCompassPage();
  // Has to follow setCurrentPage, since startLocationUpdatesIfNecessary does nothing unless the
  // indicator already stands on page 0.
  if (_pageControl->currentPage() == 0) startLocationUpdatesIfNecessary();
}

void CompassController::locationManagerDidChangeAuthorizationStatus(pl::CLLocationManager&, int status) {
  // Undetermined is grouped with authorised because startLocationUpdatesIfNecessary tells them
  // apart. Any other status stops the updates and clears the location, so that no old place stays
  // on the compass page.
  if (status == pl::kCLAuthorizationStatusNotDetermined || authorised(status)) {
    startLocationUpdatesIfNecessary();
  } else {
    stopLocationUpdates();
    _compassPageController->setUserLocation(std::nullopt);
  }
}

void CompassController::locationManagerDidUpdateToLocation(pl::CLLocationManager&, const pl::CLLocation& location,
                                                           const std::optional<pl::CLLocation>&) {
  _compassPageController->setUserLocation(location);
  _compassPageController->updateConsole();
}

// Clears the location but leaves updates running; a later fix sets it again.
void CompassController::locationManagerDidFailWithError(pl::CLLocationManager&, const platform::Error&) {
  _compassPageController->setUserLocation(std::nullopt);
}

// ---- the application delegate

void CompassAppDelegate::registerClasses() {
  UIClassRegistry::registerDelegateClass(kCompassAppDelegateClass, [] { return std::make_shared<CompassAppDelegate>(); });
}

bool CompassAppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication&, const platform::Dictionary&) {
  // Set before the window is shown, because loading the controller's view creates the location
  // manager and reads the authorisation status.
  pl::CLLocationManager::setApplicationBundleIdentifier(kCompassBundleIdentifier);
  _window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  _compassController = std::make_shared<CompassController>();
  _window->setRootViewController(_compassController);
  _window->makeKeyAndVisible();
  return true;
}

void CompassAppDelegate::applicationPerformActionForShortcutItem(UIApplication&, const UIApplicationShortcutItem& item,
                                                                 std::function<void(bool)> completion) {
  // Any type other than the level's selects the compass page.
  if (_compassController) _compassController->selectPage(item.type == kCompassLevelShortcutType ? 1 : 0);
  if (completion) completion(true);
}

// Losing the active state ends location updates only, so the level keeps moving while the
// application is inactive but visible; the display link stops on entering the background. The two
// methods below undo these steps in reverse order.
void CompassAppDelegate::applicationWillResignActive(UIApplication&) {
  if (_compassController) _compassController->stopLocationUpdates();
}
void CompassAppDelegate::applicationDidEnterBackground(UIApplication&) {
  if (_compassController) _compassController->stopAnimations();
}
void CompassAppDelegate::applicationWillEnterForeground(UIApplication&) {
  if (_compassController) _compassController->startAnimations();
}
void CompassAppDelegate::applicationDidBecomeActive(UIApplication&) {
  if (_compassController) _compassController->startLocationUpdatesIfNecessary();
}

}  // namespace compass
