/*
 * Keeps recent recipients in an SQLite table and searches them together with a list of contacts.
 * Opening creates the table if needed, recording inserts or updates one row per domain and
 * address, and reading returns rows newest first. The search does not touch the database: it works
 * on the recents and contacts passed to it, so a caller reads the recents first. One normalised
 * form of an address serves for leaving out chosen addresses, dropping duplicates and linking a
 * recent to its contact.
 */
#include "platform/contacts/CNAutocomplete.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/Sqlite.h"
#include "platform/contacts/ContactStore.h"

namespace platform::contacts {

namespace {

Error sqliteError(const Error& error, const std::string& what) {
  return Error::withDescription(kErrorDomain, kErrorDatabase, what + ": " + error.localizedDescription());
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool hasDigit(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}


}  // namespace

// The "@" test comes first, so a mail address with digits in it is never cut down to those digits.
// Text with neither "@" nor a digit keeps its case.
std::string CNComparableAddress(const std::string& address) {
  std::string t = trimmed(address);
  if (t.find('@') != std::string::npos) return lower(t);
  if (!hasDigit(t)) return t;
  std::string digits;
  // A "+" counts only before the first digit: "+1 (555) 010-22" gives "+155501022", while "1+555"
  // gives "1555".
  for (char c : t)
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '+' && digits.empty())) digits += c;
  return digits;
}

Result<std::unique_ptr<CRRecents>> CRRecents::open(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto db = sqlite::Database::open(path, {.busyTimeoutMilliseconds = 2000});
  if (!db) return sqliteError(db.error(), "The recents do not open");
  // A file that is not our database is reported and left as it is.
  if (auto schema = (*db)->exec(
          "PRAGMA journal_mode=WAL;"
          "CREATE TABLE IF NOT EXISTS recents (domain TEXT NOT NULL, address TEXT NOT NULL, name TEXT NOT NULL, "
          "last_date REAL NOT NULL, count INTEGER NOT NULL, PRIMARY KEY (domain, address));");
      !schema)
    return sqliteError(schema.error(), "The recents do not read");
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<CRRecents>(new CRRecents(std::move(*db)));
}

Result<std::unique_ptr<CRRecents>> CRRecents::openDefault() { return open(files::devicePath(kCRRecentsPath)); }

CRRecents::~CRRecents() = default;

// The address is trimmed but keeps its case, so two spellings that differ in case are separate
// rows; the search merges them later. On a conflict the newer call's name wins but the date never
// moves back: dates 200 then 150 leave last_date 200 and count 2.
Status CRRecents::record(const std::string& domain, const std::string& address, const std::string& displayName, double date) {
  const std::string a = trimmed(address);
  if (a.empty() || a.size() > kCRMaximumAddressLength || displayName.size() > kCRMaximumNameLength)
    return Error::withDescription(kErrorDomain, kErrorDatabase, "A recent needs an address of 1 to 254 bytes and a shorter name");
  auto st = db_->statement(
      "INSERT INTO recents (domain, address, name, last_date, count) VALUES (?, ?, ?, ?, 1) "
      "ON CONFLICT (domain, address) DO UPDATE SET name = excluded.name, last_date = MAX(last_date, excluded.last_date), "
      "count = count + 1");
  // The texts are kept up to their first NUL, as they always were.
  st.bind(1, domain.c_str()).bind(2, a.c_str()).bind(3, displayName.c_str()).bind(4, date);
  if (auto done = st.run(); !done) return sqliteError(done.error(), "Cannot record a recent");
  return platform::ok();
}

Result<std::vector<CRRecentContact>> CRRecents::recentsInDomains(const std::vector<std::string>& domains) {
  std::vector<CRRecentContact> out;
  // The address breaks ties between equal dates, so the order does not vary from read to read.
  // Domains are filtered below, and an empty domain list therefore gives no rows.
  auto st = db_->statement("SELECT domain, address, name, last_date, count FROM recents ORDER BY last_date DESC, address");
  while (st.row()) {
    CRRecentContact r{st.text(0), st.text(1), st.text(2), st.real(3), st.integer(4)};
    if (std::find(domains.begin(), domains.end(), r.domain) != domains.end()) out.push_back(std::move(r));
  }
  // The loop also ends when a step fails, so this check keeps a partial list from passing as a
  // full one.
  if (st.failed()) return sqliteError(st.error(), "The recents do not read");
  return out;
}

// Results follow the order of the inputs, as nothing is sorted here: recents must arrive newest
// first. An empty bundleIdentifiers admits recents of every domain.
std::vector<CNAutocompleteResult> CNAutocompleteSearch(const std::string& text, const CNAutocompleteFetchContext& context,
                                                       const std::vector<CNContact>& contacts,
                                                       const std::vector<CRRecentContact>& recents) {
  // Holds both the addresses already chosen and those already given as results, in comparable
  // form.
  std::set<std::string> taken;
  for (const auto& a : context.otherAddressesAlreadyChosen) taken.insert(CNComparableAddress(a));
  const bool everything = text == "*";
  const std::string wanted = lower(trimmed(text));
  auto matches = [&](const std::string& address, const std::string& name) {
    return everything || lower(address).find(wanted) != std::string::npos || lower(name).find(wanted) != std::string::npos;
  };
  // The first contact in list order that has the address wins. The pointer refers into contacts,
  // and add copies what it points to.
  auto contactOf = [&](const std::string& comparable) -> const CNContact* {
    for (const auto& c : contacts) {
      for (const auto& e : c.emailAddresses)
        if (CNComparableAddress(e.value) == comparable) return &c;
      for (const auto& p : c.phoneNumbers)
        if (CNComparableAddress(p.value) == comparable) return &c;
    }
    return nullptr;
  };
  std::vector<CNAutocompleteResult> out;
  auto add = [&](const std::string& address, const std::string& name, const CNContact* contact) {
    const std::string comparable = CNComparableAddress(address);
    if (comparable.empty() || !taken.insert(comparable).second) return;
    CNAutocompleteResult r;
    r.address = address;
    r.kind = address.find('@') != std::string::npos ? kCNAutocompleteEmail : hasDigit(address) ? kCNAutocompletePhone : kCNAutocompleteOther;
    if (contact) r.contact = *contact;
    r.displayName = contact ? contact->displayName() : name;
    out.push_back(std::move(r));
  };
  for (const auto& recent : recents) {
    if (!context.bundleIdentifiers.empty() &&
        std::find(context.bundleIdentifiers.begin(), context.bundleIdentifiers.end(), recent.domain) == context.bundleIdentifiers.end())
      continue;
    const CNContact* contact = contactOf(CNComparableAddress(recent.address));
    // A linked contact's name replaces the recorded one for matching too, so a recent is not found
    // by an old name its contact no longer has.
    if (matches(recent.address, contact ? contact->displayName() : recent.displayName)) add(recent.address, recent.displayName, contact);
  }
  if (everything) return out;
  // Addresses that already came out as recents are offered again here, and add drops them through
  // taken.
  for (const auto& c : contacts) {
    const std::string name = c.displayName();
    for (const auto& e : c.emailAddresses)
      if (matches(e.value, name)) add(e.value, name, &c);
    for (const auto& p : c.phoneNumbers)
      if (matches(p.value, name)) add(p.value, name, &c);
  }
  return out;
}

}  // namespace platform::contacts
