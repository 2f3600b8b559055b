// The pass framework's card stack: every pass of the phone's pass library and every payment
// card the payment-pass agent keeps for the wrist device, one card above the other, drawn
// with cairo, and the screens the pass application asks it to put over the stack (a pass
// in front, its details, payment set-up, a transaction).
//
// Contract:
// - reloadPassesWithCompletion reads the library and asks the agent (on a queue of its
//   own) and answers once on the main queue with how the reload went: Changed when the
//   stack now shows other cards, Unchanged when it shows the same ones, Failed when the
//   library could not be read or the agent did not answer (the stack keeps what it could
//   read, and what it showed before for the part that failed).
// - A pass is put in front only when the stack holds it; asking for one it does not hold
//   answers false and changes nothing.
// - Everything but the reload's reading runs on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Controllers.h"
#include "platform/ui/UILabel.h"

namespace platform::passes {

struct ZQBCardStackEntry {
  std::string uniqueID;
  std::string title;
  bool paymentCard = false;  // kept by the agent for the wrist device
  bool operator==(const ZQBCardStackEntry&) const = default;
};

enum class ZQBCardStackReload { Changed, Unchanged, Failed };

// How the stack's screens are named where they show (and in its transcript).
struct ZQBCardStackPresentation {
  std::string kind;  // "pass", "details", "payment-setup", "transaction", "action", ...
  std::string subject;
};

class ZQBCardStackView : public ui::UIView {
 public:
  std::string className() const override { return "ZQBCardStackView"; }
  void setEntries(std::vector<ZQBCardStackEntry> entries, std::optional<std::string> front);
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;
  void layoutSubviews() override;
  // The stack's base state for the performance tests: every card in its place, none in front.
  void gotoBaseTestState();

 private:
  std::vector<ZQBCardStackEntry> entries_;
  std::optional<std::string> front_;
  std::vector<std::shared_ptr<ui::UILabel>> labels_;
};

class ZQBCardStackViewController : public ui::UIViewController {
 public:
  ZQBCardStackViewController();
  std::string className() const override { return "ZQBCardStackViewController"; }
  void viewDidLoad() override;

  void setWelcomeStateEnabled(bool enabled) { welcome_ = enabled; }
  bool welcomeStateEnabled() const { return welcome_; }
  void presentOffscreenAnimated(bool animated);
  void presentInitialState();
  bool isOnScreen() const { return onScreen_; }

  bool passesAreOutdated() const { return outdated_; }
  void setPassesAreOutdated() { outdated_ = true; }
  void reloadPassesWithCompletion(std::function<void(ZQBCardStackReload)> completion);
  // Runs `block` now when the passes are current, else after a reload.
  void updatePassesIfNecessaryWithCompletion(std::function<void()> block);
  const std::vector<ZQBCardStackEntry>& entries() const { return entries_; }

  bool presentPassWithUniqueID(const std::string& uniqueID, bool animated, bool persistentEmulation = false);
  std::optional<std::string> frontPassUniqueID() const { return front_; }
  bool presentPassDetailsForUniqueID(const std::string& uniqueID);
  bool presentActionControllerForPass(const std::string& uniqueID, std::int64_t actionType);
  bool presentPassForUpdateNotificationIdentifier(const std::string& identifier);
  void presentTransactionDetailsForTransactionIdentifier(const std::string& identifier);
  void presentTransactionDetailsForServiceIdentifier(const std::string& identifier);
  bool presentAutomaticPresentationControllerForPass(const std::string& uniqueID);
  void addValueAddedServicePassWithIdentifier(const std::string& identifier);
  void presentPaymentSetupInMode(std::int64_t mode, const std::optional<std::string>& referrer);
  bool presentDefaultPaymentPass();
  void updateRegionSupportIfNecessary() { ++regionSupportUpdates_; }
  int regionSupportUpdates() const { return regionSupportUpdates_; }
  // What the stack shows over its cards, none when only the stack shows.
  const std::optional<ZQBCardStackPresentation>& presentation() const { return presentation_; }
  void dismissPresentation();
  // The performance tests of the stack.
  void startScrollTest(const std::string& name) { startedTests_.push_back("scroll:" + name); }
  void startCardSelectionTest(const std::string& name) { startedTests_.push_back("select:" + name); }
  const std::vector<std::string>& startedTests() const { return startedTests_; }
  ZQBCardStackView* stackView() const { return stack_.get(); }

  // Tests: where the agent's cards come from (none: the agent's companion server).
  using CardSource = std::function<std::optional<std::vector<ZQBCardStackEntry>>()>;
  void setCardSourceForTesting(CardSource source) { cardSource_ = std::move(source); }
  // Tests: the source of every stack made from now on (none: the agent).
  static void setDefaultCardSourceForTesting(CardSource source);

 private:
  void show(std::optional<ZQBCardStackPresentation> presentation);
  bool holds(const std::string& uniqueID) const;

  bool welcome_ = false, onScreen_ = false, outdated_ = true, loaded_ = false;
  int regionSupportUpdates_ = 0;
  std::vector<ZQBCardStackEntry> entries_;
  std::optional<std::string> front_;
  std::optional<ZQBCardStackPresentation> presentation_;
  std::vector<std::string> startedTests_;
  std::shared_ptr<ZQBCardStackView> stack_;
  std::shared_ptr<ui::UILabel> overlay_, count_;
  CardSource cardSource_;
};

}  // namespace platform::passes
