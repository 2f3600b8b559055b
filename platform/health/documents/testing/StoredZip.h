// Zip files for the clinical-document tests, written with libarchive (the test links it):
// stored entries, no compression, so that an entry's size in the file is its content's.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace platform::testing {

class StoredZip {
 public:
  explicit StoredZip(const std::string& path) : archive_(archive_write_new()) {
    archive_write_set_format_zip(archive_);
    archive_write_zip_set_compression_store(archive_);
    opened_ = archive_write_open_filename(archive_, path.c_str()) == ARCHIVE_OK;
  }
  ~StoredZip() { close(); }
  StoredZip(const StoredZip&) = delete;
  StoredZip& operator=(const StoredZip&) = delete;

  bool opened() const { return opened_; }
  // A regular file (mode 0644) of `content` at `name`.
  void add(const std::string& name, const std::string& content) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(archive_, e);
    if (!content.empty()) archive_write_data(archive_, content.data(), content.size());
    archive_entry_free(e);
  }
  // Writes the central directory; the file is complete after this.
  void close() {
    if (!archive_) return;
    archive_write_close(archive_);
    archive_write_free(archive_);
    archive_ = nullptr;
  }

 private:
  archive* archive_;
  bool opened_ = false;
};

}  // namespace platform::testing
