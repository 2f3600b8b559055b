/*
 * Bridges the file-based zip code to byte buffers. Packing lets the writer fill an anonymous
 * in-memory file and reads that back; unpacking feeds the bytes to an SZExtractor as one single
 * supply.
 */
#include "platform/zip/SZMemoryArchive.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/zip/SZZipWriter.h"

namespace platform::zip {

Result<Data> zippedDataForFolder(const std::filesystem::path& folder) {
  int fd = ::memfd_create("zip-in-memory", MFD_CLOEXEC);
  if (fd < 0) return Error::withDescription(kSZErrorDomain, kSZErrorWriteFailed, std::string("memfd: ") + std::strerror(errno));
  Status written = writeStreamableZip(folder, fd);
  if (!written.ok()) {
    ::close(fd);
    return written.error();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return Error::withDescription(kSZErrorDomain, kSZErrorWriteFailed, "Cannot size the archive");
  }
  Data data(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // pread takes its own offset, so the position the writer left at the end does not matter. It may
  // return less than asked, hence the loop; 0 before the expected size is an error.
  while (done < data.size()) {
    ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return Error::withDescription(kSZErrorDomain, kSZErrorWriteFailed, "The archive could not be read back whole");
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return data;
}

Status unzipData(const Data& data, const std::filesystem::path& destination, SZExtractorLimits limits) {
  auto extractor = SZExtractor::create(destination, limits);
  if (!extractor.ok()) return extractor.error();
  std::optional<Error> failure;
  // The callback runs before supplyBytes returns, so it may capture `failure` by reference.
  extractor.value()->supplyBytes(data, [&](const std::optional<Error>& error, bool) {
    if (error) failure = error;
  });
  if (failure) return *failure;
  // A truncated archive gave no error above, only "not complete"; ending the stream turns that
  // into one.
  extractor.value()->finishStream([&](const std::optional<Error>& error) {
    if (error) failure = error;
  });
  if (failure) return *failure;
  return ok();
}

}  // namespace platform::zip
