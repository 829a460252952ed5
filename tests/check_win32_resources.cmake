# Checks the resources embedded in vexapage.exe, read back from the file:
#   cmake -DWINDRES=... -DEXE=... -DVERSION=1.0 -P check_win32_resources.cmake
# Windows honours what the manifest says (no virtualisation, UTF-8 names,
# long paths) only if it is there, and Wine cannot show the virtualisation.
# Explorer shows the icon group's images; each entry of the group starts
# with its width and height, a byte each, 0 meaning 256.
execute_process(COMMAND ${WINDRES} --input ${EXE} --input-format coff --output-format rc
  OUTPUT_VARIABLE resources RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${WINDRES} could not read the resources of ${EXE}")
endif()
# The manifest comes back as quoted rc strings, its quotes doubled.
string(REPLACE "\"\"" "\"" resources "${resources}")
set(expected
  "1 24 /* RT_MANIFEST */"
  "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
  ">UTF-8</activeCodePage>"
  ">true</longPathAware>"
  "{e2011457-1546-43c5-a5fe-008deee3d3f0}"  # Vista
  "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"  # 7
  "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"  # 8
  "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"  # 8.1
  "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"  # 10 and 11
  "1 14 /* RT_GROUP_ICON */"
  "Has 4 elements."
  [["\000\000\000\000", 1, 32,]]  # 256 x 256, 32 bits per pixel
  [["\060\060\000\000", 1, 32,]]  # 48
  [["\040\040\000\000", 1, 32,]]  # 32
  [["\020\020\000\000", 1, 32,]]  # 16
  "VERSIONINFO"
  "VALUE \"FileVersion\", \"${VERSION}\""
  "VALUE \"ProductVersion\", \"${VERSION}\""
  "VALUE \"ProductName\", \"Vexapage\""
  "VALUE \"FileDescription\", \""
  "VALUE \"OriginalFilename\", \"vexapage.exe\""
  "VALUE \"LegalCopyright\", \"Copyright (c) 2026 the Vexapage developers\"")
set(missing "")
foreach(text IN LISTS expected)
  string(FIND "${resources}" "${text}" at)
  if(at EQUAL -1)
    string(APPEND missing "\n  ${text}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${EXE} lacks:${missing}")
endif()
message(STATUS "${EXE}: manifest, icon and version information present")
