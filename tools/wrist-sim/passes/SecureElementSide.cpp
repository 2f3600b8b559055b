/*
 * Plays a wrist device's secure element against a phone: it holds applets by ID, answers the
 * phone's requests about them, and sends payments and notices on command. Work enters by two
 * doors, handleMessage for what the phone sends and control for typed commands; both take mutex_
 * and load the applet file before touching state. Incoming messages pass through the endpoint to
 * the bindings made in the constructor, and requests that need an answer end in answerRequest.
 * Only the applet map is written to disk; payments, preferences, switches and counters last as
 * long as the handler. Some commands deliberately bypass the endpoint and put hand-built bytes on
 * the outbox.
 */
#include "tools/wrist-sim/passes/SecureElementSide.h"

#include <cstdio>
#include <stdexcept>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"

namespace wristsim {

namespace pp = platform::passes;
using platform::Value;

namespace {
std::filesystem::path storeFile() { return platform::files::devicePath("/wrist-sim/secure-element.plist"); }
}  // namespace

// The static is created on the first call, and every caller gets the same instance; a handler
// constructed separately would have its own maps and counters.
std::shared_ptr<SecureElementHandler> SecureElementHandler::shared() {
  static auto element = std::make_shared<SecureElementHandler>();
  return element;
}

// Fills applets_ once, with mutex_ held. The flag is set before the read, so a missing file or one
// that does not decode counts as loaded: the map stays empty and the file is not read again in
// this run.
void SecureElementHandler::load() {
  if (loaded_) return;
  loaded_ = true;
  auto bytes = platform::files::readFile(storeFile());
  if (!bytes.ok()) return;
  auto value = platform::plist::decode(*bytes);
  const platform::Dictionary* applets = value.ok() ? value->asDictionary() : nullptr;
  if (!applets) return;
  for (const auto& [aid, pass] : *applets) {
    // An entry whose value is not a string is skipped, and the others still load.
    if (const std::string* id = pass.asString()) applets_[aid] = *id;
  }
}

// Rewrites the whole file from applets_, so it has to run after load(), or the applets already on
// disk would be lost. The directory is created first because it may not exist at the first save.
// Write failures are not reported; the map in memory stays as it is for the rest of the run.
void SecureElementHandler::save() {
  platform::Dictionary applets;
  for (const auto& [aid, pass] : applets_) applets.set(aid, Value(pass));
  auto bytes = platform::plist::encode(Value(std::move(applets)), platform::plist::Format::Binary);
  if (!bytes.ok()) return;
  (void)platform::files::createDirectory(storeFile().parent_path(), platform::files::Intermediates::Create);
  (void)platform::files::writeAtomically(storeFile(), *bytes, platform::files::DataProtection::None);
}

// Takes mutex_ itself, and the mutex is not recursive, so code that already holds it must not call
// this. The list has one entry per applet, in AID order: two applets of card-1 give
// "card-1,card-1".
std::string SecureElementHandler::cardList() {
  std::lock_guard lock(mutex_);
  load();
  std::string out;
  for (const auto& [aid, pass] : applets_) out += (out.empty() ? "" : ",") + pass;
  return out.empty() ? "none" : out;
}

// Clears the card's payments from both maps; left in history_, they would go out again at the next
// retrieval request. The applets are not touched, and no load() is needed because payments are
// never on disk.
void SecureElementHandler::forgetPaymentsOfCard(const std::string& uniqueID) {
  std::lock_guard lock(mutex_);
  auto ofCard = [&](const auto& entry) { return entry.second.passUniqueID == uniqueID; };
  std::erase_if(history_, ofCard);
  std::erase_if(unacknowledged_, ofCard);
}

// The bindings use applets_ without loading it, relying on handleMessage to have called load()
// before the endpoint runs them.
SecureElementHandler::SecureElementHandler() {
  // The handler outlives its endpoint (a member), so the bindings may hold it plainly. They
  // run inside handleMessage, with mutex_ held.
  auto& end = side_.endpoint();
  end.on(P::kPaymentTransactionsStored, [this](auto, const Record& kept) {
    // The phone keeps these on disk now: the watch need not send them again.
    ++acknowledgements_;
    // Every message the watch sends has a number from 1: an acknowledgement naming none
    // answers one the phone could not read either.
    if (kept.requestID == 0 || badPaymentMessages_.contains(kept.requestID)) ++badPaymentsAcknowledged_;
    // The payment stays in history_, so the phone can still ask for it later. An ID that is not
    // waiting is ignored.
    for (const auto& id : kept.transactionIDs) unacknowledged_.erase(id);
  });
  // The payment leaves both maps, so neither a resend nor a retrieval brings it back. The ID is
  // added to the listing even when the watch held no such payment.
  end.on(P::kDeleteTransactions, [this](auto, const Record& deletion) {
    for (const auto& id : deletion.transactionIDs) {
      unacknowledged_.erase(id);
      history_.erase(id);
      deleted_ += (deleted_.empty() ? "" : ",") + id;
    }
  });
  end.on(P::kPaymentOptionsDefaults, [this](auto, const Record&) { ++paymentDefaults_; });
  end.on(P::kCompanionPeerPaymentRegistration, [this](auto, const Record&) { ++peerRegistrations_; });
  end.on(P::kWebServiceContextToWatch, [this](auto, const Record& context) {
    // Only the presence of the date decides the second word: a context for DEV-1 with a date gives
    // "DEV-1,registered", without one "DEV-1,unregistered". With no device ID the result is
    // "none", whatever else the context holds.
    phoneContext_ = !context.deviceID ? std::string("none")
                                      : *context.deviceID + (context.registrationDate ? ",registered" : ",unregistered");
  });
  end.on(P::kRetrieveTransactions, [this](auto, const Record& request) {
    // The phone asks for a card's payments: all the watch holds for it go again.
    if (!request.passUniqueID) {
      // This request decoded, but it names no card, so it shares the counter of messages that did
      // not decode.
      ++rejected_;
      return;
    }
    ++retrievals_;
    Record payments;
    // The number is taken before the search, so a request for a card without payments uses one up
    // although nothing is sent.
    payments.requestID = nextPaymentMessage_++;
    for (const auto& [id, payment] : history_) {
      if (payment.passUniqueID != *request.passUniqueID) continue;
      // Back among the unacknowledged, even if the phone confirmed it before: a resend includes
      // the payment until a new acknowledgement names it.
      unacknowledged_[id] = payment;
      payments.transactions.push_back(payment);
    }
    if (!payments.transactions.empty()) send(P::kPaymentTransactions, payments);
  });
  // An answer without a result counts as rejected and leaves authRandom_ alone, so the listing
  // goes on showing "asked".
  end.on(P::kNewAuthRandomAnswer, [this](auto, const Record& answer) {
    if (!answer.success) {
      ++rejected_;
      return;
    }
    authRandom_ = *answer.success ? "yes" : "no";
  });
  // This and the following bindings hand over the request definition itself, because answerRequest
  // tells requests apart by address, together with the definition its answer is sent as.
  end.on(P::kSecureElementCards, [this](auto, const Record& request) {
    answerRequest(P::kSecureElementCards, request, P::kSecureElementCardsAnswer);
  });
  end.on(P::kRemoveApplets, [this](auto, const Record& request) {
    answerRequest(P::kRemoveApplets, request, P::kRemoveAppletsAnswer);
  });
  end.on(P::kPreferredApplet, [this](auto, const Record& request) {
    answerRequest(P::kPreferredApplet, request, P::kPreferredAppletAnswer);
  });
  end.on(P::kCompanionMigration, [this](auto, const Record& request) {
    answerRequest(P::kCompanionMigration, request, P::kCompanionMigrationAnswer);
  });
  end.on(P::kSetExpressPass, [this](auto, const Record& request) {
    answerRequest(P::kSetExpressPass, request, P::kSetExpressPassAnswer);
  });
  end.on(P::kConnectToTrustedServiceManager, [this](auto, const Record& request) {
    answerRequest(P::kConnectToTrustedServiceManager, request, P::kConnectToTrustedServiceManagerAnswer);
  });
}

void SecureElementHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  // The phone's replies at transport level carry nothing to act on here; its answers to the
  // watch's questions arrive as ordinary messages.
  if (message.isResponse) return;
  std::lock_guard lock(mutex_);
  load();
  // Silence drops the message before the endpoint sees it, so acknowledgements and deletions are
  // lost along with requests, and no counter moves.
  if (silent_) return;
  // Kept for the one answer that goes around the endpoint, the bad-id one; held weakly, so the
  // handler does not keep the outbox alive.
  outbox_ = outbox;
  // The endpoint keeps what it could not decode. Comparing the count before and after shows
  // whether this message failed: 2 before and 3 after means it did, and rejected_ goes up by one.
  const std::size_t undecodable = side_.endpoint().undecodable().size();
  (void)side_.take(message, outbox);
  if (side_.endpoint().undecodable().size() > undecodable) {
    ++rejected_;
    std::fprintf(stderr, "wrist-sim secure element: refused a message of type %u that does not decode\n",
                 static_cast<unsigned>(message.type));
  }
}

// A failure is printed and goes no further, so a command that ends here reports "ok" even when
// nothing left. Commands must call side_.use(outbox) first, so that the endpoint sends through
// their outbox.
void SecureElementHandler::send(const P::M& message, const Record& record) {
  if (auto sent = side_.endpoint().send(message, record); !sent.ok()) {
    std::fprintf(stderr, "wrist-sim secure element: could not send %s: %s\n", message.name,
                 sent.error().description().c_str());
  }
}

// Compares the address of the request definition, not its type number, so callers must pass the
// protocol's own objects; a copy would fall through to the card list at the end. The four requests
// handled first return on their own, while the card query and the removal share the ending.
void SecureElementHandler::answerRequest(const P::M& request, const Record& record, const P::M& answered) {
  Record answer;
  // The answer repeats the request's number so that it can be matched to its request.
  answer.requestID = record.requestID;
  if (&request == &P::kCompanionMigration) {
    // The watch registers again with the payment service for the migrated phone.
    ++migrations_;
    // The count has already gone up, also for a refusal: if the first migration is refused and the
    // second accepted, the second gets "DEV-MIGRATED-2". A refusal carries no device ID.
    answer.success = !migrationFails_;
    if (!migrationFails_) answer.deviceID = "DEV-MIGRATED-" + std::to_string(migrations_);
    return send(answered, answer);
  }
  if (&request == &P::kConnectToTrustedServiceManager) {
    // The secure element talks with the trusted service manager of the topic, unless that
    // topic is told to fail.
    const std::string topic = record.pushTopic.value_or("");
    // A request without a topic fails and is listed with an empty name. Topic a accepted and then
    // b refused reads "a,b:failed".
    answer.success = record.pushTopic.has_value() && !failingTopics_.contains(topic);
    tsmConnections_ += (tsmConnections_.empty() ? "" : ",") + topic + (*answer.success ? "" : ":failed");
    return send(answered, answer);
  }
  if (&request == &P::kSetExpressPass) {
    // Taken when the applet is there for the card, unless told to refuse.
    const bool known = record.applets.size() == 1 && record.expressMode && applets_.count(record.applets[0].aid) &&
                       applets_[record.applets[0].aid] == record.applets[0].passUniqueID;
    // known needs exactly one applet, a mode, and that applet held for that card. The count() test
    // comes before operator[], which would otherwise insert an empty entry for an unknown AID into
    // applets_.
    answer.success = known && !expressRefuses_;
    // Success implies known, so the mode and the applet are there to read. Each mode has one card,
    // and a later choice replaces the earlier one.
    if (*answer.success) express_[*record.expressMode] = record.applets[0].passUniqueID;
    return send(answered, answer);
  }
  if (&request == &P::kPreferredApplet) {
    const bool known = record.applets.size() == 1 && applets_.count(record.applets[0].aid) &&
                       applets_[record.applets[0].aid] == record.applets[0].passUniqueID;
    answer.success = known;
    // Only an accepted choice is recorded and repeated in the answer; a refusal goes back with no
    // applets.
    if (known) {
      preferred_[record.applets[0].passUniqueID] = record.applets[0].aid;
      answer.applets = record.applets;
    }
    return send(answered, answer);
  }
  if (&request == &P::kRemoveApplets) {
    // An AID that is not held is passed over, and the removal still succeeds.
    for (const auto& aid : record.aids) applets_.erase(aid);
    save();
    answer.success = true;
  }
  // Reached by the card query and the removal, so both answers list what is held now: with A and B
  // held, removing A answers with B alone. Only the removal sets success.
  for (const auto& [aid, pass] : applets_) answer.applets.push_back({aid, pass});
  // The bad ID therefore affects these two answers only; the other requests have returned by now.
  if (!badID_) return send(answered, answer);
  // An applet claiming a card whose ID climbs out of its directory: bytes past the
  // definition, on purpose (the record's writer would refuse nothing, its reader everything).
  platform::Array applets{Value(platform::Dictionary{{"aid", Value("A0000000040000")}, {"passUniqueID", Value("../escape")}})};
  auto encoded = platform::plist::encode(
      Value(platform::Dictionary{{"requestID", Value(answer.requestID)}, {"applets", Value(std::move(applets))}}),
      platform::plist::Format::Binary);
  // If the outbox is already gone, the lock gives null and no answer is sent.
  auto outbox = outbox_.lock();
  if (encoded.ok() && outbox) outbox->send(P::kServiceName, answered.type, *encoded, SendParameters{});
}

// Returns nullopt for a command that is not for "se"; past that point every path returns a line
// starting with "ok" or "error". The mutex is held throughout, so the helpers may be called
// directly, but cardList() may not.
std::optional<std::string> SecureElementHandler::control(const ControlCommand& command,
                                                         const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Passes) return std::nullopt;
  const auto& args = command.arguments;
  if (args.empty() || args[0] != "se") return std::nullopt;
  std::lock_guard lock(mutex_);
  load();
  // args[0] is "se", so the verb is args[1] and its operands start at args[2]. A bare `passes se`
  // means "list".
  const std::string verb = args.size() < 2 ? "list" : args[1];
  if (verb == "list" && args.size() <= 2) {
    std::string out = "ok applets=" + std::to_string(applets_.size()) + " rejected=" + std::to_string(rejected_) +
                      " migrations=" + std::to_string(migrations_) + " unacknowledged=" +
                      std::to_string(unacknowledged_.size()) + " kept=" + std::to_string(acknowledgements_) +
                      " refused-kept=" + std::to_string(badPaymentsAcknowledged_) +
                      " auth-random=" + authRandom_ + " deleted=" + (deleted_.empty() ? "none" : deleted_) +
                      " payment-defaults=" + std::to_string(paymentDefaults_) + " retrievals=" +
                      std::to_string(retrievals_) + " peer-registrations=" + std::to_string(peerRegistrations_) +
                      " phone-context=" + phoneContext_ +
                      " tsm=" + (tsmConnections_.empty() ? std::string("none") : tsmConnections_) + " ";
    // Every entry brings its own "|", and the maps keep each group sorted by key, so the same
    // state gives the same text.
    for (const auto& [aid, pass] : applets_) out += "|" + aid + "=" + pass;
    for (const auto& [pass, aid] : preferred_) out += "|preferred:" + pass + "=" + aid;
    for (const auto& [mode, pass] : express_) out += "|express:" + mode + "=" + pass;
    return out;
  }
  if (verb == "add" && args.size() == 4) {
    if (!pp::ZQBIsValidAID(args[2])) return "error \"" + args[2] + "\" is no applet ID";
    if (!pp::ZQBIsValidUniqueID(args[3])) return "error \"" + args[3] + "\" is no pass ID";
    // Adding an AID that is already held moves it to the new card. The phone is not told.
    applets_[args[2]] = args[3];
    save();
    return "ok";
  }
  if (verb == "remove" && args.size() == 3) {
    // erase returns how many entries went; zero means the AID was not held, and the file is left
    // alone.
    if (!applets_.erase(args[2])) return "error no applet " + args[2];
    save();
    return "ok";
  }
  if (verb == "silent" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    // Checked only for incoming messages; commands still send while the device is silent.
    silent_ = args[2] == "on";
    return "ok";
  }
  if (verb == "bad-id" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    badID_ = args[2] == "on";
    return "ok";
  }
  if (verb == "setup-request") {
    // An app on the watch asks for a card to pay with; its name is the rest of the words.
    pp::ZQBSecureElementMessage request;
    for (std::size_t i = 2; i < args.size(); ++i) {
      // "setup-request Corner Shop" gives the name "Corner Shop"; with no words the name stays
      // unset.
      request.applicationName = request.applicationName ? *request.applicationName + " " + args[i] : args[i];
    }
    side_.use(outbox);
    send(P::kPaymentSetupRequest, request);
    return "ok";
  }
  if (verb == "download-request" && args.size() <= 3) {
    // The payment service told the watch that cards changed (of one pass type, when named).
    pp::ZQBSecureElementMessage request;
    if (args.size() == 3) request.passTypeIdentifier = args[2];
    side_.use(outbox);
    send(P::kDownloadPaymentPasses, request);
    return "ok";
  }
  if (verb == "push-token" && args.size() == 3) {
    // The watch's push token changed.
    pp::ZQBSecureElementMessage message;
    message.pushToken = args[2];
    side_.use(outbox);
    send(P::kPushToken, message);
    return "ok";
  }
  // "pay-offline": made while the phone was out of reach; the phone hears of it only when it asks.
  if ((verb == "pay" || verb == "pay-offline") && args.size() >= 7) {
    // Seven words at least: "se", the verb, four values and one word of the merchant's name, which
    // may run on to the end.
    pp::ZQBPaymentTransaction payment;
    payment.passUniqueID = args[2];
    payment.identifier = args[3];
    try {
      // stoll throws both for a word that is no number and for one too large for long long; either
      // way the command ends before any map changes.
      payment.amount = std::stoll(args[4]);
    } catch (const std::exception&) {
      return "error \"" + args[4] + "\" is no amount";
    }
    payment.currencyCode = args[5];
    for (std::size_t i = 6; i < args.size(); ++i) payment.merchantName += (i > 6 ? " " : "") + args[i];
    payment.date = platform::Date::now().unixTime();
    // Passing the payment through its dictionary form applies the checks of the record's own
    // reader, and this happens before the payment is stored, so a refused one leaves no trace.
    auto checked = pp::ZQBPaymentTransaction::fromDictionary(payment.dictionary());
    if (!checked.ok()) return "error " + checked.error().description();
    // Both verbs keep the payment here, where a retrieval finds it; a repeated transaction ID
    // replaces the earlier payment.
    history_[payment.identifier] = payment;
    if (verb == "pay-offline") return "ok";
    unacknowledged_[payment.identifier] = payment;
    side_.use(outbox);
    // Sends everything still waiting, not just the new payment: if TX-1 is unacknowledged when
    // TX-2 is made, the message holds both.
    sendPayments();
    return "ok";
  }
  if (verb == "prefer" && args.size() == 4) {
    if (!pp::ZQBIsValidAID(args[2])) return "error \"" + args[2] + "\" is no applet ID";
    if (!pp::ZQBIsValidUniqueID(args[3])) return "error \"" + args[3] + "\" is no pass ID";
    // Takes effect on the watch at once, without waiting for the phone. A second choice for the
    // same card replaces the first.
    preferred_[args[3]] = args[2];
    pp::ZQBSecureElementMessage choice;
    choice.applets.push_back({args[2], args[3]});
    side_.use(outbox);
    send(P::kPreferredAIDChanged, choice);
    return "ok";
  }
  if (verb == "auth-random" && args.size() == 2) {
    pp::ZQBSecureElementMessage request;
    // Shares its numbering with the payment messages, so no two of them carry the same number.
    request.requestID = nextPaymentMessage_++;
    authRandom_ = "asked";
    side_.use(outbox);
    send(P::kNewAuthRandom, request);
    return "ok";
  }
  if (verb == "peer-check" && args.size() == 2) {
    side_.use(outbox);
    send(P::kCheckPeerPaymentRegistrationState, pp::ZQBSecureElementMessage{});
    return "ok";
  }
  if (verb == "web-context" && (args.size() == 4 || args.size() == 5) &&
      (args[3] == "registered" || args[3] == "unregistered")) {
    pp::ZQBSecureElementMessage context;
    context.deviceID = args[2];
    // Registration is expressed by the date alone; for "unregistered" the field stays unset.
    if (args[3] == "registered") context.registrationDate = platform::Date::now().unixTime();
    if (args.size() == 5) context.pushToken = args[4];
    // Checked as the phone reads it: a word that would not read is refused here.
    if (!pp::ZQBSecureElementMessage::decode(context.encode()).ok()) return "error the context does not read";
    side_.use(outbox);
    send(P::kWebServiceContext, context);
    return "ok";
  }
  if (verb == "web-context-garbage" && args.size() == 2) {
    // A context whose registration date is a word: the phone must refuse it whole.
    auto encoded = platform::plist::encode(
        Value(platform::Dictionary{{"requestID", Value(nextPaymentMessage_++)},
                                   {"deviceID", Value("DEV-GARBAGE")},
                                   {"registrationDate", Value("yesterday")}}),
        platform::plist::Format::Binary);
    if (!encoded.ok()) return "error " + encoded.error().description();
    // Goes straight to the outbox, since the record keeps the date as a Unix time and could not
    // carry a word there.
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminWebServiceContext, *encoded, SendParameters{});
    return "ok";
  }
  if (verb == "web-context-ask" && args.size() == 2) {
    side_.use(outbox);
    send(P::kWebServiceContextRequest, pp::ZQBSecureElementMessage{});
    return "ok";
  }
  if (verb == "conditions-lost" && args.size() >= 3) {
    pp::ZQBSecureElementMessage report;
    report.shouldUnregister = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
      // The flag may stand anywhere among the IDs. A word that is neither the flag nor a valid ID
      // ends the command before anything is sent.
      if (args[i] == "--unregister") {
        report.shouldUnregister = true;
      } else if (pp::ZQBIsValidUniqueID(args[i])) {
        report.passUniqueIDs.push_back(args[i]);
      } else {
        return "error \"" + args[i] + "\" is no pass ID";
      }
    }
    side_.use(outbox);
    send(P::kPreconditionNotMet, report);
    return "ok";
  }
  if (verb == "resend" && args.size() == 2) {
    side_.use(outbox);
    sendPayments();
    return "ok";
  }
  if (verb == "applet-state" && args.size() == 4) {
    if (!pp::ZQBIsValidUniqueID(args[2])) return "error \"" + args[2] + "\" is no pass ID";
    if (!pp::ZQBIsValidAppletState(args[3])) return "error \"" + args[3] + "\" is no applet state";
    pp::ZQBSecureElementMessage change;
    // The state is passed on to the phone and not kept here.
    change.appletStates[args[2]] = args[3];
    side_.use(outbox);
    send(P::kAppletState, change);
    return "ok";
  }
  if (verb == "forget-payment" && args.size() == 3) {
    pp::ZQBSecureElementMessage removal;
    removal.transactionIDs.push_back(args[2]);
    // Removed from both maps so that it is not sent again. The phone is told even if the watch
    // held no such payment.
    unacknowledged_.erase(args[2]);
    history_.erase(args[2]);
    side_.use(outbox);
    send(P::kRemoveTransactions, removal);
    return "ok";
  }
  if (verb == "bad-payment" && args.size() == 2) {
    pp::ZQBPaymentTransaction payment{"TX-ESCAPE", "card-escape", 100, "EUR", "Nowhere", 0};
    platform::Dictionary record = payment.dictionary();
    record.set("passUniqueID", Value("../escape"));
    const std::uint64_t message = nextPaymentMessage_++;
    // Remembering the number lets an acknowledgement that names it count under refused-kept. The
    // payment enters neither map, so no resend or retrieval repeats it.
    badPaymentMessages_.insert(message);
    auto encoded = platform::plist::encode(
        Value(platform::Dictionary{{"requestID", Value(message)},
                                   {"transactions", Value(platform::Array{Value(std::move(record))})}}),
        platform::plist::Format::Binary);
    if (encoded.ok()) {
      outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminPaymentTransactions, *encoded, SendParameters{});
    }
    return "ok";
  }
  if (verb == "express-refuses" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    expressRefuses_ = args[2] == "on";
    return "ok";
  }
  if (verb == "tsm-fails" && args.size() == 4 && (args[3] == "on" || args[3] == "off")) {
    if (args[3] == "on") {
      failingTopics_.insert(args[2]);
    } else {
      failingTopics_.erase(args[2]);
    }
    return "ok";
  }
  if (verb == "migration-fails" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    migrationFails_ = args[2] == "on";
    return "ok";
  }
  if (verb == "garbage" && args.size() == 2) {
    // Bytes no record reads: sent past the definition on purpose.
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminSecureElementCardsAnswer,
                 platform::Data{0x62, 0x70, 0x6C, 0x00, 0xFF}, SendParameters{});
    return "ok";
  }
  if (verb == "stale" && args.size() == 2) {
    pp::ZQBSecureElementMessage answer;
    answer.requestID = 999999;
    side_.use(outbox);
    // Unlike "garbage", this goes through the endpoint as a well-formed record; only its request
    // number is out of place.
    send(P::kSecureElementCardsAnswer, answer);
    return "ok";
  }
  // Also reached when a known verb has the wrong number of words or a switch is neither on nor
  // off, as in "silent maybe".
  return "error usage: passes se [list|add AID PASSID|remove AID|silent on|off|bad-id on|off|migration-fails on|off|"
         "express-refuses on|off|tsm-fails TOPIC on|off|"
         "setup-request [NAME]|download-request [PASSTYPE]|push-token TOKEN|garbage|stale|"
         "pay|pay-offline PASSID TXID AMOUNT CURRENCY MERCHANT...|applet-state PASSID STATE|resend|forget-payment TXID|bad-payment|auth-random|prefer AID PASSID|peer-check|conditions-lost [--unregister] PASSID...|web-context DEVICEID registered|unregistered [TOKEN]|web-context-garbage|web-context-ask]";
}

// Sends all waiting payments in one message with mutex_ held; with none waiting it sends nothing
// and uses no number. Each send takes a new number, while acknowledgements clear payments by
// transaction ID, so one for an earlier send works too. The payments stay in the map until then.
void SecureElementHandler::sendPayments() {
  if (unacknowledged_.empty()) return;
  pp::ZQBSecureElementMessage message;
  message.requestID = nextPaymentMessage_++;
  for (const auto& [id, payment] : unacknowledged_) message.transactions.push_back(payment);
  send(P::kPaymentTransactions, message);
}

}  // namespace wristsim
