# README.md, the manual page and the Windows zip's README.txt list every
# option the program's --help lists, and name none it lacks:
#   cmake -DPROGRAM=build/tests/vexapage -DSOURCE=. -P check_help_options.cmake
# The Windows program's, under Wine: -DWINE=/usr/bin/wine -DPROGRAM=vexapage.exe
#
# Each document lists the options in its own way, and must list every one
# of --help there by its full name (a help switch of Windows', anywhere):
#   README.md                     in bold in "Pointing it at sources"
#   docs/vexapage.1               as the tag (.TP) of an entry of OPTIONS
#   packaging/README-windows.txt  leading a line of "Other options:"
# An option that takes a value is listed with it ("-t N", "-oDIR",
# "--output=DIR"), one that takes none without.
#
# Anywhere in a document, an option is a word that starts like one: "--name"
# or "--name=value", "--", "-x" (short options may be joined, "-qk", and one
# that takes a value may carry it, "-oDIR"), or "/x" (Windows), in its
# literal text: README.md's and README.txt's as they are, the manual page's
# once its escapes are read, <placeholders> and italics taken for a value. A
# long option may be shortened while it stays unambiguous ("--out"), as the
# program allows. Numbers ("-1", "kill -9") are no options, nor is anything
# with a further slash (a path).

cmake_minimum_required(VERSION 3.25)

# Words of the documents that are no options of Vexapage: other programs'
# options, and the mistyped ones whose messages the documents show.
set(other_words
  --backup=numbered # GNU's numbered backups, which the kept copies follow
  -b                # ls -b, how a terminal shows a name
  -remap            # ImageMagick's, which reads palette.png
  -i                # gimp -i, GIMP in batch mode
  -xzf -C           # tar, unpacking the tarball
  --preset --build --install --prefix -DVEXAPAGE_PAGE # cmake
  --add-architecture # dpkg
  -S --wd --joblog --retry-failed --halt # GNU parallel, spreading sources over hosts
  -maxdepth -iname -print0 # find, listing them
  -l                # wc -l, counting them
  --array -j -X --format # Slurm's sbatch and sacct
  /wait             # cmd's start
  /f                # taskkill
  --verbose --pgn --PNG -png /png --pa # mistyped, in the usage errors' examples
)
# Windows also takes these for --help (platform/win32/platform.cpp); its
# --help lists the first of them, and Linux's none. A help switch that
# --help lists must be named, but anywhere.
set(windows_help_words /? /h /help -?)

get_filename_component(program_name "${PROGRAM}" NAME)
set(help_command "'${program_name} --help'")

# (Wine, rarely, gives up before the program has run: then again.)
foreach(attempt 1 2 3)
  execute_process(COMMAND ${WINE} ${PROGRAM} --help
    OUTPUT_VARIABLE help ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(status EQUAL 0 OR NOT WINE OR NOT help STREQUAL "")
    break()
  endif()
endforeach()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${help_command} ended with status ${status}:\n${errors}")
endif()
# The options of --help: each line that starts, indented, with one, its
# names parted by ", " before the column of its help, a value's name ("DIR",
# "N") after the last.
string(REPLACE "\r" "" help "${help}")
string(REGEX REPLACE "[][;]" " " help "${help}")
string(REGEX MATCHALL "\n +[-/][^\n]*" option_lines "${help}")
set(listed)        # every name, as --help spells it
set(long_names)
set(short_letters)
set(value_letters) # the short options that take a value
set(value_longs)   # the long ones
foreach(line IN LISTS option_lines)
  if(line MATCHES "^\n          ")
    continue() # a line of an option's help
  endif()
  string(STRIP "${line}" line)
  string(FIND "${line}" "  " column)
  string(SUBSTRING "${line}" 0 ${column} names)
  string(REGEX MATCH " [A-Z]+$" value "${names}")
  string(REGEX REPLACE " [A-Z]+$" "" names "${names}")
  string(REPLACE ", " ";" names "${names}")
  foreach(name IN LISTS names)
    list(APPEND listed "${name}")
    if(name MATCHES "^--[a-z]")
      list(APPEND long_names "${name}")
      if(value)
        list(APPEND value_longs "${name}")
      endif()
    elseif(name MATCHES "^-([A-Za-z])$")
      list(APPEND short_letters "${CMAKE_MATCH_1}")
      if(value)
        list(APPEND value_letters "${CMAKE_MATCH_1}")
      endif()
    elseif(NOT name MATCHES "^(--|/.+|-\\?)$")
      message(FATAL_ERROR "${help_command} lists ${name}, which this check cannot read, in\n${line}")
    endif()
  endforeach()
endforeach()
foreach(name --help --version --)
  if(NOT name IN_LIST listed)
    message(FATAL_ERROR "${help_command} lists no ${name}: this check does not read its options from\n${help}")
  endif()
endforeach()

# The options of --help that `word` names, in `named`; a shortened long
# option names none, but is one. Empty when `word` is no option at all.
function(read_option word named is_option)
  set(names)
  set(option NO)
  if(word STREQUAL "--" OR word IN_LIST listed)
    set(names "${word}")
  elseif(word MATCHES "^(--[A-Za-z0-9-]+)")
    set(name "${CMAKE_MATCH_1}")
    set(fits 0)
    foreach(long IN LISTS long_names)
      string(FIND "${long}" "${name}" at)
      if(at EQUAL 0)
        math(EXPR fits "${fits} + 1")
      endif()
    endforeach()
    if(name IN_LIST long_names)
      set(names "${name}")
    elseif(fits EQUAL 1)
      set(option YES)
    endif()
  elseif(word MATCHES "^-[A-Za-z]")
    # Joined short options, the one that takes a value last.
    string(LENGTH "${word}" length)
    set(at 1)
    while(at LESS length)
      string(SUBSTRING "${word}" ${at} 1 letter)
      if(NOT letter IN_LIST short_letters)
        set(names)
        break()
      endif()
      list(APPEND names "-${letter}")
      if(letter IN_LIST value_letters)
        break()
      endif()
      math(EXPR at "${at} + 1")
    endwhile()
  endif()
  if(names)
    set(option YES)
  endif()
  set(${named} "${names}" PARENT_SCOPE)
  set(${is_option} ${option} PARENT_SCOPE)
endfunction()

foreach(word IN LISTS other_words)
  read_option("${word}" names is_option)
  if(is_option)
    message(FATAL_ERROR "${word} is an option of ${help_command} now: "
      "take it out of other_words in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()

# The manual page's text as it reads: no comments; "\-" a dash; italics,
# its placeholders, as 0; the requests that alternate two fonts
# (.BR --png ,) with their words joined; other font changes, "\&" and "\%"
# nothing.
function(read_roff text result)
  string(REGEX REPLACE "(^|\n)\\.\\\\\"[^\n]*" "\\1" text "${text}")
  string(REGEX REPLACE "[][;]" " " text "${text}")
  string(REGEX REPLACE "\\\\fI[^\\\\\n]*\\\\f[BRP]" "0" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(text)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\.I ")
      set(line 0)
    elseif(line MATCHES "^\\.(BI|BR|IB|IR|RB|RI) (.*)")
      set(request "${CMAKE_MATCH_1}")
      string(REGEX MATCHALL "\"[^\"]*\"|[^ \"]+" parts "${CMAKE_MATCH_2}")
      set(line)
      foreach(part IN LISTS parts)
        if(request MATCHES "^I")
          set(part 0)
        endif()
        string(REPLACE "\"" "" part "${part}")
        string(APPEND line "${part}")
        string(REGEX REPLACE "^(.)(.)" "\\2\\1" request "${request}") # the other font next
      endforeach()
    endif()
    string(APPEND text "${line}\n")
  endforeach()
  string(REPLACE "\\-" "-" text "${text}")
  string(REGEX REPLACE "\\\\f[BIRP]" "" text "${text}")
  string(REGEX REPLACE "\\\\[&%]" "" text "${text}")
  string(REGEX REPLACE "\\\\\\(.." " " text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# The words of `text`, in `result`: a <placeholder> is a value, 0, within
# its word (<count>-colour); quotes, brackets, emphasis and the like part
# words.
function(words_of text result)
  string(REGEX REPLACE "<[A-Za-z][^<>\n]*>" "0" text "${text}")
  string(REGEX REPLACE "[][ \t\r`'\"(){},;|*<>!]" " " text "${text}")
  string(REGEX MATCHALL "[^ \n]+" words "${text}")
  set(${result} "${words}" PARENT_SCOPE)
endfunction()

# `word` as an option, in `result`, or empty when it does not look like one.
function(option_word word result)
  set(option)
  string(REGEX REPLACE "(..)[.:?]$" "\\1" word "${word}") # a sentence's end
  if(word STREQUAL "--" OR word MATCHES "^--?[A-Za-z?]" OR word MATCHES "^/[A-Za-z?][A-Za-z]*$")
    string(REGEX REPLACE "^(-[^-][^=]*)=.*" "\\1" option "${word}") # -DNAME=value
  endif()
  set(${result} "${option}" PARENT_SCOPE)
endfunction()

# The options of --help that `text` names, in `result`.
function(options_named text result)
  words_of("${text}" words)
  set(named)
  foreach(word IN LISTS words)
    option_word("${word}" option)
    read_option("${option}" names is_option)
    list(APPEND named ${names})
  endforeach()
  set(${result} "${named}" PARENT_SCOPE)
endfunction()

# Faults in `result` where `words`, a document's list of options, gives an
# option that takes a value none ("--threads" for "--threads N"), or one
# that takes none a value: a value is named in capitals, or stands as 0.
function(check_values document words result)
  set(faults)
  list(LENGTH words count)
  set(at 0)
  while(at LESS count)
    list(GET words ${at} word)
    math(EXPR at "${at} + 1")
    set(next)
    if(at LESS count)
      list(GET words ${at} next)
    endif()
    option_word("${word}" option)
    read_option("${option}" names is_option)
    if(NOT names)
      continue()
    endif()
    list(GET names -1 last)
    list(LENGTH names letters)
    string(LENGTH "${option}" length)
    math(EXPR bare_length "${letters} + 1")
    string(SUBSTRING "${last}" 1 -1 letter)
    set(wants_value NO)
    if(last IN_LIST value_longs AND NOT option MATCHES "=")
      set(wants_value YES)
    elseif(letter IN_LIST value_letters AND length EQUAL bare_length) # not "-oDIR"
      set(wants_value YES)
    endif()
    set(gets_value NO)
    if(next MATCHES "^([A-Z]+|0)[.:]?$")
      set(gets_value YES)
    endif()
    if(wants_value AND NOT gets_value)
      list(APPEND faults "${document} lists ${option} without the value it takes")
    elseif(gets_value AND NOT wants_value AND NOT option MATCHES "=")
      list(APPEND faults "${document} lists ${option} with a value (${next}), and it takes none")
    endif()
  endwhile()
  set(${result} "${faults}" PARENT_SCOPE)
endfunction()

# `text` from the line `start` to the first `end` after it; empty if either is missing.
function(part_of text start end result)
  set(part)
  string(FIND "${text}" "${start}" at)
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${text}" ${at} -1 part)
    string(LENGTH "${start}" length)
    string(SUBSTRING "${part}" ${length} -1 part)
    string(FIND "${part}" "${end}" at)
    if(at GREATER_EQUAL 0)
      string(SUBSTRING "${part}" 0 ${at} part)
    endif()
  endif()
  set(${result} "${part}" PARENT_SCOPE)
endfunction()

set(faults)
set(other_words_used)
set(unknown_words NO)
foreach(document README.md docs/vexapage.1 packaging/README-windows.txt)
  file(READ ${SOURCE}/${document} text)
  if(document MATCHES "\\.1$")
    read_roff("${text}" text)
    part_of("${text}" "\n.SH OPTIONS" "\n.SH " options)
    string(REGEX MATCHALL "\n\\.TP\n[^\n]*" list "${options}")
    set(where "its options are the tags of OPTIONS")
  elseif(document MATCHES "\\.md$")
    part_of("${text}" "\n## Pointing it at sources\n" "\n## " section)
    string(REGEX MATCHALL "\\*\\*[^*]+\\*\\*" list "${section}")
    set(where "its options are in bold in \"Pointing it at sources\"")
  else()
    # The words each line begins with while they are options or values' names.
    part_of("${text}" "\nOther options:\n" "\n\n" options)
    string(REGEX REPLACE "[][;]" " " options "${options}")
    string(REPLACE "\n" ";" lines "${options}")
    set(list)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^ *[-/]")
        continue()
      endif()
      words_of("${line}" words)
      foreach(word IN LISTS words)
        option_word("${word}" option)
        if(NOT option AND NOT word MATCHES "^[A-Z]+$")
          break()
        endif()
        string(APPEND list " ${word}")
      endforeach()
    endforeach()
    set(where "its options lead the lines of \"Other options:\"")
  endif()
  if(list STREQUAL "")
    list(APPEND faults "${document} lists no options (${where})")
  endif()
  options_named("${list}" in_list)
  words_of("${list}" list_words)
  check_values(${document} "${list_words}" value_faults)
  list(APPEND faults ${value_faults})
  options_named("${text}" anywhere)

  foreach(name IN LISTS listed)
    if(name MATCHES "^/" OR name IN_LIST windows_help_words)
      if(NOT name IN_LIST anywhere)
        list(APPEND faults "${document} does not name ${name}, which ${help_command} lists")
      endif()
    elseif(NOT name IN_LIST in_list)
      list(APPEND faults "${document} does not list ${name}, which ${help_command} lists (${where})")
    endif()
  endforeach()

  words_of("${text}" words)
  foreach(word IN LISTS words)
    option_word("${word}" option)
    if(NOT option)
      continue()
    endif()
    read_option("${option}" names is_option)
    if(is_option OR option IN_LIST windows_help_words)
      continue()
    elseif(option IN_LIST other_words)
      list(APPEND other_words_used "${option}")
    else()
      list(APPEND faults "${document} names ${option}, which ${help_command} does not list")
      set(unknown_words YES)
    endif()
  endforeach()
endforeach()
foreach(word IN LISTS other_words)
  if(NOT word IN_LIST other_words_used)
    list(APPEND faults "no document names ${word} any more: take it out of other_words in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()

if(faults)
  list(REMOVE_DUPLICATES faults)
  list(JOIN faults "\n  " faults)
  set(hint)
  if(unknown_words)
    set(hint "(Another program's option, or a word that only looks like an option, goes into other_words in "
      "${CMAKE_CURRENT_LIST_FILE}.)")
  endif()
  message(FATAL_ERROR "The documents and ${help_command} disagree:\n  ${faults}\n" ${hint})
endif()
