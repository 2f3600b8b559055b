/*
 * Saves the coder's values as a binary property list and loads them back. Each step returns its
 * error at once, so later steps run only after the earlier ones succeed.
 */
#include "platform/ui/UIStateRestoration.h"

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace platform::ui {

Status UIStateRestorationCoder::write(const std::filesystem::path& path) const {
  auto encoded = plist::encode(Value(values_), plist::Format::Binary);
  // Encoding comes first, so a value that cannot be encoded fails before the directory or the old
  // archive is touched.
  if (!encoded.ok()) return encoded.error();
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made) return made.error();
  return files::writeAtomically(path, *encoded, files::DataProtection::CompleteUntilFirstUserAuthentication);
}

Result<UIStateRestorationCoder> UIStateRestorationCoder::read(const std::filesystem::path& path) {
  auto bytes = files::readFile(path);
  // A failed read returns here, leaving the file in place; only bytes that were read but make no
  // dictionary are set aside.
  if (!bytes.ok()) return bytes.error();
  auto decoded = plist::decode(*bytes);
  // A list that decodes well but has, say, an array at its root counts as damaged too.
  if (!decoded.ok() || !decoded->isDictionary()) {
    auto aside = files::setAsideDamagedFile(path);
    return Error::withDescription(plist::kErrorDomain, plist::kErrorCorrupt,
                                  "The interface state " + path.string() + " does not read; set aside at " +
                                      (aside.ok() ? aside->string() : std::string("(not moved)")));
  }
  return UIStateRestorationCoder(*decoded->asDictionary());
}

}  // namespace platform::ui
