/*
 * Writes a zip through libarchive onto a file descriptor that the writer keeps for itself. create
 * opens both and hands them over in a State; addFile then appends one entry per call, and close
 * finishes the archive and syncs it to disk. The first failure is remembered in the State and
 * turns the writer invalid for good, so a caller may ignore the results of addFile and look only
 * at what close answers.
 */
#include "platform/zip/SZArchiveWriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/zip/SZExtractor.h"
#include "platform/zip/internal/EntryNames.h"

namespace platform::zip {

// The archive is freed before the descriptor is closed, because freeing an archive that is still
// open makes libarchive finish it through that descriptor. Either member may be unset when create
// gives up early.
struct SZArchiveWriter::State {
  archive* a = nullptr;
  int fd = -1;
  std::string failure;
  ~State() {
    if (a) archive_write_free(a);
    if (fd >= 0) ::close(fd);
  }
};

namespace {

Error archiveWriteError(const std::string& why) { return Error::withDescription(kSZErrorDomain, kSZErrorWriteFailed, why); }

}  // namespace

SZArchiveWriter::SZArchiveWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because State is complete only in this file, and unique_ptr needs the whole type to
// delete it.
SZArchiveWriter::~SZArchiveWriter() = default;

Result<std::unique_ptr<SZArchiveWriter>> SZArchiveWriter::create(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  // The mode given to open counts only for a new file, so the fchmod below also narrows one that
  // was already there. O_NOFOLLOW makes a symbolic link at the path an error.
  state->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (state->fd < 0) return archiveWriteError("Cannot create " + path.string());
  ::fchmod(state->fd, 0600);
  state->a = archive_write_new();
  archive_write_set_format_zip(state->a);
  archive_write_set_option(state->a, "zip", "compression", "deflate");
  archive_write_set_option(state->a, "zip", "hdrcharset", "UTF-8");
  if (archive_write_open_fd(state->a, state->fd) != ARCHIVE_OK) {
    const char* why = archive_error_string(state->a);
    return archiveWriteError(why ? why : "cannot open the archive");
  }
  return std::make_unique<SZArchiveWriter>(std::move(state));
}

bool SZArchiveWriter::addFile(const std::filesystem::path& file, const std::string& pathInArchive) {
  // An addition after close is refused without touching the stored outcome.
  if (!valid_ || closed_) return false;
  auto refuse = [this](std::string why) {
    state_->failure = std::move(why);
    valid_ = false;
    return false;
  };
  // ".." is searched for as plain text, so a name like "notes..txt" is refused too.
  if (!internal::isSafeEntryName(pathInArchive) || pathInArchive.empty() || pathInArchive.front() == '/' ||
      pathInArchive.find("..") != std::string::npos)
    return refuse("Not a safe name in the archive: " + pathInArchive);
  std::ifstream in(file, std::ios::binary);
  if (!in) return refuse("Cannot read " + file.string());
  // The entry's size goes into its header before any data, so it is taken from the bytes actually
  // read and not from the file system.
  const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return refuse("Cannot read " + file.string());
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname_utf8(entry.get(), pathInArchive.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0600);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(contents.size()));
  if (archive_write_header(state_->a, entry.get()) != ARCHIVE_OK)
    return refuse(archive_error_string(state_->a) ? archive_error_string(state_->a) : "cannot write an entry");
  if (!contents.empty() &&
      archive_write_data(state_->a, contents.data(), contents.size()) != static_cast<la_ssize_t>(contents.size()))
    return refuse(archive_error_string(state_->a) ? archive_error_string(state_->a) : "cannot write an entry's data");
  return true;
}

Status SZArchiveWriter::close() {
  if (closed_) return valid_ ? Status(ok()) : Status(archiveWriteError(state_->failure));
  closed_ = true;
  // The sync comes second so that it covers the central directory, and it runs even when closing
  // failed.
  const bool closedWell = archive_write_close(state_->a) == ARCHIVE_OK;
  const bool synced = ::fsync(state_->fd) == 0;
  if (!closedWell || !synced) {
    // An earlier failure keeps its own text, being the cause.
    if (valid_) state_->failure = "The archive was not closed whole";
    valid_ = false;
  }
  if (!valid_) return archiveWriteError(state_->failure);
  return ok();
}

}  // namespace platform::zip
