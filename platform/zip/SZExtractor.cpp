/*
 * Collects the supplied bytes in one buffer until a zip end record closes it, then unpacks the
 * buffer into the destination in a single pass. supplyBytes drives this: it checks the size limit,
 * appends, asks endRecordArrived, and calls unpack at most once. The outcome stays in complete_ or
 * failure_, at most one of which is set, and later calls only report it. Nothing is written below
 * the destination before the end record is seen.
 */
#include "platform/zip/SZExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/zip/internal/EntryNames.h"

namespace platform::zip {
namespace {

Error zipError(std::int64_t code, const std::string& what) {
  return Error::withDescription(kSZErrorDomain, code, what);
}

// Frees the reader on whichever of unpack's many returns is taken.
struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

}  // namespace

Result<std::shared_ptr<SZExtractor>> SZExtractor::create(std::filesystem::path destination,
                                                         SZExtractorLimits limits) {
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  // The second test covers a path that exists but is not a folder.
  if (ec || !std::filesystem::is_directory(destination)) {
    return zipError(kSZErrorCannotCreateDestination, "Cannot create " + destination.string());
  }
  return std::make_shared<SZExtractor>(Private{}, std::move(destination), limits);
}

SZExtractor::~SZExtractor() = default;

bool SZExtractor::endRecordArrived() const {
  // The end-of-central-directory record: 22 bytes plus its comment, last in the archive.
  constexpr std::size_t kRecord = 22;
  if (buffer_.size() < kRecord) return false;
  // A comment's length has 16 bits, so the record starts at most 22 + 65535 bytes before the end.
  // With 70000 bytes buffered the search stops at 4443; with fewer than 65557 it goes back to 0.
  std::size_t earliest = buffer_.size() >= kRecord + 0xFFFF ? buffer_.size() - kRecord - 0xFFFF : 0;
  // `at` starts one too high because the test lowers it before the body runs: with exactly 22
  // bytes it starts at 1 and offset 0 is examined. This form also lets the unsigned index reach 0
  // without looping on.
  for (std::size_t at = buffer_.size() - kRecord + 1; at-- > earliest;) {
    const std::uint8_t* p = buffer_.data() + at;
    if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6) {
      // The length is little-endian: bytes 5 and 1 give 5 + 256 = 261. The comment must end
      // exactly where the buffer does, which rules out most chance signatures inside file data,
      // and also means that an archive followed by extra bytes does not count as arrived.
      std::size_t comment = p[20] | (p[21] << 8);
      if (at + kRecord + comment == buffer_.size()) return true;
    }
  }
  return false;
}

void SZExtractor::supplyBytes(const Data& bytes, const SupplyCompletion& completion) {
  if (complete_ || failure_) {
    if (completion) completion(failure_, true);
    return;
  }
  // Checked before appending, so the buffer never grows past the limit; an archive of exactly that
  // size is accepted.
  if (buffer_.size() + bytes.size() > limits_.maxArchiveBytes) {
    failure_ = zipError(kSZErrorTooLarge, "Archive larger than " + std::to_string(limits_.maxArchiveBytes) + " bytes");
    buffer_.clear();
    if (completion) completion(failure_, true);
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (!endRecordArrived()) {
    if (completion) completion(std::nullopt, false);
    return;
  }
  failure_ = unpack();
  complete_ = !failure_;
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (completion) completion(failure_, true);
}

void SZExtractor::finishStream(const FinishCompletion& completion) {
  // The failure is stored, so ending the stream early is final: bytes supplied afterwards are
  // answered with this same error.
  if (!complete_ && !failure_) failure_ = zipError(kSZErrorTruncated, "The stream ended before the archive was whole");
  if (completion) completion(complete_ ? std::nullopt : failure_);
}

std::optional<Error> SZExtractor::unpack() {
  internal::ArchiveNames names;
  ArchiveReader reader;
  // The streaming reader takes entries in order from the front of the buffer instead of looking
  // them up in the central directory.
  archive_read_support_format_zip_streamable(reader.a);
  if (archive_read_open_memory(reader.a, buffer_.data(), buffer_.size()) != ARCHIVE_OK) {
    return zipError(kSZErrorMalformed, archive_error_string(reader.a) ? archive_error_string(reader.a) : "unreadable");
  }
  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;
  archive_entry* entry = nullptr;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    int status = archive_read_next_header(reader.a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      const char* why = archive_error_string(reader.a);
      return zipError(kSZErrorMalformed, why ? why : "unreadable entry");
    }
    // Folders count too. With a limit of 3 the third entry passes and the fourth is refused.
    if (++entries > limits_.maxEntries) return zipError(kSZErrorTooLarge, "Too many entries");
    // No name at all is one that is not UTF-8.
    const char* rawName = archive_entry_pathname_utf8(entry);
    std::string name = rawName ? rawName : "";
    if (!internal::isSafeEntryName(name) || archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
      return zipError(kSZErrorUnsafeEntry, "Refused entry " + name);
    }
    auto type = archive_entry_filetype(entry);
    // relative_path drops any root, since joining an absolute path with `/` would replace the
    // destination altogether.
    std::filesystem::path target = destination_ / std::filesystem::path(name).relative_path();
    std::error_code ec;
    if (type == AE_IFDIR) {
      std::filesystem::create_directories(target, ec);
      if (ec) return zipError(kSZErrorWriteFailed, "Cannot create " + target.string());
      continue;
    }
    if (type != AE_IFREG) return zipError(kSZErrorUnsafeEntry, "Refused entry " + name);
    // An archive need not list a folder before the files in it.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return zipError(kSZErrorWriteFailed, "Cannot create " + target.parent_path().string());
    // A file already there, one from an earlier entry of the same name included, is emptied and
    // overwritten.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return zipError(kSZErrorWriteFailed, "Cannot write " + target.string() + ": " + std::strerror(errno));
    std::optional<Error> failed;
    // Errors leave this loop by break, not return, so that the descriptor is closed first.
    for (;;) {
      la_ssize_t n = archive_read_data(reader.a, chunk.data(), chunk.size());
      if (n == 0) break;
      if (n < 0) {
        const char* why = archive_error_string(reader.a);
        failed = zipError(kSZErrorMalformed, why ? why : "unreadable data");
        break;
      }
      // The total runs over all entries and counts bytes really produced, not sizes the archive
      // declares. The test comes before the write, so the chunk that crosses the limit never
      // reaches the disk.
      unpacked += static_cast<std::uint64_t>(n);
      if (unpacked > limits_.maxUnpackedBytes) {
        failed = zipError(kSZErrorTooLarge, "Unpacked size above " + std::to_string(limits_.maxUnpackedBytes));
        break;
      }
      if (::write(fd, chunk.data(), static_cast<std::size_t>(n)) != n) {
        failed = zipError(kSZErrorWriteFailed, "Cannot write " + target.string());
        break;
      }
    }
    ::close(fd);
    if (failed) return failed;
    if (auto delegate = delegate_.lock()) {
      // Filter -1 is the one nearest the source, so this counts archive bytes consumed, the same
      // unit as the buffer's size.
      double read = static_cast<double>(archive_filter_bytes(reader.a, -1));
      delegate->extractorDidReportProgress(std::min(1.0, read / static_cast<double>(buffer_.size())));
    }
  }
  // The loop reports only after regular files, so an archive of folders alone gets just this call.
  if (auto delegate = delegate_.lock()) delegate->extractorDidReportProgress(1.0);
  return std::nullopt;
}

}  // namespace platform::zip
