#include "tools/media-sync-host/host/MediaSyncHost.h"

#include "platform/base/Files.h"

namespace mediasynchost {

namespace fs = std::filesystem;
using platform::Value;

namespace {

std::string kindOf(const platform::mediasync::FKAsset& asset) {
  return asset.isRestore() ? "restore" : asset.isDownload() ? "download" : "upload";
}

// Runs the transfers the client lists; whether all of them succeeded.
bool transfer(platform::mediasync::FKClient& client, SyncComputer& computer, const SyncSettings& settings, const Story& story) {
  bool all = true;
  for (const auto& asset : client.outstandingAssetTransfers()) {
    auto error = computer.transfer(*asset, settings.mediaRoot);
    story("transfer: " + kindOf(*asset) + " " + asset->identifier() + " '" + asset->prettyName() + "' " +
          (error ? "failed (" + error->domain() + " " + std::to_string(error->code()) + ")" : std::string("done")));
    client.assetTransfer(asset, !error, error);
    all = all && !error;
  }
  return all;
}

}  // namespace

bool runSync(platform::mediasync::FKClient& client, SyncComputer& computer, const SyncSettings& settings, const Applied& applied,
             const Story& story) {
  const std::string phoneAnchor = client.currentSyncAnchor();
  const bool reset = settings.reset || phoneAnchor == "0";
  const std::string anchor = computer.nextAnchor();
  story("anchor: the phone holds " + phoneAnchor + (reset ? ", a reset sync" : "") + "; this sync's is " + anchor);
  if (!client.prepareForSyncWithHostAnchor(computer.acknowledgedAnchor())) {
    story("prepare: failed");
    client.syncEndedWithSuccess(false);
    return false;
  }
  if (auto read = computer.readManifest(settings.manifest); !read) {
    story("manifest: not read (" + read.error().description() + ")");
  } else {
    auto bytes = platform::files::readFile(settings.manifest);
    auto manifest = bytes.ok() ? platform::plist::decode(*bytes) : Result<Value>(bytes.error());
    std::size_t changed = 0, count = 0;
    if (manifest.ok() && manifest->asDictionary())
      for (const auto& [name, entry] : *manifest->asDictionary()) {
        ++count;
        changed += entry["hasChanges"].boolValue() ? 1 : 0;
      }
    story("manifest: " + std::to_string(count) + " memos, " + std::to_string(changed) + " changed since the last sync");
  }
  auto operations = computer.operations();
  if (!operations.ok()) {
    story("commands: " + operations.error().description());
    client.syncEndedWithSuccess(false);
    return false;
  }
  if (!operations->empty()) {
    platform::Array sent;
    for (auto op : *operations) {
      if (auto* d = op.asDictionary())
        if (auto* item = d->find("item"); item && item->asDictionary()) item->asDictionary()->erase("file");
      sent.push_back(std::move(op));
    }
    const bool binary = settings.commandFormat == platform::plist::Format::Binary;
    auto bytes = platform::plist::encode(Value(platform::Dictionary{{"operations", Value(sent)}}), settings.commandFormat);
    const fs::path file = settings.syncFolder / "Sync_001.plist";
    if (!bytes.ok() || !platform::files::writeAtomically(file, *bytes, platform::files::DataProtection::None)) {
      story("commands: Sync_001.plist was not written");
      client.syncEndedWithSuccess(false);
      return false;
    }
    story("commands: Sync_001.plist (" + std::string(binary ? "binary" : "XML") + "), " + std::to_string(sent.size()) + " operations");
  } else {
    story("commands: none");
  }
  if (!client.reconcileSync(reset ? 2 : 1, anchor)) {
    story("reconcile: failed");
    client.syncEndedWithSuccess(false);
    return false;
  }
  const bool transferred = transfer(client, computer, settings, story);
  client.assetTransferEndedWithSuccess(transferred);
  client.syncEndedWithSuccess(transferred);
  const bool committed = applied();
  story(std::string("applied: ") + (committed ? "committed" : "not committed"));
  if (!transferred || !committed) return false;
  if (auto ack = computer.acknowledge(anchor); !ack) {
    story("computer: " + ack.error().description());
    return false;
  }
  return true;
}

bool runRestore(platform::mediasync::FKClient& client, SyncComputer& computer, const SyncSettings& settings, const Story& story) {
  (void)client.reconcileRestore();
  const bool all = transfer(client, computer, settings, story);
  client.restoreEndedWithError(all ? std::nullopt : std::optional(platform::Error::withDescription(platform::mediasync::kFKErrorDomain, 7, "Some restores failed")));
  return all;
}

}  // namespace mediasynchost
