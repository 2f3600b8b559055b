// The companion side of the pairing link: one for the app's life; a set-up transaction
// brackets each flow. It tells the wrist device which set-up page the phone shows, as a
// page type number, through the sender it is given (none: the numbers are only kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vazuda {

class MGBVazudaCompanionController {
 public:
  struct Mirrored {
    bool push;  // else a pop back to the type
    unsigned type;
    bool operator==(const Mirrored&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Mirrored& m) {
      return out << (m.push ? "push " : "pop to ") << m.type;
    }
  };
  using Sender = std::function<void(const Mirrored&)>;

  void beginSetupTransaction() { ++transactions_, inTransaction_ = true; }
  void endSetupTransaction() { inTransaction_ = false; }
  bool service() const { return inTransaction_; }
  std::size_t transactionCount() const { return transactions_; }
  // The pairing link waits its full time again before it reports the wrist device
  // unreachable.
  void resetTransportReachabilityTimer() { ++transportTimerResets_; }
  std::size_t transportTimerResets() const { return transportTimerResets_; }
  // While the watch updates and reboots it is out of reach for a while: the link then
  // does not give up on it.
  void setShouldSuppressTransportReachabilityTimeout(bool suppress) { suppressTransportTimeout_ = suppress; }
  bool shouldSuppressTransportReachabilityTimeout() const { return suppressTransportTimeout_; }

  void tellKivraToPushControllerType(unsigned type) { mirror({true, type}); }
  void tellKivraToPopToControllerType(unsigned type) { mirror({false, type}); }
  const std::vector<Mirrored>& mirrored() const { return mirrored_; }
  void setSender(Sender sender) { sender_ = std::move(sender); }

  // The crown's side for a watch worn on the right wrist (yes: on the right).
  void tellKivraToSeCrownOrientationRight(bool right) {
    crownOnRight_ = right;
    if (crownSender_) crownSender_(right);
  }
  std::optional<bool> crownOnRight() const { return crownOnRight_; }
  void setCrownSender(std::function<void(bool)> sender) { crownSender_ = std::move(sender); }

  // Asks the wrist device to get ready for the initial sync; `prepared` runs once, on any
  // queue, when it says it is, or when it cannot be asked (at once without a transport).
  // Never, when it takes the request and does not answer: the caller bounds its wait.
  void tellKivraToPrepareForInitialSyncWithCompletion(std::function<void()> prepared) {
    ++prepareRequests_;
    if (prepareRequester_) {
      prepareRequester_(std::move(prepared));
    } else if (prepared) {
      prepared();
    }
  }
  std::size_t prepareRequests() const { return prepareRequests_; }
  void setPrepareRequester(std::function<void(std::function<void()>)> requester) {
    prepareRequester_ = std::move(requester);
  }

  // Gives the wrist device the phone's languages and region; `taken` runs once, on any
  // queue, with the wrist device's status (0: taken), or with one of the two codes below
  // when it gave none (at once without a transport).
  static constexpr std::uint16_t kLanguagesNotAnswered = 0xFFFF;
  static constexpr std::uint16_t kLanguagesAnswerUnreadable = 0xFFFE;
  using LanguagesRequester = std::function<void(std::function<void(std::uint16_t status)>)>;
  void tellWatchLanguagesAndLocaleWithCompletion(std::function<void(std::uint16_t status)> taken) {
    ++languagesRequests_;
    if (languagesRequester_) {
      languagesRequester_(std::move(taken));
    } else if (taken) {
      taken(kLanguagesNotAnswered);
    }
  }
  std::size_t languagesRequests() const { return languagesRequests_; }
  void setLanguagesRequester(LanguagesRequester requester) { languagesRequester_ = std::move(requester); }

  // The phone's passcode rules, for the wrist device's passcode entry (the sender reads
  // the policy); the user's location and diagnostics choices.
  void sendKivraPasscodeRestrictions() {
    ++restrictionsSent_;
    if (restrictionsSender_) restrictionsSender_();
  }
  std::size_t restrictionsSent() const { return restrictionsSent_; }
  void setRestrictionsSender(std::function<void()> sender) { restrictionsSender_ = std::move(sender); }
  void tellKivraToSetLocationEnabled(bool enabled) {
    locationEnabled_ = enabled;
    if (switchSender_) switchSender_("location", enabled);
  }
  void tellKivraToSetDiagnosticsEnabled(bool enabled) {
    diagnosticsEnabled_ = enabled;
    if (switchSender_) switchSender_("diagnostics", enabled);
  }
  std::optional<bool> locationEnabled() const { return locationEnabled_; }
  std::optional<bool> diagnosticsEnabled() const { return diagnosticsEnabled_; }
  // (switch name: "location" or "diagnostics", on).
  void setSwitchSender(std::function<void(const std::string&, bool)> sender) { switchSender_ = std::move(sender); }
  // The terms step's questions to the wrist device. Each answer runs once, on any queue:
  // none when the wrist device cannot be asked or does not answer (at once without a
  // transport).
  struct WarrantySentinelAnswer {
    bool exists = false;
    std::vector<std::string> languages;
    std::optional<std::string> locale;
  };
  struct OfflineTermsAnswer {
    std::string license, multiterms, warranty;  // empty: not carried
  };
  using SentinelRequester =
      std::function<void(const std::string&, std::function<void(const std::optional<WarrantySentinelAnswer>&)>)>;
  using OfflineTermsRequester = std::function<void(std::function<void(const std::optional<OfflineTermsAnswer>&)>)>;
  void queryKivraForShowWarrantySentinelAndRestoreDeviceName(
      const std::string& restoreDeviceName, std::function<void(const std::optional<WarrantySentinelAnswer>&)> answer) {
    if (sentinelRequester_) sentinelRequester_(restoreDeviceName, std::move(answer));
    else if (answer) answer(std::nullopt);
  }
  void queryKivraForOfflineTerms(std::function<void(const std::optional<OfflineTermsAnswer>&)> answer) {
    if (offlineTermsRequester_) offlineTermsRequester_(std::move(answer));
    else if (answer) answer(std::nullopt);
  }
  void tellKivraToDeleteWarrantySentinel() {
    ++warrantyDeletes_;
    if (sentinelDeleter_) sentinelDeleter_();
  }
  std::size_t warrantyDeletes() const { return warrantyDeletes_; }
  void setTermsRequesters(SentinelRequester sentinel, OfflineTermsRequester offline, std::function<void()> deleter) {
    sentinelRequester_ = std::move(sentinel);
    offlineTermsRequester_ = std::move(offline);
    sentinelDeleter_ = std::move(deleter);
  }

 private:
  SentinelRequester sentinelRequester_;
  OfflineTermsRequester offlineTermsRequester_;
  std::function<void()> sentinelDeleter_;
  std::size_t warrantyDeletes_ = 0;
  void mirror(const Mirrored& m) {
    mirrored_.push_back(m);
    if (sender_) sender_(m);
  }
  bool inTransaction_ = false;
  std::size_t transactions_ = 0;
  std::size_t transportTimerResets_ = 0;
  bool suppressTransportTimeout_ = false;
  std::vector<Mirrored> mirrored_;
  Sender sender_;
  std::optional<bool> crownOnRight_;
  std::function<void(bool)> crownSender_;
  std::function<void(std::function<void()>)> prepareRequester_;
  std::size_t prepareRequests_ = 0;
  LanguagesRequester languagesRequester_;
  std::size_t languagesRequests_ = 0;
  std::size_t restrictionsSent_ = 0;
  std::function<void()> restrictionsSender_;
  std::optional<bool> locationEnabled_, diagnosticsEnabled_;
  std::function<void(const std::string&, bool)> switchSender_;
};

}  // namespace vazuda
