// The phone's music library as the music panes see it: playlists and albums with their
// persistent identifiers, kept in kMediaLibraryFile under the device root (written by the
// library's owner; read here on each request). Requests are answered on the library's
// own queue; a missing file is an empty library, a damaged one an error.
//
// The media picker is the page the user chooses one collection on; its delegate hears
// the collection picked, whose items query names the collection by property predicates.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Controllers.h"

namespace platform::media {

inline constexpr const char* kMediaLibraryFile = "/var/mobile/Media/Music/Library.plist";
inline constexpr std::int64_t MPMediaTypeMusic = 1;
inline constexpr std::int64_t MPMediaTypeMusicVideo = 2048;
inline constexpr std::int64_t MPMediaTypeAnyAudio = 255;

struct MPModelPlaylist {
  std::int64_t persistentID = 0;
  std::string name;
  std::string curatorName;
  bool hasArtwork = false;
  std::int64_t mediaTypes = MPMediaTypeMusic;
  bool isFolder = false;
  bool isMix = false;
  bool isSmartPlaylist = false;
  bool isHidden = false;
  std::vector<std::int64_t> trackSizes;
};

struct MPModelAlbum {
  std::int64_t persistentID = 0;
  std::string title;
  std::string artistName;
  std::vector<std::int64_t> trackSizes;
};

class ZMMediaLibrary {
 public:
  static ZMMediaLibrary& shared();

  // Those of the identifiers the library has, in the identifiers' order.
  void requestPlaylists(std::vector<std::int64_t> ids, std::function<void(Result<std::vector<MPModelPlaylist>>)> done);
  void requestAlbums(std::vector<std::int64_t> ids, std::function<void(Result<std::vector<MPModelAlbum>>)> done);

  // Read at once (the file is small): every playlist, the library's order.
  std::vector<MPModelPlaylist> playlists();
  std::optional<MPModelPlaylist> playlistWithPersistentID(std::int64_t id);
  std::optional<MPModelAlbum> albumWithPersistentID(std::int64_t id);
  // Whether any playlist holds media of these types.
  bool hasMediaOfTypes(std::int64_t types);
  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }

 private:
  ZMMediaLibrary();
  std::shared_ptr<dispatch::Queue> queue_;
};

// Property predicates of a picked collection's items query.
inline constexpr const char* MPMediaItemPropertyAlbumPersistentID = "albumPID";
inline constexpr const char* MPMediaItemPropertyArtist = "artist";
inline constexpr const char* MPMediaItemPropertyAlbumArtist = "albumArtist";
inline constexpr const char* MPMediaItemPropertyComposer = "composer";
inline constexpr const char* MPMediaItemPropertyGenre = "genre";
inline constexpr const char* MPMediaPlaylistPropertyPersistentID = "playlistPID";

struct MPMediaItemCollection {
  std::map<std::string, std::int64_t> predicates;
  std::string representativeAlbumTitle;
};

class MPMediaPickerController;
class MPMediaPickerControllerDelegate {
 public:
  virtual ~MPMediaPickerControllerDelegate() = default;
  virtual void mediaPickerDidPickMediaItems(MPMediaPickerController& picker, const MPMediaItemCollection& collection) = 0;
  virtual void mediaPickerDidCancel(MPMediaPickerController& picker) = 0;
};

class MPMediaPickerController : public ui::UIViewController {
 public:
  explicit MPMediaPickerController(std::int64_t mediaTypes) : mediaTypes_(mediaTypes) {}
  std::string className() const override { return "MPMediaPickerController"; }
  std::int64_t mediaTypes() const { return mediaTypes_; }
  void setDelegate(std::weak_ptr<MPMediaPickerControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<MPMediaPickerControllerDelegate> delegate() const { return delegate_.lock(); }
  bool picksWholeCollection = true;
  bool allowsPickingMultipleItems = false;
  std::string watchCompatibilityVersion;

  // What the user's choice does.
  void pick(const MPMediaItemCollection& collection);
  void cancel();

 private:
  std::int64_t mediaTypes_;
  std::weak_ptr<MPMediaPickerControllerDelegate> delegate_;
};

}  // namespace platform::media
