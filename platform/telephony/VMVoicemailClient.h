// The voicemail facility's client library: one connection to cubrand (VMServerHLN.h), the
// changes cubrand pushes, and the telephone application's requests in the shape its
// voicemail tab asks them (a list, flag changes, the greeting's bytes, the mailbox's
// state and password).
//
// Contract:
// - Each answer comes once, on the client's queue. The connection is made at creation
//   and asks for the initial state; when cubrand's process ends (or cubrand announces
//   kVMConnectionAvailableNotification) the client asks again, which starts cubrand on
//   demand, and the observers get the list it answers.
// - A greeting to save is handed over as a file of the client's own, removed once cubrand
//   answered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/telephony/VMServerHLN.h"
#include "platform/telephony/VMVoicemailCapabilities.h"

namespace platform::notify {
class Center;
}  // namespace platform::notify

namespace platform::telephony {

class VMVoicemailClient : public std::enable_shared_from_this<VMVoicemailClient> {
 public:
  static std::shared_ptr<VMVoicemailClient> sharedInstance();
  static std::shared_ptr<VMVoicemailClient> create();
  // A client over cubrand's service as the caller reaches it (an in-process service's), with
  // no connection of its own: it asks for the initial state as the bus's client does, and
  // hears pushes only through makeCallbacks() of it, if the caller serves them.
  static std::shared_ptr<VMVoicemailClient> create(ipc::Client<VMServerHLNInterface> client);
  ~VMVoicemailClient();

  using VoicemailsObserver = std::function<void(const std::vector<Dictionary>& voicemails)>;
  std::uint64_t addVoicemailsObserver(VoicemailsObserver observer);
  void removeVoicemailsObserver(std::uint64_t token);
  std::optional<VMVoicemailCapabilities> capabilities() const;
  // Whether cubrand holds its link to the carrier's mailbox: nothing until it said.
  // Observers hear each change, on the client's queue.
  using OnlineObserver = std::function<void(bool online)>;
  std::optional<bool> isOnline() const;
  std::uint64_t addOnlineObserver(OnlineObserver observer);
  void removeOnlineObserver(std::uint64_t token);

  // Whether the mailbox is subscribed to visual voicemail, and how full it is (percent), as
  // cubrand last said: nothing until it did. Observers hear each change of either, and of
  // the capabilities, on the client's queue.
  std::optional<bool> isSubscribed() const;
  std::optional<std::uint64_t> storageUsage() const;
  using MailboxObserver = std::function<void()>;
  std::uint64_t addMailboxObserver(MailboxObserver observer);
  void removeMailboxObserver(std::uint64_t token);

  void voicemails(std::function<void(Result<std::vector<Dictionary>>)> done);
  // (identifiers, VMFlag to set, VMFlag to clear): read, trash, back to the inbox, delete.
  void changeVoicemailFlags(const std::vector<std::int64_t>& identifiers, std::int64_t set, std::int64_t clear,
                            std::function<void(Status)> done);
  // The greeting's AMR-NB bytes, empty for the default one.
  void greeting(std::function<void(Result<Data>)> done);
  // Empty bytes: back to the default greeting.
  void saveGreeting(const Data& amr, std::function<void(Status)> done);
  // {"needsSetup": bool}
  void mailboxStatus(std::function<void(Result<Dictionary>)> done);
  void setMailboxPassword(const std::string& password, std::function<void(Status)> done);
  // The user's word on a message's transcript: accurate or not, or a problem report
  // (nullopt). Sent without an answer; the store then marks the transcript rated.
  void reportTranscriptionFeedback(std::int64_t identifier, std::optional<bool> accurate);

  // What the client serves cubrand, bound to the client (held weakly).
  static std::shared_ptr<ipc::Service<VMClientHLNInterface>> makeCallbacks(std::weak_ptr<VMVoicemailClient> client);

  struct Private {};
  explicit VMVoicemailClient(Private);

 private:
  void start();
  // The start of a client over a given service: the availability notice and the first ask.
  void startAsking();
  void requestInitialState();
  void deliver(const std::vector<Dictionary>& voicemails);
  void setCapabilities(const VMVoicemailCapabilities& capabilities);
  void setOnline(bool online);
  void setSubscribed(bool subscribed);
  void setStorageUsage(std::uint64_t usage);
  void tellMailboxObservers();

  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<VMServerHLNInterface> client_;
  std::shared_ptr<ipc::Service<VMClientHLNInterface>> callbacks_;
  mutable std::mutex lock_;
  std::map<std::uint64_t, VoicemailsObserver> observers_;
  std::uint64_t nextObserver_ = 1;
  std::optional<VMVoicemailCapabilities> capabilities_;
  std::optional<bool> online_;
  std::map<std::uint64_t, OnlineObserver> onlineObservers_;
  std::optional<bool> subscribed_;
  std::optional<std::uint64_t> storageUsage_;
  std::map<std::uint64_t, MailboxObserver> mailboxObservers_;
  int availableToken_ = -1;
  // The centre the token was handed out by: it is cancelled there, whatever centre the
  // process uses by the time the client goes.
  std::shared_ptr<notify::Center> availableCenter_;
};

}  // namespace platform::telephony
