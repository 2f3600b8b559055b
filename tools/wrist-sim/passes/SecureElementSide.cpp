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

std::shared_ptr<SecureElementHandler> SecureElementHandler::shared() {
  static auto element = std::make_shared<SecureElementHandler>();
  return element;
}

void SecureElementHandler::load() {
  if (loaded_) return;
  loaded_ = true;
  auto bytes = platform::files::readFile(storeFile());
  if (!bytes.ok()) return;
  auto value = platform::plist::decode(*bytes);
  const platform::Dictionary* applets = value.ok() ? value->asDictionary() : nullptr;
  if (!applets) return;
  for (const auto& [aid, pass] : *applets) {
    if (const std::string* id = pass.asString()) applets_[aid] = *id;
  }
}

void SecureElementHandler::save() {
  platform::Dictionary applets;
  for (const auto& [aid, pass] : applets_) applets.set(aid, Value(pass));
  auto bytes = platform::plist::encode(Value(std::move(applets)), platform::plist::Format::Binary);
  if (!bytes.ok()) return;
  (void)platform::files::createDirectory(storeFile().parent_path(), platform::files::Intermediates::Create);
  (void)platform::files::writeAtomically(storeFile(), *bytes, platform::files::DataProtection::None);
}

std::string SecureElementHandler::cardList() {
  std::lock_guard lock(mutex_);
  load();
  std::string out;
  for (const auto& [aid, pass] : applets_) out += (out.empty() ? "" : ",") + pass;
  return out.empty() ? "none" : out;
}

void SecureElementHandler::forgetPaymentsOfCard(const std::string& uniqueID) {
  std::lock_guard lock(mutex_);
  auto ofCard = [&](const auto& entry) { return entry.second.passUniqueID == uniqueID; };
  std::erase_if(history_, ofCard);
  std::erase_if(unacknowledged_, ofCard);
}

void SecureElementHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.isResponse) return;
  std::lock_guard lock(mutex_);
  load();
  if (silent_) return;
  if (message.type == pp::kZQBRemoteAdminPaymentTransactionsStored) {
    // The phone keeps these on disk now: the watch need not send them again.
    auto kept = pp::ZQBSecureElementMessage::decode(message.payload);
    if (!kept.ok()) {
      ++rejected_;
      return;
    }
    ++acknowledgements_;
    for (const auto& id : kept->transactionIDs) unacknowledged_.erase(id);
    return;
  }
  if (message.type == pp::kZQBRemoteAdminDeleteTransactions) {
    auto deletion = pp::ZQBSecureElementMessage::decode(message.payload);
    if (!deletion.ok()) {
      ++rejected_;
      return;
    }
    for (const auto& id : deletion->transactionIDs) {
      unacknowledged_.erase(id);
      history_.erase(id);
      deleted_ += (deleted_.empty() ? "" : ",") + id;
    }
    return;
  }
  if (message.type == pp::kZQBRemoteAdminPaymentOptionsDefaults) {
    ++paymentDefaults_;
    return;
  }
  if (message.type == pp::kZQBRemoteAdminRetrieveTransactions) {
    // The phone asks for a card's payments: all the watch holds for it go again.
    auto request = pp::ZQBSecureElementMessage::decode(message.payload);
    if (!request.ok() || !request->passUniqueID) {
      ++rejected_;
      return;
    }
    ++retrievals_;
    pp::ZQBSecureElementMessage payments;
    payments.requestID = nextPaymentMessage_++;
    for (const auto& [id, payment] : history_) {
      if (payment.passUniqueID != *request->passUniqueID) continue;
      unacknowledged_[id] = payment;
      payments.transactions.push_back(payment);
    }
    if (!payments.transactions.empty()) {
      outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminPaymentTransactions, payments.encode(),
                   SendParameters{});
    }
    return;
  }
  if (message.type == pp::kZQBRemoteAdminNewAuthRandomAnswer) {
    auto answer = pp::ZQBSecureElementMessage::decode(message.payload);
    if (!answer.ok() || !answer->success) {
      ++rejected_;
      return;
    }
    authRandom_ = *answer->success ? "yes" : "no";
    return;
  }
  if (message.type != pp::kZQBRemoteAdminSecureElementCards && message.type != pp::kZQBRemoteAdminRemoveApplets &&
      message.type != pp::kZQBRemoteAdminPreferredApplet && message.type != pp::kZQBRemoteAdminCompanionMigration &&
      message.type != pp::kZQBRemoteAdminSetExpressPass) {
    std::fprintf(stderr, "wrist-sim secure element: ignoring message type %u\n", message.type);
    return;
  }
  auto request = pp::ZQBSecureElementMessage::decode(message.payload);
  if (!request.ok()) {
    ++rejected_;
    std::fprintf(stderr, "wrist-sim secure element: refused a request: %s\n", request.error().description().c_str());
    return;
  }
  pp::ZQBSecureElementMessage answer;
  answer.requestID = request->requestID;
  if (message.type == pp::kZQBRemoteAdminCompanionMigration) {
    // The watch registers again with the payment service for the migrated phone.
    ++migrations_;
    answer.success = !migrationFails_;
    if (!migrationFails_) answer.deviceID = "DEV-MIGRATED-" + std::to_string(migrations_);
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminCompanionMigrationAnswer, answer.encode(),
                 SendParameters{});
    return;
  }
  if (message.type == pp::kZQBRemoteAdminSetExpressPass) {
    // Taken when the applet is there for the card, unless told to refuse.
    const bool known = request->applets.size() == 1 && request->expressMode && applets_.count(request->applets[0].aid) &&
                       applets_[request->applets[0].aid] == request->applets[0].passUniqueID;
    answer.success = known && !expressRefuses_;
    if (*answer.success) express_[*request->expressMode] = request->applets[0].passUniqueID;
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminSetExpressPassAnswer, answer.encode(), SendParameters{});
    return;
  }
  if (message.type == pp::kZQBRemoteAdminPreferredApplet) {
    const bool known = request->applets.size() == 1 && applets_.count(request->applets[0].aid) &&
                       applets_[request->applets[0].aid] == request->applets[0].passUniqueID;
    answer.success = known;
    if (known) {
      preferred_[request->applets[0].passUniqueID] = request->applets[0].aid;
      answer.applets = request->applets;
    }
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminPreferredAppletAnswer, answer.encode(), SendParameters{});
    return;
  }
  std::uint16_t type = pp::kZQBRemoteAdminSecureElementCardsAnswer;
  if (message.type == pp::kZQBRemoteAdminRemoveApplets) {
    type = pp::kZQBRemoteAdminRemoveAppletsAnswer;
    for (const auto& aid : request->aids) applets_.erase(aid);
    save();
    answer.success = true;
  }
  for (const auto& [aid, pass] : applets_) answer.applets.push_back({aid, pass});
  platform::Data bytes = answer.encode();
  if (badID_) {
    // An applet claiming a card whose ID climbs out of its directory.
    platform::Array applets{Value(platform::Dictionary{{"aid", Value("A0000000040000")}, {"passUniqueID", Value("../escape")}})};
    auto encoded = platform::plist::encode(
        Value(platform::Dictionary{{"requestID", Value(answer.requestID)}, {"applets", Value(std::move(applets))}}),
        platform::plist::Format::Binary);
    if (encoded.ok()) bytes = *encoded;
  }
  outbox->send(pp::kZQBRemoteAdminServiceName, type, bytes, SendParameters{});
}

std::optional<std::string> SecureElementHandler::control(const ControlCommand& command,
                                                         const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Passes) return std::nullopt;
  const auto& args = command.arguments;
  if (args.empty() || args[0] != "se") return std::nullopt;
  std::lock_guard lock(mutex_);
  load();
  const std::string verb = args.size() < 2 ? "list" : args[1];
  if (verb == "list" && args.size() <= 2) {
    std::string out = "ok applets=" + std::to_string(applets_.size()) + " rejected=" + std::to_string(rejected_) +
                      " migrations=" + std::to_string(migrations_) + " unacknowledged=" +
                      std::to_string(unacknowledged_.size()) + " kept=" + std::to_string(acknowledgements_) +
                      " auth-random=" + authRandom_ + " deleted=" + (deleted_.empty() ? "none" : deleted_) +
                      " payment-defaults=" + std::to_string(paymentDefaults_) + " retrievals=" +
                      std::to_string(retrievals_) + " ";
    for (const auto& [aid, pass] : applets_) out += "|" + aid + "=" + pass;
    for (const auto& [pass, aid] : preferred_) out += "|preferred:" + pass + "=" + aid;
    for (const auto& [mode, pass] : express_) out += "|express:" + mode + "=" + pass;
    return out;
  }
  if (verb == "add" && args.size() == 4) {
    if (!pp::ZQBIsValidAID(args[2])) return "error \"" + args[2] + "\" is no applet ID";
    if (!pp::ZQBIsValidUniqueID(args[3])) return "error \"" + args[3] + "\" is no pass ID";
    applets_[args[2]] = args[3];
    save();
    return "ok";
  }
  if (verb == "remove" && args.size() == 3) {
    if (!applets_.erase(args[2])) return "error no applet " + args[2];
    save();
    return "ok";
  }
  if (verb == "silent" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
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
      request.applicationName = request.applicationName ? *request.applicationName + " " + args[i] : args[i];
    }
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminPaymentSetupRequest, request.encode(), SendParameters{});
    return "ok";
  }
  if (verb == "download-request" && args.size() <= 3) {
    // The payment service told the watch that cards changed (of one pass type, when named).
    pp::ZQBSecureElementMessage request;
    if (args.size() == 3) request.passTypeIdentifier = args[2];
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminDownloadPaymentPasses, request.encode(), SendParameters{});
    return "ok";
  }
  if (verb == "push-token" && args.size() == 3) {
    // The watch's push token changed.
    pp::ZQBSecureElementMessage message;
    message.pushToken = args[2];
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminPushToken, message.encode(), SendParameters{});
    return "ok";
  }
  // "pay-offline": made while the phone was out of reach; the phone hears of it only when it asks.
  if ((verb == "pay" || verb == "pay-offline") && args.size() >= 7) {
    pp::ZQBPaymentTransaction payment;
    payment.passUniqueID = args[2];
    payment.identifier = args[3];
    try {
      payment.amount = std::stoll(args[4]);
    } catch (const std::exception&) {
      return "error \"" + args[4] + "\" is no amount";
    }
    payment.currencyCode = args[5];
    for (std::size_t i = 6; i < args.size(); ++i) payment.merchantName += (i > 6 ? " " : "") + args[i];
    payment.date = platform::Date::now().unixTime();
    auto checked = pp::ZQBPaymentTransaction::fromDictionary(payment.dictionary());
    if (!checked.ok()) return "error " + checked.error().description();
    history_[payment.identifier] = payment;
    if (verb == "pay-offline") return "ok";
    unacknowledged_[payment.identifier] = payment;
    sendPayments(outbox);
    return "ok";
  }
  if (verb == "prefer" && args.size() == 4) {
    if (!pp::ZQBIsValidAID(args[2])) return "error \"" + args[2] + "\" is no applet ID";
    if (!pp::ZQBIsValidUniqueID(args[3])) return "error \"" + args[3] + "\" is no pass ID";
    preferred_[args[3]] = args[2];
    pp::ZQBSecureElementMessage choice;
    choice.applets.push_back({args[2], args[3]});
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminPreferredAIDChanged, choice.encode(), SendParameters{});
    return "ok";
  }
  if (verb == "auth-random" && args.size() == 2) {
    pp::ZQBSecureElementMessage request;
    request.requestID = nextPaymentMessage_++;
    authRandom_ = "asked";
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminNewAuthRandom, request.encode(), SendParameters{});
    return "ok";
  }
  if (verb == "resend" && args.size() == 2) {
    sendPayments(outbox);
    return "ok";
  }
  if (verb == "applet-state" && args.size() == 4) {
    if (!pp::ZQBIsValidUniqueID(args[2])) return "error \"" + args[2] + "\" is no pass ID";
    if (!pp::ZQBIsValidAppletState(args[3])) return "error \"" + args[3] + "\" is no applet state";
    pp::ZQBSecureElementMessage change;
    change.appletStates[args[2]] = args[3];
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminAppletState, change.encode(), SendParameters{});
    return "ok";
  }
  if (verb == "forget-payment" && args.size() == 3) {
    pp::ZQBSecureElementMessage removal;
    removal.transactionIDs.push_back(args[2]);
    unacknowledged_.erase(args[2]);
    history_.erase(args[2]);
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminRemoveTransactions, removal.encode(), SendParameters{});
    return "ok";
  }
  if (verb == "bad-payment" && args.size() == 2) {
    pp::ZQBPaymentTransaction payment{"TX-ESCAPE", "card-escape", 100, "EUR", "Nowhere", 0};
    platform::Dictionary record = payment.dictionary();
    record.set("passUniqueID", Value("../escape"));
    auto encoded = platform::plist::encode(
        Value(platform::Dictionary{{"requestID", Value(nextPaymentMessage_++)},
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
  if (verb == "migration-fails" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    migrationFails_ = args[2] == "on";
    return "ok";
  }
  if (verb == "garbage" && args.size() == 2) {
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminSecureElementCardsAnswer,
                 platform::Data{0x62, 0x70, 0x6C, 0x00, 0xFF}, SendParameters{});
    return "ok";
  }
  if (verb == "stale" && args.size() == 2) {
    pp::ZQBSecureElementMessage answer;
    answer.requestID = 999999;
    outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminSecureElementCardsAnswer, answer.encode(),
                 SendParameters{});
    return "ok";
  }
  return "error usage: passes se [list|add AID PASSID|remove AID|silent on|off|bad-id on|off|migration-fails on|off|"
         "express-refuses on|off|"
         "setup-request [NAME]|download-request [PASSTYPE]|push-token TOKEN|garbage|stale|"
         "pay|pay-offline PASSID TXID AMOUNT CURRENCY MERCHANT...|applet-state PASSID STATE|resend|forget-payment TXID|bad-payment|auth-random|prefer AID PASSID]";
}

void SecureElementHandler::sendPayments(const std::shared_ptr<Outbox>& outbox) {
  if (unacknowledged_.empty()) return;
  pp::ZQBSecureElementMessage message;
  message.requestID = nextPaymentMessage_++;
  for (const auto& [id, payment] : unacknowledged_) message.transactions.push_back(payment);
  outbox->send(pp::kZQBRemoteAdminServiceName, pp::kZQBRemoteAdminPaymentTransactions, message.encode(), SendParameters{});
}

}  // namespace wristsim
