// What steers a run, in one value handed down to everything that converts,
// packs or describes a source: where its lines go, the options that change
// which of them are printed and whether a failure ends the run, and where
// its progress shows.
#pragma once

#include "run/console.h"

class progress_title;

struct run_context {
    const console& out;
    bool quiet = false;      // -q: only failures and lines that ask for action
    bool keep_going = false; // -k: a failed source is reported and the run goes on
    progress_title* progress = nullptr; // each image handled is counted there, in a window of the program's own
};
