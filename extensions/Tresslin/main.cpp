// Tresslin: the telephone application's content extension for new-voicemail notifications,
// started by the notification centre when the user expands one. Its controller works on the
// voicemail store through cubrand (the voicemail facility's client) and calls back through
// telephonyd (tel: URLs). Besides the host's verbs (platform/ui/testing/
// NotificationExtensionHost.h) a script may say "awaitvoicemail N [SECONDS]" (until the
// store's list holds N messages or more), "shows" (what the expanded notification shows:
// "voicemail: NAME | LABEL | DATE | TRANSCRIPT") and "heard" (the sound stand-in's file of the
// last playback).
#include <cstdio>
#include <memory>

#include "apps/Dralven/voicemail/DVVoicemailController.h"
#include "apps/Dralven/voicemail/DVVoicemailMessageManager.h"
#include "apps/Dralven/voicemail/notification/DVVoicemailMessageNotificationViewController.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/VMVoicemailClient.h"
#include "platform/ui/testing/NotificationExtensionHost.h"
#include "platform/ui/testing/Runner.h"

namespace {

using platform::ui::testing::AppDriver;
using platform::ui::testing::StepResult;

std::shared_ptr<dralven::DVVoicemailController> model() {
  static auto shared = dralven::DVVoicemailController::create(platform::telephony::VMVoicemailClient::create());
  return shared;
}

std::weak_ptr<dralven::DVVoicemailMessageNotificationViewController>& current() {
  static std::weak_ptr<dralven::DVVoicemailMessageNotificationViewController> shown;
  return shown;
}

void addVerbs() {
  platform::ui::testing::addScriptVerb("awaitvoicemail", [](AppDriver& driver, const std::vector<std::string>& args) {
    const std::size_t count = args.empty() ? 1 : std::stoul(args[0]);
    const double seconds = args.size() > 1 ? std::stod(args[1]) : 30;
    const bool held = platform::ui::testing::awaitUntil(driver, [count] { return model()->messages().size() >= count; }, seconds);
    return StepResult{held, "awaitvoicemail -> " + std::to_string(model()->messages().size())};
  });
  platform::ui::testing::addScriptVerb("shows", [](AppDriver&, const std::vector<std::string>&) {
    auto screen = current().lock();
    if (!screen || !screen->isViewLoaded()) return StepResult{false, "shows -> no notification is expanded"};
    const auto& view = *screen->messageView();
    std::printf("voicemail: %s | %s | %s | %s\n", view.headerView->headlineLabel->text().c_str(),
                view.headerView->subheadlineLabel->text().c_str(), view.headerView->dateLabel->text().c_str(),
                view.shouldDisplayTranscript() ? view.transcriptView->textLabel->text().c_str() : "-");
    std::fflush(stdout);
    return StepResult{screen->voicemailMessage().has_value(), "shows -> " + view.headerView->headlineLabel->text()};
  });
  platform::ui::testing::addScriptVerb("heard", [](AppDriver&, const std::vector<std::string>&) {
    auto screen = current().lock();
    const std::string heard = screen ? screen->playerControlsViewController().playerController()->lastHeard().string() : "";
    std::printf("voicemail: heard %s\n", heard.c_str());
    std::fflush(stdout);
    return StepResult{!heard.empty(), "heard -> " + heard};
  });
}

}  // namespace

int main(int argc, char** argv) {
  platform::telephony::TUCallCenter::registerTelURLHandler();
  // The store's list is wanted as soon as the notification expands: cubrand (started on
  // demand) is asked for it at once.
  (void)model();
  addVerbs();
  return platform::ui::UNNotificationContentExtensionMain(argc, argv, [] {
    auto screen = std::make_shared<dralven::DVVoicemailMessageNotificationViewController>(
        std::make_shared<dralven::DVVoicemailMessageManager>(model()));
    current() = screen;
    return screen;
  });
}
