#include "platform/zip/SZStreamZip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::zip {
namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;
using EntryPtr = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

Error zipError(std::int64_t code, const std::string& why) { return Error::withDescription(kSZErrorDomain, code, why); }

Error archiveError(archive* a, std::int64_t code, const char* fallback) {
  const char* why = archive_error_string(a);
  return zipError(code, why ? why : fallback);
}

struct WriteContext {
  const SZStreamSink* sink = nullptr;
  std::optional<Error> failure;
  bool dropping = false;  // what the archiver writes on closing is its central directory
  std::uint64_t written = 0;
};

la_ssize_t writeOutput(archive*, void* context, const void* buffer, size_t length) {
  auto* c = static_cast<WriteContext*>(context);
  // After a failed write nothing more reaches the sink. The archiver is told the bytes were
  // taken, and the caller stops at its next step: the archiver's own failure path leaks
  // the entry it was writing.
  if (c->failure || c->dropping || length == 0) return static_cast<la_ssize_t>(length);
  Status status = c->sink->write(static_cast<const std::uint8_t*>(buffer), length);
  if (!status) {
    c->failure = status.error();
    return static_cast<la_ssize_t>(length);
  }
  c->written += length;
  return static_cast<la_ssize_t>(length);
}

void putLittle(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Status writeStreamingZip(const std::filesystem::path& folder, const SZStreamSink& sink) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)) || !sink.write) {
    return zipError(kSZErrorWriteFailed, "Not a folder: " + folder.string());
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
  if (ec) return zipError(kSZErrorWriteFailed, "Cannot list " + folder.string());
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
  if (sink.preflight) sink.preflight(total);

  WriteContext context;
  context.sink = &sink;
  ArchivePtr writer(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(writer.get());
  archive_write_set_option(writer.get(), "zip", "compression", "deflate");
  // The fastest level: the stream is paced by the socket, and an app is mostly compressed
  // assets already, which a slower level would not shrink further.
  archive_write_set_option(writer.get(), "zip", "compression-level", "1");
  archive_write_set_bytes_per_block(writer.get(), 0);
  auto failed = [&](const char* fallback) -> Status {
    if (context.failure) {
      context.dropping = true;
      (void)archive_write_close(writer.get());
      return *context.failure;
    }
    return archiveError(writer.get(), kSZErrorWriteFailed, fallback);
  };
  if (archive_write_open2(writer.get(), &context, nullptr, writeOutput, nullptr, nullptr) != ARCHIVE_OK) {
    return failed("cannot start the archive");
  }
  std::vector<char> buffer(256 * 1024);
  for (const auto& item : items) {
    auto relative = std::filesystem::relative(item.path, folder, ec);
    if (ec) return zipError(kSZErrorWriteFailed, "Cannot name " + item.path.string());
    int fd = -1;
    if (!item.isFolder) {
      // Opened without following a link that replaced the file since the listing.
      fd = ::open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return zipError(kSZErrorWriteFailed, "Cannot read " + item.path.string());
    }
    EntryPtr entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), (relative.generic_string() + (item.isFolder ? "/" : "")).c_str());
    archive_entry_set_filetype(entry.get(), item.isFolder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), item.isFolder ? 0755 : 0644);
    if (!item.isFolder) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.size));
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK || context.failure) {
      if (fd >= 0) ::close(fd);
      return failed("cannot write an entry");
    }
    std::uint64_t left = item.size;
    while (fd >= 0 && left > 0) {
      ssize_t got = ::read(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), left));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(fd);
        return zipError(kSZErrorWriteFailed, "Cannot read " + item.path.string());
      }
      if (archive_write_data(writer.get(), buffer.data(), static_cast<size_t>(got)) < 0 || context.failure) {
        ::close(fd);
        return failed("cannot write data");
      }
      left -= static_cast<std::uint64_t>(got);
      if (sink.progress) sink.progress(static_cast<std::uint64_t>(got));
    }
    if (fd >= 0) ::close(fd);
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK || context.failure) return failed("cannot finish an entry");
  }
  // Every entry has reached the sink; what the archiver writes from here on is dropped, and
  // an end record without entries closes the stream.
  context.dropping = true;
  (void)archive_write_close(writer.get());
  context.dropping = false;
  std::vector<std::uint8_t> end = {'P', 'K', 5, 6};
  putLittle(end, 0, 2);
  putLittle(end, 0, 2);
  putLittle(end, 0, 2);
  putLittle(end, 0, 2);
  putLittle(end, 0, 4);
  putLittle(end, std::min<std::uint64_t>(context.written, 0xFFFFFFFFu), 4);
  putLittle(end, 0, 2);
  Status status = sink.write(end.data(), end.size());
  if (!status) return status.error();
  return ok();
}

namespace {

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

bool safeName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::filesystem::path path(name);
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

Status extractStreamingZip(const std::filesystem::path& destination, const SZStreamPull& pull,
                           const SZExtractorLimits& limits) {
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec || !std::filesystem::is_directory(std::filesystem::symlink_status(destination, ec))) {
    return zipError(kSZErrorCannotCreateDestination, "Cannot make " + destination.string());
  }
  ReadContext context;
  context.pull = &pull;
  ArchivePtr reader(archive_read_new(), archive_read_free);
  archive_read_support_format_zip_streamable(reader.get());
  auto failed = [&](std::int64_t code, const char* fallback) -> Status {
    if (context.failure) return *context.failure;
    if (context.ended) return zipError(kSZErrorTruncated, "The stream ended before its end record");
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
    if (++entries > limits.maxEntries) return zipError(kSZErrorTooLarge, "Too many entries");
    const char* rawName = archive_entry_pathname(entry);
    std::string name = rawName ? rawName : "";
    auto type = archive_entry_filetype(entry);
    if (!safeName(name) || (type != AE_IFREG && type != AE_IFDIR)) {
      return zipError(kSZErrorUnsafeEntry, "Unsafe entry " + name);
    }
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty()) continue;
    auto target = destination / name;
    if (type == AE_IFDIR) {
      std::filesystem::create_directories(target, ec);
      if (ec) return zipError(kSZErrorWriteFailed, "Cannot make " + target.string());
      continue;
    }
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return zipError(kSZErrorWriteFailed, "Cannot make " + target.parent_path().string());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return zipError(kSZErrorWriteFailed, "Cannot write " + target.string());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      r = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        ::close(fd);
        return failed(kSZErrorMalformed, "malformed data");
      }
      unpacked += size;
      if (unpacked > limits.maxUnpackedBytes) {
        ::close(fd);
        return zipError(kSZErrorTooLarge, "Unpacked size above the limit");
      }
      const auto* p = static_cast<const std::uint8_t*>(block);
      size_t left = size;
      if (::lseek(fd, offset, SEEK_SET) < 0) left = 0, size = 0;
      while (left > 0) {
        ssize_t put = ::write(fd, p, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
          ::close(fd);
          return zipError(kSZErrorWriteFailed, "Cannot write " + target.string());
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
