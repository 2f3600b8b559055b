// The streaming extractor fed in chunks, on archives from the writer and on hostile ones.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/zip/SZExtractor.h"
#include "platform/zip/SZArchiveWriter.h"
#include "platform/zip/SZMemoryArchive.h"
#include "platform/zip/SZZipWriter.h"

namespace platform::zip {
namespace {

namespace fs = std::filesystem;

// Returns an empty string when the file is missing, so comparing with non-empty contents also
// checks that it was unpacked.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

Data toData(const std::string& s) { return Data(s.begin(), s.end()); }

// Keeps the reported fractions in order of arrival, so a test can check both the last value and
// that none goes back.
struct Progress : SZExtractorDelegate {
  std::vector<double> reports;
  void extractorDidReportProgress(double fraction) override { reports.push_back(fraction); }
};

// A zip made directly with libarchive, for entries the writer never makes.
Data handMadeZip(const std::vector<std::pair<std::string, int>>& entries) {
  // The archive is built in this fixed 64 KiB buffer, which is ample for a few entries of 5 bytes
  // but limits what a case may add.
  std::vector<char> out(1 << 16);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [name, type] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, static_cast<unsigned>(type));
    archive_entry_set_perm(e, 0644);
    if (type == AE_IFLNK) archive_entry_set_symlink(e, "/etc");
    // A regular entry announces the 5 bytes of "hello" written below. Other types carry no data
    // and must announce 0.
    archive_entry_set_size(e, type == AE_IFREG ? 5 : 0);
    archive_write_header(a, e);
    if (type == AE_IFREG) archive_write_data(a, "hello", 5);
    archive_entry_free(e);
  }
  // The central directory is written on close, so `used` covers the whole archive only from here
  // on.
  archive_write_close(a);
  archive_write_free(a);
  return Data(out.begin(), out.begin() + static_cast<long>(used));
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zip-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  // The archive is written beside the source folder, not in it, so it cannot become part of its
  // own contents.
  Data zipOf(const fs::path& folder) {
    fs::path file = root / "out.zip";
    // O_TRUNC empties a file left by an earlier call, so a shorter archive never keeps the tail of
    // a longer one.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(writeStreamableZip(folder, fd).ok());
    ::close(fd);
    return toData(readFile(file));
  }

  fs::path root;
};

TEST_F(ZipTest, AnArchiveSuppliedInChunksUnpacksWhenItsLastChunkArrives) {
  fs::path source = root / "source";
  writeFile(source / "build.txt", "22Q104");
  writeFile(source / "META-INF/manifest", "m");
  std::string big(50000, 'x');
  // Every seventh byte becomes a changing letter: a at 0, h at 7, o at 14, v at 21, c at 28. The
  // log is thus less uniform and compresses less well.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  writeFile(source / "logs/pairing.log", big);
  Data archive = zipOf(source);
  // With 1024 bytes or fewer there would be a single chunk, and the test would say nothing about
  // feeding in pieces.
  ASSERT_GT(archive.size(), 1024u);

  auto extractor = SZExtractor::create(root / "dest/nested");
  ASSERT_TRUE(extractor.ok());
  auto progress = std::make_shared<Progress>();
  (*extractor)->setDelegate(progress);
  std::vector<bool> completes;
  for (size_t at = 0; at < archive.size(); at += 1024) {
    Data chunk(archive.begin() + static_cast<long>(at),
               archive.begin() + static_cast<long>(std::min(archive.size(), at + 1024)));
    (*extractor)->supplyBytes(chunk, [&](const std::optional<Error>& error, bool complete) {
      // The message is evaluated only when the expectation fails, which is when the optional holds
      // an error to describe.
      EXPECT_FALSE(error) << error->description();
      completes.push_back(complete);
    });
  }
  // The results are read right after the loop, so the test relies on the callback running before
  // supplyBytes returns.
  ASSERT_FALSE(completes.empty());
  EXPECT_TRUE(completes.back());
  // Together with the check on the last element, a single true means that all earlier chunks
  // reported an unfinished archive.
  EXPECT_EQ(std::count(completes.begin(), completes.end(), true), 1);
  EXPECT_EQ(readFile(root / "dest/nested/build.txt"), "22Q104");
  EXPECT_EQ(readFile(root / "dest/nested/META-INF/manifest"), "m");
  EXPECT_EQ(readFile(root / "dest/nested/logs/pairing.log"), big);
  ASSERT_FALSE(progress->reports.empty());
  EXPECT_DOUBLE_EQ(progress->reports.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress->reports.begin(), progress->reports.end()));

  // The outer optional tells whether the callback ran, the inner one whether it brought an error.
  // A single optional could not tell success from silence.
  std::optional<std::optional<Error>> finished;
  (*extractor)->finishStream([&](const std::optional<Error>& error) { finished = error; });
  ASSERT_TRUE(finished);
  EXPECT_FALSE(*finished);
}

// Files added one by one land under the names given; one failed addition makes the whole
// archive not valid, and it stays so.
TEST_F(ZipTest, AnArchiveWrittenFileByFileStaysInvalidAfterOneFailedAddition) {
  writeFile(root / "in" / "a.xml", "<a/>");
  writeFile(root / "in" / "b.txt", std::string(5000, 'b'));
  {
    auto writer = SZArchiveWriter::create(root / "good.zip");
    ASSERT_TRUE(writer.ok());
    EXPECT_TRUE((*writer)->addFile(root / "in" / "a.xml", "top/a.xml"));
    EXPECT_TRUE((*writer)->addFile(root / "in" / "b.txt", "top/docs/b.txt"));
    EXPECT_TRUE((*writer)->close().ok());
    struct stat st {};
    ASSERT_EQ(::stat((root / "good.zip").c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(unzipData(toData(readFile(root / "good.zip")), root / "out").ok());
    EXPECT_EQ(readFile(root / "out" / "top" / "a.xml"), "<a/>");
    EXPECT_EQ(readFile(root / "out" / "top" / "docs" / "b.txt"), std::string(5000, 'b'));
  }
  // One source that does not exist, one name that climbs out and one absolute name: a bad input
  // file and a bad entry name both spoil the archive.
  for (const std::pair<fs::path, std::string>& bad :
       {std::pair<fs::path, std::string>{root / "in" / "missing", "top/missing"},
        {root / "in" / "a.xml", "../escape.xml"},
        {root / "in" / "a.xml", "/abs.xml"}}) {
    // All three rounds use the same path, so create must succeed whatever the round before left
    // there.
    auto writer = SZArchiveWriter::create(root / "bad.zip");
    ASSERT_TRUE(writer.ok());
    EXPECT_FALSE((*writer)->addFile(bad.first, bad.second)) << bad.second;
    EXPECT_FALSE((*writer)->isValid());
    // The same addition succeeded in the good archive, so its refusal here can come only from the
    // earlier failure.
    EXPECT_FALSE((*writer)->addFile(root / "in" / "a.xml", "top/a.xml")) << "sticks after " << bad.second;
    EXPECT_FALSE((*writer)->close().ok());
  }
}

TEST_F(ZipTest, AStreamThatEndsEarlyFailsAtItsEnd) {
  fs::path source = root / "source";
  writeFile(source / "a.txt", std::string(4000, 'a'));
  Data archive = zipOf(source);
  auto extractor = SZExtractor::create(root / "dest");
  ASSERT_TRUE(extractor.ok());
  // Starts as true so that the check below also fails if the callback never runs.
  bool complete = true;
  (*extractor)->supplyBytes(Data(archive.begin(), archive.end() - 10),
                            [&](const std::optional<Error>&, bool done) { complete = done; });
  EXPECT_FALSE(complete);
  std::optional<Error> error;
  (*extractor)->finishStream([&](const std::optional<Error>& e) { error = e; });
  // The error starts out empty and finishStream alone can set it, because the callback for the
  // bytes ignores its own error.
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(kSZErrorDomain, kSZErrorTruncated));
}

TEST_F(ZipTest, EntriesThatWouldLandOutsideTheDestinationAreRefused) {
  struct Case {
    const char* what;
    // A harmless entry comes first here, so the check must hold for later entries as well as for
    // the opening one.
    std::vector<std::pair<std::string, int>> entries;
  } cases[] = {
      {"parent folder", {{"ok.txt", AE_IFREG}, {"../escaped.txt", AE_IFREG}}},
      {"nested parent", {{"logs/../../escaped.txt", AE_IFREG}}},
      {"absolute", {{"/tmp/escaped.txt", AE_IFREG}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One level below "cases", so both climbing names resolve to cases/escaped.txt, the path
    // checked after each round.
    fs::path dest = root / "cases" / c.what;
    auto extractor = SZExtractor::create(dest);
    ASSERT_TRUE(extractor.ok());
    std::optional<Error> error;
    bool complete = false;
    (*extractor)->supplyBytes(handMadeZip(c.entries), [&](const std::optional<Error>& e, bool done) {
      error = e;
      complete = done;
    });
    // A refusal also counts as complete: the extractor expects no more bytes after it.
    EXPECT_TRUE(complete);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kSZErrorDomain, kSZErrorUnsafeEntry)) << error->description();
    EXPECT_FALSE(fs::exists(root / "cases/escaped.txt"));
  }
  EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));

  // A streamed entry's link bit lives only in the central directory: such an entry is
  // refused or becomes a plain file, never a link.
  auto extractor = SZExtractor::create(root / "link-case");
  ASSERT_TRUE(extractor.ok());
  (*extractor)->supplyBytes(handMadeZip({{"link", AE_IFLNK}}), nullptr);
  // is_symlink examines the entry itself without following it, so the result does not depend on
  // what the link points to.
  EXPECT_FALSE(fs::is_symlink(root / "link-case/link"));
}

TEST_F(ZipTest, ArchivesAboveTheLimitsFail) {
  fs::path source = root / "source";
  writeFile(source / "a.txt", std::string(20000, 'a'));
  Data archive = zipOf(source);
  struct Case {
    const char* what;
    SZExtractorLimits limits;
  } cases[] = {
      {"archive bytes", {.maxArchiveBytes = 100}},
      {"unpacked bytes", {.maxUnpackedBytes = 1000}},
      {"entries", {.maxEntries = 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fields a case leaves out keep their defaults, so each round exceeds just the one limit
    // it names.
    auto extractor = SZExtractor::create(root / "dest" / c.what, c.limits);
    ASSERT_TRUE(extractor.ok());
    std::optional<Error> error;
    (*extractor)->supplyBytes(archive, [&](const std::optional<Error>& e, bool) { error = e; });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kSZErrorDomain, kSZErrorTooLarge)) << error->description();
  }
}

}  // namespace
}  // namespace platform::zip
