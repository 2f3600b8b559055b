// The recents model of Dralven, from its creation to its list of recent calls (telephonyd's
// answer, from its call service served in this process) and the display items of the first
// 12 rows, over a history of 2,000 calls and 500 contacts;
// beside it, in the same run, the same essential work done with the plain tools: one SQLite
// read of the same rows, written as the same bytes telephonyd's answer takes on the bus
// (checked once against the service's own encoding) and read back into plain records,
// then an indexed look-up (by the store's record number) of each of those 12 callers'
// contacts; and, for reference, the SQLite read and the look-ups alone. Goal: the model
// costs at most twice the plain work (compare the medians; run with
// --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true for paired rounds).
// The service is served in process, so neither side crosses a socket.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/Dralven/recents/PHRecentsController.h"
#include "platform/base/Files.h"
#include "platform/contacts/ContactStore.h"
#include "platform/ipc/ValueCoding.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/service/TDServer.h"

namespace {

namespace fs = std::filesystem;
namespace tel = platform::telephony;
namespace cn = platform::contacts;

// The first 500 of the 800 caller numbers used below belong to contacts, and the 12 shown rows are
// what both sides look up.
constexpr int kCalls = 2000, kContacts = 500, kShownRows = 12;

// Adding 10000 keeps the last part five digits wide, so caller 0 is 2015510000 and caller 799 is
// 2015510799. The contact's number and the call's caller ID both come from here, so the two texts
// match exactly.
std::string numberOf(int caller) { return "20155" + std::to_string(10000 + caller); }

// The column order is a contract with readPlainCalls, which fetches by position 0 to 15. Ordering
// by id after date gives calls of the same date a fixed order, which the byte comparison with the
// service's answer needs.
constexpr const char* kHistoryQuery =
    "SELECT id, unique_id, caller_id, provider, date, duration, status, originated, read, disconnect_reason, data_usage, "
    "blocked, network_name, tty_type, media_type, iso_country_code FROM calls ORDER BY date DESC, id DESC";

// A call as the plain side holds it, one member a column.
struct PlainCall {
  std::int64_t rowID = 0;
  std::string uniqueID, callerID, provider;
  double date = 0, duration = 0;
  std::int64_t status = 0;
  bool originated = false, read = false;
  std::int64_t disconnectReason = 0, bytesOfDataUsed = 0;
  bool blocked = false;
  std::string networkName;
  std::int64_t ttyType = 0, mediaType = 0;
  std::string isoCountryCode;
};

// A NULL column gives a null pointer and becomes an empty string. The length is asked for after
// the text, so it counts the bytes of the UTF-8 form, and a zero byte inside the text does not cut
// it short.
std::string textColumn(sqlite3_stmt* q, int column) {
  const auto* text = sqlite3_column_text(q, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(q, column)))
              : std::string();
}

// Runs the history query on a connection the caller owns and copies each row out, because SQLite's
// text pointers last only until the next step. The statement is finalized before returning, so the
// caller can close the connection straight away.
std::vector<PlainCall> readPlainCalls(sqlite3* db) {
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, kHistoryQuery, -1, &q, nullptr);
  std::vector<PlainCall> out;
  while (sqlite3_step(q) == SQLITE_ROW) {
    PlainCall c;
    c.rowID = sqlite3_column_int64(q, 0);
    c.uniqueID = textColumn(q, 1);
    c.callerID = textColumn(q, 2);
    c.provider = textColumn(q, 3);
    c.date = sqlite3_column_double(q, 4);
    c.duration = sqlite3_column_double(q, 5);
    c.status = sqlite3_column_int64(q, 6);
    c.originated = sqlite3_column_int64(q, 7) != 0;
    c.read = sqlite3_column_int64(q, 8) != 0;
    c.disconnectReason = sqlite3_column_int64(q, 9);
    c.bytesOfDataUsed = sqlite3_column_int64(q, 10);
    c.blocked = sqlite3_column_int64(q, 11) != 0;
    c.networkName = textColumn(q, 12);
    c.ttyType = sqlite3_column_int64(q, 13);
    c.mediaType = sqlite3_column_int64(q, 14);
    c.isoCountryCode = textColumn(q, 15);
    out.push_back(std::move(c));
  }
  sqlite3_finalize(q);
  return out;
}

// The answer's bytes written by hand: a list of the error slot (null) and the list of the
// calls, each a dictionary of tagged values under its keys, as the bus carries them.
enum : std::uint8_t { kTagNull = 0, kTagFalse = 1, kTagTrue = 2, kTagInt = 3, kTagDouble = 5, kTagString = 6, kTagArray = 10,
                      kTagDictionary = 11 };

// Appends to one growing buffer. The named helpers write a key and then its tagged value, while
// the count of entries is written beforehand by encodePlainAnswer, which must keep the two in
// agreement.
struct PlainWriter {
  std::vector<std::uint8_t> out;
  // Writes seven bits a byte, lowest first, with the top bit set on all but the last. The count
  // 2000 is 80 + 15 * 128, so it goes out as 0xD0 0x0F; zero takes a single 0x00 byte.
  void count(std::uint64_t v) {
    while (v >= 0x80) {
      // The cast drops everything above the eighth bit, so the value needs no masking before the
      // continuation bit is set.
      out.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  // The length goes first and no terminator follows, so a text may hold any byte, and an empty one
  // is a single zero count.
  void bytes(std::string_view s) {
    count(s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
  // A tag and eight bytes, lowest byte first. Shifting rather than copying memory gives the same
  // bytes whatever the machine's byte order; the integer 2 becomes 03 02 and seven zero bytes.
  void fixed(std::uint8_t tag, std::uint64_t v) {
    std::uint8_t b[9] = {tag};
    for (int i = 0; i < 8; ++i) b[i + 1] = static_cast<std::uint8_t>(v >> (8 * i));
    out.insert(out.end(), b, b + 9);
  }
  void key(std::string_view k) { bytes(k); }
  void integer(std::string_view k, std::int64_t v) {
    key(k);
    // A negative number goes out as its two's complement pattern, which the cast back in
    // decodePlainAnswer restores.
    fixed(kTagInt, static_cast<std::uint64_t>(v));
  }
  void real(std::string_view k, double v) {
    key(k);
    // The bits are carried over unchanged, so a date or duration comes back exactly, without a
    // trip through decimal text.
    fixed(kTagDouble, std::bit_cast<std::uint64_t>(v));
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    // The tag itself is the value, so nothing follows it.
    out.push_back(v ? kTagTrue : kTagFalse);
  }
  void text(std::string_view k, std::string_view v) {
    key(k);
    out.push_back(kTagString);
    bytes(v);
  }
};

// Field names, their order and their tags must equal those of the service's own encoding, since
// checkPlainBytes compares the two byte for byte. A new column has to be added to the query,
// PlainCall, readPlainCalls, this function, kPlainKeys and the decoder's switch together.
std::vector<std::uint8_t> encodePlainAnswer(const std::vector<PlainCall>& calls) {
  PlainWriter w;
  // Keys, tags and lengths take 259 bytes a call while its texts stay under 128 bytes. The unique
  // ID, number and provider of the calls made here add at most 38, which makes 297 and leaves 23
  // for the network name and country code before the buffer could have to grow.
  w.out.reserve(calls.size() * 320 + 16);
  w.out.push_back(kTagArray);
  w.count(2);
  w.out.push_back(kTagNull);
  w.out.push_back(kTagArray);
  w.count(calls.size());
  for (const auto& c : calls) {
    w.out.push_back(kTagDictionary);
    // Must equal the number of fields written below, because the reader takes this many key and
    // value pairs before it expects the next call.
    w.count(16);
    w.integer("rowID", c.rowID);
    w.text("uniqueID", c.uniqueID);
    w.text("callerID", c.callerID);
    w.text("provider", c.provider);
    w.real("date", c.date);
    w.real("duration", c.duration);
    w.integer("status", c.status);
    w.boolean("originated", c.originated);
    w.boolean("read", c.read);
    w.integer("disconnectReason", c.disconnectReason);
    w.integer("bytesOfDataUsed", c.bytesOfDataUsed);
    w.boolean("callerIdIsBlocked", c.blocked);
    w.text("callerNetworkName", c.networkName);
    w.integer("ttyType", c.ttyType);
    w.integer("mediaType", c.mediaType);
    w.text("isoCountryCode", c.isoCountryCode);
  }
  // A member of a local object is not moved implicitly on return, so without the move the whole
  // buffer would be copied inside the timed loop.
  return std::move(w.out);
}

// Walks the text one character at a time: the first byte gives the length and the rest must have
// the form 10xxxxxx. C3 A9 passes as one character of two bytes, while C3 at the very end fails
// because its second byte is not there. Empty text passes.
bool plainUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Zero marks a byte that cannot begin a character: 0x80 to 0xBF are continuation bytes, and
    // 0xC0 and 0xC1 could only start an overlong form of ASCII. Bytes above 0xF4 get a length here
    // and are turned away on the next line.
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || b > 0xF4 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Reads the answer back, checking every tag, length and key as a receiver must; nothing
// when the bytes do not read as the calls.
struct PlainReader {
  // The next byte to read, with end one past the last. The reader borrows the buffer, so the texts
  // it hands out are views that last as long as the buffer does. A read that fails may already
  // have moved this pointer, so decoding stops at the first failure.
  const std::uint8_t* p;
  const std::uint8_t* end;
  // The reverse of PlainWriter::count: 0xD0 0x0F gives 80 + (15 << 7) = 2000. It fails when the
  // input ends before a byte with a clear top bit, or when ten bytes have passed without one.
  bool count(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
      const std::uint8_t b = *p++;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool bytes(std::string_view& s) {
    std::uint64_t n;
    // The length is compared with the bytes left rather than added to the pointer first, so a huge
    // length cannot carry the pointer past the buffer.
    if (!count(n) || n > static_cast<std::uint64_t>(end - p)) return false;
    s = std::string_view(reinterpret_cast<const char*>(p), n);
    p += n;
    return plainUtf8(s);
  }
  // The bounds test comes first, so nothing is read at the end. The byte is consumed even when it
  // is not the expected one.
  bool tag(std::uint8_t expected) { return p < end && *p++ == expected; }
  bool fixed(std::uint64_t& v) {
    if (end - p < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    p += 8;
    return true;
  }
};

// A key's position here is its case number in decodePlainAnswer's switch and its place in
// encodePlainAnswer's order. Moving an entry without moving its case would put values into the
// wrong members.
constexpr std::array<std::string_view, 16> kPlainKeys = {
    "rowID", "uniqueID", "callerID", "provider", "date", "duration", "status", "originated", "read",
    "disconnectReason", "bytesOfDataUsed", "callerIdIsBlocked", "callerNetworkName", "ttyType", "mediaType", "isoCountryCode"};

// Checks the outer frame, then fills the calls in place. A failure at any point gives up the whole
// answer, so a caller does not see a partly read list.
std::optional<std::vector<PlainCall>> decodePlainAnswer(const std::vector<std::uint8_t>& bytes) {
  PlainReader r{bytes.data(), bytes.data() + bytes.size()};
  std::uint64_t n;
  if (!r.tag(kTagArray) || !r.count(n) || n != 2 || !r.tag(kTagNull) || !r.tag(kTagArray) || !r.count(n)) return std::nullopt;
  // A call takes more than one byte, so a count above the buffer's whole size cannot be true.
  // Testing it here keeps a false count from causing a huge allocation on the next line.
  if (n > bytes.size()) return std::nullopt;
  std::vector<PlainCall> out(n);
  for (auto& c : out) {
    std::uint64_t keys;
    if (!r.tag(kTagDictionary) || !r.count(keys)) return std::nullopt;
    // Any number of pairs is accepted: a key that is absent leaves the member's default, and one
    // that comes twice keeps the later value.
    for (std::uint64_t k = 0; k < keys; ++k) {
      std::string_view key, text;
      std::uint64_t v = 0;
      // A key needs at least a tag after it, so the end of the buffer is tested before the next
      // line reads one.
      if (!r.bytes(key) || r.p == r.end) return std::nullopt;
      const std::uint8_t tag = *r.p++;
      if (tag == kTagInt || tag == kTagDouble) {
        if (!r.fixed(v)) return std::nullopt;
      } else if (tag == kTagString) {
        if (!r.bytes(text)) return std::nullopt;
      } else if (tag != kTagTrue && tag != kTagFalse) {
        return std::nullopt;
      }
      // The number is read both ways up front and the key alone decides which is stored. For a
      // text or a boolean the raw value is still zero.
      const auto i = static_cast<std::int64_t>(v);
      const double d = std::bit_cast<double>(v);
      const bool b = tag == kTagTrue;
      // The keys come in the order they are written; any other order reads by name.
      const std::size_t at = k < kPlainKeys.size() && key == kPlainKeys[k]
                                 ? k
                                 : static_cast<std::size_t>(std::find(kPlainKeys.begin(), kPlainKeys.end(), key) - kPlainKeys.begin());
      // An unknown key makes the search return the end of the list, so the position is 16 and the
      // default case rejects the answer.
      switch (at) {
        case 0: c.rowID = i; break;
        case 1: c.uniqueID = text; break;
        case 2: c.callerID = text; break;
        case 3: c.provider = text; break;
        case 4: c.date = d; break;
        case 5: c.duration = d; break;
        case 6: c.status = i; break;
        case 7: c.originated = b; break;
        case 8: c.read = b; break;
        case 9: c.disconnectReason = i; break;
        case 10: c.bytesOfDataUsed = i; break;
        case 11: c.blocked = b; break;
        case 12: c.networkName = text; break;
        case 13: c.ttyType = i; break;
        case 14: c.mediaType = i; break;
        case 15: c.isoCountryCode = text; break;
        default: return std::nullopt;
      }
    }
  }
  // Bytes left over after the last call also make the answer invalid.
  if (r.p != r.end) return std::nullopt;
  return out;
}

// The shared fixture: a temporary device root with filled contact and call stores, and the service
// running over them. The constructor's order matters, since the root is set before the stores are
// opened, the history is filled and checked before the service is created, and the call center is
// installed before a benchmark creates a model.
struct World {
  fs::path root;
  std::map<std::string, std::int64_t> contactOfNumber;  // what the bare look-ups are given
  std::shared_ptr<tel::TDServer> server;
  std::unique_ptr<platform::ipc::testing::FakeService<tel::TUCallServiceInterface>> telephonyd;
  World() {
    // On Linux /dev/shm is held in memory, which keeps disk speed out of the figures where it
    // exists.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // mkdtemp writes the chosen name over the six X characters, so it needs a string it may
    // change.
    std::string pattern = (base / "recents-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    // Comes before any store is opened or device path asked for below. The last argument replaces
    // a value inherited from the shell.
    setenv("DEVICE_ROOT", root.c_str(), 1);
    platform::notify::useInProcess();
    auto store = cn::ContactStore::openDefault();
    cn::SaveRequest request;
    for (int i = 0; i < kContacts; ++i) {
      cn::CNContact c;
      c.givenName = "Person" + std::to_string(i);
      c.familyName = "Family" + std::to_string(i % 97);
      c.phoneNumbers = {{"", cn::CNLabelPhoneNumberMobile, numberOf(i)}};
      request.addContact(c);
    }
    (void)(*store)->executeSaveRequest(request);
    // The contacts are read back because the plain look-ups go by the store's record number, which
    // was not set on the contacts saved above. Taking the first number relies on each contact
    // having been given one.
    auto all = (*store)->allContacts();
    for (const auto& c : *all) contactOfNumber[c.phoneNumbers.front().value] = c.legacyIdentifier;
    // Callers cycle through 800 numbers, 500 of them contacts; one call in five is missed.
    auto history = tel::CHCallHistoryStore::open(platform::files::devicePath(tel::kCHCallHistoryPath));
    for (int i = 0; i < kCalls; ++i) {
      tel::CHRecentCall call;
      call.uniqueID = "call-" + std::to_string(i);
      // 7 and 800 have no common factor, so any 800 calls in a row use each number once. The
      // newest 12 calls, 1999 down to 1988, come from callers 393, 386 and so on down to 316, all
      // below 500, so each plain row shown has a contact to look up.
      call.callerID = numberOf((i * 7) % 800);
      call.provider = "com.orvek.telephony";
      // Calls are a minute apart, so no two share a date and the last one added is the newest.
      call.date = 1'700'000'000 + i * 60.0;
      call.status = i % 5 == 0 ? tel::CHCallStatus::Missed : tel::CHCallStatus::Answered;
      call.originated = i % 2 == 0;
      call.read = i % 5 != 0;
      (void)(*history)->addCall(call);
    }
    // Done before anything is timed, so a mismatch stops the program without producing figures.
    checkPlainBytes(**history);
    server = tel::TDServer::create(tel::TDServer::Environment::production());
    telephonyd = std::make_unique<platform::ipc::testing::FakeService<tel::TUCallServiceInterface>>(tel::TDServer::makeService(server));
    dralven::PHRecentsController::setDefaultCallCenter(tel::TUCallCenter::create(telephonyd->client()));
  }
  ~World() { fs::remove_all(root); }

  // The plain side's bytes are the service's own answer's, or the comparison means nothing.
  static void checkPlainBytes(tel::CHCallHistoryStore& history) {
    // The same history is read twice, through the store and straight from its file, and the two
    // encodings are compared.
    auto calls = history.recentCalls();
    sqlite3* db = nullptr;
    sqlite3_open_v2(platform::files::devicePath(tel::kCHCallHistoryPath).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto plain = encodePlainAnswer(readPlainCalls(db));
    sqlite3_close_v2(db);
    // The empty value takes the error's slot ahead of the calls, the place where encodePlainAnswer
    // writes its null tag.
    const platform::Array answer{platform::Value(), platform::ipc::Codec<std::vector<tel::CHRecentCall>>::encode(*calls)};
    const platform::Data service = platform::ipc::encodeArguments(answer);
    const auto decoded = decodePlainAnswer(plain);
    // The decoded answer is tested for presence before its size is read. Its count is compared but
    // not its fields.
    if (plain != service || !decoded || decoded->size() != calls->size()) {
      std::fprintf(stderr, "recents_bench: the plain answer's bytes are not the service's\n");
      std::abort();
    }
  }
};

World& world() {
  // Built on the first call and then shared by the benchmarks, which therefore measure over the
  // same stores and service.
  static World w;
  return w;
}

void BM_RecentsModel(benchmark::State& state) {
  // Called ahead of the loop so that filling the stores is not timed.
  world();
  for (auto _ : state) {
    // A new model each round, so its creation and its wait for the service's answer are both part
    // of the measured time.
    auto model = dralven::PHRecentsController::create();
    // The list is shown once telephonyd has answered; the history is never empty here.
    auto rows = model->sharedRecentCalls();
    // An empty list means the answer has not come yet. Yielding gives the processor to the threads
    // that produce it, and the list is fetched anew each time round.
    while (rows->empty()) {
      std::this_thread::yield();
      rows = model->sharedRecentCalls();
    }
    for (int i = 0; i < kShownRows && i < static_cast<int>(rows->size()); ++i)
      benchmark::DoNotOptimize(model->itemForRecentCall((*rows)[static_cast<std::size_t>(i)]));
    benchmark::DoNotOptimize(rows->size());
  }
}

void BM_BareSQLite(benchmark::State& state) {
  auto& w = world();
  const std::string historyPath = platform::files::devicePath(tel::kCHCallHistoryPath).string();
  const std::string contactsPath = platform::files::devicePath(cn::kDefaultStorePhonePath).string();
  for (auto _ : state) {
    // Opening, preparing and closing are inside the loop, so they count as part of the plain cost.
    sqlite3* history = nullptr;
    sqlite3_open_v2(historyPath.c_str(), &history, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(history,
                       "SELECT id, unique_id, caller_id, provider, date, duration, status, originated, read, disconnect_reason, "
                       "data_usage FROM calls ORDER BY date DESC, id DESC", -1, &q, nullptr);
    std::vector<std::string> callers;
    std::size_t rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      ++rows;
      // Rows arrive newest first, so the first 12 are the shown ones. The text is copied because
      // the next step may invalidate SQLite's pointer.
      if (callers.size() < kShownRows) callers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 2)));
      benchmark::DoNotOptimize(sqlite3_column_text(q, 1));
    }
    sqlite3_finalize(q);
    sqlite3_close_v2(history);
    sqlite3* contacts = nullptr;
    sqlite3_open_v2(contactsPath.c_str(), &contacts, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(contacts, "SELECT body FROM Contact WHERE legacy = ?", -1, &q, nullptr);
    for (const auto& caller : callers) {
      auto found = w.contactOfNumber.find(caller);
      if (found == w.contactOfNumber.end()) continue;
      // SQLite refuses new bindings on a statement that has been stepped and not reset. On the
      // first pass the reset does nothing.
      sqlite3_reset(q);
      sqlite3_bind_int64(q, 1, found->second);
      if (sqlite3_step(q) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_blob(q, 0));
    }
    sqlite3_finalize(q);
    sqlite3_close_v2(contacts);
    benchmark::DoNotOptimize(rows);
  }
}

// The model's essential work done plainly: the rows read, written as the answer's bytes,
// read back, and the shown callers' contacts looked up.
void BM_BareAnswer(benchmark::State& state) {
  auto& w = world();
  const std::string historyPath = platform::files::devicePath(tel::kCHCallHistoryPath).string();
  const std::string contactsPath = platform::files::devicePath(cn::kDefaultStorePhonePath).string();
  for (auto _ : state) {
    sqlite3* history = nullptr;
    sqlite3_open_v2(historyPath.c_str(), &history, SQLITE_OPEN_READONLY, nullptr);
    const auto bytes = encodePlainAnswer(readPlainCalls(history));
    sqlite3_close_v2(history);
    // Building the world has already shown that this history's bytes decode, and the uses of the
    // result below rely on that.
    const auto calls = decodePlainAnswer(bytes);
    sqlite3* contacts = nullptr;
    sqlite3_open_v2(contactsPath.c_str(), &contacts, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(contacts, "SELECT body FROM Contact WHERE legacy = ?", -1, &q, nullptr);
    for (std::size_t i = 0; i < calls->size() && i < kShownRows; ++i) {
      auto found = w.contactOfNumber.find((*calls)[i].callerID);
      // Callers 500 to 799 have no contact, so a row from one of them would cost a map search and
      // no query.
      if (found == w.contactOfNumber.end()) continue;
      sqlite3_reset(q);
      sqlite3_bind_int64(q, 1, found->second);
      if (sqlite3_step(q) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_blob(q, 0));
    }
    sqlite3_finalize(q);
    sqlite3_close_v2(contacts);
    benchmark::DoNotOptimize(calls->size());
  }
}

// Wall-clock time is used because the model waits for work done on other threads, which the
// benchmark thread's own processor time would leave out.
BENCHMARK(BM_RecentsModel)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAnswer)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSQLite)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace


BENCHMARK_MAIN();
