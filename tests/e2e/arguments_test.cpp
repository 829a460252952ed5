// The words the program understands: paths, the output folder, help,
// version and the options it refuses.
#include "format/tga.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <ostream>
#include <set>

namespace e2e {

namespace {

// What the command line names is what is converted, wherever the run starts.
struct argument_case {
    // Used as the GoogleTest parameter name, so it may hold letters, digits and underscores only,
    // and no two rows may share one.
    std::string title;
    std::vector<entry> entries;         // names may start with folders: "levels/a.tr2"
    // An empty string starts the run in the temporary folder itself. A folder named here is made
    // even when no entry lies in it, and only its own path is added to the expected tree, not the
    // folders above it.
    std::string start_in;               // the current folder, below the temporary one
    std::vector<std::string> arguments; // "{dir}" stands for the temporary folder
    // The placeholder "{banner}" counts only as a whole element, since it stands for several
    // lines; each other element is one line and may hold "{dir}".
    std::vector<std::string> output;    // standard output; "{banner}" stands for the banner's lines
    // Compared as written: unlike the output lines, these get no placeholder replaced.
    std::vector<std::string> errors;    // standard error
    // In the rows below, 0 is a run without a failure, 1 goes with an "Unable to ..." line on
    // standard output, and 2 with refused words, which leave standard output empty and speak on
    // standard error.
    int status;
    // Folders count as paths too: a row whose run makes "out" must list "out" beside the images
    // below it. The entries, the folders above them and start_in are added by the test and need
    // not be repeated here.
    std::vector<std::string> created;   // every path the run must add, and nothing else
    // The key has no extension and the value is an entry's name as the row spells it: {"out/a",
    // "levels/a.tr2"} says that the images in out/a come from levels/a.tr2. The defaults from here
    // on let a row stop after its created paths.
    std::map<std::string, std::string> made_from = {}; // image folder -> its source, where not named alike
    platforms where = platforms::both;
    bool first_line_only = false;       // help: its first line stands for the text
    // Lines are then compared sorted, so a row that sets this gives up checking their order.
    bool any_order = false;             // wildcards expanded by the system, in its order
    output_to streams = output_to::pipe; // where standard output and error go
    std::vector<std::string> environment = {}; // "LC_ALL=C": set for the run, through env
};

// GoogleTest finds this by the type of its argument and prints the title in its messages; without
// it a failing row would be shown as raw bytes.
void PrintTo(const argument_case& c, std::ostream* out) { *out << c.title; }

// Only the placeholder is put in front here; the test replaces it with the banner's lines when it
// builds the expected output.
std::vector<std::string> with_banner(const std::vector<std::string>& tail)
{
    return std::vector<std::string>{"{banner}"} + tail;
}

// One line in a vector, so that rows can join it to the saving lines with +. The failed sources
// are part of the source count: one image from the first source, none from a cut one and two from
// the third is summary(3, 3, 1). Rows that name no path, or stop at a failure, leave it out.
std::vector<std::string> summary(int images, int sources, int failed = 0)
{
    return {saved_summary(images, sources, failed)};
}

// The two lines of standard error for a word the program will not take. The rows using it expect
// status 2, nothing on standard output and no new path, even where a.tr2 stands beside the refused
// word.
std::vector<std::string> refused(const std::string& message)
{
    return {message, "Try 'vexapage --help' for more information."};
}

// Words as a test's name: letters and digits kept, the rest "_".
std::string test_name(const std::vector<std::string>& words)
{
    // GoogleTest takes no dots, dashes or slashes in a parameter name. The words "a.tr2" and
    // "--foo" become "_a_tr2___foo": one underscore before each word, then one for each character
    // replaced.
    std::string name;
    for (const std::string& word : words) {
        name += '_';
        // Letter case is kept, so "/help" and "/HELP" stay two names, and '?' gets a letter of its
        // own so that "-?" reads "__Q" and not a bare run of underscores. The cast matters because
        // isalnum is undefined for a negative char.
        for (const char c : word)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : (c == '?' ? 'Q' : '_');
    }
    return name;
}

std::vector<argument_case> argument_cases()
{
    const std::string one = source(1, 70), two = source(2, 71), other = source(1, 72);
    const std::string usage = "Usage: vexapage [OPTION]... [PATH]...";
    const auto unknown = [](const std::string& word) { return refused("vexapage: unknown option '" + word + "'"); };
    std::vector<argument_case> table = {
        {"no_arguments", {{"a.tr2", one}, {"sub/b.tr2", two}}, "", {}, with_banner(saving("a", 0, 1)), {}, 0, images("a", 1)},
        {"full_path_from_another_folder", {{"src/a.tr2", one}, {"src/b.tr2", two}, {"elsewhere/c.tr2", other}}, "elsewhere",
         {"{dir}/src/a.tr2"}, with_banner(saving("src/a", 0, 1) + summary(1, 1)), {}, 0, images("src/a", 1)},
        {"a_folder", {{"levels/b.tr2", two}, {"levels/a.tr2", one}, {"c.tr2", other}}, "", {"levels"},
         with_banner(saving("levels/a", 0, 1) + saving("levels/b", 0, 2) + summary(3, 2)), {}, 0, images("levels/a", 1) + images("levels/b", 2)},
        {"two_folders_in_the_order_given", {{"one/a.tr2", one}, {"two/a.tr2", two}}, "", {"two", "one"},
         with_banner(saving("two/a", 0, 2) + saving("one/a", 0, 1) + summary(3, 2)), {}, 0, images("two/a", 2) + images("one/a", 1)},
        {"a_file_and_its_folder_convert_once", {{"levels/a.tr2", one}}, "", {"levels/a.tr2", "levels"},
         with_banner(saving("levels/a", 0, 1) + summary(1, 1)), {}, 0, images("levels/a", 1)},
        {"output_folder_made", {{"levels/a.tr2", one}}, "", {"-o", "out", "levels/a.tr2"},
         with_banner(saving("out/a", 0, 1) + summary(1, 1)), {}, 0, std::vector<std::string>{"out"} + images("out/a", 1), {{"out/a", "levels/a.tr2"}}},
        {"output_folder_existing", {{"levels/a.tr2", one}, {"out", folder_entry}}, "", {"levels", "--output", "out"},
         with_banner(saving("out/a", 0, 1) + summary(1, 1)), {}, 0, images("out/a", 1), {{"out/a", "levels/a.tr2"}}},
        {"output_folder_with_equals", {{"levels/a.tr2", one}}, "levels", {"--output={dir}/out", "a.tr2"},
         with_banner(saving("out/a", 0, 1) + summary(1, 1)), {}, 0, std::vector<std::string>{"out"} + images("out/a", 1), {{"out/a", "levels/a.tr2"}}},
        {"output_folder_is_a_file", {{"levels/a.tr2", one}, {"out", "not a folder"}}, "", {"-o", "out", "levels"},
         with_banner({"Unable to create out"}), {}, 1, {}},
        {"output_folder_is_not_made_for_packing", {{"levels/a.tr2", one}}, "", {"--pack", "-o", "out", "levels"},
         pack_banner + std::vector<std::string>{"Unable to pack into out: no such folder (a conversion with -o out makes it)"}, {}, 1, {}},
        {"output_folder_in_a_missing_folder", {{"levels/a.tr2", one}}, "", {"-o", "no/out", "levels"},
         with_banner({"Unable to create no/out"}), {}, 1, {}},
        {"same_names_into_one_output_folder", {{"one/a.tr2", one}, {"two/a.tr2", two}}, "", {"-o", "out", "one", "two"},
         with_banner(saving("out/a", 0, 1) + std::vector<std::string>{"Unable to create {dir}/out/a"}), {}, 1,
         std::vector<std::string>{"out"} + images("out/a", 1), {{"out/a", "one/a.tr2"}}},
        {"file_not_named_as_a_source", {{"a.tr2", one}, {"notes.txt", other}}, "", {"a.tr2", "notes.txt"},
         with_banner({"Unable to convert notes.txt: its name does not end in .tr2"}), {}, 1, {}},
        {"missing_path", {{"a.tr2", one}}, "", {"a.tr2", "gone.tr2"}, with_banner({"Unable to open gone.tr2"}), {}, 1, {}},
        {"name_starting_with_a_dash_after_the_end_of_options", {{"-x.tr2", one}}, "", {"--", "-x.tr2"},
         with_banner(saving("-x", 0, 1) + summary(1, 1)), {}, 0, images("-x", 1)},
        {"help_after_the_end_of_options_is_a_path", {{"a.tr2", one}}, "", {"--", "--help"}, with_banner({"Unable to open --help"}), {}, 1, {}},
        {"help_after_a_path", {{"a.tr2", one}}, "", {"a.tr2", "--help"}, {usage}, {}, 0, {}, {}, platforms::both, true},
        {"help_beside_an_unknown_option", {{"a.tr2", one}}, "", {"--frobnicate", "-h"}, {usage}, {}, 0, {}, {}, platforms::both, true},
        {"version_after_a_path", {{"a.tr2", one}}, "", {"a.tr2", "--version"}, {"Vexapage V1.0"}, {}, 0, {}, {}, platforms::both, true},
        {"short_version_after_a_path", {{"a.tr2", one}}, "", {"a.tr2", "-V"}, {"Vexapage V1.0"}, {}, 0, {}, {}, platforms::both, true},
        {"short_version_beside_an_unknown_option", {{"a.tr2", one}}, "", {"-V", "--frobnicate"}, {"Vexapage V1.0"}, {}, 0, {}, {},
         platforms::both, true},
        {"short_version_among_short_options", {{"a.tr2", one}}, "", {"-qV"}, {"Vexapage V1.0"}, {}, 0, {}, {}, platforms::both, true},
        {"output_without_its_folder", {{"a.tr2", one}}, "", {"-o"}, {}, refused("vexapage: option '-o' needs a value"), 2, {}},
        {"output_folder_empty", {{"a.tr2", one}}, "", {"-o", "", "a.tr2"}, {}, refused("vexapage: option '-o' needs a value"), 2, {}},
        {"long_output_folder_empty", {{"a.tr2", one}}, "", {"--output=", "a.tr2"}, {}, refused("vexapage: option '--output' needs a value"), 2, {}},
        {"long_output_without_its_folder", {{"a.tr2", one}}, "", {"a.tr2", "--output"}, {}, refused("vexapage: option '--output' needs a value"), 2, {}},
        {"windows_help_switch", {{"a.tr2", one}}, "", {"/?"}, {usage}, {}, 0, {}, {}, platforms::windows_only, true},
        {"slash_words_are_paths", {{"a.tr2", one}}, "", {"/h"}, with_banner({"Unable to open /h"}), {}, 1, {}, {}, platforms::linux_only},
        {"wildcard_expanded", {{"a.tr2", one}, {"b.TR2", two}, {"c.txt", other}}, "", {"*.tr2"},
         with_banner(saving("a", 0, 1) + saving("b", 0, 2) + summary(3, 2)), {}, 0, images("a", 1) + images("b", 2), {}, platforms::windows_only, false, true},
        {"wildcard_in_a_folder_expanded", {{"levels/a.tr2", one}, {"b.tr2", two}}, "", {"levels/*.TR2"},
         with_banner(saving("levels/a", 0, 1) + summary(1, 1)), {}, 0, images("levels/a", 1), {}, platforms::windows_only},
        {"wildcard_matching_nothing", {{"a.tr2", one}}, "", {"zz*.tr2"}, with_banner({"Unable to open zz*.tr2"}), {}, 1, {}, {}, platforms::windows_only},
    };
    // What a run given paths says of what it found, and what -q and -k change.
    const std::string cut = two.substr(0, source_writer::pages_offset + 1000);
    const std::string cut_after_two = source(3, 73).substr(0, source_writer::pages_offset + 2 * source_writer::page_size + 1000);
    const std::vector<argument_case> outcomes = {
        {"nothing_found_in_an_empty_folder", {{"a.tr2", one}, {"empty", folder_entry}}, "", {"empty"},
         with_banner({"No .tr2 source files in {dir}/empty"}), {}, 0, {}},
        {"nothing_found_in_a_folder_of_images", {{"a.tr2", one}, {"a/img000.bmp", "BM"}}, "", {"a"},
         with_banner({"No .tr2 source files in {dir}/a"}), {}, 0, {}},
        {"nothing_found_in_one_of_two_folders", {{"one/a.tr2", one}, {"empty", folder_entry}}, "", {"empty", "one"},
         with_banner(std::vector<std::string>{"No .tr2 source files in {dir}/empty"} + saving("one/a", 0, 1) + summary(1, 1)),
         {}, 0, images("one/a", 1)},
        {"nothing_found_without_a_path", {{"empty", folder_entry}}, "empty", {}, with_banner({}), {}, 0, {}},
        {"each_paths_lines_where_it_was_given", {{"one/a.tr2", one}, {"empty", folder_entry}}, "", {"one", "empty"},
         with_banner(saving("one/a", 0, 1) + std::vector<std::string>{"No .tr2 source files in {dir}/empty"} + summary(1, 1)),
         {}, 0, images("one/a", 1)},
        {"quiet", {{"a.tr2", two}}, "", {"-q", "a.tr2"}, {}, {}, 0, images("a", 2)},
        {"quiet_still_reports_a_failure", {{"a.tr2", one}}, "", {"--quiet", "a.tr2", "gone.tr2"}, {"Unable to open gone.tr2"}, {}, 1, {}},
        {"keep_going_past_a_cut_source", {{"s/a.tr2", one}, {"s/b.tr2", cut}, {"s/c.tr2", two}}, "", {"-k", "s"},
         with_banner(saving("s/a", 0, 1) + std::vector<std::string>{"Unable to read s/b.tr2"} + saving("s/c", 0, 2) + summary(3, 3, 1)),
         {}, 1, images("s/a", 1) + std::vector<std::string>{"s/b"} + images("s/c", 2)},
        {"keep_going_past_a_missing_folder_clash", {{"one/a.tr2", one}, {"two/a.tr2", two}, {"three/b.tr2", one}}, "",
         {"--keep-going", "-o", "out", "one", "two", "three"},
         with_banner(saving("out/a", 0, 1) + std::vector<std::string>{"Unable to create {dir}/out/a"} + saving("out/b", 0, 1) + summary(2, 3, 1)),
         {}, 1, std::vector<std::string>{"out"} + images("out/a", 1) + images("out/b", 1), {{"out/a", "one/a.tr2"}, {"out/b", "three/b.tr2"}}},
        // The images a failed source wrote stay, and are counted.
        {"keep_going_counts_the_images_of_a_cut_source", {{"s/a.tr2", cut_after_two}, {"s/b.tr2", one}}, "", {"-k", "s"},
         with_banner(saving("s/a", 0, 2) + std::vector<std::string>{"Unable to read s/a.tr2"} + saving("s/b", 0, 1) + summary(3, 2, 1)),
         {}, 1, images("s/a", 2) + images("s/b", 1)},
        {"stops_at_a_cut_source_without_keep_going", {{"s/a.tr2", one}, {"s/b.tr2", cut}, {"s/c.tr2", two}}, "", {"s"},
         with_banner(saving("s/a", 0, 1) + std::vector<std::string>{"Unable to read s/b.tr2"}), {}, 1,
         images("s/a", 1) + std::vector<std::string>{"s/b"}},
    };
    table.insert(table.end(), outcomes.begin(), outcomes.end());
    // One format named twice, once abbreviated, is that format.
    table.push_back({"same_format_twice", {{"a.tr2", one}}, "", {"--tga", "a.tr2", "--tg"},
                     banner_of(&tga_format) + std::vector<std::string>{"Saving : {dir}/a/img000.tga", saved_summary(1, 1)}, {},
                     0, {"a", "a/img000.tga"}});
    // -o's folder is made once the sources are found, so one named like a
    // source is never taken for one.
    table.push_back({"output_folder_named_like_a_source", {{"a.tr2", one}}, "", {"-o", "new.tr2"},
                     with_banner(saving("new.tr2/a", 0, 1)), {}, 0, std::vector<std::string>{"new.tr2"} + images("new.tr2/a", 1),
                     {{"new.tr2/a", "a.tr2"}}});
    table.push_back({"output_folder_glued_to_the_option", {{"a.tr2", one}}, "", {"-odd.tr2", "a.tr2"},
                     with_banner(saving("dd.tr2/a", 0, 1) + summary(1, 1)), {}, 0,
                     std::vector<std::string>{"dd.tr2"} + images("dd.tr2/a", 1), {{"dd.tr2/a", "a.tr2"}}});
    // Every one of these is refused, whatever else stands beside it.
    // Two edits from an option, or under three letters, is too far to guess.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"-v"}, {"--verbose"}, {"--foo"}, {"a.tr2", "--foo"}, {"--foo=1", "a.tr2"}, {"--pgnn"}, {"--PA"}, {"--=x"}})
        table.push_back({"unknown_option" + test_name(words), {{"a.tr2", one}}, "", words, {},
                         unknown(words[0] == "a.tr2" ? words[1] : words[0]), 2, {}});
    // A long option in another letter case, or one edit from a single one
    // (a letter put in, left out, changed, or two swapped), is named.
    const struct {
        std::vector<std::string> words;
        std::string meant;
        platforms where;
    } near_misses[] = {
        {{"--HELP"}, "--help", platforms::both},
        {{"--PNG"}, "--png", platforms::both},
        {{"a.tr2", "--Pack"}, "--pack", platforms::both},
        {{"--pgn"}, "--png", platforms::both},
        {{"--packk"}, "--pack", platforms::both},
        {{"--pak", "a.tr2"}, "--pack", platforms::both},
        {{"--tgx"}, "--tga", platforms::both},
        {{"--verison"}, "--version", platforms::both},
        {{"--Thread=2"}, "--threads", platforms::both},
        // Windows: a slash word naming no file or folder, in any letter case.
        {{"/png"}, "--png", platforms::windows_only},
        {{"a.tr2", "/PACK"}, "--pack", platforms::windows_only},
    };
    for (const auto& n : near_misses) {
        const std::string& word = n.words[0] == "a.tr2" ? n.words[1] : n.words[0];
        table.push_back({"unknown_option" + test_name(n.words), {{"a.tr2", one}}, "", n.words, {},
                         refused("vexapage: unknown option '" + word + "' (did you mean '" + n.meant + "'?)"), 2, {}, {},
                         n.where});
    }
    table.push_back({"unknown_option" + test_name({"-?"}), {{"a.tr2", one}}, "", {"-?"}, {}, unknown("-?"), 2, {}, {}, platforms::linux_only});
    // Windows users' own ways of asking for help.
    for (const char* word : {"/h", "/help", "/HELP", "-?"})
        table.push_back({"windows_help" + test_name({word}), {{"a.tr2", one}}, "", {word}, {usage}, {}, 0, {}, {},
                         platforms::windows_only, true});
    // Each message says what is wrong with the word.
    const struct {
        const char* name;
        std::vector<std::string> words;
        std::string message;
    } refusals[] = {
        {"value_for_an_option_without_one", {"--pack=1"}, "vexapage: option '--pack' takes no value"},
        {"value_for_an_abbreviated_option", {"--pn=yes", "a.tr2"}, "vexapage: option '--png' takes no value"},
        {"abbreviation_of_two_options", {"--t"}, "vexapage: option '--t' is ambiguous: --threads, --tga"},
        {"abbreviation_of_three_options", {"a.tr2", "--pa"}, "vexapage: option '--pa' is ambiguous: --pack, --palette, --pages"},
        {"ambiguous_abbreviation_given_a_value", {"--pa=1"}, "vexapage: option '--pa' is ambiguous: --pack, --palette, --pages"},
        {"long_name_with_one_dash", {"-png"}, "vexapage: unknown option '-png' (did you mean '--png'?)"},
        {"long_name_with_one_dash_pack", {"a.tr2", "-pack"}, "vexapage: unknown option '-pack' (did you mean '--pack'?)"},
        {"long_name_with_one_dash_help", {"-help"}, "vexapage: unknown option '-help' (did you mean '--help'?)"},
        {"long_name_with_one_dash_output", {"-output", "out"}, "vexapage: unknown option '-output' (did you mean '--output'?)"},
        {"thread_count_missing", {"a.tr2", "-t"}, "vexapage: invalid thread count ''"},
        {"thread_count_empty", {"--threads=", "a.tr2"}, "vexapage: invalid thread count ''"},
        {"thread_count_negative", {"--threads", "-1"}, "vexapage: invalid thread count '-1'"},
        {"thread_count_not_a_number", {"-t", "2x"}, "vexapage: invalid thread count '2x'"},
        {"thread_count_too_large", {"-t257"}, "vexapage: invalid thread count '257'"},
        {"json_without_info", {"--json"}, "vexapage: option '--json' needs --info"},
        {"dither_without_pack", {"--dither", "a.tr2"}, "vexapage: option '--dither' needs --pack"},
        // Pages become one format: the later option is named first, as the help names both.
        {"two_formats", {"--png", "--tga"}, "vexapage: option '--tga' does not go with --png"},
        {"two_formats_abbreviated_around_a_path", {"--tg", "a.tr2", "--pn"}, "vexapage: option '--png' does not go with --tga"},
        // The smallest files are a conversion's, of a format that has them.
        {"best_without_png", {"--best", "a.tr2"}, "vexapage: option '--best' needs --png"},
        {"best_with_tga", {"--tga", "--best"}, "vexapage: option '--best' does not go with --tga"},
        {"best_with_pack", {"--png", "--pack", "--best"}, "vexapage: option '--best' does not go with --pack"},
        {"best_with_info", {"--b", "--info", "--png"}, "vexapage: option '--best' does not go with --info"},
    };
    for (const auto& r : refusals)
        table.push_back({r.name, {{"a.tr2", one}}, "", r.words, {}, refused(r.message), 2, {}});
    // On a terminal a name shows each control character (C0, DEL, and C1 in
    // UTF-8) as a backslash and three octal digits, so that none can recolour
    // the terminal or start a line of its own; the rest of it, backslashes
    // and other UTF-8 too, as it is. Into a pipe every byte stays, for
    // scripts to read the exact path. (Windows names hold no C0 controls.)
    const std::string odd = "a\\caf\u00e9\033[31m\nb\x7f\u009b";
    const std::string odd_shown = "a\\caf\u00e9" R"(\033[31m\012b\177\302\233)";
    const auto linux_row = [](argument_case c, output_to streams) {
        c.where = platforms::linux_only;
        c.streams = streams;
        return c;
    };
    const std::string flat = make_source(palette{}, {page(source_writer::page_size, 0)});
    table.push_back(linux_row({"name_escaped_on_a_terminal", {{odd + ".tr2", one}}, "", {odd + ".tr2"},
                               with_banner({"Saving : {dir}/" + odd_shown + "/img000.bmp", saved_summary(1, 1)}), {}, 0,
                               images(odd, 1)}, output_to::terminal));
    // Escaped, a long name's line outgrows the line kept on the stack.
    std::string tabs_shown;
    for (int i = 0; i < 250; ++i)
        tabs_shown += R"(\011)";
    table.push_back(linux_row({"long_name_escaped_on_a_terminal", {{std::string(250, '\t') + ".tr2", one}}, "", {},
                               with_banner({"Saving : {dir}/" + tabs_shown + "/img000.bmp"}), {}, 0,
                               images(std::string(250, '\t'), 1)}, output_to::terminal));
    table.push_back(linux_row({"name_kept_whole_in_a_pipe", {{odd + ".tr2", one}}, "", {odd + ".tr2"},
                               with_banner({"Saving : {dir}/a\\caf\u00e9\033[31m", "b\x7f\u009b/img000.bmp", saved_summary(1, 1)}), {}, 0,
                               images(odd, 1)}, output_to::pipe));
    // Outside a UTF-8 locale only our own text changes: a name keeps its "×".
    // (Windows reads no locale; Wine itself reads the words in the locale's
    // character set, so under "C" the name would be lost before the program.)
    const std::string times = "2\u00d72";
    for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"})
        table.push_back(linux_row({std::string("name_kept_whole_with_") + (std::strlen(locale) == 8 ? "c" : "utf_8") + "_locale",
                                   {{times + ".tr2", one}}, "", {times + ".tr2"},
                                   with_banner({"Saving : {dir}/" + times + "/img000.bmp", saved_summary(1, 1)}), {}, 0,
                                   images(times, 1), {}, platforms::linux_only, false, false, output_to::pipe, {locale}},
                                  output_to::pipe));
    // A raw 0x9B (an 8-bit terminal's control sequence introducer), bytes
    // that are not UTF-8, and U+202E, which would show "gpj.exe" as
    // "exe.jpg": escaped on a terminal in either locale, as `ls -b` does, while
    // the rest of UTF-8 shows as it is where the locale is UTF-8. A pipe keeps
    // every byte in both. (A Windows name is UTF-16, and so never other than
    // UTF-8 here.)
    const std::vector<std::string> unsafe = {"a\x9b", "b\xff\xfe", "c\u202egpj.exe", "\u041c\u043e\u0434\u044b"};
    const std::vector<std::string> unsafe_utf8_shown = {R"(a\233)", R"(b\377\376)", R"(c\342\200\256gpj.exe)",
                                                        "\u041c\u043e\u0434\u044b"};
    const std::vector<std::string> unsafe_ascii_shown = {R"(a\233)", R"(b\377\376)", R"(c\342\200\256gpj.exe)",
                                                         R"(\320\234\320\276\320\264\321\213)"};
    const struct {
        const char* title;
        const char* locale;
        output_to streams;
        const std::vector<std::string>& shown;
    } unsafe_runs[] = {
        {"unsafe_names_escaped_on_a_utf_8_terminal", "LC_ALL=C.UTF-8", output_to::terminal, unsafe_utf8_shown},
        {"unsafe_names_escaped_on_a_c_terminal", "LC_ALL=C", output_to::terminal, unsafe_ascii_shown},
        {"unsafe_names_kept_whole_in_a_utf_8_pipe", "LC_ALL=C.UTF-8", output_to::pipe, unsafe},
        {"unsafe_names_kept_whole_in_a_c_pipe", "LC_ALL=C", output_to::pipe, unsafe},
    };
    for (const auto& run : unsafe_runs) {
        argument_case c{run.title, {}, "", {}, {"{banner}"}, {}, 0, {}};
        for (std::size_t i = 0; i < unsafe.size(); ++i) {
            c.entries.push_back({unsafe[i] + ".tr2", one});
            c.arguments.push_back(unsafe[i] + ".tr2");
            c.output.push_back("Saving : {dir}/" + run.shown[i] + "/img000.bmp");
            c.created = c.created + images(unsafe[i], 1);
        }
        c.output.push_back(saved_summary(4, 4));
        c.environment = {run.locale};
        table.push_back(linux_row(c, run.streams));
    }
    table.push_back(linux_row({"info_name_escaped_on_a_terminal", {{odd + ".tr2", flat}}, "", {"--info", odd + ".tr2"},
                               info_banner + std::vector<std::string>{"Source : " + odd_shown + ".tr2", "Pages : 1",
                                   "Palette : 1 distinct colours, 255 duplicate entries, 0 levels above 63",
                                   "Indices used : 1 of 256", "Bytes after the last page : 0"}, {}, 0, {}}, output_to::terminal));
    table.push_back(linux_row({"usage_error_escaped_on_a_terminal", {{"a.tr2", one}}, "", {"--" + odd}, {},
                               refused("vexapage: unknown option '--" + odd_shown + "'"), 2, {}}, output_to::terminal));
    return table;
}

// Holds no state: the folder, the options and the result are local to the test, so rows can run
// alone or in any order.
class CommandLine : public ::testing::TestWithParam<argument_case> {};

// Lays out the row's entries, runs the program once, then compares the lines, the status, the
// whole tree and at last the images. The checks do not stop the test, so one failing run shows all
// that differs.
TEST_P(CommandLine, ConvertsWhatItIsPointedAt)
{
    const argument_case& c = GetParam();
    // Rows for the other platform stay in the table and are reported as skipped, before anything
    // is made on disk.
    if (!applies_here(c.where))
        GTEST_SKIP() << "not on this platform";
    TempFolder dir;
    make_entries(dir.path(), c.entries);
    // An empty start_in names the temporary folder again, and a folder that already exists is no
    // error here, so the call suits rows with and without one.
    fs::create_directories(dir.path() / c.start_in);
    run_options options;
    options.output = c.streams;
    // Going through env sets the variable for the program alone and leaves the test's own
    // environment as it was.
    if (!c.environment.empty())
        options.wrapper = std::vector<std::string>{"env"} + c.environment;
    // "-q" and "/png" are passed untouched, while "--output={dir}/out" goes through shown() for
    // its placeholder. An empty word, as in the row with -o and "", is fine too: word[0] then
    // reads the terminating null, which is neither a slash nor a dash.
    for (const std::string& word : c.arguments) // in the platform's own spelling, but for options
        options.arguments.push_back(word.find("{dir}") == std::string::npos && (word[0] == '/' || word[0] == '-') ? word : shown(word, dir.path()));
    const run_result result = run_in(dir.path() / c.start_in, options);

    std::vector<std::string> output;
    // The inner loop runs over the banner's lines for the placeholder and over a single line
    // otherwise; the vector picked by the conditional lives until that loop ends.
    for (const std::string& line : c.output)
        for (const std::string& expanded : line == "{banner}" ? banner : std::vector<std::string>{shown(line, dir.path())})
            output.push_back(expanded);
    std::vector<std::string> lines = result.lines;
    // The minimum keeps an empty output empty: a plain resize to 1 would add an empty line the
    // program never wrote.
    if (c.first_line_only)
        lines.resize(std::min<std::size_t>(lines.size(), 1));
    // Both sides are sorted whole, banner and summary included, so what remains checked is that
    // the same lines appear equally often.
    if (c.any_order)
        std::sort(lines.begin(), lines.end()), std::sort(output.begin(), output.end());
    EXPECT_EQ(lines, output);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.status, c.status);

    // The tree: the entries, the folders holding them, and what the run made.
    std::set<std::string> expected(c.created.begin(), c.created.end());
    // A copy, because the entries added from made_from exist only for checking images; the
    // expected tree is built from the row's own entries.
    std::vector<entry> sources = c.entries;
    // Climbs from the entry to its outermost folder: "levels/a.tr2" adds itself and then "levels",
    // whose parent is empty and ends the loop. Entry names must be relative, since the parent of a
    // root is the root itself and the loop would not end.
    for (const entry& e : c.entries)
        for (fs::path part = e.name; !part.empty(); part = part.parent_path())
            expected.insert(part.generic_string());
    // Without the test an empty start_in would put an empty path into the expected set.
    if (!c.start_in.empty())
        expected.insert(c.start_in);
    // For {"out/a", "levels/a.tr2"} this puts an entry "out/a.tr2" with the bytes of levels/a.tr2
    // ahead of the others, so the images in out/a have a source named like their folder. The loop
    // reads c.entries and not sources, because inserting into a vector invalidates the iterators
    // of a loop over it.
    for (const auto& [folder, source_name] : c.made_from)
        for (const entry& e : c.entries)
            if (e.name == source_name)
                sources.insert(sources.begin(), {folder + ".tr2", e.bytes});
    // Equality works both ways: a missing image fails, and so does a stray file or folder left by
    // a run that should have written nothing.
    EXPECT_EQ(tree(dir.path()), expected);
    // The created paths include folders such as "out", which have no pixels to compare and pass at
    // once.
    for (const std::string& path : c.created)
        EXPECT_TRUE(!is_image(path) || image_is_exact(dir.path(), sources, path)) << path << " differs";
}

// The title ends the test's full name, as in
// Arguments/CommandLine.ConvertsWhatItIsPointedAt/a_folder, so a single row can be picked with
// --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine, ::testing::ValuesIn(argument_cases()),
                         [](const ::testing::TestParamInfo<argument_case>& info) { return info.param.title; });

// The version rows of the table compare the first line only; the second, with the licence, is
// checked here.
TEST(Arguments, VersionNamesTheLicence)
{
    TempFolder dir;
    run_options words;
    words.arguments = {"--version"};
    const run_result result = run_in(dir.path(), words);
    // This one must stop the test: the checks below index both lines and would read past the end
    // of a shorter output.
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(result.lines[0], "Vexapage V1.0");
    EXPECT_NE(result.lines[1].find("MIT"), std::string::npos) << result.lines[1];
}

} // namespace
} // namespace e2e
