// A vended view's session as its host drives it: present, picture, taps, the host going
// away; and the host's side against calls answered in process.
#include <gtest/gtest.h>

#include "platform/ui/UIButton.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/viewservice/UIViewService.h"

namespace platform::ui {
namespace {

// The button covers x 20 to 220 and y 100 to 144 of the view, so the tests' taps at (40, 120) fall
// inside it. The two counters are the evidence the tests read: presses shows that a touch or an
// activation got through, disappearances that the view was taken down exactly once.
class Vended : public UIViewController {
 public:
  void viewDidLoad() override {
    UIViewController::viewDidLoad();
    button = UIButton::buttonWithType(UIButtonType::System);
    button->setTitle("Press", UIControlStateNormal);
    button->setFrame({20, 100, 200, 44});
    button->addTarget(this, [this](UIControl&) { ++presses; }, UIControlEventTouchUpInside);
    view()->addSubview(button);
  }
  void viewDidDisappear(bool animated) override {
    UIViewController::viewDidDisappear(animated);
    ++disappearances;
  }
  std::shared_ptr<UIButton> button;
  int presses = 0, disappearances = 0;
};

// The steps share one session and depend on their order: the refusals come while there is no
// window, the taps while the view is up, and the host's end last, since nothing can be presented
// after it.
TEST(UIViewServiceTest, ASessionPresentsPicturesTakesTapsAndEndsOnceWhenItsHostGoes) {
  testing::AppDriver driver;
  int changes = 0;
  auto session = std::make_shared<UIViewServiceSession>("com.example.host", [&] { ++changes; });
  auto vended = std::make_shared<Vended>();
  session->setViewController(vended);
  EXPECT_FALSE(session->snapshot().ok()) << "nothing is pictured before present";
  // A zero width is refused even though the height is good, and the refusal leaves the session
  // able to be presented properly on the next line.
  EXPECT_FALSE(session->present(0, 100).ok());
  ASSERT_TRUE(session->present(320, 480).ok());
  auto png = session->snapshot();
  ASSERT_TRUE(png.ok());
  // The PNG holds pixels, so it is read back at the screen's scale to get points: at scale 2 a
  // picture 640 pixels wide measures the 320 expected below.
  auto picture = UIImage::imageWithPNGData(std::string(png->begin(), png->end()), UIScreen::mainScreen().scale());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size().width, 320);
  auto lines = session->describe();
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, std::vector<std::string>{"Press"});
  ASSERT_TRUE(session->tap(40, 120).ok());
  EXPECT_EQ(vended->presses, 1);
  // The query is matched against the button's title, and the activation ends in the same touch-up
  // action as the tap, which takes the count from 1 to 2.
  ASSERT_TRUE(session->activate("Press").ok());
  EXPECT_EQ(vended->presses, 2);
  EXPECT_EQ(session->activate("Nothing like it").error().code(), kUIViewServiceErrorNoSuchElement);
  session->viewDidChange();
  EXPECT_EQ(changes, 1);

  std::vector<std::int64_t> states;
  session->addHostStateObserver([&](std::int64_t s) { states.push_back(s); });
  session->hostStateDidChange(kUIViewServiceHostTerminated);
  // The second report must change nothing: the observer has heard one state, and the controller
  // has disappeared once, not twice.
  session->hostStateDidChange(kUIViewServiceHostTerminated);
  EXPECT_EQ(states, std::vector<std::int64_t>{kUIViewServiceHostTerminated});
  EXPECT_EQ(vended->disappearances, 1);
  EXPECT_FALSE(session->dismiss().ok()) << "gone already";
  EXPECT_FALSE(session->present(320, 480).ok()) << "a gone host is shown nothing";
  session->viewDidChange();
  EXPECT_EQ(changes, 1) << "nobody to tell";
}

// An application that also vends a view keeps its own window key: its alerts and its
// first responder stay where its user is, while the vended view still takes its taps.
TEST(UIViewServiceTest, AVendedViewLeavesTheApplicationsKeyWindowKey) {
  testing::AppDriver driver;
  auto own = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  own->setRootViewController(std::make_shared<UIViewController>());
  // The application's window becomes key before the session presents, so a present that took the
  // key status over would show in the check below.
  own->makeKeyAndVisible();
  auto session = std::make_shared<UIViewServiceSession>("com.example.host", [] {});
  auto vended = std::make_shared<Vended>();
  session->setViewController(vended);
  ASSERT_TRUE(session->present(320, 480).ok());
  EXPECT_EQ(UIApplication::sharedApplication().keyWindow(), own.get());
  ASSERT_TRUE(session->activate("Press").ok());
  EXPECT_EQ(vended->presses, 1);
  EXPECT_TRUE(session->snapshot().ok());
  // Taken down, it leaves the screen all the same.
  ASSERT_TRUE(session->dismiss().ok());
  EXPECT_EQ(vended->disappearances, 1);
  EXPECT_EQ(UIApplication::sharedApplication().keyWindow(), own.get());
}

TEST(UIViewServiceTest, TheHostPicturesTheVendedViewAndForwardsItsTaps) {
  testing::AppDriver driver;
  // No change callback is given, as this test never lets the session announce a change; new
  // pictures come from the host's own calls.
  auto session = std::make_shared<UIViewServiceSession>("com.example.host", nullptr);
  auto vended = std::make_shared<Vended>();
  session->setViewController(vended);
  // The calls answered in process, as the bus would, later on the caller's side.
  UIViewServiceCalls calls;
  // Each of these closures runs its answer before it returns, so the remote controller has its
  // handlers called from inside its own call. They hold the session by shared pointer, which keeps
  // it alive as long as the calls exist.
  calls.present = [session](double w, double h, std::function<void(Status)> done) { done(session->present(w, h)); };
  calls.snapshot = [session](std::function<void(Result<Data>)> done) { done(session->snapshot()); };
  calls.describe = [session](std::function<void(Result<std::vector<std::string>>)> done) { done(session->describe()); };
  calls.tap = [session](double x, double y, std::function<void(Status)> done) { done(session->tap(x, y)); };
  calls.activate = [session](std::string q, std::function<void(Status)> done) { done(session->activate(q)); };
  calls.dismiss = [session](std::function<void(Status)> done) { done(session->dismiss()); };
  auto remote = std::make_shared<UIRemoteProcessViewController>(calls);
  driver.showRootViewController(remote);
  driver.runUntilIdle();
  ASSERT_TRUE(remote->hasPicture());
  // Showing the controller may take more than one picture, so the count is kept as a baseline and
  // the tap is only required to raise it.
  const std::size_t pictures = remote->pictureCount();
  // The host's own window, which stays the key one: the vended window is only pictured.
  UIWindow* host = remote->view()->window();
  ASSERT_TRUE(host);
  // The vended view is laid out at the remote controller's size, so a point in the host's window
  // hits the same spot in the vended view, here the button.
  host->sendTouchSequence({{UITouchPhase::Began, {40, 120}, 1, 1, nullptr}, {UITouchPhase::Ended, {40, 120}, 1, 1.05, nullptr}});
  driver.runUntilIdle();
  EXPECT_EQ(vended->presses, 1);
  EXPECT_GT(remote->pictureCount(), pictures) << "a tap is followed by a new picture";
  // Called directly, this stands for the controller leaving the screen; the host must then dismiss
  // the vended view, and that dismissal must not come back as an error.
  remote->viewDidDisappear(false);
  driver.runUntilIdle();
  EXPECT_EQ(vended->disappearances, 1);
  EXPECT_FALSE(remote->lastError());
}

}  // namespace
}  // namespace platform::ui
