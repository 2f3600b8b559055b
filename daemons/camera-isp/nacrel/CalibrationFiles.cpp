/*
 * Keeps calibration files checkable by recording a SHA-256 digest for each in a list beside them.
 * writeChecked updates the list around the file's own replacement, and checkDigest compares bytes
 * read later with what was recorded. checkExtractedReferences walks the three reference lists and
 * the frames they name, and moves damaged ones out of the way through setAside. Every use of the
 * digest list runs under one lock.
 */
#include "daemons/camera-isp/nacrel/CalibrationFiles.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "daemons/camera-isp/nacrel/PCECalibration.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/crypto/Digest.h"
#include "platform/log/Log.h"

namespace J58ISP::CalibrationFiles {

namespace {

namespace files = platform::files;

constexpr const char* kDigestList = "digests.plist";
// 64 MiB; a frame of exactly this size is still accepted.
constexpr std::size_t kMaxReferenceFile = 64u << 20;

const platform::log::Logger& calibrationLog() { return platform::log::Logger::get("com.orvek.isp", "varstind"); }

// Not recursive: readDigests and writeDigests expect the caller to hold it, while writeChecked and
// checkDigest take it themselves and must not be called with it held.
std::mutex& digestLock() {
  static std::mutex lock;
  return lock;
}

platform::Data digestOf(const platform::Data& bytes) { return platform::crypto::sha256(bytes); }

// The digest list as it is on disk; one that does not read is set aside. Under digestLock.
platform::Dictionary readDigests() {
  const auto path = folder() / kDigestList;
  if (!files::fileExists(path)) return {};
  auto bytes = files::readFile(path);
  if (bytes.ok()) {
    auto root = platform::plist::decode(*bytes);
    if (root.ok() && root->isDictionary()) return *root->asDictionary();
  }
  // With the list moved away the next write starts a new one; until a file is written again it has
  // no record, and checkDigest lets it pass.
  setAside(path, "it does not read as a list of digests", "no check of the files written before");
  return {};
}

bool writeDigests(const platform::Dictionary& digests) {
  auto encoded = platform::plist::encode(platform::Value(digests), platform::plist::Format::Binary);
  return encoded.ok() && files::writeAtomically(folder() / kDigestList, *encoded, files::DataProtection::None).ok();
}

// Any slash is refused, so a name such as "../x" cannot lead out of the folder.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::filesystem::path folder() { return files::devicePath(kNacrelFolder); }

bool writeChecked(const std::string& name, const platform::Data& bytes) {
  if (!files::createDirectory(folder(), files::Intermediates::Create).ok()) return false;
  std::lock_guard lock(digestLock());
  platform::Dictionary digests = readDigests();
  const platform::Data digest = digestOf(bytes);
  // The old digest stays beside the new one until the new file is in place.
  platform::Array both{platform::Value(digest)};
  // Replacing content A by B records [B, A]. If the process stops before the file is replaced, A
  // still matches; if it stops after, B does. Digests left by an earlier interrupted write are
  // carried along too.
  if (const platform::Value* old = digests.find(name); old && old->isArray()) {
    for (const platform::Value& v : *old->asArray()) {
      if (v.isData() && *v.asData() != digest) both.push_back(v);
    }
  }
  digests.set(name, platform::Value(both));
  // The file is not touched unless its new digest is on disk; otherwise the new content would
  // later be taken for damage.
  if (!writeDigests(digests)) return false;
  if (!files::writeAtomically(folder() / name, bytes, files::DataProtection::None).ok()) return false;
  // Only now can the old digests go. A failure here is harmless to the result, since the list on
  // disk already holds the new digest.
  digests.set(name, platform::Value(platform::Array{platform::Value(digest)}));
  (void)writeDigests(digests);
  return true;
}

// An empty answer means no objection, which includes a file with no record; otherwise the answer
// is the reason, worded for setAside.
std::optional<std::string> checkDigest(const std::string& name, const platform::Data& bytes) {
  std::lock_guard lock(digestLock());
  const platform::Dictionary digests = readDigests();
  const platform::Value* recorded = digests.find(name);
  if (!recorded || !recorded->isArray()) return std::nullopt;
  const platform::Data digest = digestOf(bytes);
  for (const platform::Value& v : *recorded->asArray()) {
    if (v.isData() && *v.asData() == digest) return std::nullopt;
  }
  return "its " + std::to_string(bytes.size()) + " bytes are not the ones written";
}

// Reports and moves, but does not fail: when the move does not succeed, the file stays where it
// was and only the log says so.
void setAside(const std::filesystem::path& path, const std::string& why, const char* instead) {
  auto aside = files::setAsideDamagedFile(path);
  if (aside.ok()) {
    calibrationLog().error("Damaged calibration file %{public}s: %{public}s; set aside as %{public}s, the camera gets %{public}s instead",
                           path.filename().string(), why, aside->filename().string(), instead);
    std::printf("\tDamaged calibration file %s (%s): set aside as %s\n", path.filename().c_str(), why.c_str(),
                aside->filename().c_str());
  } else {
    calibrationLog().error("Damaged calibration file %{public}s: %{public}s; it could not be set aside (%@), the camera gets %{public}s instead",
                           path.filename().string(), why, aside.error(), instead);
  }
}

// False when anything listed was missing or damaged; a list that does not exist counts as sound.
// One bad list does not stop the others from being checked.
bool checkExtractedReferences() {
  constexpr const char* kInstead = "the factory reference frames";
  bool sound = true;
  for (const char* suffix : {"-dense", "-sparse", "-sparseLP"}) {
    const std::string listName = std::string("reference") + suffix + ".plist";
    const auto listPath = folder() / listName;
    if (!files::fileExists(listPath)) continue;
    auto bytes = files::readFile(listPath);
    if (!bytes.ok()) {
      setAside(listPath, "it cannot be read", kInstead);
      sound = false;
      continue;
    }
    if (auto refused = checkDigest(listName, *bytes)) {
      setAside(listPath, *refused, kInstead);
      sound = false;
      continue;
    }
    auto root = platform::plist::decode(*bytes);
    if (!root.ok() || !root->isDictionary()) {
      setAside(listPath, "it does not read as a reference list", kInstead);
      sound = false;
      continue;
    }
    bool listSound = true;
    std::set<std::uintmax_t> sizes;
    for (const auto& [key, value] : *root->asDictionary()) {
      // This key describes the list and names no frame.
      if (key == "FormatDR") continue;
      const std::string name = value.stringValue();
      // A name outside the folder is refused where the list is sent.
      if (!isPlainFileName(name)) continue;
      const auto framePath = folder() / name;
      std::error_code failed;
      const auto size = std::filesystem::file_size(framePath, failed);
      // A missing frame leaves nothing to set aside, but its list can no longer be used.
      if (failed) {
        listSound = false;
        continue;
      }
      // Checked before reading, so an oversized file is never loaded into memory.
      if (size == 0 || size > kMaxReferenceFile) {
        setAside(framePath, "it holds " + std::to_string(size) + " bytes, no reference frame", kInstead);
        listSound = false;
        continue;
      }
      auto frame = files::readFile(framePath);
      std::optional<std::string> refused = frame.ok() ? checkDigest(name, *frame) : "it cannot be read";
      if (refused) {
        setAside(framePath, *refused, kInstead);
        listSound = false;
        continue;
      }
      sizes.insert(size);
    }
    // The frames of one list are all of one size.
    if (sizes.size() > 1) {
      setAside(listPath, "its frames are not all of one size", kInstead);
      listSound = false;
    } else if (!listSound) {
      // The list goes as well, because it would otherwise go on naming a frame that is no longer
      // there.
      setAside(listPath, "a frame it names is missing or damaged", kInstead);
    }
    sound = sound && listSound;
  }
  return sound;
}

}  // namespace J58ISP::CalibrationFiles
