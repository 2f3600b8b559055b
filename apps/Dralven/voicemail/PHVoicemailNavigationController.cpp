#include "apps/Dralven/voicemail/PHVoicemailNavigationController.h"

#include <atomic>
#include <cstdio>

#include "apps/Dralven/app/PHPreferences.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"
#include "apps/Dralven/voicemail/PHVoicemailSetupViewController.h"
#include "apps/Dralven/voicemail/VMCallVoicemailViewController.h"
#include "apps/Dralven/voicemail/DVVoicemailMessageManager.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Bars.h"
#include "platform/telephony/VMVoicemailClient.h"
#include "platform/ui/Application.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;

namespace {

std::atomic<std::uint64_t> gUnread{0};

}  // namespace

std::shared_ptr<PHVoicemailNavigationController> PHVoicemailNavigationController::create(std::shared_ptr<DVVoicemailController> model) {
  auto nav = std::make_shared<PHVoicemailNavigationController>(std::move(model));
  nav->installRoot();
  if (nav->inbox_ && PHPreferencesGetValue(kPHFakeVoicemailSetupKey).boolValue()) {
    nav->showSetup();
  } else if (nav->inbox_ && nav->model_->voicemailClient()) {
    std::weak_ptr<ui::UIViewController> weak = nav;
    nav->model_->voicemailClient()->mailboxStatus([weak](platform::Result<platform::Dictionary> status) {
      platform::dispatch::Queue::main()->async([weak, status] {
        auto self = std::dynamic_pointer_cast<PHVoicemailNavigationController>(weak.lock());
        if (self && status.ok() && (*status)["needsSetup"].boolValue() && !self->setup_) self->showSetup();
      });
    });
  }
  return nav;
}

void PHVoicemailNavigationController::showSetup() {
  auto center = greetingCenter_ ? greetingCenter_ : tel::VMVoicemailClient::sharedInstance();
  auto setup = std::make_shared<PHVoicemailSetupViewController>(center, std::make_shared<DVVoicemailMessageManager>(model_));
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  setup->onFinished = [weak] {
    auto self = std::dynamic_pointer_cast<PHVoicemailNavigationController>(weak.lock());
    if (!self) return;
    self->setup_.reset();
    self->setViewControllers({self->inbox_}, false);
    self->showGreeting();
  };
  setup_ = setup;
  setViewControllers({setup}, false);
}

void PHVoicemailNavigationController::installRoot() {
  if (PHPreferencesGetValue(kPHFakeCallVoicemailKey).boolValue()) {
    setViewControllers({std::make_shared<VMCallVoicemailViewController>(std::make_shared<DVVoicemailMessageManager>(model_))}, false);
  } else {
    inbox_ = std::make_shared<PHVoicemailListViewController>(model_, PHVoicemailFolder::Inbox, player_);
    auto greeting = std::make_shared<ui::UIBarButtonItem>(DVLocalizedString("GREETING", "Voicemail", ""), ui::UIBarButtonItemStyle::Plain, [this](ui::UIBarButtonItem&) {
      showGreeting();
    });
    greeting->accessibilityIdentifier = "voicemail.greeting";
    inbox_->navigationItem().setLeftBarButtonItem(greeting);
    setViewControllers({inbox_}, false);
  }
}

std::shared_ptr<PHVoicemailGreetingViewController> PHVoicemailNavigationController::showGreeting() {
  if (!inbox_ || setup_) return nullptr;
  inbox_->collapseExpandedRow(false);
  popToRootViewControllerAnimated(false);
  auto screen = std::make_shared<PHVoicemailGreetingViewController>(player_, greetingCenter_ ? greetingCenter_ : tel::VMVoicemailClient::sharedInstance());
  pushViewController(screen, true);
  return screen;
}

PHVoicemailNavigationController::PHVoicemailNavigationController(std::shared_ptr<DVVoicemailController> model)
    : UINavigationController(), model_(std::move(model)), player_(vm::VMPlayerController::create()) {
  setTitle(DVLocalizedString("VOICEMAIL", "General", ""));
  tabBarItem().setTitle(title());
  PHRegisterBadgeProducer(kPHVoicemailClass, [] { return badge(); });
  modelObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kDVVoicemailControllerMessagesDidChangeNotification, model_.get(), [this](const ui::NSNotification&) { refreshBadge(); });
  refreshBadge();
}

PHVoicemailNavigationController::~PHVoicemailNavigationController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(modelObserver_);
}

PhoneBadge PHVoicemailNavigationController::badge() { return PhoneBadge{true, gUnread.load()}; }

void PHVoicemailNavigationController::refreshBadge() {
  const std::uint64_t unread = model_->messagesPassingTest([](const DVVoicemail& m) { return m.isInInbox() && !m.isRead(); }).size();
  if (unread == gUnread.exchange(unread) && model_->loaded()) return;
  PhoneBadgeChanged(kPHVoicemailClass);
  std::printf("voicemail: badge %s\n", PHLocalizedBadgeString(PhoneBadge{true, unread}).value_or("none").c_str());
  std::fflush(stdout);
}

bool PHVoicemailNavigationController::handleURL(const std::string& url) {
  const auto colon = url.find(':');
  const std::string specifier = colon == std::string::npos ? std::string() : url.substr(colon + 1);
  if (!inbox_ || setup_) {
    PHDefaultLog().error("A voicemail link is dropped: the mailbox is not set up for visual voicemail");
    return false;
  }
  std::int64_t identifier = 0;
  const bool digits = !specifier.empty() && specifier.size() <= 18 && specifier.find_first_not_of("0123456789") == std::string::npos;
  if (digits) identifier = std::stoll(specifier);
  popToRootViewControllerAnimated(false);
  const auto message = digits && identifier > 0 ? model_->messageForIdentifier(identifier) : std::nullopt;
  if (!message || message->isDeleted()) {
    PHDefaultLog().error("A voicemail link names no message and is dropped");
    std::printf("voicemail: link names no message\n");
    std::fflush(stdout);
    return false;
  }
  std::shared_ptr<PHVoicemailListViewController> list = inbox_;
  if (message->isTrashed() || message->isBlocked()) {
    list = std::make_shared<PHVoicemailListViewController>(model_, message->isBlocked() ? PHVoicemailFolder::Blocked : PHVoicemailFolder::Deleted,
                                                            player_);
    pushViewController(list, false);
  }
  std::printf("voicemail: link opens message %lld\n", static_cast<long long>(identifier));
  std::fflush(stdout);
  list->playMessage(*message);
  return true;
}

}  // namespace dralven
