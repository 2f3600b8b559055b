// Names of the app's cached icon files: a salted hash of what the icon is for, so that the
// cache folder does not show which apps are meant.
//
// Contract:
// - The salt is made once per process: read from a file in the cache folder (named by a
//   hash of this class's name and the phone's unique device identifier) or, when there is
//   none, made from a random UUID and written there atomically. A salt that cannot be
//   read empties the cache folder first, since no cached name could be found again.
// - Without a cache folder the names are still made, with a salt kept for this run only,
//   and nothing is deleted.
// - A name is the hash of the salt and the text together: without the salt no one can
//   tell which text a name stands for.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vazuda {

// The phone's unique device identifier: the device setting "UniqueDeviceID" of the
// support domain.
inline constexpr const char* kTRVUniqueDeviceIDKey = "UniqueDeviceID";

class TRVIconCachePrivacyHelper {
 public:
  // The cache folder; set before the first name is asked for.
  static void setCachePath(std::filesystem::path path);
  static std::string saltedHashForString(std::string_view text);
  static std::string _naiveHashForString(std::string_view text);
  static const std::string& _perDeviceSalt();
  // Forgets the process's salt and folder (tests: a new run of the app).
  static void resetForTesting();
};

}  // namespace vazuda
