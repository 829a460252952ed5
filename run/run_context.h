// A run's settings, set once from its command line, and what the run's work
// shares as it goes: where its lines go, where its progress shows and what
// it has done so far. One of each is made by the driver and handed down to
// everything that converts, packs or describes a source.
#pragma once

#include "run/console.h"

#include <cstdint>

class progress_title;

struct run_settings {
    bool quiet = false;      // -q: only failures and lines that ask for action
    bool keep_going = false; // -k: a failed source is reported and the run goes on
    bool dry_run = false;    // -n: everything read and checked, and what would be written said, not written
};

struct run_context {
    const console& out;
    const run_settings& settings;
    progress_title* progress = nullptr; // each image handled is counted there, in a window of the program's own
    std::uint64_t images_saved = 0;     // images conversions have saved, a failed source's among them
};
