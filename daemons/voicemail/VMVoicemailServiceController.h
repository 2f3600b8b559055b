// One admitted voicemail client of cubrand: carries its requests (VMServerHLN.h) to the
// voicemail store and the voicemail service, and pushes the service's and the store's
// changes back to it.
//
// Contract:
// - Everything runs on cubrand's main queue: the client's requests (its connection's
//   queue is the main queue), the store's change notice and the service's notifications.
// - Identifiers without a message are skipped; the others' flags are on disk before the
//   request is answered and before the server is told; every change is announced as
//   kVMVoicemailChangedNotification, which every client's controller pushes as
//   voicemailsUpdated.
// - A password change gets exactly one answer: the service's, or an error after
//   kVMPasswordChangeTimeout; a second request waiting with the first gets the same.
// - A push that fails is logged; the controller stays.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/voicemail/VMVoicemailGreetingController.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/telephony/VMServerHLN.h"
#include "platform/telephony/VMVoicemailCapabilities.h"
#include "platform/telephony/VMVoicemailService.h"

namespace cubrand {

inline constexpr double kVMPasswordChangeTimeout = 60;

class VMVoicemailServiceController : public std::enable_shared_from_this<VMVoicemailServiceController> {
 public:
  using Service = platform::ipc::Service<platform::telephony::VMServerHLNInterface>;
  using Peer = platform::ipc::Client<platform::telephony::VMClientHLNInterface>;
  // What a push carries: the client method's name and its value, for tests without a peer.
  using PushSink = std::function<void(const std::string& method, const platform::Value& value)>;

  // The connection may be null (tests): pushes then go to the sink.
  static std::shared_ptr<VMVoicemailServiceController> create(std::shared_ptr<platform::ipc::Connection> connection,
                                                              std::shared_ptr<platform::telephony::VMVoicemailService> service);
  ~VMVoicemailServiceController();
  // Every method of the service bound to the controller (held weakly).
  static std::shared_ptr<Service> makeService(std::weak_ptr<VMVoicemailServiceController> controller);
  void setPushSink(PushSink sink) { sink_ = std::move(sink); }

  platform::telephony::VMVoicemailCapabilities capabilities() const;
  std::vector<platform::Dictionary> allVoicemails();
  std::vector<platform::telephony::VMVoicemail> allVoicemailRecords();

  platform::Status setTrashedForIdentifiers(const std::vector<std::int64_t>& identifiers);
  platform::Status removeVoicemailFromTrashWithIdentifier(std::int64_t identifier);
  platform::Status setDeletedForIdentifiers(const std::vector<std::int64_t>& identifiers);
  platform::Status setReadForIdentifiers(const std::vector<std::int64_t>& identifiers);
  platform::Status removeAllVoicemails();
  void changePassword(const std::string& password, std::function<void(std::optional<platform::Error>)> reply);
  const std::shared_ptr<VMVoicemailGreetingController>& greetingController() const { return greetings_; }
  void sendCapabilities();

  struct Private {};
  VMVoicemailServiceController(Private, std::shared_ptr<platform::ipc::Connection> connection,
                               std::shared_ptr<platform::telephony::VMVoicemailService> service);

 private:
  void start();
  platform::Status change(const std::vector<std::int64_t>& identifiers, std::int64_t set, std::int64_t clear);
  // Into the trash or back: a detached message locally only, the others with
  // kVMFlagPendingMove set and the server asked once for them.
  platform::Status move(const std::vector<std::int64_t>& identifiers, bool toTrash);
  void serviceNotification(const std::string& name, const platform::Dictionary& userInfo);
  void passwordTaskEnded(const platform::Dictionary& userInfo);
  void answerPassword(std::optional<platform::Error> error);
  void push(const std::string& method, const platform::Value& value);

  std::shared_ptr<platform::ipc::Connection> connection_;
  std::shared_ptr<platform::telephony::VMVoicemailService> service_;
  std::shared_ptr<VMVoicemailGreetingController> greetings_;
  std::optional<Peer> peer_;
  PushSink sink_;
  std::uint64_t observer_ = 0;
  int storeToken_ = -1;
  std::vector<std::function<void(std::optional<platform::Error>)>> passwordReplies_;
  std::uint64_t passwordTimer_ = 0;
};

}  // namespace cubrand
