// The batch driver: converts every source file of the current directory.
#pragma once

#include <string>

// Runs the whole batch; the result is the process's exit status (0: every
// source converted or none found). Fatal conditions end the process earlier
// with status 1, an interrupt ends it as interrupted.
int run_batch();

// The output folder of `source_name` in `current_directory`: joined with one
// separator, the source's name less its last four characters, as the system
// really names the folder.
std::string output_folder_path(const std::string& current_directory, const std::string& source_name);

// --help and --version: print their lines; the result is the exit status, 0.
int show_usage();
int show_version();
