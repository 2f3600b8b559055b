/*
 * Answers lookups of playlists and albums by decoding the library's property list anew for each
 * one, so no parsed copy is held between calls. The request methods do this on the serial queue
 * and pass errors on, while the direct lookups read on the caller's thread and turn an error into
 * an empty or absent result. Both routes share readLibrary() and the functions that turn its
 * dictionary into models. The picker's methods at the end just forward the user's choice to its
 * delegate.
 */
#include "platform/media/musicsync/ZMMediaLibrary.h"

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace platform::media {

namespace {

Result<Dictionary> readLibrary() {
  const auto path = files::devicePath(kMediaLibraryFile);
  if (!files::fileExists(path)) return Dictionary();
  auto bytes = files::readFile(path);
  if (!bytes) return bytes.error();
  auto value = plist::decode(*bytes);
  if (!value) return value.error();
  if (!value->asDictionary()) return Error::withDescription("platform.media.library", 1, "the library is damaged");
  return *value->asDictionary();
}

// A missing or mistyped list gives no sizes, which hasMediaOfTypes() then takes as a playlist
// without media.
std::vector<std::int64_t> sizes(const Dictionary& d) {
  std::vector<std::int64_t> out;
  if (const Array* a = d["trackSizes"].asArray()) {
    for (const auto& v : *a) out.push_back(v.int64Value());
  }
  return out;
}

std::vector<MPModelPlaylist> playlistsOf(const Dictionary& library) {
  std::vector<MPModelPlaylist> out;
  if (const Array* a = library["playlists"].asArray()) {
    for (const auto& v : *a) {
      const Dictionary* d = v.asDictionary();
      // Identifier 0 marks an entry that cannot be looked up, so it is dropped along with entries
      // that are not dictionaries.
      if (!d || (*d)["persistentID"].int64Value() == 0) continue;
      MPModelPlaylist p;
      p.persistentID = (*d)["persistentID"].int64Value();
      p.name = (*d)["name"].stringValue();
      p.curatorName = (*d)["curator"].stringValue();
      p.hasArtwork = (*d)["artwork"].boolValue();
      p.mediaTypes = (*d)["mediaTypes"].int64Value(MPMediaTypeMusic);
      p.isFolder = (*d)["folder"].boolValue();
      p.isMix = (*d)["mix"].boolValue();
      p.isSmartPlaylist = (*d)["smart"].boolValue();
      p.isHidden = (*d)["hidden"].boolValue();
      p.trackSizes = sizes(*d);
      out.push_back(std::move(p));
    }
  }
  return out;
}

std::vector<MPModelAlbum> albumsOf(const Dictionary& library) {
  std::vector<MPModelAlbum> out;
  if (const Array* a = library["albums"].asArray()) {
    for (const auto& v : *a) {
      const Dictionary* d = v.asDictionary();
      if (!d || (*d)["persistentID"].int64Value() == 0) continue;
      // The values are matched to MPModelAlbum's fields by position, so reordering that struct's
      // fields means reordering these.
      out.push_back({(*d)["persistentID"].int64Value(), (*d)["title"].stringValue(), (*d)["artist"].stringValue(), sizes(*d)});
    }
  }
  return out;
}

// Walks the identifiers rather than the library, so the caller's order wins: ids 7, 3, 9 against a
// library holding 3 and 7 give 7, 3. An identifier asked for twice is answered twice, and an
// unknown one leaves no gap or error.
template <class T>
std::vector<T> inOrder(const std::vector<T>& all, const std::vector<std::int64_t>& ids) {
  std::vector<T> out;
  for (auto id : ids) {
    for (const auto& item : all) {
      if (item.persistentID == id) {
        out.push_back(item);
        break;
      }
    }
  }
  return out;
}

}  // namespace

ZMMediaLibrary::ZMMediaLibrary() : queue_(dispatch::Queue::serial("com.orvek.media.library")) {}

ZMMediaLibrary& ZMMediaLibrary::shared() {
  static ZMMediaLibrary* library = new ZMMediaLibrary();
  return *library;
}

void ZMMediaLibrary::requestPlaylists(std::vector<std::int64_t> ids,
                                      std::function<void(Result<std::vector<MPModelPlaylist>>)> done) {
  // done runs on this queue too, so a slow callback holds up the requests behind it.
  queue_->async([ids = std::move(ids), done = std::move(done)] {
    auto library = readLibrary();
    if (!library) return done(library.error());
    done(inOrder(playlistsOf(*library), ids));
  });
}

void ZMMediaLibrary::requestAlbums(std::vector<std::int64_t> ids, std::function<void(Result<std::vector<MPModelAlbum>>)> done) {
  queue_->async([ids = std::move(ids), done = std::move(done)] {
    auto library = readLibrary();
    if (!library) return done(library.error());
    done(inOrder(albumsOf(*library), ids));
  });
}

// A library that cannot be read looks the same here as an empty one; requestPlaylists() tells them
// apart.
std::vector<MPModelPlaylist> ZMMediaLibrary::playlists() {
  auto library = readLibrary();
  return library ? playlistsOf(*library) : std::vector<MPModelPlaylist>();
}

std::optional<MPModelPlaylist> ZMMediaLibrary::playlistWithPersistentID(std::int64_t id) {
  for (auto& p : playlists()) {
    if (p.persistentID == id) return p;
  }
  return std::nullopt;
}

std::optional<MPModelAlbum> ZMMediaLibrary::albumWithPersistentID(std::int64_t id) {
  auto library = readLibrary();
  if (!library) return std::nullopt;
  for (auto& a : albumsOf(*library)) {
    if (a.persistentID == id) return a;
  }
  return std::nullopt;
}

bool ZMMediaLibrary::hasMediaOfTypes(std::int64_t types) {
  for (const auto& p : playlists()) {
    // The types are bit masks and one shared bit is enough: a music playlist (1) matches any audio
    // (255), but a music video one (2048) does not.
    if ((p.mediaTypes & types) != 0 && !p.trackSizes.empty()) return true;
  }
  return false;
}

// The local shared pointer keeps the delegate alive through the call; with the delegate gone, the
// choice goes nowhere.
void MPMediaPickerController::pick(const MPMediaItemCollection& collection) {
  if (auto d = delegate()) d->mediaPickerDidPickMediaItems(*this, collection);
}

void MPMediaPickerController::cancel() {
  if (auto d = delegate()) d->mediaPickerDidCancel(*this);
}

}  // namespace platform::media
