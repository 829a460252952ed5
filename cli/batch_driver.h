// The batch driver: converts the sources the command line names, or every
// source file of the current folder.
#pragma once

#include "cli/command_line.h"
#include "run/console.h"

#include <string>

// Runs the whole batch, its lines to `out`; the result is the process's exit
// status (0: every source converted or none found, 1: a failure, each
// reported once). With --json the failures' messages go to `errors`, so
// that `out` holds JSON lines alone. A stop ends the process as stopped.
int run_batch(const options& chosen, const console& out, const console& errors);

// The output folder of `source_name` in `folder` (an absolute path): joined
// with one separator, the source's name less its last four characters, as
// the system really names the folder.
std::string output_folder_path(const std::string& folder, const std::string& source_name);

// --help and --version: print their lines to `out`; the result is the exit status, 0.
int show_usage(const console& out);
int show_version(const console& out);
