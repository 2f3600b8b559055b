/*
 * Exercises the file helpers on a real file system, checking both the returned status and what is
 * left on disk. Most tests run on a fixture that makes a fresh temporary directory and points
 * DEVICE_ROOT at it, so paths resolved through the device root land inside it; the test of the
 * root lookup sets its own variables instead. Environment variables, the umask and the
 * atomic-write hook belong to the whole process, so they are put back before the next test runs.
 * Files are often planted with a plain stream and then handed to the helper under test, which
 * keeps the setup independent of the code being checked.
 */
#include "platform/base/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/base/KeyBag.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  // A null value means the variable is unset for the scope. The old value is copied into a string
  // first, because the pointer from getenv may not survive the setenv that follows.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Kept as a bare pointer, so the name must outlive this object; string literals and constants
  // do.
  const char* name_;
  // Empty means the variable was not set before, which differs from set to an empty string: the
  // first is unset again, the second is restored as empty.
  std::optional<std::string> old_;
};

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and it holds the real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "files-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    env_.emplace("DEVICE_ROOT", root_.c_str());
  }
  void TearDown() override {
    // Runs even when an assertion ended the test early, so a hook cannot leak into the next test.
    testing::setAtomicWriteHook({});
    env_.reset();
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Truncates a file that already exists but leaves its permission bits alone, which the
  // private-file test relies on when it refills "db".
  static void writeRaw(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // A failed read comes back as the error text in angle brackets, so a comparison with the
  // expected content fails and shows the reason.
  static std::string readText(const fs::path& path) {
    auto data = readFile(path);
    return data ? stringFromData(*data) : "<" + data.error().description() + ">";
  }

  fs::path root_;
  // Optional because the value is known only once SetUp has made the directory, and because
  // TearDown ends it before that directory is removed.
  std::optional<ScopedEnv> env_;
};

TEST(DeviceRootTest, FollowsTheEnvironmentInOrder) {
  struct Case {
    const char* deviceRoot;
    const char* xdgDataHome;
    const char* expected;
  };
  // DEVICE_ROOT wins and is used as it stands. An empty one counts as unset, and a relative
  // XDG_DATA_HOME is passed over in favour of the folder under HOME.
  const Case cases[] = {
      {"/tmp/r", "/xdg", "/tmp/r"},
      {nullptr, "/xdg", "/xdg/companion-phone/device-root"},
      {"", "/xdg", "/xdg/companion-phone/device-root"},
      {nullptr, "relative/xdg", "/home/someone/.local/share/companion-phone/device-root"},
      {nullptr, nullptr, "/home/someone/.local/share/companion-phone/device-root"},
  };
  ScopedEnv home("HOME", "/home/someone");
  for (const auto& c : cases) {
    // Declared inside the loop so both variables are restored before the next row sets them.
    ScopedEnv root("DEVICE_ROOT", c.deviceRoot);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome);
    EXPECT_EQ(deviceRoot(), fs::path(c.expected))
        << (c.deviceRoot ? c.deviceRoot : "(unset)") << " / " << (c.xdgDataHome ? c.xdgDataHome : "(unset)");
  }
}

TEST_F(FilesTest, DevicePathMapsUnderTheRootAndRefusesEscapes) {
  struct Case {
    std::string phonePath;
    std::optional<std::string> underRoot;  // nothing: refused
  };
  // Dots are resolved by depth below the root, and a path is refused once it climbs above it, even
  // if it comes down again: "/var/../../etc/passwd" goes 1, 0, -1. The last row passes its length,
  // 16, so that the bytes after the embedded NUL stay in the string; without it the path would be
  // just "/var/x".
  const Case cases[] = {
      {"/var/mobile/Library/DeviceRegistry.state", "var/mobile/Library/DeviceRegistry.state"},
      {"var/mobile", "var/mobile"},
      {"//var/./mobile//", "var/mobile"},
      {"/var/mobile/../root", "var/root"},
      {"/", ""},
      {"", ""},
      {"/..", std::nullopt},
      {"/var/../../etc/passwd", std::nullopt},
      {"../x", std::nullopt},
      {std::string("/var/x\0/../../..", 16), std::nullopt},
  };
  for (const auto& c : cases) {
    fs::path mapped = devicePath(c.phonePath);
    if (c.underRoot) {
      // Joining an empty path would add a trailing separator, and fs::path does not compare
      // "root/" equal to "root", so the root itself is a separate case.
      EXPECT_EQ(mapped, c.underRoot->empty() ? root_ : root_ / *c.underRoot) << c.phonePath;
    } else {
      EXPECT_TRUE(mapped.empty()) << c.phonePath << " -> " << mapped;
    }
  }
}

TEST_F(FilesTest, CreateDirectoryTreatsAnExistingDirectoryAsSuccess) {
  const fs::path nested = root_ / "a" / "b" / "c";
  ASSERT_TRUE(createDirectory(nested, Intermediates::Create));
  EXPECT_TRUE(isDirectory(nested));
  EXPECT_TRUE(createDirectory(nested, Intermediates::Create));
  EXPECT_TRUE(createDirectory(nested, Intermediates::DoNotCreate));

  // With DoNotCreate a missing parent is an error, and the parent must not appear as a side
  // effect.
  auto missingParent = createDirectory(root_ / "x" / "y", Intermediates::DoNotCreate);
  ASSERT_FALSE(missingParent);
  EXPECT_EQ(missingParent.error().code(), kErrorNotFound);
  EXPECT_FALSE(fileExists(root_ / "x"));

  // Existing is a success for directories alone: a regular file with the same name fails in both
  // modes, and so does using it as a parent.
  writeRaw(root_ / "file", "x");
  for (auto mode : {Intermediates::Create, Intermediates::DoNotCreate}) {
    auto status = createDirectory(root_ / "file", mode);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().domain(), kErrorDomain);
  }
  EXPECT_FALSE(createDirectory(root_ / "file" / "below", Intermediates::Create));
}

// A store's folder and files for their owner alone: made so, tightened when found open,
// what they hold kept, and a link in a file's place refused rather than followed.
TEST_F(FilesTest, PrivateFoldersAndFilesAreTheirOwnersAlone) {
  // Uses lstat so that a link reports its own mode, not its target's. The 01000 returned on
  // failure matches none of the modes expected below, and masked with 077 it gives 0, so a missing
  // path fails those checks too.
  auto mode = [](const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000u;
  };
  // With no umask, the modes seen are those the helpers ask for. Under a umask of 077, files would
  // come out private whatever the code did, and the check on the parent folder would fail.
  const mode_t umask = ::umask(0);
  const fs::path folder = root_ / "a" / "store";
  ASSERT_TRUE(createPrivateDirectory(folder));
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(root_ / "a") & 077, 077u);  // the folders on its way are not the store's
  ASSERT_TRUE(createPrivateFile(folder / "db"));
  EXPECT_EQ(mode(folder / "db"), 0600u);
  EXPECT_EQ(readText(folder / "db"), "");

  ::chmod(folder.c_str(), 0755);
  writeRaw(folder / "db", "kept");
  ::chmod((folder / "db").c_str(), 0644);
  // The second call meets a folder and a file that were opened up to 0755 and 0644: it must narrow
  // both and keep the content.
  ASSERT_TRUE(createPrivateDirectory(folder));
  ASSERT_TRUE(createPrivateFile(folder / "db"));
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(folder / "db"), 0600u);
  EXPECT_EQ(readText(folder / "db"), "kept");

  writeRaw(root_ / "elsewhere", "x");
  ::chmod((root_ / "elsewhere").c_str(), 0644);
  fs::create_symlink(root_ / "elsewhere", folder / "link");
  EXPECT_FALSE(createPrivateFile(folder / "link"));
  // Here a link counts as success but is not followed, so its target keeps 0644. A missing file is
  // likewise a success, and is not created.
  EXPECT_TRUE(restrictToOwner(folder / "link"));
  EXPECT_EQ(mode(root_ / "elsewhere"), 0644u);
  EXPECT_TRUE(restrictToOwner(folder / "missing"));
  EXPECT_FALSE(fileExists(folder / "missing"));
  writeRaw(root_ / "file", "x");
  EXPECT_FALSE(createPrivateDirectory(root_ / "file"));
  ::umask(umask);
}

TEST_F(FilesTest, ReadFileTellsAMissingFileFromAnUnreadableOne) {
  auto missing = readFile(root_ / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kErrorDomain, kErrorNotFound));
  // The error carries the errno and the path besides its own code, so callers can report the
  // cause.
  EXPECT_EQ(missing.error().userInfo().get(kErrnoKey).int64Value(), ENOENT);
  EXPECT_EQ(missing.error().userInfo().get(kPathKey).stringValue(), (root_ / "nothing").string());

  auto directory = readFile(root_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().code(), kErrorIO);
  EXPECT_EQ(directory.error().userInfo().get(kErrnoKey).int64Value(), EISDIR);

  // Multiplying by 7 runs through all 256 byte values before repeating, NUL and newline included.
  // A reader that stopped at a NUL, translated text or gave up after a partial read would return
  // something different.
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  writeRaw(root_ / "big", big);
  auto data = readFile(root_ / "big");
  ASSERT_TRUE(data);
  EXPECT_EQ(stringFromData(*data), big);
}

TEST_F(FilesTest, RemoveItemTakesWholeDirectoriesAndReportsMissingOnes) {
  ASSERT_TRUE(createDirectory(root_ / "d" / "e", Intermediates::Create));
  writeRaw(root_ / "d" / "e" / "f", "x");
  EXPECT_TRUE(removeItem(root_ / "d"));
  EXPECT_FALSE(fileExists(root_ / "d"));

  // Unlike fs::remove_all, removing something that is not there is reported as an error.
  auto again = removeItem(root_ / "d");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), kErrorNotFound);
}

// The lock is the directory's alone: a second taker is refused until the holder lets go,
// and taking it writes nothing in the directory.
TEST_F(FilesTest, LockDirectoryHasOneHolderAtATime) {
  const fs::path state = root_ / "a" / "state";
  // Taking the lock also creates the directory and its missing parent "a".
  auto first = lockDirectory(state);
  ASSERT_TRUE(first) << first.error().description();
  EXPECT_TRUE(isDirectory(state));
  EXPECT_TRUE(fs::is_empty(state));

  // Both attempts come from the same process, so the lock has to belong to the holder object; a
  // per-process lock, such as an fcntl record lock, would let the second one through.
  auto second = lockDirectory(state);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code(), kErrorLocked);

  // Releases the lock while the result object itself is still in scope.
  first.value().reset();
  auto third = lockDirectory(state);
  EXPECT_TRUE(third) << third.error().description();
  EXPECT_FALSE(lockDirectory(fs::path()));
}

TEST_F(FilesTest, MoveItemNeverReplacesTheDestination) {
  writeRaw(root_ / "from", "new");
  writeRaw(root_ / "to", "old");
  // A plain POSIX rename would silently replace "to". The refusal must leave both files as they
  // were.
  auto refused = moveItem(root_ / "from", root_ / "to");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), kErrorExists);
  EXPECT_EQ(readText(root_ / "to"), "old");
  EXPECT_EQ(readText(root_ / "from"), "new");

  ASSERT_TRUE(moveItem(root_ / "from", root_ / "moved"));
  EXPECT_EQ(readText(root_ / "moved"), "new");
  EXPECT_FALSE(fileExists(root_ / "from"));

  auto missing = moveItem(root_ / "from", root_ / "elsewhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), kErrorNotFound);
}

TEST_F(FilesTest, WriteAtomicallyReplacesTheFileAndLeavesNothingBehind) {
  const fs::path path = root_ / "state.plist";
  // The old text is the longer one, so writing over it in place without truncating would leave its
  // tail behind and fail the comparison.
  writeRaw(path, "old content that is longer than the new");
  ASSERT_TRUE(writeAtomically(path, dataFromString("new"), DataProtection::None));
  EXPECT_EQ(readText(path), "new");
  // Empty data gives an empty file, not a removed one.
  ASSERT_TRUE(writeAtomically(path, {}, DataProtection::None));
  EXPECT_EQ(readText(path), "");

  // Counting the directory's entries shows that no temporary file outlived the two writes.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 1);

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Missing parent directories are not created by an atomic write.
  auto noDirectory = writeAtomically(root_ / "missing" / "file", dataFromString("x"), DataProtection::None);
  ASSERT_FALSE(noDirectory);
  EXPECT_EQ(noDirectory.error().code(), kErrorNotFound);
}

TEST_F(FilesTest, ProtectionClassesFollowTheKeyBag) {
  using keybag::LockState;
  struct Case {
    keybag::State state;
    DataProtection protection;
    bool allowed;
  };
  // Complete needs the device unlocked now. CompleteUntilFirstUserAuthentication needs one unlock
  // since boot, so it passes while locked if the second field is true. None is allowed even when
  // locked and never unlocked.
  const Case cases[] = {
      {{LockState::Unlocked, true}, DataProtection::Complete, true},
      {{LockState::Locked, true}, DataProtection::Complete, false},
      {{LockState::Locked, false}, DataProtection::Complete, false},
      {{LockState::Locked, true}, DataProtection::CompleteUntilFirstUserAuthentication, true},
      {{LockState::Locked, false}, DataProtection::CompleteUntilFirstUserAuthentication, false},
      {{LockState::Locked, false}, DataProtection::None, true},
  };
  const fs::path path = root_ / "marker.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(protectionClassName(c.protection)) +
                 (c.state.lockState == LockState::Locked ? " locked" : " unlocked") +
                 (c.state.unlockedSinceBoot ? " since boot" : " never since boot"));
    ASSERT_TRUE(keybag::setState(c.state));
    // Planted afresh for each row, so a refused write can be shown to leave "before" untouched.
    writeRaw(path, "before");
    auto status = writeAtomically(path, dataFromString("after"), c.protection);
    EXPECT_EQ(bool(status), c.allowed);
    EXPECT_EQ(readText(path), c.allowed ? "after" : "before");
    if (!c.allowed) {
      EXPECT_TRUE(status.error().is(kErrorDomain, kErrorProtectedDataUnavailable));
      continue;
    }
    // getxattr does not add a terminator. The zeroed buffer and the one byte held back guarantee
    // one for the string comparison.
    char recorded[64] = {};
    ssize_t length = ::getxattr(path.c_str(), kProtectionClassAttribute, recorded, sizeof recorded - 1);
    // File systems without extended attributes are tolerated; any other failure falls through to
    // the assertion below.
    if (length < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) continue;  // not recorded here
    ASSERT_GE(length, 0);
    EXPECT_STREQ(recorded, protectionClassName(c.protection));
  }
}

TEST_F(FilesTest, AnAtomicWriteInterruptedAtEachStepLeavesTheOldOrTheNewFile) {
  const AtomicWriteStep steps[] = {
      AtomicWriteStep::CreatedTemporary, AtomicWriteStep::WroteHalf,      AtomicWriteStep::WroteAll,
      AtomicWriteStep::SyncedTemporary,  AtomicWriteStep::Renamed,        AtomicWriteStep::SyncedDirectory,
  };
  const std::string oldText = "the old content, somewhat longer";
  const std::string newText = "the new content";
  for (bool hadOldFile : {true, false}) {
    for (AtomicWriteStep step : steps) {
      SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) + (hadOldFile ? " over a file" : " fresh"));
      // Each combination gets its own directory, so leftovers from one interrupted write cannot
      // disturb the entry counts of another.
      const fs::path directory = root_ / ("case-" + std::to_string(static_cast<int>(step)) + (hadOldFile ? "o" : "f"));
      ASSERT_TRUE(createDirectory(directory, Intermediates::DoNotCreate));
      const fs::path path = directory / "file";
      if (hadOldFile) writeRaw(path, oldText);

      // Returning true from the hook stops the write at that step, as if the writer had died
      // there.
      testing::setAtomicWriteHook([step](AtomicWriteStep reached) { return reached == step; });
      auto status = writeAtomically(path, dataFromString(newText), DataProtection::None);
      // Cleared at once, or the later write of "next" would be interrupted at the same step.
      testing::setAtomicWriteHook({});
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().code(), kErrorInterrupted);

      // Relies on the enumerators being in the order of the steps. From the rename on, the call
      // still reports an interruption although the new content is already in place, so that error
      // does not tell a caller which version the file holds.
      const bool replaced = step >= AtomicWriteStep::Renamed;
      auto content = readFile(path);
      if (replaced) {
        ASSERT_TRUE(content);
        EXPECT_EQ(stringFromData(*content), newText);
      } else if (hadOldFile) {
        ASSERT_TRUE(content);
        EXPECT_EQ(stringFromData(*content), oldText);
      } else {
        ASSERT_FALSE(content);
        EXPECT_EQ(content.error().code(), kErrorNotFound);
      }

      // A stale temporary file from the "dead" writer does not get in the way.
      ASSERT_TRUE(writeAtomically(path, dataFromString("next"), DataProtection::None));
      EXPECT_EQ(readText(path), "next");

      // ...and the sweep at the next start takes it away, leaving every other file.
      const std::size_t left = step < AtomicWriteStep::Renamed ? 1 : 0;
      // Two near misses for the sweep: one has the leading dot but not the rest of the name, the
      // other has the ".tmp-" part but no dot.
      writeRaw(directory / ".hidden", "not a temporary");
      writeRaw(directory / "file.tmp-ABCDEF", "no leading dot: not one of ours");
      // An interruption before the rename leaves one temporary file; from the rename on there is
      // none. The completed write of "next" adds none of its own.
      EXPECT_EQ(removeAtomicWriteTemporaries(directory), left);
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++entries;
      // The three are "file" and the two decoys.
      EXPECT_EQ(entries, 3u);
      EXPECT_EQ(readText(path), "next");
    }
  }
  // A directory that does not exist counts as nothing to sweep.
  EXPECT_EQ(removeAtomicWriteTemporaries(root_ / "no such directory"), 0u);
}

TEST_F(FilesTest, DamagedFilesAreSetAsideBesideEarlierCopies) {
  const fs::path path = root_ / "state.plist";
  // The names run on from ".damaged" to "-1" and "-2" as earlier copies stay in place. The
  // expected name doubles as the content, so the check also shows that the right file was moved.
  for (const char* expected : {"state.plist.damaged", "state.plist.damaged-1", "state.plist.damaged-2"}) {
    writeRaw(path, expected);
    auto aside = setAsideDamagedFile(path);
    ASSERT_TRUE(aside) << aside.error().description();
    EXPECT_EQ(*aside, root_ / expected);
    EXPECT_EQ(readText(*aside), expected);
    EXPECT_FALSE(fileExists(path));
  }
  // A directory in the file's place goes aside the same way.
  ASSERT_TRUE(createDirectory(path, Intermediates::DoNotCreate));
  auto aside = setAsideDamagedFile(path);
  ASSERT_TRUE(aside);
  EXPECT_TRUE(isDirectory(*aside));

  auto missing = setAsideDamagedFile(root_ / "never written");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), kErrorNotFound);
}

// A point asked for once stops the first process that reaches it and no later one.
TEST_F(FilesTest, AKillPointAskedForOnceStopsOnlyTheFirstProcessThatReachesIt) {
  if (!testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  ScopedEnv point(testing::kKillPointVariable, "test:point");
  const fs::path marker = root_ / "reached";
  ScopedEnv once(testing::kKillPointOnceVariable, marker.c_str());
  // The kill point ends the calling process, so it is reached in a forked child, which inherits
  // both variables, while the parent reads the wait status. The child leaves through _exit to
  // avoid running the test program's exit handlers a second time.
  auto reachInChild = [] {
    pid_t child = ::fork();
    if (child == 0) {
      // A name that was not asked for must have no effect, and must not use up the single kill.
      testing::killPoint("test:other");
      testing::killPoint("test:point");
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  };
  int first = reachInChild();
  EXPECT_TRUE(WIFSIGNALED(first) && WTERMSIG(first) == SIGKILL);
  EXPECT_TRUE(fs::exists(marker));
  // The variables are unchanged; the marker file left by the first child is what lets this one run
  // to its normal exit.
  int second = reachInChild();
  EXPECT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 0);
}

}  // namespace
}  // namespace platform::files
