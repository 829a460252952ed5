// The one loop that lists a folder's names on POSIX, for the search of the
// sources (by path) and for a folder held open (by its handle).
#pragma once

#include <string>
#include <vector>

namespace platform {

// Adds the names inside the folder open as `fd` that match `wildcard`
// (letter case ignored) to `names`; closes `fd`. False when the folder
// cannot be listed; no memory for the listing is a shortage like any other.
bool list_folder(int fd, const char* wildcard, std::vector<std::string>& names);

} // namespace platform
