#pragma once
// Who holds a lock file: the holder writes its pid into the file, and a signal meant for the
// holder reaches only a process that is provably that holder, never one that merely got the
// same pid later.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/file_lock.h"

namespace tuvo::platform {

// Replaces the locked file's content with this process's pid and a line feed.
Status write_lock_owner(const FileLock& lock);

// The pid written in the file; nothing when it holds no plain positive number.
std::optional<pid_t> read_lock_owner(const std::filesystem::path& path);

// Sends `signal` to the pid written in `path`, only after checking, through a pidfd so that a
// reused pid cannot slip in between, that the process belongs to this user, was started with
// the argument `required_argument`, and holds an exclusive flock on this very file. Any check
// that fails leaves every process alone and says why.
Status signal_lock_holder(const std::filesystem::path& path, std::string_view required_argument, int signal);

// Whether the holder of `path`, checked as for a signal, runs a program file that has no name
// left: it was replaced (a package upgrade) or deleted since the holder started. Any check that
// fails says why.
Result<bool> lock_holder_program_removed(const std::filesystem::path& path, std::string_view required_argument);

}  // namespace tuvo::platform
