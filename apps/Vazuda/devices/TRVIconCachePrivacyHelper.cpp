/*
 * Turns a text into a file name by hashing it together with a salt that lives in one process-wide
 * state and, between runs, in a file of the cache folder. The first name asked for loads or makes
 * the salt; later ones reuse it. The folder therefore has to be set before that, as a path set
 * afterwards no longer changes the salt.
 */
#include "apps/Vazuda/devices/TRVIconCachePrivacyHelper.h"

#include <optional>
#include <system_error>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/crypto/Digest.h"

namespace vazuda {

namespace {

struct State {
  std::optional<std::filesystem::path> cachePath;
  std::optional<std::string> salt;
};

State& state() {
  static State shared;
  return shared;
}

// Writes the high half of a byte first: 0x3F becomes "3f", so a 20-byte SHA-1 digest gives 40
// characters.
std::string hex(const platform::Data& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

void emptyFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // With the error code passed in, a folder that cannot be opened gives an empty loop instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace

void TRVIconCachePrivacyHelper::setCachePath(std::filesystem::path path) { state().cachePath = std::move(path); }

void TRVIconCachePrivacyHelper::resetForTesting() { state() = State{}; }

std::string TRVIconCachePrivacyHelper::_naiveHashForString(std::string_view text) {
  return hex(platform::crypto::sha1(platform::crypto::ByteView(text)));
}

// The reference points into the shared state, so it must not be kept across resetForTesting.
const std::string& TRVIconCachePrivacyHelper::_perDeviceSalt() {
  State& s = state();
  if (s.salt) return *s.salt;
  if (!s.cachePath) {
    mgb_vazuda_log().error("ERROR!! cacheDir was not set!");
    s.salt = platform::Uuid::random().string();
    return *s.salt;
  }
  const std::string device =
      platform::UserDefaults::shared().copyAppValue(kTRVUniqueDeviceIDKey, kMGBSupportDomain).stringValue();
  const std::filesystem::path file = *s.cachePath / _naiveHashForString("TRVIconCachePrivacyHelper" + device);
  auto read = platform::files::readFile(file);
  std::string salt;
  // A first run, with no salt file yet, takes this path as well.
  if (!read.ok()) {
    mgb_vazuda_log().log("Read Error (let's clear the cache). Error %@", read.error());
    emptyFolder(*s.cachePath);
  } else {
    salt.assign(read->begin(), read->end());
  }
  // Reached after a failed read and also for a file that was read but is empty; a salt that was
  // read skips the writing.
  if (salt.empty()) {
    salt = platform::Uuid::random().string();
    (void)platform::files::createDirectory(*s.cachePath, platform::files::Intermediates::Create);
    // Without data protection the file stays readable while the phone is locked; a read that
    // failed then would empty the cache. If the write fails, the salt still serves this run.
    auto written = platform::files::writeAtomically(file, platform::Data(salt.begin(), salt.end()),
                                                   platform::files::DataProtection::None);
    if (!written.ok()) mgb_vazuda_log().error("Write Error: %@", written.error());
  }
  s.salt = std::move(salt);
  return *s.salt;
}

std::string TRVIconCachePrivacyHelper::saltedHashForString(std::string_view text) {
  // The salt goes into the hash: a name that began with the plain hash of the text would
  // tell anyone who hashes candidate app identifiers which app it is for.
  return _naiveHashForString(_perDeviceSalt() + std::string(text));
}

}  // namespace vazuda
