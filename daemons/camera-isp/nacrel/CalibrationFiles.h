// The files the depth calibration keeps in its folder, checked before any of their bytes
// reach the firmware: the calibration cache, the NVM copy, the extracted reference frames
// and their lists.
//
// Contract:
// - Every file written into the folder through writeChecked() has its SHA-256 recorded in
//   the folder's digest list ("digests.plist": file name -> the digests it may have). The
//   new digest is added before the file is replaced and the old one dropped after, so a
//   write cut short by a crash leaves a file that still checks, old or new.
// - checkDigest() refuses a file whose digest is recorded and differs. A file written
//   before digests were kept has none and is taken on its other checks alone. A digest
//   list that does not read is set aside (with an error) and taken as empty.
// - setAside() moves a damaged file to "<name>.damaged" (files::setAsideDamagedFile),
//   never deleting it, and logs one error line naming the file, why and what the camera
//   gets instead.
// - checkExtractedReferences() looks at every extracted reference list and the frames it
//   names before any is sent; each damaged one is set aside. It answers false when one was.
// - The digest list is read and written under one lock; only this process writes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace J58ISP::CalibrationFiles {

std::filesystem::path folder();
// Writes the file of the folder whole (atomically, owner-only as the folder's files are)
// and records its digest; false when it could not be written.
bool writeChecked(const std::string& name, const platform::Data& bytes);
// Nothing when the bytes may be the file's, else why not.
std::optional<std::string> checkDigest(const std::string& name, const platform::Data& bytes);
void setAside(const std::filesystem::path& path, const std::string& why, const char* instead);
bool checkExtractedReferences();

}  // namespace J58ISP::CalibrationFiles
