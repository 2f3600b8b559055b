// The entitlements manifest: what each of the project's executables is granted.
//
// The build writes one JSON object keyed by the absolute path of each executable, whose
// value is the object of that executable's entitlements (cmake/Services.cmake). A server
// finds its peer's executable from the bus's own credentials for the connection and looks
// the entitlements up here; nothing a client sends takes part. An executable absent from
// the manifest, or a manifest that cannot be read, grants nothing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::ipc {

// The environment variable naming the manifest; without it the build's own
// share/entitlements.json is used.
inline constexpr const char* kEntitlementsManifestVariable = "ENTITLEMENTS_MANIFEST";

// The one grant rule of the project: a key is granted only when its value is a boolean
// true. A string "true", the number 1 or a missing key grant nothing.
bool isGranted(const Value& value);
bool isGranted(const Dictionary& entitlements, std::string_view key);

class EntitlementsManifest {
 public:
  // Reads and checks the manifest file: a JSON object of objects.
  static Result<EntitlementsManifest> load(const std::string& path);
  static Result<EntitlementsManifest> parse(const std::string& json);

  // The manifest at the path of the environment (or the build's default), read once per
  // process; an unreadable manifest is logged and grants nothing.
  static const EntitlementsManifest& process();
  static std::string defaultPath();

  // The entitlements of the executable (compared after resolving symbolic links); an
  // empty dictionary when it is not listed.
  Dictionary entitlementsForExecutable(const std::string& path) const;

  std::size_t size() const { return executables_.size(); }

 private:
  std::map<std::string, Dictionary> executables_;
};

}  // namespace platform::ipc
