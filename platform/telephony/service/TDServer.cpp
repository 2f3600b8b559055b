/*
 * Runs the phone's calls: it dials, answers, holds, merges and ends them over one line-based
 * network link, and keeps their history. Requests from IPC clients move onto one serial queue,
 * which the link and the baseband manager are given as well, and change calls_ there. Changes to a
 * call's state are written to a calls-in-progress file and then announced by notification, so a
 * later run can end what an earlier one left. An ended call passes from calls_ to unrecorded_ and
 * stays there until the history has taken its row. The link pointer alone has its own lock,
 * writeLock_. start() deals with the last run's calls before it opens the service to clients.
 */
#include "platform/telephony/service/TDServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/RunClock.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PostedState.h"
#include "platform/telephony/CTCallCenter.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/CTTelephonyCenter.h"
#include "platform/telephony/CarrierLine.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/TUPhoneNumber.h"

namespace platform::telephony {

using TDLine = carrier::CarrierLine;

namespace {

log::Logger& serverLog() { return log::Logger::get("com.orvek.telephonyd", "calls"); }

Error serviceError(std::int64_t code, const std::string& text) {
  return Error::withDescription(kTUCallServiceErrorDomain, code, text);
}

// The call history's stamps are read by the apps: on the run's clock when there is one.
double now() { return platform::runClockNow(); }

// The check is on unsigned bytes, so those from 0x80 up, as in UTF-8 names, pass. Tab, carriage
// return and delete do not.
bool printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

// The form a call has in the calls-in-progress file; endDanglingCalls() reads these keys back.
// Mute is left out because it belongs to the server as a whole, not to one call. The country is
// added so that the history row can still carry it after a restart.
Dictionary TDCall::dictionary() const {
  Dictionary d = TUCall::dictionary();
  d.erase("muted");
  d.set("isoCountryCode", Value(isoCountryCode));
  return d;
}

// The form a client sees. Copying into a TUCall leaves the country behind, and the server's one
// mute flag is filled in, so every call in a list shows the same value.
TUCall TDCall::record(bool muted) const {
  TUCall r = *this;
  r.muted = muted;
  return r;
}

TDServer::Environment TDServer::Environment::production() {
  return {files::devicePath(kCHCallHistoryPath), files::devicePath(kTUCallsInProgressPath)};
}

std::shared_ptr<TDServer> TDServer::create(Environment environment) {
  return std::make_shared<TDServer>(Private{}, std::move(environment));
}

TDServer::TDServer(Private, Environment environment)
    : historyPath_(std::move(environment.historyPath)),
      callsPath_(std::move(environment.callsPath)),
      queue_(dispatch::Queue::serial("com.orvek.telephonyd.work")) {}

TDServer::~TDServer() { stop(); }

// Also run by the destructor, so it must bear a second call, which finds link_ empty. The link is
// moved out under the lock but stopped after it is released, so that networkClosed(), which takes
// the same lock, is not kept waiting by the stop.
void TDServer::stop() {
  stopping_ = true;
  std::shared_ptr<CarrierLink> link;
  {
    std::lock_guard guard(writeLock_);
    link = std::move(link_);
  }
  if (link) link->stop();
}

Status TDServer::start() {
  serverLog().log("telephonyd launched");
  // Done synchronously before the listener exists: no client can dial or list calls until the last
  // run's calls are settled and nextCallID_ is restored. A history that does not open is logged
  // and does not stop the start, since ended calls can wait in unrecorded_.
  queue_->sync([this] {
    if (auto opened = history(); !opened.ok())
      serverLog().error("The call history is not served: %{public}@", opened.error());
    endDanglingCalls();
  });
  listener_ = ipc::Listener::create(kTUCallServiceName);
  listener_->setDelegate(weak_from_this());
  // Without the service name there is no point in going on, so the baseband manager is not made
  // and the error goes back to the caller.
  if (auto owned = listener_->resumeOwningName(); !owned) return owned;
  std::weak_ptr<TDServer> weak = weak_from_this();
  // The manager is given this server's own queue, so its state and the server's are worked on in
  // turn. The server is captured weakly because it owns the manager. Each line brings the link up
  // first if it is down, and false tells the manager that the modem cannot be reached.
  baseband_ = TDBaseband::create(queue_, [weak](const std::string& line) {
    auto self = weak.lock();
    return self && self->ensureNetwork() && self->sendLine(line);
  });
  return baseband_->start();
}

// Opens the history on first need and returns the open store afterwards. After a failed open
// history_ stays empty, so each later call tries again. On a fresh open the calls waiting in
// unrecorded_ are written at once. That step may itself close the store when it proves damaged,
// which is why history_ is checked again before it is handed out.
Result<CHCallHistoryStore*> TDServer::history() {
  if (history_) return history_.get();
  auto opened = CHCallHistoryStore::open(historyPath_);
  if (!opened.ok()) return opened.error();
  history_ = std::move(*opened);
  // The calls that ended while the history could not take them go in first.
  if (auto recorded = recordEndedCalls(); !recorded && !history_) return recorded.error();
  // A write that failed without closing the store still ends here: the store can be read while the
  // calls it did not take wait for the retry.
  return history_.get();
}

bool TDServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  Service::exportOn(*connection, makeService(weak_from_this()));
  connection->resume();
  return true;
}

// ---- Calls in progress, on disk -----------------------------------------------------------

Status TDServer::saveCalls() {
  // The file exists to describe calls that are live or not yet in the history. With neither, it is
  // removed, so the next start finds nothing to end. savedCalls_ is forgotten with it, or a later
  // identical list could pass for already written.
  if (calls_.empty() && unrecorded_.empty()) {
    savedCalls_.reset();
    if (files::fileExists(callsPath_)) return files::removeItem(callsPath_);
    return platform::ok();
  }
  // Ended calls awaiting their row go in beside the live ones. Their status is Disconnected, and
  // by that the next start knows to record them without ending them on the network.
  Array list;
  for (const TDCall& call : unrecorded_) list.push_back(Value(call.dictionary()));
  for (const auto& [id, call] : calls_) list.push_back(Value(call.dictionary()));
  auto data = plist::encode(Value(Dictionary{{"calls", Value(list)}, {"nextCallID", Value(nextCallID_)}}),
                            plist::Format::Binary);
  if (!data.ok()) return data.error();
  // The numbers in progress are the user's alone, as the history is.
  // The same calls as the file holds already (an ended call, once its row is in the history,
  // before the file goes): flushing them again would keep nothing more.
  if (savedCalls_ && *savedCalls_ == *data && files::fileExists(callsPath_)) return platform::ok();
  // Forgotten before the write and set again after it succeeds. If the write fails, the next save
  // cannot mistake the old copy for what the file holds.
  savedCalls_.reset();
  if (auto made = files::createPrivateDirectory(callsPath_.parent_path()); !made) return made;
  auto written = files::writeAtomically(callsPath_, *data, files::DataProtection::None);
  if (written) savedCalls_ = std::move(*data);
  return written;
}

// Settles what the last run left in the calls file. Calls already ended are passed to the history,
// the others are ended on the network first, and then the file and the call count are brought up
// to date. It runs once, at start, before clients can connect.
void TDServer::endDanglingCalls() {
  // A run killed after its last call's file went but before the count did left a count of
  // calls that are gone: the count is set from what this run holds whatever the file said,
  // and only a count that was wrong is told (a start is no change of any call).
  const auto correctCount = [this] {
    if (saveCallCount()) notify::post(kCTCallStatusChangeNotification);
  };
  if (!files::fileExists(callsPath_)) {
    correctCount();
    return;
  }
  auto bytes = files::readFile(callsPath_);
  auto decoded = bytes.ok() ? plist::decode(*bytes) : Result<Value>(bytes.error());
  // An unreadable file is moved aside instead of being read again at each start. No call can be
  // taken from it, so the count alone is put right.
  if (!decoded.ok() || !decoded->isDictionary()) {
    auto aside = files::setAsideDamagedFile(callsPath_);
    serverLog().error("The calls left in progress do not read; set aside at %{public}@",
                      aside.ok() ? aside->string() : callsPath_.string());
    correctCount();
    return;
  }
  const Dictionary& saved = *decoded->asDictionary();
  // Numbering goes on from the saved value, so a client that still holds an old identifier does
  // not hit a new call. A zero or negative value is raised to 1, as clients' identifiers must be
  // positive.
  nextCallID_ = std::max<std::int64_t>(1, saved["nextCallID"].int64Value());
  std::vector<TDCall> dangling;
  if (const Array* list = saved["calls"].asArray()) {
    for (const Value& v : *list) {
      const Dictionary* d = v.asDictionary();
      // The unique identifier is the name the network and the history know the call by. An entry
      // without it can be neither ended nor recorded and is passed over.
      if (!d || !(*d)["uniqueID"].isString()) continue;
      TDCall c;
      c.callID = (*d)["callID"].int64Value();
      c.uniqueID = (*d)["uniqueID"].stringValue();
      c.handle = (*d)["handle"].stringValue();
      c.provider = (*d)["provider"].stringValue();
      c.status = static_cast<TUCallStatus>((*d)["status"].int64Value());
      c.originated = (*d)["originated"].boolValue();
      c.date = (*d)["date"].asDouble().value_or(0);
      c.connected = (*d)["connected"].asDouble().value_or(0);
      c.ended = (*d)["ended"].asDouble().value_or(0);
      c.disconnectReason = (*d)["disconnectReason"].int64Value();
      c.blocked = (*d)["blocked"].boolValue();
      c.networkName = (*d)["networkName"].stringValue();
      c.ttyType = (*d)["ttyType"].int64Value();
      // Whatever is not the video type is read as audio, so an odd value in the file does not
      // reach the history.
      c.mediaType = (*d)["mediaType"].int64Value(kCHMediaTypeAudio) == kCHMediaTypeVideo ? kCHMediaTypeVideo : kCHMediaTypeAudio;
      c.bytesOfDataUsed = std::max<std::int64_t>(0, (*d)["bytesOfDataUsed"].int64Value());
      c.conference = (*d)["conference"].int64Value();
      c.isoCountryCode = (*d)["isoCountryCode"].stringValue();
      dangling.push_back(std::move(c));
    }
  }
  // The link is brought up once for all of them. If that fails the calls are still finished here,
  // since they cannot be carried on by this run.
  if (!dangling.empty() && !ensureNetwork()) serverLog().error("The network cannot be told of the calls left in progress");
  for (TDCall& c : dangling) {
    // This call's end was already saved, so the network is not told again. Its row may have been
    // written too, just before the last run stopped; addCall() then reports that it was there
    // already.
    if (c.status == TUCallStatus::Disconnected) {
      serverLog().log("Recording call %lld, which ended as the last run stopped", static_cast<long long>(c.callID));
      // Copied out first, so that the value does not depend on whether the argument or the move of
      // c is evaluated first.
      const std::int64_t reason = c.disconnectReason;
      finish(std::move(c), reason);
      continue;
    }
    serverLog().log("Ending call %lld, left in progress by the last run", static_cast<long long>(c.callID));
    sendLine(carrier::compose(TDLine::kEnd, {c.uniqueID}));
    finish(std::move(c), kTUDisconnectServiceRestart);
  }
  // Everything has been through finish(), so the file is now either removed or rewritten with the
  // calls the history did not take.
  calls_.clear();
  if (auto saved2 = saveCalls(); !saved2) serverLog().error("The calls in progress were not cleared: %{public}@", saved2.error());
  // The count the last run left counted calls that are gone now.
  postCallChange();
}

// ---- Dialling and ending --------------------------------------------------------------------

void TDServer::dial(const TUDialRequest& dialRequest, std::function<void(Result<std::int64_t>)> answer, int attempt) {
  // Places a call and gives its identifier to answer, or an error. Every path calls answer once; a
  // voicemail call that waits for registration hands it on to the next attempt. The checks come
  // first, then the hold of the current call, then the record on disk, and the DIAL line goes out
  // last.
  auto request = dialRequest.read();
  if (!request.ok()) {
    serverLog().error("A dial request is refused: %{public}@", request.error().description());
    return answer(serviceError(kTUErrorInvalidRequest, request.error().description()));
  }
  std::string number = request->handle.value;
  // The client does not supply this number: it is the one from the last registration, and it is
  // empty until the network has registered the phone.
  if (request->dialType == TUDialType::Voicemail) {
    number = registration_.voicemailNumber;
    // The network's registration comes a moment after the link: a voicemail call made
    // before it waits for it, briefly.
    if (number.empty() && ensureNetwork() && attempt < 20) {
      // Up to 20 tries at 0.1 s make about 2 s of waiting, without blocking the queue, so the
      // registration line can be handled in between. Each try starts from the request again and
      // passes attempt + 1.
      queue_->after(0.1, [self = shared_from_this(), dialRequest, answer, attempt] {
        self->dial(dialRequest, answer, attempt + 1);
      });
      return;
    }
    if (number.empty()) {
      serverLog().error("A voicemail call has no voicemail number from the network");
      return answer(serviceError(kTUErrorNoNetwork, "The network gave no voicemail number"));
    }
  }
  (void)UserDefaults::shared().synchronize(kCTSettingsDomain);
  // The setting is read afresh for each call, since another process changes it. An emergency call
  // goes out all the same.
  if (UserDefaults::shared().copyAppValue(kTUAirplaneModeKey, kCTSettingsDomain).boolValue() &&
      request->dialType != TUDialType::Emergency) {
    serverLog().error("A call is not placed: the phone is in airplane mode");
    return answer(serviceError(kTUErrorNoNetwork, "The phone is in airplane mode"));
  }
  // Such codes have their own request, which pairs them with the SIM's answer. Dialled as a
  // number, a code would be recorded as a call.
  if (TUIsSIMServiceCode(number)) {
    return answer(serviceError(kTUErrorInvalidRequest, "A SIM service code is sent as a service code, not dialled"));
  }
  if (!ensureNetwork()) {
    serverLog().error("A call is not placed: the network cannot be reached");
    return answer(serviceError(kTUErrorNoNetwork, "The network cannot be reached"));
  }
  // The conversation in progress waits on hold while the new call is placed; the one write
  // below records both.
  if (!moveCalls(callsWithStatus(TUCallStatus::Active), TUCallStatus::Held))
    serverLog().error("The call in progress could not be held for the new one");
  // The call has two names. callID is the number clients use with this server; uniqueID is what
  // the network lines carry and what the history row is keyed on.
  TDCall call;
  call.callID = nextCallID_++;
  call.uniqueID = Uuid::random().string();
  call.handle = number;
  call.provider = request->provider;
  // The kind of call asked for is the kind recorded.
  call.mediaType = request->video ? kCHMediaTypeVideo : kCHMediaTypeAudio;
  call.ttyType = request->ttyType == kTUDialRequestTTYTypeDirect  ? kCHTTYTypeDirect
                 : request->ttyType == kTUDialRequestTTYTypeRelay ? kCHTTYTypeRelay
                                                                  : kCHTTYTypeNone;
  call.date = now();
  // The serving network's country at this moment is stamped on the call, so a later COUNTRY line
  // does not change how its number is read.
  call.isoCountryCode = networkCountry_;
  calls_[call.callID] = call;
  // Saved before the network hears of the call. If this process is killed after DIAL went out, the
  // next start finds the call in the file and ends it. When the save fails, nothing is sent and
  // the call is forgotten.
  if (auto saved = saveCalls(); !saved) {
    calls_.erase(call.callID);
    serverLog().error("A call is not placed: it could not be recorded in progress: %{public}@", saved.error());
    return answer(serviceError(kTUErrorHistory, "The call could not be recorded in progress"));
  }
  serverLog().log("Placing call %lld to %@ (%{public}@)", static_cast<long long>(call.callID), number,
                  request->description());
  // The network never took the call, so it leaves calls_ and the file again, without a row in the
  // history.
  if (!sendLine(carrier::compose(TDLine::kDial, {call.uniqueID, number}))) {
    calls_.erase(call.callID);
    (void)saveCalls();
    return answer(serviceError(kTUErrorNoNetwork, "The network link went down"));
  }
  // The client is given the identifier before the change is announced, and before the wait for the
  // network starts.
  answer(call.callID);
  postCallChange();
  std::weak_ptr<TDServer> weak = weak_from_this();
  // The timer carries both identifiers, so that it can recognise exactly this call when it fires.
  // It holds the server weakly and does not keep it alive for the length of the timeout.
  queue_->after(kTDDialTimeout, [weak, callID = call.callID, uniqueID = call.uniqueID] {
    if (auto self = weak.lock()) self->dialTimedOut(callID, uniqueID);
  });
}

// Acts only if the same call is still in Sending. A call that was answered or ended in the
// meantime is left alone. Otherwise it is ended as failed, and the network is told in case it is
// still trying.
void TDServer::dialTimedOut(std::int64_t callID, const std::string& uniqueID) {
  auto found = calls_.find(callID);
  if (found == calls_.end() || found->second.uniqueID != uniqueID || found->second.status != TUCallStatus::Sending) return;
  serverLog().error("Call %lld had no answer from the network in %{public}d s and is given up", static_cast<long long>(callID),
                    static_cast<int>(kTDDialTimeout));
  (void)endCall(callID, kTUDisconnectFailed, true);
}

// The one way a call in progress ends, whoever ends it. tellNetwork is false when the network
// itself reported the end or has already been told by another line. An unknown identifier is an
// error and changes nothing.
Status TDServer::endCall(std::int64_t callID, std::int64_t reason, bool tellNetwork) {
  auto found = calls_.find(callID);
  if (found == calls_.end()) return serviceError(kTUErrorUnknownCall, "No call " + std::to_string(callID) + " is in progress");
  // Recorded as ended first: a telephonyd killed from here on ends it at its next start
  // without telling the network again.
  found->second.status = TUCallStatus::Disconnected;
  found->second.disconnectReason = reason;
  found->second.ended = now();
  if (auto saved = saveCalls(); !saved) serverLog().error("The call's end was not recorded: %{public}@", saved.error());
  // A copy, because the entry must stay in calls_ while finish() runs. finish() can rewrite the
  // file, and at each such save the call is then still in calls_, in unrecorded_ or in the
  // history, so a kill in between does not lose it.
  TDCall call = found->second;
  if (tellNetwork) sendLine(carrier::compose(TDLine::kEnd, {call.uniqueID}));
  finish(std::move(call), reason);
  calls_.erase(callID);
  // A conference left with one member is that call alone again.
  std::map<std::int64_t, int> members;
  // Members are counted first and cleared in a second pass. From a conference of three, one
  // leaving keeps two together; when another leaves, the last has a count of 1 and its conference
  // number goes to 0.
  for (const auto& [id, c] : calls_)
    if (c.conference) ++members[c.conference];
  for (auto& [id, c] : calls_)
    if (c.conference && members[c.conference] < 2) c.conference = 0;
  // Mute ends with the last call, so the next call starts with the microphone open.
  if (calls_.empty()) muted_ = false;
  // The second save: the call has left calls_, so the file now holds it only if the history did
  // not take it. With nothing left the file goes.
  if (auto saved = saveCalls(); !saved) serverLog().error("The calls in progress were not rewritten: %{public}@", saved.error());
  postCallChange();
  return platform::ok();
}

// ---- More than one call --------------------------------------------------------------------

std::vector<TDCall*> TDServer::callsWithStatus(TUCallStatus status) {
  std::vector<TDCall*> out;
  for (auto& [id, call] : calls_)
    if (call.status == status) out.push_back(&call);
  return out;
}

// A call outside a conference is a group of one, so callers need no special case. For a conference
// the result includes the call itself and leaves out members that have ended.
std::vector<TDCall*> TDServer::conferenceOf(TDCall& call) {
  if (!call.conference) return {&call};
  std::vector<TDCall*> out;
  for (auto& [id, c] : calls_)
    if (c.conference == call.conference && c.status != TUCallStatus::Disconnected) out.push_back(&c);
  return out;
}

// Sends HOLD or RESUME for each call and changes its status only once the line has gone. It stops
// at the first failure: with A and B to hold and the link lost at B, A stays marked held and B
// active, which is what the network was told. Callers must therefore save and announce even when
// it returns false.
bool TDServer::moveCalls(const std::vector<TDCall*>& calls, TUCallStatus status) {
  for (TDCall* c : calls) {
    if (c->status == status) continue;
    if (!sendLine(carrier::compose(status == TUCallStatus::Held ? TDLine::kHold : TDLine::kResume, {c->uniqueID}))) return false;
    c->status = status;
  }
  return true;
}

// To be called after a change of status or conference: the file first, then the count and the
// notification, so that a listener does not hear of a state that was not yet offered to the disk.
void TDServer::callsChanged() {
  if (auto saved = saveCalls(); !saved) serverLog().error("The calls in progress were not rewritten: %{public}@", saved.error());
  postCallChange();
}

Status TDServer::answerCall(std::int64_t callID) {
  auto found = calls_.find(callID);
  if (found == calls_.end()) return serviceError(kTUErrorUnknownCall, "No call " + std::to_string(callID) + " is in progress");
  TDCall& call = found->second;
  // An incoming call that still rings is the one kind that can be answered; one dialled here, or
  // already active or held, is refused before the other calls are touched.
  if (call.originated || call.status != TUCallStatus::Ringing)
    return serviceError(kTUErrorInvalidRequest, "Call " + std::to_string(callID) + " is not ringing");
  if (!ensureNetwork()) return serviceError(kTUErrorNoNetwork, "The network cannot be reached");
  // The caller waiting is taken once the calls in progress are on hold, never beside them.
  const bool held = moveCalls(callsWithStatus(TUCallStatus::Active), TUCallStatus::Held);
  // On failure some of the other calls may already be on hold, so their new state is saved and
  // announced although the answer is an error. The ringing call keeps ringing.
  if (!held || !sendLine(carrier::compose(TDLine::kAnswer, {call.uniqueID}))) {
    callsChanged();
    return serviceError(kTUErrorNoNetwork, "The network link went down");
  }
  call.status = TUCallStatus::Active;
  // A connected time above zero marks the call as answered from here on: rowOf() counts the
  // duration from it, and a later ANSWERED or ELSEWHERE line for this call is ignored.
  call.connected = now();
  serverLog().log("Call %lld answered", static_cast<long long>(callID));
  callsChanged();
  return platform::ok();
}

// Holds an active call or resumes a held one. A call in a conference takes the whole group with
// it, since its members are one conversation.
Status TDServer::setCallHeld(std::int64_t callID, bool held) {
  auto found = calls_.find(callID);
  if (found == calls_.end()) return serviceError(kTUErrorUnknownCall, "No call " + std::to_string(callID) + " is in progress");
  TDCall& call = found->second;
  if (call.status != (held ? TUCallStatus::Active : TUCallStatus::Held))
    return serviceError(kTUErrorInvalidRequest, "Call " + std::to_string(callID) + (held ? " is not active" : " is not on hold"));
  const auto group = conferenceOf(call);
  bool sent = true;
  if (!held) {
    // One conversation at a time: resuming a call holds whatever else was active.
    std::vector<TDCall*> others;
    // The call's own group is left out of what gets held. With A active and B held, resuming B
    // sends HOLD for A and then RESUME for B.
    for (TDCall* c : callsWithStatus(TUCallStatus::Active))
      if (std::find(group.begin(), group.end(), c) == group.end()) others.push_back(c);
    sent = moveCalls(others, TUCallStatus::Held);
  }
  // The second step is skipped when the first failed, so a call is not resumed beside one that
  // could not be held.
  sent = sent && moveCalls(group, held ? TUCallStatus::Held : TUCallStatus::Active);
  callsChanged();
  if (!sent) return serviceError(kTUErrorNoNetwork, "The network link went down");
  serverLog().log("Call %lld %{public}@", static_cast<long long>(callID), held ? "held" : "resumed");
  return platform::ok();
}

Status TDServer::swapCalls() {
  // Both lists are taken before anything moves. Looked up after the first step, the held list
  // would include the calls just held, and they would be resumed again.
  const auto active = callsWithStatus(TUCallStatus::Active), held = callsWithStatus(TUCallStatus::Held);
  if (active.empty() || held.empty()) return serviceError(kTUErrorInvalidRequest, "Swapping needs an active and a held call");
  // Holding comes first, so that two conversations are not active together. If holding fails, the
  // held calls are left as they are.
  const bool sent = moveCalls(active, TUCallStatus::Held) && moveCalls(held, TUCallStatus::Active);
  callsChanged();
  if (!sent) return serviceError(kTUErrorNoNetwork, "The network link went down");
  serverLog().log("Swapped %zu active and %zu held calls", active.size(), held.size());
  return platform::ok();
}

// Joins all active and all held calls into one conference. An existing conference on either side
// is taken in whole, because its members are in those lists.
Status TDServer::mergeCalls() {
  auto members = callsWithStatus(TUCallStatus::Active);
  const auto held = callsWithStatus(TUCallStatus::Held);
  if (members.empty() || held.empty()) return serviceError(kTUErrorInvalidRequest, "Merging needs an active and a held call");
  members.insert(members.end(), held.begin(), held.end());
  std::vector<std::string> ids;
  // The conference takes the lowest callID among its members as its number: calls 5 and 3 become
  // conference 3. Zero stands for no conference, and identifiers start at 1, so the two do not
  // collide.
  std::int64_t conference = members.front()->callID;
  for (const TDCall* c : members) {
    ids.push_back(c->uniqueID);
    conference = std::min(conference, c->callID);
  }
  // One line names all the members, so the merge is sent as a whole or not at all, and no status
  // changes until it has gone.
  if (!sendLine(carrier::compose(TDLine::kMerge, ids))) return serviceError(kTUErrorNoNetwork, "The network link went down");
  for (TDCall* c : members) {
    c->status = TUCallStatus::Active;
    c->conference = conference;
  }
  serverLog().log("Merged %zu calls into conference %lld", members.size(), static_cast<long long>(conference));
  callsChanged();
  return platform::ok();
}

// Takes one call out of an active conference and leaves it as the active call, with the others on
// hold.
Status TDServer::splitCall(std::int64_t callID) {
  auto found = calls_.find(callID);
  if (found == calls_.end()) return serviceError(kTUErrorUnknownCall, "No call " + std::to_string(callID) + " is in progress");
  TDCall& call = found->second;
  if (!call.conference || call.status != TUCallStatus::Active)
    return serviceError(kTUErrorInvalidRequest, "Call " + std::to_string(callID) + " is not in an active conference");
  // The group must be read while call.conference is still set; after the split the call would be
  // found as a group of one.
  const auto group = conferenceOf(call);
  if (!sendLine(carrier::compose(TDLine::kSplit, {call.uniqueID}))) return serviceError(kTUErrorNoNetwork, "The network link went down");
  // The network holds the rest of the conference itself: no HOLD goes out for them.
  std::vector<TDCall*> rest;
  for (TDCall* c : group)
    if (c != &call) rest.push_back(c);
  // From A, B and C, splitting off A leaves B and C held and still joined. From A and B, the
  // single one left is held and loses its conference number.
  for (TDCall* c : rest) {
    c->status = TUCallStatus::Held;
    if (rest.size() < 2) c->conference = 0;
  }
  call.conference = 0;
  serverLog().log("Call %lld split from its conference", static_cast<long long>(callID));
  callsChanged();
  return platform::ok();
}

// One flag covers all calls and is not in the file, so a change is announced without a save.
// Setting the value it already has succeeds without a notification.
Status TDServer::setMuted(bool muted) {
  if (calls_.empty()) return serviceError(kTUErrorInvalidRequest, "There is no call to mute");
  if (muted_ == muted) return platform::ok();
  muted_ = muted;
  serverLog().log("The microphone is %{public}@", muted ? "muted" : "open again");
  postCallChange();
  return platform::ok();
}

// Turns a ringing call away, either with a text or to voicemail, depending on the verb. With an
// empty text the line carries the identifier alone, without an empty second argument.
Status TDServer::turnAwayCall(std::int64_t callID, const carrier::Verb& verb, const std::string& text) {
  auto found = calls_.find(callID);
  if (found == calls_.end()) return serviceError(kTUErrorUnknownCall, "No call " + std::to_string(callID) + " is in progress");
  if (found->second.originated || found->second.status != TUCallStatus::Ringing)
    return serviceError(kTUErrorInvalidRequest, "Call " + std::to_string(callID) + " is not ringing");
  // If the line cannot be sent the call stays in progress and rings on, so the client may try
  // again.
  if (!ensureNetwork() || !sendLine(carrier::compose(verb, text.empty() ? std::vector<std::string>{found->second.uniqueID}
                                                                    : std::vector<std::string>{found->second.uniqueID, text})))
    return serviceError(kTUErrorNoNetwork, "The network link went down");
  // The network has let the caller go; nothing more is said to it.
  return endCall(callID, kTUDisconnectLocalHangup, false);
}

namespace {

// The history's row of an ended call: the same at every try, from what the call was at its end.
CHRecentCall rowOf(const TDCall& call) {
  const std::int64_t reason = call.disconnectReason;
  CHRecentCall row;
  row.uniqueID = call.uniqueID;
  row.callerID = call.handle;
  row.provider = call.provider;
  row.date = call.date;
  row.originated = call.originated;
  row.disconnectReason = reason;
  row.callerIdIsBlocked = call.blocked;
  row.callerNetworkName = call.networkName;
  row.ttyType = call.ttyType;
  row.mediaType = call.mediaType;
  row.bytesOfDataUsed = call.bytesOfDataUsed;
  row.isoCountryCode = call.isoCountryCode;
  const bool answered = call.connected > 0;
  // With connected at 100 and ended at 160 the duration is 60. The lower limit of 0 covers a clock
  // set back during the call.
  row.duration = answered ? std::max(0.0, call.ended - call.connected) : 0;
  // The order decides. Answered comes first, so a call that connected and later failed still
  // counts as answered. An incoming call that was not answered is then elsewhere or missed,
  // whatever other reason it has. For one dialled here, reasons other than busy and failed, such
  // as no answer or hanging up while it rang, come out as Cancelled.
  if (answered) row.status = CHCallStatus::Answered;
  // Taken on another device: not missed here, so it raises no badge.
  else if (!call.originated && reason == kTUDisconnectAnsweredElsewhere) row.status = CHCallStatus::AnsweredElsewhere;
  else if (!call.originated) row.status = CHCallStatus::Missed;
  else if (reason == kTUDisconnectBusy) row.status = CHCallStatus::Busy;
  else if (reason == kTUDisconnectFailed) row.status = CHCallStatus::Failed;
  else row.status = CHCallStatus::Cancelled;
  // What remains unread is a missed call.
  row.read = call.originated || answered || row.status == CHCallStatus::AnsweredElsewhere;
  return row;
}

}  // namespace

// Hands an ended call to the history, or keeps it in unrecorded_ when the history cannot take it
// now. It does not remove the call from calls_; the caller does that and then saves.
void TDServer::finish(TDCall call, std::int64_t reason) {
  call.status = TUCallStatus::Disconnected;
  call.disconnectReason = reason;
  // A call a run of before the end time left ended is taken as ending now.
  if (call.ended <= 0) call.ended = now();
  const std::int64_t callID = call.callID;
  unrecorded_.push_back(std::move(call));
  // An open writes what was kept, this call with it; an open history is written here.
  const bool wasOpen = history_ != nullptr;
  // This may open the store, and opening writes all of unrecorded_ itself. Hence the separate
  // write on the next line is for a store that was open before.
  auto store = history();
  if (store.ok() && wasOpen) (void)recordEndedCalls();
  if (!store.ok()) {
    serverLog().error("Call %lld is not in the history yet: %{public}@; it is kept until the history takes it",
                      static_cast<long long>(callID), store.error());
    retryHistoryLater();
  }
  // The caller rewrites the calls-in-progress file, which keeps it while it is not written.
}

// Writes the waiting calls to the open history in the order they ended. With nothing waiting or no
// open store it succeeds at once. It returns the first failure and arranges the retry itself.
Status TDServer::recordEndedCalls() {
  if (unrecorded_.empty() || !history_) return platform::ok();
  Status result = platform::ok();
  std::vector<TDCall> left;
  bool recorded = false;
  for (TDCall& call : unrecorded_) {
    // After a failure the rest are kept without trying, which preserves their order. If the second
    // of three calls fails, the second and third stay for the next attempt.
    if (!result) {
      left.push_back(std::move(call));
      continue;
    }
    files::testing::killPoint("telephonyd:history-writing");
    // The value tells whether a row was added or had been there already, as after a kill between
    // writing the row and rewriting the file. Both count as recorded, so trying again does not
    // make a second row.
    auto added = history_->addCall(rowOf(call));
    if (!added.ok()) {
      serverLog().error("Call %lld is not in the history yet: %{public}@; it is kept until the history takes it",
                        static_cast<long long>(call.callID), added.error());
      result = added.error();
      left.push_back(std::move(call));
      continue;
    }
    files::testing::killPoint("telephonyd:history-written");
    recorded = true;
    serverLog().log("Call %lld ended (reason %lld)%{public}@", static_cast<long long>(call.callID),
                    static_cast<long long>(call.disconnectReason),
                    *added ? std::string("; recorded in the history") : std::string("; its history row was there already"));
  }
  // Replaced before the save below, so that the file stops listing the calls whose rows are now in
  // the history.
  unrecorded_ = std::move(left);
  if (recorded) {
    if (auto saved = saveCalls(); !saved) serverLog().error("The calls in progress were not rewritten: %{public}@", saved.error());
    notify::post(kCHRecentCallsChangedNotification);
  }
  // Once nothing is waiting, the next trouble starts again from the shortest delay.
  if (unrecorded_.empty()) retryDelay_ = kTDHistoryRetryInterval;
  if (!result) {
    // A damaged file is checked and set aside at the next open; another failure (the disk,
    // the lock) may pass on the same connection.
    if (result.error().code() == kCHErrorDamaged) history_.reset();
    retryHistoryLater();
  }
  return result;
}

// Keeps at most one retry on the queue. The delay doubles each time up to kTDHistoryRetryLongest,
// so for a first delay d the waits run d, 2d, 4d. With nothing waiting no timer is set.
void TDServer::retryHistoryLater() {
  if (retryScheduled_ || unrecorded_.empty()) return;
  retryScheduled_ = true;
  const double delay = retryDelay_;
  retryDelay_ = std::min(retryDelay_ * 2, kTDHistoryRetryLongest);
  std::weak_ptr<TDServer> weak = weak_from_this();
  queue_->after(delay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before the work, because a write that fails below schedules the next try itself. The
    // call at the end covers a store that did not open, and does nothing if a retry is already set
    // or all calls are recorded.
    self->retryScheduled_ = false;
    if (self->unrecorded_.empty()) return;
    serverLog().log("Trying the history again for %{public}zu ended calls", self->unrecorded_.size());
    auto store = self->history();
    if (store.ok()) (void)self->recordEndedCalls();
    else serverLog().error("The call history still does not open: %{public}@", store.error());
    self->retryHistoryLater();
  });
}

// The count is stored before the notification goes out, so that a process that wakes and reads it
// finds the new number.
void TDServer::postCallChange() {
  (void)saveCallCount();
  notify::post(kCTCallStatusChangeNotification);
}

// Stores the number of calls in progress for other processes and returns whether the stored value
// had to be corrected. At start that result decides if a notification is due.
bool TDServer::saveCallCount() {
  const auto count = static_cast<std::int64_t>(calls_.size());
  auto& defaults = UserDefaults::shared();
  // A change that leaves the count as it was (a call connected, held or resumed) rewrites
  // nothing: the file already says it, and its flushed replace would only hold up the queue
  // the next dial waits on. The file is looked at afresh first, as other processes set it too.
  (void)defaults.synchronize(kCTSettingsDomain);
  const Value stored = defaults.copyAppValue("CallsInProgress", kCTSettingsDomain);
  // A missing value stands for 0, so an idle phone writes nothing at first. A value that is no
  // integer counts as wrong and is replaced.
  const bool alreadySaid = stored.isNull() ? count == 0 : stored.isInteger() && stored.int64Value() == count;
  if (!alreadySaid) (void)defaults.setAppValue("CallsInProgress", Value(count), kCTSettingsDomain);
  return !alreadySaid;
}

// ---- The network ------------------------------------------------------------------------

bool TDServer::ensureNetwork() {
  {
    // The lock is held for the look alone. Connecting happens without it, and so does the
    // sendLine() below, which takes the lock itself.
    std::lock_guard guard(writeLock_);
    if (link_) return true;
  }
  CarrierLink::Options options{&serverLog(), "network", kTDMaximumLineLength};
  auto self = shared_from_this();
  auto link = CarrierLink::connect(
      std::move(options), queue_, [self](const std::string& line) { self->networkLine(line); },
      [self](const CarrierLink* closed) { self->networkClosed(closed); });
  if (!link) return false;
  {
    std::lock_guard guard(writeLock_);
    link_ = std::move(link);
  }
  // The first line on every new link. It can go out only after link_ is set, since sendLine()
  // writes to that.
  sendLine(carrier::compose(TDLine::kHello));
  return true;
}

// Returns false without a link and does not open one; callers that need the network call
// ensureNetwork() first. The lock lets one line out at a time and keeps link_ from being taken
// away during the send.
bool TDServer::sendLine(const std::string& line) {
  std::lock_guard guard(writeLock_);
  return link_ && link_->send(line);
}

void TDServer::networkClosed(const CarrierLink* closed) {
  std::shared_ptr<CarrierLink> ending;
  {
    std::lock_guard guard(writeLock_);
    // The notice may be for a link that stop() has already removed or that another has replaced.
    // Comparing pointers keeps a late notice from tearing down the current link.
    if (link_.get() != closed) return;
    ending = std::move(link_);
  }
  ending->stop();
  serverLog().log("The network link closed");
  // The network is out of reach until a link registers again.
  if (linkRegistered_) notify::post(kCTDataServiceAvailabilityNotification);
  // Only the flag is reset. registration_ keeps the last number and carrier, so the next
  // registration can tell whether they changed.
  linkRegistered_ = false;
}

// Takes one raw line through the checks and on to its handler. The order of the checks matters:
// the line ending comes off first, baseband lines leave before the length limit, and the binding
// sees what remains.
void TDServer::networkLine(const std::string& rawLine) {
  std::string line = rawLine;
  // A carriage return is a control byte, so a line ended with one would be dropped by the next
  // check if it were not removed here.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!printable(line)) {
    serverLog().error("A line of the network holds control bytes and is dropped");
    return;
  }
  // Passed on before the 1024-byte limit below, so a metric report with a long base64 payload is
  // not cut off by it.
  if (line.rfind("BB", 0) == 0) {
    if (baseband_) baseband_->networkLine(line);
    return;
  }
  if (line.rfind("VOICEMAIL ", 0) == 0) {
    // The mailbox's messages are the voicemail service's (cubrand), which takes them from
    // the carrier's server over its own link; one the network hands the call link instead
    // is still held there, so cubrand is only told to fetch it.
    serverLog().log("A voicemail message on the call link is left to the voicemail service's sync");
    notify::post(kCTIndicatorsVoiceMailNotification);
    return;
  }
  if (line.size() > 1024) {
    serverLog().error("A line of the network of %{public}zu bytes is over 1024 and dropped", line.size());
    return;
  }
  // An empty line is ignored without a log entry. It must be caught here, since front() may not be
  // called on an empty string.
  if (line.empty()) return;
  // The verb is the line's first word: a line that starts with a space names none.
  if (line.front() == ' ') {
    networkLineDropped(line);
    return;
  }
  // Built at the first line and kept. unboundCarrierVerbs() builds the same binding if it is asked
  // before any line came.
  if (!network_) network_ = std::make_unique<carrier::Binding>(bindNetwork());
  network_->dispatch(line);
}

std::vector<std::string> TDServer::unboundCarrierVerbs() {
  if (!network_) network_ = std::make_unique<carrier::Binding>(bindNetwork());
  return network_->unbound();
}

// Logs the verb and not the arguments, which can hold phone numbers or names. Without a space the
// whole line is the verb, and it is cut after 16 bytes so that a long one does not fill the log.
void TDServer::networkLineDropped(const std::string& line) {
  const std::string verb = line.substr(0, line.find(' '));
  serverLog().error("A line of the network does not read (verb %{public}@) and is dropped",
                    verb.size() > 16 ? verb.substr(0, 16) + "..." : verb);
}

carrier::Binding TDServer::bindNetwork() {
  using carrier::CarrierLine;
  using Args = std::vector<std::string>;
  carrier::Binding network(carrier::From::Network, carrier::Link::Call,
                           [this](const std::string& line, const std::string&) { networkLineDropped(line); });
  // Network lines name a call by its unique identifier while calls_ is keyed by callID, so this
  // searches them all. It returns null for a call that is not in progress, which each handler must
  // check.
  auto callOf = [this](const std::string& uid) -> TDCall* {
    for (auto& [id, call] : calls_)
      if (call.uniqueID == uid) return &call;
    return nullptr;
  };
  network.on(CarrierLine::kRegistered, [this](const Args& w) {
    // What changed since the registration before reaches the voicemail service (cubrand)
    // through the telephony notifications: another carrier or another number (a SIM of
    // another line) has it ask its mailbox from the start; the first registration on a
    // link says the network, and so the mailbox's server, can be reached again.
    const bool wasRegistered = registration_.registered;
    const std::string carrier = w.size() > 2 ? w[2] : std::string();
    // Changes are judged against an earlier registration. The first one since start, or since the
    // SIM was taken out, reports no change of carrier or number, but it does report that a number
    // is available.
    const bool carrierChanged = wasRegistered && registration_.carrier != carrier;
    const bool numberChanged = wasRegistered && registration_.number != w[0];
    // The phone's own number is known from now on: who asked before it was had none.
    const bool numberAvailable = !w[0].empty() && (!wasRegistered || registration_.number.empty());
    // True again after a dropped link although registration_ was kept. Registering anew with the
    // same carrier and number then announces that the network can be reached, without a change of
    // carrier or number.
    const bool firstOnLink = !linkRegistered_;
    linkRegistered_ = true;
    TUNetworkStatus registered;
    registered.registered = true;
    registered.number = w[0];
    registered.voicemailNumber = w[1];
    registered.carrier = carrier;
    registered.operatorName = carrier;
    // The indicator belongs to the line: another number has not said yet.
    if (!numberChanged) registered.voicemailWaiting = registration_.voicemailWaiting;
    // Stored before any notification is posted, so a listener that asks back for the network
    // status gets the new one.
    registration_ = std::move(registered);
    serverLog().log("Registered on the network of %{public}@", carrier);
    if (carrierChanged) notify::post(kCTNewCarrierChangeNotification);
    if (numberChanged) notify::post(kCTSettingPhoneNumberChangedNotification);
    if (numberAvailable) notify::post(kCTSettingPhoneNumberAvailableNotification);
    if (firstOnLink) notify::post(kCTDataServiceAvailabilityNotification);
    // Last: whoever heard it has heard what came with it.
    notify::post(kCTRegistrationStatusChangedNotification);
  });
  network.on(CarrierLine::kMessageWaiting, [this](const Args& w) {
    // The network's message-waiting indicator: the voicemail service fetches what is new,
    // and the count is kept for a phone whose mailbox has no visual voicemail.
    serverLog().log("The network's voicemail indicator: %{public}@ unread", w[0]);
    // At most nine digits, so the conversion can neither throw nor overflow. A count that does not
    // read leaves the old one in place, and the voicemail service is notified all the same.
    if (!w[0].empty() && w[0].size() <= 9 && w[0].find_first_not_of("0123456789") == std::string::npos)
      registration_.voicemailWaiting = static_cast<std::int64_t>(std::stoll(w[0]));
    notify::post(kCTIndicatorsVoiceMailNotification);
  });
  network.on(CarrierLine::kOperator, [this](const Args& w) {
    if (w[0].size() > 64) return networkLineDropped(carrier::compose(CarrierLine::kOperator, w));
    // The network serving the phone (a partner's while roaming); the carrier stays.
    if (!registration_.registered) {
      serverLog().error("An operator change before any registration is dropped");
      return;
    }
    // The network may repeat the operator; the notification is for a real change.
    if (registration_.operatorName == w[0]) return;
    registration_.operatorName = w[0];
    serverLog().log("Served by the operator %{public}@", w[0]);
    notify::post(kCTNewOperatorChangeNotification);
  });
  network.on(CarrierLine::kCountry, [this](const Args& w) {
    // Two letters: the country a national number of a call made from here is read in.
    const bool letters = w[0].size() == 2 && std::all_of(w[0].begin(), w[0].end(), [](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) != 0;
    });
    if (!letters) return networkLineDropped(carrier::compose(CarrierLine::kCountry, w));
    // Stored in capitals, so "us" after "US" is no change. The value is stamped on calls made from
    // now on.
    std::string country = w[0];
    for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (networkCountry_ == country) return;
    networkCountry_ = country;
    serverLog().log("The serving network is in %{public}@", country);
  });
  network.on(CarrierLine::kSIMStatus, [this](const Args& w) {
    if (w[0] != "absent" && w[0] != "inserted") return networkLineDropped(carrier::compose(CarrierLine::kSIMStatus, w));
    if (w[0] == "absent") {
      // Without a SIM the phone is on no carrier's network and has no number of its own.
      serverLog().log("The SIM was taken out");
      // With registered back to false, the next registration is compared with nothing and
      // announces its number as newly available. linkRegistered_ stays, since the link itself is
      // still up.
      registration_ = TUNetworkStatus{};
      networkCountry_.clear();
      notify::postWithState(kCTSIMSupportSIMStatusChangeNotification, kCTSIMSupportSIMStatusNotInsertedState);
      notify::post(kCTRegistrationStatusChangedNotification);
      return;
    }
    // The network registers the new SIM next, which tells its number.
    serverLog().log("A SIM was put in");
    notify::postWithState(kCTSIMSupportSIMStatusChangeNotification, kCTSIMSupportSIMStatusReadyState);
    notify::post(kCTSIMSupportSIMNewInsertionNotification);
  });
  network.on(CarrierLine::kSMSReady, [this](const Args& w) {
    if (w[0] != "0" && w[0] != "1") return networkLineDropped(carrier::compose(CarrierLine::kSMSReady, w));
    serverLog().log("SMS is %{public}@", w[0] == "1" ? "ready" : "not ready");
    notify::postWithState(kCTSMSReadyStateNotification, w[0] == "1" ? 1 : 0);
  });
  network.on(CarrierLine::kSettingDone, [this](const Args& w) {
    if (w[0].size() > 64) return networkLineDropped(carrier::compose(CarrierLine::kSettingDone, w));
    // A setting the network took; only the SMS service centre's address has a code here.
    serverLog().log("The network took the setting %{public}@", w[0]);
    // The setting "smsc" is posted with its own state value and any other with 0.
    notify::postWithState(kCTSettingRequestSuccessNotification, w[0] == "smsc" ? kCTSettingTypeServiceCentreAddressState : 0);
  });
  network.on(CarrierLine::kVoicemailReset, [](const Args&) {
    serverLog().log("The network reset the voicemail database");
    notify::post(kCTVoicemailDatabaseResetNotification);
  });
  network.on(CarrierLine::kBundle, [this](const Args& w) {
    if (w[0].size() > 32) return networkLineDropped(carrier::compose(CarrierLine::kBundle, w));
    serverLog().log("The carrier's bundle is now %{public}@", w[0]);
    notify::post(kCTVoiceCarrierBundleChangedNotification);
  });
  network.on(CarrierLine::kSIMPINAnswer, [this](const Args& w) {
    // The answer does not say which code it belongs to, so answers are matched to codes in sending
    // order, the oldest first. An answer with no code waiting is dropped.
    if (pendingCodes_.empty()) {
      serverLog().error("The SIM answered a code nobody sent");
      return;
    }
    // Taken off the list before it is called, so the next answer line goes to the next code.
    auto answer = std::move(pendingCodes_.front());
    pendingCodes_.erase(pendingCodes_.begin());
    if (w[0] == "ok") answer(std::string("accepted"));
    else answer(serviceError(kTUErrorSIM, "The SIM refused the code"));
  });
  network.on(CarrierLine::kIncoming, [this](const Args& w) {
    // INCOMING ID NUMBER [video=1] [tty=1|2] [NAME...]: NUMBER "-" is a caller who withheld
    // it; the rest of the line, when given, is the name the network shows with the number.
    // A video call is the video-call service's, which telephonyd carries too.
    const bool withheld = w[1] == "-";
    // Reduced to its dialable characters and compared with the original below. A number that
    // changes in the process held something else, and the call is refused rather than shown with
    // an altered number.
    const std::string number = withheld ? std::string() : TUDialableCharacters(w[1]);
    // The third argument holds the rest of the line.
    std::string name = w.size() > 2 ? w[2] : std::string();
    // The flags are peeled off the front in this order. "video=1 tty=2 Ann Lee" loses 8 characters
    // and becomes "tty=2 Ann Lee", then loses 6 and leaves the name "Ann Lee". "video=10" does not
    // match, as the flag must end the text or be followed by a space.
    const bool video = name == "video=1" || name.rfind("video=1 ", 0) == 0;
    if (video) name = name.size() > 8 ? name.substr(8) : std::string();
    std::int64_t tty = 0;
    // Other values, such as "tty=3", are not taken as a flag and stay part of the name.
    if (name.rfind("tty=", 0) == 0 && name.size() >= 5 && (name[4] == '1' || name[4] == '2') && (name.size() == 5 || name[5] == ' ')) {
      tty = name[4] - '0';
      name = name.size() > 6 ? name.substr(6) : std::string();
    }
    const bool readable = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
    // Checked before a callID is used up, so a refused line leaves no trace in calls_ or in the
    // numbering.
    if (w[0].size() > 64 || (!withheld && (number.empty() || number != w[1])) || name.size() > 64 || !readable) {
      serverLog().error("An incoming call with an unreadable caller is refused");
      return;
    }
    TDCall call;
    call.callID = nextCallID_++;
    // The network's own identifier is kept as it is, because its later lines name the call by it
    // and ours must answer with it.
    call.uniqueID = w[0];
    call.handle = number;
    call.blocked = withheld;
    call.networkName = name;
    call.ttyType = tty;
    call.provider = video ? kTUVideoCallProviderIdentifier : kTUTelephonyProviderIdentifier;
    call.mediaType = video ? kCHMediaTypeVideo : kCHMediaTypeAudio;
    call.status = TUCallStatus::Ringing;
    call.originated = false;
    call.date = now();
    call.isoCountryCode = networkCountry_;
    calls_[call.callID] = call;
    (void)saveCalls();
    serverLog().log("Incoming call %lld from %@", static_cast<long long>(call.callID), withheld ? std::string("a withheld number") : number);
    postCallChange();
  });
  network.on(CarrierLine::kDataUsage, [this, callOf](const Args& w) {
    // DATAUSAGE ID BYTES: what a video call has used so far, kept with its row.
    TDCall* call = callOf(w[0]);
    // Fifteen digits always fit a 64-bit integer, so the conversion below cannot overflow.
    if (!call || call->mediaType != kCHMediaTypeVideo || w[1].empty() || w[1].size() > 15 ||
        w[1].find_first_not_of("0123456789") != std::string::npos) {
      serverLog().error("A data usage the network gave for no video call here is dropped");
      return;
    }
    // The figure replaces the one before. It is saved for the history row but not announced, since
    // neither the state nor the number of calls has changed.
    call->bytesOfDataUsed = std::stoll(w[1]);
    (void)saveCalls();
  });
  network.on(CarrierLine::kElsewhere, [this, callOf](const Args& w) {
    TDCall* call = callOf(w[0]);
    // Fits an incoming call that has not been answered here. One already connected on this phone
    // must not be ended by a late line.
    if (!call || call->originated || call->connected > 0) {
      serverLog().error("The network said a call was answered elsewhere that is not ringing here");
      return;
    }
    (void)endCall(call->callID, kTUDisconnectAnsweredElsewhere, false);
  });
  network.on(CarrierLine::kAnswered, [this, callOf](const Args& w) {
    TDCall* call = callOf(w[0]);
    if (!call) {
      serverLog().error("The network named a call that is not in progress (%{public}@)", std::string(CarrierLine::kAnswered.name));
      return;
    }
    // A repeated line, or one for a call answered on this phone, must not move the connected time,
    // or the recorded duration would come out too short.
    if (call->connected > 0) return;
    call->connected = now();
    call->status = TUCallStatus::Active;
    (void)saveCalls();
    serverLog().log("Call %lld connected", static_cast<long long>(call->callID));
    postCallChange();
  });
  // Four verbs end a call in the same way and differ in the reason alone, which later decides the
  // status of an outgoing call in the history.
  const std::pair<const carrier::Verb*, std::int64_t> ends[] = {{&CarrierLine::kEnded, kTUDisconnectRemoteHangup},
                                                               {&CarrierLine::kBusy, kTUDisconnectBusy},
                                                               {&CarrierLine::kFailed, kTUDisconnectFailed},
                                                               {&CarrierLine::kNoAnswer, kTUDisconnectNoAnswer}};
  for (const auto& [verb, why] : ends) {
    // The name and reason are copied into the handler, since the table is local and gone by the
    // time a line arrives.
    network.on(*verb, [this, callOf, name = std::string(verb->name), reason = why](const Args& w) {
      TDCall* call = callOf(w[0]);
      if (!call) {
        serverLog().error("The network named a call that is not in progress (%{public}@)", name);
        return;
      }
      (void)endCall(call->callID, reason, false);
    });
  }
  return network;
}

// ---- The service ------------------------------------------------------------------------

std::shared_ptr<TDServer::Service> TDServer::makeService(std::weak_ptr<TDServer> weak) {
  using I = TUCallServiceInterface;
  auto service = std::make_shared<Service>();
  // Common path of all the handlers: the work runs on the server's queue with a strong reference
  // held, one request after another. If the server is gone the request fails at once, so the
  // client is not left waiting.
  auto onQueue = [weak](auto request, auto work) {
    auto self = weak.lock();
    if (!self) return request.fail(serviceError(kTUErrorNoNetwork, "telephonyd is ending"));
    self->queue_->async([self, request, work] { work(*self, request); });
  };
  service->on(I::kDial, [onQueue](ipc::RequestFor<I::kDial> request, const TUDialRequest& dialRequest) {
    onQueue(request, [dialRequest](TDServer& s, auto r) {
      // The request is kept in the answer because a voicemail call may be answered only after
      // several attempts.
      s.dial(dialRequest, [r](Result<std::int64_t> id) {
        if (id.ok()) r.reply(*id);
        else r.fail(id.error());
      });
    });
  });
  service->on(I::kEndCall, [onQueue](ipc::RequestFor<I::kEndCall> request, std::int64_t callID) {
    onQueue(request, [callID](TDServer& s, auto r) {
      if (callID <= 0) return r.fail(serviceError(kTUErrorInvalidRequest, "A call identifier is a positive integer"));
      if (auto ended = s.endCall(callID, kTUDisconnectLocalHangup, true); !ended) return r.fail(ended.error());
      r.reply();
    });
  });
  service->on(I::kAnswerCall, [onQueue](ipc::RequestFor<I::kAnswerCall> request, std::int64_t callID) {
    onQueue(request, [callID](TDServer& s, auto r) {
      if (callID <= 0) return r.fail(serviceError(kTUErrorInvalidRequest, "A call identifier is a positive integer"));
      if (auto answered = s.answerCall(callID); !answered) return r.fail(answered.error());
      r.reply();
    });
  });
  service->on(I::kSetCallHeld, [onQueue](ipc::RequestFor<I::kSetCallHeld> request, std::int64_t callID, bool held) {
    onQueue(request, [callID, held](TDServer& s, auto r) {
      if (callID <= 0) return r.fail(serviceError(kTUErrorInvalidRequest, "A call identifier is a positive integer"));
      if (auto changed = s.setCallHeld(callID, held); !changed) return r.fail(changed.error());
      r.reply();
    });
  });
  service->on(I::kSwapCalls, [onQueue](ipc::RequestFor<I::kSwapCalls> request) {
    onQueue(request, [](TDServer& s, auto r) {
      if (auto swapped = s.swapCalls(); !swapped) return r.fail(swapped.error());
      r.reply();
    });
  });
  service->on(I::kMergeCalls, [onQueue](ipc::RequestFor<I::kMergeCalls> request) {
    onQueue(request, [](TDServer& s, auto r) {
      if (auto merged = s.mergeCalls(); !merged) return r.fail(merged.error());
      r.reply();
    });
  });
  service->on(I::kSplitCall, [onQueue](ipc::RequestFor<I::kSplitCall> request, std::int64_t callID) {
    onQueue(request, [callID](TDServer& s, auto r) {
      if (callID <= 0) return r.fail(serviceError(kTUErrorInvalidRequest, "A call identifier is a positive integer"));
      if (auto split = s.splitCall(callID); !split) return r.fail(split.error());
      r.reply();
    });
  });
  service->on(I::kSetMuted, [onQueue](ipc::RequestFor<I::kSetMuted> request, bool muted) {
    onQueue(request, [muted](TDServer& s, auto r) {
      if (auto changed = s.setMuted(muted); !changed) return r.fail(changed.error());
      r.reply();
    });
  });
  service->on(I::kDeclineCallWithMessage, [onQueue](ipc::RequestFor<I::kDeclineCallWithMessage> request, std::int64_t callID,
                                                   const std::string& message) {
    onQueue(request, [callID, message](TDServer& s, auto r) {
      if (callID <= 0) return r.fail(serviceError(kTUErrorInvalidRequest, "A call identifier is a positive integer"));
      // One line of the network's protocol: a text that could end it early is refused whole.
      const bool readable = !message.empty() && message.size() <= 160 &&
                            std::none_of(message.begin(), message.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
      if (!readable) return r.fail(serviceError(kTUErrorInvalidRequest, "A reply is one line of at most 160 characters"));
      if (auto declined = s.turnAwayCall(callID, TDLine::kDecline, message); !declined) return r.fail(declined.error());
      r.reply();
    });
  });
  service->on(I::kSendCallToVoicemail, [onQueue](ipc::RequestFor<I::kSendCallToVoicemail> request, std::int64_t callID) {
    onQueue(request, [callID](TDServer& s, auto r) {
      if (callID <= 0) return r.fail(serviceError(kTUErrorInvalidRequest, "A call identifier is a positive integer"));
      // The empty text makes the line carry the call's identifier alone.
      if (auto sent = s.turnAwayCall(callID, TDLine::kDivert, ""); !sent) return r.fail(sent.error());
      r.reply();
    });
  });
  service->on(I::kSendDTMF, [onQueue](ipc::RequestFor<I::kSendDTMF> request, std::int64_t callID, const std::string& digits) {
    onQueue(request, [callID, digits](TDServer& s, auto r) {
      auto found = s.calls_.find(callID);
      if (found == s.calls_.end()) return r.fail(serviceError(kTUErrorUnknownCall, "No such call is in progress"));
      // The tones become one word of a network line, so limiting them to twelve characters and 64
      // places also keeps spaces out of it.
      if (digits.empty() || digits.size() > 64 || digits.find_first_not_of("0123456789*#") != std::string::npos)
        return r.fail(serviceError(kTUErrorInvalidRequest, "Tones are digits, \"*\" and \"#\""));
      s.sendLine(carrier::compose(TDLine::kDTMF, {found->second.uniqueID, digits}));
      r.reply();
    });
  });
  service->on(I::kSendServiceCode, [onQueue](ipc::RequestFor<I::kSendServiceCode> request, const std::string& code) {
    onQueue(request, [code](TDServer& s, auto r) {
      if (!TUIsSIMServiceCode(code)) return r.fail(serviceError(kTUErrorInvalidRequest, "It is not a SIM service code"));
      if (!s.ensureNetwork()) return r.fail(serviceError(kTUErrorNoNetwork, "The SIM cannot be reached"));
      serverLog().log("A SIM service code goes to the SIM");
      // Put in the list before the code is sent, so an answer finds it waiting. If the send fails,
      // the last entry is still this one, since nothing else runs on the serial queue in between,
      // and it is removed before the request is failed.
      s.pendingCodes_.push_back([r](Result<std::string> answer) {
        if (answer.ok()) r.reply(*answer);
        else r.fail(answer.error());
      });
      if (!s.sendLine(carrier::compose(TDLine::kSIMPIN, {code}))) {
        s.pendingCodes_.pop_back();
        r.fail(serviceError(kTUErrorNoNetwork, "The SIM cannot be reached"));
      }
    });
  });
  service->on(I::kCurrentCalls, [onQueue](ipc::RequestFor<I::kCurrentCalls> request) {
    onQueue(request, [](TDServer& s, auto r) {
      // Lists what is in calls_. Ended calls that still wait for the history are not shown as in
      // progress.
      std::vector<TUCall> out;
      for (const auto& [id, call] : s.calls_) out.push_back(call.record(s.muted_));
      r.reply(out);
    });
  });
  service->on(I::kNetworkStatus, [onQueue](ipc::RequestFor<I::kNetworkStatus> request) {
    onQueue(request, [](TDServer& s, auto r) {
      (void)s.ensureNetwork();
      // The link is brought up but not waited for. Right after a connect the reply may still say
      // unregistered; the registration notification tells when to ask again.
      r.reply(s.registration_);
    });
  });
  service->on(I::kRecentCalls, [onQueue](ipc::RequestFor<I::kRecentCalls> request, std::int64_t limit) {
    onQueue(request, [limit](TDServer& s, auto r) {
      if (limit < 0) return r.fail(serviceError(kTUErrorInvalidRequest, "The limit is not negative"));
      // Asking for the store here also tries to open it again, so a history that failed at launch
      // can come back with the next request.
      auto store = s.history();
      if (!store.ok()) return r.fail(serviceError(kTUErrorHistory, store.error().description()));
      CHFilter filter;
      filter.limit = limit;
      auto calls = (*store)->recentCalls(filter);
      if (!calls.ok()) return r.fail(serviceError(kTUErrorHistory, calls.error().description()));
      r.reply(std::move(*calls));
    });
  });
  service->on(I::kMarkRecentCallsRead, [onQueue](ipc::RequestFor<I::kMarkRecentCallsRead> request) {
    onQueue(request, [](TDServer& s, auto r) {
      auto store = s.history();
      if (!store.ok()) return r.fail(serviceError(kTUErrorHistory, store.error().description()));
      if (auto marked = (*store)->markAllCallsRead(); !marked) return r.fail(serviceError(kTUErrorHistory, marked.error().description()));
      // Posted once the store has changed, so that whoever reloads on it reads the new state. The
      // deletions below do the same.
      notify::post(kCHRecentCallsChangedNotification);
      r.reply();
    });
  });
  service->on(I::kMarkRecentAudioCallsRead, [onQueue](ipc::RequestFor<I::kMarkRecentAudioCallsRead> request) {
    onQueue(request, [](TDServer& s, auto r) {
      auto store = s.history();
      if (!store.ok()) return r.fail(serviceError(kTUErrorHistory, store.error().description()));
      if (auto marked = (*store)->markAudioCallsRead(); !marked) return r.fail(serviceError(kTUErrorHistory, marked.error().description()));
      notify::post(kCHRecentCallsChangedNotification);
      r.reply();
    });
  });
  service->on(I::kDeleteRecentCalls, [onQueue](ipc::RequestFor<I::kDeleteRecentCalls> request, const std::vector<std::string>& uniqueIDs) {
    onQueue(request, [uniqueIDs](TDServer& s, auto r) {
      auto store = s.history();
      if (!store.ok()) return r.fail(serviceError(kTUErrorHistory, store.error().description()));
      auto deleted = (*store)->deleteCalls(uniqueIDs);
      if (!deleted.ok()) return r.fail(serviceError(kTUErrorHistory, deleted.error().description()));
      notify::post(kCHRecentCallsChangedNotification);
      // Passes on the store's own result of the deletion.
      r.reply(*deleted);
    });
  });
  service->on(I::kDeleteAllRecentCalls, [onQueue](ipc::RequestFor<I::kDeleteAllRecentCalls> request) {
    onQueue(request, [](TDServer& s, auto r) {
      auto store = s.history();
      if (!store.ok()) return r.fail(serviceError(kTUErrorHistory, store.error().description()));
      auto deleted = (*store)->deleteAllCalls();
      if (!deleted.ok()) return r.fail(serviceError(kTUErrorHistory, deleted.error().description()));
      notify::post(kCHRecentCallsChangedNotification);
      r.reply(*deleted);
    });
  });
  return service;
}

}  // namespace platform::telephony
