/*
 * Follows the phone calls for the car's screen and shows them as rows, a set of buttons and an
 * in-call keypad. The model polls the call center, keeps the last list in calls_ and posts a
 * notice when it changes; the in-call screen then rebuilds its rows, buttons and transcript line
 * from that list in refresh(). Taps and the car's hardware keys go back to the model, which asks
 * the call center to act, and the result shows once a poll reads it back. Answers arrive later and
 * by way of the main queue, so callbacks hold the model weakly.
 */
#include "apps/Dralven/drivane/PHDrivaneInCall.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PHUIConfiguration.h"
#include "apps/Dralven/drivane/PHDrivaneInCallDialerView.h"
#include "apps/Dralven/drivane/PHDrivaneManager.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CTCallCenter.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/ui/CarScreen.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;

namespace {

void transcript(const std::string& line) {
  std::printf("car: %s\n", line.c_str());
  // Without the flush a line could sit in the buffer for long when stdout is a pipe or a file.
  std::fflush(stdout);
}

// A call record keeps its status as a number, so the enum's values are turned into numbers once
// here and compared directly below.
constexpr std::int64_t kActive = static_cast<std::int64_t>(tel::TUCallStatus::Active);
constexpr std::int64_t kHeld = static_cast<std::int64_t>(tel::TUCallStatus::Held);
constexpr std::int64_t kDisconnected = static_cast<std::int64_t>(tel::TUCallStatus::Disconnected);
constexpr std::int64_t kRinging = static_cast<std::int64_t>(tel::TUCallStatus::Ringing);

std::string statusText(const PHDrivaneCall& c) {
  switch (static_cast<tel::TUCallStatus>(c.status)) {
    case tel::TUCallStatus::Active: return "Connected";
    case tel::TUCallStatus::Held: return "On Hold";
    case tel::TUCallStatus::Sending: return "Calling\u2026";
    case tel::TUCallStatus::Ringing: return "Incoming Call";
    // Only the failed and busy reasons read as a failure; a call that ended for another reason is
    // "Call Ended".
    case tel::TUCallStatus::Disconnected: return c.disconnectReason == tel::kTUDisconnectFailed || c.disconnectReason == tel::kTUDisconnectBusy
                                                     ? "Call Failed"
                                                     : "Call Ended";
  }
  return "";
}

// Makes the button without a frame or an action; the caller sets both.
std::shared_ptr<ui::UIButton> barButton(const std::string& title, const std::string& id, ui::UIColor color) {
  auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
  b->setBackgroundColor(color);
  b->setAccessibilityIdentifier(id);
  return b;
}

const ui::UIColor kRed = ui::UIColor::colorWithRGBA(0.92, 0.25, 0.22);
const ui::UIColor kGreen = ui::UIColor::colorWithRGBA(0.2, 0.78, 0.35);

// The call's state in a row's identifier, which a script waits on.
std::string statusWord(const PHDrivaneCall& c) {
  switch (static_cast<tel::TUCallStatus>(c.status)) {
    case tel::TUCallStatus::Active: return "active";
    case tel::TUCallStatus::Held: return "held";
    case tel::TUCallStatus::Sending: return "calling";
    case tel::TUCallStatus::Ringing: return "ringing";
    case tel::TUCallStatus::Disconnected: return "ended";
  }
  return "unknown";
}

// The text a ringing call is declined with, to its caller.
std::string PHDrivaneDeclineMessage() {
  return DVLocalizedString("DRIVANE_DECLINE_MESSAGE_TEXT", "PHDrivane", "Can't talk right now, I'm driving.");
}

}  // namespace

// Sorts the calls by state and picks one mode, the most pressing first: a ringing call, then two
// or more live ones, then a single live one, and a failure only when nothing is live or ringing.
// One active and one ringing call give Waiting; a held call beside a failed one gives Held.
PHDrivaneInCallButtonsMode PHDrivaneButtonsModeForCalls(const std::vector<PHDrivaneCall>& calls) {
  std::size_t live = 0, ringing = 0;
  bool held = false, active = false, failed = false, oneConference = true;
  // -1 means that no live call has been looked at yet. 0 cannot serve for that, since it marks a
  // call outside a conference.
  std::int64_t conference = -1;
  for (const auto& c : calls) {
    // A call that is over counts only towards the failure, and a ringing one only towards ringing;
    // neither reaches the live count or the conference test below.
    if (c.status == kDisconnected) {
      failed = failed || c.disconnectReason == tel::kTUDisconnectFailed || c.disconnectReason == tel::kTUDisconnectBusy;
      continue;
    }
    if (c.status == kRinging) {
      ++ringing;
      continue;
    }
    ++live;
    held = held || c.status == kHeld;
    active = active || c.status == kActive;
    // The first live call sets the conference the others must share. Calls in 7 and 7 keep the
    // flag; 7 and 0, or 7 and 9, clear it, and it is not set again.
    if (conference == -1) conference = c.conference;
    oneConference = oneConference && c.conference != 0 && c.conference == conference;
  }
  if (ringing) return live ? PHDrivaneInCallButtonsMode::Waiting : PHDrivaneInCallButtonsMode::Incoming;
  if (live >= 2) return oneConference ? PHDrivaneInCallButtonsMode::Conference : PHDrivaneInCallButtonsMode::TwoCalls;
  // A single call that is neither active nor held, such as one in Sending, is still being placed.
  if (live == 1) return active ? PHDrivaneInCallButtonsMode::Active : held ? PHDrivaneInCallButtonsMode::Held : PHDrivaneInCallButtonsMode::Calling;
  return failed ? PHDrivaneInCallButtonsMode::Failed : PHDrivaneInCallButtonsMode::None;
}

// Turns a mode into the number the buttons view takes. Calling and Active share 0, so code that
// must tell them apart has to look at the mode and not at this number.
std::int32_t PHDrivaneButtonsModeNumber(PHDrivaneInCallButtonsMode mode) {
  switch (mode) {
    case PHDrivaneInCallButtonsMode::None: return -1;
    case PHDrivaneInCallButtonsMode::Calling:
    case PHDrivaneInCallButtonsMode::Active: return 0;
    case PHDrivaneInCallButtonsMode::Held: return 1;
    case PHDrivaneInCallButtonsMode::TwoCalls: return 2;
    case PHDrivaneInCallButtonsMode::Incoming: return 3;
    case PHDrivaneInCallButtonsMode::Conference: return 4;
    case PHDrivaneInCallButtonsMode::Waiting: return 5;
    case PHDrivaneInCallButtonsMode::Failed: return 6;
  }
  return -1;
}

namespace {

// The answers a set of options gives, for the set of a mode without a screen.
struct OptionsDelegate : PHDrivaneInCallButtonsViewDelegate {
  PHDrivaneInCallButtonsMode mode;
  PHDrivaneButtonsOptions options;
  OptionsDelegate(PHDrivaneInCallButtonsMode m, PHDrivaneButtonsOptions o) : mode(m), options(o) {}
  std::int64_t currentCallState() override { return 0; }
  bool isMuted() override { return false; }
  // Calling and Active have the same number, so with equal options this answer is the only one
  // that differs between them.
  bool isKeypadAllowed() override { return mode != PHDrivaneInCallButtonsMode::Calling; }
  bool canSendMessage() override { return options.canSendMessage; }
  bool isAddCallAllowed() override { return true; }
  bool isMergeCallsAllowed() override { return true; }
  bool isSwapCallsAllowed() override { return true; }
  bool isKeypadEnabled() override { return true; }
  bool isHoldEnabled() override { return false; }
  bool shouldShowSendToVoicemail() override { return options.sendToVoicemail; }
  bool hasHeldAndActiveCalls() override { return options.heldAndActive; }
  bool isSplitAllowed() override { return mode == PHDrivaneInCallButtonsMode::Conference; }
  void inCallButtonWasTapped(PHDrivaneInCallButton&) override {}
};

}  // namespace

// Lists a mode's buttons without a screen: a local delegate gives fixed answers, and the choice
// itself is left to PHDrivaneInCallButtonsView, so there is no second copy of its rule to keep in
// step.
std::vector<std::string> PHDrivaneButtonsForMode(PHDrivaneInCallButtonsMode mode, PHDrivaneButtonsOptions options) {
  OptionsDelegate answers(mode, options);
  std::vector<std::string> names;
  for (auto type : PHDrivaneInCallButtonsView::buttonTypesForMode(PHDrivaneButtonsModeNumber(mode), answers))
    names.push_back(PHDrivaneInCallButtonName(type));
  return names;
}

// A name that already reads as a title, such as "Hold" or "Mute", comes back unchanged, and so
// does a name that is not listed.
std::string PHDrivaneButtonTitle(const std::string& button) {
  if (button == "EndAndAnswer") return "End & Answer";
  if (button == "HoldAndAnswer") return "Hold & Answer";
  if (button == "EndHeldAndAnswer") return "End Held & Answer";
  if (button == "CallBack") return "Call Back";
  if (button == "AddCall") return "Add Call";
  if (button == "DeclineWithMessage") return "Message";
  if (button == "SendToVoicemail") return "Voicemail";
  return button;
}

namespace {

// A call with no provider counts as one on the phone line.
bool overTheInternet(const PHDrivaneCall& c) { return !c.provider.empty() && c.provider != tel::kTUTelephonyProviderIdentifier; }

}  // namespace

// Gives 1 for an internet call and 2 for a phone-line call. When a ringing call and the call
// beside it differ, it gives 3 if the ringing one is over the internet and 4 if it is on the phone
// line. An empty list gives 2.
std::int64_t PHDrivaneCallKindForCalls(const std::vector<PHDrivaneCall>& calls) {
  const PHDrivaneCall *ringing = nullptr, *live = nullptr;
  for (const auto& c : calls) {
    if (c.status == kRinging && !ringing) ringing = &c;
    else if (c.status != kDisconnected && !live) live = &c;
  }
  if (ringing && live && overTheInternet(*ringing) != overTheInternet(*live)) return overTheInternet(*ringing) ? 3 : 4;
  // A ringing call goes before the one in progress. When all calls are over, the first entry
  // decides, so a failed internet call still gives 1.
  const PHDrivaneCall* shown = ringing ? ringing : live ? live : calls.empty() ? nullptr : &calls.front();
  return shown && overTheInternet(*shown) ? 1 : 2;
}

// Kind 1 alone adds "_voip" to the End, Decline and Answer images and makes the answer colour
// blue. "Answer" thus gives "drivane_incall_button_answer_glyph_voip" for kind 1 and the name
// without the ending for kinds 2, 3 and 4.
PHDrivaneButtonLook PHDrivaneButtonLookFor(const std::string& button, std::int64_t kind) {
  const auto white = ui::UIColor::whiteColor();
  const std::string voip = kind == 1 ? "_voip" : "";
  const auto answerRing = kind == 1 ? kPHDrivaneInternetCallBlue : kGreen;
  if (button == "End") return {"drivane_incall_button_end" + voip, white, kRed};
  if (button == "Decline") return {"drivane_incall_button_decline_glyph" + voip, white, kRed};
  if (button == "Answer") return {"drivane_incall_button_answer_glyph" + voip, white, answerRing};
  if (button == "CallBack") return {"drivane_incall_button_answer_glyph", white, answerRing};
  if (button == "Ignore") return {"drivane_incall_button_decline_glyph", white, kRed};
  if (button == "Cancel") return {"drivane_incall_button_decline", white, kRed};
  if (button == "DeclineWithMessage") return {"drivane_incall_button_decline_message", white, std::nullopt};
  if (button == "SendToVoicemail") return {"drivane_incall_button_decline_to_voicemail", kRed, white};
  // The answering pairs' images name both calls' kinds; a kind they have none for shows none.
  if (button == "EndAndAnswer") {
    static const std::map<std::int64_t, std::string> icons = {{1, "drivane_incall_button_endvoip_and_answervoip"},
                                                              {2, "drivane_incall_button_end_and_answer"},
                                                              {3, "drivane_incall_button_end_and_answervoip"},
                                                              {4, "drivane_incall_button_endvoip_and_answer"}};
    const auto it = icons.find(kind);
    return {it == icons.end() ? "" : it->second, std::nullopt, std::nullopt, false};
  }
  if (button == "HoldAndAnswer" || button == "EndHeldAndAnswer") {
    // Only the call being answered matters for these images. Kinds 1 and 3 answer an internet call
    // and add "voip", as in "drivane_incall_button_hold_and_answervoip"; kinds 2 and 4 use the
    // bare stem.
    const std::string stem = button == "HoldAndAnswer" ? "drivane_incall_button_hold_and_answer" : "drivane_incall_button_end_held_and_answer";
    if (kind == 1 || kind == 3) return {stem + "voip", std::nullopt, std::nullopt, false};
    if (kind == 2 || kind == 4) return {stem, std::nullopt, std::nullopt, false};
    return {"", std::nullopt, std::nullopt, false};
  }
  static const std::map<std::string, std::string> plain = {{"Mute", "drivane_incall_button_mute"},   {"Keypad", "drivane_incall_button_keypad"},
                                                           {"AddCall", "drivane_incall_button_addcall"}, {"Merge", "drivane_incall_button_merge"},
                                                           {"Swap", "drivane_incall_button_swap"},   {"Split", "drivane_incall_button_split"},
                                                           {"Hold", "drivane_incall_button_hold"}};
  // A button found neither above nor in this table gets an empty image name and no colours, not an
  // error.
  const auto it = plain.find(button);
  return {it == plain.end() ? "" : it->second, std::nullopt, std::nullopt};
}

// ---- model

PHDrivaneCallModel::PHDrivaneCallModel(std::function<std::shared_ptr<tel::TUCallCenter>()> callCenterSource)
    : callCenterSource_(std::move(callCenterSource)) {}

// Both registrations have to be undone here: the dial observer holds a bare pointer to the model
// and would call into freed memory afterwards.
PHDrivaneCallModel::~PHDrivaneCallModel() {
  if (callNotice_ >= 0) (void)platform::notify::cancel(callNotice_);
  if (dialObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(dialObserver_);
}

// Hands out the model the services hold, so that screens built from the same services see the same
// calls and the same record of tones sent. If they hold none, each caller gets a model of its own
// that is not polling yet.
std::shared_ptr<PHDrivaneCallModel> PHDrivaneCallModelForServices(const DVAppServices& services) {
  if (auto model = std::dynamic_pointer_cast<PHDrivaneCallModel>(services.carCallModel)) return model;
  return std::make_shared<PHDrivaneCallModel>();
}

// Starts the polling, or gives one that is already running a fresh wait. The count is reset before
// the test, so a dial placed while polling goes on is waited for in full. The watching_ flag keeps
// a second chain of timed reads from starting beside the first.
void PHDrivaneCallModel::watch() {
  emptyPolls_ = 0;
  if (watching_) return;
  watching_ = true;
  seenCall_ = false;
  poll();
}

// Reads once for a window that has just opened and goes on polling only if that read finds a call.
// Polling that already runs is left as it is, its count included.
void PHDrivaneCallModel::readForNewWindow() {
  if (watching_) return;
  watching_ = true;
  seenCall_ = false;
  // An empty first read ends it: there is no placed call to wait for.
  emptyPolls_ = 20;
  // An empty answer takes the count from 20 to 21, past the limit in pollAnswered(), and the
  // polling ends there.
  poll();
}

// Makes one read. The next is set up only by pollAnswered(), once this one has been answered, so
// the reads of a chain do not overlap however slow an answer is.
void PHDrivaneCallModel::poll() {
  auto center = callCenter();
  if (!center) {
    // Clearing the flag lets a later watch() start again when there is a call center.
    watching_ = false;
    return;
  }
  std::weak_ptr<PHDrivaneCallModel> weak = weak_from_this();
  center->currentCallRecords([weak](platform::Result<std::vector<platform::telephony::TUCall>> answer) {
    // Stays without a value when the read failed, which pollAnswered() treats differently from a
    // good answer that holds no calls.
    std::optional<std::vector<PHDrivaneCall>> calls;
    if (answer.ok()) {
      calls.emplace();
      for (const auto& call : *answer) {
        PHDrivaneCall c;
        c.callID = call.callID;
        c.handle = call.handle;
        c.status = static_cast<std::int64_t>(call.status);
        c.connected = call.connected;
        c.disconnectReason = call.disconnectReason;
        c.conference = call.conference;
        c.muted = call.muted;
        c.blocked = call.blocked;
        c.provider = call.provider;
        calls->push_back(std::move(c));
      }
    }
    // The model's list, flags and counts have no lock, so the answer is taken in on the main
    // queue, where the timed reads start too.
    platform::dispatch::Queue::main()->async([weak, calls] {
      if (auto model = weak.lock()) model->pollAnswered(calls);
    });
  });
}

// Decides what an answer means and whether to read again. A failure on show is left alone when
// nothing new has come; a lone call that vanished while being placed is looked up in the history;
// any other good answer becomes the new list. A failed read keeps the old list but counts as empty
// for the stopping rule.
void PHDrivaneCallModel::pollAnswered(std::optional<std::vector<PHDrivaneCall>> calls) {
  if (calls && calls->empty() && showsFailure()) {
    // The failure stays until the driver calls back or cancels.
    watching_ = false;
    return;
  }
  auto center = callCenter();
  // Only a single call that was still in Sending takes this path. One that had become active and
  // then went simply leaves an empty list.
  if (center && calls && calls->empty() && calls_.size() == 1 && calls_[0].status == static_cast<std::int64_t>(tel::TUCallStatus::Sending)) {
    // A call gone while it was being placed: the history says whether it failed.
    const PHDrivaneCall gone = calls_[0];
    std::weak_ptr<PHDrivaneCallModel> weak = weak_from_this();
    // watching_ stays true until the history has answered, so a watch() in the meantime does not
    // start a second chain.
    center->recentCalls(1, [weak, gone](platform::Result<std::vector<platform::Dictionary>> rows) {
      // The newest row of the history counts only when its number equals that of the vanished
      // call. Otherwise the reason stays 0, and another call's failure is not shown as this one's.
      std::int64_t reason = 0;
      if (rows.ok() && !rows->empty() && rows->front().get("callerID").stringValue() == gone.handle)
        reason = rows->front().get("disconnectReason").int64Value();
      platform::dispatch::Queue::main()->async([weak, gone, reason] {
        auto m = weak.lock();
        if (!m) return;
        m->watching_ = false;
        if (reason == tel::kTUDisconnectFailed || reason == tel::kTUDisconnectBusy) {
          // The vanished call is put back as a disconnected one with its reason. That is the form
          // showsFailure() looks for, so later empty answers leave it on the screen.
          PHDrivaneCall failed = gone;
          failed.status = kDisconnected;
          failed.disconnectReason = reason;
          m->setCalls({failed});
        } else {
          m->setCalls({});
        }
      });
    });
    return;
  }
  // A read that failed changes nothing on the screen.
  if (calls) setCalls(*calls);
  const bool empty = !calls || calls->empty();
  seenCall_ = seenCall_ || !empty;
  // Counts empty reads in a row. After a dial the first read is immediate and the others follow
  // half a second apart, so the twenty-first empty one, after 20 waits or about ten seconds, ends
  // the polling. Once a call has been seen, the first empty read ends it.
  emptyPolls_ = empty ? emptyPolls_ + 1 : 0;
  // Until the placed call shows, and until it is gone; a dial telephonyd never shows is
  // given up after a few reads.
  if ((seenCall_ && empty) || (!seenCall_ && emptyPolls_ > 20)) {
    watching_ = false;
    return;
  }
  std::weak_ptr<PHDrivaneCallModel> weak = weak_from_this();
  // The timer holds the model weakly, so the chain of reads ends by itself when the model goes.
  platform::dispatch::Queue::main()->after(0.5, [weak] {
    if (auto model = weak.lock()) model->poll();
  });
}

// An equal list posts nothing, so the reads every half second cause no redraw while nothing
// changes. The list is stored before the notice goes out, because observers read it from inside
// the notice.
void PHDrivaneCallModel::setCalls(std::vector<PHDrivaneCall> calls) {
  if (calls == calls_) return;
  calls_ = std::move(calls);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kPHDrivaneCallModelChangedNotification);
}

// Chooses by rank and not by place in the list: an active call, then one held or being placed,
// then a ringing one. A call that is over is not returned, so a failure on show gives null. The
// pointer leads into calls_ and is good only until setCalls() replaces the list.
const PHDrivaneCall* PHDrivaneCallModel::shownCall() const {
  for (const auto& c : calls_) {
    if (c.status == kActive) return &c;
  }
  for (const auto& c : calls_) {
    if (c.status != kDisconnected && c.status != kRinging) return &c;
  }
  return ringingCall();
}

const PHDrivaneCall* PHDrivaneCallModel::ringingCall() const {
  for (const auto& c : calls_) {
    if (c.status == kRinging) return &c;
  }
  return nullptr;
}

bool PHDrivaneCallModel::showsFailure() const {
  // all_of() is true for an empty list, so without the first test no calls at all would count as a
  // failure.
  return !calls_.empty() && std::all_of(calls_.begin(), calls_.end(), [](const PHDrivaneCall& c) {
    return c.status == kDisconnected && (c.disconnectReason == tel::kTUDisconnectFailed || c.disconnectReason == tel::kTUDisconnectBusy);
  });
}

// Needs an active and a held call at the same time; two active calls alone give false.
bool PHDrivaneCallModel::canSwapOrMerge() const {
  bool active = false, held = false;
  for (const auto& c : calls_) {
    active = active || c.status == kActive;
    held = held || c.status == kHeld;
  }
  return active && held;
}

bool PHDrivaneCallModel::isMuted() const {
  // One muted call among those not yet over is enough; what a finished call last reported is
  // ignored.
  return std::any_of(calls_.begin(), calls_.end(), [](const PHDrivaneCall& c) { return c.status != kDisconnected && c.muted; });
}

// Needs a ringing call that is not blocked and whose handle has dialable characters, since the
// message is sent to that number.
bool PHDrivaneCallModel::canSendMessage() const {
  const PHDrivaneCall* ringing = ringingCall();
  return ringing && !ringing->blocked && !tel::TUDialableCharacters(ringing->handle).empty();
}

bool PHDrivaneCallModel::canSendToVoicemail() const {
  // The carrier's mailbox takes the phone line's callers; other providers have none.
  const PHDrivaneCall* ringing = ringingCall();
  return ringing && (ringing->provider.empty() || ringing->provider == tel::kTUTelephonyProviderIdentifier);
}

namespace {

// Ends the calls one at a time, each only after the one before it was ended. The first refusal
// stops the chain and reports false; an empty list reports true at once. For ids 3 and 5 it ends 3
// with 5 left over, then 5 with nothing left, then reports true.
void endCalls(const std::shared_ptr<tel::TUCallCenter>& center, const std::vector<std::int64_t>& ids, std::function<void(bool)> then) {
  if (ids.empty()) return then(true);
  const std::int64_t id = ids.front();
  const std::vector<std::int64_t> rest(ids.begin() + 1, ids.end());
  center->endCall(id, [center, rest, then](platform::Status s) {
    if (!s.ok()) return then(false);
    endCalls(center, rest, then);
  });
}

void reportAction(const std::weak_ptr<PHDrivaneCallModel>& model, const std::string& button, const platform::Status& s) {
  // The line is built before the hop to the main queue, because the status is only borrowed for
  // the length of this call.
  const std::string line = "in-call " + PHDrivaneButtonTitle(button) + (s.ok() ? std::string(": done") : ": refused, " + s.error().description());
  platform::dispatch::Queue::main()->async([model, line] {
    transcript(line);
    // Shows the change without waiting for the next read.
    if (auto m = model.lock()) m->watch();
  });
}

}  // namespace

void PHDrivaneCallModel::endShownCall() {
  const PHDrivaneCall* call = shownCall();
  auto center = callCenter();
  if (!call || !center) return;
  // A conference ends whole; a call waiting beside it keeps ringing.
  std::vector<std::int64_t> ids;
  // Conference 2 with calls 4 and 6 gives both ids. Outside a conference the number is 0, the
  // second test fails, and only the shown call's own id is taken.
  for (const auto& c : calls_)
    if (c.callID == call->callID || (call->conference && c.conference == call->conference && c.status != kRinging)) ids.push_back(c.callID);
  // Only ids are passed on. The endings are answered later, when a pointer into calls_ could
  // already be stale.
  endCalls(center, ids, [](bool ok) {
    platform::dispatch::Queue::main()->async([ok] { transcript(std::string("in-call END ") + (ok ? "ended the call" : "was refused")); });
  });
}

// Carries out a button by its name. The names before the test for a ringing call act on the calls
// in progress; those after it need a ringing call and do nothing without one. A name that matches
// nothing has no effect.
void PHDrivaneCallModel::perform(const std::string& button) {
  auto center = callCenter();
  if (!center) return;
  const PHDrivaneCall* ringing = ringingCall();
  const PHDrivaneCall* shown = shownCall();
  // Holds the model weakly: an answer that comes after the model has gone is still written to the
  // transcript but starts no polling.
  auto done = [model = weak_from_this(), button](platform::Status s) { reportAction(model, button, s); };
  if (button == "Hold") {
    // With only a ringing call, shownCall() returns that same call, and a call not yet answered is
    // not put on hold.
    if (!shown || shown == ringing) return;
    // One button does both: it sends true for a call that is not held and false for one that is.
    center->setCallHeld(shown->callID, shown->status != kHeld, done);
  } else if (button == "Mute") {
    // Lit by what telephonyd reports back, not by the tap.
    center->setMuted(!isMuted(), done);
  } else if (button == "Swap") {
    center->swapCalls(done);
  } else if (button == "Merge") {
    center->mergeCalls(done);
  } else if (button == "Split") {
    // The car shows a conference as one row, so the party split off is the one that joined
    // last: after a merge of two calls, Split gives the two calls back.
    const PHDrivaneCall* last = nullptr;
    // The highest id stands for the latest call: of the active conference calls 4 and 6 it takes
    // 6. Calls outside a conference and held ones are passed over.
    for (const auto& c : calls_)
      if (c.conference && c.status == kActive && (!last || c.callID > last->callID)) last = &c;
    if (!last) return;
    center->splitCall(last->callID, done);
  } else if (!ringing) {
    return;
  } else if (button == "Answer" || button == "HoldAndAnswer") {
    // telephonyd holds the calls in progress before it answers.
    center->answerCall(ringing->callID, done);
  } else if (button == "Decline" || button == "Ignore") {
    // Both names end only the ringing call; a call in progress goes on.
    center->endCall(ringing->callID, done);
  } else if (button == "DeclineWithMessage") {
    // Tested here as well, because the name can arrive when no message can be sent. The call then
    // keeps ringing.
    if (!canSendMessage()) return;
    center->declineCallWithMessage(ringing->callID, PHDrivaneDeclineMessage(), done);
  } else if (button == "SendToVoicemail") {
    center->sendCallToVoicemail(ringing->callID, done);
  } else if (button == "EndAndAnswer" || button == "EndHeldAndAnswer") {
    // The first name ends the active calls and the second the held ones; calls in the other state
    // are not ended here.
    const std::int64_t end = button == "EndAndAnswer" ? kActive : kHeld;
    std::vector<std::int64_t> ids;
    for (const auto& c : calls_)
      if (c.status == end) ids.push_back(c.callID);
    // Copied now, because the answer is sent only after the endings, and by then a poll may have
    // replaced the list that ringing points into.
    const std::int64_t answer = ringing->callID;
    // With no call in the state asked for, endCalls() reports true at once and the ringing call is
    // answered straight away. If one ending is refused, the ringing call is not answered and the
    // refusal is reported.
    endCalls(center, ids, [center, answer, done](bool ended) {
      if (!ended) return done(platform::Error::withDescription("com.orvek.dralven", 1, "a call did not end"));
      center->answerCall(answer, done);
    });
  }
}

// Can be called again to change the test for an attached car; the observers are registered only
// the first time, so a change is not handled twice.
void PHDrivaneCallModel::startObservingCallService(std::function<bool()> carAttached) {
  carAttached_ = std::move(carAttached);
  if (observing_) return;
  observing_ = true;
  std::weak_ptr<PHDrivaneCallModel> weak = weak_from_this();
  auto registration = platform::notify::registerDispatch(tel::kCTCallStatusChangeNotification, platform::dispatch::Queue::main(), [weak](int) {
    auto model = weak.lock();
    // A car that is not attached shows no call: nothing is read for it.
    if (model && model->carAttached_ && model->carAttached_()) model->watch();
  });
  // A registration that failed leaves the token as it was, and calls dialled from the car are
  // still followed through the observer below.
  if (registration.ok()) callNotice_ = registration.token;
  // A car dial just placed: its call is read until it is gone.
  dialObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(kPHDrivaneCallPlacedNotification, nullptr,
                                                                              [this](const ui::NSNotification&) { watch(); });
}

// Sends to whichever call shownCall() picks, without asking for its state, so a caller that needs
// an active call checks that first. A refusal is only logged.
void PHDrivaneCallModel::sendTones(const std::string& digits) {
  const PHDrivaneCall* call = shownCall();
  auto center = callCenter();
  if (!call || digits.empty() || !center) return;
  center->sendDTMF(call->callID, digits, [](platform::Status s) {
    if (!s.ok()) PHDefaultLog().error("The car's touch tone was not sent");
  });
}

void PHDrivaneCallModel::playDTMFToneForKey(char key) {
  const PHDrivaneCall* call = shownCall();
  // Only a call that is up takes tones.
  if (!call || call->status != static_cast<std::int64_t>(tel::TUCallStatus::Active)) return;
  transcript(std::string("in-call keypad sends the tone ") + key);
  sendTones(std::string(1, key));
}

namespace {

// The tones of a number after each hard pause (";"), one group a pause: the group's
// digits, "*" and "#" (telephonyd sends nothing else as tones; a soft pause inside a group
// only spaced the digits).
std::vector<std::string> hardPauseGroups(const std::string& handle) {
  // For "555;12,3;;4#" the groups are "123", "" and "4#"; the part before the first ";" is the
  // number itself and is left out.
  std::vector<std::string> groups;
  std::size_t start = handle.find(';');
  while (start != std::string::npos) {
    const std::size_t end = handle.find(';', start + 1);
    std::string group;
    for (char c : handle.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1))
      if ((c >= '0' && c <= '9') || c == '*' || c == '#') group += c;
    // An empty group is kept, so that a group's place in the list always matches the count stored
    // in hardPausesSent_.
    groups.push_back(std::move(group));
    start = end;
  }
  return groups;
}

}  // namespace

// Finds the group to send next for the shown call, or nothing if that call is not active or has no
// more. hardPausesSent_ holds, for each call's id, the index to go on from. With the groups "12",
// "" and "9" and a stored 1, the empty one is skipped and the answer is 2.
std::optional<std::size_t> PHDrivaneCallModel::nextHardPauseGroup() const {
  const PHDrivaneCall* call = shownCall();
  if (!call || call->status != kActive) return std::nullopt;
  const auto groups = hardPauseGroups(call->handle);
  const auto sent = hardPausesSent_.find(call->callID);
  std::size_t next = sent == hardPausesSent_.end() ? 0 : sent->second;
  // An empty group (two hard pauses in a row) has nothing to send.
  while (next < groups.size() && groups[next].empty()) ++next;
  if (next >= groups.size()) return std::nullopt;
  return next;
}

// An empty string means that nothing waits, which the keypad takes as the sign to hide its button.
// The shown call is not null when an index was found, as that came from the same call.
std::string PHDrivaneCallModel::waitingHardPauseDigits() const {
  const auto next = nextHardPauseGroup();
  return next ? hardPauseGroups(shownCall()->handle)[*next] : std::string();
}

void PHDrivaneCallModel::sendHardPauseDigits() {
  const auto next = nextHardPauseGroup();
  if (!next) return;
  const std::string digits = hardPauseGroups(shownCall()->handle)[*next];
  // The group is marked as used before it is sent and without waiting for the answer, so a second
  // press goes on to the next group and does not repeat this one. After group 0 the stored value
  // is 1.
  hardPausesSent_[shownCall()->callID] = *next + 1;
  sendTones(digits);
  // The list of calls is the same as before, so setCalls() would post nothing. This notice makes
  // the keypad's button move on to the next digits or hide.
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kPHDrivaneCallModelChangedNotification);
}

// ---- call rows

namespace {

std::shared_ptr<platform::dispatch::Queue> callContainerReloadQueue() {
  static std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("DVDrivanePhoneCallContainer");
  return queue;
}

constexpr unsigned kRowLayoutOptions = 0x85;       // layout subviews, from the current state, animated content
constexpr unsigned kRowCrossFadeOptions = 0x500084;  // cross-dissolve, animated content, from the current state

}  // namespace

// Only the origin and width of the given frame are used; the height is fixed here and again by a
// constraint.
PHDrivanePhoneCallViewCell::PHDrivanePhoneCallViewCell(ui::CGRect frame) : UIControl({frame.origin, {frame.size.width, kHeight}}) {
  mainLabel = std::make_shared<ui::UILabel>();
  mainLabel->setFont(ui::UIFont::systemFontOfSize(28));
  mainLabel->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingTail);
  subtitleLabel = std::make_shared<ui::UILabel>();
  subtitleLabel->setFont(ui::UIFont::systemFontOfSizeAlternate(16, ui::UIFontWeight::Regular));
  subtitleLabel->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingHead);
  for (auto& label : {mainLabel, subtitleLabel}) {
    label->setTextColor(ui::UIColor::whiteColor());
    label->setBackgroundColor(ui::UIColor::clearColor());
    label->setOpaque(false);
    label->setTextAlignment(ui::NSTextAlignment::Center);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(label);
  }
  setTranslatesAutoresizingMaskIntoConstraints(false);
  std::vector<std::shared_ptr<ui::NSLayoutConstraint>> cs{
      mainLabel->topAnchor().constraintEqualToAnchor(topAnchor()),
      subtitleLabel->topAnchor().constraintEqualToAnchor(mainLabel->bottomAnchor(), 6.5),
      subtitleLabel->widthAnchor().constraintGreaterThanOrEqualToAnchor(mainLabel->widthAnchor()),
      heightAnchor().constraintEqualToConstant(kHeight)};
  for (auto& label : {mainLabel, subtitleLabel}) {
    // Limits at the sides and an exact centre let a label keep its own width while it is short,
    // and cut it only where it would come nearer than 5 points to an edge.
    cs.push_back(label->leftAnchor().constraintGreaterThanOrEqualToAnchor(leftAnchor(), 5));
    cs.push_back(label->rightAnchor().constraintLessThanOrEqualToAnchor(rightAnchor(), -5));
    cs.push_back(label->centerXAnchor().constraintEqualToAnchor(centerXAnchor()));
  }
  ui::NSLayoutConstraint::activateConstraints(cs);
  layoutIfNeeded();
}

void PHDrivanePhoneCallViewCell::setEnabled(bool enabled) {
  UIControl::setEnabled(enabled);
  setDimmed(enabled, false);
}

void PHDrivanePhoneCallViewCell::setDimmed(bool dimmed, bool animated) {
  const double target = dimmed ? 0.5 : 1.0;
  // A row that already has the right alpha starts no fade, so repeated reloads do not make it
  // flicker, and crossFades counts only real changes.
  if (alpha() == target) return;
  if (!animated) return setAlpha(target);
  ++crossFades;
  ui::UIView::transitionWithView(this, static_cast<double>(kAnimationDuration), kRowCrossFadeOptions, [this, target] { setAlpha(target); });
}

// The two labels fade separately, and each new text is set inside its own transition so that the
// old text dissolves into it.
void PHDrivanePhoneCallViewCell::setTitle(const std::string& title, const std::string& subtitle, bool animated) {
  if (!animated) {
    mainLabel->setText(title);
    subtitleLabel->setText(subtitle);
    return;
  }
  ui::UIView::transitionWithView(mainLabel.get(), static_cast<double>(kAnimationDuration), kRowCrossFadeOptions, [this, title] { mainLabel->setText(title); });
  ui::UIView::transitionWithView(subtitleLabel.get(), static_cast<double>(kAnimationDuration), kRowCrossFadeOptions,
                                 [this, subtitle] { subtitleLabel->setText(subtitle); });
}

PHDrivanePhoneCallContainer::PHDrivanePhoneCallContainer(ui::CGRect frame) : UIView(frame) {
  setBackgroundColor(PHDrivaneBackgroundColor());
}

// Clearing the flag turns away row updates and merge endings that are still queued and hold a bare
// pointer to the container.
PHDrivanePhoneCallContainer::~PHDrivanePhoneCallContainer() {
  *alive_ = false;
  dataSource_ = nullptr;
  delegate = nullptr;
}

// The pointer is only borrowed. Its owner must set it back to null before it goes, as the in-call
// screen does in its destructor; reload() returns at once on null.
void PHDrivanePhoneCallContainer::setDataSource(DVDrivanePhoneCallContainerDataSource* dataSource) {
  dataSource_ = dataSource;
  reloadData();
}

void PHDrivanePhoneCallContainer::reloadDataAnimated(bool animated) {
  // Through one serial queue onto the main queue: reloads keep the order they were asked in.
  std::weak_ptr<UIView> weak = weak_from_this();
  // Waits only until the reload is queued on the main queue, not until it has run, so the caller
  // continues while the rows are still the old ones.
  callContainerReloadQueue()->sync([weak, animated] {
    platform::dispatch::Queue::main()->async([weak, animated] {
      if (auto self = std::static_pointer_cast<PHDrivanePhoneCallContainer>(weak.lock())) self->reload(animated);
    });
  });
}

// Brings the number of rows in line first and then queues an update of each row's texts, so
// updateCell() has a row for every index it is given.
void PHDrivanePhoneCallContainer::reload(bool animated) {
  if (!dataSource_) return;
  const std::size_t count = dataSource_->numberOfViewCellsForPhoneCallContainer(*this);
  if (!shouldReloadCellsWithNumberOfCells(count)) return;  // no call: the rows stay as they were
  if (count != visibleCells_.size()) updateNumberOfCells(count, animated);
  // While the rows are merging, mergeVisibleCells() has already given them the first row's texts;
  // an ordinary update would now ask for entries that are no longer there.
  if (shouldMerge_) return;
  for (std::size_t i = 0; i < visibleCells_.size(); ++i) updateCell(i, i, animated);
}

// Too few rows: the missing ones are added and all are laid out again. Too many: they either slide
// together, when a merge was asked for, or the last ones go. From three rows to one without a
// merge, two are taken off the end.
void PHDrivanePhoneCallContainer::updateNumberOfCells(std::size_t count, bool animated) {
  const std::size_t current = visibleCells_.size();
  if (current < count) {
    createVisibleCells(count - current);
    updateLayoutAnimated(animated);
  } else if (shouldMerge_) {
    mergeVisibleCells();
  } else {
    removeVisibleCells(current - count);
    updateLayoutAnimated(animated);
  }
}

// The first number says which row is written and the second which entry it shows. They are equal
// in a reload, while a merge passes 0 as the entry for every row. The row is held weakly, as it
// may have been removed before the update runs.
void PHDrivanePhoneCallContainer::updateCell(std::size_t cell, std::size_t index, bool animated) {
  std::weak_ptr<PHDrivanePhoneCallViewCell> weakCell = visibleCells_[cell];
  std::weak_ptr<bool> alive = alive_;
  platform::dispatch::Queue::main()->async([this, alive, weakCell, index, animated] {
    auto row = weakCell.lock();
    // The alive flag has to be tested first: if the container is gone, reading dataSource_ through
    // this would touch freed memory.
    if (!alive.lock() || !*alive.lock() || !row || !dataSource_) return;
    const auto title = dataSource_->phoneCallContainerTitleForViewCellAtIndex(*this, index);
    const auto subtitle = dataSource_->phoneCallContainerSubtitleForViewCellAtIndex(*this, index);
    if (!title && !subtitle) return;  // nothing to say: the row keeps what it shows
    row->setDimmed(dataSource_->phoneCallContainerCellIsDimmedAtIndex(*this, index), true);
    row->setTitle(title.value_or(""), subtitle.value_or(""), animated);
    row->setAccessibilityIdentifier(dataSource_->phoneCallContainerIdentifierForViewCellAtIndex(*this, index));
  });
}

void PHDrivanePhoneCallContainer::createVisibleCells(std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    auto row = std::make_shared<PHDrivanePhoneCallViewCell>(bounds());
    // The action gets a bare pointer to its row. A shared pointer stored in the row's own action
    // would be a cycle and keep the row alive for good.
    PHDrivanePhoneCallViewCell* raw = row.get();
    row->addTarget(this, [this, raw](ui::UIControl&) { cellTapped(*raw); }, ui::UIControlEventTouchUpInside);
    addSubview(row);
    // The row joins the list before its constraints are made, because addConstraintsForNewCell()
    // looks at the list's size and its first row.
    visibleCells_.push_back(row);
    addConstraintsForNewCell(*row);
  }
}

void PHDrivanePhoneCallContainer::removeVisibleCells(std::size_t count) {
  for (std::size_t k = 0; k < count && !visibleCells_.empty(); ++k) {
    auto row = visibleCells_.back();
    visibleCells_.pop_back();
    removeAllConstraintsForCell(*row);
    // The row is out of the list at once, but its view leaves the screen later; the captured
    // shared pointer keeps it alive until then.
    platform::dispatch::Queue::main()->async([row] { row->removeFromSuperview(); });
  }
}

void PHDrivanePhoneCallContainer::addConstraintsForNewCell(PHDrivanePhoneCallViewCell& cell) {
  // Places the row a sixth of its height below the container's middle: a row 60 high would sit 10
  // points lower.
  addConstraint(cell.centerYAnchor().constraintEqualToAnchor(centerYAnchor(), cell.frame().size.height / 6));
  // A new row first spans the whole container. The two side constraints are kept in the row so
  // that updateAllCellConstraints() can replace exactly these when rows stand side by side.
  cell.containerSpecificLeftConstraint = cell.leftAnchor().constraintEqualToAnchor(leftAnchor());
  cell.containerSpecificRightConstraint = cell.rightAnchor().constraintEqualToAnchor(rightAnchor());
  addConstraint(cell.containerSpecificLeftConstraint);
  addConstraint(cell.containerSpecificRightConstraint);
  // Later rows take the width of the first, which divides the container evenly. The first row is
  // left out, as it would be tied to itself.
  if (visibleCells_.size() >= 2 && visibleCells_.front().get() != &cell)
    addConstraint(cell.widthAnchor().constraintEqualToAnchor(visibleCells_.front()->widthAnchor()));
}

// A neighbour's constraint can name this row as its second item, so both ends are compared. The
// matches are collected before they are removed, so the list is not changed while it is walked.
void PHDrivanePhoneCallContainer::removeAllConstraintsForCell(PHDrivanePhoneCallViewCell& cell) {
  std::vector<std::shared_ptr<ui::NSLayoutConstraint>> gone;
  for (const auto& c : constraints())
    if (c->firstItem() == &cell || c->secondItem() == &cell) gone.push_back(c);
  removeConstraints(gone);
  cell.containerSpecificLeftConstraint.reset();
  cell.containerSpecificRightConstraint.reset();
}

// Lines the rows up from edge to edge. With two rows in a container 400 wide, the first runs from
// the left edge to the second, the second from there to the right edge, and equal widths make them
// 200 each.
void PHDrivanePhoneCallContainer::updateAllCellConstraints() {
  for (std::size_t i = 0; i < visibleCells_.size(); ++i) {
    auto& cell = *visibleCells_[i];
    // The old pair has to go first. Otherwise a row would be told both to reach the container's
    // edge and to stop at its neighbour.
    if (cell.containerSpecificRightConstraint) removeConstraint(cell.containerSpecificRightConstraint);
    if (cell.containerSpecificLeftConstraint) removeConstraint(cell.containerSpecificLeftConstraint);
    // Side by side in order: each row from the one before it to the one after it.
    cell.containerSpecificLeftConstraint = i == 0 ? cell.leftAnchor().constraintEqualToAnchor(leftAnchor())
                                                  : cell.leftAnchor().constraintEqualToAnchor(visibleCells_[i - 1]->rightAnchor());
    cell.containerSpecificRightConstraint = i + 1 == visibleCells_.size() ? cell.rightAnchor().constraintEqualToAnchor(rightAnchor())
                                                                           : cell.rightAnchor().constraintEqualToAnchor(visibleCells_[i + 1]->leftAnchor());
    addConstraint(cell.containerSpecificLeftConstraint);
    addConstraint(cell.containerSpecificRightConstraint);
  }
}

void PHDrivanePhoneCallContainer::updateLayoutAnimated(bool animated) {
  // Settles the rows under the old constraints first, so an animation starts from where they are
  // now and a new row has a frame to start from.
  layoutIfNeeded();
  updateAllCellConstraints();
  setNeedsLayout();
  if (animated) animateLayout({});
  else layoutIfNeeded();
}

void PHDrivanePhoneCallContainer::animateLayout(std::function<void(bool)> completion) {
  ++layoutAnimations_;
  ui::UIView::animateWithDuration(static_cast<double>(PHDrivanePhoneCallViewCell::kAnimationDuration), 0, kRowLayoutOptions,
                                  [this] {
                                    // The layout is done inside the block, because only changes
                                    // made there are animated.
                                    setNeedsLayout();
                                    layoutIfNeeded();
                                  },
                                  std::move(completion));
}

void PHDrivanePhoneCallContainer::mergeVisibleCells() {
  // A reload that comes during the slide gets here again, and the flag keeps it from starting a
  // second one.
  if (merging_) return;
  merging_ = true;
  // Every row shows the first row's texts and slides over it.
  for (std::size_t i = 0; i < visibleCells_.size(); ++i) updateCell(i, 0, true);
  layoutIfNeeded();
  for (auto& cell : visibleCells_) {
    // With only the constraints of a new row, every row is asked to fill the container, so all of
    // them move to the same place.
    removeAllConstraintsForCell(*cell);
    addConstraintsForNewCell(*cell);
  }
  setNeedsLayout();
  std::weak_ptr<bool> alive = alive_;
  animateLayout([this, alive](bool) {
    if (!alive.lock() || !*alive.lock()) return;
    // The flags are cleared only when the slide has ended, so reloads leave the texts alone until
    // then. The rows behind the first are removed here, and the first stays to stand for the
    // conference.
    shouldMerge_ = false;
    merging_ = false;
    while (visibleCells_.size() > 1) {
      auto row = visibleCells_.back();
      visibleCells_.pop_back();
      removeAllConstraintsForCell(*row);
      row->removeFromSuperview();
    }
  });
}

// The index is looked up at the tap, since rows come and go after their action was set. A row that
// is no longer in the list reports nothing.
void PHDrivanePhoneCallContainer::cellTapped(PHDrivanePhoneCallViewCell& cell) {
  for (std::size_t i = 0; i < visibleCells_.size(); ++i)
    if (visibleCells_[i].get() == &cell) {
      if (delegate) delegate->phoneCallContainerPhoneCallViewTappedAtIndex(*this, i);
      return;
    }
}

// ---- in-call screen

PHDrivaneInCallViewController::PHDrivaneInCallViewController(DVAppServices services)
    : services_(std::move(services)), model_(PHDrivaneCallModelForServices(services_)) {
  setTitle("Call");
  token_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(kPHDrivaneCallModelChangedNotification, nullptr,
                                                                        [this](const ui::NSNotification&) { refresh(); });
}

// The observer and both views hold bare pointers to this controller, and a view may live longer
// through another owner, so all of them are cut here. The views are null if loadView() did not
// run.
PHDrivaneInCallViewController::~PHDrivaneInCallViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(token_);
  if (buttonsView) buttonsView->delegate = nullptr;
  if (callContainer) {
    callContainer->delegate = nullptr;
    callContainer->setDataSource(nullptr);
  }
}

void PHDrivaneInCallViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 400, 240});
  root->setBackgroundColor(PHDrivaneBackgroundColor());
  callContainer = std::make_shared<PHDrivanePhoneCallContainer>(ui::CGRect{0, 0, 400, 150});
  callContainer->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  callContainer->delegate = this;
  buttonsView = std::make_shared<PHDrivaneInCallButtonsView>(ui::CGRect{0, 150, 400, 90});
  buttonsView->delegate = this;
  buttonsView->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleTopMargin);
  root->addSubview(callContainer);
  root->addSubview(buttonsView);
  setView(root);
  mode_ = PHDrivaneInCallButtonsMode::None;
  // Fills rows_ before the data source is set, so the reload that follows already finds its
  // entries.
  refresh();
  callContainer->setDataSource(this);
}

std::optional<std::string> PHDrivaneInCallViewController::phoneCallContainerTitleForViewCellAtIndex(PHDrivanePhoneCallContainer&, std::size_t index) {
  // A queued update can ask for a row after the list has become shorter. Without a title and
  // subtitle the container leaves that row as it is.
  return index < rows_.size() ? std::optional<std::string>(rows_[index].title) : std::nullopt;
}

std::optional<std::string> PHDrivaneInCallViewController::phoneCallContainerSubtitleForViewCellAtIndex(PHDrivanePhoneCallContainer&, std::size_t index) {
  return index < rows_.size() ? std::optional<std::string>(rows_[index].subtitle) : std::nullopt;
}

std::string PHDrivaneInCallViewController::phoneCallContainerIdentifierForViewCellAtIndex(PHDrivanePhoneCallContainer&, std::size_t index) {
  return index < rows_.size() ? rows_[index].identifier : std::string();
}

void PHDrivaneInCallViewController::phoneCallContainerPhoneCallViewTappedAtIndex(PHDrivanePhoneCallContainer&, std::size_t index) {
  PHDefaultLog().log("The car's call row %lu was tapped", static_cast<unsigned long>(index));
}

// Rebuilds the screen from the model's list: the rows, the way back from Add Call's keypad, the
// buttons with the transcript line, and last the leaving of the screen when no call is left. Rows
// and buttons are compared with what was shown before, so a notice that changes neither starts no
// animation.
void PHDrivaneInCallViewController::refresh() {
  if (!isViewLoaded() || !callContainer) return;
  const auto& calls = model_->calls();
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> ids;
  bool held = false, active = false;
  for (const auto& c : calls) {
    rows.emplace_back(tel::TUFormatAsYouType(tel::TUDialableCharacters(c.handle), kDialerCountry), statusText(c));
    // The identifier carries the state and so changes with it: a held call to 5551234 is
    // "car.incall.call.5551234.held".
    ids.push_back("car.incall.call." + tel::TUDialableCharacters(c.handle) + "." + statusWord(c));
    held = held || c.status == kHeld;
    active = active || c.status == kActive;
  }
  const auto mode = PHDrivaneButtonsModeForCalls(calls);
  const bool merged = mode == PHDrivaneInCallButtonsMode::Conference;
  std::vector<Row> shown;
  // A conference takes one row whatever its size: a list of three joined calls gives "Conference"
  // with "3 calls" under it.
  if (merged) shown.push_back({"Conference", std::to_string(rows.size()) + " calls", "car.incall.conference"});
  else
    for (std::size_t i = 0; i < rows.size(); ++i) shown.push_back({rows[i].first, rows[i].second, ids[i]});
  // Calls joined into one: the rows slide together rather than the last ones going.
  if (merged && mode_ != PHDrivaneInCallButtonsMode::Conference && callContainer->rowCount() > 1) callContainer->setNeedsMerge();
  const bool changed = shown.size() != rows_.size() ||
                       !std::equal(shown.begin(), shown.end(), rows_.begin(), [](const Row& a, const Row& b) {
                         return a.title == b.title && a.subtitle == b.subtitle && a.identifier == b.identifier;
                       });
  rows_ = std::move(shown);
  // Comes after the new rows are stored and the merge is asked for, because the reload it queues
  // reads both.
  if (changed) callContainer->reloadDataAnimated(true);
  std::string line;
  // Built from the calls and not from the rows shown, so a change inside a conference still makes
  // the line differ from shownRows_ and is written out.
  for (const auto& r : rows) line += (line.empty() ? "" : "; ") + r.first + " " + r.second;
  if (merged) line = "Conference of " + std::to_string(rows.size()) + " calls (" + line + ")";
  const bool heldAndActive = held && active;
  auto& model = *model_;
  const bool muted = model.isMuted();
  // The call placed from Add Call's keypad is up: back to the calls.
  if (auto keypad = addCallKeypad_.lock(); keypad && navigationController() && navigationController()->topViewController() == keypad.get() &&
                                           calls.size() > callsAtAddCall_) {
    // Forgotten before the pop, so the return happens once. If Add Call was tapped with one call
    // in the list, a second one brings the driver back.
    addCallKeypad_.reset();
    navigationController()->popToViewController(this, true);
  }
  const std::int64_t kind = PHDrivaneCallKindForCalls(calls);
  const bool canSend = model.canSendMessage(), toVoicemail = model.canSendToVoicemail();
  // The mode is compared as well as its number, because Calling and Active share one. The number
  // on the view itself catches a buttons view that does not match yet, such as one just made.
  const bool setChanges = mode != mode_ || kind != callKind_ || heldAndActive != heldAndActive_ || canSend != canSendMessage_ ||
                          toVoicemail != sendToVoicemail_ || buttonsView->buttonsMode() != PHDrivaneButtonsModeNumber(mode);
  if (setChanges || line != shownRows_ || muted != muted_) {
    // Stored before the buttons are touched, because the buttons view has this controller as its
    // delegate and isKeypadAllowed() answers from mode_.
    mode_ = mode;
    callKind_ = kind;
    shownRows_ = line;
    heldAndActive_ = heldAndActive;
    canSendMessage_ = canSend;
    sendToVoicemail_ = toVoicemail;
    muted_ = muted;
    // Another set slides in; the same set takes the calls' states.
    if (setChanges) buttonsView->setButtonsMode(PHDrivaneButtonsModeNumber(mode), true);
    else buttonsView->updateButtonsForCallModelState();
    buttonsView->setMuted(muted);
    std::string buttons;
    for (const auto& b : buttonsView->buttonsArray()) {
      const std::string name = PHDrivaneInCallButtonName(b->inCallButtonType());
      buttons += (buttons.empty() ? "" : ", ") + PHDrivaneButtonTitle(name) + (name == "Mute" && muted ? " (on)" : "");
    }
    transcript("in-call rows: " + (line.empty() ? std::string("none") : line) + " | buttons: " + (buttons.empty() ? "none" : buttons));
  }
  // The screen, and its keypad over it, stay only while a call is there to show.
  if (mode == PHDrivaneInCallButtonsMode::None && navigationController()) {
    auto* nav = navigationController();
    const auto& stack = nav->viewControllers();
    // Starts at 1, since the bottom screen has nothing below it to go back to. Going to the one
    // below this screen takes away a keypad on top of it as well.
    for (std::size_t i = 1; i < stack.size(); ++i) {
      if (stack[i].get() != this) continue;
      nav->popToViewController(stack[i - 1].get(), true);
      // The pop changes the stack that this loop walks, so the loop must not go on.
      break;
    }
  }
}

bool PHDrivaneInCallViewController::isMuted() { return model_->isMuted(); }

bool PHDrivaneInCallViewController::isKeypadAllowed() {
  // A call still being placed takes no tones and no second call yet.
  return mode_ != PHDrivaneInCallButtonsMode::Calling;
}

bool PHDrivaneInCallViewController::canSendMessage() { return model_->canSendMessage(); }

bool PHDrivaneInCallViewController::isMergeCallsAllowed() { return model_->canSwapOrMerge(); }

bool PHDrivaneInCallViewController::shouldShowSendToVoicemail() { return model_->canSendToVoicemail(); }

void PHDrivaneInCallViewController::inCallButtonWasTapped(PHDrivaneInCallButton& button) {
  const std::string name = PHDrivaneInCallButtonName(button.inCallButtonType());
  if (!name.empty()) buttonTapped(name);
}

// Handles the buttons that open another screen, end the shown call or clear the list of calls, and
// passes every other name on to the model.
void PHDrivaneInCallViewController::buttonTapped(const std::string& name) {
  if (name == "End") {
    model_->endShownCall();
  } else if (name == "Keypad") {
    // Built from the same services, so the keypad shares this screen's model when the services
    // hold one.
    if (navigationController()) navigationController()->pushViewController(std::make_shared<PHDrivaneInCallKeypadViewController>(services_), true);
  } else if (name == "AddCall") {
    // Another call from the car's keypad; telephonyd holds this one when it is placed.
    auto keypad = ui::viewControllerFromClassName("PHDrivaneDialerViewController");
    if (!keypad || !navigationController()) return;
    addCallKeypad_ = keypad;
    // refresh() compares the number of calls with this one to see that the new call has come up.
    callsAtAddCall_ = model_->calls().size();
    navigationController()->pushViewController(keypad, true);
  } else if (name == "Cancel") {
    // Clears the failure from the list. The empty list gives the mode None, and refresh() then
    // leaves the screen.
    model_->setCalls({});
  } else if (name == "CallBack") {
    const PHDrivaneCall* failed = model_->calls().empty() ? nullptr : &model_->calls().front();
    // The number is copied before the list is cleared, because failed points into that list.
    const std::string number = failed ? failed->handle : std::string();
    model_->setCalls({});
    if (!number.empty()) PHDrivaneDial(number, "in-call Call Back");
  } else {
    model_->perform(name);
  }
}

// The red key declines a ringing call first, even with another call in progress, and ends the
// shown call only when none is ringing. The green key acts only on a ringing call.
void PHDrivaneInCallViewController::hardwareControlEventNotification(const ui::NSNotification& n) {
  if (!shouldRespondToHardwareControlEvent()) return;
  const std::string key = n.userInfo.get(kPHDrivaneHardwareControlButtonNameKey).stringValue();
  auto& model = *model_;
  if (key == kPHDrivaneHardwareControlButtonRedTelephone) {
    if (model.ringingCall()) model.perform("Decline");
    else model.endShownCall();
  } else if (key == kPHDrivaneHardwareControlButtonGreenTelephone && model.ringingCall()) {
    model.perform("HoldAndAnswer");
  }
}

// ---- in-call keypad

PHDrivaneInCallKeypadViewController::PHDrivaneInCallKeypadViewController(DVAppServices services)
    : services_(std::move(services)), model_(PHDrivaneCallModelForServices(services_)) {
  setTitle("Keypad");
  device_ = ui::CarDevice::current();
  if (device_) {
    std::weak_ptr<bool> alive = alive_;
    // The observer only passes the change on. The limit is read afresh on the main queue, so of
    // several queued changes the latest state counts, and the expired flag stops one that comes
    // after the controller has gone.
    deviceToken_ = device_->observeLimitedUIChanges([this, alive] {
      platform::dispatch::Queue::main()->async([this, alive] {
        if (!alive.expired()) setLimitedSoftPhoneKeypad(PHDrivaneUtilities::shouldLimitKeypadAccess());
      });
    });
  }
}

PHDrivaneInCallKeypadViewController::~PHDrivaneInCallKeypadViewController() {
  *alive_ = false;
  if (device_) device_->removeObserver(deviceToken_);
  // The observer is registered in loadView(), so a controller whose view was not loaded has none
  // to remove.
  if (callsToken_) ui::NSNotificationCenter::defaultCenter().removeObserver(callsToken_);
}

PHDrivaneInCallHardPauseButton::PHDrivaneInCallHardPauseButton() : ui::UIButton(ui::UIButtonType::Custom, {0, 0, 107, 28}) {
  layer().cornerRadius = 3;
  setClipsToBounds(true);
  setBackgroundColor(PHDrivaneBarColor());
  setTitle(DVLocalizedString("DRIVANE_HARD_PAUSE_DEFAULT_TITLE", "PHDrivane", "Send Tones"), ui::UIControlStateNormal);
  setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
  setTitleColor(ui::UIColor::lightGrayColor(), ui::UIControlStateDisabled);
  // The pressed title takes the bar's colour because setHighlighted() paints the background in the
  // focus colour at the same time.
  setTitleColor(PHDrivaneBarColor(), ui::UIControlStateHighlighted);
  titleEdgeInsets = {0, 14, 0, 14};
  titleLabel().setFont(ui::UIFont::systemFontOfSize(17));
  titleLabel().setTextAlignment(ui::NSTextAlignment::Center);
  titleLabel().setLineBreakMode(ui::NSLineBreakMode::ByTruncatingTail);
  titleLabel().setNumberOfLines(1);
  addTarget(this, [this](ui::UIControl&) {
    if (auto delegate = delegate_.lock()) delegate->hardPauseButtonDidSendHardPauseDigits(*this);
  }, ui::UIControlEventTouchUpInside);
}

// A hidden button is disabled too. The delegate is told on every call, also when nothing changed,
// which is why updateHardPauseButton() compares before it calls this.
void PHDrivaneInCallHardPauseButton::setHidden(bool hidden) {
  setEnabled(!hidden);
  ui::UIButton::setHidden(hidden);
  if (auto delegate = delegate_.lock()) delegate->hardPauseButtonDidChangeVisibility(*this);
}

void PHDrivaneInCallHardPauseButton::setHighlighted(bool highlighted) {
  setBackgroundColor(highlighted ? PHDrivaneFocusColor() : PHDrivaneBarColor());
  ui::UIButton::setHighlighted(highlighted);
}

void PHDrivaneInCallKeypadViewController::updateHardPauseButton() {
  if (!hardPauseButton) return;
  const std::string digits = model_->waitingHardPauseDigits();
  // The digits become the title before the button is shown, so it does not appear with its default
  // title. When nothing waits, the title stays as it was on the hidden button.
  if (!digits.empty()) hardPauseButton->setTitle(digits, ui::UIControlStateNormal);
  if (hardPauseButton->isHidden() != digits.empty()) hardPauseButton->setHidden(digits.empty());
}

void PHDrivaneInCallKeypadViewController::hardPauseButtonDidSendHardPauseDigits(PHDrivaneInCallHardPauseButton&) {
  if (limited_) return;
  // Asked for again at the tap, since the call may have ended or been held after the title was
  // set.
  const std::string digits = model_->waitingHardPauseDigits();
  if (digits.empty()) return;
  // The transcript gets only the number of digits, not the digits themselves.
  transcript("in-call keypad sends the " + std::to_string(digits.size()) + " digits waiting after a hard pause");
  model_->sendHardPauseDigits();
}

void PHDrivaneInCallKeypadViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 400, 240});
  root->setBackgroundColor(PHDrivaneBackgroundColor());
  // The keypad itself: a dialer of type 2, whose view fills the screen under the bar's
  // buttons, its display in the bar between them.
  dialerController = std::make_shared<DialerController>(kDialerTypeDrivaneInCall, services_);
  addChildViewController(dialerController);
  auto& dialer = dialerController->view();
  dialer->setFrame(root->bounds());
  dialer->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  root->addSubview(dialer);
  if (auto* view = dynamic_cast<PHDrivaneInCallDialerView*>(dialerController->dialerView())) {
    display = std::dynamic_pointer_cast<PHDrivaneInCallDialerLCDView>(view->lcdViewAsView());
    display->setUserInteractionEnabled(false);
  }
  fakeNavigationBar = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 400, 44});
  fakeNavigationBar->setBackgroundColor(PHDrivaneBarColor());
  fakeNavigationBar->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleBottomMargin);
  root->addSubview(fakeNavigationBar);
  // The bar goes behind the dialer's view, whose display would otherwise be covered by it.
  root->sendSubviewToBack(fakeNavigationBar.get());
  backButton = barButton(DVLocalizedString("BACK", "PHDrivane", "Back"), "car.incallkeypad.back", PHDrivaneBarColor());
  backButton->setTitleColor(PHDrivaneFocusColor(), ui::UIControlStateNormal);
  backButton->setFrame({8, 4, 80, 36});
  backButton->addTarget(this, [this](ui::UIControl&) {
    if (navigationController()) navigationController()->popViewControllerAnimated(true);
  }, ui::UIControlEventTouchUpInside);
  endButton = barButton(DVLocalizedString("END", "PHDrivane", "End"), "car.incallkeypad.end", kRed);
  endButton->setFrame({312, 4, 80, 36});
  // The flexible left margin keeps End at the right edge as the view widens: 400 - 312 - 80 leaves
  // 8 points beside it.
  endButton->setAutoresizingMask(ui::UIViewAutoresizingFlexibleLeftMargin);
  endButton->addTarget(this, [this](ui::UIControl&) { model_->endShownCall(); }, ui::UIControlEventTouchUpInside);
  // Above the dialer's view, which would take their touches otherwise.
  root->addSubview(backButton);
  root->addSubview(endButton);
  hardPauseButton = std::make_shared<PHDrivaneInCallHardPauseButton>();
  hardPauseButton->setFrame({8, 52, 80, 28});
  hardPauseButton->setAccessibilityIdentifier("car.incallkeypad.hardpause");
  // The pointer to this controller exists only once a shared pointer owns it, so the delegate
  // could not be set from the constructor.
  hardPauseButton->setDelegate(std::dynamic_pointer_cast<PHDrivaneHardPauseButtonDelegate>(weak_from_this().lock()));
  hardPauseButton->setHidden(true);
  root->addSubview(hardPauseButton);
  setView(root);
  callsToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(kPHDrivaneCallModelChangedNotification, nullptr,
                                                                             [this](const ui::NSNotification&) { updateHardPauseButton(); });
  // The observer hears only of later changes, so digits that are already waiting are picked up
  // here.
  updateHardPauseButton();
}

void PHDrivaneInCallKeypadViewController::viewWillAppear(bool animated) {
  PHDrivaneGenericViewController::viewWillAppear(animated);
  // Read again each time the keypad appears, by which time the view is loaded and the banner can
  // be placed.
  setLimitedSoftPhoneKeypad(PHDrivaneUtilities::shouldLimitKeypadAccess());
}

// The flag is stored even before the view is loaded, so keys are refused from then on. The banner
// may therefore still be due in a later call that brings no change, which is why the branches test
// for the banner and not for changed.
void PHDrivaneInCallKeypadViewController::setLimitedSoftPhoneKeypad(bool limited) {
  const bool changed = limited != limited_;
  limited_ = limited;
  if (!isViewLoaded()) return;
  auto& dialer = dialerController->view();
  if (limited && !limitedBanner) {
    // Below the bar: Back and End stay usable.
    const ui::CGRect b = view()->bounds();
    limitedBanner = std::make_shared<PHDrivaneNoContentBannerView>(ui::CGRect{b.origin.x, b.origin.y + 44, b.size.width, b.size.height - 44});
    limitedBanner->titleLabel->setText(DVLocalizedString("KEYPAD_ACCESS_IS_LIMITED", "PHDrivane", "Keypad Access Is Limited"));
    limitedBanner->setBackgroundColor(PHDrivaneBackgroundColor());
    limitedBanner->setAlpha(0.95);
    limitedBanner->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
    limitedBanner->setAccessibilityIdentifier("car.incallkeypad.limited");
    dialer->setUserInteractionEnabled(false);
    view()->addSubview(limitedBanner);
    // The knob's focus goes to End, the banner's pad being out of reach.
    if (auto* window = dynamic_cast<ui::CarWindow*>(view()->window())) window->focusView(endButton.get());
  } else if (!limited && limitedBanner) {
    limitedBanner->removeFromSuperview();
    // Without a banner the next limit builds a new one, sized to the view as it is then.
    limitedBanner.reset();
    dialer->setUserInteractionEnabled(true);
  }
  // Written only on a real change, though each appearance of the keypad comes through here.
  if (changed) transcript(std::string("in-call keypad ") + (limited ? "limited while the car moves" : "open again"));
}

// Enters a key by name the way the pad itself would, through the dialer controller. While the
// keypad is limited, or before its view is loaded, the key is dropped.
void PHDrivaneInCallKeypadViewController::keyPressed(const std::string& key) {
  if (limited_ || !dialerController) return;
  auto* pad = dialerController->dialerView() ? dialerController->dialerView()->phonePad() : nullptr;
  if (pad) dialerController->phonePadAppendString(*pad, key);
}

void PHDrivaneInCallKeypadViewController::hardwareControlEventNotification(const ui::NSNotification& n) {
  PHDefaultLog().log("PHDrivaneInCallKeypadViewController received hardware control event notification: %@", n.name);
  if (!shouldRespondToHardwareControlEvent()) return;
  // Only the car's keypad keys are handled here; any other hardware key is passed over.
  if (n.userInfo.get(kPHDrivaneHardwareControlButtonNameKey).stringValue() != kPHDrivaneHardwareControlButtonKeypad) return;
  // The car's own keypad plays its tones itself: here it only shows.
  if (dialerController) dialerController->performCharacterAddAction(n.userInfo.get(kPHDrivaneHardwareControlKeypadValueKey).stringValue());
}

}  // namespace dralven
