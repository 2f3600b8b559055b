/*
 * Runs the commands of one firmware work record and writes each command's status back into its
 * slot. FirmwareRPC reads the code and the buffer count, copies the buffer descriptors out and
 * hands them to a file, phase-detect or calibration handler. The file handlers first split the
 * requested name and open its folder step by step, so that the work stays under the camera roll.
 * The phase-detect handler checks the buffers' sizes and calls the pixel engine, and the
 * calibration handler gathers spots into 64-bit words, runs the check and may store a better
 * calibration. Handlers answer through the shared buffers as well as through their return value,
 * so both must agree with what was done.
 */
#include "daemons/camera-isp/varstind/J58ISPFirmwareWork.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Controller.h"
#include "daemons/camera-isp/PDAFPixelEngine/PDAFPixelEngine.h"
#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Entry.h"
#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/nacrel/PCECalibration.h"
#include "daemons/camera-isp/varstind/J58ISPStatistics.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"

namespace J58ISP {

namespace {

const platform::log::Logger& firmwareWorkLog() { return platform::log::Logger::get("com.orvek.isp", "varstind"); }

// The fields sit at byte offsets in shared buffers, where a plain 32-bit load could be misaligned,
// so the value is copied. It is taken in the host's byte order.
std::uint32_t get32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

void put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }

// The descriptor holds the address as an integer. The pointer carries no length, so a handler must
// compare the descriptor's size before it reads or writes through it.
std::uint8_t* bytes(const J58ISPFirmwareWorkItemBufferParamsStruct& buffer) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(buffer.address));
}

// Sole owner of a file descriptor: it can be moved but not copied, so no descriptor is closed
// twice. The value -1 means that it holds nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Swapping leaves the old descriptor in the right-hand object, whose destructor closes it. In
  // `dir = Fd(next)` the parent folder is therefore closed at the end of that statement, after
  // openat has finished with it.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The request's name as the firmware gave it (at most its count and 128 bytes, ending at a
// zero byte) and its path under the camera roll, split into components.
struct RequestPath {
  std::string shown;                    // "/var/mobile/Media/DCIM/…" for the log lines
  std::vector<std::string> components;  // empty when the name leaves the folder
  // The callers test this before they open anything. It is false for a name with a ".." part and
  // for one without any usable component.
  bool inside = false;
};

RequestPath requestPath(const std::uint8_t* request) {
  // The count follows the 128-byte name field and comes from the request, so it is clipped: a
  // count of 500 reads 128 bytes. A zero byte inside the range shortens the name further.
  const std::uint32_t count = std::min<std::uint32_t>(get32(request + 128), 128);
  std::string name(reinterpret_cast<const char*>(request), count);
  if (auto zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
  RequestPath path;
  path.shown = std::string(kCameraRollFolder) + (name.starts_with('/') ? "" : "/") + name;
  path.inside = true;
  std::size_t start = 0;
  // The `<=` lets the last part through. For "a/b" the parts start at 0 and 2, then start becomes
  // 4, beyond the size of 3, and the loop ends. Empty parts and "." are dropped, so "/a//./b"
  // gives the components a and b.
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, slash - start);
    // Any ".." refuses the whole name, even one such as "a/../b" that would end up inside.
    // Resolving it would depend on what the folders really are on disk.
    if (part == "..") path.inside = false;
    if (!part.empty() && part != ".") path.components.push_back(part);
    start = slash + 1;
  }
  // Names such as "", "/" and "." name no file. The handlers take components.back(), which must
  // not be called on an empty list.
  if (path.components.empty()) path.inside = false;
  return path;
}

// The folder holding the request's file, opened component by component without following
// a link; with create, missing folders are made (mode 0755).
Fd openParent(const RequestPath& path, bool create) {
  const auto root = J58ISPFirmwareWork::cameraRoll();
  if (create) {
    // The error is dropped here because the open that follows fails if the folder is still
    // missing, and the caller reports that.
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
  }
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Stops before the last component, which is the file itself and is opened by the caller. For
  // 100PHOTO/notes.txt the loop runs once, and for a bare file name the root is returned.
  for (std::size_t i = 0; dir && i + 1 < path.components.size(); ++i) {
    const char* part = path.components[i].c_str();
    // Each folder is opened relative to the one already held, so renaming a parent meanwhile
    // cannot redirect the walk. A link in this place fails with an error other than ENOENT, so the
    // creation below is not tried for it.
    int next = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means that someone else made the entry after the failed open. The second open uses
      // the same flags, so a link that appeared there is still refused.
      if (::mkdirat(dir.get(), part, 0755) != 0 && errno != EEXIST) return Fd();
      next = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // A failed open stores -1, which ends the loop and gives the caller an empty Fd.
    dir = Fd(next);
  }
  return dir;
}

std::int32_t checkFileBuffers(const char* op, const J58ISPFirmwareWorkItemBufferParamsStruct* buffers,
                              std::uint32_t count, std::uint32_t expected, const char* countText,
                              const char* sizeText) {
  // The count is compared before buffers[0] is looked at. Callers return on any nonzero value, so
  // kWorkSuccess has to stay 0. Their accesses to the request at offsets 128 to 143 rely on the
  // exact size checked next.
  if (count != expected) {
    firmwareWorkLog().error(countText, op, count);
    return kWorkBadArguments;
  }
  if (buffers[0].size != kFileRequestSize) {
    firmwareWorkLog().error(sizeText, op, static_cast<long>(kFileRequestSize), static_cast<long long>(buffers[0].size));
    return kWorkBadArguments;
  }
  return kWorkSuccess;
}

// Puts the result into the request at offset 140 and returns it as the command's status, so the
// two cannot differ. Argument errors return without passing here and leave that field as it was
// sent.
std::int32_t finish(std::uint8_t* request, std::int32_t result) {
  put32(request + 140, static_cast<std::uint32_t>(result));
  return result;
}

}  // namespace

J58ISPFirmwareWork::J58ISPFirmwareWork() {
  // Without the preference the collectors stay null, which is why FirmwareRPC tests the pointer
  // before using a timer.
  if (platform::UserDefaults::shared().getAppIntegerValue(kFirmwareWorkMetricsKey, kBrillunePreferenceDomain) != 0)
    for (auto& collector : metrics_) collector = std::make_unique<J58ISPMetrics>(128);
}

std::filesystem::path J58ISPFirmwareWork::cameraRoll() { return platform::files::devicePath(kCameraRollFolder); }

// The return value is 0 on every path: outcomes are reported per command at offset 12 of its slot.
// A failed command does not stop the ones after it.
int J58ISPFirmwareWork::FirmwareRPC(std::uint8_t* record, bool* flush) {
  const std::uint32_t commands = get32(record + kWorkItemCountOffset);
  if (commands > kWorkItemMaxCount) {
    firmwareWorkLog().error("%s: Number of commands is not at most %d (%u)", "FirmwareRPC", kWorkItemMaxCount, commands);
    // With a count over the limit there is no telling which slots are meant, so all of them get
    // the error and no command is run.
    for (std::uint32_t i = 0; i < kWorkItemMaxCount; ++i)
      put32(record + kWorkItemSlotsOffset + kWorkItemSlotSize * i + 12, static_cast<std::uint32_t>(kWorkBadArguments));
    *flush = false;
    return 0;
  }
  for (std::uint32_t i = 0; i < commands; ++i) {
    std::uint8_t* slot = record + kWorkItemSlotsOffset + kWorkItemSlotSize * i;
    const std::uint32_t code = get32(slot);
    const std::uint32_t count = get32(slot + kWorkItemBufferCountOffset);
    // The descriptors are copied out of the record so that none is read misaligned.
    J58ISPFirmwareWorkItemBufferParamsStruct buffers[kWorkItemMaxCount] = {};
    // Copies the whole array whatever the count says. The count is checked before any handler is
    // called, so handlers index only within these entries.
    std::memcpy(buffers, record + kWorkItemBlocksOffset + kWorkItemBlockSize * i, sizeof buffers);
    // The bound comes first because the code is the sender's: 99 must not index metrics_. The same
    // condition guards the stop below, so starts and stops stay paired.
    if (code < 14 && metrics_[code]) metrics_[code]->StartTimer();
    *flush = false;
    std::int32_t status;
    if (count > kWorkItemMaxCount) {
      firmwareWorkLog().error("%s: Number of buffers is not at most %d (%u)", "FirmwareRPC", kWorkItemMaxCount, count);
      status = kWorkBadArguments;
    } else {
      switch (code) {
        case 4:
          status = RPCFileInfo(buffers, count);
          break;
        case 5:
          status = RPCFileRead(buffers, count);
          break;
        case 6:
          status = RPCFileWrite(buffers, count);
          break;
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
          status = PDAFProcess(code, buffers, count);
          break;
        case 13:
          status = RPCRunGMC(buffers, count);
          break;
        // Codes 0 to 3 end here too, although they have a place in metrics_.
        default:
          status = kWorkUnknownCommand;
          break;
      }
    }
    if (code >= 4 && code <= 6) *flush = true;
    put32(slot + 12, static_cast<std::uint32_t>(status));
    if (code < 14 && metrics_[code]) metrics_[code]->StopTimer();
    ++commandCount_;
  }
  // The test runs once per record, after its commands, so the report can come a little late: 1020
  // counted commands plus a record of 8 give 1028. The loop below uses the collectors without a
  // null test and so depends on metricsEnabled().
  if (metricsEnabled() && commandCount_ >= 1024) {
    firmwareWorkLog().log("*** Metrics report for firmware work processor ***");
    for (int code = 0; code < 14; ++code) {
      firmwareWorkLog().log("*** Metrics for command %d ***", code);
      metrics_[code]->PrintMetricsSummary();
    }
    firmwareWorkLog().log("*** End report ***");
    commandCount_ = 0;
  }
  return 0;
}

std::int32_t J58ISPFirmwareWork::RPCFileInfo(const J58ISPFirmwareWorkItemBufferParamsStruct* buffers,
                                             std::uint32_t count) {
  const char* op = "RPCFileInfo";
  if (auto bad = checkFileBuffers(op, buffers, count, 1, "%s: Number of buffers is not 1 (%d)",
                                  "%s: Buffer size does not match expected value (expected %ld, recv %lld)"))
    return bad;
  std::uint8_t* request = bytes(buffers[0]);
  const RequestPath path = requestPath(request);
  struct stat info {};
  Fd dir = path.inside ? openParent(path, false) : Fd();
  // The order matters: without a folder the test stops before components.back() is evaluated. The
  // stat does not follow a link but describes the link itself, which is what allows S_ISLNK to
  // catch and refuse it.
  if (!dir || ::fstatat(dir.get(), path.components.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISLNK(info.st_mode)) {
    firmwareWorkLog().error("%s: Failed to stat file: %s", op, path.shown);
    return finish(request, kWorkFileFailure);
  }
  // The answer goes into the request: the low 32 bits of the size at 132, and at 136 a 0 if the
  // owner may write the file or a 1 if not.
  put32(request + 132, static_cast<std::uint32_t>(info.st_size));
  put32(request + 136, (info.st_mode & S_IWUSR) ? 0u : 1u);
  return finish(request, kWorkSuccess);
}

std::int32_t J58ISPFirmwareWork::RPCFileRead(const J58ISPFirmwareWorkItemBufferParamsStruct* buffers,
                                             std::uint32_t count) {
  const char* op = "RPCFileRead";
  if (auto bad = checkFileBuffers(op, buffers, count, 2, "%s: Number of buffers is not 2 (%d)",
                                  "%s: Buffer size does not match expected value (expected %ld, recv %lld)"))
    return bad;
  std::uint8_t* request = bytes(buffers[0]);
  const std::uint32_t offset = get32(request + 132);
  const std::uint32_t wanted = get32(request + 136);
  // Checked before the file is touched, since the loop below writes up to `wanted` bytes into
  // buffer 1.
  if (wanted > buffers[1].size) {
    firmwareWorkLog().error("%s: Buffer size does not match expected value (expected %ld, recv %lld)", op,
                static_cast<long>(wanted), static_cast<long long>(buffers[1].size));
    return kWorkBadArguments;
  }
  const RequestPath path = requestPath(request);
  Fd dir = path.inside ? openParent(path, false) : Fd();
  // O_NOFOLLOW covers the last component, as openParent did for the folders. With no folder, -1 is
  // passed on and the failure is reported once below.
  Fd file(dir ? ::openat(dir.get(), path.components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  if (!file) {
    firmwareWorkLog().error("%s: Failed to open file: %s", op, path.shown);
    return finish(request, kWorkFileFailure);
  }
  // Seeking beyond the end of a regular file succeeds. Such a request fails later, when the read
  // returns no bytes.
  if (::lseek(file.get(), offset, SEEK_SET) < 0) {
    firmwareWorkLog().error("%s: Failed to seek file %s: offset %d", op, path.shown, offset);
    return finish(request, kWorkFileFailure);
  }
  std::size_t done = 0;
  // A read may deliver less than was asked, so it repeats until the count is met, the file ends or
  // an error comes. In a 10-byte file, offset 8 and count 5 give 2 bytes, then 0, and the command
  // fails with those 2 bytes left in the buffer.
  while (done < wanted) {
    const ssize_t n = ::read(file.get(), bytes(buffers[1]) + done, wanted - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != wanted) {
    firmwareWorkLog().error("%s: Failed to read file %s: (Count %ld, expected count %d)", op, path.shown,
                static_cast<long>(done), wanted);
    return finish(request, kWorkFileFailure);
  }
  return finish(request, kWorkSuccess);
}

std::int32_t J58ISPFirmwareWork::RPCFileWrite(const J58ISPFirmwareWorkItemBufferParamsStruct* buffers,
                                              std::uint32_t count) {
  const char* op = "RPCFileWrite";
  if (auto bad = checkFileBuffers(op, buffers, count, 2, "%s: Number of buffers is not 2 (%d)\n",
                                  "%s: Buffer size does not match expected value (expected %ld, recv %lld)\n"))
    return bad;
  std::uint8_t* request = bytes(buffers[0]);
  // The fields differ from those of a read: here 132 is the byte count and 136 the append flag.
  const std::uint32_t wanted = get32(request + 132);
  const bool append = get32(request + 136) != 0;
  if (wanted > buffers[1].size) {
    firmwareWorkLog().error("%s: Buffer size does not match expected value (expected %ld, recv %lld)\n", op,
                static_cast<long>(wanted), static_cast<long long>(buffers[1].size));
    return kWorkBadArguments;
  }
  const RequestPath path = requestPath(request);
  // The inside test comes first, so a refused name does not create any folder.
  Fd dir = path.inside ? openParent(path, true) : Fd();
  if (!dir) {
    firmwareWorkLog().error("%s: Failed to create directory: %s", op, path.shown);
    return finish(request, kWorkFileFailure);
  }
  // O_TRUNC empties the file at the open, before any data is written. A write that fails
  // afterwards leaves the shorter new content, and a count of 0 without append leaves an empty
  // file.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  Fd file(::openat(dir.get(), path.components.back().c_str(), flags, 0644));
  if (!file) {
    firmwareWorkLog().error("%s: Failed to open file: %s", op, path.shown);
    return finish(request, kWorkFileFailure);
  }
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t n = ::write(file.get(), bytes(buffers[1]) + done, wanted - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != wanted) {
    firmwareWorkLog().error("%s: Failed to write file %s: (Count %ld, expected count %d)", op, path.shown,
                static_cast<long>(done), wanted);
    return finish(request, kWorkFileFailure);
  }
  return finish(request, kWorkSuccess);
}

std::int32_t J58ISPFirmwareWork::PDAFProcess(std::uint32_t code, const J58ISPFirmwareWorkItemBufferParamsStruct* buffers,
                                             std::uint32_t count) {
  static const char* const names[] = {"PDAFProcess1Wrapper",     "PDAFProcess2Wrapper",     "PDAFProcess3Wrapper",
                                      "PDAFProcessDual1Wrapper", "PDAFProcessDual2Wrapper", "PDAFProcessDual3Wrapper"};
  static const std::uint32_t expected[] = {3, 4, 5, 5, 6, 7};
  static const std::uint32_t firstContext[] = {2, 2, 2, 4, 4, 4};
  // The three tables are indexed by code - 7, so the code must be 7 to 12, as the switch in
  // FirmwareRPC ensures. Code 8, for example, takes 4 buffers, of which 2 and 3 are contexts.
  const std::uint32_t index = code - 7;
  if (count != expected[index]) {
    firmwareWorkLog().error("%s: Number of buffers is not %d (%d)\n", names[index], expected[index], count);
    return kWorkBadArguments;
  }
  for (std::uint32_t i = firstContext[index]; i < count; ++i) {
    std::uint64_t wanted = kPdafContextSize;
    // A context's last four bytes give the size of the scratch behind it, and the buffer must be
    // exactly both together. A claim of 8192 with 4096 bytes present is refused. The sum is 64
    // bits wide, so a claim of 4294967295 cannot wrap, and a buffer too short to hold the claim is
    // refused without reading it.
    if (buffers[i].size >= kPdafContextSize) wanted += get32(bytes(buffers[i]) + kPdafContextSize - 4);
    if (buffers[i].size != wanted) {
      firmwareWorkLog().error("%s: Buffer size does not match expected value (expected %lld, recv %lld)\n", names[index],
                  static_cast<long long>(wanted), static_cast<long long>(buffers[i].size));
      return kWorkBadArguments;
    }
  }
  // The sizes travel with the pointers because the input buffers have not been checked here; only
  // the contexts have.
  auto buffer = [&](std::uint32_t i) { return PDAF::Buffer{bytes(buffers[i]), static_cast<std::size_t>(buffers[i].size)}; };
  bool accepted = false;
  switch (code) {
    case 7: accepted = PDAF::PixelEngine::Process1(buffer(0), buffer(1), buffer(2)); break;
    case 8: accepted = PDAF::PixelEngine::Process2(buffer(0), buffer(1), buffer(2), buffer(3)); break;
    case 9: accepted = PDAF::PixelEngine::Process3(buffer(0), buffer(1), buffer(2), buffer(3), buffer(4)); break;
    case 10: accepted = PDAF::PixelEngine::ProcessDual1(buffer(0), buffer(1), buffer(2), buffer(3), buffer(4)); break;
    case 11:
      accepted = PDAF::PixelEngine::ProcessDual2(buffer(0), buffer(1), buffer(2), buffer(3), buffer(4), buffer(5));
      break;
    default:
      accepted =
          PDAF::PixelEngine::ProcessDual3(buffer(0), buffer(1), buffer(2), buffer(3), buffer(4), buffer(5), buffer(6));
      break;
  }
  // The firmware must not use a rejected context's outputs, so it is not told success.
  if (!accepted) {
    firmwareWorkLog().error("%s: a phase-detect context was rejected\n", names[index]);
    return kWorkBadArguments;
  }
  return kWorkSuccess;
}

std::int32_t J58ISPFirmwareWork::RPCRunGMC(const J58ISPFirmwareWorkItemBufferParamsStruct* buffers,
                                           std::uint32_t count) {
  const char* op = "RPCRunGMC";
  if (count != 3 && count != 6) {
    firmwareWorkLog().error("%s: Number of buffers is not 3 or 6 (%d)\n", op, count);
    return kWorkBadArguments;
  }
  // Exact sizes are required because the fixed offsets used below, and the copies back into both
  // buffers, rely on them.
  if (buffers[1].size != 13128 || buffers[2].size != kGmcWorkRecordSize) {
    firmwareWorkLog().error("%s: Buffer size does not match expected value (calibration %lld, work record %lld)\n", op,
                static_cast<long long>(buffers[1].size), static_cast<long long>(buffers[2].size));
    return kWorkBadArguments;
  }
  std::uint8_t* workRecord = bytes(buffers[2]);
  std::uint8_t* calibration = bytes(buffers[1]);
  // The check counts spots in 32-pixel cells of the operational image, and its contracts
  // stop the process on an image without one: such a record is refused before the check.
  std::uint16_t width, height;
  std::memcpy(&width, calibration + GMC::CalibrationLayout::kOperational + GMC::CalibrationLayout::kWidth, 2);
  std::memcpy(&height, calibration + GMC::CalibrationLayout::kOperational + GMC::CalibrationLayout::kHeight, 2);
  if (width < 32 || height < 32) {
    firmwareWorkLog().error("%s: the calibration's image of %u x %u pixels is smaller than the check's 32-pixel cells\n", op,
                width, height);
    return kWorkBadArguments;
  }
  // Nonzero flags mean that the calibration buffer must not be written. They also keep an improved
  // result from being saved.
  const bool writeBack = buffers[1].flags == 0;
  // Owns the spot words in both forms. `words` points into it, so it has to live until the check
  // has run.
  std::vector<std::uint64_t> built;
  const std::uint64_t* words = nullptr;
  std::uint32_t spots = 0;
  if (count == 6) {
    constexpr std::uint64_t kRows = 528, kColumns = 444, kWideStride = 608, kByteStride = 448;
    // The last row needs only its 444 columns, not a full stride: (527 * 608 + 444) * 2 = 641720
    // bytes for a wide plane and 527 * 448 + 444 = 236540 for the narrow one.
    const std::uint64_t wide = ((kRows - 1) * kWideStride + kColumns) * 2;
    const std::uint64_t narrow = (kRows - 1) * kByteStride + kColumns;
    if (buffers[3].size < wide || buffers[4].size < wide || buffers[5].size < narrow) {
      firmwareWorkLog().error("%s: Buffer size does not match expected value (spot planes %lld, %lld, %lld)\n", op,
                  static_cast<long long>(buffers[3].size), static_cast<long long>(buffers[4].size),
                  static_cast<long long>(buffers[5].size));
      return kWorkBadArguments;
    }
    // The sum is wider than a byte: a stored value of 224 or more gives at least 256, which no
    // score reaches, and the run then ends as one with too few spots.
    const unsigned threshold = static_cast<unsigned>(workRecord[8 + 114]) + 32;
    const std::uint8_t* plane3 = bytes(buffers[3]);
    const std::uint8_t* plane4 = bytes(buffers[4]);
    const std::uint8_t* score = bytes(buffers[5]);
    const auto wideAt = [](const std::uint8_t* plane, std::uint64_t index) {
      return static_cast<std::uint64_t>(plane[2 * index] | plane[2 * index + 1] << 8);
    };
    built.reserve(kMaximumGmcSpots);
    // Both loops test the limit, so the scan stops at once when it is reached. Spots are taken row
    // by row, which means that those in the later rows are the ones left out.
    for (std::uint64_t i = 0; i < kRows && built.size() < kMaximumGmcSpots; ++i)
      for (std::uint64_t j = 0; j < kColumns && built.size() < kMaximumGmcSpots; ++j) {
        const std::uint8_t s = score[i * kByteStride + j];
        if (s < threshold) continue;
        // Packs row at bit 0, column at 16, the two plane values at 28 and 42, and the score at
        // 56. The masks keep a plane value to 14 bits so that it cannot spill into its neighbour.
        // Row 1, column 2, values 3 and 4 and score 40 give 0x2800100030020001.
        built.push_back(i | j << 16 | (wideAt(plane3, i * kWideStride + j) & 0x3FFF) << 28 |
                        (wideAt(plane4, i * kWideStride + j) & 0x3FFF) << 42 | static_cast<std::uint64_t>(s) << 56);
      }
    spots = static_cast<std::uint32_t>(built.size());
    words = built.data();
    firmwareWorkLog().log("%s: Created GMS buffer of size %d\n", op, spots);
  } else {
    if (buffers[0].size < 64) {
      firmwareWorkLog().error("%s: Buffer size does not match expected value (spots %lld)\n", op,
                  static_cast<long long>(buffers[0].size));
      return kWorkBadArguments;
    }
    spots = static_cast<std::uint32_t>(bytes(buffers[0])[0] | bytes(buffers[0])[1] << 8);
    // The words start after a 64-byte header, so 2000 spots need 16064 bytes. A longer buffer is
    // accepted.
    if (64 + 8ull * spots > buffers[0].size) {
      firmwareWorkLog().error("%s: Buffer size does not match expected value (%u spots, recv %lld)\n", op, spots,
                  static_cast<long long>(buffers[0].size));
      return kWorkBadArguments;
    }
    // The words are copied out so that none is read misaligned.
    built.resize(spots);
    if (spots) std::memcpy(built.data(), bytes(buffers[0]) + 64, 8ull * spots);
    words = built.data();
  }
  // The command still counts as successful: the sender learns of the shortage from the -2 in the
  // work record. The calibration is left alone, and nothing is reported or saved.
  if (spots < kMinimumGmcSpots) {
    const double status = -2.0;
    std::memcpy(workRecord + kGmcStatusOffset, &status, 8);
    firmwareWorkLog().error("%s: Unexpected number of points: %d (expected %d..%llu)\n", op, spots, kMinimumGmcSpots,
                static_cast<unsigned long long>(buffers[0].size >= 8 ? (buffers[0].size - 8) / 8 : 0));
    return kWorkSuccess;
  }
  GMC::GMC_Verbose = false;
  double face[4] = {-1.0, -1.0, -1.0, -1.0};
  // The four fields at 316 to 331 count only when byte 312 is nonzero; otherwise the check gets -1
  // in all four places. The first two are signed, the others unsigned.
  if (workRecord[312] != 0) {
    std::int32_t x, y;
    std::uint32_t w, h;
    std::memcpy(&x, workRecord + 316, 4);
    std::memcpy(&y, workRecord + 320, 4);
    std::memcpy(&w, workRecord + 324, 4);
    std::memcpy(&h, workRecord + 328, 4);
    face[0] = x, face[1] = y, face[2] = w, face[3] = h;
  }
  std::uint32_t mode;
  std::memcpy(&mode, workRecord + 4, 4);
  GMC::GMCInnerStatistics statistics;
  const GMC::GMCCalibrationRecord result = GMC::runGmcOnGmsBuffer(
      words, static_cast<int>(spots), workRecord + 8, calibration, mode == 1 || mode == 3, face, &statistics);
  // The statistics, the write-back and the report all come before the status test, so they take
  // place for a failed check too. Only the save depends on the outcome.
  std::memcpy(workRecord + 332, &statistics, sizeof statistics);
  if (writeBack) std::memcpy(calibration, result.bytes, sizeof result.bytes);
  reportGmcResults(result.bytes, workRecord + 332);
  if (statistics.status < 0) {
    firmwareWorkLog().error("%s: GMC status: %d\n", op, static_cast<int>(statistics.status));
    return kWorkSuccess;
  }
  const double before = statistics.pdmBefore.perc997, after = statistics.pdmAfter.perc997;
  // A score that is not a number is no improvement: nothing is saved on it.
  if (std::isfinite(before) && std::isfinite(after) && before > after) {
    // A failed save is logged but does not change the command's status, since the sender's buffers
    // already hold the result.
    if (writeBack && !PCECalibration::save(result.bytes, sizeof result.bytes))
      firmwareWorkLog().error("%s: the improved calibration could not be saved\n", op);
    firmwareWorkLog().log("%s: GMC run successfully. Score improved from %lf to %lf\n", op, before, after);
  } else {
    firmwareWorkLog().log("%s: GMC didn't improve (%lf -> %lf)\n", op, before, after);
  }
  return kWorkSuccess;
}

}  // namespace J58ISP
