/*
 * Deletes a path depth first, addressing each entry by its name within an already open parent
 * folder, so that renaming a folder higher up cannot redirect the walk. remove_entry deletes files
 * and links directly; for a folder it calls remove_contents, which calls remove_entry for each
 * name inside, and then removes the emptied folder. Failures do not stop the walk: they are noted
 * in one shared TreeRemoval, and remove_tree reports the first.
 */
#include "platform/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/unique_fd.h"

namespace tuvo::platform {
namespace {

namespace fs = std::filesystem;

// Deeper trees are not ours; the limit also bounds the descriptors open at once.
constexpr int kMaxDepth = 128;

class TreeRemoval {
 public:
  // The first failure, as "{path}: {reason}".
  std::optional<std::string> failure;

  void note(const fs::path& where, const std::string& reason) {
    // Only the first failure is kept, because it is the cause: an entry left behind makes the
    // removal of each folder around it fail too, with "not empty".
    if (!failure) failure = format("{}: {}", where.string(), reason);
  }
  void note_errno(const fs::path& where) { note(where, std::strerror(errno)); }

  // Removes the entry `name` of the open folder `parent` (at `where`), whatever it is.
  void remove_entry(int parent, dev_t parent_dev, const std::string& name, const fs::path& where, int depth) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that has vanished is already in the wanted state, so ENOENT counts as success
      // here and in the removals below.
      if (errno != ENOENT) note_errno(where);
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) note_errno(where);
      return;
    }
    if (st.st_dev != parent_dev) return note(where, "another file system is mounted there");
    // The top entry has depth 0, so folders at depths 0 to 127 are opened and one at depth 128 is
    // left in place.
    if (depth >= kMaxDepth) return note(where, "folders nested too deeply");
    UniqueFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
      // Replaced by a link or file since it was looked at: that goes, unfollowed.
      if (errno == ENOTDIR || errno == ELOOP) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) note_errno(where);
      } else if (errno != ENOENT) {
        note_errno(where);
      }
      return;
    }
    remove_contents(dir.get(), st.st_dev, where, depth + 1);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) note_errno(where);
  }

 private:
  void remove_contents(int dir, dev_t dev, const fs::path& where, int depth) {
    // All names are gathered before anything is removed, since deleting during readdir may disturb
    // the listing. It also closes the listing before the descent, leaving one open descriptor per
    // level.
    std::vector<std::string> names;
    {
      // closedir closes the descriptor it was given, while `dir` is still needed for the removals
      // below, so the listing gets a duplicate.
      int listing_fd = ::dup(dir);
      if (listing_fd < 0) return note_errno(where);
      DIR* listing = ::fdopendir(listing_fd);
      if (listing == nullptr) {
        ::close(listing_fd);
        return note_errno(where);
      }
      // readdir returns null both at the end and on failure; only errno tells them apart, so it
      // must start at 0.
      errno = 0;
      while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
      }
      if (errno != 0) note_errno(where);
      ::closedir(listing);
    }
    for (const auto& name : names) remove_entry(dir, dev, name, where / name, depth);
  }
};

}  // namespace

Result<bool> remove_tree(const fs::path& path) {
  // A path ending in a slash, such as "/a/b/", has an empty filename and is refused here as well,
  // as is "/".
  if (!path.is_absolute() || !path.has_filename()) return fail(format("'{}' is not an absolute path", path.string()));
  const std::string name = path.filename().string();
  if (name == "." || name == "..") return fail(format("'{}' does not name a folder entry", path.string()));
  UniqueFd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    // ENOTDIR means something above the entry is not a folder, so nothing can exist at this path.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(format("{}: {}", path.parent_path().string(), std::strerror(errno)));
  }
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail(format("{}: {}", path.string(), std::strerror(errno)));
  }
  struct stat parent_st {};
  if (::fstat(parent.get(), &parent_st) != 0) return fail(format("{}: {}", path.string(), std::strerror(errno)));
  TreeRemoval removal;
  // The folder itself may be a mount of its own; only what lies inside must stay on its device.
  removal.remove_entry(parent.get(), S_ISDIR(st.st_mode) ? st.st_dev : parent_st.st_dev, name, path, 0);
  if (removal.failure) return fail(*removal.failure);
  return true;
}

}  // namespace tuvo::platform
