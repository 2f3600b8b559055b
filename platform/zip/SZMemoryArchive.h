// Zip archives held in memory: a folder tree packed into bytes, and bytes unpacked into a
// folder, whole or not at all reported as done.
//
// - zippedDataForFolder packs regular files and folders (links are left out); any failure
//   of the writer, a short write included, is an error, never a part of an archive.
// - unzipData unpacks safely (SZExtractor.h): absolute or ".." entries, links and devices,
//   and archives beyond the limits fail; an archive whose end never arrived (a truncated
//   one) fails too. On failure the destination may hold what was unpacked before it.
#pragma once

#include <filesystem>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/zip/SZExtractor.h"

namespace platform::zip {

Result<Data> zippedDataForFolder(const std::filesystem::path& folder);
Status unzipData(const Data& data, const std::filesystem::path& destination, SZExtractorLimits limits = {});

}  // namespace platform::zip
