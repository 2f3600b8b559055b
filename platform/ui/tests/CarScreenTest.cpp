// The car screen of platform/ui: its notices, its window beside the phone's, the knob's focus,
// the car device's limited UI from another thread, and the HID stand-in's settings.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/CarScreen.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/testing/Driver.h"

namespace ui = platform::ui;

namespace {

// Puts the shared car and HID state back when a test ends, including when a failed ASSERT returns
// early. Each test declares it after the driver, so it is destroyed first and the disconnect
// happens while the driver still exists.
struct Detach {
  ~Detach() {
    ui::CarScreen::disconnect();
    ui::HIDEventSystem::setMode(ui::HIDEventSystem::Mode::Normal);
    ui::HIDEventSystem::setLag(0);
    ui::CarDevice::setSilent(false);
  }
};

// A fixed table of three rows that records the row index of each selection, so a knob press can be
// checked by what it chose.
class Rows : public ui::UITableViewController {
 public:
  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override { return 3; }
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) override {
    auto c = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "row");
    c->textLabel()->setText("row " + std::to_string(p.row));
    return c;
  }
  void tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) override { chosen.push_back(p.row); }
  std::vector<long> chosen;
};

}  // namespace

TEST(CarScreenTest, ConnectAndDisconnectAnnounceTheScreenAndItsDevice) {
  ui::testing::AppDriver d;
  Detach detach;
  std::vector<std::pair<std::string, const void*>> heard;
  for (const char* name : {ui::UIScreenDidConnectNotification, ui::UIScreenDidDisconnectNotification})
    ui::NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, [&heard](const ui::NSNotification& n) {
      // The object is kept as a bare address and compared by identity only. The test holds on to
      // both screens until the comparison, so their addresses stay distinct.
      heard.emplace_back(n.name, n.object);
    });
  EXPECT_EQ(ui::CarScreen::current(), nullptr);
  EXPECT_EQ(ui::CarDevice::current(), nullptr);
  auto screen = ui::CarScreen::connect({800, 480}, 2, ui::kInteractionTouch | ui::kInteractionKnob, 2);
  EXPECT_EQ(screen->userInterfaceIdiom(), 3);
  // The touch and knob flags passed to connect are combined into one number, and the capability
  // hands back that same mask, 3.
  EXPECT_EQ(screen->capabilities().get(ui::UIScreenCapabilityInteractionModelsKey).int64Value(), 3);
  ASSERT_NE(ui::CarDevice::current(), nullptr);
  // Silencing hides the device while the screen stays connected, and lifting it restores the
  // device without a new connect.
  ui::CarDevice::setSilent(true);
  EXPECT_EQ(ui::CarDevice::current(), nullptr);
  ui::CarDevice::setSilent(false);
  // A second screen replaces the first: the first is announced gone.
  auto second = ui::CarScreen::connect({1280, 720});
  ui::CarScreen::disconnect();
  ui::CarScreen::disconnect();  // nothing left: nothing said
  const std::vector<std::pair<std::string, const void*>> want{{ui::UIScreenDidConnectNotification, screen.get()},
                                                              {ui::UIScreenDidDisconnectNotification, screen.get()},
                                                              {ui::UIScreenDidConnectNotification, second.get()},
                                                              {ui::UIScreenDidDisconnectNotification, second.get()}};
  EXPECT_EQ(heard, want);
}

TEST(CarScreenTest, TheKnobMovesFocusAlongTheSequenceAndPressesWhatIsFocused) {
  ui::testing::AppDriver d;
  Detach detach;
  auto phone = std::make_shared<ui::UIViewController>();
  ui::UIWindow& phoneWindow = d.showRootViewController(phone);
  auto rows = std::make_shared<Rows>();
  auto window = std::make_shared<ui::CarWindow>(ui::CarScreen::connect({400, 240}));
  window->setRootViewController(rows);
  window->makeVisible();
  EXPECT_EQ(d.window(), &phoneWindow);  // the car never takes the phone's key window
  EXPECT_EQ(ui::CarScreen::current()->shownWindow(), window.get());
  d.runUntilIdle();
  // The pending work is run before this, and the sequence then holds one entry for each of the
  // three rows.
  ASSERT_EQ(window->focusSequence().size(), 3u);
  // Nothing is focused yet, so the first step lands on row 0 and the second on row 1.
  window->moveFocus(2);
  auto* second = dynamic_cast<ui::UITableViewCell*>(window->focusedView());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->textLabel()->text(), "row 1");
  EXPECT_TRUE(second->isHighlighted());
  window->moveFocus(50);  // clamped at the last row
  EXPECT_FALSE(second->isHighlighted());
  EXPECT_TRUE(window->pressFocused());
  window->moveFocus(-50);
  EXPECT_TRUE(window->pressFocused());
  // The first press came after clamping at the last row, index 2, and the second after clamping at
  // the first, index 0.
  EXPECT_EQ(rows->chosen, (std::vector<long>{2, 0}));
  // A container's own sequence replaces tree order; a guide is added once.
  auto panel = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 100, 100});
  auto a = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  a->setFrame({0, 0, 40, 40});
  b->setFrame({50, 0, 40, 40});
  panel->addSubview(a);
  panel->addSubview(b);
  window->addSubview(panel);
  ui::setLinearFocusSequence(*panel, {b, a});
  auto sequence = window->focusSequence();
  ASSERT_EQ(sequence.size(), 5u);
  // The three rows take indices 0 to 2. The panel's views follow with b ahead of a, although a was
  // added to the panel first.
  EXPECT_EQ(sequence[3], b.get());
  EXPECT_EQ(sequence[4], a.get());
  // The result is the number of guides the panel has, so repeating a leaves it at 1 and adding b
  // makes it 2.
  EXPECT_EQ(ui::addFocusGuide(*panel, a), 1u);
  EXPECT_EQ(ui::addFocusGuide(*panel, a), 1u);
  EXPECT_EQ(ui::addFocusGuide(*panel, b), 2u);
  // The panel hears the focus entering and leaving it, not moving elsewhere; an empty
  // handler stops it.
  std::vector<ui::UIView*> told;
  ui::setFocusUpdateHandler(*panel, [&](ui::UIView* next) { told.push_back(next); });
  // Traced by index, the focus goes to 0, then 1, then 3 (b, entering the panel), then 4 (a,
  // inside it), then back to 0 (leaving it). The first two moves stay among the rows and are not
  // told. The last one is told with the row that receives the focus.
  window->moveFocus(-50);
  window->moveFocus(1);
  window->moveFocus(2);
  window->moveFocus(1);
  window->moveFocus(-4);
  EXPECT_EQ(told, (std::vector<ui::UIView*>{b.get(), a.get(), sequence[0]}));
  ui::setFocusUpdateHandler(*panel, {});
  // This goes from index 0 to index 3, which is b, so it enters the panel again. The count stays
  // at 3 because the handler was cleared.
  window->moveFocus(3);
  EXPECT_EQ(told.size(), 3u);
  // A car window drops from its screen when it goes.
  window.reset();
  // The screen does not keep its window alive: letting go of the test's own handle is enough to
  // empty it.
  EXPECT_EQ(ui::CarScreen::current()->shownWindow(), nullptr);
}

TEST(CarScreenTest, TheCarDeviceTellsOfLimitedUIOnTheThreadOfTheChange) {
  ui::testing::AppDriver d;
  Detach detach;
  ui::CarScreen::connect({800, 480});
  auto device = ui::CarDevice::current();
  std::atomic<int> calls{0};
  // A plain variable is enough although another thread writes it, because it is read only after
  // join, which orders the write before the read.
  std::thread::id heardOn;
  const auto token = device->observeLimitedUIChanges([&] {
    heardOn = std::this_thread::get_id();
    ++calls;
  });
  std::thread other([device] { device->setLimitedUI(true, {ui::AVExternalDeviceLimitedUIElementSoftPhoneKeypad}); });
  // The id has to be taken before join, since a joined thread no longer reports the id it ran
  // under.
  const auto otherID = other.get_id();
  other.join();
  // The driver's queue has not been run since the change, so the observer was called directly
  // inside setLimitedUI.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(heardOn, otherID);
  EXPECT_TRUE(device->limitedUI());
  EXPECT_EQ(device->limitedUIElements(), std::vector<std::string>{ui::AVExternalDeviceLimitedUIElementSoftPhoneKeypad});
  device->removeObserver(token);
  // This is a real change back from true, yet the count stays at 1 because the observer was
  // removed by its token first.
  device->setLimitedUI(false, {});
  EXPECT_EQ(calls.load(), 1);
}

TEST(CarScreenTest, HIDEventsReachClientsOfTheirPageOnTheMainQueueUnlessFailedSilentOrReleased) {
  ui::testing::AppDriver d;
  Detach detach;
  std::vector<std::int64_t> usages;
  auto client = ui::HIDEventSystemClient::create();
  ASSERT_TRUE(client);
  // The client names the pages it wants, here only page 11, and the handler notes the usage of
  // each event that gets through.
  client->schedule({11}, [&](const ui::HIDKeyEvent& e) { usages.push_back(e.usage); });
  ui::HIDEventSystem::inject({11, 0x20, true});
  ui::HIDEventSystem::inject({7, 0x2A, true});  // a page the client did not ask for
  EXPECT_TRUE(usages.empty());                   // not before the main queue runs
  d.runUntilIdle();
  EXPECT_EQ(usages, std::vector<std::int64_t>{0x20});
  ui::HIDEventSystem::setLag(0.2);
  ui::HIDEventSystem::inject({11, 0x21, true});
  // Running until idle does not carry the clock past the 0.2 lag, so the event is still waiting
  // and the count stays at 1. Advancing by 0.25 passes the lag and delivers it.
  d.runUntilIdle();
  EXPECT_EQ(usages.size(), 1u);
  d.advance(0.25);
  EXPECT_EQ(usages.size(), 2u);
  ui::HIDEventSystem::setLag(0);
  // In this mode the client still exists but the injected event never arrives, even after the
  // queue has run. The lag is set back to 0 first, so a late delivery cannot be mistaken for
  // silence.
  ui::HIDEventSystem::setMode(ui::HIDEventSystem::Mode::Silent);
  ui::HIDEventSystem::inject({11, 0x26, true});
  d.runUntilIdle();
  EXPECT_EQ(usages.size(), 2u);
  ui::HIDEventSystem::setMode(ui::HIDEventSystem::Mode::Fail);
  // Failure shows at creation as a null client, which is why the test asserts on its own client
  // before using it.
  EXPECT_EQ(ui::HIDEventSystemClient::create(), nullptr);
  ui::HIDEventSystem::setMode(ui::HIDEventSystem::Mode::Normal);
  // Released with an event on its way: the event reaches nobody.
  ui::HIDEventSystem::inject({11, 0x26, true});
  // The order matters: the client goes after the event is injected but before the queue runs, so
  // delivery has to cope with a client that no longer exists.
  client.reset();
  d.runUntilIdle();
  EXPECT_EQ(usages.size(), 2u);
  EXPECT_EQ(ui::HIDEventSystem::clientCount(), 0u);
}
