/*
 * Lays out camera buffers in shared memory, maps that memory by a global id, and recycles buffers
 * through pools. Building a buffer takes two steps: the attributes yield plane offsets and a byte
 * count, then a surface of at least that size is created or, when wrapping, passed in. Maker and
 * wrapper run the same layout code, so equal attributes give equal offsets on both sides. A pool
 * keeps its free list and counts in a state object that handed-out buffers refer to weakly, and
 * the last release of such a buffer puts it back.
 */
#include "platform/camera/SurfaceBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/Files.h"

namespace platform::camera {

namespace {

// Alignments of 0 and 1 both mean no padding. Division instead of a bit mask lets any other
// alignment work, power of two or not: 1930 aligned to 64 gives 1984.
std::size_t alignUp(std::size_t value, std::size_t alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) / alignment * alignment;
}

std::atomic<std::uint32_t> gNextSurface{1};

}  // namespace

std::string pixelFormatName(std::uint32_t format) {
  std::string name(4, ' ');
  // Reads the code from its top byte down, the reverse of pixelFormatCode().
  for (int i = 0; i < 4; ++i) name[static_cast<std::size_t>(i)] = static_cast<char>(format >> (24 - 8 * i));
  return name;
}

// layout() relies on this list: its default case gives two bytes a pixel to whatever passes here,
// so a new format of another size needs its own case there too.
bool isKnownPixelFormat(std::uint32_t format) {
  switch (format) {
    case kPixelFormat420v:
    case kPixelFormat420fCode:
    case kPixelFormatYuvs:
    case kPixelFormatYuvf:
    case kPixelFormatBgg4:
    case kPixelFormatGrb4:
    case kPixelFormatRgg4:
    case kPixelFormatGbr4:
    case kPixelFormat13_3:
    case kPixelFormat11_5:
    case kPixelFormatS7_5:
    case kPixelFormatL008:
    case kPixelFormatL016:
      return true;
    default:
      return false;
  }
}

std::filesystem::path surfacePath(std::uint32_t id) {
  char name[64];
  // Eight digits with leading zeros give each id one fixed name: 0x2A becomes 0000002A.
  std::snprintf(name, sizeof(name), "/var/run/surfaces/%08X", id);
  return files::devicePath(name);
}

std::shared_ptr<Surface> Surface::create(std::size_t size) {
  if (size == 0 || size > (std::size_t{1} << 31)) return nullptr;
  // Whole pages, so size() may exceed the request: 5000 bytes become 8192.
  size = alignUp(size, 4096);
  std::error_code ignored;
  // A failure here needs no handling of its own: without the directory the symlink below fails,
  // and the result is null.
  std::filesystem::create_directories(surfacePath(0).parent_path(), ignored);
  // Without the flag that allows sealing, adding the seals below would fail.
  const int fd = ::memfd_create("surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  // Sealed against shrinking, a peer's mapping can never run past the memory's end.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return nullptr;
  }
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  // Other processes reach the memory through its descriptor in this process.
  char target[64];
  // This path works only while fd stays open here, so the surface keeps the descriptor for its
  // whole life.
  std::snprintf(target, sizeof(target), "/proc/%d/fd/%d", static_cast<int>(::getpid()), fd);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The low 16 bits of the pid sit above the low 16 bits of the count: pid 0x1234 and count 5
    // give 0x12340005.
    const std::uint32_t id = (pid & 0xFFFFu) << 16 | (gNextSurface.fetch_add(1) & 0xFFFFu);
    if (id == 0 || id == 0xFFFFFFFFu) continue;
    if (::symlink(target, surfacePath(id).c_str()) != 0) {
      // The symlink call both tests and claims the name, so two makers cannot get the same id. A
      // taken name, possible once the count wraps or pids share their low bits, moves on to the
      // next count; other errors give up.
      if (errno == EEXIST) continue;
      break;
    }
    auto surface = std::shared_ptr<Surface>(new Surface());
    surface->id_ = id;
    surface->size_ = size;
    surface->data_ = static_cast<std::uint8_t*>(memory);
    surface->owner_ = true;
    surface->fd_ = fd;
    return surface;
  }
  ::munmap(memory, size);
  ::close(fd);
  return nullptr;
}

std::shared_ptr<Surface> Surface::lookup(std::uint32_t id, std::size_t minimum) {
  const auto path = surfacePath(id);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Only a surface's own memory: sealed so that it cannot shrink under the mapping.
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // The size comes from the memory itself, since the id carries none.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || end <= 0 || static_cast<std::size_t>(end) < minimum) {
    ::close(fd);
    return nullptr;
  }
  // The mapping keeps the memory alive without the descriptor, which is closed at once. fd_ stays
  // -1 and owner_ false, so the destructor will only unmap.
  void* memory = ::mmap(nullptr, static_cast<std::size_t>(end), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (memory == MAP_FAILED) return nullptr;
  auto surface = std::shared_ptr<Surface>(new Surface());
  surface->id_ = id;
  surface->size_ = static_cast<std::size_t>(end);
  surface->data_ = static_cast<std::uint8_t*>(memory);
  return surface;
}

Surface::~Surface() {
  if (data_ != nullptr) ::munmap(data_, size_);
  // The name goes before the descriptor closes; otherwise it could briefly lead to a closed
  // descriptor, or to another file that took over its number.
  if (owner_) ::unlink(surfacePath(id_).c_str());
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<SurfaceBuffer::Plane>> SurfaceBuffer::layout(const SurfaceBufferAttributes& a, std::size_t* size) {
  // These limits also bound the arithmetic below: a full side is at most 16384 + 1024 = 17408. On
  // refusal the size is left unwritten.
  if (!isKnownPixelFormat(a.pixelFormat) || a.width < 1 || a.height < 1 || a.width > 16384 || a.height > 16384 ||
      a.extendBottom < 0 || a.extendRight < 0 || a.extendBottom > 1024 || a.extendRight > 1024 || a.rowAlignment < 0 ||
      a.planeAlignment < 0 || a.rowAlignment > 4096 || a.planeAlignment > 4096) {
    return std::nullopt;
  }
  const int fullWidth = a.width + a.extendRight;
  const int fullHeight = a.height + a.extendBottom;
  const auto rowAlign = static_cast<std::size_t>(a.rowAlignment);
  const auto planeAlign = static_cast<std::size_t>(a.planeAlignment);
  std::vector<Plane> planes;
  switch (a.pixelFormat) {
    case kPixelFormat420v:
    case kPixelFormat420fCode: {
      // Each chroma sample covers 2 x 2 pixels, so picture and extended sides must all be even.
      if (a.width % 2 || a.height % 2 || fullWidth % 2 || fullHeight % 2) return std::nullopt;
      const std::size_t row = alignUp(static_cast<std::size_t>(fullWidth), rowAlign);
      planes.push_back({0, fullWidth, fullHeight, row});
      // Chroma rows are as long as luma rows: half the pairs, two bytes each. For 1920 x 1080 with
      // 8 extra rows and alignments of 64, luma takes 1920 * 1088 = 2088960 bytes, chroma starts
      // there with 544 rows, and the total is 3133440.
      const std::size_t chroma = alignUp(row * static_cast<std::size_t>(fullHeight), planeAlign);
      planes.push_back({chroma, fullWidth / 2, fullHeight / 2, row});
      break;
    }
    case kPixelFormatYuvs:
    case kPixelFormatYuvf:
      // Two neighbouring pixels share their chroma, so only the width must be even.
      if (a.width % 2 || fullWidth % 2) return std::nullopt;
      planes.push_back({0, fullWidth, fullHeight, alignUp(static_cast<std::size_t>(fullWidth) * 2, rowAlign)});
      break;
    case kPixelFormatL008:
      planes.push_back({0, fullWidth, fullHeight, alignUp(static_cast<std::size_t>(fullWidth), rowAlign)});
      break;
    default:  // Bayer and the 16-bit components
      planes.push_back({0, fullWidth, fullHeight, alignUp(static_cast<std::size_t>(fullWidth) * 2, rowAlign)});
      break;
  }
  const Plane& last = planes.back();
  *size = last.offset + last.bytesPerRow * static_cast<std::size_t>(last.height);
  return planes;
}

std::shared_ptr<SurfaceBuffer> SurfaceBuffer::create(const SurfaceBufferAttributes& attributes) {
  std::size_t size = 0;
  auto planes = layout(attributes, &size);
  if (!planes) return nullptr;
  auto surface = Surface::create(size);
  if (!surface) return nullptr;
  auto buffer = std::shared_ptr<SurfaceBuffer>(new SurfaceBuffer());
  buffer->attributes_ = attributes;
  buffer->surface_ = std::move(surface);
  buffer->planes_ = std::move(*planes);
  return buffer;
}

std::shared_ptr<SurfaceBuffer> SurfaceBuffer::wrap(std::shared_ptr<Surface> surface, const SurfaceBufferAttributes& attributes) {
  std::size_t size = 0;
  auto planes = layout(attributes, &size);
  // The size check keeps the planes inside the mapping. The surface may be larger, as its size is
  // rounded up to pages.
  if (!planes || !surface || surface->size() < size) return nullptr;
  auto buffer = std::shared_ptr<SurfaceBuffer>(new SurfaceBuffer());
  buffer->attributes_ = attributes;
  buffer->surface_ = std::move(surface);
  buffer->planes_ = std::move(*planes);
  return buffer;
}

int SurfaceBuffer::planeWidth(int plane) const {
  // An index outside the planes answers 0, as do the two methods below.
  return plane >= 0 && plane < planeCount() ? planes_[static_cast<std::size_t>(plane)].width : 0;
}
int SurfaceBuffer::planeHeight(int plane) const {
  return plane >= 0 && plane < planeCount() ? planes_[static_cast<std::size_t>(plane)].height : 0;
}
std::size_t SurfaceBuffer::planeBytesPerRow(int plane) const {
  return plane >= 0 && plane < planeCount() ? planes_[static_cast<std::size_t>(plane)].bytesPerRow : 0;
}

// The flags are ignored: read-only and write locks raise the same count, and locking always
// succeeds.
bool SurfaceBuffer::lockBaseAddress(std::uint32_t) {
  ++locks_;
  return true;
}

void SurfaceBuffer::unlockBaseAddress(std::uint32_t) {
  // An unlock without a lock is ignored, so the count never goes negative.
  if (locks_ > 0) --locks_;
}

std::uint8_t* SurfaceBuffer::baseAddress() { return locks_ > 0 ? surface_->data() : nullptr; }

std::uint8_t* SurfaceBuffer::planeBaseAddress(int plane) {
  if (locks_ == 0 || plane < 0 || plane >= planeCount()) return nullptr;
  return surface_->data() + planes_[static_cast<std::size_t>(plane)].offset;
}

void SurfaceBuffer::setAttachment(const std::string& key, Attachment value, Propagate propagate) {
  std::lock_guard lock(attachmentLock_);
  // Setting an existing key replaces both its value and its propagate choice.
  attachments_[key] = {std::move(value), propagate};
}

const Attachment* SurfaceBuffer::attachment(const std::string& key) const {
  std::lock_guard lock(attachmentLock_);
  auto it = attachments_.find(key);
  // The pointer leads into the map and is used after the mutex is released. Adding other keys does
  // not move the entry, but removing this key or clearing the map ends the pointer's life.
  return it == attachments_.end() ? nullptr : &it->second.first;
}

std::shared_ptr<SurfaceBuffer> SurfaceBuffer::bufferAttachment(const std::string& key) const {
  const Attachment* found = attachment(key);
  if (found == nullptr) return nullptr;
  const auto* buffer = std::get_if<std::shared_ptr<SurfaceBuffer>>(found);
  return buffer ? *buffer : nullptr;
}

const Value* SurfaceBuffer::valueAttachment(const std::string& key) const {
  const Attachment* found = attachment(key);
  return found ? std::get_if<Value>(found) : nullptr;
}

void SurfaceBuffer::removeAttachment(const std::string& key) {
  std::lock_guard lock(attachmentLock_);
  attachments_.erase(key);
}

void SurfaceBuffer::removeAllAttachments() {
  // Declared before the lock, so it is destroyed after the unlock: releasing attached buffers can
  // run their own cleanup, which then happens outside this mutex.
  std::map<std::string, std::pair<Attachment, Propagate>> gone;
  std::lock_guard lock(attachmentLock_);
  gone.swap(attachments_);
}

void SurfaceBuffer::propagateAttachments(SurfaceBuffer& to) const {
  if (&to == this) return;
  // Copying first means the two buffers' mutexes are never held together, so two buffers
  // propagating to each other cannot deadlock.
  std::vector<std::pair<std::string, Attachment>> copies;
  {
    std::lock_guard lock(attachmentLock_);
    for (const auto& [key, entry] : attachments_) {
      if (entry.second == Propagate::Yes) copies.emplace_back(key, entry.first);
    }
  }
  for (auto& copy : copies) to.setAttachment(copy.first, std::move(copy.second), Propagate::Yes);
}

std::vector<std::string> SurfaceBuffer::attachmentKeys() const {
  std::lock_guard lock(attachmentLock_);
  std::vector<std::string> keys;
  for (const auto& entry : attachments_) keys.push_back(entry.first);
  return keys;
}

// Kept apart from the pool so that buffers still out can outlive it. The total counts free buffers
// and those out alike.
struct SurfaceBufferPool::State {
  std::mutex lock;
  SurfaceBufferAttributes attributes;
  std::vector<std::shared_ptr<SurfaceBuffer>> free;
  int total = 0;
  int minimum = 0;
  std::size_t surfaceSize = 0;
  bool valid = true;
  std::string name;

  // Callers hold the lock, except the constructor, whose state no other thread can see yet.
  bool grow() {
    auto buffer = SurfaceBuffer::create(attributes);
    if (!buffer) return false;
    surfaceSize = buffer->dataSize();
    free.push_back(std::move(buffer));
    ++total;
    return true;
  }
};

SurfaceBufferPool::SurfaceBufferPool(const SurfaceBufferAttributes& attributes, int minimumCount)
    : attributes_(attributes), state_(std::make_shared<State>()) {
  state_->attributes = attributes;
  state_->minimum = std::max(minimumCount, 0);
  for (int i = 0; i < state_->minimum; ++i) {
    if (!state_->grow()) {
      // An invalid pool stays invalid, and createBuffer() then answers null even if some buffers
      // were made.
      state_->valid = false;
      break;
    }
  }
  if (minimumCount < 0) state_->valid = false;
}

SurfaceBufferPool::~SurfaceBufferPool() {
  std::lock_guard lock(state_->lock);
  state_->free.clear();
}

bool SurfaceBufferPool::valid() const { return state_->valid; }

std::shared_ptr<SurfaceBuffer> SurfaceBufferPool::createBuffer(int threshold) {
  std::shared_ptr<SurfaceBuffer> buffer;
  {
    std::lock_guard lock(state_->lock);
    if (!state_->valid) return nullptr;
    if (state_->free.empty()) {
      // With no free buffer, total equals the number out. A pool of 6 with threshold 8 grows on
      // the seventh and eighth calls and refuses the ninth. The threshold limits growth only; a
      // free buffer is handed out whatever its value.
      if (state_->total >= threshold) return nullptr;
      if (!state_->grow()) return nullptr;
    }
    // The buffer returned last is reused first, and its pixels still hold what the previous user
    // left.
    buffer = std::move(state_->free.back());
    state_->free.pop_back();
  }
  // The buffer comes back to the pool when its last user lets go; a pool already gone
  // just frees it.
  for (const auto& [key, value] : bufferAttachments_) buffer->setAttachment(key, value, Propagate::Yes);
  // A weak reference, so a buffer that is out does not keep the state of a destroyed pool alive.
  std::weak_ptr<State> home = state_;
  SurfaceBuffer* raw = buffer.get();
  // The real owner moves into the deleter. Users get a second pointer to the same address with its
  // own count, so its end runs the deleter instead of destroying the buffer.
  auto held = std::make_shared<std::shared_ptr<SurfaceBuffer>>(std::move(buffer));
  return std::shared_ptr<SurfaceBuffer>(raw, [home, held](SurfaceBuffer*) mutable {
    std::shared_ptr<SurfaceBuffer> own = std::move(*held);
    // This must come before the state's lock is taken: an attached buffer may belong to the same
    // pool, and its own return would lock the same mutex again.
    own->removeAllAttachments();
    while (own->isLocked()) own->unlockBaseAddress();
    if (auto state = home.lock()) {
      std::lock_guard lock(state->lock);
      state->free.push_back(std::move(own));
    }
  });
}

bool SurfaceBufferPool::setMinimumBufferCount(int count) {
  std::lock_guard lock(state_->lock);
  if (count < 0) return false;
  state_->minimum = count;
  // Buffers in use count too: with 6 in total, a minimum of 8 makes 2 more. A lower minimum frees
  // nothing, and after a failure the new minimum and the buffers already made stay.
  while (state_->total < count) {
    if (!state_->grow()) return false;
  }
  return true;
}

int SurfaceBufferPool::minimumBufferCount() const {
  std::lock_guard lock(state_->lock);
  return state_->minimum;
}

int SurfaceBufferPool::outstanding() const {
  std::lock_guard lock(state_->lock);
  return state_->total - static_cast<int>(state_->free.size());
}

int SurfaceBufferPool::total() const {
  std::lock_guard lock(state_->lock);
  return state_->total;
}

std::size_t SurfaceBufferPool::surfaceSize() const {
  std::lock_guard lock(state_->lock);
  return state_->surfaceSize;
}

void SurfaceBufferPool::setName(std::string name) {
  std::lock_guard lock(state_->lock);
  state_->name = std::move(name);
}

std::string SurfaceBufferPool::name() const {
  std::lock_guard lock(state_->lock);
  return state_->name;
}

void SurfaceBufferPool::setBufferAttachments(std::map<std::string, Value> attachments) {
  // Replaces the whole set. Buffers already out keep what they carry; the new set applies from the
  // next createBuffer().
  bufferAttachments_ = std::move(attachments);
}

}  // namespace platform::camera
