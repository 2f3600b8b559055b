// The voicemail tab's model as the message interface asks for it: a message by identifier,
// the caller's display texts, and kVMVoicemailsChangedNotification naming, under
// kVMVoicemailFlagsChangedKey, each message whose flags changed or that is gone since the
// model's last list.
#pragma once

#include <map>
#include <memory>

#include "apps/Dralven/voicemail/DVVoicemailController.h"
#include "apps/Dralven/voicemail/message/VMMessageViewController.h"

namespace dralven {

vm::VMMessage VMMessageFromVoicemail(const DVVoicemail& message);

class DVVoicemailMessageManager : public vm::VMVoicemailManager {
 public:
  explicit DVVoicemailMessageManager(std::shared_ptr<DVVoicemailController> model);
  ~DVVoicemailMessageManager() override;
  std::optional<vm::VMMessage> voicemailWithIdentifier(std::int64_t identifier) override;
  std::string displayName(const vm::VMMessage& message) override;
  std::string displayLabel(const vm::VMMessage& message) override;
  // Through the tab's model, so cubrand hears them.
  void markAsRead(const vm::VMMessage& message, Done done) override;
  void moveToTrash(const vm::VMMessage& message, Done done) override;

 private:
  void modelChanged();
  std::shared_ptr<DVVoicemailController> model_;
  std::map<std::int64_t, std::int64_t> flags_;  // by identifier, as last seen
  std::uint64_t observer_ = 0;
};

}  // namespace dralven
