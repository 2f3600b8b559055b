/*
 * Queues work items as files and plays the port that hands them out. Posting encodes a fixed
 * 2,008-byte record with its buffers behind it; a fetch copies those buffers into a shared-memory
 * surface and returns the record followed by the surface's name; a completion reads the buffers
 * back from the surface and stores them with the returned record. An item is pending while it has
 * no completion count on disk and no entry in gInFlight, and closing the connection that held it
 * makes it pending again. gLock guards the in-memory maps.
 */
#include "tools/isp-sim/WorkItems.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/base/Files.h"
#include "tools/isp-sim/GmcScene.h"
#include "tools/isp-sim/PdafFixture.h"

namespace ispsim {

namespace isp = platform::ispdriver;
namespace files = platform::files;

namespace {

constexpr const char* kFolder = "/var/db/isp-sim/work";
// 24 bytes of header, 8 commands of 56 bytes up to 472, then 8 × 8 buffer descriptors of 24 bytes:
// 472 + 1,536 = 2,008.
constexpr std::size_t kRecordSize = 2008;

// pendingItem and releaseSurface use the maps without locking, so their callers hold this.
std::mutex gLock;
std::map<int, int> gInFlight;  // item → connection
// Item → number of fetches tried, including ones that ended without a surface. It goes into the
// surface's name and tells a repeated delivery from a first one.
std::map<int, int> gDeliveries;

// The shared-memory surface an item's buffers are handed over in, while it is in flight.
struct Surface {
  std::string name;
  // Null when there are no buffer bytes to map, or once a shortened surface was unmapped.
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;  // what the record declares
  int fd = -1;
};
std::map<int, Surface> gSurfaces;  // item → its surface

void put32(platform::Data& data, std::size_t at, std::uint32_t value) { std::memcpy(data.data() + at, &value, 4); }
void put64(platform::Data& data, std::size_t at, std::uint64_t value) { std::memcpy(data.data() + at, &value, 8); }
std::uint32_t get32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
std::uint64_t get64(const std::uint8_t* at) {
  std::uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}

std::filesystem::path folder() { return files::devicePath(kFolder); }
std::filesystem::path itemPath(int id, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "item-%06d.%s", id, suffix);
  return folder() / name;
}

// The firmware's queue lives in its memory: the folder standing in for it need survive a
// killed process (the rename keeps each file old or new whole), not a power loss, so its
// files are not flushed; the daemon's own saves are what must reach the disk.
void writeFile(const std::filesystem::path& path, const platform::Data& data) {
  std::filesystem::create_directories(path.parent_path());
  (void)files::writeAtomically(path, data, files::DataProtection::None, files::Durability::Deferred);
}
void writeText(const std::filesystem::path& path, const std::string& text) {
  writeFile(path, platform::Data(text.begin(), text.end()));
}
// A missing or unreadable file reads as empty text, which the numeric readers turn into 0: no
// completions, no shortfall.
std::string readText(const std::filesystem::path& path) {
  auto bytes = files::readFile(path);
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Just the .bin file makes an item exist. Sorted by number because directory order is arbitrary,
// and postWorkItem takes the last id while pendingItem takes the first that qualifies.
std::vector<int> itemIds() {
  std::vector<int> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("item-") && name.ends_with(".bin")) ids.push_back(std::atoi(name.c_str() + 5));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

int completions(int id) { return std::atoi(readText(itemPath(id, "completed")).c_str()); }

// Each laid-out descriptor's offset in the record, as the daemon's device layer reads them.
std::vector<std::size_t> descriptors(const std::uint8_t* record) {
  std::vector<std::size_t> out;
  // Counts in a record may claim more than it has room for, so both are capped at the eight slots
  // laid out. The second descriptor of command 1 is at 472 + 192 + 24 = 688.
  const std::uint32_t commands = std::min(get32(record + 20), 8u);
  for (std::uint32_t i = 0; i < commands; ++i) {
    const std::uint32_t buffers = std::min(get32(record + 24 + 56 * i + 52), 8u);
    for (std::uint32_t j = 0; j < buffers; ++j) out.push_back(472 + 192 * i + 24 * j);
  }
  return out;
}

void log(const std::string& line) {
  const auto path = files::devicePath("/var/db/isp-sim/received.log");
  std::filesystem::create_directories(path.parent_path());
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
  std::printf("isp-sim: %s\n", line.c_str());
  std::fflush(stdout);
}

int pendingItem() {
  for (int id : itemIds())
    if (completions(id) == 0 && !gInFlight.contains(id)) return id;
  return 0;
}

// Also takes half-built surfaces: the checks skip a mapping or descriptor that was never made. An
// unknown id is ignored.
void releaseSurface(int id) {
  auto it = gSurfaces.find(id);
  if (it == gSurfaces.end()) return;
  if (it->second.bytes) ::munmap(it->second.bytes, it->second.size);
  if (it->second.fd >= 0) ::close(it->second.fd);
  ::shm_unlink(it->second.name.c_str());
  gSurfaces.erase(it);
}

// A surface holding the buffers, laid out one after another; `shortfall` bytes fewer than
// they need when the item asks for a hostile surface.
bool makeSurface(int id, int delivery, const std::uint8_t* buffers, std::size_t size, std::size_t shortfall,
                 Surface* out) {
  // O_EXCL below refuses an existing name, so process, item and delivery all go into it.
  // removeStaleSurfaces finds the process id right after the prefix.
  out->name = "/isp-sim-" + std::to_string(::getpid()) + "-" + std::to_string(id) + "-" + std::to_string(delivery);
  out->size = size;
  out->fd = ::shm_open(out->name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out->fd < 0) return false;
  const std::size_t made = shortfall < size ? size - shortfall : 0;
  // Full size first, so the copy below stays inside the object; the cut comes after it. On
  // failure, what was made so far is left in out for the caller to release.
  if (::ftruncate(out->fd, static_cast<off_t>(size)) != 0) return false;
  // mmap refuses a length of zero, and an item without buffer bytes is still a valid delivery.
  if (size != 0) {
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, out->fd, 0);
    if (map == MAP_FAILED) return false;
    out->bytes = static_cast<std::uint8_t*>(map);
    std::memcpy(out->bytes, buffers, size);
  }
  // Unmapped before the cut, since touching a mapping past the object's new end raises SIGBUS. The
  // null pointer later makes the completion be refused.
  if (made != size) {
    ::munmap(out->bytes, size);
    out->bytes = nullptr;
    if (::ftruncate(out->fd, static_cast<off_t>(made)) != 0) return false;
  }
  return true;
}

}  // namespace

// Packs counts, descriptors and then the buffers' bytes in descriptor order. No offset is stored:
// each buffer begins where the one before it ends, which workItemBuffers and printWorkStatus
// depend on.
platform::Data encodeWorkItem(const WorkItem& item) {
  platform::Data out(kRecordSize, 0);
  const auto claimed = item.claimedCommands >= 0 ? static_cast<std::uint32_t>(item.claimedCommands)
                                                 : static_cast<std::uint32_t>(item.commands.size());
  // The claimed count is written unchanged even above 8, while the loops below stop at the eight
  // slots that exist. A claim of 12 with one command lays out that command and then kEmpty seven
  // times.
  put32(out, 20, claimed);
  std::vector<const platform::Data*> laid;
  static const WorkCommand kEmpty;
  for (std::uint32_t i = 0; i < std::min(claimed, 8u); ++i) {
    const WorkCommand& command = i < item.commands.size() ? item.commands[i] : kEmpty;
    const std::size_t slot = 24 + 56 * i;
    put32(out, slot, command.code);
    const auto buffers = command.claimedBuffers >= 0 ? static_cast<std::uint32_t>(command.claimedBuffers)
                                                     : static_cast<std::uint32_t>(command.buffers.size());
    put32(out, slot + 52, buffers);
    for (std::uint32_t j = 0; j < std::min(buffers, 8u); ++j) {
      static const platform::Data kNone;
      const platform::Data& data = j < command.buffers.size() ? command.buffers[j] : kNone;
      const std::size_t at = 472 + 192 * i + 24 * j;
      put64(out, at + 8, data.size());
      put64(out, at + 16, j < command.flags.size() ? command.flags[j] : 0);
      laid.push_back(&data);
    }
  }
  for (const auto* data : laid) out.insert(out.end(), data->begin(), data->end());
  return out;
}

void removeStaleSurfaces() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("isp-sim-")) continue;
    const long pid = std::atol(name.c_str() + 8);
    // Signal 0 sends nothing and just tests for the process. ESRCH alone proves it gone; EPERM
    // would mean it lives under another user.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::shm_unlink(("/" + name).c_str());
  }
}

int postWorkItem(const WorkItem& item) {
  const auto ids = itemIds();
  const int id = ids.empty() ? 1 : ids.back() + 1;
  if (item.surfaceShortfall != 0) writeText(itemPath(id, "short"), std::to_string(item.surfaceShortfall));
  writeText(itemPath(id, "txt"), item.description);
  // Written last: itemIds recognises an item by its .bin, so its text and shortfall must already
  // be in place when a fetch can see it.
  writeFile(itemPath(id, "bin"), encodeWorkItem(item));
  return id;
}

// Selector 71 just reports that something is pending; selector 45 takes it, and can still find
// nothing if another connection was quicker. Selector 46 must come from the connection that
// fetched.
isp::CallResult answerWorkPort(int connection, const isp::wire::Request& request) {
  isp::CallResult reply{0, {}, {}};
  // A missing scalar reads as 0, so a wait without a timeout checks once and returns.
  const auto scalar = [&](std::size_t i) { return i < request.scalars.size() ? request.scalars[i] : 0; };
  switch (request.selector) {
    case 71: {  // wait (the wake port's stand-in): answers when an item is pending, or after the timeout
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min<std::uint64_t>(scalar(1), 1000));
      // A post lands in the folder by a rename: the watch wakes the wait at once. Items made
      // pending again (a port that closed) are seen within the slice.
      // The watch lives as long as the port's connection: closing one waits for the
      // kernel's grace period, tens of milliseconds each wait would lose.
      struct FolderWatch {
        int fd = -1;
        ~FolderWatch() {
          if (fd >= 0) ::close(fd);
        }
      };
      thread_local FolderWatch folderWatch;
      if (folderWatch.fd < 0) {
        std::filesystem::create_directories(folder());
        folderWatch.fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (folderWatch.fd >= 0) ::inotify_add_watch(folderWatch.fd, folder().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
      }
      const int watch = folderWatch.fd;
      const auto answer = [&] {
        for (;;) {
          {
            // The lock covers just the check; held through the poll it would block fetches and
            // completions on other threads.
            std::lock_guard lock(gLock);
            if (pendingItem() != 0) return reply;
          }
          const auto now = std::chrono::steady_clock::now();
          if (now >= until) return isp::CallResult{isp::kIOReturnTimeout, {}, {}};
          // The cast truncates, so 0.4 ms left would become 0 and the loop would spin; one more
          // millisecond makes it wait.
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
          if (watch < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
          }
          pollfd ready{watch, POLLIN, 0};
          ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 20)));
          char events[4096];
          // Empties the queue so that old events don't end the next poll at once. The folder is
          // checked again after this, so a post whose event is dropped here is still seen.
          while (::read(watch, events, sizeof events) > 0) {
          }
        }
      }();
      return answer;
    }
    case 45: {  // fetch
      std::lock_guard lock(gLock);
      const int id = pendingItem();
      if (id == 0) return isp::CallResult{isp::kIOReturnNotReady, {}, {}};
      auto bytes = files::readFile(itemPath(id, "bin"));
      if (!bytes.ok()) return isp::CallResult{isp::kIOReturnError, {}, {}};
      const int delivery = ++gDeliveries[id];
      const std::size_t shortfall = static_cast<std::size_t>(std::atoll(readText(itemPath(id, "short")).c_str()));
      Surface surface;
      if (bytes->size() < kRecordSize ||
          !makeSurface(id, delivery, bytes->data() + kRecordSize, bytes->size() - kRecordSize, shortfall, &surface)) {
        log("work item " + std::to_string(id) + ": no surface for its buffers: " + std::strerror(errno));
        // Stored only so that releaseSurface can undo whatever makeSurface got done. gInFlight has
        // no entry yet, so the item stays pending.
        gSurfaces[id] = surface;
        releaseSurface(id);
        return isp::CallResult{isp::kIOReturnNoMemory, {}, {}};
      }
      gSurfaces[id] = surface;
      gInFlight[id] = connection;
      // Selector 46 reads the id back from these four bytes.
      put32(*bytes, 0, static_cast<std::uint32_t>(id));  // the driver's header names its item
      // The caller gets the bare record and then the name without a terminating zero; buffer bytes
      // travel in the surface alone.
      bytes->resize(kRecordSize);
      bytes->insert(bytes->end(), surface.name.begin(), surface.name.end());
      reply.structure = std::move(*bytes);
      log("work item " + std::to_string(id) + (delivery > 1 ? " delivered again" : " delivered") + ": " +
          readText(itemPath(id, "txt")));
      return reply;
    }
    case 46: {  // complete
      if (request.input.size() < kRecordSize) return isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
      const int id = static_cast<int>(get32(request.input.data()));
      std::lock_guard lock(gLock);
      // contains comes first because operator[] would insert an entry for an unknown id and so
      // hide that item from pendingItem.
      if (!gInFlight.contains(id) || gInFlight[id] != connection)
        return isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
      // The record comes back; the buffers are read from the surface, as far as the record declared them.
      platform::Data done(request.input.begin(), request.input.begin() + kRecordSize);
      if (auto surface = gSurfaces.find(id); surface != gSurfaces.end() && surface->second.size != 0) {
        struct stat info {};
        // The object's length can have changed since the fetch. Reading the mapping past its end
        // would raise SIGBUS, so the size is looked up again. A refusal keeps the item in flight
        // until it is completed or its connection closes.
        if (!surface->second.bytes || ::fstat(surface->second.fd, &info) != 0 ||
            static_cast<std::uint64_t>(info.st_size) < surface->second.size) {
          log("work item " + std::to_string(id) + ": its surface no longer holds its buffers");
          return isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
        }
        done.insert(done.end(), surface->second.bytes, surface->second.bytes + surface->second.size);
      }
      releaseSurface(id);
      gInFlight.erase(id);
      writeFile(itemPath(id, "done"), done);
      const int count = completions(id) + 1;
      // The count goes last, as it is what marks the item completed. gLock is still held, so no
      // wait or fetch in this process sees the item between its removal from gInFlight and this
      // write.
      writeText(itemPath(id, "completed"), std::to_string(count));
      std::string statuses;
      const std::uint32_t commands = std::min(get32(request.input.data() + 20), 8u);
      for (std::uint32_t i = 0; i < commands; ++i)
        statuses += (i ? " " : "") + std::to_string(static_cast<std::int32_t>(get32(request.input.data() + 24 + 56 * i + 12)));
      log("work item " + std::to_string(id) + " completed, statuses " + (statuses.empty() ? "none" : statuses));
      return reply;
    }
    case 50:  // release the mapped buffers (47 and 48 are fast memory and the charge pump's choice)
      log("work buffers released");
      return reply;
    default:
      return isp::CallResult{isp::kIOReturnUnsupported, {}, {}};
  }
}

// Gives back the items this connection fetched and did not complete. Their delivery counts stay,
// so the next fetch uses a new surface name.
void portClosed(int connection) {
  std::lock_guard lock(gLock);
  for (auto it = gInFlight.begin(); it != gInFlight.end();) {
    if (it->second == connection) {
      log("work item " + std::to_string(it->first) + " was not completed; it is pending again");
      releaseSurface(it->first);
      it = gInFlight.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::vector<platform::Data>> workItemBuffers(int id, bool returned) {
  auto sent = files::readFile(itemPath(id, "bin"));
  if (!sent.ok() || sent->size() < kRecordSize) return std::nullopt;
  platform::Data back;
  if (returned) {
    auto done = files::readFile(itemPath(id, "done"));
    if (!done.ok() || done->size() < kRecordSize) return std::nullopt;
    back = std::move(*done);
  }
  const platform::Data& bytes = returned ? back : *sent;
  // The sizes are the sent record's: a returned file is never read past them.
  std::vector<platform::Data> buffers;
  std::size_t offset = kRecordSize;
  for (const std::size_t at : descriptors(sent->data())) {
    const std::uint64_t size = get64(sent->data() + at + 8);
    // offset starts at the record size and grows by sizes that passed this test, so it never
    // exceeds bytes.size() and the subtraction can't wrap. Testing offset + size instead could
    // overflow on a huge size.
    if (size > bytes.size() - offset) return std::nullopt;
    buffers.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    offset += size;
  }
  return buffers;
}

void printWorkStatus() {
  for (int id : itemIds()) {
    auto sent = files::readFile(itemPath(id, "bin"));
    auto back = files::readFile(itemPath(id, "done"));
    const int count = completions(id);
    std::printf("item %d: %s; ", id, readText(itemPath(id, "txt")).c_str());
    if (count == 0 || !sent.ok() || !back.ok() || back->size() < kRecordSize) {
      std::printf("pending\n");
      continue;
    }
    std::printf("completed %d time%s; statuses", count, count == 1 ? "" : "s");
    const std::uint32_t commands = std::min(get32(back->data() + 20), 8u);
    for (std::uint32_t i = 0; i < commands; ++i)
      std::printf(" %d", static_cast<std::int32_t>(get32(back->data() + 24 + 56 * i + 12)));
    // Written-back buffers: those whose bytes differ from what was sent.
    const auto laid = descriptors(sent->data());
    std::size_t offset = kRecordSize;
    for (std::size_t k = 0; k < laid.size(); ++k) {
      const std::size_t at = laid[k];
      const std::uint64_t size = get64(sent->data() + at + 8);
      // Inverts the layout: at = 712 gives 240, so slot 240 / 192 = 1 and index 48 / 24 = 2,
      // printed as 1.2.
      const std::size_t slot = (at - 472) / 192, index = ((at - 472) % 192) / 24;
      if (offset + size <= sent->size() && offset + size <= back->size() &&
          std::memcmp(sent->data() + offset, back->data() + offset, size) != 0) {
        std::size_t changed = 0;
        for (std::uint64_t b = 0; b < size; ++b) changed += sent->data()[offset + b] != back->data()[offset + b];
        std::printf("; buffer %zu.%zu written back (%zu bytes changed)", slot, index, changed);
        const std::uint32_t code = get32(sent->data() + 24 + 56 * slot);
        // For codes 4 to 6 buffer 0 is fileRequest's 144-byte block. Its word at 140 is posted as
        // zero; the one at 132 held an argument when posted.
        if (code >= 4 && code <= 6 && index == 0 && size == 144)
          std::printf(" result %u size %u", get32(back->data() + offset + 140), get32(back->data() + offset + 132));
        // The 820-byte work block that post-gmc sends as buffer 2. Angles are stored in radians
        // and printed times 10⁶; they and the scores are shown for status 0 alone.
        if (code == 13 && index == 2 && size == 820) {
          double status, before, after, angles[3];
          std::memcpy(&status, back->data() + offset + 604, 8);
          std::memcpy(&before, back->data() + offset + 332 + 208 + 16, 8);
          std::memcpy(&after, back->data() + offset + 332 + 240 + 16, 8);
          std::memcpy(angles, back->data() + offset + 332 + 168, 24);
          std::printf(" check status %g", status);
          if (status == 0)
            std::printf(" (score %.6f -> %.6f, rotation found %.0f, %.0f, %.0f µrad)", before, after, angles[0] * 1e6,
                        angles[1] * 1e6, angles[2] * 1e6);
        }
        // Contexts come after the fpc and afe buffers: from index 2 with one input, from index 4
        // with two, matching pdafFrame's firstContext. The size test keeps the reads below inside
        // the buffer.
        if (code >= 7 && code <= 12 && size >= 569164 && index >= (code <= 9 ? 2u : 4u)) {
          // The context's whole-region results: correlation and level-0 flow.
          const std::uint8_t* c = back->data() + offset;
          std::printf(" correlation confidence %u contrast %u phase %d, flow weight %u phase %d", get32(c + 567516),
                      get32(c + 567520), static_cast<std::int32_t>(get32(c + 567524)), get32(c + 547008),
                      static_cast<std::int32_t>(get32(c + 547012)));
        }
        // The offset where makeGmcScene put the stored operational focal length, so the printed
        // value can be compared with the true one in the item's description.
        if (code == 13 && index == 1 && size == 13128) {
          double efl;
          std::memcpy(&efl, back->data() + offset + 8744 + 8, 8);
          std::printf(" op EFL %.6f", efl);
        }
      }
      offset += size;
    }
    std::printf("\n");
  }
}

namespace {

// Name in bytes 0 to 127, cut if longer and zero-padded if shorter. nameCount is stored as given
// and need not match the name.
platform::Data fileRequest(const std::string& name, std::uint32_t word132, std::uint32_t word136,
                           std::uint32_t nameCount) {
  platform::Data request(144, 0);
  std::memcpy(request.data(), name.data(), std::min<std::size_t>(name.size(), 128));
  put32(request, 128, nameCount);
  put32(request, 132, word132);
  put32(request, 136, word136);
  return request;
}

std::string argument(int argc, char** argv, const char* name, const std::string& fallback = "") {
  for (int i = 3; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return argv[i + 1];
  return fallback;
}

bool flag(int argc, char** argv, const char* name) {
  for (int i = 3; i < argc; ++i)
    if (std::string(argv[i]) == name) return true;
  return false;
}

}  // namespace

// Returns 2 for arguments it can't use and 0 once the item is posted. argv[2] must exist. A number
// that std::stoul and its kin can't parse throws out of here, before anything is posted.
int postFromArguments(int argc, char** argv) {
  const std::string what = argv[2];
  WorkItem item;
  if (what == "post-file" && argc > 4) {
    const std::string op = argv[3], name = argv[4];
    const auto nameCount = static_cast<std::uint32_t>(std::stoul(argument(argc, argv, "--name-count", std::to_string(name.size()))));
    WorkCommand command;
    if (op == "info") {
      command.code = 4;
      command.buffers = {fileRequest(name, 0, 0, nameCount)};
    } else if (op == "read") {
      const auto offset = static_cast<std::uint32_t>(std::stoul(argument(argc, argv, "--offset", "0")));
      const auto count = static_cast<std::uint32_t>(std::stoul(argument(argc, argv, "--count", "16")));
      // Sets the real size of the read buffer apart from the count in the request, so --count 16
      // --room 8 asks for more than fits.
      const auto room = std::stoul(argument(argc, argv, "--room", std::to_string(count)));
      command.code = 5;
      command.buffers = {fileRequest(name, offset, count, nameCount), platform::Data(room, 0)};
    } else if (op == "write") {
      const std::string text = argument(argc, argv, "--data", "written by isp-sim\n");
      command.code = 6;
      command.buffers = {fileRequest(name, static_cast<std::uint32_t>(text.size()), flag(argc, argv, "--append"), nameCount),
                         platform::Data(text.begin(), text.end())};
    } else {
      return 2;
    }
    item.commands = {command};
    item.description = "file " + op + " " + name;
  } else if (what == "post-gmc") {
    GmcSceneOptions options;
    options.spots = std::stoi(argument(argc, argv, "--spots", "2000"));
    options.rotationOffMilliradians = std::stod(argument(argc, argv, "--rotation-off", "3"));
    options.focalOffPercent = std::stod(argument(argc, argv, "--focal-off", "0.5"));
    options.outlierFraction = std::stod(argument(argc, argv, "--outliers", "0.05"));
    options.noisePixels = std::stod(argument(argc, argv, "--noise", "0.02"));
    options.seed = static_cast<unsigned>(std::stoul(argument(argc, argv, "--seed", "1")));
    options.nan = flag(argc, argv, "--nan");
    const int form = std::stoi(argument(argc, argv, "--form", "3"));
    // Up to 20,000 spots fit the form's count; more are cut there (the firmware's own limit).
    const GmcScene scene = makeGmcScene(options);
    platform::Data calibration(scene.calibration.begin(), scene.calibration.end());
    // --image WxH: the operational image size the calibration record claims.
    const std::string image = argument(argc, argv, "--image", "");
    if (!image.empty()) {
      const auto x = image.find('x');
      if (x == std::string::npos) return 2;
      const auto width = static_cast<std::uint16_t>(std::stoul(image.substr(0, x)));
      const auto height = static_cast<std::uint16_t>(std::stoul(image.substr(x + 1)));
      std::memcpy(calibration.data() + 8744 + 4256, &width, 2);
      std::memcpy(calibration.data() + 8744 + 4258, &height, 2);
    }
    platform::Data work(820, 0);
    std::memcpy(work.data() + 8, scene.depthConfig.data(), scene.depthConfig.size());
    put32(work, 4, 2);  // mode
    WorkCommand command;
    command.code = 13;
    if (form == 6) {
      // The spot planes: positions of rows 608 values apart, scores of rows 448 bytes apart.
      platform::Data plane3(528 * 608 * 2, 0), plane4(528 * 608 * 2, 0), scores(528 * 448, 0);
      for (const std::uint64_t word : scene.words) {
        const std::uint64_t i = word & 0x3FF, j = (word >> 16) & 0x3FF;
        const auto x = static_cast<std::uint16_t>((word >> 28) & 0x3FFF);
        const auto y = static_cast<std::uint16_t>((word >> 42) & 0x1FFF);
        // The spot's column picks the row of the plane. Columns reach 315 and rows 235, so the
        // index stays inside 528 × 608. Two spots on one grid point leave just the later one here,
        // while the word list of the other forms keeps both.
        std::memcpy(plane3.data() + 2 * (i * 608 + j), &x, 2);
        std::memcpy(plane4.data() + 2 * (i * 608 + j), &y, 2);
        scores[i * 448 + j] = static_cast<std::uint8_t>(32 + ((word >> 56) & 0x1F));
      }
      command.buffers = {platform::Data(64, 0), calibration, work, plane3, plane4, scores};
    } else {
      const auto count = static_cast<std::uint32_t>(scene.words.size());
      // --short halves the buffer but not the count stored in front: 2,000 spots are announced and
      // 1,000 sent.
      const std::uint32_t room = flag(argc, argv, "--short") ? count / 2 : count;
      platform::Data spots(64 + 8ull * room, 0);
      spots[0] = static_cast<std::uint8_t>(count);
      spots[1] = static_cast<std::uint8_t>(count >> 8);
      std::memcpy(spots.data() + 64, scene.words.data(), 8ull * room);
      command.buffers = {spots, calibration, work};
    }
    command.flags.assign(command.buffers.size(), 0);
    if (flag(argc, argv, "--no-writeback")) command.flags[1] = 1;
    item.commands = {command};
    char truth[160];
    std::snprintf(truth, sizeof truth, "; stored rotation off by %g mrad, focal length by %g %%; true op EFL %.6f",
                  options.rotationOffMilliradians, options.focalOffPercent, scene.trueOpEfl);
    item.description = "geometry check, " + std::to_string(scene.words.size()) + " spots, form " + std::to_string(form) +
                       (flag(argc, argv, "--short") ? " (short buffer)" : "") + (options.nan ? " (NaN grid)" : "") + (image.empty() ? "" : " (image " + image + ")") + truth;
  } else if (what == "post-pdaf" && !argument(argc, argv, "--layout").empty()) {
    const int layout = std::stoi(argument(argc, argv, "--layout"));
    PdafFrame frame = pdafFrame(layout);
    // Also keeps layout within kinds below, since pdafFrame fills buffers for 0, 1 and 2 alone.
    if (frame.buffers.empty()) return 2;
    std::string hostile;
    // Buffer 0 holds the focus samples. In layout 0 it shrinks from 1,312 to 1,248 bytes, while
    // the last row occupies 1,216 to 1,279 and so loses its second half.
    if (flag(argc, argv, "--fpc-short")) {
      frame.buffers[0].resize(frame.buffers[0].size() - 64);
      hostile = " (fpc buffer shorter than its rows)";
    }
    // Changes the third descriptor of the first context: offset 4,080 plus 576 bytes of profile
    // passes the 4,096 of scratch. The second context of layout 0 keeps its own descriptor
    // unchanged.
    if (flag(argc, argv, "--scratch-beyond")) {
      // The horizontal up-sampled profile A placed past the end of the context's memory.
      pdafPut32(frame.buffers[frame.firstContext], 569064 + 24, kPdafScratchBytes - 16);
      hostile = " (scratch descriptor beyond the context's memory)";
    }
    WorkCommand command;
    command.code = frame.code;
    command.buffers = std::move(frame.buffers);
    item.commands = {command};
    static const char* const kinds[] = {"1x1", "1x1 with vertical rows", "2x1HH"};
    item.description = "phase-detect frame, layout " + std::to_string(layout) + " (" + kinds[layout] + "), code " +
                       std::to_string(command.code) + hostile;
  } else if (what == "post-pdaf") {
    const auto scratch = static_cast<std::uint32_t>(std::stoul(argument(argc, argv, "--scratch", "4096")));
    const auto claimed = static_cast<std::uint32_t>(std::stoul(argument(argc, argv, "--claim", std::to_string(scratch))));
    // The buffer really has scratch bytes behind the context, while the word at 569160 states
    // claimed, which may differ.
    platform::Data context(569164 + scratch, 0);
    put32(context, 569160, claimed);
    WorkCommand command;
    command.code = 7;
    command.buffers = {platform::Data(64, 0), platform::Data(64, 0), context};
    item.commands = {command};
    item.description = "phase-detect context, scratch " + std::to_string(scratch) + " claiming " + std::to_string(claimed);
  } else if (what == "post-raw") {
    const auto commands = std::stoll(argument(argc, argv, "--commands", "1"));
    const auto buffers = std::stoll(argument(argc, argv, "--buffers", "1"));
    const auto code = static_cast<std::uint32_t>(std::stoul(argument(argc, argv, "--code", "4")));
    // At most eight commands and buffers are built, but the claims keep the full numbers. A
    // negative claim makes encodeWorkItem fall back to what was built, which is nothing.
    for (long long i = 0; i < std::min(commands, 8ll); ++i) {
      WorkCommand command;
      command.code = code;
      for (long long j = 0; j < std::min(buffers, 8ll); ++j) command.buffers.push_back(platform::Data(144, 0));
      command.claimedBuffers = buffers;
      item.commands.push_back(command);
    }
    item.claimedCommands = commands;
    item.description = "raw record claiming " + std::to_string(commands) + " commands of " + std::to_string(buffers) + " buffers";
  } else {
    return 2;
  }
  // Applies to each kind of item; the posted file stays whole, and the cut is made to the surface
  // at each fetch.
  item.surfaceShortfall = std::stoull(argument(argc, argv, "--surface-short", "0"));
  if (item.surfaceShortfall != 0) item.description += " (surface " + std::to_string(item.surfaceShortfall) + " bytes short)";
  const int id = postWorkItem(item);
  std::printf("posted work item %d: %s\n", id, item.description.c_str());
  return 0;
}

}  // namespace ispsim
