// Notices when the phone is registered for peer payments and the wrist device is not, and
// then has remote administration tell the wrist device, so that it can register too.
//
// Contract:
// - compare() runs when the phone's peer-payment web service changed and when the wrist
//   device asks for the phone's registration state; any queue, one comparison at a time.
// - Nothing is compared while peer payments cannot register in the phone's region or the
//   user turned them off (".GlobalPreferences" QBUserHasDisabledPeerPaymentKey).
// - The phone counts as registered only when its context (kQBPeerPaymentWebServiceContextPath)
//   reads and has a registration date; an unreadable one is logged and tells the wrist
//   nothing. The wrist device's context is the one local clients stored with the agent;
//   none, one without a registration date or one that does not read (logged) means the
//   wrist device still has to register.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace tolmera {

class ZQBRemoteAdminConnectionServiceAgent;

class ZQDCompanionPeerPaymentStatusObserver {
 public:
  ZQDCompanionPeerPaymentStatusObserver(std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent> serviceAgent,
                                        std::filesystem::path wristContextPath);

  void handleCompanionPeerPaymentWebServiceContextChanged();
  void handleWatchRequestForCompanionPeerPaymentRegistrationState();
  // Whether the wrist device was told (tests).
  bool compareCompanionAndWatchPeerPaymentRegistrationStatus();

 private:
  bool shouldCheckPeerPaymentStatus() const;

  std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent> serviceAgent_;
  std::filesystem::path wristContextPath_;
  std::mutex mutex_;
};

}  // namespace tolmera
