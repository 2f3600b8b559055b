/*
 * Keeps a short list of bulletins in memory, mirrors changes to a provider when one is set, and
 * saves the list to an archive file. archive() loads the list; inserts, removals by pass and
 * clears reported by the provider change it and then ask for a delayed write. The state has no
 * lock, so calls must stay on the queue that also runs the write.
 */
#include "daemons/payment-passes/agent/ZQDBulletinManager.h"

#include <algorithm>
#include <chrono>

#include "platform/base/Files.h"
#include "platform/base/RunClock.h"
#include "platform/log/Log.h"

namespace tolmera {

namespace pp = platform::passes;

namespace {

auto& bulletinLog() { return platform::log::Logger::get("com.orvek.Tolmera", "Bulletins"); }

double secondsSince1970() { return platform::runClockNow(); }

}  // namespace

ZQDBulletinManager::ZQDBulletinManager(Private, std::filesystem::path path,
                                       std::shared_ptr<platform::dispatch::Queue> queue, std::function<double()> clock)
    : path_(std::move(path)), queue_(std::move(queue)), clock_(clock ? std::move(clock) : secondsSince1970) {}

std::shared_ptr<ZQDBulletinManager> ZQDBulletinManager::archive(std::filesystem::path path,
                                                                std::shared_ptr<platform::dispatch::Queue> queue,
                                                                std::function<double()> clock) {
  // path is copied here because the existence check, the read and the removal below still need it.
  auto manager = std::make_shared<ZQDBulletinManager>(Private{}, path, std::move(queue), std::move(clock));
  if (!platform::files::fileExists(path)) return manager;
  auto bytes = platform::files::readFile(path);
  std::optional<platform::Error> error;
  if (bytes.ok()) {
    auto read = pp::ZQBDecodeBulletinArchive(*bytes);
    if (read.ok()) {
      manager->bulletins_ = std::move(*read);
      return manager;
    }
    error = read.error();
  } else {
    error = bytes.error();
  }
  // A failed read and a failed decode both end here, and the manager starts with the empty list it
  // was built with.
  bulletinLog().error("Exception trying to read %@. The data will be discarded. %@", path.string(), *error);
  (void)platform::files::removeItem(path);
  return manager;
}

void ZQDBulletinManager::insertVazudaBulletin(const std::string& title, const std::string& message,
                                              const std::optional<std::string>& defaultButtonTitle,
                                              const std::optional<std::string>& dismissButtonTitle,
                                              const std::optional<std::string>& actionURL,
                                              const std::optional<std::string>& passUniqueID) {
  pp::ZQBBulletin bulletin{platform::Uuid::random().string(), title, message, defaultButtonTitle, dismissButtonTitle,
                           actionURL, passUniqueID, clock_()};
  bulletinLog().log("Notice: Posting bulletin %{public}@ in %{public}@", bulletin.recordID,
                    pp::kZQBBulletinSectionIdentifier);
  // The record ID is fresh, so this post doesn't replace an earlier bulletin. A failed post is
  // only logged, and the bulletin still joins the list and the archive.
  if (provider_) {
    if (auto posted = provider_->insertOrUpdateBulletin(bulletin); !posted.ok()) {
      bulletinLog().error("Error: Cannot post bulletin %{public}@: %@", bulletin.recordID, posted.error());
    }
  }
  bulletins_.push_back(std::move(bulletin));
  if (bulletins_.size() > kMaximumBulletins) {
    // Newest first; of two with the same date the later one stays.
    std::stable_sort(bulletins_.begin(), bulletins_.end(),
                     [](const pp::ZQBBulletin& a, const pp::ZQBBulletin& b) { return a.date < b.date; });
    // The sort puts the oldest dates in front, so everything before the last 10 goes: with 11
    // bulletins culled points at index 1 and one is dropped. If the clock has moved back, that can
    // be the bulletin just posted. Withdrawing has to come before the erase, while the records
    // still exist.
    const auto culled = bulletins_.end() - kMaximumBulletins;
    std::for_each(bulletins_.begin(), culled, [this](const pp::ZQBBulletin& b) { withdraw(b); });
    bulletins_.erase(bulletins_.begin(), culled);
  }
  requestArchiveToDisk();
}

void ZQDBulletinManager::removeVazudaBulletinsForPassWithUniqueID(const std::string& uniqueID) {
  std::erase_if(bulletins_, [&](const pp::ZQBBulletin& b) {
    // A bulletin without a pass ID compares unequal to any string, so it stays.
    if (b.passUniqueID != uniqueID) return false;
    withdraw(b);
    return true;
  });
  requestArchiveToDisk();
}

void ZQDBulletinManager::bulletinProviderDidClearBulletins(const std::set<std::string>& stillShown) {
  const std::size_t before = bulletins_.size();
  // These are already gone from the provider, so they are dropped without a withdraw call. An
  // empty set empties the list.
  std::erase_if(bulletins_, [&](const pp::ZQBBulletin& b) { return !stillShown.count(b.recordID); });
  if (bulletins_.size() == before) return;
  bulletinLog().log("Notice: The user cleared %zu bulletins", before - bulletins_.size());
  requestArchiveToDisk();
}

void ZQDBulletinManager::withdraw(const pp::ZQBBulletin& bulletin) {
  if (!provider_) return;
  if (auto withdrawn = provider_->removeBulletin(bulletin.recordID); !withdrawn.ok()) {
    bulletinLog().error("Error: Cannot withdraw bulletin %{public}@: %@", bulletin.recordID, withdrawn.error());
  }
}

void ZQDBulletinManager::requestArchiveToDisk() {
  if (writeScheduled_) return;  // that write takes the state as it will be then
  writeScheduled_ = true;
  // The weak pointer keeps a pending write from prolonging the manager's life; if the manager goes
  // first, the write does nothing. Requests at 0.0, 0.4 and 0.9 seconds share the write due at
  // 1.0, while one at 1.2 schedules another for 2.2.
  std::weak_ptr<ZQDBulletinManager> weak = weak_from_this();
  queue_->after(1.0, [weak] {
    if (auto self = weak.lock()) self->writeArchive();
  });
}

void ZQDBulletinManager::writeArchive() {
  // Cleared first, so that a change made after this write can schedule the next one, even if this
  // one fails.
  writeScheduled_ = false;
  bulletinLog().log("Notice: Archiving Bulletins");
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  auto written = platform::files::writeAtomically(path_, pp::ZQBEncodeBulletinArchive(bulletins_),
                                                  platform::files::DataProtection::CompleteUntilFirstUserAuthentication);
  if (!written.ok()) bulletinLog().error("Error: Cannot write the bulletins: %@", written.error());
  // Counts attempts, failed ones included.
  ++writes_;
}

}  // namespace tolmera
