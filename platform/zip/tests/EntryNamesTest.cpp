// Entry names beyond ASCII: every writer puts them out as UTF-8 with the flag that says so,
// standard readers (Python's zipfile, bsdtar) list them as written, every reader of ours
// takes them back, and a name that is not UTF-8, absolute or climbing out stays refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/zip/SZMemoryArchive.h"
#include "platform/zip/SZStreamZip.h"
#include "platform/zip/SZZipWriter.h"

namespace platform::zip::entry_names {
namespace {

namespace fs = std::filesystem;

// What each round trip must give back. No contents are empty, because readFile gives an empty
// string for a missing file and the comparison would then pass.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"Ελληνικά/αρχείο.txt", "γειά σου"},
    {"日本語/ファイル.txt", "こんにちは"},
    {"😀.txt", "smile"},
    {"Info.plist", "<plist>fixture</plist>"},
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the contents are on file before a
  // writer under test reads them.
  std::ofstream(path, std::ios::binary) << contents;
}
std::string shellQuote(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped
  // quote and opens them again: it's becomes 'it'\''s'. The Python scripts below are full of such
  // quotes.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
// The lines a command prints, or none when it fails.
std::optional<std::set<std::string>> linesOf(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  // A tool that is not installed makes the shell exit with a nonzero status, so it ends up here
  // too. An empty optional equals no set, so the comparisons in the tests fail instead of passing
  // on no output.
  if (::pclose(pipe) != 0) return std::nullopt;
  // A set, since the order in which a tool lists the entries does not matter to the tests.
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// One stored entry of the name (bytes as given), with the UTF-8 flag, in a whole archive.
Data archiveNaming(const std::string& name) {
  // Built by hand because the project's writers refuse the very names the tests need. The 5 given
  // as the CRC's length and as both sizes below is the length of this text and must change with
  // it.
  const std::string data = "hello";
  const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), 5));
  Data out;
  // Little-endian, as zip fields are: put(0x800, 2) appends 00 08.
  auto put = [&](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  auto bytes = [&](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
  bytes("PK\x03\x04");
  put(20, 2), put(0x800, 2), put(0, 2), put(0, 2), put(0x21, 2), put(crc, 4), put(5, 4), put(5, 4);
  put(name.size(), 2), put(0, 2);
  bytes(name), bytes(data);
  // The end record needs the central directory's offset and length. For "/abs.txt", 8 bytes long,
  // the directory starts at 30 + 8 + 5 = 43 and ends at 43 + 46 + 8 = 97, so its length is 54.
  const std::size_t central = out.size();
  bytes("PK\x01\x02");
  put(20, 2), put(20, 2), put(0x800, 2), put(0, 2), put(0, 2), put(0x21, 2), put(crc, 4), put(5, 4), put(5, 4);
  put(name.size(), 2), put(0, 2), put(0, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4);
  bytes(name);
  const std::size_t end = out.size();
  bytes("PK\x05\x06");
  put(0, 2), put(0, 2), put(1, 2), put(1, 2), put(end - central, 4), put(central, 4), put(0, 2);
  return out;
}

// Gives each test a fresh temporary folder with kFiles under "in". Archives and unpacked trees go
// beside "in", not into it, so they never become input of a later write.
class EntryNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/zip-entry-names-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    for (const auto& [name, contents] : kFiles) writeFile(root / "in" / name, contents);
  }
  void TearDown() override { fs::remove_all(root); }

  // The files plus a folder entry, ending in a slash, for each parent: "日本語/ファイル.txt" also gives
  // "日本語/". Four files and two folders make six names. Only the first slash is looked at, so a
  // fixture nested deeper would need more here.
  static std::set<std::string> writtenNames() {
    std::set<std::string> names;
    for (const auto& [name, contents] : kFiles) {
      names.insert(name);
      if (auto slash = name.find('/'); slash != std::string::npos) names.insert(name.substr(0, slash + 1));
    }
    return names;
  }
  void expectUnpackedWhole(const fs::path& folder) {
    for (const auto& [name, contents] : kFiles) EXPECT_EQ(readFile(folder / name), contents) << name;
  }
  // The outcome goes out through a pointer because the bytes are the return value, and gtest's
  // ASSERT macros work only in functions that return void. After a failure the bytes are those
  // written up to it.
  Data streamOf(const fs::path& folder, Status* status = nullptr) {
    Data out;
    SZStreamSink sink;
    sink.write = [&out](const std::uint8_t* p, std::size_t n) -> Status {
      out.insert(out.end(), p, p + n);
      return ok();
    };
    Status written = writeStreamingZip(folder, sink);
    if (status) *status = written;
    return out;
  }
  fs::path save(const Data& bytes, const std::string& file) {
    std::ofstream(root / file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
    return root / file;
  }

  fs::path root;
};

Status extractStream(const Data& bytes, const fs::path& destination) {
  // The callback is a std::function, which may be copied; copies share this flag, so the bytes are
  // handed over once and the next pull gives the empty piece that marks the end.
  auto given = std::make_shared<bool>(false);
  return extractStreamingZip(destination, [&bytes, given]() -> Result<Data> {
    if (*given) return Data();
    *given = true;
    return bytes;
  });
}

TEST_F(EntryNamesTest, NamesBeyondAsciiAreWrittenFlaggedListedByStandardReadersAndReadBackWhole) {
  // The install stream: no central directory, so it is listed by a reader that reads from
  // the start, as the wrist device does.
  Status streamed = ok();
  Data stream = streamOf(root / "in", &streamed);
  ASSERT_TRUE(streamed.ok()) << streamed.error().description();
  const fs::path streamFile = save(stream, "stream.zip");
  EXPECT_EQ(linesOf("cat " + shellQuote(streamFile.string()) + " | bsdtar -tf -"), writtenNames());
  ASSERT_TRUE(extractStream(stream, root / "from-stream").ok());
  expectUnpackedWhole(root / "from-stream");

  // The whole archive of libarchive's writer, which every standard reader lists.
  auto whole = zippedDataForFolder(root / "in");
  ASSERT_TRUE(whole.ok()) << whole.error().description();
  const fs::path wholeFile = save(*whole, "whole.zip");
  EXPECT_EQ(linesOf("bsdtar -tf " + shellQuote(wholeFile.string())), writtenNames());
  // Each name with whether its entry carries the UTF-8 flag.
  const std::string python =
      "import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, bool(i.flag_bits & 0x800))\n";
  auto listed = linesOf("python3 -c " + shellQuote(python) + " " + shellQuote(wholeFile.string()));
  ASSERT_TRUE(listed) << "python3 could not read the archive";
  for (const auto& line : *listed) {
    // Split at the last space, since a name may hold spaces itself: "😀.txt True" gives "😀.txt" and
    // "True".
    const std::string name = line.substr(0, line.rfind(' '));
    EXPECT_TRUE(writtenNames().count(name)) << line;
    // The flag is asked for only where it matters: a pure ASCII name reads the same with or
    // without it.
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c >= 0x80; })) {
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), "True") << "no UTF-8 flag on " << name;
    }
  }
  // The loop shows that nothing unexpected is listed; the equal count shows that nothing is
  // missing.
  EXPECT_EQ(listed->size(), writtenNames().size());
  ASSERT_TRUE(unzipData(*whole, root / "from-whole").ok());
  expectUnpackedWhole(root / "from-whole");

  // What a standard writer makes is taken too.
  const std::string pythonWrite =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "z.writestr('Ελληνικά/αρχείο.txt', 'γειά σου')\n"
      "z.writestr('日本語/ファイル.txt', 'こんにちは')\n"
      "z.writestr('😀.txt', 'smile')\n"
      "z.writestr('Info.plist', '<plist>fixture</plist>')\n"
      "z.close()\n";
  // The script prints nothing, so success is an empty set in a filled optional, which still counts
  // as true.
  ASSERT_TRUE(linesOf("python3 -c " + shellQuote(pythonWrite) + " " + shellQuote((root / "python.zip").string())));
  const std::string pythonBytes = readFile(root / "python.zip");
  Data fromPython(pythonBytes.begin(), pythonBytes.end());
  ASSERT_TRUE(unzipData(fromPython, root / "from-python").ok());
  expectUnpackedWhole(root / "from-python");
  // This archive has no folder entries, so the reader has to make the parent folders from the file
  // names alone.
  ASSERT_TRUE(extractStream(fromPython, root / "from-python-stream").ok());
  expectUnpackedWhole(root / "from-python-stream");
}

TEST_F(EntryNamesTest, NamesThatAreNotUtf8AbsoluteOrClimbOutAreRefusedByEveryReaderAndWriter) {
  // In order: bytes that never occur in UTF-8, an overlong encoding of a slash, a climb at the
  // start, a climb hidden behind an ordinary folder, and an absolute name.
  for (const std::string& name : {std::string("bad\xff\xfe.txt"), std::string("over\xc0\xaflong.txt"),
                                 std::string("../escape.txt"), std::string("Ελληνικά/../../escape.txt"),
                                 std::string("/abs.txt")}) {
    SCOPED_TRACE(name);
    const Data hostile = archiveNaming(name);
    // The destination lies one level down, so both climbing names would land at
    // "whole/escape.txt", inside the temporary folder, where the checks after the loop look for
    // it.
    Status whole = unzipData(hostile, root / "whole" / "x");
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error().code(), kSZErrorUnsafeEntry) << whole.error().description();
    Status streamed = extractStream(hostile, root / "stream" / "x");
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error().code(), kSZErrorUnsafeEntry) << streamed.error().description();
  }
  EXPECT_FALSE(fs::exists(root / "whole" / "escape.txt"));
  EXPECT_FALSE(fs::exists(root / "stream" / "escape.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));

  // A file whose name is not UTF-8 cannot be written under the flag that says it is.
  writeFile(root / "in" / "bad\xff.txt", "x");
  // Starts as ok, so the check below fails unless the writer really reported an error.
  Status streamed = ok();
  (void)streamOf(root / "in", &streamed);
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error().code(), kSZErrorUnsafeEntry);
  auto whole = zippedDataForFolder(root / "in");
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().code(), kSZErrorUnsafeEntry);
}

}  // namespace
}  // namespace platform::zip::entry_names
