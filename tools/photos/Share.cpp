/*
 * Runs a watch-face share from the command line by driving Dialora's view controller in place of a
 * user. The arguments become Options, and Share turns those into a request, waits until the
 * controller has loaded, prints the first screen, and then cancels, chooses or adds as asked. The
 * steps after the request run as blocks on the main queue, which run() serves until finish() stops
 * it. A run therefore ends through finish(), called either by a step here or by the request's
 * completion. The faces seen on the first screen are remembered so that their staged directories
 * can be removed afterwards.
 */
#include "tools/photos/Share.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "extensions/Dialora/ZTKEDialora.h"
#include "extensions/Dialora/ZTKEHostrandFaces.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/watchface/ZTKNames.h"
#include "platform/watchface/ZTKPictureFaces.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
namespace wf = platform::watchface;
using namespace dialora;

// An unset choose means no face is picked, which differs from 0, the first face. The images hold
// the files' bytes, already read.
struct Options {
  std::vector<std::string> identifiers;
  std::vector<platform::Data> images;
  std::optional<std::size_t> choose;
  bool add = false, cancel = false;
  std::string screen;
  int wait = 20;  // seconds for hostrand's answer
};

// Returns the exit status, so a caller can report and leave in one expression, either directly or
// through finish().
int shareRefuse(const std::string& why) {
  std::fprintf(stderr, "photos: share: %s\n", why.c_str());
  return 1;
}

// A face whose resource directory yields no reader counts as 0 pictures.
std::size_t pictures(const wf::ZTKFace& face) {
  auto reader = wf::ZTKSnapfaceReader::readerForResourceDirectory(face.resourceDirectory());
  return reader ? reader->count() : 0;
}

std::string described(const wf::ZTKFace& face) {
  return wf::ZTKFaceStyleDescription(face.faceStyle()) + ":" + std::to_string(pictures(face));
}

// The share, driven on the main queue as the user would go through it.
class Share {
 public:
  Share(std::shared_ptr<platform::photos::PHPhotoLibrary> library, Options options) : options_(std::move(options)) {
    const auto wait = std::chrono::seconds(options_.wait);
    // The screen gets its size first, because the window on the next line takes its bounds.
    ui::UIScreen::mainScreen().configure({375, 667}, 2);
    window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
    // The callback stores the new face's UUID in this object for the "added=" line, so the Share
    // must stay in place for as long as the controller can call it.
    dialora_ = ZTKEDialoraViewController::create(
        std::move(library), wf::ZTKResourceStagingDirectory(),
        ZTKEHostrandAddFace(wait, [this](platform::Uuid uuid) { addedUUID_ = uuid; }));
    window_->setRootViewController(dialora_);
    window_->makeKeyAndVisible();
  }

  int run() {
    ZTKEDialoraViewController::Request request;
    ZTKEInputItem item{"<shared photos>", {}};
    // All pictures go into one input item: library photos as an identifier without data, image
    // files as data without an identifier.
    for (const auto& id : options_.identifiers) item.attachments.push_back(ZTKEMakeAttachment(kUTTypeImage, id, std::nullopt));
    for (const auto& image : options_.images) item.attachments.push_back(ZTKEMakeAttachment(kUTTypeImage, std::nullopt, image));
    request.inputItems = {item};
    request.complete = [this](platform::Result<std::vector<ZTKEInputItem>> result) {
      if (result.ok()) {
        std::printf("completed items=%zu\n", result->size());
      } else {
        std::printf("cancelled code=%lld\n", static_cast<long long>(result.error().code()));
      }
      // A cancelled request also ends with status 0; only a refusal gives 1.
      finish(0);
    };
    dialora_->beginRequest(request);
    poll();
    // Blocks here until finish() stops the queue. poll() has only queued work so far, and that
    // work runs now.
    platform::dispatch::runMain();
    cleanUp();
    return status_;
  }

 private:
  // Looks again every 50 ms. Even when loading is already done, firstScreen() is queued rather
  // than called, so that it runs inside the main queue's loop and its finish() has a loop to stop.
  void poll() {
    if (!dialora_->finishedLoading()) {
      platform::dispatch::Queue::main()->after(0.05, [this] { poll(); });
      return;
    }
    platform::dispatch::Queue::main()->async([this] { firstScreen(); });
  }

  void firstScreen() {
    auto* top = dialora_->topViewController();
    if (auto* chooser = dynamic_cast<ZTKEChooseWatchFaceViewController*>(top)) {
      const auto& choices = chooser->choices();
      // Reads both entries directly, so it relies on the chooser holding two faces.
      std::printf("screen=chooser faces=%s,%s\n", described(choices[0]->face()).c_str(), described(choices[1]->face()).c_str());
      for (const auto& choice : choices) made_.push_back(choice->face());
    } else if (auto* detail = dynamic_cast<ZTKCFaceDetailViewController*>(top)) {
      std::printf("screen=detail face=%s\n", described(detail->face()).c_str());
      made_.push_back(detail->face());
    }
    // Lets a reader on a pipe see the screen line now, while adding the face may still take a
    // while.
    std::fflush(stdout);
    if (!options_.screen.empty() && !window_->writePNG(options_.screen)) return finish(shareRefuse("cannot write " + options_.screen));
    if (options_.cancel) {
      // No finish() here: the request's completion prints the cancelled line and ends the run.
      dialora_->cancel();
      return;
    }
    if (auto* chooser = dynamic_cast<ZTKEChooseWatchFaceViewController*>(top); chooser && options_.choose) {
      if (*options_.choose >= chooser->choices().size()) return finish(shareRefuse("the chooser offers two faces: 0 or 1"));
      // Presses the button as a touch would, so the controller's own handling opens the face.
      chooser->choices()[*options_.choose]->faceButton().sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    }
    // Asked for again because the press may have changed the top screen. If a chooser is still on
    // top, this is null and --add is refused.
    auto* detail = dynamic_cast<ZTKCFaceDetailViewController*>(dialora_->topViewController());
    if (!options_.add) return finish(0);
    if (!detail) return finish(shareRefuse("no face detail to add from (choose a face)"));
    // The face is captured by value, so the line printed later does not depend on the detail
    // screen still being there.
    detail->addFace([this, face = detail->face()](std::optional<std::string> why) {
      if (why) return finish(shareRefuse(*why));
      std::printf("added=%s style=%lld pictures=%zu\n", addedUUID_ ? addedUUID_->string().c_str() : "?",
                  static_cast<long long>(face.faceStyle()), pictures(face));
      // The request's completion ends the run.
    });
  }

  void finish(int status) {
    // Set before the loop stops, since run() returns it afterwards.
    status_ = status;
    std::fflush(stdout);
    platform::dispatch::stopMain();
  }

  // hostrand copied what it took; the pictures staged for the share go.
  void cleanUp() {
    // Runs only after the loop has ended, when no step here reads the staged pictures any more.
    for (const auto& face : made_) {
      if (face.resourceDirectory()) (void)platform::files::removeItem(*face.resourceDirectory());
    }
  }

  Options options_;
  std::shared_ptr<ui::UIWindow> window_;
  std::shared_ptr<ZTKEDialoraViewController> dialora_;
  std::vector<wf::ZTKFace> made_;
  std::optional<platform::Uuid> addedUUID_;
  int status_ = 0;
};

}  // namespace

int shareToWatchFaces(std::shared_ptr<platform::photos::PHPhotoLibrary> library, const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that lacks its value matches no branch of its own, falls through to the UUID parse
    // and is refused as unknown.
    const bool hasNext = i + 1 < args.size();
    if (a == "--image" && hasNext) {
      auto bytes = platform::files::readFile(args[++i]);
      if (!bytes.ok()) return shareRefuse("cannot read " + args[i]);
      options.images.push_back(*bytes);
    } else if (a == "--choose" && hasNext) {
      const std::string& n = args[++i];
      if (n != "0" && n != "1") return shareRefuse("--choose needs 0 (the first face) or 1 (the second)");
      options.choose = static_cast<std::size_t>(n[0] - '0');
    } else if (a == "--screen" && hasNext) {
      options.screen = args[++i];
    } else if (a == "--wait" && hasNext) {
      options.wait = std::atoi(args[++i].c_str());
      // atoi gives 0 for text that is no number, so such a value is refused here too; 600 passes,
      // 601 does not.
      if (options.wait <= 0 || options.wait > 600) return shareRefuse("--wait needs 1 to 600 seconds");
    } else if (a == "--add") {
      options.add = true;
    } else if (a == "--cancel") {
      options.cancel = true;
    } else if (auto uuid = platform::Uuid::parse(a)) {
      options.identifiers.push_back(platform::photos::PHAsset::localIdentifierWithUUID(*uuid));
    } else {
      return shareRefuse("unknown argument " + a);
    }
  }
  Share share(std::move(library), std::move(options));
  return share.run();
}
