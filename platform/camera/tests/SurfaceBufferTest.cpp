// Pixel buffers over shared surfaces: planes per format, attachments and their
// propagation, another process's view by id (of surface memory only), and pools that
// fail rather than grow.
#include "platform/camera/SurfaceBuffer.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using namespace platform::camera;

class SurfaceBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/surface-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("DEVICE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

// Row lengths follow the bytes a pixel takes in the first plane: one for 420v and L008, 1920 in
// all, and two for the others, 3840. The 420v chroma row is as long as the luma row, since it has
// half the pixels at two bytes each.
TEST_F(SurfaceBufferTest, PlanesFollowTheFormat) {
  struct Case {
    std::uint32_t format;
    int planes;
    std::size_t row0, row1;
    int height1;
  };
  const Case cases[] = {
      {kPixelFormat420v, 2, 1920, 1920, 544},  // 1080 + 8 extended rows, chroma at half height
      {kPixelFormatYuvs, 1, 3840, 0, 0},
      {kPixelFormatBgg4, 1, 3840, 0, 0},
      {kPixelFormatL008, 1, 1920, 0, 0},
      {kPixelFormatL016, 1, 3840, 0, 0},
  };
  for (const Case& c : cases) {
    auto buffer = SurfaceBuffer::create({1920, 1080, 8, 0, c.format, 64, 64});
    ASSERT_TRUE(buffer) << pixelFormatName(c.format);
    EXPECT_EQ(buffer->planeCount(), c.planes);
    EXPECT_EQ(buffer->planeBytesPerRow(0), c.row0);
    EXPECT_EQ(buffer->planeHeight(0), 1088);
    // Plane 1 is asked for even where the format has a single plane; the answer must then be 0,
    // not a failure.
    EXPECT_EQ(buffer->planeBytesPerRow(1), c.row1);
    EXPECT_EQ(buffer->planeHeight(1), c.height1);
    EXPECT_EQ(buffer->planeBaseAddress(0), nullptr) << "unlocked";
    ASSERT_TRUE(buffer->lockBaseAddress(kLockReadOnly));
    EXPECT_NE(buffer->planeBaseAddress(0), nullptr);
    buffer->unlockBaseAddress(kLockReadOnly);
  }
  // Two columns share a chroma sample in 4:2:0, so an odd width leaves one column without its
  // pair. The next two are refused for a zero width and for a format code that is not known.
  EXPECT_FALSE(SurfaceBuffer::create({1919, 1080, 0, 0, kPixelFormat420v, 64, 64})) << "odd 4:2:0 width";
  EXPECT_FALSE(SurfaceBuffer::create({0, 10, 0, 0, kPixelFormatL008, 1, 1}));
  EXPECT_FALSE(SurfaceBuffer::create({16, 16, 0, 0, pixelFormatCode("zzzz"), 1, 1}));
}

TEST_F(SurfaceBufferTest, AnotherViewBySurfaceIdSharesTheBytesAndTheMakerRemovesTheSurface) {
  auto buffer = SurfaceBuffer::create({64, 4, 0, 0, kPixelFormatL008, 16, 16});
  ASSERT_TRUE(buffer);
  const std::uint32_t id = buffer->surfaceId();
  // The view has a mapping of its own: it sees bytes written later through the buffer, and it
  // stays readable once the buffer is gone.
  auto view = Surface::lookup(id);
  ASSERT_TRUE(view);
  buffer->lockBaseAddress();
  std::memcpy(buffer->baseAddress(), "frame", 5);
  buffer->unlockBaseAddress();
  EXPECT_EQ(std::memcmp(view->data(), "frame", 5), 0);
  EXPECT_FALSE(Surface::lookup(id, view->size() + 1)) << "shorter than asked";
  // The test holds the only reference, so this destroys the buffer and with it the surface's file.
  buffer.reset();
  EXPECT_FALSE(std::filesystem::exists(surfacePath(id)));
  EXPECT_EQ(std::memcmp(view->data(), "frame", 5), 0) << "a mapping outlives the file";
}

// Another process maps a surface's memory by its id alone, while its maker holds it; when
// the maker dies its memory goes with it, and a name that leads to a plain file is no
// surface: nothing is mapped.
TEST_F(SurfaceBufferTest, AnotherProcessMapsTheMakersMemoryAndNothingButSurfaceMemory) {
  // One pipe brings the id to the parent, the other tells the child when to leave. Without the
  // second the child could be gone before the parent had mapped its memory.
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child makes no test assertions and reports through its exit status. It ends with _exit
  // while `buffer` is still alive, so no destructor runs: the memory has to go because the process
  // ended, not because the buffer was released.
  if (child == 0) {
    auto buffer = SurfaceBuffer::create({64, 4, 0, 0, kPixelFormatL008, 16, 16});
    // Zero tells the parent that no buffer could be made or locked.
    std::uint32_t id = 0;
    if (buffer && buffer->lockBaseAddress()) {
      std::memcpy(buffer->baseAddress(), "maker", 5);
      id = buffer->surfaceId();
    }
    char done = 0;
    const bool told = ::write(toParent[1], &id, sizeof(id)) == static_cast<ssize_t>(sizeof(id));
    const bool heard = ::read(toChild[0], &done, 1) == 1;
    ::_exit(told && heard ? 0 : 1);
  }
  std::uint32_t id = 0;
  ASSERT_EQ(::read(toParent[0], &id, sizeof(id)), static_cast<ssize_t>(sizeof(id)));
  ASSERT_NE(id, 0u);
  {
    // This view ends with the block, before the child is let go, so the lookup after the child's
    // death cannot succeed through a mapping still held here.
    auto view = Surface::lookup(id);
    ASSERT_TRUE(view);
    EXPECT_EQ(std::memcmp(view->data(), "maker", 5), 0);
    // Writing shows that the peer's mapping is not read-only; on a read-only one this would crash.
    std::memcpy(view->data() + 5, "+peer", 5);
  }
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  int status = 0;
  // The child must have ended before the next lookup, or its surface might still be there.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(Surface::lookup(id)) << "the maker's memory went with it";
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);

  // A plain file under a surface's name, or a link to one, is not mapped.
  const std::uint32_t planted = 0x7F7F0001u;
  {
    FILE* file = std::fopen(surfacePath(planted).c_str(), "w");
    ASSERT_TRUE(file);
    // The file has content, so its refusal cannot be put down to there being nothing to map.
    std::fputs(std::string(8192, 'p').c_str(), file);
    std::fclose(file);
  }
  EXPECT_FALSE(Surface::lookup(planted));
  const std::uint32_t linked = 0x7F7F0002u;
  std::filesystem::create_symlink(surfacePath(planted), surfacePath(linked));
  EXPECT_FALSE(Surface::lookup(linked));
}

TEST_F(SurfaceBufferTest, PropagatedAttachmentsAreCopiedAndOthersStay) {
  auto main = SurfaceBuffer::create({32, 32, 0, 0, kPixelFormat420v, 16, 16});
  auto metadata = SurfaceBuffer::create({256, 1, 0, 0, kPixelFormatL008, 16, 16});
  auto copy = SurfaceBuffer::create({32, 32, 0, 0, kPixelFormat420v, 16, 16});
  main->setAttachment("RawMetaData", metadata, Propagate::Yes);
  main->setAttachment("Local", platform::Value(7), Propagate::No);
  // The copy already holds a plain value under the same key; propagation must replace it, even
  // with an attachment of the other kind.
  copy->setAttachment("RawMetaData", platform::Value("old"), Propagate::Yes);
  main->propagateAttachments(*copy);
  // Compares pointers: the copy shares the very same metadata buffer and does not get a duplicate
  // of it.
  EXPECT_EQ(copy->bufferAttachment("RawMetaData"), metadata);
  EXPECT_EQ(copy->attachment("Local"), nullptr);
  EXPECT_EQ(main->valueAttachment("Local")->int64Value(), 7);
  EXPECT_EQ(main->valueAttachment("RawMetaData"), nullptr) << "a buffer, not a value";
}

TEST_F(SurfaceBufferTest, APoolPrecreatesItsMinimumAndFailsAtItsThresholdInsteadOfGrowing) {
  SurfaceBufferPool pool({64, 16, 0, 0, kPixelFormat420v, 16, 16}, 3);
  ASSERT_TRUE(pool.valid());
  EXPECT_EQ(pool.total(), 3);
  EXPECT_GT(pool.surfaceSize(), 0u);
  std::vector<std::shared_ptr<SurfaceBuffer>> out;
  // The argument is the most buffers the pool may have. Three come from those made in advance, the
  // fourth is made on demand, and a fifth would pass the threshold.
  for (int i = 0; i < 4; ++i) out.push_back(pool.createBuffer(4));
  for (const auto& b : out) EXPECT_TRUE(b);
  EXPECT_FALSE(pool.createBuffer(4)) << "the threshold holds";
  EXPECT_EQ(pool.total(), 4);
  // A buffer let go comes back, its attachments cleared.
  out[0]->setAttachment("RawMetaData", platform::Value(1), Propagate::Yes);
  const std::uint32_t id = out[0]->surfaceId();
  // Letting go of the last reference returns the buffer to the pool: outstanding falls from 4 to 3
  // while the total stays 4. The next request is at the threshold, so it can only be met by reuse,
  // hence the same id.
  out[0].reset();
  EXPECT_EQ(pool.outstanding(), 3);
  auto again = pool.createBuffer(4);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->surfaceId(), id);
  EXPECT_TRUE(again->attachmentKeys().empty());
  // Raising the minimum makes the two missing buffers at once, also while others are in use.
  EXPECT_TRUE(pool.setMinimumBufferCount(6));
  EXPECT_EQ(pool.total(), 6);
  EXPECT_FALSE(pool.setMinimumBufferCount(-1));
}

TEST_F(SurfaceBufferTest, ABufferOutlivingItsPoolIsFreed) {
  std::shared_ptr<SurfaceBuffer> kept;
  std::uint32_t id = 0;
  {
    // The pool is destroyed at the end of this block while `kept` is still out. The surface's file
    // must last until the buffer itself is released, and no longer.
    SurfaceBufferPool pool({16, 16, 0, 0, kPixelFormatL008, 16, 16}, 1);
    kept = pool.createBuffer(1);
    ASSERT_TRUE(kept);
    id = kept->surfaceId();
  }
  EXPECT_TRUE(std::filesystem::exists(surfacePath(id)));
  kept.reset();
  EXPECT_FALSE(std::filesystem::exists(surfacePath(id)));
}

}  // namespace
