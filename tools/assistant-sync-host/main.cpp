// assistant-sync-host: the voice assistant's sync host. It pulls a key's anchored sync from
// the sync handler bundle that serves it and keeps what it got:
//
//   assistant-sync-host <device-root> sync KEY [--anchor A] [--validity V]
//
// The handlers are the sealed bundles of kAFSyncHandlersFolder whose "AFSyncKeys" name the
// key. The host's copy of a key (its validity, anchor and items) is the property list
// "/var/mobile/Library/Assistant/SyncState/<key>.plist", written whole once a sync ended;
// --anchor and --validity replace what it holds for this sync. Each step is printed
// ("sync: ..."). Exit status 0 after a complete sync, 1 when no handler serves the key, 2
// when the handler refused the sync.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/bundle/Bundle.h"
#include "platform/codesign/CodeSignature.h"
#include "tools/assistant-sync-host/host/AFSyncHandler.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using assistantsync::AFSyncHandler;

int usage() {
  std::fprintf(stderr, "usage: assistant-sync-host <device-root> sync KEY [--anchor A] [--validity V]\n");
  return 64;
}

// A key names a file: letters, digits, ".", "-" and "_" only.
bool safeKey(const std::string& key) {
  if (key.empty() || key.size() > 200 || key[0] == '.') return false;
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

std::shared_ptr<AFSyncHandler> handlerFor(const std::string& key) {
  std::vector<fs::path> bundles;
  std::error_code ec;
  for (fs::directory_iterator it(files::devicePath(assistantsync::kAFSyncHandlersFolder), ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().extension() == ".bundle") bundles.push_back(it->path());
  std::sort(bundles.begin(), bundles.end());
  for (const fs::path& path : bundles) {
    const std::string name = path.filename().string();
    auto bundle = bundle::Bundle::bundleWithPath(std::string(assistantsync::kAFSyncHandlersFolder) + "/" + name);
    if (!bundle) continue;
    bool serves = false;
    if (const Array* keys = bundle->objectForInfoDictionaryKey(assistantsync::kAFSyncKeysKey).asArray())
      for (const Value& k : *keys) serves = serves || k.stringValue() == key;
    if (!serves) continue;
    const std::int32_t signature = codesign::validateBundle(path, {.validateSignatureOnly = true, .respectUserProfileTrust = true});
    if (signature != codesign::kCodeSignatureValid) {
      std::printf("sync: %s skipped: %s\n", name.c_str(), codesign::codeSigningErrorText(signature).c_str());
      continue;
    }
    const bundle::Factory* principal = bundle->principalClass();
    if (auto handler = principal ? principal->create<AFSyncHandler>() : nullptr) return handler;
    std::printf("sync: %s skipped: no sync handler in it\n", name.c_str());
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[2]) != "sync") return usage();
  ::setenv("DEVICE_ROOT", argv[1], 1);
  const std::string key = argv[3];
  std::optional<std::string> anchorOverride, validityOverride;
  for (int i = 4; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--anchor") anchorOverride = argv[i + 1];
    else if (std::string(argv[i]) == "--validity") validityOverride = argv[i + 1];
    else return usage();
  }
  if ((argc - 4) % 2 != 0) return usage();
  auto handler = handlerFor(key);
  if (!handler) {
    std::printf("sync: no handler serves %s\n", key.c_str());
    return 1;
  }
  // A key that cannot name a file is still offered to the handler, which refuses it; no
  // state is read or written for it.
  const fs::path statePath = files::devicePath("/var/mobile/Library/Assistant/SyncState/" + (safeKey(key) ? key : "-") + ".plist");
  std::string validity;
  std::optional<std::string> anchor;
  Array items;
  if (safeKey(key))
    if (auto bytes = files::readFile(statePath); bytes.ok())
      if (auto decoded = plist::decode(*bytes); decoded.ok())
        if (const Dictionary* d = decoded->asDictionary()) {
          validity = (*d)["validity"].stringValue();
          if (d->contains("anchor")) anchor = (*d)["anchor"].stringValue();
          if (const Array* kept = (*d)["items"].asArray()) items = *kept;
        }
  if (validityOverride) validity = *validityOverride;
  if (anchorOverride) anchor = *anchorOverride;

  for (int attempt = 0;; ++attempt) {
    assistantsync::AFSyncBeginInfo info{key, validity, anchor, std::nullopt};
    if (auto refused = handler->beginSync(info, {})) {
      std::printf("sync: %s refused: %s\n", key.c_str(), refused->localizedDescription().c_str());
      return 2;
    }
    if (!info.resetValidity) break;
    std::printf("sync: reset to validity %s (the copy held validity %s, anchor %s)\n", info.resetValidity->c_str(),
                validity.empty() ? "none" : validity.c_str(), anchor ? anchor->c_str() : "none");
    validity = *info.resetValidity;
    anchor.reset();
    items.clear();
    if (attempt > 0) {
      std::printf("sync: the handler reset twice in a row\n");
      return 2;
    }
  }
  std::size_t received = 0;
  for (std::size_t step = 0; step < 100000; ++step) {
    assistantsync::AFSyncChange change;
    handler->changeAfterAnchor(anchor, change);
    if (!change.postAnchor) break;
    const std::string id = change.object ? (*change.object)["glanceId"].stringValue((*change.object)["identifier"].stringValue()) : "";
    std::printf("sync: after anchor %s: %s, post anchor %s\n", anchor ? anchor->c_str() : "none", id.c_str(),
                change.postAnchor->c_str());
    if (change.object) items.push_back(Value(*change.object));
    anchor = change.postAnchor;
    ++received;
  }
  handler->syncDidEnd();
  if (safeKey(key)) {
    Dictionary state;
    state.set("validity", Value(validity));
    if (anchor) state.set("anchor", Value(*anchor));
    state.set("items", Value(items));
    std::error_code ec;
    fs::create_directories(statePath.parent_path(), ec);
    auto encoded = plist::encode(Value(state), plist::Format::Xml);
    if (!encoded.ok() || !files::writeAtomically(statePath, *encoded, files::DataProtection::None).ok()) {
      std::printf("sync: cannot keep the copy of %s\n", key.c_str());
      return 1;
    }
  }
  std::printf("sync: %s complete: %zu new, %zu held; validity %s, anchor %s\n", key.c_str(), received, items.size(),
              validity.c_str(), anchor ? anchor->c_str() : "none");
  return 0;
}
