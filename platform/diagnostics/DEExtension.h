// The diagnostic reporting facility's side that diagnostic extensions see: the provider
// base it asks for attachments, and the attachment item and group it takes back.
//
// Contract:
// - The facility calls attachmentsForParameters() once per report, on its own thread, and
//   copies what the attachments name into the report; then it calls attachmentsDelivered(),
//   after which the extension may remove what it made for the report.
// - The logging-consent text is what the facility shows before the report leaves the phone.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/Value.h"

namespace platform::diagnostics {

struct DEAttachmentItem {
  std::filesystem::path path;
  bool shouldCompress = true;
  std::string displayName;

  static DEAttachmentItem attachmentWithPathURL(std::filesystem::path path) { return {std::move(path), true, {}}; }
};

// Items under one root folder, kept in the report under the group's name.
struct DEAttachmentGroup {
  std::string name;
  std::filesystem::path rootURL;
  std::vector<DEAttachmentItem> attachmentItems;

  static DEAttachmentGroup createWithName(std::string name, std::filesystem::path root,
                                          std::vector<DEAttachmentItem> items) {
    return {std::move(name), std::move(root), std::move(items)};
  }
};

using DEAttachment = std::variant<DEAttachmentItem, DEAttachmentGroup>;

class DEExtensionProvider {
 public:
  virtual ~DEExtensionProvider() = default;
  const std::string& loggingConsent() const { return loggingConsent_; }
  void setLoggingConsent(std::string text) { loggingConsent_ = std::move(text); }

  virtual std::vector<DEAttachment> attachmentsForParameters(const Dictionary& parameters) = 0;
  virtual void attachmentsDelivered() {}

 private:
  std::string loggingConsent_;
};

}  // namespace platform::diagnostics
