/*
 * Converts friend records to property lists and back, asks the friend service for them over IPC,
 * stores them in SQLite and holds the list that is shown. A refreshed list goes from ASClient's
 * reply, on the client's serial queue, through decodeFriends to the main queue, where answered()
 * writes it to the cache and only then puts it in friends_. At the next start the cache gives that
 * list back before the service has answered. The section manager takes no lock, so its members
 * must stay on the main queue; a generation number tells the current refresh from one that has
 * ended or been replaced.
 */
#include "platform/activitysharing/ASActivitySharing.h"

#include <cctype>


#include <cmath>
#include <utility>
#include <regex>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Sqlite.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"

namespace platform::activitysharing {

namespace {

log::Logger& sharingLog() { return log::Logger::get("com.orvek.activitysharing", "client"); }

Error sharingError(std::int64_t code, const std::string& description) {
  return Error::withDescription(kASErrorDomain, code, description);
}

// False means the value is refused, and the caller then has to drop the whole record, since out
// may already hold the bad number. An absent key leaves out as it was, so the field's own default
// stands. Zero passes, while a negative number, an infinity, a NaN or anything from 1e7 up does
// not.
bool readNumber(const Dictionary& record, const char* key, double& out) {
  const Value* v = record.find(key);
  if (!v) return true;  // absent: zero
  if (!v->isNumber()) return false;
  out = v->doubleValue();
  return std::isfinite(out) && out >= 0 && out < 1e7;
}

}  // namespace

// regex_match has to cover the whole string, so an empty identifier, one of 65 characters or one
// with a space or slash is refused.
bool ASIsValidFriendIdentifier(const std::string& identifier) {
  static const std::regex pattern("[A-Za-z0-9-]{1,64}");
  return std::regex_match(identifier, pattern);
}

// The comma separates recipients, so a comma inside one must not stay bare: "a,b" becomes "a%2Cb".
// Empty recipients are skipped before the separator is added, which keeps doubled or leading
// commas out of the list.
std::optional<std::string> ASLaunchToMessagesURLWithRecipients(const std::vector<std::string>& recipients) {
  std::string list;
  for (const auto& r : recipients) {
    if (r.empty()) continue;
    if (!list.empty()) list += ',';
    static const char* hex = "0123456789ABCDEF";
    // Going byte by byte as unsigned char keeps the isalnum argument and the hex indexes in range
    // for bytes above 0x7F. The byte 0xC3 gives hex[12] and hex[3], so "%C3"; a UTF-8 letter of
    // two bytes becomes two such groups.
    for (unsigned char c : r) {
      if (std::isalnum(c) || c == '@' || c == '.' || c == '-' || c == '_' || c == '+') list += static_cast<char>(c);
      else list += std::string{'%', hex[c >> 4], hex[c & 15]};
    }
  }
  if (list.empty()) return std::nullopt;
  return "sms:/open?addresses=" + list;
}

// The first seven keys are written whatever they hold. The others are left out at their default,
// which fromDictionary gives back when a key is absent, so a record keeps its meaning on the round
// trip. A new optional field needs the same pair: a condition here and a tolerant read there.
Dictionary ASFriend::toDictionary() const {
  Dictionary d{{"identifier", Value(identifier)},     {"name", Value(name)},
               {"invitedMe", Value(invitedMe)},       {"move", Value(move)},
               {"moveGoal", Value(moveGoal)},         {"exerciseMinutes", Value(exerciseMinutes)},
               {"standHours", Value(standHours)}};
  if (invitedByMe) d.set("invitedByMe", Value(true));
  if (muted) d.set("muted", Value(true));
  if (hidden) d.set("hidden", Value(true));
  if (hidesFromMe) d.set("hidesFromMe", Value(true));
  if (exerciseGoal > 0) d.set("exerciseGoal", Value(exerciseGoal));
  if (standGoal > 0) d.set("standGoal", Value(standGoal));
  if (steps > 0) d.set("steps", Value(steps));
  if (pushes > 0) d.set("pushes", Value(pushes));
  auto list = [](const std::vector<std::string>& items) {
    Array a;
    for (const auto& i : items) a.push_back(Value(i));
    return Value(std::move(a));
  };
  if (!workouts.empty()) d.set("workouts", list(workouts));
  if (!badges.empty()) d.set("badges", list(badges));
  if (!destinations.empty()) d.set("destinations", list(destinations));
  if (relationshipStart) d.set("since", Value(*relationshipStart));
  if (!pastDays.empty()) {
    Array days;
    for (const ASFriendDay& day : pastDays) {
      Dictionary one{{"date", Value(day.date)},
                     {"move", Value(day.move)},
                     {"moveGoal", Value(day.moveGoal)},
                     {"exerciseMinutes", Value(day.exerciseMinutes)},
                     {"standHours", Value(day.standHours)}};
      if (!day.workouts.empty()) one.set("workouts", list(day.workouts));
      days.push_back(Value(std::move(one)));
    }
    d.set("days", Value(std::move(days)));
  }
  return d;
}

// The pointer leads into pastDays and dies with the friend or with a change to that vector. If two
// days carry the same date, the first one is found.
const ASFriendDay* ASFriend::dayWithDate(const std::string& date) const {
  for (const ASFriendDay& day : pastDays)
    if (day.date == date) return &day;
  return nullptr;
}

namespace {
bool readFlag(const Dictionary& record, const char* key, bool& out) {
  const Value* v = record.find(key);
  if (!v) return true;
  if (!v->isBool()) return false;
  out = v->boolValue();
  return true;
}
// Appends to out while it checks, so after a false result out may hold the items that came before
// the bad one. Lengths are counted in bytes: 256 pass, 257 do not, and a list may hold 100 items
// at most.
bool readTexts(const Dictionary& record, const char* key, std::vector<std::string>& out) {
  const Value* v = record.find(key);
  if (!v) return true;
  if (!v->isArray() || v->asArray()->size() > 100) return false;
  for (const Value& item : *v->asArray()) {
    if (!item.isString() || item.stringValue().size() > 256) return false;
    for (unsigned char c : item.stringValue())
      if (c < 0x20) return false;
    out.push_back(item.stringValue());
  }
  return true;
}
}  // namespace

// Reads into a local friend and returns at the first fault, so a caller gets a whole friend or an
// error, not a half-filled one. Only the identifier and the name are required; other absent keys
// keep the struct's defaults, but a key that is present with the wrong type refuses the record.
Result<ASFriend> ASFriend::fromDictionary(const Dictionary& record) {
  ASFriend f;
  const Value* id = record.find("identifier");
  const Value* name = record.find("name");
  if (!id || !id->isString() || !ASIsValidFriendIdentifier(id->stringValue()))
    return sharingError(kASErrorGarbage, "A friend record without a sound identifier");
  if (!name || !name->isString() || name->stringValue().empty() || name->stringValue().size() > 128)
    return sharingError(kASErrorGarbage, "A friend record without a sound name");
  f.identifier = id->stringValue();
  f.name = name->stringValue();
  if (const Value* invited = record.find("invitedMe")) {
    if (!invited->isBool()) return sharingError(kASErrorGarbage, "A friend record's invitation is not a boolean");
    f.invitedMe = invited->boolValue();
  }
  for (unsigned char c : f.name)
    if (c < 0x20 || c == 0x7f) return sharingError(kASErrorGarbage, "A friend record's name holds control characters");
  if (!readNumber(record, "move", f.move) || !readNumber(record, "moveGoal", f.moveGoal) ||
      !readNumber(record, "exerciseMinutes", f.exerciseMinutes) || !readNumber(record, "standHours", f.standHours) ||
      !readNumber(record, "exerciseGoal", f.exerciseGoal) || !readNumber(record, "standGoal", f.standGoal) ||
      !readNumber(record, "steps", f.steps) || !readNumber(record, "pushes", f.pushes))
    return sharingError(kASErrorGarbage, "A friend record's day holds a value that is not a sound number");
  if (!readFlag(record, "invitedByMe", f.invitedByMe) || !readFlag(record, "muted", f.muted) || !readFlag(record, "hidden", f.hidden) ||
      !readFlag(record, "hidesFromMe", f.hidesFromMe))
    return sharingError(kASErrorGarbage, "A friend record's flag is not a boolean");
  if (!readTexts(record, "workouts", f.workouts) || !readTexts(record, "badges", f.badges) ||
      !readTexts(record, "destinations", f.destinations))
    return sharingError(kASErrorGarbage, "A friend record's workouts or awards do not read");
  if (const Value* days = record.find("days")) {
    if (!days->isArray() || days->asArray()->size() > 400) return sharingError(kASErrorGarbage, "A friend record's days do not read");
    for (const Value& item : *days->asArray()) {
      // An item that is not a dictionary makes one null, and that makes date null too. The single
      // test below therefore refuses both cases, and *one can be dereferenced after it.
      const Dictionary* one = item.isDictionary() ? item.asDictionary() : nullptr;
      const Value* date = one ? one->find("date") : nullptr;
      if (!date || !date->isString() || !ASIsSharedDayDate(date->stringValue()))
        return sharingError(kASErrorGarbage, "A friend record's day has no sound date");
      ASFriendDay day;
      day.date = date->stringValue();
      if (!readNumber(*one, "move", day.move) || !readNumber(*one, "moveGoal", day.moveGoal) ||
          !readNumber(*one, "exerciseMinutes", day.exerciseMinutes) || !readNumber(*one, "standHours", day.standHours) ||
          !readTexts(*one, "workouts", day.workouts))
        return sharingError(kASErrorGarbage, "A friend record's day holds a value that does not read");
      f.pastDays.push_back(std::move(day));
    }
  }
  if (const Value* since = record.find("since")) {
    if (!since->isNumber() || !std::isfinite(since->doubleValue()) || since->doubleValue() < 0)
      return sharingError(kASErrorGarbage, "A friend record's start of the friendship is not a sound date");
    f.relationshipStart = since->doubleValue();
  }
  return f;
}

// Checks form and ranges, not the length of the month: "2024-1-05" fails on its size, "2024-13-01"
// on its month, and "2024-02-31" passes.
bool ASIsSharedDayDate(const std::string& date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  for (std::size_t i = 0; i < date.size(); ++i)
    if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(date[i]))) return false;
  // stoi throws on text that is not a number, so this has to come after the digit check.
  const int month = std::stoi(date.substr(5, 2)), day = std::stoi(date.substr(8, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Checks nothing itself: a friend that breaks fromDictionary's limits, say with an empty name, is
// still encoded, and decodeFriends then refuses the whole list.
Result<Data> encodeFriends(const std::vector<ASFriend>& friends) {
  Array records;
  for (const ASFriend& f : friends) records.push_back(Value(f.toDictionary()));
  return plist::encode(Value(std::move(records)), plist::Format::Binary);
}

Result<std::vector<ASFriend>> decodeFriends(const Data& bytes) {
  auto decoded = plist::decode(bytes);
  if (!decoded.ok() || !decoded->isArray()) return sharingError(kASErrorGarbage, "The friend list does not read");
  std::vector<ASFriend> out;
  for (const Value& record : *decoded->asArray()) {
    if (!record.isDictionary()) return sharingError(kASErrorGarbage, "A friend record is not a dictionary");
    auto f = ASFriend::fromDictionary(*record.asDictionary());
    if (!f.ok()) return f.error();
    out.push_back(std::move(*f));
  }
  return out;
}

// ---- ASClient

struct ASClient::State {
  std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("com.orvek.activitysharing.client");
  std::shared_ptr<ipc::Connection> connection;
  ipc::Client<ASFriendServiceInterface> client;
};

// The order matters: the connection gets its queue before resume(), so that replies arrive on the
// client's serial queue from the first one on. Clients should come from here, because the request
// methods use state_ without a null check.
std::shared_ptr<ASClient> ASClient::create() {
  auto client = std::make_shared<ASClient>();
  client->state_ = std::make_shared<State>();
  client->state_->connection = ipc::Connection::create(kASFriendServiceName);
  client->state_->connection->setQueue(client->state_->queue);
  client->state_->client = ipc::Client<ASFriendServiceInterface>(client->state_->connection);
  client->state_->connection->resume();
  return client;
}

// state_ is empty in a client that did not get through create(), hence the test before the
// connection is invalidated.
ASClient::~ASClient() {
  if (state_ && state_->connection) state_->connection->invalidate();
}

// The reply can fail in two ways, in the call itself or in decoding its bytes, and both reach
// completion as an error. The handler holds completion but not the client. completion must be
// callable, as it is invoked without a check.
void ASClient::fetchFriends(std::function<void(Result<std::vector<ASFriend>>)> completion) {
  state_->client.call(ASFriendServiceInterface::kFriends, [completion](Result<Data> reply) {
    if (!reply.ok()) return completion(reply.error());
    completion(decodeFriends(*reply));
  });
}

void ASClient::fetchAccountStatus(std::function<void(Result<bool>)> completion) {
  state_->client.call(ASFriendServiceInterface::kAccountStatus, [completion](Result<bool> reply) { completion(std::move(reply)); });
}

void ASClient::sendInvitation(const std::string& address, std::function<void(Result<std::string>)> completion) {
  state_->client.call(ASFriendServiceInterface::kSendInvitation, address,
                      [completion](Result<std::string> reply) { completion(std::move(reply)); });
}

// The boolean in the reply is not passed on: completion hears success whenever the reply carries
// no error.
void ASClient::performAction(const std::string& action, const std::string& identifier, std::function<void(Status)> completion) {
  state_->client.call(ASFriendServiceInterface::kFriendAction, action, identifier, [completion](Result<bool> reply) {
    if (!reply.ok()) return completion(reply.error());
    completion(Success{});
  });
}

void ASClient::queryReachability(const std::string& service, const std::vector<std::string>& addresses,
                                 std::function<void(Result<std::vector<std::string>>)> completion) {
  state_->client.call(ASFriendServiceInterface::kReachability, service, addresses,
                      [completion](Result<std::vector<std::string>> reply) { completion(std::move(reply)); });
}

void ASClient::fetchAreMultipleDevicesSharingData(const std::string& date, std::function<void(Result<bool>)> completion) {
  state_->client.call(ASFriendServiceInterface::kMultipleDevicesSharing, date,
                      [completion](Result<bool> reply) { completion(std::move(reply)); });
}

// ---- ASFriendCache

namespace {

// Replaces the cause's code with kASErrorCache, so callers can test for one code; the cause lives
// on only in the text after the colon.
Error cacheError(const Error& cause, const std::string& what) {
  return sharingError(kASErrorCache, what + ": " + cause.localizedDescription());
}

}  // namespace

// Opening creates the directory and any table that is not there yet, so a first start ends with an
// empty cache and not with an error. A failure to make the directory is returned as it came,
// without kASErrorCache.
Result<std::unique_ptr<ASFriendCache>> ASFriendCache::open(const std::filesystem::path& path) {
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made) return made.error();
  // Only the app opens its cache: a lock held elsewhere is an error at once, not a wait.
  auto opened = sqlite::Database::open(path, {.writeAheadLog = true, .fullSync = true, .busyTimeoutMilliseconds = 0});
  if (!opened) return cacheError(opened.error(), "The friend cache does not open");
  std::unique_ptr<sqlite::Database> db = std::move(*opened);
  // position is the friend's index in the list and gives load() its order. The UNIQUE identifier
  // means that a list naming one friend twice fails in replace().
  const char* schema =
      "CREATE TABLE IF NOT EXISTS friends (position INTEGER PRIMARY KEY, identifier TEXT NOT NULL UNIQUE,"
      " name TEXT NOT NULL, invitedMe INTEGER NOT NULL, move REAL, moveGoal REAL, exerciseMinutes REAL, standHours REAL);"
      // The rest of each friend's record, beside the first table so older caches still read.
      "CREATE TABLE IF NOT EXISTS friend_records (identifier TEXT PRIMARY KEY, record BLOB NOT NULL)";
  if (auto made = db->exec(schema); !made) return cacheError(made.error(), "The friend cache does not read");
  return std::unique_ptr<ASFriendCache>(new ASFriendCache(std::move(db)));
}

ASFriendCache::ASFriendCache(std::unique_ptr<sqlite::Database> db) : db_(std::move(db)) {}

// Defined here because the header only declares sqlite::Database, and unique_ptr needs the
// complete type to delete it.
ASFriendCache::~ASFriendCache() = default;

// Reads in two passes: the friends table decides who is in the list and in which order, then
// friend_records fills in the rest. A friend whose record is absent or does not decode stays in
// the list with the first table's values; only a failing query is an error.
Result<std::vector<ASFriend>> ASFriendCache::load() {
  std::vector<ASFriend> out;
  {
    auto st = db_->statement(
        "SELECT identifier, name, invitedMe, move, moveGoal, exerciseMinutes, standHours FROM friends ORDER BY position");
    while (st.row()) {
      ASFriend f;
      f.identifier = st.text(0);
      f.name = st.text(1);
      f.invitedMe = st.integer(2) != 0;
      f.move = st.real(3);
      f.moveGoal = st.real(4);
      f.exerciseMinutes = st.real(5);
      f.standHours = st.real(6);
      out.push_back(std::move(f));
    }
    if (st.failed()) return cacheError(st.error(), "The friend cache does not read");
  }
  auto st = db_->statement("SELECT identifier, record FROM friend_records");
  while (st.row()) {
    // SQLite allows NULL in a TEXT primary key, so the column type alone does not rule it out.
    if (st.isNull(0)) continue;
    const std::string id = st.text(0);
    auto decoded = plist::decode(st.blob(1));
    if (!decoded.ok() || !decoded->isDictionary()) continue;
    auto full = ASFriend::fromDictionary(*decoded->asDictionary());
    if (!full.ok()) continue;
    for (ASFriend& f : out)
      if (f.identifier == id) {
        // The record replaces the whole friend, so the five values the first table also holds are
        // saved and put back. With a move of 300 in the table and 250 in the record, the friend
        // keeps 300, while the name comes from the record.
        const ASFriend core = f;
        f = *full;
        f.invitedMe = core.invitedMe, f.move = core.move, f.moveGoal = core.moveGoal;
        f.exerciseMinutes = core.exerciseMinutes, f.standHours = core.standHours;
      }
  }
  if (st.failed()) return cacheError(st.error(), "The friend cache does not read");
  return out;
}

// Deletes and inserts share one transaction with the commit as the very last step, so each early
// return leaves the new list uncommitted. An empty list is valid and clears both tables.
Status ASFriendCache::replace(const std::vector<ASFriend>& friends) {
  const char* notWritten = "The friend cache was not written";
  auto transaction = sqlite::Transaction::begin(*db_);
  if (!transaction) return cacheError(transaction.error(), notWritten);
  if (auto cleared = db_->exec("DELETE FROM friends; DELETE FROM friend_records"); !cleared)
    return cacheError(cleared.error(), notWritten);
  {
    auto st = db_->statement("INSERT INTO friends VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    // The statement is prepared once and must be reset before each new round of binds, since
    // SQLite refuses to bind to one that has been stepped. The kill point below comes after the
    // middle insert: with 5 friends (5 + 1) / 2 is 3, so after the third, at i = 2; with no
    // friends it is not reached.
    for (std::size_t i = 0; i < friends.size(); ++i) {
      const ASFriend& f = friends[i];
      st.reset();
      st.bind(1, static_cast<std::int64_t>(i))
          .bind(2, f.identifier)
          .bind(3, f.name)
          .bind(4, f.invitedMe)
          .bind(5, f.move)
          .bind(6, f.moveGoal)
          .bind(7, f.exerciseMinutes)
          .bind(8, f.standHours);
      if (auto done = st.run(); !done) return cacheError(done.error(), notWritten);
      // For the crash tests: a process killed here has written half the friends.
      if (i + 1 == (friends.size() + 1) / 2 && files::testing::killPointsAvailable())
        files::testing::killPoint("activitysharing:friends-half-written");
    }
  }
  // Goes into the same transaction as the rows above, so the two tables cannot end up describing
  // different lists.
  auto st = db_->statement("INSERT INTO friend_records VALUES (?1, ?2)");
  for (const ASFriend& f : friends) {
    auto bytes = plist::encode(Value(f.toDictionary()), plist::Format::Binary);
    if (!bytes.ok()) return sharingError(kASErrorCache, std::string(notWritten) + ": " + bytes.error().localizedDescription());
    st.reset();
    st.bind(1, f.identifier).bind(2, *bytes);
    if (auto done = st.run(); !done) return cacheError(done.error(), notWritten);
  }
  if (auto committed = transaction->commit(); !committed) return cacheError(committed.error(), notWritten);
  return Success{};
}

// ---- ASFriendListSectionManager

ASFriendListSectionManager::ASFriendListSectionManager(std::shared_ptr<ASClient> client, std::filesystem::path cachePath)
    : client_(std::move(client)), cachePath_(std::move(cachePath)) {}

// A cache that fails to open or load leaves friends_ as it was and does not stop the refresh. The
// cache opened here is closed when the call returns; answered() opens its own. The manager must
// already be owned by a shared_ptr, because refresh() relies on weak_from_this().
void ASFriendListSectionManager::start() {
  auto cache = ASFriendCache::open(cachePath_);
  auto loaded = cache.ok() ? (*cache)->load() : Result<std::vector<ASFriend>>(cache.error());
  if (loaded.ok()) {
    friends_ = std::move(*loaded);
    if (onChange) onChange();
  } else {
    sharingLog().error("The friend cache is not read: %{public}@", loaded.error().description());
  }
  refresh();
}

void ASFriendListSectionManager::refresh(double timeoutSeconds, std::function<void()> ended) {
  // A manager made without a client answers from its cache alone.
  if (!client_) {
    // Queued and not called directly, so ended does not run inside the caller's own call.
    if (ended) dispatch::Queue::main()->async(std::move(ended));
    return;
  }
  // Handlers collect over overlapping refreshes. If a second refresh starts before the first is
  // answered, the first one's handler stays here and runs when the second ends.
  if (ended) endedHandlers_.push_back(std::move(ended));
  // Raising the number makes earlier refreshes stale. Suppose refresh A has 1 and B then has 2:
  // A's answer is dropped, B's is taken and moves the number to 3, and so B's timeout, still
  // carrying 2, is dropped as well.
  const std::uint64_t generation = ++generation_;
  std::weak_ptr<ASFriendListSectionManager> weak = weak_from_this();
  client_->fetchFriends([weak, generation](Result<std::vector<ASFriend>> result) {
    // The reply arrives on the client's queue and has to hop to the main queue before it touches
    // the manager. The weak pointer lets the manager be destroyed meanwhile; the lambda is mutable
    // so that the result can be moved out.
    dispatch::Queue::main()->async([weak, generation, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->answered(generation, std::move(result));
    });
  });
  dispatch::Queue::main()->after(timeoutSeconds, [weak, generation] {
    if (auto self = weak.lock())
      self->answered(generation, sharingError(kASErrorNoAnswer, "friend-sim did not answer the friend list in time"));
  });
}

void ASFriendListSectionManager::answered(std::uint64_t generation, Result<std::vector<ASFriend>> result) {
  // One answer per refresh: a late one (after its timeout or a newer refresh) is dropped.
  if (generation != generation_) return;
  // Without this step the timeout of a refresh that was already answered would still match and be
  // reported as a failure.
  ++generation_;
  ++ended_;
  // Whoever waits on this refresh hears of its end however it ends, after the list changed.
  struct RunEnded {
    // The destructor runs these at each return below, and after onChange on success. The exchange
    // empties endedHandlers_ first, so a handler may call refresh() with a new one without
    // changing the vector being walked. A handler must not throw, because a destructor is noexcept
    // by default and the process would terminate.
    std::vector<std::function<void()>> handlers;
    ~RunEnded() {
      for (auto& h : handlers) h();
    }
  } runEnded{std::exchange(endedHandlers_, {})};
  if (!result.ok()) {
    lastError_ = result.error();
    sharingLog().error("The friend list was not refreshed: %{public}@", result.error().description());
    return;
  }
  // The cache stays open between refreshes; one that failed is opened afresh next time.
  if (!cache_) {
    auto opened = ASFriendCache::open(cachePath_);
    if (opened.ok()) cache_ = std::move(*opened);
    else lastError_ = opened.error();
  }
  // Without a cache_ the open above has just failed and set lastError_, so the dereference has a
  // value.
  Status written = cache_ ? cache_->replace(*result) : Status(*lastError_);
  // Dropping the failed cache is what makes the next answer open it again.
  if (!written) cache_.reset();
  if (!written) {
    // Shown only once it is on disk, so the next start shows what this one did.
    lastError_ = written.error();
    sharingLog().error("The friend cache was not written: %{public}@", written.error().description());
    return;
  }
  lastError_.reset();
  // Comes after the write, which still needed the result. Pointers and references into the old
  // list, such as those from friendWithIdentifier(), are invalid from here on.
  friends_ = std::move(*result);
  sharingLog().log("The friend list holds %{public}zu friends", friends_.size());
  if (onChange) onChange();
}

// Cannot exceed friends_.size(), which the header's unsigned subtraction in
// numberOfNewFriendsAllowed() depends on. With 41 friends listed, 3 of them inviting, 38 are
// counted and 2 more are allowed.
std::size_t ASFriendListSectionManager::numberOfFriendsWithInvitesAwaitingResponseFromMe() const {
  std::size_t n = 0;
  for (const ASFriend& f : friends_) n += f.invitedMe ? 1 : 0;
  return n;
}

// The pointer is good only until the list is next replaced, so it should not be kept across a turn
// of the main queue.
const ASFriend* ASFriendListSectionManager::friendWithIdentifier(const std::string& identifier) const {
  for (const ASFriend& f : friends_)
    if (f.identifier == identifier) return &f;
  return nullptr;
}

// Addresses come in list order and are not made unique: one that two friends share appears twice.
std::vector<std::string> ASFriendListSectionManager::allDestinationsForActiveOrPendingFriends() const {
  std::vector<std::string> out;
  for (const ASFriend& f : friends_) out.insert(out.end(), f.destinations.begin(), f.destinations.end());
  return out;
}

void ASFriendListSectionManager::sendInvitation(const std::string& address, std::function<void(Status)> done) {
  bool sound = !address.empty() && address.size() <= 254;
  // Bytes from 0x80 up pass, so a UTF-8 address is accepted; the limit of 254 counts bytes, not
  // characters.
  for (unsigned char c : address) sound = sound && c >= 0x20 && c != 0x7f;
  if (!sound) {
    sharingLog().error("An invitation to an address that is not one was not sent (%{public}lu bytes)", address.size());
    if (done) dispatch::Queue::main()->async([done] { done(sharingError(kASErrorGarbage, "That is no address")); });
    return;
  }
  if (!client_) {
    if (done) dispatch::Queue::main()->async([done] { done(sharingError(kASErrorNoAnswer, "No friend service to send to")); });
    return;
  }
  std::weak_ptr<ASFriendListSectionManager> weak = weak_from_this();
  client_->sendInvitation(address, [weak, done](Result<std::string> sent) {
    dispatch::Queue::main()->async([weak, done, sent] {
      // Only the refresh needs the manager; done is called even if it has gone. The refresh is
      // merely started before done runs, so the list does not show the new invitation yet.
      auto self = weak.lock();
      if (!sent.ok()) sharingLog().error("The invitation was not sent: %{public}@", sent.error().description());
      else if (self) self->refresh();
      if (done) done(sent.ok() ? Status(Success{}) : Status(sent.error()));
    });
  });
}

// The friend is looked up in the list held now, so one the service knows but the last refresh did
// not bring is refused. Refusals reach done through the main queue, just as real outcomes do.
void ASFriendListSectionManager::performAction(const std::string& action, const std::string& identifier,
                                               std::function<void(Status)> done) {
  static const std::set<std::string> actions{"accept", "ignore", "withdraw", "remove", "hide", "show", "mute", "unmute"};
  if (!actions.count(action) || !friendWithIdentifier(identifier)) {
    sharingLog().error("The friend action %{public}@ was not sent: no such action or friend", action);
    if (done) dispatch::Queue::main()->async([done] { done(sharingError(kASErrorGarbage, "No such friend or action")); });
    return;
  }
  if (!client_) {
    if (done) dispatch::Queue::main()->async([done] { done(sharingError(kASErrorNoAnswer, "No friend service to ask")); });
    return;
  }
  std::weak_ptr<ASFriendListSectionManager> weak = weak_from_this();
  client_->performAction(action, identifier, [weak, done, action](Status status) {
    dispatch::Queue::main()->async([weak, done, status, action] {
      // As with an invitation, the list itself is not edited here; the action's effect shows once
      // the refresh has been answered and written to the cache.
      auto self = weak.lock();
      if (!status.ok()) sharingLog().error("The friend action %{public}@ failed: %{public}@", action, status.error().description());
      else if (self) self->refresh();
      if (done) done(status);
    });
  });
}

}  // namespace platform::activitysharing
