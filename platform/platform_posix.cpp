// POSIX implementation of the operating-system layer.
#include "platform/platform.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform {

const char path_separator[] = "/";

bool search_current_directory(const char* wildcard, std::vector<std::string>& names)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("."), closedir);
    if (!dir)
        return false;
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (fnmatch(wildcard, entry->d_name, FNM_CASEFOLD) == 0)
            names.emplace_back(entry->d_name);
    }
    return errno == 0;
}

bool current_directory(std::string& path)
{
    std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), std::free);
    if (!cwd)
        return false;
    path = cwd.get();
    return true;
}

void make_folder(const std::string& path)
{
    mkdir(path.c_str(), 0777);
}

std::FILE* open_for_reading(const char* name)
{
    std::FILE* file = std::fopen(name, "rb");
    struct stat info;
    if (file && (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode))) {
        std::fclose(file); // opening a folder succeeds here, reading it does not
        return nullptr;
    }
    return file;
}

} // namespace platform
