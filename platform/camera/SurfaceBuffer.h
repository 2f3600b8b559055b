// Pixel buffers over shared surfaces, as the camera's driver fills them: each buffer's
// memory is a surface with a global id that another process (the driver, isp-sim here)
// maps by that id. Buffers carry their pixel format's planes and named attachments;
// pools pre-create their buffers and fail rather than grow past their threshold.
//
//   SurfaceBufferPool pool({1920, 1080, 8, 0, kPixelFormat420v}, 6);
//   auto buffer = pool.createBuffer(8);           // null once 8 are out
//   driver.send(buffer->surfaceId());
//   buffer->setAttachment("RawMetaData", metadataBuffer, Propagate::Yes);
//
// Contract:
// - A surface is anonymous shared memory (a memfd, sealed against shrinking so no
//   mapping of it can fault) that its creator holds open; surfacePath(id) under the
//   device root names it for other processes, which map the same pages. The creator
//   removes the name when its last buffer goes; the memory goes with the last mapping,
//   also when the creator dies, whose names the driver takes back (isp-sim removes the
//   surfaces of a client whose connection closed). lookup() maps only such sealed
//   memory, never a file that was put under a surface's name. Ids are unique on the
//   machine: the creator's pid and a count.
// - Planes follow the format: bi-planar 4:2:0 has a luma plane and an interleaved Cb Cr
//   plane at half height; packed 4:2:2 has one plane of two bytes a pixel; Bayer and
//   the 16-bit fixed-point formats two bytes a pixel; 'L008' one byte. Extended rows
//   and columns are part of every plane; rows are padded to the row alignment.
// - planeBaseAddress() answers null unless the buffer is locked. Locks are counted; a
//   read-only lock (flag 1) may be taken over a write lock.
// - Attachments are named; a propagated one is copied by propagateAttachments(). An
//   attachment holds a value or another buffer.
// - A pool's buffer returns to it when its last reference goes, with its attachments
//   cleared. createBuffer(threshold) answers null when threshold buffers are out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/Value.h"

namespace platform::camera {

inline constexpr std::uint32_t pixelFormatCode(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[3]));
}

inline constexpr std::uint32_t kPixelFormat420v = pixelFormatCode("420v");
inline constexpr std::uint32_t kPixelFormat420fCode = pixelFormatCode("420f");
inline constexpr std::uint32_t kPixelFormatYuvs = pixelFormatCode("yuvs");
inline constexpr std::uint32_t kPixelFormatYuvf = pixelFormatCode("yuvf");
inline constexpr std::uint32_t kPixelFormatBgg4 = pixelFormatCode("bgg4");
inline constexpr std::uint32_t kPixelFormatGrb4 = pixelFormatCode("grb4");
inline constexpr std::uint32_t kPixelFormatRgg4 = pixelFormatCode("rgg4");
inline constexpr std::uint32_t kPixelFormatGbr4 = pixelFormatCode("gbr4");
inline constexpr std::uint32_t kPixelFormat13_3 = pixelFormatCode("13.3");
inline constexpr std::uint32_t kPixelFormat11_5 = pixelFormatCode("11.5");
inline constexpr std::uint32_t kPixelFormatS7_5 = pixelFormatCode("s7.5");
inline constexpr std::uint32_t kPixelFormatL008 = pixelFormatCode("L008");
inline constexpr std::uint32_t kPixelFormatL016 = pixelFormatCode("L016");

inline constexpr std::uint32_t kLockReadOnly = 1;

std::string pixelFormatName(std::uint32_t format);
bool isKnownPixelFormat(std::uint32_t format);

std::filesystem::path surfacePath(std::uint32_t id);

// Shared memory by global id.
class Surface {
 public:
  // A new zeroed surface of at least `size` bytes; null when it cannot be made.
  static std::shared_ptr<Surface> create(std::size_t size);
  // Maps an existing surface; null when there is none, it is shorter than `minimum`, or
  // its name leads to anything but a surface's sealed memory.
  static std::shared_ptr<Surface> lookup(std::uint32_t id, std::size_t minimum = 0);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  std::uint32_t id() const { return id_; }
  std::size_t size() const { return size_; }
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }

 private:
  Surface() = default;
  std::uint32_t id_ = 0;
  std::size_t size_ = 0;
  std::uint8_t* data_ = nullptr;
  bool owner_ = false;
  int fd_ = -1;
};

struct SurfaceBufferAttributes {
  int width = 0;
  int height = 0;
  int extendBottom = 0;
  int extendRight = 0;
  std::uint32_t pixelFormat = kPixelFormat420v;
  int rowAlignment = 64;
  int planeAlignment = 64;
  // Carried with the buffer for the driver and the buffer's readers; no layout changes.
  bool extendedPixelsFilled = false;
  int rotation = 0;
  float fixedPointOffset = 0;
  std::optional<std::int32_t> fixedPointInvalidValue = std::nullopt;
  // The surface's properties: its cache mode, memory from the reserve, and whether its
  // pages are made before first use.
  std::uint32_t cacheMode = 0;
  bool reserveMemory = false;
  bool preallocatePages = true;
};

enum class Propagate { No, Yes };

class SurfaceBuffer;
using Attachment = std::variant<Value, std::shared_ptr<SurfaceBuffer>>;

class SurfaceBuffer {
 public:
  // Null for an unknown format or an impossible size (each side 1 to 16384, 4:2:0 even).
  static std::shared_ptr<SurfaceBuffer> create(const SurfaceBufferAttributes& attributes);
  // A buffer over a surface another process made (the same attributes as its maker's).
  static std::shared_ptr<SurfaceBuffer> wrap(std::shared_ptr<Surface> surface, const SurfaceBufferAttributes& attributes);

  std::uint32_t pixelFormat() const { return attributes_.pixelFormat; }
  const SurfaceBufferAttributes& attributes() const { return attributes_; }
  int width() const { return attributes_.width; }
  int height() const { return attributes_.height; }
  std::uint32_t surfaceId() const { return surface_->id(); }
  std::size_t dataSize() const { return surface_->size(); }
  bool isPlanar() const { return planes_.size() > 1; }
  int planeCount() const { return static_cast<int>(planes_.size()); }
  int planeWidth(int plane) const;
  int planeHeight(int plane) const;
  std::size_t planeBytesPerRow(int plane) const;

  bool lockBaseAddress(std::uint32_t flags = 0);
  void unlockBaseAddress(std::uint32_t flags = 0);
  bool isLocked() const { return locks_ > 0; }
  // Null unless locked.
  std::uint8_t* baseAddress();
  std::uint8_t* planeBaseAddress(int plane);

  void setAttachment(const std::string& key, Attachment value, Propagate propagate);
  const Attachment* attachment(const std::string& key) const;
  std::shared_ptr<SurfaceBuffer> bufferAttachment(const std::string& key) const;
  const Value* valueAttachment(const std::string& key) const;
  void removeAttachment(const std::string& key);
  void removeAllAttachments();
  // Copies this buffer's propagated attachments to `to` (replacing same-named ones).
  void propagateAttachments(SurfaceBuffer& to) const;
  std::vector<std::string> attachmentKeys() const;

  struct Plane {
    std::size_t offset = 0;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
  };
  // The plane layout of a format, and the bytes it needs; nothing when impossible.
  static std::optional<std::vector<Plane>> layout(const SurfaceBufferAttributes& attributes, std::size_t* size);

 private:
  SurfaceBuffer() = default;
  SurfaceBufferAttributes attributes_;
  std::shared_ptr<Surface> surface_;
  std::vector<Plane> planes_;
  int locks_ = 0;
  mutable std::mutex attachmentLock_;
  std::map<std::string, std::pair<Attachment, Propagate>> attachments_;
};

class SurfaceBufferPool {
 public:
  // Pre-creates `minimumCount` buffers; valid() is false when one cannot be made.
  SurfaceBufferPool(const SurfaceBufferAttributes& attributes, int minimumCount);
  ~SurfaceBufferPool();
  SurfaceBufferPool(const SurfaceBufferPool&) = delete;
  SurfaceBufferPool& operator=(const SurfaceBufferPool&) = delete;

  bool valid() const;
  const SurfaceBufferAttributes& attributes() const { return attributes_; }
  // A free buffer, or a new one while fewer than `threshold` are out; null otherwise.
  std::shared_ptr<SurfaceBuffer> createBuffer(int threshold);
  // Creates buffers up to the new minimum; false when one cannot be made.
  bool setMinimumBufferCount(int count);
  int minimumBufferCount() const;
  int outstanding() const;
  int total() const;
  // The size of each surface (0 before the first).
  std::size_t surfaceSize() const;
  // The pool's name, for the driver's accounting.
  void setName(std::string name);
  std::string name() const;
  // Attachments every buffer carries, propagated, each time the pool hands it out.
  void setBufferAttachments(std::map<std::string, Value> attachments);
  const std::map<std::string, Value>& bufferAttachments() const { return bufferAttachments_; }

 private:
  struct State;
  SurfaceBufferAttributes attributes_;
  std::shared_ptr<State> state_;
  std::map<std::string, Value> bufferAttachments_;
};

}  // namespace platform::camera
