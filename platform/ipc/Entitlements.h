// The entitlements manifest: what each of the project's executables is granted.
//
// The build writes one JSON object keyed by the absolute path of each executable, whose
// value is the object of that executable's entitlements (cmake/Services.cmake). A server
// finds its peer's process from the bus's own credentials for the connection and looks
// the entitlements up here by the file identity (device and inode) of the image the
// process runs, never by the path it reports: a path can be shown for another file
// (a bind mount in a namespace of the peer's own), the running image cannot. Nothing a
// client sends takes part. An executable absent from the manifest, or a manifest that
// cannot be read, grants nothing.
//
// The manifest of a process is the build's own, at the location compiled in: never one
// named by the environment, which any client of the bus could set for the services that
// the bus starts.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::ipc {

// The file an executable image is: what the kernel maps, whatever path names it.
struct ExecutableIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const ExecutableIdentity&) const = default;

  // The image the process runs now (its /proc entry's exe), or nothing when it cannot be
  // read (the process is gone, or not ours to inspect).
  static std::optional<ExecutableIdentity> ofProcess(pid_t pid);
  static std::optional<ExecutableIdentity> ofFile(const std::string& path);
};

// One run of an executable in a process: the process (its identifier and start time, which
// no later process of the same identifier shares), the image file and where the kernel
// laid that run out in memory, which every exec lays out afresh even for the same file.
// A process that replaced its image since it was read is not the same run, whatever it
// runs now.
struct ProcessImage {
  pid_t pid = 0;
  ExecutableIdentity executable;
  std::uint64_t startTime = 0;
  std::array<std::uint64_t, 10> layout{};

  bool operator==(const ProcessImage&) const = default;

  // Nothing when the process is gone or not ours to inspect.
  static std::optional<ProcessImage> ofProcess(pid_t pid);
};

// A process watched from when it is first seen: its /proc entry is held open, so each
// later look reads files already open, of that very process. A process that is gone is
// found so, even when a later process has its number.
class ProcessWatch {
 public:
  explicit ProcessWatch(pid_t pid);
  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  pid_t pid() const { return pid_; }
  // The run of the process now; nothing when it is gone or not ours to inspect.
  std::optional<ProcessImage> image() const;
  // Whether it is traced, or held stopped: it then runs as whoever holds it makes it. False
  // when that cannot be read (image() then finds nothing either).
  bool held() const;
  // Whether the process still runs `first` (what image() gave when it was first seen)
  // and nobody holds it: image() == first && !held(), for the look before each request.
  // It reads less than those two (no file is read twice, nothing is allocated): what it
  // reads before its last look at the image file is all from before that look, so an
  // exec by then shows as a change whichever read it falls between.
  bool stillRuns(const ProcessImage& first) const;
  // Whether the process has ended: each of its threads has exited, is exiting or is killed
  // (a kill pending ends it before it runs anything more), or it was reaped:
  // it holds no connection of its own any more and will run nothing again. False while
  // any thread of it runs, stopped or not, and when that cannot be told.
  bool ended() const;
  // Whether its first thread has exited, is exiting or is killed: the process may be ending,
  // though a thread of it still runs (a process's end reaches its threads one by one).
  bool leaving() const;
  // The path the process's image was run by (what its exe link reads); empty when it
  // cannot be read.
  std::string executablePath() const;

 private:
  pid_t pid_ = 0;
  int directory_ = -1;
  int stat_ = -1;
  int status_ = -1;
  // The process was already gone when it was first looked for.
  bool goneAtFirstLook_ = false;
};

// The variables of the process's starting environment (/proc/PID/environ) that make the
// dynamic loader run code the executable does not name: libraries loaded first or looked
// for elsewhere, audit modules, conversion modules. Empty ones count for nothing. Nothing
// when the environment cannot be read.
std::optional<std::vector<std::string>> codeInjectingLoaderVariables(pid_t pid);
// The same, of an environment block (NUL-separated NAME=value entries).
std::vector<std::string> codeInjectingLoaderVariables(std::string_view environment);

// The one grant rule of the project: a key is granted only when its value is a boolean
// true. A string "true", the number 1 or a missing key grant nothing.
bool isGranted(const Value& value);
bool isGranted(const Dictionary& entitlements, std::string_view key);

class EntitlementsManifest {
 public:
  // Reads and checks the manifest file: a JSON object of objects.
  static Result<EntitlementsManifest> load(const std::string& path);
  static Result<EntitlementsManifest> parse(const std::string& json);

  // The build's manifest, read once per process; an unreadable manifest is logged and
  // grants nothing.
  static const EntitlementsManifest& process();
  static std::string defaultPath();

  // The entitlements listed for the path (compared after resolving symbolic links, on
  // both sides, at the call); an empty dictionary when it is not listed.
  Dictionary entitlementsForExecutable(const std::string& path) const;
  // The entitlements of the listed executable that is this very file; an empty
  // dictionary when none is. Each listed path is looked at now, so a rebuilt executable
  // is recognised by its new file.
  Dictionary entitlementsForIdentity(const ExecutableIdentity& identity) const;

  // Whether any listed executable is granted the key.
  bool grantsToAny(std::string_view key) const;

  std::size_t size() const { return executables_.size(); }

 private:
  // Keyed by the paths as the manifest spells them.
  std::map<std::string, Dictionary> executables_;
};

}  // namespace platform::ipc
