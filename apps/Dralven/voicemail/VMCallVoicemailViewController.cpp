/*
 * Places the call to the carrier's mailbox and shows the screen whose button does so. The free
 * function checks the network, then the call center, then dials; each refusal ends in a printed
 * line. The screen fills its placeholder once on load and keeps no call state of its own.
 */
#include "apps/Dralven/voicemail/VMCallVoicemailViewController.h"

#include <cstdio>

#include "apps/Dralven/common/PhoneApplication.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUDialRequest.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;

void VMCallVoicemail(const DVAppServices& services) {
  // Checked before a request is built; false ends the call here, with no dial made.
  if (!PHAttemptCallOrShowNetworkAlert(tel::kTUTelephonyProviderIdentifier, 2)) {
    std::printf("voicemail: mailbox call not attempted, no network\n");
    std::fflush(stdout);
    return;
  }
  tel::TUDialRequest request;
  // The dial type alone marks this as a mailbox call; no number is set on the request.
  request.dialType = tel::TUDialType::Voicemail;
  auto center = services.callCenter();
  if (!center) {
    std::printf("voicemail: mailbox call refused: no call center\n");
    std::fflush(stdout);
    return;
  }
  center->dial(request, [](platform::Result<std::int64_t> r) {
    // The joined refusal text is a temporary that lives until printf returns, so its c_str() stays
    // valid for the print.
    std::printf("voicemail: %s\n", r.ok() ? "called the mailbox" : ("mailbox call refused: " + r.error().description()).c_str());
    std::fflush(stdout);
  });
}

VMCallVoicemailViewController::VMCallVoicemailViewController(std::shared_ptr<vm::VMVoicemailManager> manager, DVAppServices services)
    : VMViewController(std::move(manager)), services_(std::move(services)) {
  commonInit();
}

void VMCallVoicemailViewController::viewDidLoad() {
  VMViewController::viewDidLoad();
  setTitle(DVLocalizedString("TAPELORE_VOICEMAIL_TITLE", "Tapelore", ""));
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  auto& placeholder = *contentUnavailableView();
  // The action captures a copy of the services rather than the controller, so a tap needs nothing
  // from this object and makes no reference cycle with it.
  placeholder.setButtonAction([services = services_] { VMCallVoicemail(services); });
  placeholder.setButtonTitle(DVLocalizedString("CALL_VOICEMAIL", "Voicemail", ""));
  placeholder.button()->setAccessibilityIdentifier("voicemail.call");
  // Shown last, once the button has its action, title and identifier.
  setContentUnavailable(true, false);
  std::printf("voicemail: call-voicemail screen\n");
  std::fflush(stdout);
}

}  // namespace dralven
