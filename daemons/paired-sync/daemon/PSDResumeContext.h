// Where the coordinator keeps its files, and the resume context: the saved copy of the
// running session that lets a session go on after the daemon restarts.
//
// "resumeContext.dat" is a keyed archive whose root is one PSDResumeContext with the keys
// "URL" (the path it was saved at) and "syncSession" (the session's dictionary form, left
// out when there is none). The context always lives at its default place in the storage
// directory: the path inside an archive is written for readers that expect it but never
// followed, so a planted file cannot send later writes or deletions elsewhere.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Archive.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRPairingStore.h"

namespace gorvand {

class PSDFileManager {
 public:
  // The location gorvand took at its start (none before: a programming error, logged).
  static std::shared_ptr<PSDFileManager> defaultManager();
  static void setDefaultManager(const std::shared_ptr<PSDFileManager>& made);
  // The location of the active device's pairing data store, as the source reads it from
  // the registry: waits until it names one (it does once a device is paired; the daemon
  // has nothing to do before), asking again at each change the registry posts.
  static PSDFileManager fromRegistry(const platform::registry::ZRPairingStoreSource& store);
  // For tests and tools: the location for a given pairing data store path.
  explicit PSDFileManager(const std::filesystem::path& pairingStorePath);

  // <pairing store>/PairedSync/
  const std::filesystem::path& storageURL() const { return storageURL_; }

 private:
  std::filesystem::path storageURL_;
};

class PSDResumeContext : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "PSDResumeContext";
  static constexpr const char* kFileName = "resumeContext.dat";

  static std::filesystem::path defaultURL(const PSDFileManager& files);
  // The saved context at the URL, or an empty one when the file is missing or unreadable;
  // an unreadable file is set aside (platform::files::setAsideDamagedFile) first.
  static std::shared_ptr<PSDResumeContext> contextWithURL(const std::filesystem::path& url);
  // Creates the URL's parent directory; a failure is left to the first save.
  explicit PSDResumeContext(std::filesystem::path url);

  const std::filesystem::path& URL() const { return url_; }
  const std::optional<platform::pairedsync::PSYSyncSession>& syncSession() const { return syncSession_; }
  void setSyncSession(std::optional<platform::pairedsync::PSYSyncSession> session) { syncSession_ = std::move(session); }

  // Writes the whole context atomically; false when the write failed.
  bool save() const;
  // Deletes the file and forgets the session; writes nothing.
  void reset();
  // "<PSDResumeContext 0x...; URL=...;\n\tsyncSession=...>"
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<PSDResumeContext> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  struct Decoded {};
  PSDResumeContext(Decoded, std::filesystem::path url) : url_(std::move(url)) {}

  std::filesystem::path url_;
  std::optional<platform::pairedsync::PSYSyncSession> syncSession_;
};

}  // namespace gorvand
