// A small file system of its own (a tmpfs) over one folder, standing for a full disk: a test
// fills it up and frees it again. Mounting one needs root, so a test without it skips.
//
//   SmallFileSystem disk;
//   if (auto why = disk.mount(folder, "4m")) GTEST_SKIP() << *why;
//   const auto filler = disk.fill();   // ... std::filesystem::remove(filler) makes room
//   disk.unmount();                    // once no daemon writes there any more
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace tests::integration {

class SmallFileSystem {
 public:
  SmallFileSystem() = default;
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() { unmount(); }

  // Mounts one of `size` (tmpfs's words: "4m") over `folder`, which is made first; why it
  // could not, or nothing once it is mounted.
  std::optional<std::string> mount(const std::filesystem::path& folder, const std::string& size) {
    if (::geteuid() != 0) return "a small file system of its own needs root";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
      return std::string("no small file system: ") + std::strerror(errno);
    folder_ = folder;
    return std::nullopt;
  }
  void unmount() {
    if (folder_.empty()) return;
    ::umount2(folder_.c_str(), MNT_DETACH);
    folder_.clear();
  }
  bool mounted() const { return !folder_.empty(); }
  const std::filesystem::path& folder() const { return folder_; }

  // Fills it up, `block` bytes at a time (the last block that fits whole is the last
  // written); the filler's path.
  std::filesystem::path fill(std::size_t block = 64 * 1024) const {
    const auto filler = folder_ / "filler";
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    EXPECT_TRUE(f) << filler << ": " << std::strerror(errno);
    if (!f) return filler;
    const std::string bytes(block, 'f');
    while (std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    return filler;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace tests::integration
