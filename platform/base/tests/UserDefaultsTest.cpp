/*
 * Checks that UserDefaults keeps keyed values in one property-list file per domain, using real
 * files under a temporary device root. An instance holds a domain in memory once it has read it,
 * so what another instance or process writes shows up after synchronize, or after the instance's
 * own next write, which merges with the file. The tests therefore write through one instance and
 * look through a second one, a forked child or the file itself. The last two tests do the same for
 * SyncedDomainAccessor, whose files sit in a directory given for each pairing.
 */
#include "platform/base/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/base/PropertyList.h"
#include "platform/base/SyncedDomainSettings.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The capitals matter: the first test also writes to the all-lowercase spelling and expects that
// to be a different domain with its own file.
constexpr const char* kDomain = "com.orvek.VeskRegistry";

// GoogleTest builds a new fixture for each test, so each starts with an empty root.
// UserDefaults::shared() belongs to the process instead, and what it holds in memory can outlive
// one test.
class UserDefaultsTest : public ::testing::Test {
 protected:

  fs::path preferencesDirectory() const { return root_.path() / "var/mobile/Library/Preferences"; }

  // The domain file as another program would read it.
  static std::optional<Dictionary> fileContent(std::string_view domain) {
    // Goes round every UserDefaults instance, so a value that is only in memory does not show
    // here. A file that is absent, does not decode or has a top level other than a dictionary
    // gives nullopt.
    auto bytes = files::readFile(UserDefaults::pathForDomain(domain));
    if (!bytes) return std::nullopt;
    auto value = plist::decode(*bytes);
    if (!value || !value->isDictionary()) return std::nullopt;
    return *value->asDictionary();
  }

  // Truncates and rewrites an existing file in place rather than swapping in a new one. The stream
  // closes on return, so the bytes are there for the caller's next read. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  void writeFixture(std::string_view domain, const Data& bytes) {
    ASSERT_TRUE(files::createDirectory(preferencesDirectory(), files::Intermediates::Create));
    std::ofstream out(UserDefaults::pathForDomain(domain), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Runs the body in a child process and gives its exit status; the child never returns here.
  template <typename Body>
  static int inChildProcess(Body body) {
    pid_t pid = ::fork();
    // _exit skips destructors and exit handlers, so the child neither tears down the fixture it
    // shares with the parent nor flushes a second copy of buffered test output.
    if (pid == 0) ::_exit(body());
    int status = -1;
    // -1 means the fork or the wait failed, and 128 that the child did not exit normally, for
    // instance through a signal. Bodies should return small codes, since only the low eight bits
    // of an exit status survive.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

  platform::testing::TemporaryDeviceRoot root_{"defaults-test"};
};

TEST_F(UserDefaultsTest, ValuesPersistInTheDomainFileAndNullRemovesAKey) {
  UserDefaults defaults;
  const Value dictionary(Dictionary{{"DisableWatchConnection", Value(true)}});
  const Value date(Date{700000000.5});
  // 1 << 40 does not fit in 32 bits, so a store that narrowed integers would fail the read below.
  // The fractions in the date and the double catch rounding to whole seconds in the same way.
  ASSERT_TRUE(defaults.setAppValue("cleanupIndex", Value(std::uint64_t{1} << 40), kDomain));
  ASSERT_TRUE(defaults.setAppValue("__BOOTTIME", Value(1700000000.25), kDomain));
  ASSERT_TRUE(defaults.setAppValue("Magnet", dictionary, kDomain));
  ASSERT_TRUE(defaults.setAppValue("date", date, kDomain));
  ASSERT_TRUE(defaults.setAppValue("gone", Value("soon"), kDomain));
  // A null Value is the way to remove a key: "gone" was on disk after the line before and must be
  // missing from the key list below.
  ASSERT_TRUE(defaults.setAppValue("gone", Value(), kDomain));
  ASSERT_TRUE(defaults.setAppValue("lower", Value(1), "com.orvek.veskregistry"));

  EXPECT_EQ(UserDefaults::pathForDomain(kDomain), preferencesDirectory() / "com.orvek.VeskRegistry.plist");
  auto onDisk = fileContent(kDomain);
  ASSERT_TRUE(onDisk);
  // The comparison is ordered, so it also holds the file to the order in which the keys were first
  // set.
  EXPECT_EQ(onDisk->keys(), (std::vector<std::string>{"cleanupIndex", "__BOOTTIME", "Magnet", "date"}));
  EXPECT_EQ(onDisk->get("Magnet"), dictionary);

  // A fresh store reads only the file.
  UserDefaults fresh;
  EXPECT_EQ(fresh.copyAppValue("cleanupIndex", kDomain), Value(std::uint64_t{1} << 40));
  EXPECT_EQ(fresh.copyAppValue("__BOOTTIME", kDomain), Value(1700000000.25));
  EXPECT_EQ(fresh.copyAppValue("date", kDomain), date);
  EXPECT_TRUE(fresh.copyAppValue("gone", kDomain).isNull());
  EXPECT_TRUE(fresh.copyAppValue("lower", kDomain).isNull());
  EXPECT_EQ(fresh.copyAppValue("lower", "com.orvek.veskregistry"), Value(1));
  EXPECT_TRUE(fresh.copyAppValue("anything", "com.orvek.never-written").isNull());
  EXPECT_TRUE(fresh.copyKeyList("com.orvek.never-written").empty());
  // Reading a domain that has no file must not create one.
  EXPECT_FALSE(files::fileExists(UserDefaults::pathForDomain("com.orvek.never-written")));
}

TEST_F(UserDefaultsTest, TypedReadsSayWhetherTheKeyHasAFittingValue) {
  UserDefaults defaults;
  ASSERT_TRUE(defaults.setAppValue("true", Value(true), kDomain));
  ASSERT_TRUE(defaults.setAppValue("zero", Value(0), kDomain));
  ASSERT_TRUE(defaults.setAppValue("real", Value(-3.75), kDomain));
  ASSERT_TRUE(defaults.setAppValue("text", Value("80"), kDomain));
  ASSERT_TRUE(defaults.setAppValue("huge", Value(UINT64_MAX), kDomain));

  // What each getter should make of one stored value. nullopt means the value does not fit that
  // type: the getter then returns false, 0, 0.0 or an empty string and clears the flag.
  struct Expected {
    const char* key;
    std::optional<bool> boolean;
    std::optional<std::int64_t> integer;
    std::optional<double> real;
    std::optional<std::string> text;
  };
  // Numbers and booleans convert among themselves, but text does not: "80" is no integer. -3.75 is
  // cut toward zero to -3. UINT64_MAX is beyond int64, so it has no integer reading, yet it still
  // reads as a double, rounded to the nearest one.
  const Expected cases[] = {
      {"true", true, 1, 1.0, std::nullopt},
      {"zero", false, 0, 0.0, std::nullopt},
      {"real", true, -3, -3.75, std::nullopt},
      {"text", std::nullopt, std::nullopt, std::nullopt, "80"},
      {"huge", true, std::nullopt, 18446744073709551615.0, std::nullopt},
      {"missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The flag starts as the opposite of the expected answer, so a getter that never writes it
    // fails. For "text" read as a boolean it starts true and must come back false.
    bool exists = !c.boolean.has_value();
    EXPECT_EQ(defaults.getAppBooleanValue(c.key, kDomain, &exists), c.boolean.value_or(false));
    EXPECT_EQ(exists, c.boolean.has_value());
    exists = !c.integer.has_value();
    EXPECT_EQ(defaults.getAppIntegerValue(c.key, kDomain, &exists), c.integer.value_or(0));
    EXPECT_EQ(exists, c.integer.has_value());
    exists = !c.real.has_value();
    EXPECT_EQ(defaults.getAppDoubleValue(c.key, kDomain, &exists), c.real.value_or(0.0));
    EXPECT_EQ(exists, c.real.has_value());
    exists = !c.text.has_value();
    EXPECT_EQ(defaults.getAppStringValue(c.key, kDomain, &exists), c.text.value_or(""));
    EXPECT_EQ(exists, c.text.has_value());
  }
  EXPECT_TRUE(defaults.getAppBooleanValue("true", kDomain));  // the flag is optional
}

TEST_F(UserDefaultsTest, DomainNamesThatCannotNameAFileAreRefused) {
  UserDefaults defaults;
  // The explicit length 3 keeps the NUL inside the name; without it the string would end at "a", a
  // valid domain. 238 characters is the first length refused, as the 237 accepted at the end of
  // the test shows.
  const std::string names[] = {"", ".", "..", "../../../etc/evil", "a/b", std::string("a\0b", 3),
                               std::string(238, 'x')};
  for (const auto& name : names) {
    EXPECT_TRUE(UserDefaults::pathForDomain(name).empty()) << name;
    auto status = defaults.setAppValue("k", Value(1), name);
    ASSERT_FALSE(status) << name;
    EXPECT_TRUE(status.error().is(UserDefaults::kErrorDomain, UserDefaults::kErrorInvalidDomain));
    EXPECT_FALSE(defaults.removeAllKeys(name));
    EXPECT_FALSE(defaults.synchronize(name));
    EXPECT_TRUE(defaults.copyAppValue("k", name).isNull());
  }
  // The refusals must not leave even a directory behind. This has to come before the valid write
  // at the end, which creates the preferences directory.
  EXPECT_FALSE(files::fileExists(root_.path() / "var"));
  // A leading dot is allowed; just the whole names "." and ".." are refused.
  EXPECT_FALSE(UserDefaults::pathForDomain(".hidden.Domain").empty());
  ASSERT_TRUE(defaults.setAppValue("k", Value(1), std::string(237, 'x')));
}

TEST_F(UserDefaultsTest, ValuesAPropertyListCannotHoldAreRefusedWithoutChangingTheDomain) {
  UserDefaults defaults;
  ASSERT_TRUE(defaults.setAppValue("k", Value("kept"), kDomain));
  // The check has to go into containers: the third value hides its Uuid in an array inside a
  // dictionary. Null removes a key when given as the value itself, but is refused as an array
  // element. The length 10 counts the NUL: 3 + 1 + 6.
  const Value refused[] = {
      Value(Uuid::random()),
      Value(Array{Value(1), Value()}),
      Value(Dictionary{{"inner", Value(Array{Value(Uuid())})}}),
      Value(std::string("nul\0inside", 10)),
  };
  for (const auto& value : refused) {
    auto status = defaults.setAppValue("k", value, kDomain);
    ASSERT_FALSE(status) << value.description();
    EXPECT_EQ(status.error().code(), UserDefaults::kErrorUnsupportedValue);
  }
  EXPECT_EQ(defaults.copyAppValue("k", kDomain), Value("kept"));
  ASSERT_TRUE(defaults.setAppValue("later", Value(1), kDomain));  // nothing refused lingers
  EXPECT_EQ(*fileContent(kDomain), (Dictionary{{"k", Value("kept")}, {"later", Value(1)}}));
}

TEST_F(UserDefaultsTest, SynchronizeTakesInWhatOthersWrote) {
  UserDefaults reader;
  UserDefaults writer;
  ASSERT_TRUE(writer.setAppValue("a", Value(1), kDomain));
  // This read loads the domain into the reader's memory, which is what makes the stale answer
  // below possible.
  EXPECT_EQ(reader.copyAppValue("a", kDomain), Value(1));

  ASSERT_TRUE(writer.setAppValue("a", Value(2), kDomain));
  ASSERT_TRUE(writer.setAppValue("b", Value("new"), kDomain));
  EXPECT_EQ(reader.copyAppValue("a", kDomain), Value(1));  // not before synchronising
  ASSERT_TRUE(reader.synchronize(kDomain));
  EXPECT_EQ(reader.copyAppValue("a", kDomain), Value(2));
  EXPECT_EQ(reader.copyKeyList(kDomain), (std::vector<std::string>{"a", "b"}));

  // Rewritten in place, keeping the inode.
  auto replaced = plist::encode(Value(Dictionary{{"c", Value(3.5)}}), plist::Format::Binary);
  ASSERT_TRUE(replaced);
  writeFixture(kDomain, *replaced);
  ASSERT_TRUE(reader.synchronize(kDomain));
  // The file's content replaces the reader's copy rather than adding to it, so "a" and "b"
  // disappear. A synchronize that judged change by inode alone would still list them.
  EXPECT_EQ(reader.copyKeyList(kDomain), (std::vector<std::string>{"c"}));

  // A deleted file is not an error for synchronize; the domain just becomes empty.
  ASSERT_TRUE(files::removeItem(UserDefaults::pathForDomain(kDomain)));
  ASSERT_TRUE(reader.synchronize(kDomain));
  EXPECT_TRUE(reader.copyKeyList(kDomain).empty());
}

TEST_F(UserDefaultsTest, ChangesMergeWithWhatOthersWroteInsteadOfReplacingIt) {
  UserDefaults first;
  UserDefaults second;
  ASSERT_TRUE(first.setAppValue("shared", Value("first"), kDomain));
  EXPECT_EQ(second.copyAppValue("shared", kDomain), Value("first"));  // second loads now

  ASSERT_TRUE(first.setAppValue("onlyFirst", Value(1), kDomain));
  // The second instance's copy predates "onlyFirst". Writing that copy out whole would drop the
  // key, so the write has to start from the file's present content, and it leaves the key readable
  // without a synchronize.
  ASSERT_TRUE(second.setAppValue("onlySecond", Value(2), kDomain));
  EXPECT_EQ(second.copyAppValue("onlyFirst", kDomain), Value(1));
  auto onDisk = fileContent(kDomain);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->keys(), (std::vector<std::string>{"shared", "onlyFirst", "onlySecond"}));

  // The second instance still remembers three keys at this point. Its next write must add its own
  // key without bringing the cleared ones back.
  ASSERT_TRUE(first.removeAllKeys(kDomain));
  ASSERT_TRUE(second.setAppValue("afterClear", Value(true), kDomain));
  EXPECT_EQ(fileContent(kDomain)->keys(), (std::vector<std::string>{"afterClear"}));
  ASSERT_TRUE(first.synchronize(kDomain));
  EXPECT_EQ(first.copyKeyList(kDomain), (std::vector<std::string>{"afterClear"}));
}

TEST_F(UserDefaultsTest, ADamagedFileReadsAsEmptyAndIsSetAside) {
  auto arrayTop = plist::encode(Value(Array{Value(1)}), plist::Format::Binary);
  ASSERT_TRUE(arrayTop);
  // Three kinds of damage: a binary header followed by junk, a valid property list whose top level
  // is an array, and an empty file.
  const Data fixtures[] = {dataFromString("bplist00 but then nothing sensible"), *arrayTop, Data{}};
  const auto path = UserDefaults::pathForDomain(kDomain);
  auto aside = path;
  // += appends to the file name itself, where /= would add a path component.
  aside += ".damaged";
  for (const Data& fixture : fixtures) {
    SCOPED_TRACE(hexString(fixture).substr(0, 32));
    // Clears the copy left by the previous round, so the one found below comes from this fixture.
    std::filesystem::remove(aside);
    writeFixture(kDomain, fixture);
    UserDefaults defaults;
    // The first read is what moves the file aside; no write is needed for it.
    EXPECT_TRUE(defaults.copyAppValue("any", kDomain).isNull());
    EXPECT_TRUE(defaults.copyKeyList(kDomain).empty());
    // The damaged bytes are kept beside, so no write replaces the only copy.
    EXPECT_EQ(files::readFile(aside).value(), fixture);
    EXPECT_FALSE(files::fileExists(path));
    ASSERT_TRUE(defaults.synchronize(kDomain));

    ASSERT_TRUE(defaults.setAppValue("repaired", Value(1), kDomain));
    auto onDisk = fileContent(kDomain);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(*onDisk, (Dictionary{{"repaired", Value(1)}}));
    EXPECT_EQ(files::readFile(aside).value(), fixture);
  }
}

TEST_F(UserDefaultsTest, AFailedWriteStaysInMemoryAndIsRetried) {
  UserDefaults defaults;
  ASSERT_TRUE(files::createDirectory(preferencesDirectory().parent_path(), files::Intermediates::Create));
  // A plain file at the directory's path makes the write fail whatever the user's rights, which
  // permission bits would not do for root.
  std::ofstream(preferencesDirectory()) << "a file where the directory belongs";

  auto status = defaults.setAppValue("k", Value(7), kDomain);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().domain(), files::kErrorDomain);
  // Although the call reported failure, the new value is kept and readable. It stays pending, so
  // synchronize tries the write again, failing while the obstacle is there and succeeding once it
  // is removed.
  EXPECT_EQ(defaults.copyAppValue("k", kDomain), Value(7));
  EXPECT_FALSE(defaults.synchronize(kDomain));

  ASSERT_TRUE(files::removeItem(preferencesDirectory()));
  ASSERT_TRUE(defaults.synchronize(kDomain));
  UserDefaults fresh;
  EXPECT_EQ(fresh.copyAppValue("k", kDomain), Value(7));
}

TEST_F(UserDefaultsTest, WritesCrossProcessesAfterSynchronize) {
  UserDefaults& defaults = UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("daemonsEnabled", Value(1), kDomain));

  // The child starts from the parent's copy, as a process that read the domain earlier.
  int childStatus = inChildProcess([] {
    // fork copies the parent's memory, so shared() here already holds the domain. Each exit code
    // names the step that failed: 1 the read, 2 the overwrite, 3 the new key.
    UserDefaults& child = UserDefaults::shared();
    if (child.copyAppValue("daemonsEnabled", kDomain) != Value(1)) return 1;
    if (!child.setAppValue("daemonsEnabled", Value(2), kDomain)) return 2;
    return child.setAppValue("cleanupIndex", Value(5), kDomain) ? 0 : 3;
  });
  ASSERT_EQ(childStatus, 0);
  EXPECT_EQ(defaults.copyAppValue("daemonsEnabled", kDomain), Value(1));
  ASSERT_TRUE(defaults.synchronize(kDomain));
  EXPECT_EQ(defaults.copyAppValue("daemonsEnabled", kDomain), Value(2));
  EXPECT_EQ(defaults.copyAppValue("cleanupIndex", kDomain), Value(5));

  ASSERT_TRUE(defaults.setAppValue("cleanupIndex", Value(6), kDomain));
  childStatus = inChildProcess([] {
    // A new instance rather than shared(), whose inherited memory would already hold 6 and prove
    // nothing about the file.
    UserDefaults child;
    return child.getAppIntegerValue("cleanupIndex", kDomain) == 6 ? 0 : 1;
  });
  EXPECT_EQ(childStatus, 0);
}

TEST_F(UserDefaultsTest, ConcurrentWritersInProcessesAndThreadsLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 15;
  UserDefaults& defaults = UserDefaults::shared();
  ASSERT_TRUE(defaults.synchronize(kDomain));  // loaded before the others write

  std::vector<pid_t> children;
  // The children are forked before any thread starts: a fork copies just the calling thread, and a
  // lock held by another one would stay locked in the child.
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t pid = ::fork();
    if (pid == 0) {
      UserDefaults own;
      for (int k = 0; k < kKeysEach; ++k) {
        if (!own.setAppValue("p" + std::to_string(writer) + "." + std::to_string(k), Value(k), kDomain)) ::_exit(1);
      }
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  // One slot per thread, so no two threads write the same element; the slots are read after the
  // joins.
  std::vector<int> failures(kWriters, 0);
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      for (int k = 0; k < kKeysEach; ++k) {
        if (!defaults.setAppValue("t" + std::to_string(writer) + "." + std::to_string(k), Value(k), kDomain)) {
          ++failures[writer];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));

  ASSERT_TRUE(defaults.synchronize(kDomain));
  auto onDisk = fileContent(kDomain);
  ASSERT_TRUE(onDisk);
  // 2 kinds of writer x 4 writers x 15 keys = 120. Every key is distinct, so a smaller count means
  // that one writer's save overwrote another's.
  EXPECT_EQ(onDisk->size(), std::size_t{2 * kWriters * kKeysEach});
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int k = 0; k < kKeysEach; ++k) {
      for (const char* prefix : {"p", "t"}) {
        const std::string key = prefix + std::to_string(writer) + "." + std::to_string(k);
        EXPECT_EQ(defaults.copyAppValue(key, kDomain), Value(k)) << key;
      }
    }
  }
}

TEST_F(UserDefaultsTest, SyncedDomainsLiveInTheirPairingsStore) {
  fs::path store = root_.path() / "pairings" / "A1";
  auto accessor = platform::SyncedDomainAccessor::make("com.example.synced", "A1", store);
  ASSERT_TRUE(accessor);
  EXPECT_EQ(accessor->path(), store / "SyncedPrefs" / "com.example.synced.plist");
  ASSERT_TRUE(accessor->setValue("flag", platform::Value(true)).ok());
  ASSERT_TRUE(accessor->synchronize().ok());
  EXPECT_TRUE(fs::exists(accessor->path()));
  // Another pairing's domain of the same name is another file.
  auto other = platform::SyncedDomainAccessor::make("com.example.synced", "B2", root_.path() / "pairings" / "B2");
  EXPECT_TRUE(other->copyValue("flag").isNull());
  EXPECT_EQ(accessor->copyValue("flag"), platform::Value(true));
  // An empty store path gives no accessor, and neither does a domain name that would climb out of
  // the store.
  EXPECT_FALSE(platform::SyncedDomainAccessor::make("com.example.synced", "C3", {}));
  EXPECT_FALSE(platform::SyncedDomainAccessor::make("../escape", "C3", store));
}

TEST_F(UserDefaultsTest, TheFailingSynchronizeSettingFailsOnlyTheDomainsItNamesWhileItNamesThem) {
  fs::path store = root_.path() / "pairings" / "A1";
  // Both accessors exist before the setting is written, so the refusal below shows that it is
  // consulted at synchronize and not fixed by make.
  auto named = platform::SyncedDomainAccessor::make("com.example.failing", "A1", store);
  auto other = platform::SyncedDomainAccessor::make("com.example.other", "A1", store);
  ASSERT_TRUE(named && other);
  // Set by another process, as a test harness does.
  platform::UserDefaults setter;
  // The setting is an array of domain names, stored as an ordinary value in a domain of its own.
  ASSERT_TRUE(setter
                  .setAppValue(platform::kSyncedFailingSynchronizeKey,
                               platform::Value(platform::Array{platform::Value("com.example.failing")}),
                               platform::kSyncedSettingsDomain)
                  .ok());
  ASSERT_TRUE(named->setValue("k", platform::Value(1)).ok());
  auto refused = named->synchronize();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), platform::kSyncedErrorSynchronizeRefused);
  EXPECT_EQ(named->copyValue("k"), platform::Value(1)) << "what was set stays";
  EXPECT_TRUE(other->synchronize().ok());

  // Null removes the setting, and the same accessor, still holding its value, synchronizes again
  // without being made anew.
  ASSERT_TRUE(setter.setAppValue(platform::kSyncedFailingSynchronizeKey, platform::Value(), platform::kSyncedSettingsDomain).ok());
  EXPECT_TRUE(named->synchronize().ok());
}


}  // namespace
}  // namespace platform
