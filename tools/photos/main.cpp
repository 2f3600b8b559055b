// photos: edits the phone's photo library, as the user's camera and photo app would.
//
//   photos [--library DIR] add (FILE | --generate WxH) [--favorite] [--album TITLE]
//          [--faces X,Y,W,H[;...]] [--created SECONDS] [--moving VIDEO] [--panorama]
//          [--orientation 1-8]           adds a photo; prints its UUID. A generated
//                                        photo is stored WxH with that EXIF orientation.
//   photos edit UUID                     an edit: new pixels, a modification date
//   photos remove UUID
//   photos favorite|hide UUID on|off
//   photos album create TITLE            prints the album's UUID
//   photos album add TITLE UUID
//   photos memory TITLE SCORE UUID...    a memory of those photos (the first is its key)
//   photos list                          one line per photo, album and memory
//   photos share [UUID]... [--image FILE]... [--choose 0|1] [--add] [--cancel] [--screen PNG]
//          [--wait SECONDS]
//                                        shares the photos (and image files) to the
//                                        watch-face action: prints the first screen
//                                        ("screen=chooser faces=STYLE:PICTURES,..." or
//                                        "screen=detail face=STYLE:PICTURES"), then, with
//                                        --add, "added=UUID style=N pictures=P" once
//                                        hostrand keeps the face (within --wait, 20 s
//                                        unless given), and how the request ended
//
// Every change rewrites the manifest at once and posts the library's change
// notification, so the daemons that observe the library hear of it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/photos/PHJpeg.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tools/photos/Share.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::photos;
using platform::Data;
using platform::Status;
using platform::Uuid;

int fail(const std::string& why) {
  std::fprintf(stderr, "photos: %s\n", why.c_str());
  return 1;
}

// A picture of gradients that differ with the seed, so every edit changes the pixels.
Data generated(int width, int height, unsigned seed, int orientation = 1) {
  Data rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / width + seed * 37);
      p[1] = static_cast<std::uint8_t>(y * 255 / height + seed * 91);
      p[2] = static_cast<std::uint8_t>(((x / 16) ^ (y / 16)) * 8 + seed * 13);
    }
  auto jpeg = encodeJpeg(rgb.data(), width, height, 92, orientation);
  return jpeg.ok() ? *jpeg : Data{};
}

std::optional<std::vector<PHFaceRegion>> parseFaces(const std::string& text) {
  std::vector<PHFaceRegion> faces;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    PHFaceRegion face;
    if (std::sscanf(text.substr(at, end - at).c_str(), "%lf,%lf,%lf,%lf", &face.centerX, &face.centerY, &face.width,
                    &face.height) != 4)
      return std::nullopt;
    faces.push_back(face);
    at = end + 1;
  }
  return faces;
}

PHAsset* findAsset(PHLibrarySnapshot& library, const Uuid& uuid) {
  for (auto& a : library.assets)
    if (a.uuid == uuid) return &a;
  return nullptr;
}

PHAssetCollection* findAlbum(PHLibrarySnapshot& library, const std::string& title) {
  for (auto& c : library.collections)
    if (c.type == PHAssetCollectionType::Album && c.title == title) return &c;
  return nullptr;
}

Status refuse(const std::string& why) { return platform::Error::withDescription("photos", 1, why); }

int add(PHPhotoLibrary& library, std::vector<std::string> args) {
  PHAsset asset;
  asset.uuid = Uuid::random();
  asset.creationDate = platform::Date::now();
  std::string album, file, moving;
  Data jpeg;
  int orientation = 1;
  int generateWidth = 0, generateHeight = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasNext = i + 1 < args.size();
    if (a == "--favorite") {
      asset.favorite = true;
    } else if (a == "--panorama") {
      asset.mediaSubtypes |= PHAssetMediaSubtypePhotoPanorama;
    } else if (a == "--album" && hasNext) {
      album = args[++i];
    } else if (a == "--created" && hasNext) {
      asset.creationDate = platform::Date{std::strtod(args[++i].c_str(), nullptr)};
    } else if (a == "--moving" && hasNext) {
      moving = args[++i];
    } else if (a == "--faces" && hasNext) {
      auto faces = parseFaces(args[++i]);
      if (!faces) return fail("faces are X,Y,W,H[;X,Y,W,H...]");
      asset.faces = *faces;
    } else if (a == "--orientation" && hasNext) {
      orientation = std::atoi(args[++i].c_str());
      if (orientation < 1 || orientation > 8) return fail("--orientation needs 1 to 8");
    } else if (a == "--generate" && hasNext) {
      int w = 0, h = 0;
      if (std::sscanf(args[++i].c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 20000 || h > 20000)
        return fail("--generate needs WxH");
      generateWidth = w;
      generateHeight = h;
    } else if (a.rfind("--", 0) != 0 && file.empty()) {
      file = a;
    } else {
      return fail("add: unknown argument " + a);
    }
  }
  if (generateWidth > 0) jpeg = generated(generateWidth, generateHeight, asset.uuid.bytes()[0], orientation);
  if (!file.empty()) {
    auto bytes = platform::files::readFile(file);
    if (!bytes.ok()) return fail("cannot read " + file);
    jpeg = *bytes;
  }
  auto info = jpegInfo(jpeg);
  if (!info.ok()) return fail("no JPEG to add: " + info.error().localizedDescription());
  // The size as shown; an edit draws the picture anew, upright, at this size.
  asset.pixelWidth = info->displayedWidth();
  asset.pixelHeight = info->displayedHeight();
  asset.imageFile = "Photos/" + asset.uuid.string() + ".jpg";
  const fs::path folder = library.folder();
  Status status = library.performChanges([&](PHLibrarySnapshot& l) -> Status {
    (void)platform::files::createDirectory(folder / "Photos", platform::files::Intermediates::Create);
    if (auto w = platform::files::writeAtomically(folder / asset.imageFile, jpeg, platform::files::DataProtection::None);
        !w.ok())
      return w;
    if (!moving.empty()) {
      auto video = platform::files::readFile(moving);
      if (!video.ok()) return refuse("cannot read " + moving);
      asset.mediaSubtypes |= PHAssetMediaSubtypePhotoLive;
      asset.videoFile = "Photos/" + asset.uuid.string() + ".mov";
      asset.stillDisplayTime = 1.0;
      asset.videoDuration = 3.0;
      if (auto w = platform::files::writeAtomically(folder / asset.videoFile, *video, platform::files::DataProtection::None);
          !w.ok())
        return w;
    }
    l.assets.push_back(asset);
    if (!album.empty()) {
      PHAssetCollection* c = findAlbum(l, album);
      if (!c) return refuse("no album " + album);
      c->assetUUIDs.push_back(asset.uuid);
    }
    return platform::ok();
  });
  if (!status.ok()) return fail(status.error().localizedDescription());
  std::printf("%s\n", asset.uuid.string().c_str());
  return 0;
}

int run(PHPhotoLibrary& library, const std::vector<std::string>& args) {
  if (args.empty()) return fail("a command is needed: add, edit, remove, favorite, hide, album, memory, list, share");
  const std::string& verb = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (verb == "add") return add(library, rest);
  if (verb == "list") {
    auto l = library.snapshot();
    for (const auto& a : l->assets) {
      std::printf("photo %s %dx%d%s%s%s%s faces=%zu\n", a.uuid.string().c_str(), a.pixelWidth, a.pixelHeight,
                  a.favorite ? " favorite" : "", a.hidden ? " hidden" : "", a.hasAdjustments() ? " edited" : "",
                  a.isMovingPhoto() ? " moving" : "", a.faces.size());
    }
    for (const auto& c : l->collections) {
      std::printf("%s %s \"%s\" photos=%zu\n", c.type == PHAssetCollectionType::Memory ? "memory" : "album",
                  c.uuid.string().c_str(), c.title.c_str(), c.assetUUIDs.size());
    }
    return 0;
  }
  auto uuidArg = [&](std::size_t i) -> std::optional<Uuid> { return i < rest.size() ? Uuid::parse(rest[i]) : std::nullopt; };
  Status status = platform::ok();
  std::string printed;
  if (verb == "edit" || verb == "remove" || verb == "favorite" || verb == "hide") {
    auto uuid = uuidArg(0);
    if (!uuid) return fail(verb + " needs a photo's UUID");
    const bool on = rest.size() > 1 && rest[1] == "on";
    const fs::path folder = library.folder();
    status = library.performChanges([&](PHLibrarySnapshot& l) -> Status {
      PHAsset* a = findAsset(l, *uuid);
      if (!a) return refuse("no photo " + uuid->string());
      if (verb == "remove") {
        (void)platform::files::removeItem(folder / a->imageFile);
        std::erase_if(l.assets, [&](const PHAsset& x) { return x.uuid == *uuid; });
        for (auto& c : l.collections) std::erase(c.assetUUIDs, *uuid);
      } else if (verb == "favorite") {
        a->favorite = on;
      } else if (verb == "hide") {
        a->hidden = on;
      } else {
        const Data jpeg = generated(a->pixelWidth, a->pixelHeight, static_cast<unsigned>(a->adjustmentVersion + 7));
        if (auto w = platform::files::writeAtomically(folder / a->imageFile, jpeg, platform::files::DataProtection::None);
            !w.ok())
          return w;
        a->adjustmentVersion += 1;
        a->modificationDate = platform::Date::now();
      }
      return platform::ok();
    });
  } else if (verb == "album" && rest.size() >= 2 && rest[0] == "create") {
    status = library.performChanges([&](PHLibrarySnapshot& l) -> Status {
      if (findAlbum(l, rest[1])) return refuse("the album " + rest[1] + " exists");
      PHAssetCollection c;
      c.uuid = Uuid::random();
      c.title = rest[1];
      c.creationDate = platform::Date::now();
      printed = c.uuid.string();
      l.collections.push_back(c);
      return platform::ok();
    });
  } else if (verb == "album" && rest.size() >= 3 && rest[0] == "add") {
    auto uuid = uuidArg(2);
    if (!uuid) return fail("album add needs TITLE UUID");
    status = library.performChanges([&](PHLibrarySnapshot& l) -> Status {
      PHAssetCollection* c = findAlbum(l, rest[1]);
      if (!c || !findAsset(l, *uuid)) return refuse("no such album or photo");
      c->assetUUIDs.push_back(*uuid);
      return platform::ok();
    });
  } else if (verb == "memory" && rest.size() >= 3) {
    PHAssetCollection m;
    m.uuid = Uuid::random();
    m.type = PHAssetCollectionType::Memory;
    m.subtype = PHAssetCollectionSubtype::Memory;
    m.title = rest[0];
    m.score = std::strtod(rest[1].c_str(), nullptr);
    m.creationDate = platform::Date::now();
    for (std::size_t i = 2; i < rest.size(); ++i) {
      auto uuid = Uuid::parse(rest[i]);
      if (!uuid) return fail("not a UUID: " + rest[i]);
      m.assetUUIDs.push_back(*uuid);
    }
    m.keyAssetUUID = m.assetUUIDs.front();
    printed = m.uuid.string();
    status = library.performChanges([&](PHLibrarySnapshot& l) -> Status {
      l.collections.push_back(m);
      return platform::ok();
    });
  } else {
    return fail("unknown command " + verb);
  }
  if (!status.ok()) return fail(status.error().localizedDescription());
  if (!printed.empty()) std::printf("%s\n", printed.c_str());
  return 0;
}

// The command's work: main ends the queues' work once it has returned.
int runCommand(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path folder = PHPhotoLibrary::defaultFolder();
  if (args.size() >= 2 && args[0] == "--library") {
    folder = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  auto library = PHPhotoLibrary::openAt(folder);
  if (!args.empty() && args[0] == "share") return shareToWatchFaces(library, {args.begin() + 1, args.end()});
  return run(*library, args);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
