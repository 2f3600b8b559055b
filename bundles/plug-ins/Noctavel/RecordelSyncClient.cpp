/*
 * Carries a voice-memo sync from the host's first anchor to the committed store changes.
 * Preparation clears the session state and writes a manifest of local recordings; reconciling
 * turns command plists into pending transfers, delete sets and labels; transfer callbacks collect
 * what arrived. The result is then copied into a Changes object and applied in one store block.
 * Store access goes through a serial queue, and onModel opens or reloads the store there before
 * running its work. Restores reuse the same transfer list, driven by a pending-restore flag on the
 * recordings.
 */
#include "bundles/plug-ins/Noctavel/RecordelSyncClient.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "bundles/plug-ins/Noctavel/RCSyncFolders.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/PropertyList.h"
#include "platform/crypto/Random.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCSearchMetadata.h"

namespace noctavel {

namespace fs = std::filesystem;
using platform::Date;
using platform::Dictionary;
using platform::Value;
using platform::mediasync::FKAsset;
using platform::mediasync::FKAssetRef;
using platform::voicememos::RCSavedRecording;
using platform::voicememos::RCSavedRecordingsModel;

namespace {

// Stands in when a command's title is missing or not a string, and when an uploaded recording's
// own title is empty.
constexpr const char* kDefaultTitle = "Voice Memo";
const std::string kSeparator(92, '-');

// Level 5 carries progress and level 3 carries errors, as the two wrappers below set it.
void say(int level, const std::string& text) {
  platform::mediasync::FKLog(kNoctavelBundleIdentifier, level, "[RecordelSyncClient] " + text);
}
void progress(const std::string& text) { say(5, text); }
void failure(const std::string& text) { say(3, "Error: " + text); }

std::string pidText(std::int64_t pid) { return RCStringWithPersistentID(pid); }

// The opening "{(" is two characters long, so a size above 2 means a member has been written and a
// comma is due: members a and b give "{(a, b)}", and an empty set gives "{()}".
std::string setText(const std::set<std::int64_t>& pids) {
  std::string out = "{(";
  for (auto pid : pids) out += (out.size() > 2 ? ", " : "") + pidText(pid);
  return out + ")}";
}

// Same scheme as setText with a one-character opening, hence the comparison with 1.
std::string assetsText(const std::vector<FKAssetRef>& assets) {
  std::string out = "(";
  for (const auto& a : assets) out += (out.size() > 1 ? ", " : "") + a->description();
  return out + ")";
}

// Supplies a type name for the messages about malformed commands; booleans and the numeric types
// all read as NSNumber.
const char* className(const Value& v) {
  switch (v.type()) {
    case platform::ValueType::Null: return "null";
    case platform::ValueType::Bool: return "NSNumber";
    case platform::ValueType::Int:
    case platform::ValueType::UInt:
    case platform::ValueType::Double: return "NSNumber";
    case platform::ValueType::String: return "NSString";
    case platform::ValueType::Data: return "NSData";
    case platform::ValueType::Date: return "NSDate";
    case platform::ValueType::Uuid: return "NSUUID";
    case platform::ValueType::Array: return "NSArray";
    case platform::ValueType::Dictionary: return "NSDictionary";
  }
  return "?";
}

// "item.title", else "item.name"; null when neither is there.
const Value& itemTitle(const Dictionary& command) {
  // A title that is present but not a string is returned as it is, without trying the name, so
  // callers still have to check asString.
  const Value& item = command.get("item");
  const Value& title = item["title"];
  return title.isNull() ? item["name"] : title;
}

// Gives nothing when the PID has no insert command, which lets the date functions fall back to
// another source.
std::optional<Date> itemDateCreated(const std::map<std::int64_t, Dictionary>& inserts, std::int64_t pid) {
  auto found = inserts.find(pid);
  if (found == inserts.end()) return std::nullopt;
  return found->second.get("item")["date_created"].asDate();
}

// The extension comes with its dot, so fewer than two characters means there is none to compare;
// ".m4a" is looked up as "m4a".
bool hasSupportedExtension(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2) return false;
  const auto& supported = RCFileExtensionsSupported();
  return std::find(supported.begin(), supported.end(), ext.substr(1)) != supported.end();
}

// A file that is missing or cannot be measured counts as 0, the same as an empty one. The
// duplicate check and reconcileRestore both depend on this to recognise a recording without audio.
std::int64_t sizeOf(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

// The memo's audio with its related files (its waveform peaks).
std::int64_t physicalSizeOfRecording(const RCSavedRecording& r) {
  // Audio and peaks are converted separately because they are two files on disk; a missing peaks
  // file goes in with a logical size of 0.
  return platform::mediasync::FKGetPhysicalSizeForLogicalSize(sizeOf(r.path)) +
         platform::mediasync::FKGetPhysicalSizeForLogicalSize(sizeOf(r.path.string() + ".peaks"));
}

// A restore failure the host may still overcome.
bool isRecoverable(const std::optional<platform::Error>& error) {
  // With no error, or one from another domain, the failure counts as recoverable, because a wrong
  // "no" makes assetTransfer delete the recording. Code 7, which assetTransfer itself reports for
  // a rejected path, is in the list, so that case keeps the recording.
  if (!error || error->domain() != platform::mediasync::kFKErrorDomain) return true;
  static const std::set<std::int64_t> recoverable{4, 7, 8, 9, 14, 16, 18, 19, 20, 24, 25, 27, 31};
  return recoverable.count(error->code()) != 0;
}

// The manifest is written with protection that lifts at the first unlock after boot, so this asks
// about that same moment.
bool isRestrictedByFileProtectionFromWriting() { return !platform::keybag::hasUnlockedSinceBoot(); }

}  // namespace

// A snapshot of one sync's outcome, filled by onQueueProcessSyncManifest and read later by
// applyChanges. Being a copy, it stays whole when the session's own sets are cleared in between.
struct RecordelSyncClient::Changes {
  std::vector<std::int64_t> downloadedPIDs;
  std::vector<std::string> deletions;  // recording URIs
  // Holds downloads with a nonzero PID whose destination resolves to an existing file and for
  // which no recording was found; applyChanges dereferences the destination path on the strength
  // of that.
  std::vector<FKAssetRef> insertions;
  std::map<std::int64_t, std::string> labels;
  std::map<std::int64_t, Dictionary> inserts;
  // Decides whether the synced revision and anchor are stored and the command files removed.
  bool transfersSucceeded = false;
  // Empty when no anchor was reconciled, in which case the stored anchor is left alone.
  std::string anchor;
};

RecordelSyncClient::RecordelSyncClient() : RecordelSyncClient(Environment{}) {}

// A random source supplied in the environment is used as given; the default below is installed
// only when there is none.
RecordelSyncClient::RecordelSyncClient(Environment environment)
    : environment_(std::move(environment)),
      recordingsModelQueue_(platform::dispatch::Queue::serial("com.orvek.RecordelSyncClient.recordingsModelQueue")) {
  if (!environment_.random) {
    environment_.random = [] {
      auto bytes = platform::crypto::randomBytes(8);
      std::pair<std::uint32_t, std::uint32_t> out{0, 0};
      // If the random bytes cannot be had, the pair stays 0, 0, which newPID rejects and asks
      // again.
      if (bytes.ok() && bytes->size() == 8) {
        // The bytes are packed with the first as the highest: 01 02 03 04 becomes 0x01020304.
        for (int i = 0; i < 4; ++i) out.first = (out.first << 8) | (*bytes)[static_cast<std::size_t>(i)];
        for (int i = 4; i < 8; ++i) out.second = (out.second << 8) | (*bytes)[static_cast<std::size_t>(i)];
      }
      return out;
    };
  }
}

// A queued applyChanges holds a plain pointer to this object, so the queue is drained before
// anything is torn down. The model is then released on the queue where it was used.
RecordelSyncClient::~RecordelSyncClient() {
  waitUntilIdle();
  recordingsModelQueue_->sync([this] { model_.reset(); });
}

// The queue is serial, so an empty block that waits its turn returns after the work queued before
// it has finished, including a pending applyChanges.
void RecordelSyncClient::waitUntilIdle() {
  recordingsModelQueue_->sync([] {});
}

// Runs the work on the model queue and waits for it. The result says only that the work ran, not
// that its store calls succeeded; when the store fails to open or reload, the work is skipped and
// the caller's variables keep their initial values.
bool RecordelSyncClient::onModel(const std::function<void(RCSavedRecordingsModel&)>& work) {
  bool ran = false;
  recordingsModelQueue_->sync([&] {
    // The store is opened on first use. A failed open leaves model_ empty, so the next call tries
    // again; later calls reload it so that the work sees the current contents.
    if (!model_) {
      auto opened = RCSavedRecordingsModel::open(RCSyncFolders::absolutePathToRecordingsDestinationFolder());
      if (!opened.ok()) {
        failure("The voice-memo store does not open: " + opened.error().description());
        return;
      }
      model_ = std::move(*opened);
    } else if (auto reloaded = model_->reload(); !reloaded) {
      failure("The voice-memo store does not read: " + reloaded.error().description());
      return;
    }
    work(*model_);
    ran = true;
  });
  return ran;
}

// Zero means "no PID" throughout this client, so it is drawn again rather than returned.
std::int64_t RecordelSyncClient::newPID() {
  for (;;) {
    const auto [high, low] = environment_.random();
    // The high half is widened before the shift so that its bits are not lost: high 1 and low 2
    // give 4294967298. A high half with its top bit set gives a negative PID, so tests elsewhere
    // compare with 0 rather than ask for a positive value.
    const auto pid = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    if (pid != 0) return pid;
  }
}

std::vector<std::string> RecordelSyncClient::supportedDataclasses() { return {kRCSyncDataclass}; }

// Answers "0" both when a reset is forced and when no anchor can be read, so a device without
// stored sync state looks the same as one being reset.
std::string RecordelSyncClient::currentSyncAnchor() {
  if (platform::voicememos::RCSetting("RCTestResetSyncsAlwaysResetSync")) {
    progress("[sync-anchor] DEBUG: Forcing reset sync (RCTestResetSyncsAlwaysResetSync default is set)");
    return "0";
  }
  // Unlike the setting above, this one takes effect only while the marker file exists too.
  if (platform::voicememos::RCSetting("RCTestResetSyncs") && platform::files::fileExists(platform::files::devicePath(kRCTestResetSyncsFile))) {
    progress(std::string("[sync-anchor] DEBUG: Forcing reset sync ('") + kRCTestResetSyncsFile + "' exists)");
    return "0";
  }
  std::string anchor = "0";
  onModel([&](RCSavedRecordingsModel& model) {
    if (auto stored = model.valueForDatabaseProperty(kRCSyncAnchorProperty)) anchor = *stored;
  });
  progress("[sync-anchor] Returning sync anchor: " + anchor);
  return anchor;
}

// During a sync, downloaded files lie in the recordings folder before the store knows them, and
// recovery could take them for orphans. It is turned on again at the end of a successful
// applyChanges.
void RecordelSyncClient::disableOrphanRecovery() {
  progress("[Orphan-Handling] Disabling orphan recovery temporarily");
  onModel([](RCSavedRecordingsModel& model) {
    if (auto off = model.setOrphanHandlingEnabled(false); !off) failure("[Orphan-Handling] " + off.error().description());
  });
}

// Takes the model directly because applyChanges calls it while already on the model queue. The
// recovery pass runs only if enabling succeeded.
void RecordelSyncClient::enableAndPerformOrphanRecovery(RCSavedRecordingsModel& model) {
  progress("[Orphan-Handling] Enabling orphan recovery and kicking of recovery pass");
  if (auto on = model.setOrphanHandlingEnabled(true); !on) failure("[Orphan-Handling] " + on.error().description());
  else if (auto recovered = model.performOrphanRecovery(); !recovered) failure("[Orphan-Handling] " + recovered.error().description());
}

// Starts a session: the collections are emptied first so that nothing from an earlier sync is
// applied in this one, and orphan recovery is off before the manifest is made. The host's anchor
// is only logged. If the manifest fails, it returns false without gathering any URIs.
bool RecordelSyncClient::prepareForSyncWithHostAnchor(const std::string& hostAnchor) {
  progress("[sync-prepare] prepareForSyncWithHostAnchor, host anchor: " + hostAnchor);
  pendingAssets_.clear();
  reconciledInsertOperationInfoBySorraPID_.clear();
  reconciledUpdatedLabelsBySorraPID_.clear();
  reconciledClientPIDsToDelete_.clear();
  resetSyncClientPIDsToDelete_.clear();
  downloadedAssets_.clear();
  preparedCompositionURIs_.clear();
  reconciledAnchor_.clear();
  RCSyncFolders::createResourceFoldersIfNecessary();
  disableOrphanRecovery();
  if (!generateAssetManifestPlist()) return false;
  // The exportable audio of each changed memo is its own file, whole on disk as the store
  // keeps it; the session only holds the memo's URI until the sync ends.
  onModel([&](RCSavedRecordingsModel& model) {
    // Without a stored revision the query starts from 0.
    const std::int64_t revision = RCPersistentIDValue(model.valueForDatabaseProperty(kRCLastSyncedRevisionProperty).value_or("0"));
    for (const auto& r : model.recordingsChangedSinceEntityRevision(revision)) preparedCompositionURIs_.push_back(r.URIRepresentation);
  });
  return true;
}

// Builds a dictionary keyed by file name with each recording's PID, name and change flag, for
// example "a.m4a" with pid 42 and hasChanges false. Building it also updates the store: recordings
// without a PID get one, and changed recordings lose their synced mark.
bool RecordelSyncClient::generateAssetManifestPlist() {
  const fs::path path = RCSyncFolders::absolutePathToLocalAssetManifest();
  // Before the first unlock after boot this returns true with neither the store nor the file
  // touched, so the sync goes on without a new manifest.
  if (isRestrictedByFileProtectionFromWriting()) {
    progress("[gen-manifest] WARNING: Attempt to save asset manifest prevented by data protection\n\n");
    return true;
  }
  Dictionary manifest;
  bool stored = false;
  onModel([&](RCSavedRecordingsModel& model) {
    // A failing store call ends the block with its status; stored then stays false and no manifest
    // is written.
    auto done = model.performBlockAndWait([&]() -> platform::Status {
      const std::int64_t revision = RCPersistentIDValue(model.valueForDatabaseProperty(kRCLastSyncedRevisionProperty).value_or("0"));
      std::set<std::int64_t> changed;
      for (const auto& r : model.recordingsChangedSinceEntityRevision(revision)) {
        changed.insert(r.SorraPersistentID);
        // Clearing the mark protects local edits: on a reset sync, reconcileSync picks only synced
        // recordings for deletion.
        if (auto s = model.setSynced(r.URIRepresentation, false); !s) return s;
      }
      // A copy is walked here, since PIDs are assigned to the recordings inside the loop.
      const auto recordings = model.recordings();
      for (const auto& r : recordings) {
        std::int64_t pid = r.SorraPersistentID;
        bool hasChanges = changed.count(pid) != 0;
        // A recording without a PID is new to the computer, so it is reported as changed whatever
        // the revision query said. The new PID is stored as well as listed, so that later commands
        // naming it find the recording.
        if (pid == 0) {
          pid = newPID();
          if (auto s = model.setSorraPersistentID(r.URIRepresentation, pid); !s) return s;
          hasChanges = true;
        }
        manifest.set(r.path.filename().string(),
                     Value(Dictionary{{"pid", Value(pid)}, {"name", Value(r.titleDisallowingEmptyString())}, {"hasChanges", Value(hasChanges)}}));
      }
      return platform::ok();
    });
    if (!done) failure("[gen-manifest] The store was not updated for the manifest: " + done.error().description());
    stored = done.ok();
  });
  // False here covers both a store that did not open or reload and a block that failed.
  if (!stored) return false;
  progress("[gen-manifest] Writing asset manifest: \n\n" + Value(manifest).description() + "\n\n" + path.string());
  auto bytes = platform::plist::encode(Value(manifest), platform::plist::Format::Xml);
  if (!bytes.ok()) {
    failure("[gen-manifest] The asset manifest was not serialised: " + bytes.error().description());
    return false;
  }
  // The atomic write keeps a reader from seeing half a manifest, and the protection class matches
  // the unlock check at the top.
  if (auto written = platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::CompleteUntilFirstUserAuthentication);
      !written) {
    failure("[gen-manifest] The asset manifest was not written: " + written.error().description());
    return false;
  }
  return true;
}

// Turns the command files into session state without editing any recording. A reset marks deletion
// candidates first, then the commands are processed, and the downloads they queued are taken out
// of the delete sets last.
bool RecordelSyncClient::reconcileSync(std::uint32_t syncType, const std::string& newAnchor) {
  progress("[sync-reconcile] sync type: " + std::to_string(syncType) + ", reconciled anchor: " + newAnchor);
  // On a reset the computer's list is the measure: synced recordings are marked for deletion and
  // those it sends again are unmarked below. Unsynced recordings are left out, so a memo that
  // never reached the computer survives.
  if (syncType == kRCResetSyncType) {
    resetSyncClientPIDsToDelete_.clear();
    onModel([&](RCSavedRecordingsModel& model) {
      for (const auto& r : model.recordings())
        if (r.synced) resetSyncClientPIDsToDelete_.insert(r.SorraPersistentID);
    });
    progress("[sync-reconcile] marked recordings with PIDs: " + setText(resetSyncClientPIDsToDelete_));
  }
  for (const auto& file : RCSyncFolders::absolutePathsToSorraSyncCommandPlists()) {
    // An unreadable file leaves this null, so it ends at the missing-operations check and the
    // remaining files are still processed.
    Value root;
    if (auto bytes = platform::files::readFile(file); bytes.ok()) {
      if (auto decoded = platform::plist::decode(*bytes); decoded.ok()) root = std::move(*decoded);
      else failure("[sync-reconcile] Unreadable command file " + file.filename().string() + ": " + decoded.error().description());
    } else {
      failure("[sync-reconcile] Unreadable command file " + file.filename().string() + ": " + bytes.error().description());
    }
    const Value& operations = root["operations"];
    const auto* list = operations.asArray();
    if (!list) {
      failure("[sync-reconcile] No operations or invalid operation: " + operations.description());
      continue;
    }
    progress("[sync-reconcile] Processing operations: " + operations.description());
    for (const auto& element : *list) {
      if (const auto* command = element.asDictionary()) updateReconciledOperationsByProcessingSyncOperation(*command);
      else failure("[sync-reconcile] Invalid operation: " + element.description() + " (" + className(element) + ")");
    }
  }
  // An identifier both sent and asked for goes last, its upload before its download.
  std::vector<FKAssetRef> pairs;
  // The loop walks a copy because it erases from the real list. With upload 1, download 2 and
  // download 1 pending, the first pass takes out both entries for 1, and the result is download 2,
  // upload 1, download 1.
  for (const auto& asset : std::vector<FKAssetRef>(pendingAssets_)) {
    if (asset->isDownload()) continue;
    auto download = std::find_if(pendingAssets_.begin(), pendingAssets_.end(),
                                 [&](const FKAssetRef& a) { return a->isDownload() && a->identifier() == asset->identifier(); });
    if (download == pendingAssets_.end()) continue;
    // The reference is copied out before the erase, which invalidates the iterator.
    FKAssetRef down = *download;
    pendingAssets_.erase(std::remove(pendingAssets_.begin(), pendingAssets_.end(), down), pendingAssets_.end());
    pendingAssets_.erase(std::remove(pendingAssets_.begin(), pendingAssets_.end(), asset), pendingAssets_.end());
    pairs.push_back(asset);
    pairs.push_back(down);
  }
  pendingAssets_.insert(pendingAssets_.end(), pairs.begin(), pairs.end());
  // A queued download overrides a deletion: if the commands both delete and insert PID 7, then 7
  // leaves the delete sets here and the local recording is kept.
  for (const auto& asset : pendingAssets_) {
    if (!asset->isDownload()) continue;
    resetSyncClientPIDsToDelete_.erase(RCAssetSorraPersistentID(*asset));
    reconciledClientPIDsToDelete_.erase(RCAssetSorraPersistentID(*asset));
  }
  progress("[sync-reconcile] reconcile comlete: _pendingAssets = " + assetsText(pendingAssets_));
  progress("[sync-reconcile] reconcile comlete: _reconciledClientPIDsToDelete = " + setText(reconciledClientPIDsToDelete_));
  // The anchor (and the synced revision) are stored with the applied changes, once the
  // transfers have ended well: a sync that fails must not make its changes look synced.
  reconciledAnchor_ = newAnchor;
  return true;
}

// Handles one command, made of an operation name, a PID and, for inserts and updates, an item with
// a title or name. It only queues transfers and notes deletions and labels; the store is changed
// later by applyChanges.
void RecordelSyncClient::updateReconciledOperationsByProcessingSyncOperation(const Dictionary& command) {
  const Value& operation = command.get("operation");
  const auto* type = operation.asString();
  if (!type) {
    failure("[sync-process-command] Invalid operation type: " + operation.description() + " (" + className(operation) + ")");
    return;
  }
  // The PID is checked before the operation is looked at, because 0 marks recordings that have
  // none and could not single one out.
  const std::int64_t pid = RCPersistentIDValue(command.get("pid"));
  if (pid == 0) {
    failure("[sync-process-command] Invalid pid: 0 (" + std::string(className(command.get("pid"))) + ") for operation " +
            Value(command).description());
    return;
  }
  const std::string identifier = pidText(pid);
  if (*type == "insert_track") {
    const Value& found = itemTitle(command);
    // A title of the wrong type is treated like a missing one and becomes "Voice Memo".
    const std::string title = found.asString() ? *found.asString() : kDefaultTitle;
    // Only downloads count as duplicates here; an upload with the same identifier may stand beside
    // this one and is ordered by reconcileSync. A repeated insert returns before the maps are
    // touched, so the first command's details remain.
    const bool queued = std::any_of(pendingAssets_.begin(), pendingAssets_.end(),
                                    [&](const FKAssetRef& a) { return a->isDownload() && a->identifier() == identifier; });
    if (queued) {
      progress("[sync-process-command] Ignoring download request for already-enqueued asset with identifier: " + identifier);
      return;
    }
    progress("[sync-process-command] Downloading asset with identifier: " + identifier);
    if (auto asset = FKAsset::downloadAssetWithIdentifier(identifier, kRCSyncDataclass, title)) pendingAssets_.push_back(asset);
    // The whole command is kept for its item's date_created, which the date functions read when
    // the file is inserted.
    reconciledInsertOperationInfoBySorraPID_[pid] = command;
    // The label is also applied if a recording with this PID already exists, so an insert can
    // rename it.
    reconciledUpdatedLabelsBySorraPID_[pid] = title;
  } else if (*type == "update_track") {
    const Value& found = itemTitle(command);
    // An update without a title or name asks for nothing this client applies.
    if (found.isNull()) return;
    if (const auto* title = found.asString()) {
      reconciledUpdatedLabelsBySorraPID_[pid] = *title;
      progress("[sync-process-command] Got update command for asset with identifier: " + identifier + " to change name to " + *title);
    }
  } else if (*type == "delete_track") {
    // The deletion is only noted; it falls away if a download for the same PID is queued or
    // reported.
    reconciledClientPIDsToDelete_.insert(pid);
  } else if (*type == "upload_track") {
    // An upload request for a PID the store does not know is passed over.
    onModel([&](RCSavedRecordingsModel& model) {
      auto recording = model.recordingWithSorraPersistentID(pid);
      if (!recording) return;
      const bool queued = std::any_of(pendingAssets_.begin(), pendingAssets_.end(),
                                      [&](const FKAssetRef& a) { return !a->isDownload() && a->identifier() == identifier; });
      if (queued) {
        progress("[sync-process-command] Ignoring upload request for already-enqueued asset with identifier: " + identifier);
        return;
      }
      std::string title = recording->titleDisallowingEmptyString();
      if (title.empty()) title = kDefaultTitle;
      std::string source = recording->path.string();
      const std::string root = RCSyncFolders::absolutePathToFerriskRootFolder().string();
      // The source is given relative to the root folder: with root "/r", "/r/Recordings/a.m4a"
      // becomes "/Recordings/a.m4a". A path that does not contain the root is passed whole.
      if (const auto at = source.find(root); at != std::string::npos) source = source.substr(at + root.size());
      progress("[sync-process-command] Uploading asset '" + title + "' (identifier " + identifier + ") with path: " + source);
      if (auto asset = FKAsset::uploadAssetWithIdentifier(identifier, kRCSyncDataclass, source, title)) {
        pendingAssets_.push_back(asset);
        // The upload sends the device's own title, so a label noted earlier for this PID must not
        // overwrite it afterwards. An update command processed later can still add a new one.
        reconciledUpdatedLabelsBySorraPID_.erase(pid);
      }
    });
  } else {
    progress("[sync-process-command] Unhandled operation type: " + *type);
  }
}

// Adds a restore for recordings flagged by reconcileRestore and returns the whole list. The flag
// is stored in the database, so restores not yet finished are offered again in a later session.
std::vector<FKAssetRef> RecordelSyncClient::outstandingAssetTransfers() {
  progress("[outstanding] outstandingAssetTransfers, pending assets: " + assetsText(pendingAssets_));
  onModel([&](RCSavedRecordingsModel& model) {
    for (const auto& r : model.recordings()) {
      // The PID serves as the asset's identifier, so a recording without one cannot be asked for.
      if (!r.pendingRestore || r.SorraPersistentID == 0) continue;
      const std::string identifier = pidText(r.SorraPersistentID);
      // A restore already pending is listed once, however often the host asks.
      if (std::any_of(pendingAssets_.begin(), pendingAssets_.end(),
                      [&](const FKAssetRef& a) { return a->isRestore() && a->identifier() == identifier; }))
        continue;
      progress("[outstanding] Restoring asset with identifier: " + identifier);
      if (auto asset = FKAsset::restoreAssetWithIdentifier(identifier, kRCSyncDataclass, "", r.path.string(), r.titleDisallowingEmptyString()))
        pendingAssets_.push_back(asset);
    }
  });
  return pendingAssets_;
}

// Takes the host's report on one asset. A finished transfer leaves the pending list; a failed one
// stays there, which holds back the work in syncEndedWithSuccess, unless it is a restore that
// cannot be recovered.
void RecordelSyncClient::assetTransfer(const FKAssetRef& asset, bool succeeded, const std::optional<platform::Error>& error) {
  if (!asset) return;
  progress("[transfer-one-done] assetTransfer, asset = " + asset->description() + ", succeeded = " + (succeeded ? "1" : "0"));
  const std::int64_t pid = RCAssetSorraPersistentID(*asset);
  auto drop = [&] { pendingAssets_.erase(std::remove(pendingAssets_.begin(), pendingAssets_.end(), asset), pendingAssets_.end()); };
  // This applies to failed downloads too: the computer still has the memo, so the local copy must
  // not be deleted because a transfer broke off.
  if (asset->isDownload()) {
    resetSyncClientPIDsToDelete_.erase(pid);
    reconciledClientPIDsToDelete_.erase(pid);
  }
  std::optional<platform::Error> why = error;
  if (succeeded && asset->isDownload()) {
    // Either path may be refused. The transfer then counts as failed and falls through to the
    // error handling at the end, where code 7 leaves a restore pending.
    const auto source = RCAssetAbsoluteDownloadSourcePath(*asset);
    const auto destination = RCAssetAbsoluteDownloadDestinationPath(*asset);
    if (!source || !destination) {
      // The computer named a file outside the recordings' own folders.
      succeeded = false;
      why = platform::Error::withDescription(platform::mediasync::kFKErrorDomain, 7, "The asset's path is not a recording's file: " + asset->path());
    } else {
      // When both paths are the same the file already lies where it belongs and there is nothing
      // to move.
      if (*source != *destination) {
        progress("[transfer-one-done] Moving asset from " + source->string() + " to " + destination->string());
        std::error_code ec;
        fs::rename(*source, *destination, ec);
        if (ec)
          failure("[transfer-one-done] Unable to move asset from " + source->string() + " to " + destination->string() + ": " + ec.message());
        else (void)platform::files::flushFile(*destination);
      }
      // Clearing the flag stops outstandingAssetTransfers from listing this restore again. The
      // recording is already in the store, so the asset is not added to the downloads to be
      // inserted.
      if (asset->isRestore()) {
        progress("[transfer-one-done] Clearing pending restore for asset: " + asset->description());
        onModel([&](RCSavedRecordingsModel& model) {
          if (auto r = model.recordingWithSorraPersistentID(pid)) (void)model.setPendingRestore(r->URIRepresentation, false);
        });
      } else {
        progress("[transfer-one-done] Downloaded asset: " + asset->description() + " (label='" + RCAssetRecordingLabel(*asset) +
                 "', assetID=" + asset->identifier() + ", path=" + destination->string() + ")");
        // The host may report the same asset twice; one entry keeps it from being inserted twice.
        if (std::find(downloadedAssets_.begin(), downloadedAssets_.end(), asset) == downloadedAssets_.end()) downloadedAssets_.push_back(asset);
      }
      progress("[transfer-one-done] Removing downloaded asset: " + asset->description());
      drop();
      return;
    }
  }
  // Successful downloads have returned above, so this branch handles uploads.
  if (succeeded) {
    onModel([&](RCSavedRecordingsModel& model) { model.saveIfNecessary(); });
    progress("[transfer-one-done] Removing uploaded asset: " + asset->description());
    drop();
    return;
  }
  failure("[transfer-one-done] Asset transfer for " + asset->description() + " failed: " + (why ? why->description() : std::string("(null)")));
  // The recording's audio cannot come back, so its entry is deleted as well. Code 5 is not among
  // the recoverable ones and leads here; code 4 is, and leaves the recording flagged for another
  // attempt.
  if (asset->isRestore() && !isRecoverable(why)) {
    failure("[transfer-one-done] Removing asset for unrecoverable failure: " + asset->description());
    drop();
    onModel([&](RCSavedRecordingsModel& model) {
      auto r = model.recordingWithSorraPersistentID(pid);
      failure("[transfer-one-done] Removing recording for unrecoverable failure: " + (r ? r->URIRepresentation : std::string("(null)")));
      if (r) (void)model.deleteRecordingNow(r->URIRepresentation);
    });
  }
}

void RecordelSyncClient::removeCommandFiles(const char* phase) {
  for (const auto& file : RCSyncFolders::absolutePathsToSorraSyncCommandPlists()) {
    progress(std::string("[") + phase + "] Removing sync plist at " + file.string());
    std::error_code ec;
    // The remove call returns false without an error when the file was already gone, so both
    // results are tested and the message has its own wording for that case.
    if (!fs::remove(file, ec) || ec)
      failure(std::string("[") + phase + "] Unable to remove sync plist at " + file.string() + ": " + (ec ? ec.message() : "not removed"));
  }
}

// Closes the transfer phase and queues the apply step. After a failure, labels, insert details and
// reset deletions are dropped, since the computer's list did not arrive whole, but finished
// downloads and explicit delete commands are still applied.
void RecordelSyncClient::assetTransferEndedWithSuccess(bool success) {
  progress(std::string("[transfer-all-done] assetTransferEndedWithSuccess, success: ") + (success ? "1" : "0"));
  if (!success) {
    failure("[transfer-all-done] Asset transfer failed.");
    pendingAssets_.clear();
    resetSyncClientPIDsToDelete_.clear();
    reconciledInsertOperationInfoBySorraPID_.clear();
    reconciledUpdatedLabelsBySorraPID_.clear();
  }
  // The command files go once the changes they brought are committed (the apply phase),
  // so that a sync cut short before then reads them again.
  onModel([&](RCSavedRecordingsModel& model) {
    // The sets may be cleared right after this call because it copies them into a Changes object
    // before queueing the apply step. The success flag travels along, so a failed sync stores
    // neither revision nor anchor.
    onQueueProcessSyncManifest(model, success);
    reconciledClientPIDsToDelete_.clear();
    reconciledInsertOperationInfoBySorraPID_.clear();
    reconciledUpdatedLabelsBySorraPID_.clear();
    downloadedAssets_.clear();
  });
}

// Covers a sync that ends with deletions or labels still held, such as one with no files to
// transfer. After assetTransferEndedWithSuccess the command deletions and labels are empty; reset
// deletions may remain, but recordings already deleted are no longer found.
void RecordelSyncClient::syncEndedWithSuccess(bool success) {
  progress(std::string("[sync-complete] syncEndedWithSuccess, success: ") + (success ? "1" : "0"));
  if (success && pendingAssets_.empty() &&
      (!reconciledClientPIDsToDelete_.empty() || !resetSyncClientPIDsToDelete_.empty() || !reconciledUpdatedLabelsBySorraPID_.empty()))
    onModel([&](RCSavedRecordingsModel& model) { onQueueProcessSyncManifest(model, success); });
  preparedCompositionURIs_.clear();
}

// Works out what the sync should change and queues it for applyChanges. It must run on the model
// queue, and it settles shared PIDs first because the lookups below find recordings by PID.
void RecordelSyncClient::onQueueProcessSyncManifest(RCSavedRecordingsModel& model, bool transfersSucceeded) {
  // Of memos that share a PID only the one the lookup gives keeps it. A duplicate that has
  // audio of its own is a memo of the user's: it loses the PID (the next manifest gives it
  // one) rather than being deleted; one without audio goes.
  for (const auto& r : std::vector<RCSavedRecording>(model.recordings())) {
    // Recordings without a PID all hold 0, which makes them unassigned rather than duplicates. The
    // loop walks a copy, since both outcomes change the store.
    if (r.SorraPersistentID == 0) continue;
    auto kept = model.recordingWithSorraPersistentID(r.SorraPersistentID);
    if (!kept || kept->URIRepresentation == r.URIRepresentation) continue;
    if (platform::files::fileExists(r.path) && sizeOf(r.path) > 0) {
      progress("[apply-changes] Duplicate PID " + pidText(r.SorraPersistentID) + ": clearing it on " + r.URIRepresentation);
      (void)model.setSorraPersistentID(r.URIRepresentation, 0);
    } else {
      (void)model.deleteRecordingNow(r.URIRepresentation);
    }
  }
  const std::string prefix = "[apply-changes] _onQueueProcessSyncManifest: ";
  progress("[apply-changes] _onQueueProcessSyncManifest: Determining Changes");
  progress("[apply-changes] " + kSeparator);
  progress(prefix + "_downloadedAssets = " + assetsText(downloadedAssets_));
  progress(prefix + "_resetSyncClientPIDsToDelete = " + setText(resetSyncClientPIDsToDelete_));
  progress(prefix + "_reconciledClientPIDsToDelete = " + setText(reconciledClientPIDsToDelete_));
  progress(prefix + "_reconciledInsertOperationInfoBySorraPID = " + std::to_string(reconciledInsertOperationInfoBySorraPID_.size()) + " commands");
  progress(prefix + "_reconciledUpdatedLabelsBySorraPID = " + std::to_string(reconciledUpdatedLabelsBySorraPID_.size()) + " labels");

  // Shared ownership keeps the snapshot alive until the queued block has run, after this function
  // has returned.
  auto changes = std::make_shared<Changes>();
  for (const auto& asset : downloadedAssets_) {
    const std::string label = RCAssetRecordingLabel(*asset);
    const auto destination = RCAssetAbsoluteDownloadDestinationPath(*asset);
    const std::string where = destination ? destination->string() : asset->path();
    progress("[apply-changes] Processing download[" + label + "]: Looking for memo at path: " + where);
    const std::int64_t pid = RCAssetSorraPersistentID(*asset);
    // Noted for every download, inserted or not: a recording that already has this PID is marked
    // as synced too. New ones are not found at that step and are marked after their insertion.
    changes->downloadedPIDs.push_back(pid);
    const bool exists = destination && platform::files::fileExists(*destination);
    const bool used = destination && model.hasExistingRecordingForAudioFile(*destination);
    if (exists && !used) {
      // Without a PID the file cannot be matched to a recording, so it is not inserted.
      if (pid == 0) continue;
      auto existing = model.recordingWithSorraPersistentID(pid);
      if (!existing) {
        progress("[apply-changes] Processing download[" + label + "]: Preparing to add asset " + asset->description() + " => " +
                 destination->filename().string());
        changes->insertions.push_back(asset);
      } else if (!existing->path.empty() && platform::files::fileExists(existing->path)) {
        progress("[apply-changes] Processing download[" + label + "]: Deleting asset we didn't need => " + asset->description() +
                 " has recording (" + pidText(pid) + ") with existing recording: " + existing->path.filename().string());
        // The file removed here is the surplus download, not a recording's audio: the check above
        // established that no recording uses this path.
        std::error_code ec;
        fs::remove(*destination, ec);
      }
    } else if (!exists) {
      progress("[apply-changes] Processing download[" + label + "]: No memo at path: " + where);
    } else {
      progress("[apply-changes] Processing download[" + label + "]: Already have memo at path: " + where);
    }
  }
  // PIDs become recording URIs here. One that is in both delete sets is listed twice, which
  // applyChanges tolerates by looking up each URI before deleting.
  for (auto pid : reconciledClientPIDsToDelete_)
    if (auto r = model.recordingWithSorraPersistentID(pid)) {
      progress("[apply-changes] Preparing to delete memo (command) with Sorra persistent ID: " + pidText(pid));
      changes->deletions.push_back(r->URIRepresentation);
    }
  for (auto pid : resetSyncClientPIDsToDelete_)
    if (auto r = model.recordingWithSorraPersistentID(pid)) {
      progress("[apply-changes] Preparing to delete memo (reset) with Sorra persistent ID: " + pidText(pid));
      changes->deletions.push_back(r->URIRepresentation);
    }
  changes->labels = reconciledUpdatedLabelsBySorraPID_;
  changes->inserts = reconciledInsertOperationInfoBySorraPID_;
  changes->transfersSucceeded = transfersSucceeded;
  changes->anchor = reconciledAnchor_;
  // The block waits behind the one now running on the serial queue, so the caller can finish
  // clearing its sets first, and the destructor waits for it.
  recordingsModelQueue_->async([this, changes] { applyChanges(changes); });
}

// Tries the file name, then the insert command's date, then the current time, so a date is found
// for any asset.
Date RecordelSyncClient::displayedCreationDateForInsertingAsset(const FKAsset& asset, const std::map<std::int64_t, Dictionary>& inserts) const {
  // A standard recording file name ("20261231 051500.m4a") holds its local date.
  if (auto destination = RCAssetAbsoluteDownloadDestinationPath(asset)) {
    // Zeroed because strptime fills in only the fields its format names.
    std::tm tm{};
    const std::string stem = destination->stem().string();
    // Fifteen characters are eight for the date, a space and six for the time; anything after them
    // in the name is ignored.
    if (stem.size() >= 15 && strptime(stem.substr(0, 15).c_str(), "%Y%m%d %H%M%S", &tm)) {
      // A value of -1 lets mktime work out whether daylight saving time applied on that date.
      // Leaving 0 would shift summer recordings by an hour where the clocks change.
      tm.tm_isdst = -1;
      return Date::fromUnixTime(static_cast<double>(std::mktime(&tm)));
    }
  }
  if (auto date = itemDateCreated(inserts, RCAssetSorraPersistentID(asset))) return *date;
  return Date::now();
}

// The order is the reverse of the creation date's: the command's date comes first. A file named
// for 31 December with a command date of 1 January is created on the 31st and modified on the 1st.
Date RecordelSyncClient::modificationDateForInsertingAsset(const FKAsset& asset, const std::map<std::int64_t, Dictionary>& inserts) const {
  if (auto date = itemDateCreated(inserts, RCAssetSorraPersistentID(asset))) return *date;
  return displayedCreationDateForInsertingAsset(asset, inserts);
}

// Applies one snapshot on the model queue, so it uses the model directly instead of going through
// onModel. The database edits share one block; command files, search index and waveforms are
// touched only after it succeeds, since those steps could not be taken back with it.
void RecordelSyncClient::applyChanges(const std::shared_ptr<Changes>& changes) {
  if (!model_) return;
  auto& model = *model_;
  progress("[apply-changes] _onQueueProcessSyncManifest: Applying Changes");
  progress("[apply-changes] " + kSeparator);
  std::vector<std::string> indexed, removed;
  auto applied = model.performBlockAndWait([&]() -> platform::Status {
    // This only decides whether the revision is mentioned in the log; the revision is stored
    // whenever the transfers succeeded.
    bool changed = false;
    for (auto pid : changes->downloadedPIDs) {
      auto r = model.recordingWithSorraPersistentID(pid);
      progress("[apply-changes] Marking as synced: " + (r ? r->URIRepresentation : std::string("(null)")));
      if (r)
        if (auto s = model.setSynced(r->URIRepresentation, true); !s) return s;
      changed = true;
    }
    if (!changes->deletions.empty()) changed = true;
    for (const auto& uri : changes->deletions) {
      // The same URI can be listed twice, and a second delete of a missing recording could
      // otherwise fail the whole block.
      if (!model.recordingWithURIRepresentation(uri)) continue;
      progress("[apply-changes] Deleting from database: " + uri);
      if (auto s = model.deleteRecordingNow(uri); !s) return s;
      removed.push_back(uri);
    }
    if (!changes->insertions.empty()) changed = true;
    for (const auto& asset : changes->insertions) {
      const std::string label = RCAssetRecordingLabel(*asset);
      const std::int64_t pid = RCAssetSorraPersistentID(*asset);
      // The dereference relies on insertions holding only assets whose destination was resolved
      // earlier.
      const fs::path file = *RCAssetAbsoluteDownloadDestinationPath(*asset);
      const Date created = displayedCreationDateForInsertingAsset(*asset, changes->inserts);
      const Date modified = modificationDateForInsertingAsset(*asset, changes->inserts);
      auto audio = platform::voicememos::RCDecodeAudioFile(file);
      // Decoding supplies the duration and shows that the file really is audio. A file that fails
      // is skipped with no error, so one bad download does not undo the rest of the sync.
      if (!audio.ok()) {
        progress("[apply-changes] Not inserting " + file.filename().string() + ", which holds no audio: " + audio.error().description());
        continue;
      }
      // A label the title check refuses is replaced by an empty title, so that it cannot block the
      // insertion.
      const std::string title = platform::voicememos::RCValidateTitle(label) ? label : std::string();
      auto inserted = model.insertFinishedFile(file, title, created.unixTime(), audio->duration());
      if (!inserted.ok()) return inserted.error();
      platform::files::testing::killPoint("noctavel:apply:inserted");
      struct timespec times[2];
      // The first entry is the access time and the second the modification time. Both are cut to
      // whole seconds, and a failure to set them is only logged.
      times[0].tv_sec = static_cast<time_t>(created.unixTime());
      times[0].tv_nsec = 0;
      times[1].tv_sec = static_cast<time_t>(modified.unixTime());
      times[1].tv_nsec = 0;
      if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        progress("[apply-changes] Error attempting to set attributes at " + file.filename().string() + " to " + created.iso8601() + ", " +
                 modified.iso8601());
      if (pid != 0)
        if (auto s = model.setSorraPersistentID(inserted->URIRepresentation, pid); !s) return s;
      progress("[apply-changes] Inserted asset into database as: " + inserted->URIRepresentation);
      progress("[apply-changes] Marking as synced: " + inserted->URIRepresentation);
      // The memo came from the computer, so it starts out synced; a later reset that does not send
      // it again may then remove it.
      if (auto s = model.setSynced(inserted->URIRepresentation, true); !s) return s;
      indexed.push_back(inserted->URIRepresentation);
    }
    if (!changes->labels.empty()) changed = true;
    // Labels follow the insertions and their PIDs so that a memo added a moment ago can be found
    // and named. Labels for unknown PIDs are passed over, and a refused title does not stop the
    // others.
    for (const auto& [pid, title] : changes->labels) {
      auto r = model.recordingWithSorraPersistentID(pid);
      if (!r) continue;
      if (auto s = model.setTitle(r->URIRepresentation, title); !s) {
        progress("[apply-changes] Title of " + pidText(pid) + " not changed: " + s.error().description());
        continue;
      }
      indexed.push_back(r->URIRepresentation);
    }
    if (changes->transfersSucceeded) {
      // The revision is read after the edits above. The next manifest asks for recordings changed
      // since this value, so it must not be stored for a sync whose transfers failed.
      const std::string revision = std::to_string(model.currentEntityRevision());
      if (changed) progress("[sync-reconcile] Writing entityRevision sync anchor as: " + revision);
      if (auto s = model.setValueForDatabaseProperty(revision, kRCLastSyncedRevisionProperty); !s) return s;
      if (!changes->anchor.empty()) {
        progress("[sync-reconcile] Writing sync anchor: " + changes->anchor);
        if (auto s = model.setValueForDatabaseProperty(changes->anchor, kRCSyncAnchorProperty); !s) return s;
      }
    }
    return platform::ok();
  });
  progress("[apply-changes] " + kSeparator);
  lastApplySucceeded_ = applied.ok();
  if (!applied) {
    // Nothing of the sync was kept: its command files and downloads stay for the next one,
    // and orphan handling stays off so that the downloads are not taken for orphans.
    failure("[apply-changes] The sync's changes were not applied: " + applied.error().description());
    return;
  }
  // The files go only after the commit and only for a successful transfer; otherwise the next sync
  // reads the same commands again.
  if (changes->transfersSucceeded) removeCommandFiles("transfer-all-done");
  if (!indexed.empty() || !removed.empty())
    if (auto s = platform::voicememos::RCUpdateSearchMetadata(model, {}, indexed, removed); !s)
      failure("[apply-changes] The search index was not updated: " + s.error().description());
  // Waveforms whose audio is gone.
  std::set<std::string> audio;
  std::vector<fs::path> waveforms;
  std::error_code ec;
  // Directory order is not fixed, so audio names and waveforms are gathered first and compared
  // afterwards. With "a.m4a", "a.waveform" and "b.waveform", only "b.waveform" is removed. If the
  // folder cannot be opened both lists stay empty and nothing is deleted.
  for (const auto& entry : fs::directory_iterator(RCSyncFolders::absolutePathToRecordingsDestinationFolder(), ec)) {
    if (entry.path().extension() == ".waveform") waveforms.push_back(entry.path());
    else if (hasSupportedExtension(entry.path())) audio.insert(entry.path().stem().string());
  }
  std::vector<fs::path> orphaned;
  for (const auto& w : waveforms)
    if (!audio.count(w.stem().string())) orphaned.push_back(w);
  if (!orphaned.empty()) {
    std::string names;
    for (const auto& w : orphaned) names += (names.empty() ? "" : ", ") + w.filename().string();
    progress("[apply-changes] Removing " + std::to_string(orphaned.size()) + " orphaned recording waveforms: " + names);
    for (const auto& w : orphaned) fs::remove(w, ec);
  }
  // Comes last, when the downloads have their recordings and are no longer mistaken for orphans.
  enableAndPerformOrphanRecovery(model);
}

// Finds recordings whose audio is missing or empty and flags them, so that
// outstandingAssetTransfers asks the host for their files.
bool RecordelSyncClient::reconcileRestore() {
  onModel([&](RCSavedRecordingsModel& model) {
    auto done = model.performBlockAndWait([&]() -> platform::Status {
      for (const auto& r : std::vector<RCSavedRecording>(model.recordings())) {
        if (sizeOf(r.path) != 0) continue;
        std::int64_t pid = r.SorraPersistentID;
        // A restore is requested by PID, so a recording without one gets it before being flagged.
        if (pid == 0) {
          pid = newPID();
          progress("[restore-reconcile] Creating pid " + pidText(pid) + " for path " + r.path.string());
          if (auto s = model.setSorraPersistentID(r.URIRepresentation, pid); !s) return s;
        }
        progress("[restore-reconcile] Marking asset which should be at " + r.path.string() + " as needing restore with identifier: " + pidText(pid));
        if (auto s = model.setPendingRestore(r.URIRepresentation, true); !s) return s;
      }
      // The old sync state does not describe the restored device. With both properties gone, the
      // next anchor reads "0" and the change query starts from revision 0.
      if (auto s = model.deleteDatabaseProperty(kRCLastSyncedRevisionProperty); !s) return s;
      return model.deleteDatabaseProperty(kRCSyncAnchorProperty);
    });
    if (!done) failure("[restore-reconcile] The store was not updated: " + done.error().description());
  });
  return true;
}

// Clears the flags that remain, with or without an error, so later syncs do not ask for these
// files again. The search index is reloaded even if the flags could not be cleared.
void RecordelSyncClient::restoreEndedWithError(const std::optional<platform::Error>& error) {
  progress("[restore-complete] restoreEndedWithError, error: " + (error ? error->description() : std::string("(null)")));
  onModel([&](RCSavedRecordingsModel& model) {
    auto done = model.performBlockAndWait([&]() -> platform::Status {
      for (const auto& r : std::vector<RCSavedRecording>(model.recordings()))
        if (r.pendingRestore)
          if (auto s = model.setPendingRestore(r.URIRepresentation, false); !s) return s;
      return platform::ok();
    });
    if (!done) failure("[restore-complete] The store was not updated: " + done.error().description());
    if (auto s = platform::voicememos::RCClearAndReloadSearchMetadata(model); !s)
      failure("[restore-complete] The search index was not reloaded: " + s.error().description());
  });
}

// Accepts a path only if it starts with the recordings folder, stays inside it by its components
// and has a supported extension.
bool RecordelSyncClient::shouldBackgroundRestorePath(const std::string& path) {
  const std::string prefix = "/var/mobile/Media/Recordings/";
  // A string can hold a zero byte where C file functions would stop reading, so the name checked
  // here and the file opened could differ; such paths are refused.
  if (path.rfind(prefix, 0) != 0 || path.find('\0') != std::string::npos) return false;
  // Whole components are compared, so "a..b.m4a" passes while "x/../b.m4a" does not.
  for (const auto& part : fs::path(path.substr(prefix.size())))
    if (part == ".." || part == ".") return false;
  const fs::path p(path);
  if (!hasSupportedExtension(p)) return false;
  // Dropping the first character is valid because the extension check has ensured a dot and at
  // least one character after it.
  progress("[background-restore] shouldBackgroundRestorePath, path: " + path + ", pathExtension: " + p.extension().string().substr(1) + ", (1)");
  return true;
}

// Forgets the pending commands and the stored anchor, so the next sync reports "0". The synced
// revision is kept, so the change query still starts where it did.
void RecordelSyncClient::clearSyncData() {
  progress("[clear-sync-data] clearSyncData");
  removeCommandFiles("clear-sync-data");
  onModel([](RCSavedRecordingsModel& model) {
    progress("[clear-sync-data] Removing sync anchor");
    if (auto s = model.deleteDatabaseProperty(kRCSyncAnchorProperty); !s) failure("[clear-sync-data] " + s.error().description());
  });
}

// Counts the store's recordings and adds up their disk use. Downloads still waiting to be inserted
// add to the size but not to the count.
Dictionary RecordelSyncClient::installedAssetMetrics() {
  std::uint64_t count = 0;
  std::int64_t size = 0;
  onModel([&](RCSavedRecordingsModel& model) {
    for (const auto& r : model.recordings()) {
      size += physicalSizeOfRecording(r);
      ++count;
    }
    for (const auto& asset : downloadedAssets_) {
      // A download that already has a recording was measured in the loop above and would be
      // counted twice.
      if (model.recordingWithSorraPersistentID(RCAssetSorraPersistentID(*asset))) continue;
      auto source = RCAssetAbsoluteDownloadSourcePath(*asset);
      // The file is at its source until assetTransfer moves it and at its destination afterwards,
      // so both places are tried.
      auto path = source && platform::files::fileExists(*source) ? source : RCAssetAbsoluteDownloadDestinationPath(*asset);
      if (path && platform::files::fileExists(*path)) size += platform::mediasync::FKGetPhysicalSizeForLogicalSize(sizeOf(*path));
    }
  });
  return Dictionary{{"_Count", Value(count)}, {"_PhysicalSize", Value(size)}};
}

}  // namespace noctavel
