/*
 * Offers a wrist device the synced album's photo list, serves its photos and videos on request,
 * and reports the outcome to the active paired sync session. Local triggers go through
 * scheduleSync() and coalesce() to evaluate(), which rebuilds the list and then announces it or
 * checks whether the session can complete. Incoming messages go through take() to a handler chosen
 * by message ID. Both paths share lastSync_, lastSyncedUUIDSet_ and assetsRemaining_ without a
 * lock, so work that touches them belongs on syncQueue_.
 */
#include "daemons/photos-sync/daemon/ZPTOLegacySide.h"

#include <chrono>
#include <cmath>

#include "daemons/photos-sync/daemon/ZPTOSupport.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Digest.h"
#include "platform/log/Log.h"

namespace photossync {
namespace {

namespace fs = std::filesystem;
namespace ph = platform::photos;
namespace ps = platform::pairedsync;
using platform::Data;
using platform::Error;
using platform::Uuid;

auto& legacySideLog() { return platform::log::Logger::get("com.orvek.Imagora", "sync"); }

// Both values are in seconds: 1800 is the 30 minutes after which an unanswered dirty bit is sent
// again, 259200 the three days given to one send as its timeout.
constexpr double kDirtyBitResend = 1800;
constexpr double kDirtyBitTimeout = 259200;

// A steady clock, so that setting the wall clock neither shortens nor stretches the intervals in
// coalesce(). Its values mean nothing after a restart, which is why the dirty bit's stored time is
// a Date instead.
double monotonicNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Data legacyUuidData(const Uuid& uuid) { return Data(uuid.bytes().begin(), uuid.bytes().end()); }

}  // namespace

ZPTOLegacySide::ZPTOLegacySide(std::shared_ptr<ph::PHPhotoLibrary> library, std::shared_ptr<ZMSMessageCenter> center,
                               std::shared_ptr<platform::dispatch::Queue> syncQueue,
                               std::shared_ptr<ps::PSYSyncCoordinator> coordinator, fs::path cachesFolder,
                               fs::path stateDirectory)
    : library_(std::move(library)),
      center_(std::move(center)),
      syncQueue_(std::move(syncQueue)),
      coordinator_(std::move(coordinator)),
      cachesFolder_(std::move(cachesFolder)),
      stateDirectory_(std::move(stateDirectory)) {
  // Runs before any work can be queued for this object, so reading the files here cannot overlap a
  // handler.
  loadStateDirectory(stateDirectory_);
}

// The list and its UUID set are cleared before reading, so a missing or undecodable "lastsync"
// leaves no list at all, and the next evaluate() treats the album as changed.
void ZPTOLegacySide::loadStateDirectory(const fs::path& directory) {
  stateDirectory_ = directory;
  lastSync_.reset();
  lastSyncedUUIDSet_.clear();
  state_.readFromDisk(directory);
  if (auto bytes = platform::files::readFile(stateDirectory_ / "lastsync"); bytes.ok()) {
    if (auto list = ZPTOLegacyFullSync::decode(*bytes)) {
      lastSync_ = *list;
      // The set is rebuilt with the list, so photos offered before a restart can still be asked
      // for after it.
      for (const auto& u : list->assetUUIDArray()) lastSyncedUUIDSet_.insert(u);
    }
  }
}

// Unknown message IDs are dropped without an answer. The transaction is created before queuing and
// captured by the block, so it covers the wait on the queue as well as the handler, and the strong
// self keeps the object alive until then.
void ZPTOLegacySide::take(const ZMSIncomingRequest& request) {
  void (ZPTOLegacySide::*method)(const ZMSIncomingRequest&) = nullptr;
  const char* name = nullptr;
  switch (request.messageID) {
    case kZPTOLegacySyncMessageID:
      method = &ZPTOLegacySide::handleSyncRequest, name = "com.orvek.fennild.sync-request";
      break;
    case kZPTOLegacyAssetMessageID:
      method = &ZPTOLegacySide::handleAssetRequest, name = "com.orvek.fennild.asset-request";
      break;
    case kZPTOLegacyDiskFullMessageID:
      method = &ZPTOLegacySide::handleDiskPressure, name = "com.orvek.fennild.disk-pressure";
      break;
    case kZPTOLegacyLumentoVideoMessageID:
      method = &ZPTOLegacySide::handleLumentoVideoRequest, name = "com.orvek.fennild.lumento-video-request";
      break;
    default:
      return;
  }
  auto transaction = platform::launch::createTransaction(name);
  syncQueue_->async([self = shared_from_this(), method, request, transaction] { ((*self).*method)(request); });
}

// Works on the caller's thread: it uses center_ and the request but none of the state that belongs
// to the sync queue.
void ZPTOLegacySide::refuse(const ZMSIncomingRequest& request) {
  switch (request.messageID) {
    case kZPTOLegacySyncMessageID:
      legacySideLog().error("A legacy sync request that does not decode; not answered");
      break;
    case kZPTOLegacyAssetMessageID:
      legacySideLog().error("An asset request that does not decode");
      center_->sendResponse(request, {{}, 2, platform::messaging::RVXMaxMessageTimeout, false, {}});
      break;
    case kZPTOLegacyDiskFullMessageID:
      legacySideLog().error("A disk-full report that does not decode; ignored");
      break;
    case kZPTOLegacyLumentoVideoMessageID: {
      // The refusal is an encoded record with success false, the same answer
      // handleLumentoVideoRequest() gives when it has no video.
      ZPTOLegacyLumentoVideo answer;
      answer.success = false;
      center_->sendResponse(request,
                            {answer.responseData(), 2, platform::messaging::RVXMaxMessageTimeout, false, {}});
      break;
    }
    default:
      break;
  }
}

// weak_from_this() yields nothing until a shared_ptr owns the object, so this cannot move into the
// constructor. The handlers hold a weak pointer because this object owns center_, and a strong one
// would close a cycle.
void ZPTOLegacySide::configureMessageCenter() {
  std::weak_ptr<ZPTOLegacySide> weak = weak_from_this();
  const auto failing = [weak](const char* what) {
    return [weak, what](const Error& error) {
      auto self = weak.lock();
      if (!self) return;
      // A send replaced by a newer one is no failure of the session, so it must return before
      // failSession() is queued.
      if (error.domain() == platform::messaging::kRVXErrorDomain &&
          error.code() == platform::messaging::kRVXErrorSuperseded) {
        legacySideLog().log("Dirty bit replaced (not an error)");
        return;
      }
      legacySideLog().error("%s %s", what, error.description());
      // The handler may be called off the sync queue, while failSession() resets syncTransaction_,
      // which the queue's work also uses.
      self->syncQueue_->async([self, error] { self->failSession(error); });
    };
  };
  center_->addErrorHandler(kZPTOSyncNeededMessageID, failing("Error sending dirty bit:"));
  center_->addErrorHandler(kZPTOLegacySyncMessageID, failing("Error sending sync response"));
  center_->addErrorHandler(kZPTOLegacyAssetMessageID, failing("Error sending asset response"));
}

// Read again at each check, so a changed preference takes effect without a restart. A missing,
// negative or non-finite value falls back to 60 seconds; 0 is accepted and removes the spacing
// between evaluations.
double ZPTOLegacySide::dirtyBitInterval() const {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize("com.orvek.fennild");
  const double value = defaults.copyAppValue("LegacyDirtyBitInterval", "com.orvek.fennild").asDouble().value_or(60.0);
  return std::isfinite(value) && value >= 0 ? value : 60.0;
}

// Calls made while one is still waiting on the queue collapse into it through pending_.
void ZPTOLegacySide::scheduleSync() {
  bool expected = false;
  if (!pending_.compare_exchange_strong(expected, true)) return;
  auto transaction = platform::launch::createTransaction("com.orvek.fennild.schedule-sync");
  syncQueue_->async([self = shared_from_this(), transaction] {
    // Cleared before the time is taken, so a call that comes later queues a request of its own and
    // is not lost.
    self->pending_ = false;
    self->lastScheduledTime_ = monotonicNow();
    self->coalesce(self->lastScheduledTime_);
  });
}

// Looks again each second until this request is evaluated or overtaken. A request steps back for a
// newer one and ends once an evaluation later than itself has happened. With requests at 100.0 and
// 100.5 and the interval already past, the first look at 101.0 finds the newer request and waits,
// the second evaluates at 101.5, and the first ends at 102.0 because 101.5 > 100.0.
void ZPTOLegacySide::coalesce(double requestTime) {
  std::weak_ptr<ZPTOLegacySide> weak = weak_from_this();
  syncQueue_->after(1.0, [weak, requestTime] {
    auto self = weak.lock();
    if (!self) return;
    const double now = monotonicNow();
    if (self->lastSentTime_ > requestTime) return;  // evaluated since
    // lastSentTime_ starts at -1e9, so the first evaluation does not wait for the interval.
    if (now - self->lastSentTime_ >= self->dirtyBitInterval() && !(self->lastScheduledTime_ > requestTime)) {
      // Marks the evaluation, whether or not a dirty bit then goes out, so the interval also
      // limits how often the album is fetched.
      self->lastSentTime_ = now;
      self->evaluate();
      return;
    }
    self->coalesce(requestTime);
  });
}

// Without lastSync_ the comparison in evaluate() cannot succeed. The UUID set is kept, so photos
// already offered are still served, and completedSession_ is cleared so that a new session can be
// completed.
void ZPTOLegacySide::forgetLastSync() {
  syncQueue_->async([self = shared_from_this()] {
    self->lastSync_.reset();
    self->completedSession_ = nullptr;
  });
}

// Has effects beyond its result: it replaces lastSyncedUUIDSet_, which decides what may be served,
// and lastFetch_, against which library changes are measured. Without an album the list is empty
// and the earlier lastFetch_ stays.
ZPTOLegacyFullSync ZPTOLegacySide::currentFullSync() {
  ZPTOLegacyFullSync list;
  std::vector<Uuid> uuids;
  std::vector<platform::Date> dates;
  auto album = currentSyncedAlbum(*library_);
  if (album) {
    ph::PHFetchOptions options;
    options.sortByCreationDate = true;
    options.includeHiddenAssets = true;
    auto fetched = library_->fetchAssetsInAssetCollection(*album, options);
    lastFetch_ = fetched;
    const std::size_t limit = static_cast<std::size_t>(currentSyncedPhotosLimit());
    const std::size_t count = fetched->count();
    // The fetch is sorted by creation date, so the newest assets are at the end: with 700 assets
    // and a limit of 500 the loop starts at 200. The window is cut before the type check, so a
    // video inside it takes up a place without being listed.
    for (std::size_t i = count > limit ? count - limit : 0; i < count; ++i) {
      const auto& asset = fetched->assets()[i];
      if (asset->mediaType != ph::PHAssetMediaType::Image) continue;
      uuids.push_back(asset->uuid);
      // The two vectors are matched by index, so each UUID pushed needs its date.
      // handleAssetRequest() picks the date by the same rule; change both together, or a photo
      // would arrive with another date than its list entry.
      dates.push_back(asset->hasAdjustments() && asset->modificationDate ? *asset->modificationDate
                                                                         : asset->creationDate);
    }
  }
  list.setAssetUUIDArray(uuids);
  list.setModificationDatesAsDates(dates);
  lastSyncedUUIDSet_ = std::set<Uuid>(uuids.begin(), uuids.end());
  return list;
}

// Unlike loadStateDirectory(), this leaves the new directory's "lastsync" unread. The state, the
// list and the set are all replaced or dropped together, since they describe the earlier
// directory's pairing.
bool ZPTOLegacySide::cacheDirectoryChanged(const fs::path& directory) {
  if (directory == stateDirectory_) return false;
  stateDirectory_ = directory;
  lastSync_.reset();
  lastSyncedUUIDSet_.clear();
  state_.readFromDisk(directory);
  completedSession_ = nullptr;
  return true;
}

// Does nothing when there is no list, so an existing file stays. A failed write is only logged,
// and the list in memory remains in use.
void ZPTOLegacySide::storeLastSync() {
  if (!lastSync_) return;
  (void)platform::files::createDirectory(stateDirectory_, platform::files::Intermediates::Create);
  if (auto w = platform::files::writeAtomically(stateDirectory_ / "lastsync", lastSync_->data(),
                                                platform::files::DataProtection::None);
      !w.ok())
    legacySideLog().error("Cannot keep the last sync list: %s", w.error().description());
}

// Under LimitPush an unfinished session is needed to go on. Returning here schedules nothing, so
// the next evaluation waits for another scheduleSync().
void ZPTOLegacySide::evaluate() {
  auto session = coordinator_->activeSyncSession();
  if (coordinator_->syncRestriction() == ps::PSYSyncRestriction::LimitPush && (!session || session->isFinished())) {
    legacySideLog().log("Sync restriction in place. Bailing.");
    return;
  }
  // From here on asset requests are checked against the new list, even before the device has
  // fetched it.
  const ZPTOLegacyFullSync current = currentFullSync();
  if (lastSync_ && *lastSync_ == current) {
    // The sent time is there only while a dirty bit is unanswered, as handleSyncRequest() removes
    // it. One sent at 10:00 is left alone by an evaluation at 10:20 (1200 s) and sent again by one
    // at 10:31 (1860 s). No timer runs for this; it takes an evaluation to notice.
    const auto sent = state_.objectForKey(kZPTOSyncStateDirtyBitSent).asDate();
    if (sent && platform::Date::now().secondsSince(*sent) > kDirtyBitResend) {
      legacySideLog().log("It's been >%.0fs since last sent dirty bit and nothing's happened. Sending another.",
                    kDirtyBitResend);
      sendSyncNeededMessageNow();
    } else {
      legacySideLog().log("Sync list had not changed");
      checkSyncFinished();
    }
    return;
  }
  // Kept before the announcement, because the request that follows is answered from lastSync_.
  lastSync_ = current;
  storeLastSync();
  legacySideLog().log("Sync list changed, sending dirty bit");
  sendSyncNeededMessageNow();
}

// The whole list counts as outstanding from now on, which stops checkSyncFinished() from
// completing the session early. An empty list counts 0.
void ZPTOLegacySide::sendSyncNeededMessageNow() {
  assetsRemaining_ = lastSync_ ? static_cast<std::int64_t>(lastSync_->assetsCount()) : 0;
  // The time is written to disk before the send, so a restart in between still finds a dirty bit
  // to follow up.
  state_.setObject(platform::Value(platform::Date::now()), kZPTOSyncStateDirtyBitSent);
  (void)state_.writeToDisk();
  ZMSOutgoingRequest request;
  request.messageID = kZPTOSyncNeededMessageID;
  request.priority = 2;
  request.queueOnly1 = true;
  request.sendTimeout = kDirtyBitTimeout;
  center_->sendRequest(std::move(request));
  // Held past this call, until checkSyncFinished() or failSession() resets it.
  syncTransaction_ = platform::launch::createTransaction("com.orvek.fennild.legacy-sync");
}

// While assets remain, this returns with the transaction still held. Once none remain, the
// transaction is released even if there is no session to complete.
void ZPTOLegacySide::checkSyncFinished() {
  if (assetsRemaining_ != 0) return;
  auto session = coordinator_->activeSyncSession();
  // One completion per session, however often the list is found unchanged.
  if (session && !session->isFinished() && completedSession_ != session.get()) {
    legacySideLog().log("Reporting syncDidComplete to paired sync.");
    // Kept as an address for comparison and never dereferenced, so it does not extend the
    // session's life. A later session could get the same address, hence the resets in
    // forgetLastSync() and cacheDirectoryChanged().
    completedSession_ = session.get();
    session->syncDidComplete();
  }
  syncTransaction_.reset();
}

// Only the session and the transaction are touched: the list and the dirty bit's sent time stay,
// so a later evaluation can still send again.
void ZPTOLegacySide::failSession(const Error& error) {
  legacySideLog().error("Reporting sync error: %s", error.description());
  auto session = coordinator_->activeSyncSession();
  if (session && !session->isFinished()) session->syncDidFailWithError(error);
  syncTransaction_.reset();
}

ph::PHAssetRef ZPTOLegacySide::assetFor(const Uuid& uuid) const {
  auto found = library_->fetchAssetsWithLocalIdentifiers({ph::PHAsset::localIdentifierWithUUID(uuid)});
  return found->firstObject();
}

// Answers with either a note that the device is up to date or the complete list; there is no
// partial form.
void ZPTOLegacySide::handleSyncRequest(const ZMSIncomingRequest& request) {
  auto decoded = ZPTOLegacySyncRequest::decode(request.data);
  if (!decoded) {
    legacySideLog().error("A legacy sync request that does not decode; not answered");
    return;
  }
  // A request can come after forgetLastSync() but before the evaluation. With the list rebuilt
  // here, that evaluation finds it unchanged and does not announce it a second time.
  if (!lastSync_) {
    legacySideLog().log("Last sync was forgotten. Recreating it.");
    lastSync_ = currentFullSync();
    storeLastSync();
  }
  // A device that leaves the field out counts as one without support.
  const bool lumento = decoded->lumentoSupported.value_or(false);
  if (state_.objectForKey(kZPTOSyncStateLumentoSupported).boolValue(false) != lumento) {
    legacySideLog().log("Lumento supported changed on client to %d.", lumento ? 1 : 0);
    state_.setObject(platform::Value(lumento), kZPTOSyncStateLumentoSupported);
  }
  // The dirty bit was followed.
  state_.removeObject(kZPTOSyncStateDirtyBitSent);
  (void)state_.writeToDisk();
  ZPTOLegacySyncResponse response;
  // The hash covers the encoded list, so the comparison holds only if the device hashes the very
  // same bytes. Any change to the encoding makes the hashes differ and sends the full list once
  // more.
  const Data hash = platform::crypto::md5(lastSync_->data());
  if (decoded->lastSyncHash && *decoded->lastSyncHash == hash) {
    legacySideLog().log("Remote and local sync hashes are equal");
    response.syncRedundant = true;
    // The device already has everything, so the session may complete here without waiting for its
    // finished message.
    assetsRemaining_ = 0;
    checkSyncFinished();
  } else {
    assetsRemaining_ = static_cast<std::int64_t>(lastSync_->assetsCount());
    response.sync = *lastSync_;
  }
  center_->sendResponse(request, {response.data(), 2, 0, false, {}});
}

// One message can carry progress, a photo request or both. Progress is taken first, and refused
// figures do not stop the photo from being served. Each way out sends exactly one response, empty
// when there is no photo to give.
void ZPTOLegacySide::handleAssetRequest(const ZMSIncomingRequest& request) {
  ZMSOutgoingResponse empty{{}, 2, platform::messaging::RVXMaxMessageTimeout, false, {}};
  auto decoded = ZPTOLegacyAssetRequest::decode(request.data);
  if (!decoded) {
    legacySideLog().error("An asset request that does not decode");
    center_->sendResponse(request, empty);
    return;
  }
  if (decoded->progress) {
    const std::uint32_t done = *decoded->progress, total = decoded->progressTotal.value_or(0);
    // Guards the arithmetic below: a total of 0 would divide by zero, and 121 of 120 would wrap
    // the unsigned subtraction to 4294967295.
    if (total == 0 || done > total) {
      legacySideLog().error("The wrist device reports progress %u of %u; ignored", done, total);
    } else {
      // For 30 of 120 this leaves 90 outstanding and reports 0.25.
      assetsRemaining_ = static_cast<std::int64_t>(total - done);
      const double fraction = static_cast<double>(done) / static_cast<double>(total);
      legacySideLog().log("Reporting progress of %.0f%%", fraction * 100.0);
      auto session = coordinator_->activeSyncSession();
      if (session) session->reportProgress(fraction);
      // Reaching the total ends the sending only. syncDidComplete() is left to
      // checkSyncFinished(), which is not called here.
      if (session && done == total) {
        legacySideLog().log("Sending syncDidCompleteSending");
        session->syncDidCompleteSending();
      }
    }
  }
  std::optional<Uuid> uuid;
  if (decoded->uuid && decoded->uuid->size() == 16) uuid = Uuid::fromBytes(decoded->uuid->data(), 16);
  if (!uuid) {
    legacySideLog().error("Received empty asset request");
    center_->sendResponse(request, empty);
    return;
  }
  // Checked before the library is asked, so a device cannot get a photo outside the list by naming
  // its UUID.
  if (!lastSyncedUUIDSet_.count(*uuid)) {
    legacySideLog().log("Asked for asset %s which isn't in current set. Skipping.", uuid->string());
    center_->sendResponse(request, empty);
    return;
  }
  // A listed photo may have been deleted since the list was built, so a missing asset is an
  // ordinary case here.
  auto asset = assetFor(*uuid);
  if (!asset) {
    legacySideLog().error("Error finding asset with ID %s", ph::PHAsset::localIdentifierWithUUID(*uuid));
    center_->sendResponse(request, empty);
    return;
  }
  auto jpeg = fetchJPEGForWatch(*library_, *asset);
  if (!jpeg.ok()) {
    legacySideLog().error("Could not load image data for UUID %s. Will invalidate date. (%s)", uuid->string(),
                    jpeg.error().description());
    // The change is made in the kept list and stored, and it is this copy that evaluate() compares
    // with the album and handleSyncRequest() hashes.
    if (lastSync_) {
      lastSync_->invalidateDateForAssetWithUUID(*uuid);
      storeLastSync();
    }
    center_->sendResponse(request, empty);
    return;
  }
  ZPTOLegacyAssetResponse response;
  ZPTOLegacyAsset& a = response.asset.emplace();
  a.uuid = legacyUuidData(*uuid);
  a.creationDate = millisecondsFromDate(asset->creationDate);
  a.modificationDate = millisecondsFromDate(asset->hasAdjustments() && asset->modificationDate ? *asset->modificationDate
                                                                                               : asset->creationDate);
  a.image = std::move(*jpeg);
  if (asset->isMovingPhoto()) {
    a.lumentoVideoExists = true;
    if (!asset->videoPlayable) a.lumentoVideoHidden = true;
  }
  center_->sendResponse(request, {response.data(), 2, platform::messaging::RVXMaxMessageTimeout, true, {}});
}

// A count of zero is valid and stored like any other. setValue() also posts the preference's
// notification, so its observers hear of each accepted report.
void ZPTOLegacySide::handleDiskPressure(const ZMSIncomingRequest& request) {
  auto decoded = ZPTOLegacyDiskFullRequest::decode(request.data);
  if (!decoded || !decoded->missingPhotosCount || *decoded->missingPhotosCount < 0) {
    legacySideLog().error("A disk-full report without a count of zero or more; ignored");
    return;
  }
  ZPTOPreference::diskPressureMissingPhotoCountPreference().setValue(
      platform::Value(static_cast<std::int64_t>(*decoded->missingPhotosCount)));
  legacySideLog().log("Disk full missing image count changed to %d", *decoded->missingPhotosCount);
}

// Answers in two steps: a response saying whether a video will come, then the file as a message of
// its own. Every failure is found before the response, so success is not announced for a copy that
// could not be made.
void ZPTOLegacySide::handleLumentoVideoRequest(const ZMSIncomingRequest& request) {
  ZPTOLegacyLumentoVideo answer;
  answer.success = false;
  auto decoded = ZPTOLegacyLumentoVideo::decodeRequest(request.data);
  // Captures by reference and encodes when called, so answer.success must have its final value
  // before respond() runs.
  auto respond = [&] { center_->sendResponse(request, {answer.responseData(), 2, platform::messaging::RVXMaxMessageTimeout, false, {}}); };
  if (!decoded || !decoded->uuid || decoded->uuid->size() != 16) {
    respond();
    return;
  }
  // Dereferenced without a test, relying on the 16-byte check above.
  const Uuid uuid = *Uuid::fromBytes(decoded->uuid->data(), 16);
  // An unlisted UUID and a vanished asset both end as a null asset, then as an empty path, and
  // share one refusal.
  auto asset = lastSyncedUUIDSet_.count(uuid) ? assetFor(uuid) : nullptr;
  const fs::path source = asset ? library_->pathForFile(asset->videoFile) : fs::path();
  if (source.empty()) {
    legacySideLog().error("No video to send for %s", uuid.string());
    respond();
    return;
  }
  // A copy is sent, not the library's own file, because unlinkWhenSent has the sent file removed
  // afterwards.
  const fs::path exported = cachesFolder_ / "export" / (uuid.string() + ".mov");
  std::error_code ec;
  // The result is not tested here: if the folder is missing, the copy below fails and sets ec
  // itself.
  fs::create_directories(exported.parent_path(), ec);
  fs::copy_file(source, exported, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    legacySideLog().error("Error exporting video: %s", ec.message());
    respond();
    return;
  }
  answer.success = true;
  respond();
  ZMSOutgoingFile file;
  file.messageID = kZPTOLegacyLumentoVideoFileMessageID;
  file.url = exported;
  file.metadata.set("uuid", platform::Value(*decoded->uuid));
  // Unknown or non-finite times are left out of the metadata, as in zptoPrepareExport().
  if (asset->stillDisplayTime && std::isfinite(*asset->stillDisplayTime))
    file.metadata.set("sdt", platform::Value(*asset->stillDisplayTime));
  if (asset->videoDuration && std::isfinite(*asset->videoDuration))
    file.metadata.set("vd", platform::Value(*asset->videoDuration));
  file.unlinkWhenSent = true;
  center_->sendFile(std::move(file), nullptr);
}

// The device's word is enough: whatever count was outstanding is dropped, so the check can
// complete the session and release the transaction.
void ZPTOLegacySide::handleSyncFinished() {
  syncQueue_->async([self = shared_from_this()] {
    self->assetsRemaining_ = 0;
    self->checkSyncFinished();
  });
}

// Filters changes so that unrelated edits to the library cause no evaluation. A match only
// schedules one; evaluate() still compares the lists before anything is sent.
void ZPTOLegacySide::photoLibraryDidChange(const ph::PHChange& change) {
  // Before the first fetch of an album there is nothing to measure the change against, so it is
  // assumed to matter.
  if (!lastFetch_) {
    legacySideLog().log("no _lastFetch");
    scheduleSync();
    return;
  }
  auto details = change.changeDetailsForFetchResult(lastFetch_);
  if (details && !details->empty()) {
    legacySideLog().log("changeInstance says we have diffs");
    scheduleSync();
  } else {
    legacySideLog().log("change doesn't apply to us");
  }
}

}  // namespace photossync
