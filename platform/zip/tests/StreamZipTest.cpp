// The zip stream: written to a sink piece by piece and read back as it arrives.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

#include "platform/zip/SZStreamZip.h"

namespace platform::zip::stream_zip {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so a match with non-empty contents also proves that the
// file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// Hands the stream over in pieces of `size` bytes, then the empty end.
SZStreamPull pullFrom(const Data& bytes, std::size_t size) {
  // The position sits behind a shared pointer so that copies of the returned function go on from
  // the same place. The bytes are held by reference and must outlive the function.
  auto offset = std::make_shared<std::size_t>(0);
  return [&bytes, size, offset]() -> Result<Data> {
    // Ten bytes in pieces of 4 come out as 4, 4, 2 and then 0, and that empty piece marks the end.
    // A size of 0 would signal the end at once.
    std::size_t n = std::min(size, bytes.size() - *offset);
    Data piece(bytes.begin() + static_cast<long>(*offset), bytes.begin() + static_cast<long>(*offset + n));
    *offset += n;
    return piece;
  };
}

class StreamZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/stream-zip-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    std::string big(700 * 1024, '\0');
    // The fixed seed gives the same bytes on each run, and random bytes leave deflate nothing to
    // shorten.
    std::mt19937 random(7);
    for (auto& c : big) c = static_cast<char>(random());
    writeFile(root / "in/Info.plist", "<plist>fixture</plist>");
    writeFile(root / "in/Assets/big.bin", big);
    fs::create_directories(root / "in/Empty");
    // The link's target lies outside the folder being sent. Were the link followed, its 6 bytes
    // would show up in the announced total.
    writeFile(root / "outside.txt", "secret");
    fs::create_symlink(root / "outside.txt", root / "in/link");
  }
  void TearDown() override { fs::remove_all(root); }

  // Sends the folder into memory. Progress arrives as increments and is summed here, so a caller's
  // counter must start at zero.
  Data streamOf(const fs::path& folder, std::uint64_t* total = nullptr, std::uint64_t* processed = nullptr) {
    Data out;
    SZStreamSink sink;
    sink.preflight = [total](std::uint64_t t) { if (total) *total = t; };
    sink.progress = [processed](std::uint64_t n) { if (processed) *processed += n; };
    sink.write = [&out](const std::uint8_t* p, std::size_t n) -> Status {
      out.insert(out.end(), p, p + n);
      return ok();
    };
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and
    // the partial stream is still returned.
    EXPECT_TRUE(writeStreamingZip(folder, sink).ok());
    return out;
  }

  fs::path root;
};

TEST_F(StreamZipTest, RoundTripsInAnyPieceSizeWithoutCentralDirectoryOrLinks) {
  std::uint64_t total = 0, processed = 0;
  Data stream = streamOf(root / "in", &total, &processed);
  // Only file contents count: 716800 bytes of big.bin and the 22 characters of Info.plist.
  // Headers, the empty folder and the link add nothing.
  EXPECT_EQ(total, 700u * 1024 + 22);
  EXPECT_EQ(processed, total);
  const std::uint8_t central[] = {'P', 'K', 1, 2};
  EXPECT_EQ(std::search(stream.begin(), stream.end(), std::begin(central), std::end(central)), stream.end());
  EXPECT_LT(stream.size(), 700u * 1024 + 4096);  // random bytes do not deflate; the rest must not bloat

  // One-byte pieces split every header and signature across pulls, 4096 splits the large file, and
  // the last size hands over everything at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, stream.size()}) {
    fs::path out = root / ("out-" + std::to_string(piece));
    ASSERT_TRUE(extractStreamingZip(out, pullFrom(stream, piece)).ok()) << piece;
    EXPECT_EQ(readFile(out / "Info.plist"), "<plist>fixture</plist>");
    EXPECT_EQ(readFile(out / "Assets/big.bin"), readFile(root / "in/Assets/big.bin"));
    EXPECT_TRUE(fs::is_directory(out / "Empty"));
    // symlink_status looks at the link itself. A plain exists would follow it and miss a link
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "link")));
  }
}

TEST_F(StreamZipTest, FirstFailedWriteFailsTheWholeStream) {
  int calls = 0;
  int callsAfterFailure = 0;
  SZStreamSink sink;
  sink.write = [&](const std::uint8_t*, std::size_t) -> Status {
    // The check comes before the increment: the second call sees 1 and fails, so only a third or
    // later call would find 2 and be counted.
    if (calls > 1) ++callsAfterFailure;
    if (++calls == 2) return Error::withDescription("test.sink", 32, "pipe broke");
    return ok();
  };
  Status status = writeStreamingZip(root / "in", sink);
  ASSERT_FALSE(status.ok());
  // The sink's own domain and code must come back unchanged, so a caller can tell its own failure
  // from one of the writer's.
  EXPECT_TRUE(status.error().is("test.sink", 32));
  EXPECT_EQ(callsAfterFailure, 0);
}

TEST_F(StreamZipTest, ReaderRefusesCutStreamsFailedPullsAndUnsafeEntries) {
  Data stream = streamOf(root / "in");
  // The pull reports a normal end halfway through the stream, so the reader has to notice from the
  // zip structure that data is lacking.
  Data cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
  Status truncated = extractStreamingZip(root / "cut", pullFrom(cut, 1000));
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().code(), kSZErrorTruncated);

  Status pulled = extractStreamingZip(root / "pulled", []() -> Result<Data> {
    return Error::withDescription("test.pull", 4, "stream closed");
  });
  ASSERT_FALSE(pulled.ok());
  EXPECT_TRUE(pulled.error().is("test.pull", 4));

  // In the last name the first ".." cancels "a" and the second climbs out of the destination, so
  // looking at the first component alone would not catch it.
  for (auto [name, type] : std::vector<std::pair<std::string, int>>{
           {"../escape.txt", AE_IFREG}, {"/abs.txt", AE_IFREG}, {"a/../../b", AE_IFREG}}) {
    std::vector<char> out(1 << 16);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, static_cast<unsigned>(type));
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, type == AE_IFREG ? 5 : 0);
    archive_write_header(a, e);
    if (type == AE_IFREG) archive_write_data(a, "hello", 5);
    archive_entry_free(e);
    // Closing flushes what libarchive still holds, so `used` has its final value only after this
    // call.
    archive_write_close(a);
    archive_write_free(a);
    Data hostile(out.begin(), out.begin() + static_cast<long>(used));
    // The extra level "x" makes "../escape.txt" resolve to hostile/escape.txt, still inside the
    // temporary folder, where the check after the loop looks for it.
    Status status = extractStreamingZip(root / "hostile" / "x", pullFrom(hostile, 100));
    ASSERT_FALSE(status.ok()) << name;
    EXPECT_EQ(status.error().code(), kSZErrorUnsafeEntry) << name;
  }
  EXPECT_FALSE(fs::exists(root / "hostile" / "escape.txt"));
  // A stream read from its start carries no file types beyond what its local headers say,
  // so a link stored by another writer arrives as at most a plain file, never as a link.
  EXPECT_FALSE(fs::exists("/abs.txt"));
}

// The method, flags and compressed size of the local header naming `name`.
struct LocalHeader {
  // Stays -1 when no header matches, because 0 is the real method number of a stored file.
  int method = -1;
  int flags = 0;
  std::uint32_t compressedSize = 0;
};
LocalHeader localHeaderFor(const Data& stream, const std::string& name) {
  // Reads a little-endian number of up to four bytes: 0x12 followed by 0x34 gives 0x3412.
  auto le = [&](std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(stream[at + static_cast<std::size_t>(i)]) << (8 * i);
    return v;
  };
  // A local header has 30 fixed bytes before its name, so this bound keeps the field reads and the
  // name comparison inside the stream.
  for (std::size_t p = 0; p + 30 + name.size() <= stream.size(); ++p) {
    // The signature alone is not enough, since file contents may hold the same four bytes. The
    // name's length and the name itself must match too.
    if (stream[p] == 'P' && stream[p + 1] == 'K' && stream[p + 2] == 3 && stream[p + 3] == 4 && le(p + 26, 2) == name.size() &&
        std::equal(name.begin(), name.end(), stream.begin() + static_cast<long>(p + 30))) {
      return {static_cast<int>(le(p + 8, 2)), static_cast<int>(le(p + 6, 2)), le(p + 18, 4)};
    }
  }
  return {};
}

// Bytes that do not deflate go stored with their sizes up front, whatever they hold
// (here the signatures a reader looks for); bytes that deflate are deflated.
TEST_F(StreamZipTest, IncompressibleFilesGoStoredWithSizesUpFrontAndDeflatableOnesDeflated) {
  fs::path in = root / "mixed";
  std::string noise(1536 * 1024 + 7, '\0');
  std::mt19937 random(11);
  for (auto& c : noise) c = static_cast<char>(random());
  // The second offset puts the signatures across the 512 KiB mark, where a reader working in
  // blocks could see them cut in two. The third leaves 18 bytes of noise after them.
  for (std::size_t at : {std::size_t{100}, std::size_t{524288 - 2}, noise.size() - 30}) {
    const char signatures[] = {'P', 'K', 7, 8, 'P', 'K', 3, 4, 'P', 'K', 5, 6};
    noise.replace(at, sizeof signatures, signatures, sizeof signatures);
  }
  std::string text;
  while (text.size() < 300 * 1024) text += "a line of a wrist app's strings file\n";
  writeFile(in / "Assets/noise.bin", noise);
  writeFile(in / "Strings.txt", text);
  writeFile(in / "empty", "");

  std::uint64_t total = 0, processed = 0;
  Data stream = streamOf(in, &total, &processed);
  EXPECT_EQ(processed, total);
  LocalHeader stored = localHeaderFor(stream, "Assets/noise.bin");
  EXPECT_EQ(stored.method, 0);
  // Bit 3 of the flags would mean that the sizes follow the data, so it must be clear when they
  // stand in the header.
  EXPECT_EQ(stored.flags & 8, 0);
  EXPECT_EQ(stored.compressedSize, noise.size());
  LocalHeader deflated = localHeaderFor(stream, "Strings.txt");
  EXPECT_EQ(deflated.method, 8);
  EXPECT_EQ(localHeaderFor(stream, "empty").method, 0);
  // The noise takes its full size, which leaves a quarter of the text's length for the deflated
  // text and all headers together.
  EXPECT_LT(stream.size(), noise.size() + text.size() / 4);

  for (std::size_t piece : {std::size_t{1000}, stream.size()}) {
    fs::path out = root / ("mixed-out-" + std::to_string(piece));
    ASSERT_TRUE(extractStreamingZip(out, pullFrom(stream, piece)).ok()) << piece;
    EXPECT_EQ(readFile(out / "Assets/noise.bin"), noise);
    EXPECT_EQ(readFile(out / "Strings.txt"), text);
    // readFile gives an empty string for a missing file as well, so the empty file's presence is
    // checked by its type and size.
    EXPECT_TRUE(fs::is_regular_file(out / "empty"));
    EXPECT_EQ(fs::file_size(out / "empty"), 0u);
  }

  // A stored byte changed on the way fails the reader's CRC check.
  Data damaged = stream;
  // Stored data appears in the stream byte for byte, so a 64-byte slice of the noise is enough to
  // find a place inside it.
  Data slice(noise.begin() + 4096, noise.begin() + 4160);
  auto at = std::search(damaged.begin(), damaged.end(), slice.begin(), slice.end());
  ASSERT_NE(at, damaged.end());
  *at ^= 0x01;
  EXPECT_FALSE(extractStreamingZip(root / "damaged", pullFrom(damaged, 4096)).ok());
}

// A file that grows while it is sent stored no longer matches the header already sent.
TEST_F(StreamZipTest, FileChangedWhileSentFailsTheStream) {
  fs::path file = root / "in/Assets/big.bin";
  bool appended = false;
  SZStreamSink sink;
  sink.write = [&](const std::uint8_t*, std::size_t n) -> Status {
    // Small writes such as headers are let through. The first large one shows that big.bin is
    // under way, and the file then grows by 4 bytes.
    if (!appended && n >= 4096) {
      std::ofstream(file, std::ios::binary | std::ios::app) << "more";
      appended = true;
    }
    return ok();
  };
  Status status = writeStreamingZip(root / "in", sink);
  ASSERT_TRUE(appended);
  ASSERT_FALSE(status.ok());
  // Each sink write succeeded, so this error comes from the writer's own comparison of the file
  // with what it announced.
  EXPECT_EQ(status.error().code(), kSZErrorWriteFailed);
}

}  // namespace
}  // namespace platform::zip::stream_zip
