// The recent recipients of mail and messages, and the autocomplete over them and the
// contacts store that the recipient fields of other applications search.
//
//   auto recents = CRRecents::openDefault();     // <device root>/var/mobile/Library/Recents/Recents.sqlite
//   (*recents)->record(kCRRecentsDomainMail, "ida@example.org", "Ida Brand", now);
//   CNAutocompleteFetchContext context;
//   context.bundleIdentifiers = {kCRRecentsDomainMail, kCRRecentsDomainMessages};
//   auto results = CNAutocompleteSearch("*", context, contacts, **recents);
//
// Contract:
// - A recent is one (domain, address): recording it again moves its date on and counts it.
// - The search "*" gives the recents of the context's domains, newest first; any other text
//   gives the recents and the contacts' addresses whose address or name holds it (ignoring
//   case), recents first. One result per address; a recent whose address is a contact's
//   carries that contact.
// - Addresses already chosen are left out, compared without case and spaces (mail) or by
//   their digits (phone numbers).
// - A recents file that does not open or read is an error, never an empty list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Sqlite.h"
#include "platform/contacts/Contact.h"

namespace platform::contacts {

inline constexpr const char* kCRRecentsDomainMail = "com.orvek.mail";
inline constexpr const char* kCRRecentsDomainMessages = "com.orvek.messages";
inline constexpr const char* kCRRecentsPath = "/var/mobile/Library/Recents/Recents.sqlite";
// Longer addresses or names are not recorded.
inline constexpr std::size_t kCRMaximumAddressLength = 254;
inline constexpr std::size_t kCRMaximumNameLength = 1024;

struct CRRecentContact {
  std::string domain, address, displayName;
  double lastDate = 0;
  std::int64_t count = 0;
};

class CRRecents {
 public:
  static Result<std::unique_ptr<CRRecents>> open(const std::filesystem::path& path);
  static Result<std::unique_ptr<CRRecents>> openDefault();
  ~CRRecents();
  CRRecents(const CRRecents&) = delete;
  CRRecents& operator=(const CRRecents&) = delete;
  Status record(const std::string& domain, const std::string& address, const std::string& displayName, double date);
  // Newest first.
  Result<std::vector<CRRecentContact>> recentsInDomains(const std::vector<std::string>& domains);

 private:
  explicit CRRecents(std::unique_ptr<sqlite::Database> db) : db_(std::move(db)) {}
  std::unique_ptr<sqlite::Database> db_;
};

// Kinds of an autocomplete result's address.
enum CNAutocompleteKind : int { kCNAutocompleteEmail = 0, kCNAutocompletePhone = 1, kCNAutocompleteOther = 5 };

struct CNAutocompleteFetchContext {
  std::vector<std::string> bundleIdentifiers;
  std::vector<std::string> otherAddressesAlreadyChosen;
  bool predictsBasedOnOutgoingInteraction = false;
};

struct CNAutocompleteResult {
  std::optional<CNContact> contact;
  std::string address, displayName;
  int kind = kCNAutocompleteOther;
};

// The form two addresses are compared in: mail addresses trimmed and in lower case, phone
// numbers as their digits (a leading "+" kept); anything else trimmed.
std::string CNComparableAddress(const std::string& address);

std::vector<CNAutocompleteResult> CNAutocompleteSearch(const std::string& text, const CNAutocompleteFetchContext& context,
                                                       const std::vector<CNContact>& contacts,
                                                       const std::vector<CRRecentContact>& recents);

}  // namespace platform::contacts
