// Case-insensitive lookup of a name in a host folder without listing the
// folder per call.
//
// A Windows path names a file without regard to case; the host's file
// system does not. A name that does not exist under the spelling given is
// looked for among the folder's names, which costs a listing of the whole
// folder: with thousands of files in a spool folder, every new file name
// did that. The index keeps what each folder holds, once listed, and
// follows the folder's changes through inotify. Every change is queued by
// the kernel before the call that made it returns, and the queue is read
// before every lookup, so a lookup sees every change that happened before
// it, in any process: what another process created and then told us about
// is found.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The spelling under which a name equal to `component` without regard to
// case exists in `folder`; none when there is no such name (or the folder
// cannot be read).
std::optional<std::string> indexedSpelling(const std::filesystem::path& folder, const std::u16string& component);

}  // namespace platform
