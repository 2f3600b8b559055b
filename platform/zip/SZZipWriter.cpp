/*
 * Packs a folder tree into a zip through libarchive and sends the bytes to the caller's
 * descriptor. The tree is listed and sorted in full first, then written entry by entry while the
 * thread's locale is a UTF-8 one. Each file is held whole in memory while its entry goes out, so
 * memory must fit the largest. A call that fails midway can leave part of an archive behind in the
 * descriptor.
 */
#include "platform/zip/SZZipWriter.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/zip/SZExtractor.h"
#include "platform/zip/internal/EntryNames.h"

namespace platform::zip {
namespace {

struct ArchiveWriter {
  archive* a = archive_write_new();
  // Runs on each return path and drops the result, so the success path closes the archive itself
  // to see a failure.
  ~ArchiveWriter() { archive_write_free(a); }
};

Error writeError(archive* a) {
  const char* why = archive_error_string(a);
  return Error::withDescription(kSZErrorDomain, kSZErrorWriteFailed, why ? why : "cannot write archive");
}

}  // namespace

Status writeStreamableZip(const std::filesystem::path& folder, int fd, const SZZipWriteOptions& options) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return Error::withDescription(kSZErrorDomain, kSZErrorWriteFailed, "Not a folder: " + folder.string());
  }
  std::vector<std::filesystem::path> items;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    items.push_back(it->path());
  }
  if (ec) return Error::withDescription(kSZErrorDomain, kSZErrorWriteFailed, "Cannot list " + folder.string());
  // Paths compare part by part, so a folder comes before its contents and they stay together: "a",
  // "a/b", "a.txt", where plain text order would put "a.txt" before "a/b".
  std::sort(items.begin(), items.end());

  // Declared before the writer so that it is destroyed after it: the locale holds until libarchive
  // is done.
  internal::ArchiveNames names;
  ArchiveWriter writer;
  archive_write_set_format_zip(writer.a);
  archive_write_set_option(writer.a, "zip", "compression", options.compress ? "deflate" : "store");
  archive_write_set_option(writer.a, "zip", "hdrcharset", "UTF-8");
  if (archive_write_open_fd(writer.a, fd) != ARCHIVE_OK) return writeError(writer.a);
  for (const auto& item : items) {
    auto relative = std::filesystem::relative(item, folder, ec);
    if (ec) continue;
    bool isFolder = std::filesystem::is_directory(item, ec);
    const std::string name = relative.generic_string() + (isFolder ? "/" : "");
    // Every name goes out flagged as UTF-8; one that is not cannot be written truthfully.
    if (!internal::isSafeEntryName(name)) {
      return Error::withDescription(kSZErrorDomain, kSZErrorUnsafeEntry, "Name not UTF-8: " + item.string());
    }
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), isFolder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), isFolder ? 0755 : 0644);
    std::string contents;
    if (!isFolder) {
      std::ifstream in(item, std::ios::binary);
      if (!in) continue;
      contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // The header states the size, so the contents are read before it is written.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(contents.size()));
    }
    if (archive_write_header(writer.a, entry.get()) != ARCHIVE_OK) return writeError(writer.a);
    if (!contents.empty() && archive_write_data(writer.a, contents.data(), contents.size()) < 0) {
      return writeError(writer.a);
    }
  }
  // Closing writes the central directory, so a full disk may show only here.
  if (archive_write_close(writer.a) != ARCHIVE_OK) return writeError(writer.a);
  return ok();
}

}  // namespace platform::zip
