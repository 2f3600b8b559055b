/*
 * Keeps the bulletin board as a property-list file and gives the companion app's provider its way
 * to post there. Each board operation reads the whole array under one process-wide mutex, and
 * those that change it write a whole new array before letting go. Clears are announced by a system
 * notification, which provider connections can observe on their own queue. The provider adds the
 * section, a fresh record ID and the time to the texts it is given.
 */
#include "platform/pairingsupport/ZSKNearbyWatchBulletinProvider.h"

#include <chrono>
#include <map>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/RunClock.h"
#include "platform/notify/Notify.h"

namespace platform::pairingsupport {

namespace fs = std::filesystem;

namespace {

// Held across the whole read, change and write, so that two threads of this process can't each
// write back a copy lacking the other's change. It is not recursive: readBoard and writeBoard
// expect it held and do not take it.
std::mutex& boardMutex() {
  static std::mutex mutex;
  return mutex;
}

Result<Array> readBoard() {
  const fs::path path = files::devicePath(kZSKBulletinBoardPath);
  std::error_code ec;
  // A board that was never written is simply empty, unlike one whose contents fail to decode.
  if (!fs::exists(path, ec)) return Array{};
  auto bytes = files::readFile(path);
  if (!bytes) return bytes.error();
  auto value = plist::decode(*bytes);
  if (!value || !value->asArray()) {
    // Returning an error here stops the callers before they write, so a damaged file is not
    // replaced by a nearly empty one.
    return Error::withDescription("platform.pairingsupport", 1, "the bulletin board cannot be read: " + path.string());
  }
  return *value->asArray();
}

Status writeBoard(const Array& bulletins) {
  const fs::path path = files::devicePath(kZSKBulletinBoardPath);
  std::error_code ec;
  // The result is not looked at here; if the directory is missing, the write below fails and its
  // status is returned.
  fs::create_directories(path.parent_path(), ec);
  auto encoded = plist::encode(Value(bulletins), plist::Format::Xml);
  if (!encoded) return encoded.error();
  return files::writeAtomically(path, *encoded, files::DataProtection::None);
}

}  // namespace

Result<std::vector<ZSKBulletin>> ZSKBulletinBoardBulletins() {
  std::lock_guard lock(boardMutex());
  auto board = readBoard();
  if (!board) return board.error();
  std::vector<ZSKBulletin> out;
  for (const Value& entry : *board) {
    // A missing text key reads as an empty string, so an incomplete entry is still listed.
    out.push_back({entry["section"].stringValue(""), entry["recordID"].stringValue(""), entry["title"].stringValue(""),
                   entry["message"].stringValue(""), entry["date"].doubleValue()});
  }
  return out;
}

Status ZSKBulletinBoardClearSection(const std::string& section) {
  std::lock_guard lock(boardMutex());
  auto board = readBoard();
  if (!board) return board.error();
  Array kept;
  for (const Value& entry : *board) {
    if (entry["section"].stringValue("") != section) kept.push_back(entry);
  }
  Status written = writeBoard(kept);
  // Posted only after a successful write, so an observer that reads the board finds the section
  // gone. It is posted even when the section held nothing.
  if (written.ok()) notify::post(kZSKBulletinBoardSectionClearedNotification);
  return written;
}

Status ZSKBulletinBoardWithdraw(const std::string& section, const std::string& recordID) {
  std::lock_guard lock(boardMutex());
  auto board = readBoard();
  if (!board) return board.error();
  Array kept;
  for (const Value& entry : *board) {
    // An entry goes only when section and record ID both match; the same record ID in another
    // section stays.
    if (entry["section"].stringValue("") != section || entry["recordID"].stringValue("") != recordID) kept.push_back(entry);
  }
  // Equal sizes mean nothing matched, so the file is left untouched and withdrawing an absent
  // bulletin succeeds. No clear notification is posted for a withdrawal either.
  if (kept.size() == board->size()) return platform::ok();
  return writeBoard(kept);
}

ZSKBulletinBoardDataProviderConnection::ZSKBulletinBoardDataProviderConnection(std::string serviceName,
                                                                               std::shared_ptr<dispatch::Queue> queue)
    : serviceName_(std::move(serviceName)), queue_(std::move(queue)) {}

ZSKBulletinBoardDataProviderConnection::~ZSKBulletinBoardDataProviderConnection() {
  if (clearToken_ != notify::kInvalidToken) notify::cancel(clearToken_);
}

Status ZSKBulletinBoardDataProviderConnection::observeClears(std::function<void()> cleared) {
  std::lock_guard lock(mutex_);
  // The old registration is dropped before the new one is tried, so if registering fails no
  // observer remains and the token stays invalid for the destructor.
  if (clearToken_ != notify::kInvalidToken) notify::cancel(clearToken_);
  clearToken_ = notify::kInvalidToken;
  // The notification does not say which section was cleared; the callback also runs for other
  // sections, and has to read the board if that matters.
  auto registration = notify::registerDispatch(kZSKBulletinBoardSectionClearedNotification, queue_,
                                               [cleared = std::move(cleared)](notify::Token) { cleared(); });
  if (!registration.ok()) {
    return Error::withDescription("platform.pairingsupport", 3, "cannot hear the bulletin board's clears");
  }
  clearToken_ = registration.token;
  return ok();
}

Status ZSKBulletinBoardDataProviderConnection::insert(ZSKBulletin bulletin) {
  std::lock_guard lock(boardMutex());
  auto board = readBoard();
  if (!board) return board.error();
  // Appending at the end keeps the board in order of insertion. Record IDs are not compared, so
  // inserting the same one twice gives two entries.
  board->push_back(Value(Dictionary{{"section", Value(bulletin.section)},
                                    {"recordID", Value(bulletin.recordID)},
                                    {"title", Value(bulletin.title)},
                                    {"message", Value(bulletin.message)},
                                    {"date", Value(bulletin.date)}}));
  return writeBoard(*board);
}

std::string ZSKNearbyWatchBulletinProvider::localizedString(const std::string& key, const std::string& value,
                                                            const std::string& table) {
  static const std::map<std::string, std::string> kLocalizable = {
      {"WATCH_NEARBY_TITLE", "Wrist Device Nearby"},
      {"WATCH_NEARBY_MESSAGE", "A wrist device is close to this phone. Open the companion app to set it up."},
  };
  // An unknown table or key gives back the caller's default value, which is empty unless one was
  // passed.
  if (table != "Localizable") return value;
  auto it = kLocalizable.find(key);
  return it == kLocalizable.end() ? value : it->second;
}

Status ZSKNearbyWatchBulletinProvider::insertCompanionAppBulletin(const std::string& title, const std::string& message) {
  if (!connection_) return Error::withDescription("platform.pairingsupport", 2, "no bulletin board connection");
  const double now = platform::runClockNow();
  // The random record ID makes each call a separate bulletin, even when title and message repeat.
  return connection_->insert({kZSKCompanionAppSection, Uuid::random().string(), title, message, now});
}

Status ZSKNearbyWatchBulletinProvider::clearBulletins() {
  Status cleared = ZSKBulletinBoardClearSection(kZSKCompanionAppSection);
  // The board's mutex is free again by now, so a delegate may insert or withdraw from within this
  // call without deadlock.
  if (auto delegate = delegate_.lock()) delegate->bulletinProviderDidClearBulletins(*this);
  return cleared;
}

}  // namespace platform::pairingsupport
