/*
 * Plays the part of the camera firmware: it takes buffers from clients, paints a synthetic scene
 * into them and hands them back as completions. A start request launches one detached thread per
 * channel, which at each frame picks queued buffers by pool type, fills them and posts their ids
 * to a port; a client's waiting call then collects them from that port. Ports and channels are
 * shared between the request handlers and those threads under one mutex, with one condition
 * variable for both directions. The scene file is read again at each frame, so rate, light and
 * injected faults can change while a stream runs. When a connection closes, its streams stop and
 * its buffers are taken back.
 */
#include "tools/isp-sim/Frames.h"

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/camera/PngWriter.h"
#include "platform/camera/SurfaceBuffer.h"

namespace ispsim {

namespace isp = platform::ispdriver;
namespace files = platform::files;
namespace camera = platform::camera;

namespace {

constexpr const char* kScene = "/var/db/isp-sim/scene";
constexpr const char* kLog = "/var/db/isp-sim/received.log";
constexpr std::size_t kRecordBytes = 56;

// Has a mutex of its own because request handlers and stream threads both log, some of them while
// holding gLock. It must therefore never take gLock itself. The file is opened anew for each line,
// so it may be deleted between two lines.
void log(const std::string& line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  const auto path = files::devicePath(kLog);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::app) << line << '\n';
  std::printf("isp-sim: %s\n", line.c_str());
  std::fflush(stdout);
}

// Copies instead of casting, as the offsets in requests need not be aligned. There is no bounds
// check here: the caller must know that four bytes are there.
std::uint32_t get32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
// Drops a value that would not fit whole, so the record writers can run over a short surface
// without checking each field. Callers spell out T, since it decides how many bytes are written.
template <typename T>
void put(std::uint8_t* base, std::size_t size, std::size_t at, T value) {
  if (at + sizeof(T) <= size) std::memcpy(base + at, &value, sizeof(T));
}

// Steady time, so setting the wall clock does not disturb the stamps.
std::uint64_t nowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
// The firmware's counter runs at 24 MHz off the same clock.
std::uint64_t counterOf(std::uint64_t ns) { return ns / 1000 * 24; }

// What the scene file says, read at each frame: key value pairs, one a line.
struct Scene {
  int fps = 30;
  bool fast = false;
  std::uint32_t cct = 5000;
  int faces = 2;
  std::string fault = "none";  // gap N | silent | hold | offsets | descriptors | faces | grid
  int faultArgument = 0;
};

Scene readScene() {
  Scene scene;
  // Without a scene file the defaults above apply: 30 fps, 5000 K, two faces and no fault.
  auto bytes = files::readFile(files::devicePath(kScene));
  if (!bytes.ok()) return scene;
  std::string text(bytes->begin(), bytes->end());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // The last line counts even when no newline ends it.
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    char key[32] = {}, value[32] = {};
    int argument = 0;
    // Lines with fewer than two words are skipped. "fault gap 8" gives the key fault, the value
    // gap and the argument 8; without the number the argument stays 0. If a key appears twice, the
    // later line wins.
    if (std::sscanf(line.c_str(), "%31s %31s %d", key, value, &argument) < 2) continue;
    const std::string k = key;
    // The lower bound of 1 matters: stream() divides by this rate. Text that is no number becomes
    // 0 and so ends up as 1.
    if (k == "fps") scene.fps = std::clamp(std::atoi(value), 1, 240);
    if (k == "fast") scene.fast = std::atoi(value) != 0;
    if (k == "cct") scene.cct = static_cast<std::uint32_t>(std::atoi(value));
    if (k == "faces") scene.faces = std::atoi(value);
    if (k == "fault") {
      scene.fault = value;
      scene.faultArgument = argument;
    }
  }
  return scene;
}

// Reads the present entries, replaces one and writes them all back, sorted by key. Lines without a
// space are lost in the process. Streams pick the change up at their next frame.
void writeSceneKey(const std::string& key, const std::string& value) {
  std::map<std::string, std::string> entries;
  auto bytes = files::readFile(files::devicePath(kScene));
  if (bytes.ok()) {
    std::string text(bytes->begin(), bytes->end());
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      const auto space = line.find(' ');
      // Splits at the first space only, so a value of several words such as "gap 8" survives the
      // rewrite.
      if (space != std::string::npos) entries[line.substr(0, space)] = line.substr(space + 1);
    }
  }
  entries[key] = value;
  std::string text;
  for (const auto& [k, v] : entries) text += k + " " + v + "\n";
  const auto path = files::devicePath(kScene);
  std::filesystem::create_directories(path.parent_path());
  (void)files::writeAtomically(path, platform::Data(text.begin(), text.end()), files::DataProtection::None);
}

// One client buffer, from the moment it is sent until its id goes into a completion. The shared
// pointer keeps the surface in hand while a stream thread paints it outside the lock.
struct Buffer {
  std::uint32_t id = 0;
  std::uint32_t width = 0, height = 0, format = 0, poolType = 0;
  std::int32_t poolId = -1;
  std::uint32_t port = 0;
  // The connection that sent it, by which clientClosed() finds what to take back.
  int owner = -1;
  std::shared_ptr<camera::Surface> surface;
};

struct Port {
  // Each entry begins with a status and a channel word. A frame's surface ids follow; a processing
  // request has its own id, a mean and a marker there instead.
  std::deque<std::vector<std::uint64_t>> completions;
  int owner = -1;  // the user client whose buffers it carries
};

// State of one camera, guarded by gLock. It outlives each stream, so buffers may be queued before
// the start and stay queued after a stop.
struct Channel {
  std::deque<Buffer> queued;
  std::vector<Buffer> held;  // kept by the "hold" fault
  bool streaming = false;
  int owner = -1;
  // The number the next frame gets. It also advances for frames the client never sees, which is
  // how a gap shows in the metadata.
  std::uint32_t frame = 0;
  // Goes up at each start. A thread that finds another number here ends itself; otherwise a stop
  // and a start within one frame period would leave two threads feeding the same channel.
  std::uint64_t generation = 0;
  int gapLeft = 0;
  // Set once the gap fault has fired, so that it fires a single time, until the scene names
  // another fault.
  bool gapDone = false;
  std::uint64_t produced = 0;
  std::uint64_t startCounter = 0;  // the counter at frame 0; frame k is exposed a period later each
  // The rate as it was at frame 0. Stamps are computed from it, so a later change of rate alters
  // the pace but not the spacing of the stamps.
  int fps = 30;
};

// Guards gPorts and gChannels. Painting and file reading happen outside it, so that a slow frame
// does not hold up the requests.
std::mutex gLock;
// Notified both when buffers are queued and when completions are posted. Each waiter has to check
// its own condition again after waking.
std::condition_variable gWake;
std::map<std::uint32_t, Port> gPorts;
// Channels 0 to 4; a request must have its channel number checked against 4 before it is used as
// an index.
Channel gChannels[5];

void complete(const Buffer& buffer, std::uint32_t channel, std::vector<std::uint64_t>* completion) {
  // The first buffer of a frame opens the completion with status 0 and the channel. An empty
  // vector thus means that nothing was completed.
  if (completion->empty()) *completion = {0, channel};
  completion->push_back(buffer.id);
  (void)buffer;
}

// Pixels of the scene: a soft gradient with a bar that walks across, tinted by the
// colour temperature (warm scenes red, cool scenes blue) and darkened towards the corners
// as an unshaded lens does.
void paintScene(Buffer& b, std::uint32_t frame, const Scene& scene) {
  camera::SurfaceBufferAttributes a{static_cast<int>(b.width), static_cast<int>(b.height), 0, 0,
                                    camera::kPixelFormat420v, 64, 64};
  if (b.format == 0) {
    // Rounds the height up to a multiple of 16 for format 0: 1080 lines get 8 more, 1088 get none.
    // The chroma plane's offset comes from this layout.
    a.extendBottom = ((static_cast<int>(b.height) + 15) / 16 * 16) - static_cast<int>(b.height);
  }
  std::size_t size = 0;
  auto planes = camera::SurfaceBuffer::layout(a, &size);
  // A surface too small for the layout is left unpainted, yet its buffer is still completed.
  if (!planes || b.surface->size() < size) return;
  std::uint8_t* luma = b.surface->data() + (*planes)[0].offset;
  std::uint8_t* chroma = b.surface->data() + (*planes)[1].offset;
  const std::size_t lumaRow = (*planes)[0].bytesPerRow, chromaRow = (*planes)[1].bytesPerRow;
  const int w = static_cast<int>(b.width), h = static_cast<int>(b.height);
  // The still part of the scene is computed once per size; each frame copies it and
  // draws the bar.
  static std::mutex baseLock;
  // One cached picture, shared by all channels. Streams of different sizes replace each other's
  // picture, so the lock is held through the copying below as well as the computing.
  static std::vector<std::uint8_t> base;
  static int baseWidth = 0, baseHeight = 0;
  {
    std::lock_guard guard(baseLock);
    if (baseWidth != w || baseHeight != h) {
      base.assign(static_cast<std::size_t>(w) * h, 0);
      const double cx = w / 2.0, cy = h / 2.0, r = std::hypot(cx, cy);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const double d = std::hypot(x - cx, y - cy) / r;
          // Without the fall-off the ramp runs from 60 at the top left to about 220 at the bottom
          // right. The corners lose 35 %: the top left comes out near 39, the middle at 140.
          const double v = (60 + 120.0 * x / w + 40.0 * y / h) * (1.0 - 0.35 * d * d);
          base[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(std::clamp(v, 16.0, 235.0));
        }
      }
      baseWidth = w;
      baseHeight = h;
    }
    // The bar moves 8 pixels a frame and is a sixteenth of the width. At 1920 pixels it is 120
    // wide and starts over after 240 frames; at the right edge it is cut off, not wrapped.
    const int bar = static_cast<int>((frame * 8) % static_cast<std::uint32_t>(w));
    const int barEnd = std::min(w, bar + w / 16);
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = luma + static_cast<std::size_t>(y) * lumaRow;
      std::memcpy(row, base.data() + static_cast<std::size_t>(y) * w, static_cast<std::size_t>(w));
      std::memset(row + bar, 220, static_cast<std::size_t>(barEnd - bar));
    }
  }
  // 5000 K is neutral and gives 128 for both. 2000 K gives 1, so Cb 88 and Cr 168; 8000 K gives
  // the reverse. Beyond these the tint no longer grows.
  const double warm = std::clamp((5000.0 - scene.cct) / 3000.0, -1.0, 1.0);
  const auto cb = static_cast<std::uint8_t>(128 - 40 * warm), cr = static_cast<std::uint8_t>(128 + 40 * warm);
  for (int y = 0; y < h / 2; ++y) {
    std::uint8_t* row = chroma + static_cast<std::size_t>(y) * chromaRow;
    for (int x = 0; x < w / 2; ++x) row[2 * x] = cb, row[2 * x + 1] = cr;
  }
}

// The record: 49 descriptors, the input, exposure, focus and white-balance ones filled.
void writeMetadata(Buffer& b, std::uint32_t frame, std::uint64_t counter, const Scene& scene, std::uint32_t channel) {
  std::uint8_t* m = b.surface->data();
  const std::size_t size = b.surface->size();
  // Clears what an earlier frame left in the record's part of the surface, as only some fields are
  // written below.
  std::memset(m, 0, std::min<std::size_t>(size, 8192));
  put<std::uint16_t>(m, size, 0, 1908);
  put<std::uint16_t>(m, size, 2, 1);
  put<std::uint64_t>(m, size, 4, counter);
  put<std::uint32_t>(m, size, 12, frame);
  std::uint32_t descriptors = 49;
  // Claims more descriptors than the record has. The table starts at 20 and 49 entries end at 216,
  // short of the input data at 256; the sixtieth entry falls on 256, where the input's first word
  // then replaces it.
  if (scene.fault == "descriptors") descriptors = 60;
  const bool tiles = scene.fault == "tiles";
  put<std::uint32_t>(m, size, 16, descriptors);
  const std::uint32_t offsets[5] = {256, 0, 1024, 1536, 5120};
  for (std::uint32_t i = 0; i < descriptors; ++i) {
    // The first five come from the table, except the second, which the next line places at 5184.
    // From the sixth on they lie 16 bytes apart: the 49th points to 5888.
    std::uint32_t offset = i < 5 ? offsets[i] : 5200 + 16 * (i - 5);
    if (i == 1) offset = 5184;
    // Sends the exposure and focus descriptors almost 2 GiB out, to see whether a reader checks
    // them. The data itself is still written at its usual place.
    if (scene.fault == "offsets" && (i == 2 || i == 3)) offset = 0x7FFFFF00u;
    put<std::uint32_t>(m, size, 20 + 4 * i, offset);
  }
  const std::size_t input = 256, exposure = 1024, focus = 1536, wb = 5120;
  put<std::uint32_t>(m, size, input + 0x0, channel == 3 ? 0x0D56 : 0x0164);
  put<std::uint32_t>(m, size, input + 0x10, 2);     // the raw frame starts with a blue site
  put<std::uint8_t>(m, size, input + 0x2d, 10);     // linear output bits
  put<std::int16_t>(m, size, input + 0x44, 1);      // raw10
  put<std::int16_t>(m, size, input + 0x46, 1);      // unpacked
  put<std::uint32_t>(m, size, input + 0x178, 64);   // black level
  put<std::uint8_t>(m, size, input + 0x2e, 0);
  // Frames a second with eight fractional bits: 30 becomes 7680.
  put<std::uint32_t>(m, size, input + 0x30, static_cast<std::uint32_t>(scene.fps * 256));
  put<std::int16_t>(m, size, input + 0x150, static_cast<std::int16_t>(34 + frame / 90));
  put<std::uint8_t>(m, size, input + 0x153, 1);
  // The sensor's 16:9 crop of the full-width frame, unbinned.
  put<std::uint16_t>(m, size, input + 0x290, 4224);
  put<std::uint16_t>(m, size, input + 0x292, 2376);
  // Runs from 8000 to 8990 in steps of 10 and starts again every 100 frames, so successive frames
  // can be told apart.
  put<std::uint32_t>(m, size, exposure + 0x0, 8000 + 10 * (frame % 100));
  put<std::uint16_t>(m, size, exposure + 0x4, static_cast<std::uint16_t>(512 + frame % 64));
  put<std::uint16_t>(m, size, exposure + 0x6, 256);
  put<std::uint16_t>(m, size, exposure + 0x8, 256);
  put<std::uint16_t>(m, size, exposure + 0xa, 1);
  // The metering grid's size: 16 x 8 tiles, or a claim of 255 x 255 past its 32 x 16.
  put<std::uint8_t>(m, size, exposure + 0x250, tiles ? 255 : 16);
  put<std::uint8_t>(m, size, exposure + 0x251, tiles ? 255 : 8);
  put<std::uint16_t>(m, size, exposure + 0x252, 1);
  put<std::uint32_t>(m, size, exposure + 0x10, 1);
  put<std::uint32_t>(m, size, exposure + 0x14, 50u << 16);
  put<std::uint32_t>(m, size, exposure + 0x24, 320);
  // The lens sweeps for the first 20 frames of every 150, then settles.
  const bool moving = frame % 150 < 20;
  put<std::uint64_t>(m, size, focus + 0x0, 100000 + frame);
  put<std::uint16_t>(m, size, focus + 0x16, moving ? 1 : 0);
  put<std::uint16_t>(m, size, focus + 0x1a8, moving ? 1 : 0);
  // The position climbs from 300 to 490 in steps of 10 during the sweep, then rests at 500.
  put<std::uint16_t>(m, size, focus + 0x1a, static_cast<std::uint16_t>(moving ? 300 + 10 * (frame % 150) : 500));
  put<std::uint16_t>(m, size, focus + 0xd3c, 1);
  put<std::uint16_t>(m, size, wb + 0x4, 1);
  for (int i = 0; i < 3; ++i) put<std::uint16_t>(m, size, wb + 0xc + 2 * i, 4096);
  put<std::uint32_t>(m, size, wb + 0x8, scene.cct);
}

// The face-detection record: detection time, count and flags, then 104-byte entries of a
// pixel rectangle, eye rectangles, normalised rectangles, levels, angles and an identifier.
void writeFaces(Buffer& b, const Scene& scene, std::uint32_t frame, std::uint64_t counter) {
  std::uint8_t* f = b.surface->data();
  const std::size_t size = b.surface->size();
  // The "faces" fault only inflates the count: the loop below still writes no more entries than
  // the surface holds. A negative number in the scene counts as no face.
  const std::uint32_t count = scene.fault == "faces" ? 10000u : static_cast<std::uint32_t>(std::max(scene.faces, 0));
  std::memset(f, 0, std::min<std::size_t>(size, 52));
  put<std::uint64_t>(f, size, 8, counter);
  put<std::uint32_t>(f, size, 24, count);
  put<std::uint32_t>(f, size, 36, 1);  // eye rectangles
  put<std::uint32_t>(f, size, 44, 1);  // smile levels
  // An entry is written only if it fits whole after the 52-byte header; two faces need 260 bytes.
  for (std::uint32_t i = 0; i < count && 52 + 104 * (i + 1) <= size; ++i) {
    const std::size_t at = 52 + 104 * i;
    std::memset(f + at, 0, 104);
    // Faces stand 600 pixels apart, at 400, 1000 and so on, and shift right by up to 7 pixels over
    // eight frames.
    const auto x = static_cast<std::int32_t>(400 + 600 * i + frame % 8);
    put<std::int32_t>(f, size, at + 0, x);
    put<std::int32_t>(f, size, at + 4, 300);
    put<std::uint32_t>(f, size, at + 8, 240);
    put<std::uint32_t>(f, size, at + 12, 240);
    put<std::int32_t>(f, size, at + 16, x + 50);   // left eye
    put<std::int32_t>(f, size, at + 20, 360);
    put<std::int32_t>(f, size, at + 24, 40);
    put<std::int32_t>(f, size, at + 28, 24);
    put<std::int32_t>(f, size, at + 32, x + 150);  // right eye
    put<std::int32_t>(f, size, at + 36, 360);
    put<std::int32_t>(f, size, at + 40, 40);
    put<std::int32_t>(f, size, at + 44, 24);
    // Thousandths of a 1920 x 1080 picture, whatever the buffer's real size: x 400 becomes 208, y
    // 300 becomes 278, and 240 pixels are 125 across and 222 down.
    put<std::uint16_t>(f, size, at + 48, static_cast<std::uint16_t>(x * 1000 / 1920));
    put<std::uint16_t>(f, size, at + 50, 278);
    put<std::uint16_t>(f, size, at + 52, 125);
    put<std::uint16_t>(f, size, at + 54, 222);
    put<std::int32_t>(f, size, at + 72, 60);       // smile level
    put<std::int32_t>(f, size, at + 96, 900);      // confidence
    // Counted from 1 and tied to the position, so a face keeps its identifier from frame to frame.
    put<std::int32_t>(f, size, at + 100, static_cast<std::int32_t>(i + 1));
  }
}

// The firmware's four lens-shading profiles (2000 to 8000 K): the radial red fall-off of each
// light, c0 r^4 + c1 r^3 + c2 r^2 + c3 r + c4.
const float kProfiles[4][5] = {{3.947e-11f, -2.895e-08f, 5.497e-06f, 0, 1},
                               {0, 0, 0, 0, 1},
                               {-3.831e-11f, 4.180e-08f, -9.910e-06f, 0, 1},
                               {-1.446e-11f, 4.999e-08f, -1.364e-05f, 0, 1}};
// Entry for entry the temperatures of the rows of kProfiles. They must ascend, because RedFalloff
// searches them in order.
const std::int32_t kProfileTemperatures[4] = {2000, 4000, 6000, 8000};

// The light's coefficients, interpolated between the two profiles around its temperature.
struct RedFalloff {
  // Highest power first, as in kProfiles.
  double c[5];
  explicit RedFalloff(double temperature) {
    // Finds the lower neighbour. It stops at 2 so that k + 1 is still a row of the table.
    int k = 0;
    while (k < 2 && temperature >= kProfileTemperatures[k + 1]) ++k;
    // At 5000 K, k is 1 and f is 0.5, halfway between the 4000 and 6000 K rows. Below 2000 K and
    // above 8000 K the clamp holds the end profile instead of extrapolating.
    const double f = std::clamp((temperature - kProfileTemperatures[k]) / (kProfileTemperatures[k + 1] - kProfileTemperatures[k]), 0.0, 1.0);
    for (int j = 0; j < 5; ++j) c[j] = kProfiles[k][j] + f * (kProfiles[k + 1][j] - kProfiles[k][j]);
  }
  double at(double d) const {
    const double A = d * d;
    return c[4] + c[3] * d + c[2] * A + c[1] * d * A + c[0] * A * A;
  }
};

// A raw BGGR frame of 10-bit samples over a black level of 64: a grey scene with some
// texture, its red darkened towards the edges as the scene's light makes the lens do.
// A frame is some millions of samples, painted as often as the stream runs: what depends
// only on the light and the size (the fall-off at each site), a column or a row is worked
// out once, not once a sample; the values are the same, and so are the bytes.
void paintRaw(Buffer& b, std::uint32_t frame, const Scene& scene) {
  const std::size_t w = b.width, h = b.height;
  // Two bytes a sample, rounded up to a multiple of 64: a width of 1000 needs 2000 bytes and gets
  // rows of 2048.
  const std::size_t row = (w * 2 + 63) / 64 * 64;
  if (b.surface->size() < row * h) return;
  std::uint8_t* base = b.surface->data();
  // Kept for the next frame of the same size and light; one of another size or light makes
  // a new table, which frames already painting from the old one do not notice.
  static std::mutex falloffLock;
  // The table is never changed once it is published here. A painter copies the pointer under the
  // lock and reads without it, and its copy keeps the old table alive when another replaces it.
  static std::shared_ptr<const std::vector<double>> falloffTable;
  static std::size_t falloffWidth = 0, falloffHeight = 0;
  static std::uint32_t falloffCct = 0;
  std::shared_ptr<const std::vector<double>> falloff;
  {
    std::lock_guard guard(falloffLock);
    if (falloffTable && falloffWidth == w && falloffHeight == h && falloffCct == scene.cct) falloff = falloffTable;
  }
  // Computed outside the lock, so two threads may build the same table at once. Either result will
  // do, and the later one stays.
  if (!falloff) {
    // The centre is counted in 2 x 2 cells, of which there are w / 2 across, so half of that is w
    // / 4.
    const double cx = static_cast<double>(w) / 4, cy = static_cast<double>(h) / 4;
    const RedFalloff light(scene.cct);
    auto table = std::make_shared<std::vector<double>>((w / 2) * (h / 2));
    for (std::size_t qy = 0; qy < h / 2; ++qy) {
      for (std::size_t qx = 0; qx < w / 2; ++qx) {
        (*table)[qy * (w / 2) + qx] = light.at(std::hypot(static_cast<double>(qx) - cx, static_cast<double>(qy) - cy));
      }
    }
    falloff = table;
    std::lock_guard guard(falloffLock);
    falloffTable = falloff;
    falloffWidth = w;
    falloffHeight = h;
    falloffCct = scene.cct;
  }
  std::vector<double> across(w / 2), down(h / 2);
  // The texture is a product of a column and a row wave, so each needs working out once a frame.
  // Only the column wave depends on the frame, which makes the pattern drift sideways.
  for (std::size_t qx = 0; qx < w / 2; ++qx) across[qx] = std::sin(static_cast<double>(qx) / 37.0 + frame * 0.01);
  for (std::size_t qy = 0; qy < h / 2; ++qy) down[qy] = std::cos(static_cast<double>(qy) / 29.0);
  // std::clamp's own test, written out: in an unoptimised build each call of a sample's
  // four is a function call.
  auto sample = [](double v) { return static_cast<std::uint16_t>(v < 0.0 ? 0.0 : 1023.0 < v ? 1023.0 : v); };
  for (std::size_t qy = 0; qy < h / 2; ++qy) {
    auto* top = reinterpret_cast<std::uint16_t*>(base + 2 * qy * row);
    auto* bottom = reinterpret_cast<std::uint16_t*>(base + (2 * qy + 1) * row);
    const double* light = falloff->data() + qy * (w / 2);
    for (std::size_t qx = 0; qx < w / 2; ++qx) {
      const double lum = 300 + 120 * across[qx] * down[qy];
      // Noise that depends only on the cell and the frame, so a frame can be reproduced. Each of
      // the four samples takes three bits of its own, giving -3.5 to +3.5.
      const std::uint32_t hash = static_cast<std::uint32_t>((qx * 73856093u) ^ (qy * 19349663u) ^ (frame * 83492791u));
      // Only the red site is divided by the fall-off. At 4000 K the polynomial is 1 everywhere,
      // and red equals the grey value.
      const double red = lum / light[qx];
      top[2 * qx] = sample(64 + lum + (static_cast<double>(hash & 7) - 3.5));                 // blue
      top[2 * qx + 1] = sample(64 + lum + (static_cast<double>((hash >> 8) & 7) - 3.5));      // green on blue rows
      bottom[2 * qx] = sample(64 + lum + (static_cast<double>((hash >> 16) & 7) - 3.5));      // green on red rows
      bottom[2 * qx + 1] = sample(64 + red + (static_cast<double>((hash >> 24) & 7) - 3.5));  // red
    }
  }
}

// Takes the oldest queued buffer of one pool type and leaves the others in order. The caller holds
// gLock and owns the buffer from then on.
std::optional<Buffer> take(Channel& c, std::uint32_t type) {
  for (auto it = c.queued.begin(); it != c.queued.end(); ++it) {
    if (it->poolType == type) {
      Buffer b = std::move(*it);
      c.queued.erase(it);
      return b;
    }
  }
  return std::nullopt;
}

// Body of a channel's thread. Each round reads the scene, waits for the frame's time, checks under
// the lock that it is still the current stream, then fills and posts one frame. It ends on its own
// after a stop or a newer start.
void stream(std::uint32_t channel, std::uint64_t generation) {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    const Scene scene = readScene();
    if (!scene.fast) {
      // Adds to the previous due time, not to the present, so the time spent painting does not
      // slow the rate. At 30 fps the step is 33,333,333 ns.
      next += std::chrono::nanoseconds(1000000000LL / scene.fps);
      std::this_thread::sleep_until(next);
    }
    std::unique_lock lock(gLock);
    Channel& c = gChannels[channel];
    if (!c.streaming || c.generation != generation) return;
    // Neither numbers a frame nor takes a buffer: from outside the stream simply hangs, with its
    // buffers still queued.
    if (scene.fault == "silent") continue;
    // A gap once the stream runs: the sensor's frames go on, none reach the client.
    if (scene.fault == "gap" && !c.gapDone && c.produced >= 5) {
      // Without a usable number in the scene, three frames are dropped.
      c.gapLeft = scene.faultArgument > 0 ? scene.faultArgument : 3;
      c.gapDone = true;
    }
    if (scene.fault != "gap") c.gapDone = false;
    // A frame needs both a picture, raw or depth buffer and a metadata buffer. With just one of
    // them, nothing is taken from the queue.
    const bool hasMain = std::any_of(c.queued.begin(), c.queued.end(), [](const Buffer& b) { return b.poolType == 0 || b.poolType == 1 || b.poolType >= 12; });
    const bool hasMeta = std::any_of(c.queued.begin(), c.queued.end(), [](const Buffer& b) { return b.poolType == 2; });
    if (!hasMain || !hasMeta) {
      if (scene.fast) {
        // In fast mode no sleep paces the loop, so it waits here for new buffers, and the wait
        // releases gLock so that they can be queued.
        gWake.wait_for(lock, std::chrono::milliseconds(2));
      } else if (c.produced > 0) {
        // Only after a first frame has been produced: numbering must begin at 0 with a delivered
        // frame, since that is where the start of the stamps is taken.
        ++c.frame;  // the sensor ran on without a buffer: the client sees a gap
      }
      continue;
    }
    const std::uint32_t frame = c.frame++;
    // Fixes the origin and the rate for the stamps of the whole stream; each start resets the
    // frame number and so comes through here again.
    if (frame == 0) {
      c.startCounter = counterOf(nowNs());
      c.fps = scene.fps;
    }
    // A dropped frame uses up its number but no buffer, so the client sees the numbers jump while
    // its queue stays untouched.
    if (c.gapLeft > 0) {
      --c.gapLeft;
      continue;
    }
    ++c.produced;
    std::vector<std::uint64_t> completion;
    // A frame goes out as one completion on one port, that of the last buffer taken.
    std::uint32_t port = 0;
    // In fast mode the frames come as fast as buffers do; their stamps keep the rate's spacing.
    const std::uint64_t counter = c.startCounter + static_cast<std::uint64_t>(frame) * 24000000ull / static_cast<std::uint64_t>(c.fps);
    // One buffer of each type at most goes into a frame, and this order is the order of the ids in
    // the completion.
    for (std::uint32_t type : {0u, 1u, 2u, 3u, 12u, 13u, 14u, 15u, 16u, 17u, 18u}) {
      auto b = take(c, type);
      if (!b) continue;
      port = b->port;
      // Painting runs unlocked. The buffer is already out of the queue, and the channel is a
      // global, so the reference to it remains valid.
      lock.unlock();
      if (type == 0 && b->surface) paintScene(*b, frame, scene);
      if (type == 2) writeMetadata(*b, frame, counter, scene, channel);
      if (type == 3) writeFaces(*b, scene, frame, counter);
      // A raw pool's buffers, or a receiver's own raw buffer (its format word 'bgg4').
      const bool bayer = b->format == 2 || b->format == 0x62676734u;
      if (type == 1 && bayer) {
        paintRaw(*b, frame, scene);
        if (b->format == 0x62676734u) {
          log("raw buffer 'bgg4' " + std::to_string(b->width) + "x" + std::to_string(b->height) + " of pool " +
              std::to_string(b->poolId) + " filled on camera " + std::to_string(channel));
        }
      } else if (type == 1 || type >= 12) {
        // Raw and depth planes: a ramp the depth consumer can check.
        std::uint8_t* d = b->surface->data();
        const std::size_t n = std::min<std::size_t>(b->surface->size(), static_cast<std::size_t>(b->width) * b->height * 2);
        // Sample number plus frame number, in 14 bits: frame 3 begins 3, 4, 5, and the ramp wraps
        // to 0 after 16383.
        for (std::size_t i = 0; i + 1 < n; i += 2) put<std::uint16_t>(d, n, i, static_cast<std::uint16_t>((i / 2 + frame) & 0x3FFF));
      }
      lock.lock();
      // Keeps picture buffers back while the metadata of the same frame is still completed. The
      // held ones return only with the command that hands back unused buffers, or are taken when
      // the client closes.
      if (scene.fault == "hold" && type == 0) {
        c.held.push_back(std::move(*b));
        continue;
      }
      complete(*b, channel, &completion);
    }
    // Empty when the frame's buffers were all held back; an empty completion would have no status
    // or channel word.
    if (!completion.empty()) {
      gPorts[port].completions.push_back(std::move(completion));
      gWake.notify_all();
    }
  }
}

// A process that exited is a zombie until its parent reaps it; either way it is gone.
bool alive(pid_t pid) {
  // No stat file means that the process is gone and has been reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The command name stands in parentheses and may contain spaces or brackets itself, so the state
  // letter is sought after the last closing one, two characters on. A line that cannot be read
  // this way counts as alive.
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || (text[close + 2] != 'Z' && text[close + 2] != 'X');
}

}  // namespace

namespace {
std::uint16_t gSensors[5] = {0x0164, 0, 0, 0x0D56, 0};
}  // namespace

// Numbers past the last channel are ignored. Only moduleParams() reads the value, and only for
// channels 0 and 3.
void setModuleSensor(std::uint32_t channel, std::uint16_t sensor) {
  if (channel < 5) gSensors[channel] = sensor;
}

platform::Data moduleParams(std::uint32_t channel) {
  platform::Data m(868, 0);
  const bool present = channel == 0 || channel == 3;
  // An absent module is answered with a block of zeros of the same size, not with an error.
  if (!present) return m;
  m[4] = 1;
  const std::uint16_t sensor = gSensors[channel];
  std::memcpy(m.data() + 6, &sensor, 2);
  // The module's 8-byte identifier, invented; the last byte tells the channels apart.
  const std::uint8_t identifier[8] = {0x5E, 0xA1, 0x07, 0xC3, 0x00, 0x42, 0x9B, static_cast<std::uint8_t>(0x10 + channel)};
  std::memcpy(m.data() + 36, identifier, sizeof(identifier));
  // The factory measured the lens on a 9 x 7 grid: bright in the middle, down to 62 % in
  // the corners, a little less on the right (the module's own asymmetry).
  const std::uint8_t nx = 9, ny = 7;
  m[64] = nx;
  m[65] = ny;
  for (int i = 0; i < nx; ++i) {
    // Grid positions as fractions of the picture: column 4 of 0 to 8 is 0.5, the last is 1.
    const float f = static_cast<float>(i) / (nx - 1);
    std::memcpy(m.data() + 68 + 4 * i, &f, 4);
  }
  for (int i = 0; i < ny; ++i) {
    const float f = static_cast<float>(i) / (ny - 1);
    std::memcpy(m.data() + 128 + 4 * i, &f, 4);
  }
  for (int plane = 0; plane < 4; ++plane) {
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x) {
        const double dx = (x - (nx - 1) / 2.0) / ((nx - 1) / 2.0), dy = (y - (ny - 1) / 2.0) / ((ny - 1) / 2.0);
        // 0 in the middle, 0.5 at the middle of an edge and 1 in a corner.
        const double d2 = (dx * dx + dy * dy) / 2;
        // The red channel a little darker, the second green a shade darker than the first.
        const double v = 250 * (1 - 0.38 * d2) * (1 - 0.03 * (dx > 0 ? dx : 0)) * (plane == 1 ? 0.97 : plane == 3 ? 0.98 : 1.0);
        // Four planes of 63 bytes from offset 172, row by row. In plane 0 the centre is 250 and a
        // left corner 155; a right corner loses another 3 % and rounds to 150.
        m[172 + static_cast<std::size_t>(plane) * nx * ny + static_cast<std::size_t>(y) * nx + x] =
            static_cast<std::uint8_t>(std::lround(v));
      }
    }
  }
  m[832] = 1;
  return m;
}

// Answers the calls that concern frames and image processing. An empty optional is no refusal: it
// leaves the request to the caller's usual handling.
std::optional<isp::CallResult> answerFrames(int connection, const isp::wire::Request& request) {
  if (request.kind != isp::wire::Kind::Call) return std::nullopt;
  isp::CallResult reply{0, {}, {}};
  // A scalar the request did not send reads as 0, so a missing port number counts as port 0.
  const auto scalar = [&](std::size_t i) { return i < request.scalars.size() ? request.scalars[i] : 0; };
  switch (request.selector) {
    case 6: {  // send buffers
      const std::size_t count = request.input.size() / kRecordBytes;
      // The count is given twice, by the input's length and by the second scalar. Both must agree,
      // in whole records.
      if (count == 0 || request.input.size() % kRecordBytes != 0 || count != scalar(1)) {
        return isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
      }
      // The batch is checked completely before the lock is taken and anything is queued, so one
      // bad record refuses the whole call without leaving half of it behind.
      std::vector<Buffer> buffers;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* r = request.input.data() + i * kRecordBytes;
        Buffer b;
        b.id = get32(r + 16);
        b.width = get32(r + 20);
        b.height = get32(r + 24);
        b.format = get32(r + 28);
        b.poolId = static_cast<std::int32_t>(get32(r + 32));
        const std::uint32_t channel = get32(r + 36);
        b.poolType = get32(r + 40);
        b.port = static_cast<std::uint32_t>(scalar(0));
        b.owner = connection;
        if (channel > 4) return isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
        b.surface = camera::Surface::lookup(b.id);
        if (!b.surface) return isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
        buffers.push_back(std::move(b));
        buffers.back().height |= 0;
        (void)channel;
      }
      std::lock_guard lock(gLock);
      gPorts[static_cast<std::uint32_t>(scalar(0))].owner = connection;
      for (std::size_t i = 0; i < count; ++i) {
        // Read from the record again, since Buffer does not keep its channel. Its range was
        // checked in the loop above.
        const std::uint32_t channel = get32(request.input.data() + i * kRecordBytes + 36);
        gChannels[channel].queued.push_back(std::move(buffers[i]));
      }
      gWake.notify_all();
      return reply;
    }
    case 8:  // setfile
      if (request.input.size() >= 20) {
        const auto channel = static_cast<std::uint32_t>(scalar(2));
        const auto path = files::devicePath("/var/db/isp-sim/setfile-ch" + std::to_string(channel) + ".bin");
        (void)files::writeAtomically(path, request.input, files::DataProtection::None);
        // The lens-shading record's green gains at the centre and a corner.
        std::string gains;
        const auto& s = request.input;
        // A 20-byte header whose last word counts the commands, then each command as a four-byte
        // length and that many bytes.
        std::size_t at = 20;
        const std::uint32_t commands = get32(s.data() + 16);
        for (std::uint32_t i = 0; i < commands && at + 4 <= s.size(); ++i) {
          const std::uint32_t length = get32(s.data() + at);
          // Compares with what is left rather than adding to the position, so a huge length cannot
          // wrap around.
          if (length > s.size() - at - 4) break;
          const std::uint8_t* c = s.data() + at + 4;
          // The command's code is in bytes 4 and 5. The gains begin at 92, so a shorter command
          // has none.
          if (length > 92 && (c[4] | c[5] << 8) == 0xC003) {
            const std::uint16_t countX = static_cast<std::uint16_t>(c[18 + 14] | c[18 + 15] << 8);
            const std::uint16_t countY = static_cast<std::uint16_t>(c[18 + 16] | c[18 + 17] << 8);
            auto gain = [&](int x, int y) {
              // Gains are 16 bits with 8192 standing for 1.0, so 16384 prints as 2.000. One past
              // the command's end reads as 0.
              const std::size_t index = 92 + 2 * (static_cast<std::size_t>(y) * countX + x);
              return index + 1 < length ? (c[index] | c[index + 1] << 8) / 8192.0 : 0.0;
            };
            char text[160];
            std::snprintf(text, sizeof(text), ", lens shading %ux%u, gain %.3f at the centre and %.3f in the corner", countX,
                          countY, gain(countX / 2, countY / 2), gain(0, 0));
            gains = text;
          }
          at += 4 + length;
        }
        log("setfile for camera " + std::to_string(channel) + ", " + std::to_string(s.size()) + " bytes" + gains);
      }
      return reply;
    case 13: {
      // Both values come from a single reading of the clock, so they describe the same instant.
      // One millisecond is 24,000 ticks.
      const std::uint64_t ns = nowNs();
      reply.structure.resize(24);
      const std::uint64_t counter = counterOf(ns);
      std::memcpy(reply.structure.data(), &ns, 8);
      std::memcpy(reply.structure.data() + 8, &counter, 8);
      return reply;
    }
    case 14:
      reply.structure = moduleParams(static_cast<std::uint32_t>(scalar(0)));
      return reply;
    case 35:
    case 62:
      return reply;
    // The pair reads back a stored setfile: 20 tells its size, 60 brings the bytes, cut to what
    // the caller has room for. The channel is in a different scalar for each.
    case 20:
    case 60: {
      const auto channel = static_cast<std::uint32_t>(request.selector == 20 ? scalar(0) : scalar(2));
      auto bytes = files::readFile(files::devicePath("/var/db/isp-sim/setfile-ch" + std::to_string(channel) + ".bin"));
      if (!bytes.ok()) return isp::CallResult{0xE00002F0, {}, {}};
      if (request.selector == 20) {
        reply.scalars = {bytes->size()};
      } else {
        bytes->resize(std::min<std::size_t>(bytes->size(), request.structOutMax));
        reply.structure = std::move(*bytes);
      }
      return reply;
    }
    case 41: {  // general process: each output gets the input scaled into it
      const auto port = static_cast<std::uint32_t>(scalar(0));
      const auto& a = request.input;
      if (a.size() < 952) return isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
      // The limit of 20 is what the request's arrays hold: for instance, the surface ids start at
      // 56, and at 136 the plane offsets begin.
      const std::uint32_t outputs = std::min<std::uint32_t>(get32(a.data() + 52), 20);
      const std::uint32_t id = get32(a.data() + 944);
      std::uint64_t luma = 0;
      auto input = camera::Surface::lookup(get32(a.data() + 8));
      const std::uint32_t inRow = get32(a.data() + 20), inWidth = get32(a.data() + 28), inHeight = get32(a.data() + 32);
      const bool inPlanar = get32(a.data() + 24) == 0;
      // A two-plane input needs half as much again for its chroma. If the claimed geometry exceeds
      // the surface, done turns false and no output is touched.
      bool done = input && inRow >= inWidth && input->size() >= static_cast<std::size_t>(inRow) * inHeight * (inPlanar ? 3 : 2) / 2;
      for (std::uint32_t j = 0; done && j < outputs; ++j) {
        auto output = camera::Surface::lookup(get32(a.data() + 56 + 4 * j));
        const std::uint32_t row = get32(a.data() + 296 + 4 * j);
        const std::uint32_t w = static_cast<std::uint32_t>(a[776 + 2 * j] | a[777 + 2 * j] << 8);
        const std::uint32_t h = static_cast<std::uint32_t>(a[816 + 2 * j] | a[817 + 2 * j] << 8);
        const std::uint32_t plane0 = get32(a.data() + 136 + 8 * j);
        if (!output || w == 0 || h == 0 || row < w || output->size() < static_cast<std::size_t>(row) * h || plane0 > output->size()) {
          done = false;
          break;
        }
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t v = input->data()[static_cast<std::size_t>(y * inHeight / h) * inRow + x * inWidth / w];
            output->data()[static_cast<std::size_t>(y) * row + x] = v;
            // Only the first output counts towards the mean reported in the completion.
            if (j == 0) luma += v;
          }
        }
        // The chroma plane after the luma one, at half height.
        if (inPlanar && get32(a.data() + 376 + 4 * j) == 0 && plane0 + static_cast<std::size_t>(row) * (h / 2) <= output->size()) {
          // The input's chroma is taken to start at the next multiple of 64 after its luma,
          // whereas the output's start is given in the request.
          const std::size_t inChroma = (static_cast<std::size_t>(inRow) * inHeight + 63) / 64 * 64;
          for (std::uint32_t y = 0; y < h / 2; ++y) {
            for (std::uint32_t x = 0; x < w / 2; ++x) {
              // The doubling keeps the column on a Cb byte, so that the pair copied below stays in
              // step.
              const std::size_t from = inChroma + static_cast<std::size_t>(y * inHeight / h) * inRow + (x * inWidth / w) * 2;
              if (from + 1 >= input->size()) continue;
              output->data()[plane0 + static_cast<std::size_t>(y) * row + 2 * x] = input->data()[from];
              output->data()[plane0 + static_cast<std::size_t>(y) * row + 2 * x + 1] = input->data()[from + 1];
            }
          }
        }
      }
      const std::uint32_t w0 = static_cast<std::uint32_t>(a[776] | a[777] << 8), h0 = static_cast<std::uint32_t>(a[816] | a[817] << 8);
      const std::uint64_t mean = done && w0 && h0 ? luma / (static_cast<std::uint64_t>(w0) * h0) : 0;
      log("general process request " + std::to_string(id) + ", " + std::to_string(outputs) + " outputs, " +
          (done ? "completed" : "refused: its buffers do not hold what it says") + (port ? "" : " (synchronous)"));
      // Port 0 means that the caller waits: it gets its request back, or an error at once. With a
      // port the call itself succeeds, and a refusal shows only in the completion's status.
      if (port == 0) {
        reply.structure = request.input;
        return done ? reply : isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
      }
      std::lock_guard lock(gLock);
      gPorts[port].owner = connection;
      gPorts[port].completions.push_back({done ? 0u : isp::kIOReturnBadArgument, 0, id, mean, 0x600D});
      gWake.notify_all();
      return reply;
    }
    case 42: {  // generic process: each output gets the difference of the two inputs
      const auto port = static_cast<std::uint32_t>(scalar(0));
      const auto& a = request.input;
      if (a.size() < 1144) return isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
      const std::uint32_t outputs = std::min<std::uint32_t>(get32(a.data() + 152), 20);
      const std::uint32_t id = get32(a.data() + 1136);
      auto first = camera::Surface::lookup(get32(a.data() + 8));
      auto second = camera::Surface::lookup(get32(a.data() + 56));
      const std::size_t firstSize = get32(a.data() + 12), secondSize = get32(a.data() + 60);
      // A first size of zero has to be refused here, because the pixel loop takes a remainder by
      // it.
      bool done = first && second && outputs > 0 && firstSize > 0 && firstSize <= first->size() && secondSize <= second->size();
      std::uint64_t sum = 0, count = 0;
      for (std::uint32_t j = 0; done && j < outputs; ++j) {
        const std::uint8_t* e = a.data() + 156 + 48 * j;
        auto output = camera::Surface::lookup(get32(e));
        const std::uint32_t row = get32(e + 12);
        const std::uint32_t w = static_cast<std::uint32_t>(e[40] | e[41] << 8), h = static_cast<std::uint32_t>(e[42] | e[43] << 8);
        if (!output || w == 0 || h == 0 || row < w || output->size() < static_cast<std::size_t>(row) * h) {
          done = false;
          break;
        }
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x) {
            // Outputs read the inputs as one run of bytes without row padding and begin again when
            // the first is used up. Where the second is shorter, it counts as 0.
            const std::size_t k = (static_cast<std::size_t>(y) * w + x) % firstSize;
            const int b = k < secondSize ? second->data()[k] : 0;
            const auto v = static_cast<std::uint8_t>(std::abs(first->data()[k] - b));
            output->data()[static_cast<std::size_t>(y) * row + x] = v;
            if (j == 0) sum += v, ++count;
          }
        }
      }
      const std::uint64_t mean = done && count ? sum / count : 0;
      log("generic process request " + std::to_string(id) + ", " + std::to_string(outputs) + " outputs, " +
          (done ? "completed" : "refused: its buffers do not hold what it says") + (port ? "" : " (synchronous)"));
      if (port == 0) {
        reply.structure = request.input;
        return done ? reply : isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
      }
      std::lock_guard lock(gLock);
      gPorts[port].owner = connection;
      gPorts[port].completions.push_back({done ? 0u : isp::kIOReturnBadArgument, 0, id, mean, 0x600D});
      gWake.notify_all();
      return reply;
    }
    case 58:
    case 59: {
      const auto channel = static_cast<std::uint32_t>(scalar(0));
      if (channel > 4) return isp::CallResult{isp::kIOReturnBadArgument, {}, {}};
      std::lock_guard lock(gLock);
      Channel& c = gChannels[channel];
      if (request.selector == 58) {
        // Starting a running channel changes nothing and still succeeds.
        if (!c.streaming) {
          c.streaming = true;
          c.owner = connection;
          c.frame = 0;
          c.produced = 0;
          // The new thread gets its generation by value. It cannot look at the channel before this
          // handler releases gLock.
          std::thread(stream, channel, ++c.generation).detach();
          log("camera " + std::to_string(channel) + " started");
        }
      } else if (c.streaming) {
        // Only clears the flag. The thread sees it at its next frame, and the queued buffers stay
        // until the client asks for them.
        c.streaming = false;
        log("camera " + std::to_string(channel) + " stopped after " + std::to_string(c.produced) + " frames");
      }
      return reply;
    }
    case 10: {
      const auto& c = request.input;
      // An input too short to hold a code gets 0, which matches none of the commands below.
      const int code = c.size() >= 6 ? c[4] | c[5] << 8 : 0;
      if (code == 2593 && c.size() >= 56) {  // a lens-shading profile: its light and coefficients
        const std::uint32_t index = std::min<std::uint32_t>(get32(c.data() + 12), 3);
        reply.structure = c;
        put<std::uint32_t>(reply.structure.data(), reply.structure.size(), 16, 5);
        put<std::int32_t>(reply.structure.data(), reply.structure.size(), 20, kProfileTemperatures[index]);
        for (int j = 0; j < 4; ++j) {
          // The factor is 2 to the power of 59, so the small coefficients keep their precision:
          // 3.947e-11 becomes about 22.75 million. Four words of eight bytes fill offsets 24 to
          // 56, hence the size asked for above; the constant term is not sent.
          const auto fixed = static_cast<std::int64_t>(std::llround(static_cast<double>(kProfiles[index][j]) * 576460752303423488.0));
          put<std::int64_t>(reply.structure.data(), reply.structure.size(), 24 + 8 * static_cast<std::size_t>(j), fixed);
        }
        return reply;
      }
      if (code == 0x0116 && c.size() >= 16) {  // the firmware's buffer pools of a channel
        reply.structure = c;
        const std::uint32_t channel = get32(c.data() + 8);
        // Depth engine pools 14 to 17 everywhere, the depth map (18) on the front infrared camera.
        std::uint32_t n = 0;
        for (std::uint16_t kind = 14; kind <= 18; ++kind) {
          if (kind == 18 && channel != 3) continue;
          const std::size_t at = 16 + 16 * n;
          // Stops when the caller's block is full, and the count written afterwards covers just
          // the entries that fit. All five pools of channel 3 need 96 bytes.
          if (at + 16 > reply.structure.size()) break;
          put<std::uint16_t>(reply.structure.data(), reply.structure.size(), at, kind);
          put<std::uint16_t>(reply.structure.data(), reply.structure.size(), at + 2, static_cast<std::uint16_t>(kind + 16));
          ++n;
        }
        put<std::uint32_t>(reply.structure.data(), reply.structure.size(), 12, n);
        return reply;
      }
      if (code == 0x6001 && c.size() >= 16) {  // the depth engine's configuration: its fixed-point base
        reply.structure = c;
        put<std::int16_t>(reply.structure.data(), reply.structure.size(), 14, 48);
        return reply;
      }
      if (code == 0x6002 && c.size() >= 24) {
        const auto field = [&](std::size_t at) { return static_cast<unsigned>(c[at] | c[at + 1] << 8); };
        char text[160];
        std::snprintf(text, sizeof(text), "depth output %u of camera %u: %ux%u, %u bytes a row, registration %u", field(12),
                      get32(c.data() + 8), field(14), field(16), field(18), get32(c.data() + 20));
        log(text);
        reply.structure = c;
        return reply;
      }
      if (code == 0x061D && c.size() >= 80) {  // projector information: version 81
        reply.structure = c;
        put<std::uint16_t>(reply.structure.data(), reply.structure.size(), 14, 3);
        put<std::uint16_t>(reply.structure.data(), reply.structure.size(), 76, 81);
        return reply;
      }
      if (code == 0x0624 && c.size() >= 268) {
        std::string steps;
        // Modes and repeats are two arrays of 64 words, at 12 and 140; the first repeat of 0 ends
        // the list. Mode 5 played twice is logged as "5 x 2".
        for (std::size_t i = 0; i < 64; ++i) {
          const unsigned mode = c[12 + 2 * i] | c[13 + 2 * i] << 8, repeat = c[140 + 2 * i] | c[141 + 2 * i] << 8;
          if (repeat == 0) break;
          steps += (steps.empty() ? "" : ", ") + std::to_string(mode) + (repeat > 1 ? " x " + std::to_string(repeat) : "");
        }
        log("projector of camera " + std::to_string(get32(c.data() + 8)) + " plays modes " + (steps.empty() ? "none" : steps));
        reply.structure = c;
        return reply;
      }
      if (code == 2591 && c.size() >= 20) {
        log("lens-shading temperature of camera " + std::to_string(get32(c.data() + 8)) + " set to " +
            std::to_string(get32(c.data() + 16)) + " K");
        reply.structure = c;
        return reply;
      }
      if (c.size() >= 12 && code == 0x0104) {  // return all unused buffers
        const std::uint32_t channel = get32(c.data() + 8);
        if (channel > 4) return std::nullopt;
        std::lock_guard lock(gLock);
        Channel& ch = gChannels[channel];
        // Buffers of one channel may have come through different ports, and each id must go back
        // through its own.
        std::map<std::uint32_t, std::vector<std::uint64_t>> perPort;
        for (auto& b : ch.queued) {
          if (b.format == 0x62676734u) log("raw buffer 'bgg4' returned unused on camera " + std::to_string(channel));
          auto& completion = perPort[b.port];
          if (completion.empty()) completion = {0, channel};
          completion.push_back(b.id);
        }
        // This is where buffers kept by the "hold" fault come back.
        for (auto& b : ch.held) {
          auto& completion = perPort[b.port];
          if (completion.empty()) completion = {0, channel};
          completion.push_back(b.id);
        }
        // Cleared under the same lock that posts the ids, so no stream thread can take a buffer
        // already handed back.
        ch.queued.clear();
        ch.held.clear();
        for (auto& [port, completion] : perPort) {
          // A completion carries at most 64 surfaces; more go in further completions.
          for (std::size_t at = 2; at < completion.size(); at += 64) {
            std::vector<std::uint64_t> part = {0, channel};
            part.insert(part.end(), completion.begin() + static_cast<std::ptrdiff_t>(at),
                        completion.begin() + static_cast<std::ptrdiff_t>(std::min(at + 64, completion.size())));
            gPorts[port].completions.push_back(std::move(part));
          }
        }
        gWake.notify_all();
      }
      return std::nullopt;  // the command's usual reply and record
    }
    default:
      return std::nullopt;
  }
}

// Waits for the next completion of one port and returns it as scalars. The caller's timeout in
// milliseconds is capped at one second, so a call cannot occupy its thread for longer; 0 merely
// looks.
std::optional<isp::CallResult> answerCompletionPort(const isp::wire::Request& request) {
  if (request.kind != isp::wire::Kind::Call || request.selector != 70) return std::nullopt;
  const auto number = static_cast<std::uint32_t>(request.scalars.size() > 0 ? request.scalars[0] : 0);
  const auto timeout = std::min<std::uint64_t>(request.scalars.size() > 1 ? request.scalars[1] : 0, 1000);
  std::unique_lock lock(gLock);
  // A fixed end time: wake-ups meant for other ports do not prolong the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    // Looked up again each round, because clientClosed() may erase the port while this thread
    // waits.
    auto& port = gPorts[number];
    if (!port.completions.empty()) {
      auto completion = std::move(port.completions.front());
      port.completions.pop_front();
      if (completion.size() > request.scalarOutMax) {
        // The rest waits for the next call: nothing more than the caller asked for.
        std::vector<std::uint64_t> rest = {completion[0], completion[1]};
        rest.insert(rest.end(), completion.begin() + request.scalarOutMax, completion.end());
        completion.resize(request.scalarOutMax);
        port.completions.push_front(std::move(rest));
      }
      return isp::CallResult{0, std::move(completion), {}};
    }
    if (gWake.wait_until(lock, until) == std::cv_status::timeout) {
      // A completion may arrive just as the time runs out; then the loop goes round once more and
      // takes it.
      if (gPorts[number].completions.empty()) return isp::CallResult{isp::kIOReturnTimeout, {}, {}};
    }
  }
}

// Removes the surfaces a process made (their names begin with its pid); how many.
static std::size_t removeSurfacesOf(pid_t pid) {
  std::size_t removed = 0;
  // Errors are swallowed: a missing folder simply gives nothing to walk through.
  std::error_code ignored;
  const auto folder = camera::surfacePath(0).parent_path();
  char prefix[8];
  // Four upper-case hex digits from the pid's low 16 bits, so pid 300 looks for names beginning
  // 012C.
  std::snprintf(prefix, sizeof(prefix), "%04X", static_cast<unsigned>(pid) & 0xFFFFu);
  for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(prefix)) {
      std::filesystem::remove(it->path(), ignored);
      ++removed;
    }
  }
  return removed;
}

// Must run while the socket is still open, since the peer's pid is asked from it. Under the lock
// it collects ids and stops streams; the files are removed afterwards.
void clientClosed(int connection) {
  std::vector<std::uint32_t> taken;
  ucred peer{};
  socklen_t length = sizeof(peer);
  const bool knownPeer = ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0;
  {
    std::lock_guard lock(gLock);
    // Completions not yet taken: their buffers are the client's no more.
    for (auto it = gPorts.begin(); it != gPorts.end();) {
      if (it->second.owner == connection) {
        for (const auto& completion : it->second.completions) {
          for (std::size_t i = 2; i < completion.size(); ++i) taken.push_back(static_cast<std::uint32_t>(completion[i]));
        }
        it = gPorts.erase(it);
      } else {
        ++it;
      }
    }
    for (std::uint32_t channel = 0; channel < 5; ++channel) {
      Channel& c = gChannels[channel];
      if (c.streaming && c.owner == connection) {
        // As with a stop request, the thread ends itself at its next look at the channel.
        c.streaming = false;
        log("camera " + std::to_string(channel) + " stopped: its client went away after " + std::to_string(c.produced) + " frames");
      }
      for (auto* list : {&c.queued}) {
        for (auto it = list->begin(); it != list->end();) {
          if (it->owner == connection) {
            taken.push_back(it->id);
            it = list->erase(it);
          } else {
            ++it;
          }
        }
      }
      for (auto it = c.held.begin(); it != c.held.end();) {
        if (it->owner == connection) {
          taken.push_back(it->id);
          it = c.held.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // A client that died left the rest of its surfaces (its pools' spare buffers, those in
  // its hands) behind: they carry its pid, and nobody maps them any more. A killed process
  // closes its sockets before it is gone, so one still exiting is watched until it is.
  std::size_t spare = 0;
  if (knownPeer && !alive(peer.pid)) {
    spare = removeSurfacesOf(peer.pid);
  } else if (knownPeer) {
    // Watches from a thread of its own, every 100 ms for at most ten seconds, so that closing does
    // not block. A client that merely closed its connection and lives on keeps its surfaces.
    std::thread([pid = peer.pid] {
      for (int i = 0; i < 100; ++i) {
        if (!alive(pid)) {
          if (const std::size_t left = removeSurfacesOf(pid)) {
            log("a capture client that went away left " + std::to_string(left) + " surfaces: removed");
          }
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }).detach();
  }
  // Done without gLock, as it touches the disk. A file already removed with the pid's other
  // surfaces is no error here.
  for (std::uint32_t id : taken) std::filesystem::remove(camera::surfacePath(id));
  if (!taken.empty()) {
    log("a capture client went away: took back its " + std::to_string(taken.size()) + " surfaces" +
        (spare ? " and removed " + std::to_string(spare) + " it left" : ""));
  }
}

// Command-line side of the simulator. Returns 0 when done, 1 when the work failed and 2 for a
// command or argument count it does not know.
int frameControl(int argc, char** argv) {
  const std::string what = argc > 2 ? argv[2] : "";
  if (what == "scene" && argc > 4) {
    std::string value = argv[4];
    // Joins the remaining words, so "scene fault gap 8" needs no quotes.
    for (int i = 5; i < argc; ++i) value += std::string(" ") + argv[i];
    writeSceneKey(argv[3], value);
    return 0;
  }
  if (what == "lsc-heatmap" && argc > 4) {
    // The green-on-red gains of the lens-shading record the camera's setfile brought.
    auto bytes = files::readFile(files::devicePath("/var/db/isp-sim/setfile-ch" + std::string(argv[3]) + ".bin"));
    if (!bytes.ok() || bytes->size() < 20) {
      std::fprintf(stderr, "isp-sim: no setfile for camera %s\n", argv[3]);
      return 1;
    }
    const auto& s = *bytes;
    std::size_t at = 20;
    const std::uint32_t commands = get32(s.data() + 16);
    for (std::uint32_t i = 0; i < commands && at + 4 <= s.size(); ++i) {
      const std::uint32_t length = get32(s.data() + at);
      if (length > s.size() - at - 4) break;
      const std::uint8_t* c = s.data() + at + 4;
      if (length > 92 && (c[4] | c[5] << 8) == 0xC003) {
        const int offset = c[18 + 6] | c[18 + 7] << 8;
        const int countX = c[18 + 14] | c[18 + 15] << 8, countY = c[18 + 16] | c[18 + 17] << 8;
        // Checks the whole table against the command's length once, so the gain lookup below needs
        // no test of its own. A table that does not fit is reported as no record. The offset
        // counts gains, not bytes.
        if (countX < 1 || countY < 1 || 92 + 2 * (static_cast<std::size_t>(offset) + countX * countY) > length) break;
        double low = 1e9, high = 0;
        auto gain = [&](int x, int y) {
          const std::size_t index = 92 + 2 * (static_cast<std::size_t>(offset) + static_cast<std::size_t>(y) * countX + x);
          return (c[index] | c[index + 1] << 8) / 8192.0;
        };
        for (int y = 0; y < countY; ++y)
          for (int x = 0; x < countX; ++x) low = std::min(low, gain(x, y)), high = std::max(high, gain(x, y));
        const int cell = 24;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(countX * cell) * countY * cell * 3);
        for (int y = 0; y < countY * cell; ++y) {
          for (int x = 0; x < countX * cell; ++x) {
            // A table of equal gains would divide zero by zero; it is painted as the lowest value
            // instead.
            const double t = high > low ? (gain(x / cell, y / cell) - low) / (high - low) : 0;
            std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * countX * cell + x) * 3;
            // Blue through green to red: t = 0 gives 0, 0, 255, the middle 191, 255, 191, and t =
            // 1 gives 255, 0, 0.
            p[0] = static_cast<std::uint8_t>(255 * std::clamp(1.5 * t, 0.0, 1.0));
            p[1] = static_cast<std::uint8_t>(255 * std::clamp(1.5 - std::abs(2 * t - 1) * 1.5, 0.0, 1.0));
            p[2] = static_cast<std::uint8_t>(255 * std::clamp(1.5 * (1 - t), 0.0, 1.0));
          }
        }
        if (!camera::writeRgbPng(argv[4], countX * cell, countY * cell, rgb)) return 1;
        std::printf("lens-shading gains of camera %s, %dx%d, from %.3f (blue) to %.3f (red)\n", argv[3], countX, countY, low, high);
        return 0;
      }
      at += 4 + length;
    }
    std::fprintf(stderr, "isp-sim: camera %s's setfile has no lens-shading record\n", argv[3]);
    return 1;
  }
  return 2;
}

}  // namespace ispsim
