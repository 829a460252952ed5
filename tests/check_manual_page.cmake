# The manual page must render without a single warning:
#   cmake -DMAN=/usr/bin/man -DPAGE=docs/vexapage.1 -P check_manual_page.cmake
set(ENV{MANWIDTH} 80)
execute_process(COMMAND ${MAN} --warnings -E UTF-8 -l ${PAGE}
  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE failed)
if(failed OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE} does not render cleanly (status ${failed}):\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" FILES EXAMPLES "SEE ALSO")
  string(FIND "${text}" "\n${section}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no section ${section}")
  endif()
endforeach()
