// The phone's favorites (the telephone application's speed-dial list) as one object of the
// diff: the current list from the speed-dial file, the list last sent from the pairing's
// "Favorites.previous". Both sides hold the one key "None", so a changed list travels whole,
// as a modification.
//
// Contract:
// - The state file is found again at each use: it follows a pairing switch.
// - A favorite whose contact the store does not have is left out of the message; the state
//   file keeps the list as read, so nothing is sent again until the file changes.
// - Resets forget the state file only: the speed-dial file belongs to the telephone
//   application and is never removed or rewritten here. Favorites received from the wrist
//   device are not applied.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "daemons/contacts-sync/Source/CTVSyncEngine.h"

namespace contactssync {

inline constexpr const char* kCTVSpeedDialPhonePath = "/var/mobile/Library/Preferences/com.orvek.dralven.speeddial.plist";
inline constexpr const char* kCTVFavoritesKey = "None";

// Answers false: favorites from the wrist device never replace the phone's.
bool CTVFavoritesReplaceEnabled();

class CTVFavoritesSyncObject final : public CTVSyncObject {
 public:
  CTVFavoritesSyncObject();
  const std::optional<platform::Array>& favoritesList() const { return favoritesList_; }
  std::string objectIdentifier() const override { return kCTVFavoritesKey; }
  std::optional<platform::Data> createProtobufWithOptions(const platform::Dictionary& options) override;
  std::string description() const override;

 private:
  std::optional<platform::Array> favoritesList_;
};

class CTVFavoritesDiffObject final : public CTVDiffableObject {
 public:
  CTVFavoritesDiffObject();
  const std::optional<platform::Array>& favoritesList() const { return favoritesList_; }
  std::string objectIdentifier() const override { return kCTVFavoritesKey; }
  std::string sequencer() const override { return ""; }
  sy::SYChangeType changeType() const override { return sy::SYChangeType::Update; }
  void setChangeType(sy::SYChangeType) override {}
  bool matches(const std::shared_ptr<CTVDiffableObject>& other) const override;
  std::optional<platform::Data> createProtobufWithOptions(const platform::Dictionary&) override { return std::nullopt; }

  static std::optional<std::filesystem::path> statePath();
  static bool writeOutList(const platform::Array& list);
  static void deleteList();

 private:
  std::optional<platform::Array> favoritesList_;
};

class CTVFavoritesReality final : public CTVSyncStateDiffable {
 public:
  void forEach(const CTVForEachBlock& block) override { block(CTVContactsPortableKey(kCTVFavoritesKey), 0); }
  void getSyncObjectForDiffKey(const CTVContactsPortableKey&, CTVObjectCompletion completion) override {
    completion(std::make_shared<CTVFavoritesSyncObject>());
  }
  void getSyncObjectForDiffKey_LOCKED(const CTVContactsPortableKey& key, CTVObjectCompletion completion) override {
    getSyncObjectForDiffKey(key, std::move(completion));
  }
};

class CTVFavoritesShadow final : public CTVSyncStateMutable {
 public:
  void forEach(const CTVForEachBlock& block) override { block(CTVContactsPortableKey(kCTVFavoritesKey), 0); }
  void getSyncObjectForDiffKey(const CTVContactsPortableKey&, CTVObjectCompletion completion) override {
    completion(std::make_shared<CTVFavoritesDiffObject>());
  }
  void getSyncObjectForDiffKey_LOCKED(const CTVContactsPortableKey& key, CTVObjectCompletion completion) override {
    getSyncObjectForDiffKey(key, std::move(completion));
  }
  void addObject(const std::shared_ptr<CTVDiffableObject>&) override {}
  void deleteObject(const std::shared_ptr<CTVDiffableObject>&) override {}
  void replaceObject(const std::shared_ptr<CTVDiffableObject>& object) override;
};

class CTVFavoritesSyncManager final : public CTVSyncManager {
 public:
  std::shared_ptr<CTVSyncStateMutable> oldDb() override;
  std::shared_ptr<CTVSyncStateDiffable> currentDb() override;
  // Favorites from the wrist device: nothing while CTVFavoritesReplaceEnabled() is false.
  void replace(const CTVPBFavoritesSyncObject& received);
  void deleteShadow() override { CTVFavoritesDiffObject::deleteList(); }
  void deleteReality() override { deleteShadow(); }

 private:
  std::mutex mutex_;
  std::shared_ptr<CTVFavoritesShadow> shadow_;
  std::shared_ptr<CTVFavoritesReality> reality_;
};

}  // namespace contactssync
