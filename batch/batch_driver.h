// The batch driver: converts every source file of the current directory.
#pragma once

// Runs the whole batch; the result is the process's exit status (0: every
// source converted or none found). Fatal conditions end the process earlier
// with status 1.
int run_batch();
