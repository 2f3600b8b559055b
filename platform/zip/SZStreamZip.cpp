#include "platform/zip/SZStreamZip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/zip/internal/EntryNames.h"

namespace platform::zip {
namespace {

Error streamZipError(std::int64_t code, const std::string& why) { return Error::withDescription(kSZErrorDomain, code, why); }

Error archiveError(archive* a, std::int64_t code, const char* fallback) {
  const char* why = archive_error_string(a);
  return streamZipError(code, why ? why : fallback);
}

void putLittle(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint16_t kFlagSizesAfterData = 1u << 3;
constexpr std::uint16_t kFlagUtf8Name = internal::kFlagUtf8Name;
constexpr std::uint32_t kNoSize = 0xFFFFFFFFu;
constexpr std::size_t kPieceBytes = 512 * 1024;
// How much of a file is deflated to tell whether deflating it pays, and what it must save:
// media, archives and other compressed assets go stored, so the stream moves at the pace
// of the socket instead of the compressor's.
constexpr std::size_t kProbeBytes = 32 * 1024;
constexpr double kWorthDeflating = 0.95;

// Everything after the first failed write is refused without reaching the sink.
struct Output {
  const SZStreamSink& sink;
  std::optional<Error> failure;
  std::uint64_t written = 0;

  Status write(const std::uint8_t* bytes, std::size_t length) {
    if (failure) return *failure;
    if (length == 0) return ok();
    Status status = sink.write(bytes, length);
    if (!status) {
      failure = status.error();
      return status;
    }
    written += length;
    return ok();
  }
  Status write(const std::vector<std::uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }
};

// A local header. Sizes too large for its fields go in a zip64 field, which also makes the
// reader expect 64-bit sizes in the data descriptor that follows a deflated entry.
std::vector<std::uint8_t> localHeader(const std::string& name, std::uint16_t method, std::uint16_t flags,
                                      std::uint32_t crc, std::uint64_t size, bool zip64) {
  std::vector<std::uint8_t> out = {'P', 'K', 3, 4};
  putLittle(out, zip64 ? 45 : 20, 2);
  putLittle(out, flags | kFlagUtf8Name, 2);
  putLittle(out, method, 2);
  putLittle(out, 0, 2);       // time 00:00:00
  putLittle(out, 0x21, 2);    // date 1980-01-01
  putLittle(out, crc, 4);
  putLittle(out, zip64 ? kNoSize : size, 4);
  putLittle(out, zip64 ? kNoSize : size, 4);
  putLittle(out, name.size(), 2);
  putLittle(out, zip64 ? 20 : 0, 2);
  out.insert(out.end(), name.begin(), name.end());
  if (zip64) {
    putLittle(out, 0x0001, 2);
    putLittle(out, 16, 2);
    putLittle(out, size, 8);
    putLittle(out, size, 8);
  }
  return out;
}

// Reads exactly `length` bytes at `offset`; a file that got shorter fails.
bool readAt(int fd, std::uint8_t* into, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    ssize_t got = ::pread(fd, into, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    length -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// libdeflate's CRC runs several times faster than zlib's: a stored entry's CRC is taken
// before it is sent, so it delays the stream.
std::uint32_t crcOf(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
  return libdeflate_crc32(crc, bytes, length);
}

bool worthDeflating(const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return false;
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(length)));
  z.next_in = const_cast<Bytef*>(bytes);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&z, Z_FINISH);
  std::size_t produced = z.total_out;
  deflateEnd(&z);
  return r == Z_STREAM_END && static_cast<double>(produced) < kWorthDeflating * static_cast<double>(length);
}

class FileEntryWriter {
 public:
  FileEntryWriter(Output& output, const SZStreamSink& sink, int fd, const struct stat& opened, std::string name,
                  std::string path)
      : output_(output),
        sink_(sink),
        fd_(fd),
        opened_(opened),
        size_(static_cast<std::uint64_t>(opened.st_size)),
        name_(std::move(name)),
        path_(std::move(path)) {}

  Status write() {
    std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size_));
    if (!readAt(fd_, buffer_.data(), first, 0)) return cannotRead();
    if (worthDeflating(buffer_.data(), std::min(first, kProbeBytes))) return deflated(first);
    return stored(first);
  }

 private:
  Status cannotRead() { return streamZipError(kSZErrorWriteFailed, "Cannot read " + path_); }
  Status changed() { return streamZipError(kSZErrorWriteFailed, "Changed while it was archived: " + path_); }
  bool changedSinceOpened() const {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return true;
    return now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec || now.st_ctim.tv_sec != opened_.st_ctim.tv_sec ||
           now.st_ctim.tv_nsec != opened_.st_ctim.tv_nsec;
  }

  // A stored entry carries its sizes and CRC up front: a reader that meets it as the
  // stream arrives cannot tell where stored bytes end by looking for a data descriptor,
  // since those bytes may hold anything. So the file is read once for its CRC before its
  // header goes out, and again as it is sent. A file that changes meanwhile fails here
  // when its size or times show it, and in any case fails the reader's CRC check.
  Status stored(std::size_t first) {
    std::uint32_t crc = crcOf(0, buffer_.data(), first);
    for (std::uint64_t offset = first; offset < size_;) {
      std::size_t n = pieceAt(offset);
      if (!readAt(fd_, buffer_.data(), n, offset)) return cannotRead();
      crc = crcOf(crc, buffer_.data(), n);
      offset += n;
    }
    if (Status s = output_.write(localHeader(name_, kMethodStored, 0, crc, size_, size_ >= kNoSize)); !s) return s;
    for (std::uint64_t offset = 0; offset < size_;) {
      std::size_t n = pieceAt(offset);
      // The first piece is still in the buffer when the file fits in it.
      if ((offset > 0 || first < size_) && !readAt(fd_, buffer_.data(), n, offset)) return cannotRead();
      if (Status s = output_.write(buffer_.data(), n); !s) return s;
      offset += n;
      if (sink_.progress) sink_.progress(n);
    }
    if (changedSinceOpened()) return changed();
    return ok();
  }

  std::size_t pieceAt(std::uint64_t offset) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size_ - offset));
  }

  // A deflated entry ends itself, so its sizes and CRC follow its data.
  Status deflated(std::size_t first) {
    bool zip64 = size_ >= kNoSize;
    if (Status s = output_.write(localHeader(name_, kMethodDeflated, kFlagSizesAfterData, 0, 0, zip64)); !s) return s;
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return streamZipError(kSZErrorWriteFailed, "Cannot start deflating " + path_);
    }
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, deflateEnd);
    std::vector<std::uint8_t> out(kPieceBytes);
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t offset = 0;
    std::size_t n = first;
    for (;;) {
      crc = crcOf(crc, buffer_.data(), n);
      offset += n;
      bool last = offset >= size_;
      z.next_in = buffer_.data();
      z.avail_in = static_cast<uInt>(n);
      int r = Z_OK;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        if (r == Z_STREAM_ERROR) return streamZipError(kSZErrorWriteFailed, "Cannot deflate " + path_);
        std::size_t produced = out.size() - z.avail_out;
        compressed += produced;
        if (Status s = output_.write(out.data(), produced); !s) return s;
      } while (z.avail_out == 0 || (last && r != Z_STREAM_END));
      if (sink_.progress) sink_.progress(n);
      if (last) break;
      n = pieceAt(offset);
      if (!readAt(fd_, buffer_.data(), n, offset)) return cannotRead();
    }
    std::vector<std::uint8_t> descriptor = {'P', 'K', 7, 8};
    putLittle(descriptor, crc, 4);
    putLittle(descriptor, compressed, zip64 ? 8 : 4);
    putLittle(descriptor, size_, zip64 ? 8 : 4);
    if (Status s = output_.write(descriptor); !s) return s;
    if (changedSinceOpened()) return changed();
    return ok();
  }

  Output& output_;
  const SZStreamSink& sink_;
  int fd_;
  struct stat opened_;
  std::uint64_t size_;
  std::string name_;
  std::string path_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kPieceBytes);
};

}  // namespace

Status writeStreamingZip(const std::filesystem::path& folder, const SZStreamSink& sink) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)) || !sink.write) {
    return streamZipError(kSZErrorWriteFailed, "Not a folder: " + folder.string());
  }
  struct Item {
    std::filesystem::path path;
    bool isFolder;
    std::uint64_t size;
  };
  std::vector<Item> items;
  std::uint64_t total = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    auto status = it->symlink_status(ec);
    if (ec) break;
    if (std::filesystem::is_directory(status)) {
      items.push_back({it->path(), true, 0});
    } else if (std::filesystem::is_regular_file(status)) {
      std::uint64_t size = it->file_size(ec);
      if (ec) break;
      items.push_back({it->path(), false, size});
      total += size;
    }
  }
  if (ec) return streamZipError(kSZErrorWriteFailed, "Cannot list " + folder.string());
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
  if (sink.preflight) sink.preflight(total);

  Output output{sink, std::nullopt, 0};
  for (const auto& item : items) {
    auto relative = std::filesystem::relative(item.path, folder, ec);
    if (ec) return streamZipError(kSZErrorWriteFailed, "Cannot name " + item.path.string());
    std::string name = relative.generic_string();
    if (name.size() >= 0xFFFF) return streamZipError(kSZErrorWriteFailed, "Name too long: " + item.path.string());
    // Every name goes out flagged as UTF-8; one that is not cannot be written truthfully.
    if (!internal::isSafeEntryName(name)) return streamZipError(kSZErrorUnsafeEntry, "Name not UTF-8: " + item.path.string());
    if (item.isFolder) {
      if (Status s = output.write(localHeader(name + "/", kMethodStored, 0, 0, 0, false)); !s) return s;
      continue;
    }
    // Opened without following a link that replaced the file since the listing; its size
    // is the one it has now, and it must keep it while it is archived.
    int fd = ::open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return streamZipError(kSZErrorWriteFailed, "Cannot read " + item.path.string());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return streamZipError(kSZErrorWriteFailed, "Cannot read " + item.path.string());
    }
    FileEntryWriter entry(output, sink, fd, info, name, item.path.string());
    Status written = entry.write();
    ::close(fd);
    if (!written) return written;
  }
  // An end record that lists no entries closes the stream: there is no central directory.
  std::vector<std::uint8_t> end = {'P', 'K', 5, 6};
  putLittle(end, 0, 2);
  putLittle(end, 0, 2);
  putLittle(end, 0, 2);
  putLittle(end, 0, 2);
  putLittle(end, 0, 4);
  putLittle(end, std::min<std::uint64_t>(output.written, 0xFFFFFFFFu), 4);
  putLittle(end, 0, 2);
  return output.write(end);
}

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

struct ReadContext {
  const SZStreamPull* pull = nullptr;
  Data piece;
  std::optional<Error> failure;
  bool ended = false;
};

la_ssize_t readInput(archive*, void* context, const void** buffer) {
  auto* c = static_cast<ReadContext*>(context);
  if (c->ended) return 0;
  Result<Data> next = (*c->pull)();
  if (!next) {
    c->failure = next.error();
    return -1;
  }
  c->piece = std::move(next).value();
  if (c->piece.empty()) c->ended = true;
  *buffer = c->piece.data();
  return static_cast<la_ssize_t>(c->piece.size());
}

}  // namespace

Status extractStreamingZip(const std::filesystem::path& destination, const SZStreamPull& pull,
                           const SZExtractorLimits& limits) {
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec || !std::filesystem::is_directory(std::filesystem::symlink_status(destination, ec))) {
    return streamZipError(kSZErrorCannotCreateDestination, "Cannot make " + destination.string());
  }
  internal::ArchiveNames names;
  ReadContext context;
  context.pull = &pull;
  ArchivePtr reader(archive_read_new(), archive_read_free);
  archive_read_support_format_zip_streamable(reader.get());
  auto failed = [&](std::int64_t code, const char* fallback) -> Status {
    if (context.failure) return *context.failure;
    if (context.ended) return streamZipError(kSZErrorTruncated, "The stream ended before its end record");
    return archiveError(reader.get(), code, fallback);
  };
  if (archive_read_open(reader.get(), &context, nullptr, readInput, nullptr) != ARCHIVE_OK) {
    return failed(kSZErrorMalformed, "not a zip stream");
  }
  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return failed(kSZErrorMalformed, "malformed entry");
    if (++entries > limits.maxEntries) return streamZipError(kSZErrorTooLarge, "Too many entries");
    // No name at all is one that is not UTF-8.
    const char* rawName = archive_entry_pathname_utf8(entry);
    std::string name = rawName ? rawName : "";
    auto type = archive_entry_filetype(entry);
    if (!internal::isSafeEntryName(name) || (type != AE_IFREG && type != AE_IFDIR)) {
      return streamZipError(kSZErrorUnsafeEntry, "Unsafe entry " + name);
    }
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty()) continue;
    auto target = destination / name;
    if (type == AE_IFDIR) {
      std::filesystem::create_directories(target, ec);
      if (ec) return streamZipError(kSZErrorWriteFailed, "Cannot make " + target.string());
      continue;
    }
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return streamZipError(kSZErrorWriteFailed, "Cannot make " + target.parent_path().string());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return streamZipError(kSZErrorWriteFailed, "Cannot write " + target.string());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      r = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      // A warning here is a damaged entry (a CRC or size that does not match its data),
      // not a detail to read past.
      if (r != ARCHIVE_OK) {
        ::close(fd);
        return failed(kSZErrorMalformed, "malformed data");
      }
      unpacked += size;
      if (unpacked > limits.maxUnpackedBytes) {
        ::close(fd);
        return streamZipError(kSZErrorTooLarge, "Unpacked size above the limit");
      }
      const auto* p = static_cast<const std::uint8_t*>(block);
      size_t left = size;
      if (::lseek(fd, offset, SEEK_SET) < 0) left = 0, size = 0;
      while (left > 0) {
        ssize_t put = ::write(fd, p, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
          ::close(fd);
          return streamZipError(kSZErrorWriteFailed, "Cannot write " + target.string());
        }
        p += put;
        left -= static_cast<size_t>(put);
      }
    }
    ::close(fd);
  }
  return ok();
}

}  // namespace platform::zip
