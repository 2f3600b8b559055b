// Zip archives as streams: a folder tree written piece by piece to a sink (nothing staged
// on disk, no seeking), and the same stream read back as its bytes arrive.
//
//   SZStreamSink sink;
//   sink.preflight = [&](std::uint64_t total) { ... };          // before the first byte
//   sink.progress = [&](std::uint64_t processed) { ... };        // input bytes, per piece
//   sink.write = [&](const std::uint8_t* p, std::size_t n) -> Status { return send(p, n); };
//   Status done = writeStreamingZip(folder, sink);
//
//   Status got = extractStreamingZip(destination, [&]() -> Result<Data> { return next(); });
//
// Contract of the writer:
// - preflight gets the total size of the regular files once, before anything is written.
//   progress gets the input bytes of each piece as it was archived (their sum is that
//   total when the folder did not change meanwhile).
// - A file whose first bytes deflate is deflated, its sizes and CRC after its data. Any
//   other file (media, archives: what deflating cannot shrink) is stored, with its sizes
//   and CRC in its header; it is read once for the CRC before it is sent, and a file that
//   shows a change of size or times meanwhile fails the call.
// - The archive closes with an end record that lists no entries: there is no central
//   directory, so the stream can be read only from its start, as it arrives.
// - Entry names are relative to the folder; regular files and folders only. A link is
//   never followed nor stored.
// - The first write that fails fails the whole call with that write's error; nothing is
//   written after it.
//
// Contract of the reader:
// - pull gives the next bytes of the stream, an empty piece at its end, or an error, which
//   ends the reading with that error.
// - The archive is whole once its end record was read; a stream that ends before it fails
//   with kSZErrorTruncated. Bytes after the end record are not asked for.
// - Everything lands inside the destination (made when missing): entries with absolute
//   names, ".." parts, links or devices fail the reading (kSZErrorUnsafeEntry), as do more
//   entries or unpacked bytes than the limits allow (kSZErrorTooLarge). A failed reading
//   may leave the entries unpacked before the failure: callers unpack into a folder of
//   their own and move it into place only once the reading succeeded. An entry whose data
//   does not match its CRC or sizes fails it (kSZErrorMalformed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/zip/SZExtractor.h"

namespace platform::zip {

struct SZStreamSink {
  std::function<void(std::uint64_t totalBytes)> preflight;
  std::function<void(std::uint64_t bytesProcessed)> progress;
  std::function<Status(const std::uint8_t* bytes, std::size_t length)> write;
};

Status writeStreamingZip(const std::filesystem::path& folder, const SZStreamSink& sink);

using SZStreamPull = std::function<Result<Data>()>;

Status extractStreamingZip(const std::filesystem::path& destination, const SZStreamPull& pull,
                           const SZExtractorLimits& limits = {});

}  // namespace platform::zip
