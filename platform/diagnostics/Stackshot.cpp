/*
 * Writes a report on the calling thread's stack: one line of JSON, then the backtrace as text. The
 * whole text is built in memory first, then written to a file that must not exist yet, and a file
 * that could not be completed is removed. One clock reading serves both the header and the file
 * name, so the two agree.
 */
#include "platform/diagnostics/Stackshot.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/base/Files.h"
#include "platform/base/Utf8.h"
#include "platform/base/Value.h"

namespace platform::diagnostics {

namespace {

// Deeper stacks are cut; backtrace() lists the innermost calls first, so the outermost are lost.
constexpr int kMaxFrames = 64;
constexpr int kMaxNameAttempts = 1000;

Error ioError(const std::filesystem::path& path, int err) {
  return Error(files::kErrorDomain, files::kErrorIO,
               Dictionary{{files::kPathKey, Value(path.string())}, {files::kErrnoKey, Value(err)}});
}

// A JSON string literal holding only ASCII: everything else becomes \u escapes (UTF-16
// pairs beyond the basic plane), and bytes that are not valid UTF-8 become U+FFFD.
std::string asciiJsonString(std::string_view text) {
  std::string out = "\"";
  auto escape = [&out](std::uint32_t unit) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit & 0xffff));
    out += buffer;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    if (byte >= 0x20 && byte < 0x7f) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    if (byte < 0x80) {
      escape(byte);
      ++i;
      continue;
    }
    const auto sequence = decodeUtf8(text, i);
    // Moves on by a single byte, so decoding can pick up again at the next valid character.
    if (!sequence) {
      escape(0xfffd);
      ++i;
      continue;
    }
    std::uint32_t code = sequence->codePoint;
    if (code >= 0x10000) {
      code -= 0x10000;
      escape(0xd800 + (code >> 10));
      escape(0xdc00 + (code & 0x3ffu));
    } else {
      escape(code);
    }
    i += sequence->length;
  }
  out += '"';
  return out;
}

// The short name has no directory part, so it can go into the file name without adding a slash.
std::string processName() {
  const char* name = program_invocation_short_name;
  return name && *name ? name : "unknown";
}

// Formats in UTC and drops fractions of a second. A result too long for the buffer gives an empty
// string, as strftime() then returns 0.
std::string timestamp(const char* format, double unixTime) {
  const auto seconds = static_cast<std::time_t>(unixTime);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, length);
}

std::string backtraceText() {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  std::string out = "Thread 0 (calling thread, " + std::to_string(count) + " frames):\n";
  // The strings lie in the same allocated block as the array, so one free() releases them all. On
  // failure the pointer is null and raw addresses are printed instead.
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  for (int i = 0; i < count; ++i) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%3d  ", i);
    out += prefix;
    if (symbols) {
      out += symbols.get()[i];
    } else {
      char address[32];
      std::snprintf(address, sizeof address, "%p", frames[i]);
      out += address;
    }
    out += '\n';
  }
  out += "Other threads are not sampled.\n";
  return out;
}

// write() may take only part of the data, so the loop goes on from `done`. An interrupted call is
// repeated; on any other error errno is left for the caller.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::filesystem::path stackshotReportDirectory() { return files::devicePath(kStackshotReportPhoneDirectory); }

Result<std::filesystem::path> writeStackshotReport(std::string_view reason, std::uint64_t exceptionCode) {
  const auto directory = stackshotReportDirectory();
  if (directory.empty()) return Error(files::kErrorDomain, files::kErrorInvalidPath);
  if (auto created = files::createDirectory(directory, files::Intermediates::Create); !created.ok()) {
    return created.error();
  }

  const double now = Date::now().unixTime();
  const std::string process = processName();
  char code[32];
  // Upper-case hex without padding: 255 becomes 0xFF.
  std::snprintf(code, sizeof code, "0x%" PRIX64, exceptionCode);
  std::string header = "{\"reason\":" + asciiJsonString(reason) + ",\"process\":" + asciiJsonString(process) +
                       ",\"pid\":" + std::to_string(::getpid()) + ",\"exception\":\"" + code +
                       "\",\"time\":\"" + timestamp("%Y-%m-%d %H:%M:%S +0000", now) + "\"}\n";
  const std::string text = header + backtraceText();

  const std::string stem = "stacks-" + process + "-" + timestamp("%Y-%m-%d-%H%M%S", now);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    // Reports by the same process name within one second share a stem: the first gets "stem.ips",
    // the next "stem-1.ips", up to "stem-999.ips".
    const auto path =
        directory / (attempt == 0 ? stem + ".ips" : stem + "-" + std::to_string(attempt) + ".ips");
    // O_EXCL makes the existence check and the creation one step, so an earlier report is not
    // overwritten. Mode 0600 keeps the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return ioError(path, errno);
    }
    const bool written = writeAll(fd, text);
    // Saved before close() and unlink(), which may change errno.
    const int writeErrno = errno;
    // close() comes first in the condition, so the descriptor is released even after a failed
    // write. When only the close failed, the error reported is EIO.
    if (::close(fd) != 0 || !written) {
      ::unlink(path.c_str());
      return ioError(path, written ? EIO : writeErrno);
    }
    return path;
  }
  // Reached only when all 1000 names were taken.
  return ioError(directory / (stem + ".ips"), EEXIST);
}

}  // namespace platform::diagnostics
