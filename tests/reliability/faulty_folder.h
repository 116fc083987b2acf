#pragma once
// A store folder whose saving can be made to fail the way a real machine fails it: a full
// disk, a read-only folder, a rename refused over the file it should replace.
//
// Where the process may mount (root in a private mount namespace, entered by the test's main),
// the folder is a small memory file system of its own: full means no space left, read-only is a
// read-only remount, and the file to replace is made immutable. Elsewhere a file size limit
// stands in for the full disk and folder permissions for the read-only folder; a refused rename
// needs root there and is skipped without it.

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace tuvo::test {

// Call first thing in main, while the process has one thread. Answers whether mounts made from
// now on stay private to this process.
inline bool enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Set by main from enter_private_mount_namespace().
inline bool& private_mounts() {
  static bool value = false;
  return value;
}

class FaultyFolder {
 public:
  FaultyFolder() {
    mounted_ = private_mounts() && ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, kMountOptions) == 0;
  }
  ~FaultyFolder() {
    restore_all();
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  FaultyFolder(const FaultyFolder&) = delete;
  FaultyFolder& operator=(const FaultyFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
  [[nodiscard]] bool real_file_system() const { return mounted_; }

  // No byte more can be written.
  void fill_disk() {
    if (mounted_) {
      std::ofstream filler(path() / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
      return;
    }
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_limit_;
    limit.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    limited_ = true;
  }

  // False when this machine gives no way to make the folder read-only (root without mounts).
  bool make_read_only() {
    if (mounted_) {
      read_only_ = ::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, kMountOptions) == 0;
    } else if (::geteuid() != 0) {
      std::filesystem::permissions(path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      read_only_ = true;
    }
    return read_only_;
  }

  // Makes renames over `file` fail; false without the right to mark a file immutable.
  bool refuse_renames_over(const std::filesystem::path& file) {
    if (!set_immutable(file, true)) return false;
    immutable_.push_back(file);
    return true;
  }

  void restore_all() {
    std::error_code ignored;
    std::filesystem::remove(path() / "filler", ignored);
    if (limited_) {
      ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
      std::signal(SIGXFSZ, saved_handler_);
      limited_ = false;
    }
    if (read_only_) {
      if (mounted_) {
        ::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT, kMountOptions);
      } else {
        std::filesystem::permissions(path(), std::filesystem::perms::owner_all, ignored);
      }
      read_only_ = false;
    }
    for (const auto& file : immutable_) set_immutable(file, false);
    immutable_.clear();
  }

 private:
  static constexpr const char* kMountOptions = "size=256k,mode=0700";

  static bool set_immutable(const std::filesystem::path& file, bool on) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return false;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }

  TempDir dir_;
  bool mounted_ = false;
  bool limited_ = false;
  bool read_only_ = false;
  std::vector<std::filesystem::path> immutable_;
  rlimit saved_limit_{};
  void (*saved_handler_)(int) = nullptr;
};

}  // namespace tuvo::test
