#include "tools/wrist-sim/setup/AccountsSide.h"

#include "platform/base/Json.h"
#include "platform/setupchannel/SetupChannel.h"

namespace wristsim {

using namespace platform::setupchannel;

namespace {

// Short names of the account types, as the commands take them.
std::string shortType(const std::string& type) {
  static const std::map<std::string, std::string> names = {
      {"com.orvek.account.OrvekAccount", "cloud"}, {"com.orvek.account.Rivaxen", "messaging"},
      {"com.orvek.account.SorraStore", "store"}, {"com.orvek.account.KVTS", "identity"}};
  auto it = names.find(type);
  return it == names.end() ? type : it->second;
}

const char* kLicence =
    "<html><body><h1>Watch Licence</h1><p>The software of this watch is licensed, not sold.</p></body></html>";
const char* kWarranty = "<html><body><h1>Limited Warranty</h1><p>One year from the day of purchase.</p></body></html>";
const char* kMultiterms =
    "{\"pages\": [{\"title\": \"Terms and Conditions\", \"text\": \"The watch's own terms, kept on the watch.\","
    " \"buttons\": [{\"name\": \"TavrixTerms\", \"title\": \"Licence\"}, {\"name\": \"disagree\", \"title\": \"Disagree\"},"
    " {\"name\": \"agree\", \"title\": \"Agree\"}]}]}";

}  // namespace

void AccountsSide::bind(peer::Endpoint<SetupChannelProtocol>& end) {
  end.on(SetupChannelProtocol::kSaveAccount, [this](auto request, const AccountSavePeerRecord& saved) {
    const AccountSaveRecord* record = &saved.value;
    std::string rule;
    {
      std::lock_guard lock(mutex_);
      ++savesHeard_;
      auto it = rules_.find(shortType(record->accountType));
      if (it == rules_.end()) it = rules_.find("*");
      rule = it == rules_.end() ? "ok" : it->second;
      // The account is kept whole once it is taken; a refused one is not kept at all.
      if (rule == "ok" || rule == "combined-fail") {
        std::erase_if(saved_, [&](const Saved& s) { return s.type == record->accountType && s.username == record->username; });
        saved_.push_back({record->accountType, record->username, record->DSID, record->altDSID, record->hasCredential});
      }
    }
    if (rule == "silent") return;
    AccountSaveAnswerRecord answer;
    if (rule == "fail") answer.code = -1;
    if (rule == "combined-fail") answer.code = -6;
    if (rule == "proxied") {
      // A watch that has its password, through the phone's sheet, takes the account.
      if (record->hasCredential) {
        std::lock_guard lock(mutex_);
        std::erase_if(saved_, [&](const Saved& s) { return s.type == record->accountType && s.username == record->username; });
        saved_.push_back({record->accountType, record->username, record->DSID, record->altDSID, true});
      } else {
        answer.code = -7;
        auto text = platform::json::encode(platform::Value(platform::Dictionary{
            {"name", platform::Value("Wrist")}, {"model", platform::Value("W1-42")}, {"serial", platform::Value("WS-0001")}}));
        if (text.ok()) answer.proxiedDeviceData = platform::dataFromString(*text);
      }
    }
    (void)request.respond(AccountSaveAnswerPeerRecord{answer});
  });
  end.on(SetupChannelProtocol::kOfflineTerms, [this](auto request, const OfflineTermsPeerRecord&) {
    OfflineTermsRecord answer;
    {
      std::lock_guard lock(mutex_);
      ++offlineAsked_;
      if (offlineTerms_ != "none") {
        answer.license = platform::dataFromString(kLicence);
        answer.warranty = platform::dataFromString(kWarranty);
      }
      if (offlineTerms_ == "multiterms") answer.multiterms = platform::dataFromString(kMultiterms);
    }
    (void)request.respond(OfflineTermsPeerRecord{answer});
  });
  end.on(SetupChannelProtocol::kWarrantySentinel, [this](auto request, const WarrantySentinelPeerRecord&) {
    WarrantySentinelRecord answer;
    {
      std::lock_guard lock(mutex_);
      ++sentinelAsked_;
      answer.exists = warranty_;
    }
    answer.languages = {"en-GB", "fr-FR"};
    answer.locale = "en_GB";
    (void)request.respond(WarrantySentinelPeerRecord{answer});
  });
  end.on(SetupChannelProtocol::kAccountsInfo, [this](auto request, const AccountsInfoPeerRecord&) {
    // The accounts the watch keeps, as its settings service reports them: each one taken
    // is signed in.
    AccountsInfoRecord answer;
    {
      std::lock_guard lock(mutex_);
      ++accountsAsked_;
      for (const auto& s : saved_) {
        if (cloudDropped_ && shortType(s.type) == "cloud") continue;
        answer.accounts.push_back({s.type, s.username, s.dsid, s.altDSID, true});
      }
    }
    (void)request.respond(AccountsInfoPeerRecord{answer});
  });
  end.on(SetupChannelProtocol::kDeleteWarrantySentinel, [this](auto, const DeleteWarrantySentinelPeerRecord&) {
    std::lock_guard lock(mutex_);
    ++sentinelDeleted_;
    warranty_ = false;
  });
}

std::optional<std::string> AccountsSide::control(const ControlCommand& command) {
  if (command.verb != ControlCommand::Verb::Accounts) return std::nullopt;
  const auto& words = command.arguments;
  std::lock_guard lock(mutex_);
  if (words.empty()) {
    std::string list;
    for (const auto& s : saved_) {
      list += " " + shortType(s.type) + ":" + s.username + ":" + (s.credential ? "credential" : "none");
    }
    return "ok count=" + std::to_string(saved_.size()) + list;
  }
  const std::string& first = words[0];
  if (first == "ok" || first == "fail" || first == "proxied" || first == "combined-fail" || first == "silent") {
    if (words.size() > 2) return std::string("error accounts RULE [TYPE]");
    rules_[words.size() == 2 ? words[1] : std::string("*")] = first;
    return "ok accounts " + first + (words.size() == 2 ? " " + words[1] : std::string());
  }
  if (first == "warranty" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
    warranty_ = words[1] == "on";
    return "ok warranty " + words[1];
  }
  if (first == "cloud" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
    cloudDropped_ = words[1] == "off";
    return "ok cloud " + words[1];
  }
  if (first == "offline-terms" && words.size() == 2 &&
      (words[1] == "licence" || words[1] == "multiterms" || words[1] == "none")) {
    offlineTerms_ = words[1];
    return "ok offline-terms " + words[1];
  }
  if (first == "terms-status" && words.size() == 1) {
    return "ok offline-asked=" + std::to_string(offlineAsked_) + " sentinel-asked=" + std::to_string(sentinelAsked_) +
           " sentinel-deleted=" + std::to_string(sentinelDeleted_) + " warranty=" + (warranty_ ? "on" : "off") +
           " accounts-asked=" + std::to_string(accountsAsked_) + " saves-heard=" + std::to_string(savesHeard_);
  }
  return std::string(
      "error accounts takes nothing, RULE [TYPE] (ok, fail, proxied, combined-fail, silent), warranty on|off, cloud off|on, "
      "offline-terms licence|multiterms|none or terms-status");
}

}  // namespace wristsim
