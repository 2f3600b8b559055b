#include "apps/Vazuda/settings-host/TRVLinkCell.h"

#include <cairo.h>

#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "apps/Vazuda/devices/TRVIconCachePrivacyHelper.h"
#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/settings-host/TRVBackgroundAppRefreshController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/appcatalog/ZRGIconService.h"
#include "platform/base/Files.h"
#include "platform/settings/BPSDevice.h"
#include "platform/ui/Application.h"
#include "platform/ui/Imaging.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Value;

namespace {

constexpr double kFetchTimeoutSeconds = 60;

std::int32_t iconVariant() {
  return ui::UIScreen::mainScreen().scale() > 2.0 ? ui::LIIconVariantSmall3x : ui::LIIconVariantSmall2x;
}

std::shared_ptr<ui::UIImage> mirroredIf(const std::shared_ptr<ui::UIImage>& image, bool flip) {
  return image && flip ? image->imageFlippedForRightToLeftLayoutDirection() : image;
}

// The icon service of the app the row's list was handed: the one the row carries, else its
// list's; none without an app.
TRVIconFetcher iconFetcherOf(const ps::PSSpecifier& row) {
  if (const auto* carried = row.object<TRVAppServices>(kTRVAppRowServicesKey)) return carried->iconFetcher;
  const auto target = row.target();
  return TRVAppServicesForPane(dynamic_cast<const ui::UIViewController*>(target.get())).iconFetcher;
}

// What the loader needs of its row, taken on the main queue: the loads run elsewhere.
struct RowIcon {
  std::string key;
  std::string squareIconName;
  std::string lazyIconID;
  std::string rowID;
  bool flip = false;
  bool launchedToTest = false;
  TRVIconFetcher fetcher;
};

RowIcon rowIcon(const ps::PSSpecifier& row) {
  RowIcon out;
  out.squareIconName = row.property(kTRVSquareIconNameKey).stringValue("");
  out.lazyIconID = ps::PSLazyIconID(row);
  out.key = out.squareIconName.empty() ? out.lazyIconID : out.squareIconName;
  out.rowID = row.identifier();
  out.flip = row.property(ps::PSIconImageShouldFlipForRightToLeftKey).boolValue(false);
  // Read here, not by the load: the application object belongs to the main queue.
  out.launchedToTest = ui::UIApplication::sharedApplication().launchedToTest();
  out.fetcher = iconFetcherOf(row);
  return out;
}

void writeToDiskCache(const std::shared_ptr<ui::UIImage>& image, const std::string& key) {
  platform::dispatch::Queue::global(platform::dispatch::QoS::Background)
      ->async([image, directory = TRVIconCacheDirectory(), file = TRVIconCacheFilePath(key)] {
    static std::once_flag made;
    std::call_once(made, [&directory] {
      auto status = platform::files::createDirectory(directory, platform::files::Intermediates::DoNotCreate);
      if (!status.ok()) {
        mgb_vazuda_log().error("Failed to create (%@) dir: %@", directory.string(), status.error().description());
      }
    });
    // A failed write only costs the next launch a fetch: the memory cache still has it.
    (void)ui::UIImageWriteMappedBitmap(*image, file, 0);
  });
}

std::shared_ptr<ui::UIImage> blankIconFor(const RowIcon& row) {
  std::shared_ptr<ui::UIImage> icon;
  if (!row.key.empty()) {
    icon = TRVLinkCell::_iconCache().iconForKey(row.key);
    if (!icon) icon = ui::UIImageReadMappedBitmap(TRVIconCacheFilePath(row.key), 0);
  }
  return mirroredIf(icon, row.flip);
}

std::shared_ptr<ui::UIImage> randomColourIcon() {
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  double rgb[3];
  {
    std::lock_guard lock(mutex);
    for (double& c : rgb) c = static_cast<double>(random() % 255) / 255.0;
  }
  constexpr double kSide = 29;
  ui::UIGraphicsBeginImageContextWithOptions({kSide, kSide}, false, 0);
  cairo_t* cr = ui::UIGraphicsGetCurrentContext()->cairo();
  cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
  cairo_paint(cr);
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

std::shared_ptr<ui::UIImage> lazyIconFor(const RowIcon& row) {
  if (!row.key.empty()) {
    if (auto cached = TRVLinkCell::_iconCache().iconForKey(row.key)) return cached;
  }
  std::shared_ptr<ui::UIImage> image;
  if (!row.squareIconName.empty()) {
    image = TRVSquareIconForImage(mirroredIf(TRVLocalIconImageNamed(row.squareIconName), row.flip));
  } else if (row.launchedToTest && row.lazyIconID.find("com.orvek.foobar.ppt") != std::string::npos) {
    image = TRVSquareIconForImage(randomColourIcon());
  } else if (!row.lazyIconID.empty()) {
    if (row.fetcher) image = row.fetcher(row.lazyIconID, iconVariant(), kFetchTimeoutSeconds);
  }
  if (!image && row.rowID == kTRVKorvaneRowID) image = TRVSquareIconForImage(TRVLocalIconImageNamed("KorvaneIcon"));
  if (image && !row.key.empty()) {
    TRVLinkCell::_iconCache().setIcon(image, row.key);
    writeToDiskCache(image, row.key);
  }
  return image;
}

class LinkIconLoader : public ps::PSLazyIconLoader {
 public:
  explicit LinkIconLoader(RowIcon row) : row_(std::move(row)) {}
  std::shared_ptr<ui::UIImage> blankIcon() override { return blankIconFor(row_); }
  std::shared_ptr<ui::UIImage> getLazyIcon(const std::string&) override { return lazyIconFor(row_); }
  const RowIcon& row() const { return row_; }

 private:
  RowIcon row_;
};

// The local icons, drawn full-bleed at 2x: the icon renderer rounds them.
using Painter = void (*)(cairo_t*);

void paintBackground(cairo_t* cr, double r, double g, double b) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
}

void paintClock(cairo_t* cr) {
  paintBackground(cr, 0.08, 0.08, 0.09);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_arc(cr, 14.5, 14.5, 11, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, 1.8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 14.5, 14.5);
  cairo_line_to(cr, 14.5, 6.5);
  cairo_move_to(cr, 14.5, 14.5);
  cairo_line_to(cr, 19.5, 17);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 1, 0.58, 0);
  cairo_arc(cr, 14.5, 14.5, 1.4, 0, 2 * M_PI);
  cairo_fill(cr);
}

void paintReminders(cairo_t* cr) {
  paintBackground(cr, 1, 1, 1);
  const std::array<std::array<double, 3>, 3> dots{{{1, 0.58, 0}, {0, 0.48, 1}, {0.9, 0.2, 0.6}}};
  for (std::size_t i = 0; i < dots.size(); ++i) {
    const double y = 8 + 7 * static_cast<double>(i);
    cairo_set_source_rgb(cr, dots[i][0], dots[i][1], dots[i][2]);
    cairo_arc(cr, 7, y, 2.4, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.82);
    cairo_rectangle(cr, 12, y - 0.6, 12, 1.2);
    cairo_fill(cr);
  }
}

void paintHealth(cairo_t* cr) {
  paintBackground(cr, 1, 1, 1);
  cairo_set_source_rgb(cr, 1, 0.18, 0.33);
  cairo_arc(cr, 10.5, 11, 4.6, M_PI * 0.75, M_PI * 2);
  cairo_arc(cr, 18.5, 11, 4.6, M_PI, M_PI * 2.25);
  cairo_line_to(cr, 14.5, 23);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void paintPodcasts(cairo_t* cr) {
  paintBackground(cr, 0.6, 0.25, 0.85);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.8);
  for (double radius : {5.0, 9.0}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, 14.5, 13, radius, M_PI * 0.8, M_PI * 2.2);
    cairo_stroke(cr);
  }
  cairo_arc(cr, 14.5, 13, 2.2, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_rectangle(cr, 13.5, 16, 2, 8);
  cairo_fill(cr);
}

void paintContacts(cairo_t* cr, double background, double figure) {
  paintBackground(cr, background, background, background);
  cairo_set_source_rgb(cr, figure, figure, figure);
  cairo_arc(cr, 14.5, 11, 4.5, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_arc(cr, 14.5, 26, 9, M_PI, 2 * M_PI);
  cairo_fill(cr);
}

void paintContactsV3(cairo_t* cr) { paintContacts(cr, 0.55, 0.95); }
void paintContactsV4(cairo_t* cr) { paintContacts(cr, 0.85, 0.55); }

void paintKorvane(cairo_t* cr) {
  paintBackground(cr, 0.1, 0.62, 0.35);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 8, 9);
  cairo_line_to(cr, 15, 14.5);
  cairo_line_to(cr, 8, 20);
  cairo_move_to(cr, 15, 9);
  cairo_line_to(cr, 22, 14.5);
  cairo_line_to(cr, 15, 20);
  cairo_stroke(cr);
}

void paintGeneral(cairo_t* cr) {
  paintBackground(cr, 0.56, 0.56, 0.58);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Eight teeth round a wheel, with the hub cut out.
  for (int tooth = 0; tooth < 8; ++tooth) {
    cairo_save(cr);
    cairo_translate(cr, 14.5, 14.5);
    cairo_rotate(cr, tooth * M_PI / 4);
    cairo_rectangle(cr, -1.8, -11, 3.6, 5);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  cairo_arc(cr, 14.5, 14.5, 7.5, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.56, 0.56, 0.58);
  cairo_arc(cr, 14.5, 14.5, 3.2, 0, 2 * M_PI);
  cairo_fill(cr);
}

void paintNotifications(cairo_t* cr) {
  paintBackground(cr, 1, 0.23, 0.19);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2);
  cairo_rectangle(cr, 7, 9, 14, 13);
  cairo_stroke(cr);
  cairo_arc(cr, 21, 8, 3.6, 0, 2 * M_PI);
  cairo_fill(cr);
}

void paintSounds(cairo_t* cr) {
  paintBackground(cr, 1, 0.18, 0.33);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 6, 11.5);
  cairo_line_to(cr, 10, 11.5);
  cairo_line_to(cr, 15, 7);
  cairo_line_to(cr, 15, 22);
  cairo_line_to(cr, 10, 17.5);
  cairo_line_to(cr, 6, 17.5);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (double radius : {4.0, 7.5}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, 15, 14.5, radius, -M_PI / 4, M_PI / 4);
    cairo_stroke(cr);
  }
}

const std::map<std::string, Painter>& painters() {
  static const std::map<std::string, Painter> table{
      {"clock", paintClock},           {"reminders", paintReminders},     {"health", paintHealth},
      {"podcasts", paintPodcasts},     {"contacts-v3", paintContactsV3}, {"contacts-v4", paintContactsV4},
      {"KorvaneIcon", paintKorvane},   {"general", paintGeneral},         {"notifications", paintNotifications},
      {"sounds", paintSounds},         {"KorvanePhoneIcon", paintKorvane}};
  return table;
}

}  // namespace

std::shared_ptr<ui::UIImage> TRVWristAppIcon(const std::string& appID, std::int32_t variant, double timeoutSeconds) {
  platform::appcatalog::ZRGWristAppIconClient icons;
  auto png = icons.iconForBundleID(appID, variant, timeoutSeconds);
  if (!png.ok() || !*png || (*png)->empty()) return nullptr;
  return ui::UIImage::imageWithPNGData(std::string((*png)->begin(), (*png)->end()));
}

std::string TRVIconAppIDForSettingsID(const std::string& settingsID) {
  static const std::map<std::string, std::string> table{
      {"com.orvek.Cartella", "com.orvek.VeskMaps"},
      {"com.orvek.Cantelo", "com.orvek.VeskMusic"},
      {"com.orvek.VeskMailVazudaSettings", "com.orvek.VeskMail"},
      {"com.orvek.VeskOvariVazudaSettings", "com.orvek.VeskOvari"},
      {"com.orvek.Framelow", "com.orvek.Imagora"},
      {"com.orvek.Namora", "com.orvek.MobileNamefold"},
      {"com.orvek.Epistel", "com.orvek.Textaro"},
      {"com.orvek.Horlane", "com.orvek.VeskAlarm"},
      {"com.orvek.PhoneVazudaSettings", "com.orvek.VeskPhone"},
      {"com.orvek.Datavern", "com.orvek.VeskCalendar"},
      {"com.orvek.climora", "com.orvek.weather.watchapp"},
      {"com.orvek.Bourselin", "com.orvek.stocks.watchapp"},
      {"com.orvek.Apotreva", "com.orvek.ActivityMonitorApp"},
      {"com.orvek.Moventa", "com.orvek.KestrowApp"},
      {"com.orvek.Brevalin", "com.orvek.Calmira"},
      {"com.orvek.Pulsara", "com.orvek.HeartRate"},
  };
  auto found = table.find(settingsID);
  return found == table.end() ? settingsID : found->second;
}

bool TRVIconFetchedFromWatch(const std::string& appID) {
  static const std::set<std::string> local{"com.orvek.MobileNamefold", "com.orvek.VeskAlarm", "com.orvek.reminders",
                                           "com.orvek.Vitrello", "com.orvek.private.PodcastsVazudaSettings"};
  return !local.contains(appID);
}

std::string TRVLocalIconNameForAppID(const std::string& appID, const platform::registry::ZRMutableDevice* watch) {
  if (appID == "com.orvek.MobileNamefold") {
    return ps::BPSIsDeviceCompatibleWithVersions("2", "3", watch) ? "contacts-v3" : "contacts-v4";
  }
  static const std::map<std::string, std::string> table{{"com.orvek.reminders", "reminders"},
                                                        {"com.orvek.VeskAlarm", "clock"},
                                                        {"com.orvek.Vitrello", "health"},
                                                        {"com.orvek.private.PodcastsVazudaSettings", "podcasts"}};
  auto found = table.find(appID);
  return found == table.end() ? std::string() : found->second;
}

std::shared_ptr<ui::UIImage> TRVSquareIconForImage(const std::shared_ptr<ui::UIImage>& image) {
  if (!image) return nullptr;
  const double scale = ui::UIScreen::mainScreen().scale();
  auto icon = ui::LICreateIconForImage(image.get(), scale > 2.0 ? ui::LIIconVariantSmall3x : ui::LIIconVariantSmall2x);
  if (!icon) return nullptr;
  icon = icon->imageWithScale(scale, ui::UIImageOrientation::Up);
  return image->flipsForRightToLeftLayoutDirection() ? icon->imageFlippedForRightToLeftLayoutDirection() : icon;
}

std::shared_ptr<ui::UIImage> TRVLocalIconImageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  if (auto image = ui::UIImage::imageNamed(name)) return image;
  auto painter = painters().find(name);
  if (painter == painters().end()) return nullptr;
  constexpr double kScale = 2, kSide = 29;
  ui::UIGraphicsBeginImageContextWithOptions({kSide, kSide}, false, kScale);
  painter->second(ui::UIGraphicsGetCurrentContext()->cairo());
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

std::filesystem::path TRVIconCacheDirectory() {
  return platform::files::devicePath("/var/mobile/Library/Caches") / "VazudaIconCache" / "";
}

std::filesystem::path TRVIconCacheFilePath(const std::string& key) {
  // The helper keeps its salt and folder unguarded; icon loads ask from several queues.
  static std::mutex mutex;
  const auto directory = TRVIconCacheDirectory();
  std::lock_guard lock(mutex);
  TRVIconCachePrivacyHelper::setCachePath(directory);
  return directory / TRVIconCachePrivacyHelper::saltedHashForString(key);
}

std::shared_ptr<platform::dispatch::Queue> TRVSharedTopLevelIconsLazyLoadingQueue() {
  // Eight serial lanes taken in turn: a fetch that waits out its time-out holds one lane only.
  static const auto lanes = [] {
    std::array<std::shared_ptr<platform::dispatch::Queue>, 8> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = platform::dispatch::Queue::serial("com.orvek.Vazuda.topLevelIcons." + std::to_string(i),
                                                 platform::dispatch::QoS::Utility);
    }
    return out;
  }();
  static std::atomic<std::size_t> next{0};
  return lanes[next.fetch_add(1) % lanes.size()];
}

std::string TRVBadgedTableCell::reuseIdentifierForClassAndType(const std::string&, ps::PSCellType) {
  return kTRVBadgedTableCellClass;
}

void TRVLinkCell::registerClass() { ps::PSRegisterCellClass<TRVLinkCell>(kTRVLinkCellClass); }

TRVIconMemoryCache& TRVLinkCell::_iconCache() {
  static auto* cache = new TRVIconMemoryCache(50);
  return *cache;
}

void TRVLinkCell::refreshCellContentsWithSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  if (specifier) {
    // A loader made for the row as it is now: a row changed since gets a fresh one.
    const RowIcon now = rowIcon(*specifier);
    const auto* attached = specifier->object<std::shared_ptr<ps::PSLazyIconLoader>>(ps::PSLazyIconLoading);
    const auto* loader = attached ? dynamic_cast<const LinkIconLoader*>(attached->get()) : nullptr;
    const bool current = loader && loader->row().key == now.key && loader->row().flip == now.flip &&
                         loader->row().rowID == now.rowID && loader->row().lazyIconID == now.lazyIconID &&
                         loader->row().launchedToTest == now.launchedToTest;
    if (!current && (!now.key.empty() || now.rowID == kTRVKorvaneRowID)) {
      specifier->setObject(ps::PSLazyIconLoading, std::shared_ptr<ps::PSLazyIconLoader>(std::make_shared<LinkIconLoader>(now)));
    }
  }
  TRVBadgedTableCell::refreshCellContentsWithSpecifier(specifier);
}

std::shared_ptr<ui::UIImage> TRVLinkCell::blankIcon() const {
  return specifier() ? blankIconFor(rowIcon(*specifier())) : nullptr;
}

std::shared_ptr<ui::UIImage> TRVLinkCell::getLazyIcon() const {
  return specifier() ? lazyIconFor(rowIcon(*specifier())) : nullptr;
}

}  // namespace vazuda
