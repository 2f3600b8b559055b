// contacts: lists and edits the device's contacts store and the telephone's favorites
// (under DEVICE_ROOT).
//
//   contacts list
//   contacts add GIVEN FAMILY [FIELDS...]           prints the new identifier
//   contacts edit ID [FIELDS...]
//   contacts delete ID | link MEMBER ANCHOR | unlink ID | prefer-name ID | prefer-image ID | me ID
//   contacts bulk COUNT                              COUNT contacts in one save
//   contacts favorite ID [--label TEXT]              appends the contact's first number to the favorites
//   contacts favorites                               lists the favorites
//   contacts fail fetch|save|none                    makes the store's fetches or saves fail
//   contacts recent mail|messages ADDRESS [NAME]     records a recent recipient of mail or messages, now
//   contacts recents                                 lists them, newest first
//
// FIELDS: --given T --family T --nickname T --org T --title T --note T --phone NUMBER
// [--label L] --email ADDRESS --url URL --street T --city T --birthday [YYYY-]MM-DD
// --lunar-birthday YYYY-MM-DD (Chinese calendar) --image-bytes N
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Value.h"
#include "platform/contacts/CNAutocomplete.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

using namespace platform::contacts;

namespace {

constexpr const char* kSpeedDial = "/var/mobile/Library/Preferences/com.orvek.dralven.speeddial.plist";
constexpr const char* kFavoritesChanged = "DQFavoritesListChangedExternallyNotification";

int usage() {
  std::cerr << "usage: contacts list | add GIVEN FAMILY [FIELDS] | edit ID [FIELDS] | delete ID | link MEMBER ANCHOR | "
               "unlink ID | prefer-name ID | prefer-image ID | me ID | bulk COUNT | favorite ID [--label TEXT] | "
               "favorites | fail fetch|save|none | recent mail|messages ADDRESS [NAME] | recents\n";
  return 2;
}

std::optional<DateComponents> parseDate(const std::string& text, const std::string& calendar) {
  int y = 0, m = 0, d = 0;
  DateComponents c;
  c.calendar = calendar;
  if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) == 3) {
    c.year = y;
  } else if (std::sscanf(text.c_str(), "%d-%d", &m, &d) == 2) {
  } else {
    return std::nullopt;
  }
  c.month = m;
  c.day = d;
  return c;
}

bool applyFields(CNContact& c, const std::vector<std::string>& args, std::size_t from) {
  std::optional<std::string> label;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (i + 1 >= args.size()) return false;
    const std::string& v = args[++i];
    if (flag == "--given") c.givenName = v;
    else if (flag == "--family") c.familyName = v;
    else if (flag == "--nickname") c.nickname = v;
    else if (flag == "--org") c.organizationName = v;
    else if (flag == "--title") c.jobTitle = v;
    else if (flag == "--note") c.note = v;
    else if (flag == "--label") label = v;
    else if (flag == "--phone") c.phoneNumbers.push_back({"", label.value_or(CNLabelPhoneNumberMobile), v});
    else if (flag == "--email") c.emailAddresses.push_back({"", label.value_or(CNLabelHome), v});
    else if (flag == "--url") c.urlAddresses.push_back({"", label.value_or(CNLabelWork), v});
    else if (flag == "--street" || flag == "--city") {
      if (c.postalAddresses.empty()) c.postalAddresses.push_back({"", label.value_or(CNLabelHome), PostalAddress{}});
      (flag == "--street" ? c.postalAddresses.back().value.street : c.postalAddresses.back().value.city) = v;
    } else if (flag == "--birthday") {
      if (!(c.birthday = parseDate(v, "gregorian"))) return false;
    } else if (flag == "--lunar-birthday") {
      if (!(c.nonGregorianBirthday = parseDate(v, "chinese"))) return false;
    } else if (flag == "--image-bytes") {
      c.thumbnailImageData = platform::Data(static_cast<std::size_t>(std::stoul(v)), 0x5A);
    } else {
      return false;
    }
  }
  return true;
}

platform::Array readFavorites() {
  auto data = platform::files::readFile(platform::files::devicePath(kSpeedDial));
  if (!data.ok()) return {};
  auto value = platform::plist::decode(*data);
  return value.ok() && value.value().asArray() ? *value.value().asArray() : platform::Array{};
}

int run(ContactStore& store, SaveRequest& request) {
  if (auto saved = store.executeSaveRequest(request); !saved) {
    std::cerr << saved.error().localizedDescription() << "\n";
    return 1;
  }
  return 0;
}

// The command's work: main ends the queues' work once it has returned.
int runCommand(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& verb = args[0];
  if (verb == "fail" && args.size() == 2) {
    platform::Dictionary faults;
    if (args[1] == "fetch") faults.set("FailFetch", platform::Value(true));
    if (args[1] == "save") faults.set("FailSave", platform::Value(true));
    auto path = platform::files::devicePath(kDefaultStorePhonePath).parent_path();
    (void)platform::files::createDirectory(path, platform::files::Intermediates::Create);
    auto bytes = platform::plist::encode(platform::Value(faults), platform::plist::Format::Binary);
    return bytes.ok() && platform::files::writeAtomically(path / "Faults.plist", *bytes, platform::files::DataProtection::None)
               ? 0
               : 1;
  }
  if ((verb == "recent" && (args.size() == 3 || args.size() == 4) && (args[1] == "mail" || args[1] == "messages")) ||
      (verb == "recents" && args.size() == 1)) {
    auto recents = CRRecents::openDefault();
    if (!recents) {
      std::cerr << recents.error().localizedDescription() << "\n";
      return 1;
    }
    if (verb == "recents") {
      auto all = (*recents)->recentsInDomains({kCRRecentsDomainMail, kCRRecentsDomainMessages});
      if (!all) return 1;
      for (const auto& r : *all) std::cout << r.domain << "\t" << r.address << "\t" << r.displayName << "\t" << r.count << "\n";
      return 0;
    }
    const char* domain = args[1] == "mail" ? kCRRecentsDomainMail : kCRRecentsDomainMessages;
    auto recorded = (*recents)->record(domain, args[2], args.size() == 4 ? args[3] : "", platform::Date::now().unixTime());
    if (!recorded.ok()) std::cerr << recorded.error().localizedDescription() << "\n";
    return recorded.ok() ? 0 : 1;
  }
  auto opened = ContactStore::openDefault();
  if (!opened) {
    std::cerr << opened.error().localizedDescription() << "\n";
    return 1;
  }
  ContactStore& store = **opened;
  SaveRequest request;
  if (verb == "list") {
    auto all = store.allContacts();
    if (!all) return 1;
    for (const auto& c : *all) {
      std::cout << c.identifier << "\t" << c.legacyIdentifier << "\t" << c.displayName()
                << (c.linkIdentifier.empty() ? "" : "\tlinked " + c.linkIdentifier) << "\n";
    }
    return 0;
  }
  if (verb == "add" && args.size() >= 3) {
    CNContact c;
    c.givenName = args[1];
    c.familyName = args[2];
    if (!applyFields(c, args, 3)) return usage();
    request.addContact(c);
    if (int rc = run(store, request)) return rc;
    std::cout << request.addedIdentifiers().at(0) << "\n";
    return 0;
  }
  if (verb == "edit" && args.size() >= 2) {
    auto found = store.contactWithIdentifier(args[1]);
    if (!found || !*found) {
      std::cerr << "no contact " << args[1] << "\n";
      return 1;
    }
    CNContact c = **found;
    c.phoneNumbers.clear();
    if (!applyFields(c, args, 2)) return usage();
    if (c.phoneNumbers.empty()) c.phoneNumbers = (*found)->phoneNumbers;
    request.updateContact(c);
    return run(store, request);
  }
  if (verb == "bulk" && args.size() == 2) {
    const int count = std::stoi(args[1]);
    for (int i = 0; i < count; ++i) {
      CNContact c;
      c.identifier = "BULK-" + std::to_string(i);
      c.givenName = "Person" + std::to_string(i);
      c.familyName = "Family" + std::to_string(i % 97);
      c.organizationName = "Works " + std::to_string(i % 13);
      c.phoneNumbers = {{"", CNLabelPhoneNumberMobile, "+1 555 " + std::to_string(100000 + i)}};
      c.emailAddresses = {{"", CNLabelWork, "person" + std::to_string(i) + "@example.org"}};
      request.addContact(c);
    }
    return run(store, request);
  }
  if (args.size() == 2 && verb == "delete") request.deleteContact(args[1]);
  else if (args.size() == 3 && verb == "link") request.linkContact(args[1], args[2]);
  else if (args.size() == 2 && verb == "unlink") request.unlinkContact(args[1]);
  else if (args.size() == 2 && verb == "prefer-name") request.preferLinkedContactForName(args[1]);
  else if (args.size() == 2 && verb == "prefer-image") request.preferLinkedContactForImage(args[1]);
  else if (args.size() == 2 && verb == "me") request.setMeContact(args[1]);
  if (!request.empty()) return run(store, request);

  if (verb == "favorites") {
    for (const auto& f : readFavorites()) {
      std::cout << f["Name"].stringValue() << "\t" << f["Value"].stringValue() << "\t" << f["Label"].stringValue()
                << "\n";
    }
    return 0;
  }
  if (verb == "favorite" && (args.size() == 2 || (args.size() == 4 && args[2] == "--label"))) {
    auto found = store.contactWithIdentifier(args[1]);
    if (!found || !*found || (*found)->phoneNumbers.empty()) {
      std::cerr << "no contact with a number " << args[1] << "\n";
      return 1;
    }
    const CNContact& c = **found;
    platform::Array list = readFavorites();
    list.push_back(platform::Value(platform::Dictionary{
        {"DQIdentifier", platform::Value(c.legacyIdentifier)},
        {"DQUid", platform::Value(c.legacyIdentifier)},
        {"EntryType", platform::Value(0)},
        {"Property", platform::Value(3)},
        {"Value", platform::Value(c.phoneNumbers.front().value)},
        {"Name", platform::Value(c.displayName())},
        {"Label", platform::Value(args.size() == 4 ? args[3] : c.phoneNumbers.front().label.value_or(""))},
        {"ActionType", platform::Value("call")},
        {"BundleIdentifier", platform::Value("com.orvek.dralven")},
    }));
    auto path = platform::files::devicePath(kSpeedDial);
    (void)platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create);
    auto bytes = platform::plist::encode(platform::Value(list), platform::plist::Format::Binary);
    if (!bytes.ok() || !platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::None)) return 1;
    (void)platform::notify::post(kFavoritesChanged);
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
