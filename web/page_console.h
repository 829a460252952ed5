// The page's console: lines are kept in memory for the page to show, not
// written anywhere.
#pragma once

#include "run/console.h"

#include <string>

// The console the page's runs report to; no terminal reads its lines.
const console& page_console();

// The text of the lines reported since the last call, and none kept after it.
std::string take_console_text();
