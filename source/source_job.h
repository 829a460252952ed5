// One source of the run and the folder of its images: what converting,
// packing and describing a source all start from.
#pragma once

#include <string>

struct source_job {
    std::string source;       // the path it is opened by, and named by in its messages
    std::string folder;       // the path its image folder is made and read by
    std::string folder_shown; // the same folder as an absolute path, for the lines
};
