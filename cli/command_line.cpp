#include "cli/command_line.h"

#include "format/ascii.h"
#include "platform/platform.h"

#include <cstdarg>

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

enum {
    pack_option = 256,
    info_option,
    json_option,
    palette_option,
    dither_option,
    pages_option,
    best_option,
    first_format_option, // then one for each image format of the registry
};

// Every option, short and long, and one for each image format that is not
// the default (--png); a new option is a line here and a case below.
std::vector<option> make_long_options()
{
    std::vector<option> options = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"output", required_argument, nullptr, 'o'},
        {"pack", no_argument, nullptr, pack_option},
        {"quiet", no_argument, nullptr, 'q'},
        {"keep-going", no_argument, nullptr, 'k'},
        {"dry-run", no_argument, nullptr, 'n'},
        {"threads", required_argument, nullptr, 't'},
        {"info", no_argument, nullptr, info_option},
        {"json", no_argument, nullptr, json_option},
        {"palette", no_argument, nullptr, palette_option},
        {"dither", no_argument, nullptr, dither_option},
        {"pages", required_argument, nullptr, pages_option},
        {"best", no_argument, nullptr, best_option},
    };
    const std::vector<image_format>& formats = image_formats();
    for (std::size_t i = 0; i < formats.size(); ++i)
        if (formats[i]->option)
            options.push_back({formats[i]->option + 2, no_argument, nullptr, first_format_option + static_cast<int>(i)});
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// The table, made the first time it is asked for, once the run can report a shortage.
const option* long_options()
{
    static const std::vector<option> options = make_long_options(); // a table, never changed once made
    return options.data();
}
constexpr char short_options[] = ":ho:qknt:V";

bool asks_for_help(const std::string& word)
{
    return word == "-h" || word == "--help" || platform::is_native_help_switch(word);
}

bool asks_for_the_version(const std::string& word)
{
    return word == "-V" || word == "--version";
}

// The line every usage error ends with; false, for the caller to return.
bool point_to_help(const console& errors)
{
    errors.report_text("Try 'vexapage --help' for more information.\n");
    return false;
}

// A usage error's line, then point_to_help's.
__attribute__((format(printf, 2, 3))) bool refuse(const console& errors, const char* format, ...)
{
    std::va_list names;
    va_start(names, format);
    errors.report_list(format, names);
    va_end(names);
    return point_to_help(errors);
}

// The long option of exactly that name, or nullptr.
const option* long_option_named(const std::string& name)
{
    for (const option* o = long_options(); o->name; ++o)
        if (name == o->name)
            return o;
    return nullptr;
}

// "pa" for "--pa" or "--pa=1": the name a long option's word gives.
std::string long_name_in(const std::string& word)
{
    return word.substr(2, word.find('=') - 2);
}

// The long options `name` stands for: the one of exactly that name, or else
// every one it abbreviates ("pa": pack and palette), in the table's order.
std::vector<const option*> long_options_meant(const std::string& name)
{
    if (const option* exact = long_option_named(name))
        return {exact};
    std::vector<const option*> meant;
    for (const option* o = long_options(); o->name; ++o)
        if (std::strncmp(o->name, name.c_str(), name.size()) == 0)
            meant.push_back(o);
    return meant;
}

// "--pack" for "--pack=1" or, abbreviated, "--pn=1": the option as the help
// names it; the word up to its value when it names none, or several.
std::string long_option_of(const std::string& word)
{
    const std::vector<const option*> meant = long_options_meant(long_name_in(word));
    return meant.size() == 1 ? std::string("--") + meant[0]->name : word.substr(0, word.find('='));
}

// "--pa": a long option's abbreviation that fits more than one.
bool is_ambiguous(const std::string& word)
{
    return word.rfind("--", 0) == 0 && !long_name_in(word).empty() && long_options_meant(long_name_in(word)).size() > 1;
}

// "--pack, --palette": the options an ambiguous word fits.
std::string options_fitting(const std::string& word)
{
    std::string names;
    for (const option* o : long_options_meant(long_name_in(word)))
        names += (names.empty() ? "--" : ", --") + std::string(o->name);
    return names;
}

// How many edits turn `typed` into `name`, letter case aside: 0, 1 (a letter
// put in, left out or changed, or two neighbours swapped), or 2 for more.
int edits_apart(std::string typed, std::string name)
{
    typed = ascii_lower(typed);
    name = ascii_lower(name);
    if (typed == name)
        return 0;
    const std::string& longer = typed.size() >= name.size() ? typed : name;
    const std::string& shorter = typed.size() >= name.size() ? name : typed;
    if (longer.size() - shorter.size() > 1)
        return 2;
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(shorter.begin(), shorter.end(), longer.begin()).first - shorter.begin()); // the first difference
    if (longer.size() > shorter.size()) // a letter put in or left out
        return longer.compare(at + 1, std::string::npos, shorter, at, std::string::npos) == 0 ? 1 : 2;
    if (longer.compare(at + 1, std::string::npos, shorter, at + 1, std::string::npos) == 0) // one changed
        return 1;
    const bool swapped = at + 1 < longer.size() && longer[at] == shorter[at + 1] && longer[at + 1] == shorter[at] &&
                         longer.compare(at + 2, std::string::npos, shorter, at + 2, std::string::npos) == 0;
    return swapped ? 1 : 2;
}

// The option a mistyped name most likely meant ("--png" for "PNG" or "pgn"):
// the one long option in another letter case, or else the one an edit away;
// empty when there is none, or more than one. Names shorter than three
// letters are too close to everything to tell.
std::string option_meant(const std::string& name)
{
    constexpr std::size_t shortest = 3;
    if (name.size() < shortest)
        return {};
    int closest = 2; // farther is no hint
    std::vector<const option*> found;
    for (const option* o = long_options(); o->name; ++o) {
        if (std::strlen(o->name) < shortest)
            continue;
        const int edits = edits_apart(name, o->name);
        if (edits < closest) {
            closest = edits;
            found.clear();
        }
        if (edits == closest)
            found.push_back(o);
    }
    return found.size() == 1 ? std::string("--") + found[0]->name : std::string();
}

// An unknown option's usage error, with the option it may stand for when
// `name` (its name, without dashes) is close to one.
bool refuse_unknown(const console& errors, const std::string& word, const std::string& name)
{
    const std::string meant = option_meant(name);
    if (meant.empty())
        return refuse(errors, "vexapage: unknown option '%s'\n", word.c_str());
    return refuse(errors, "vexapage: unknown option '%s' (did you mean '%s'?)\n", word.c_str(), meant.c_str());
}

// "-png", "-pack", "-output": a long option's name behind a single dash,
// which getopt would read as a row of short options.
bool is_long_name_with_one_dash(const std::string& word)
{
    if (word.size() < 3 || word[0] != '-' || word[1] == '-')
        return false;
    return long_option_named(word.substr(1, word.find('=') - 1)) != nullptr;
}

// A thread count: a whole number from 0 to most_threads, digits only.
bool read_thread_count(const char* text, unsigned& count)
{
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 3 || !std::all_of(text, text + length, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    count = static_cast<unsigned>(std::stoul(text));
    return count <= most_threads;
}

// A page count: a whole number from 0 to the largest a source's count
// field holds, digits only.
bool read_page_count(const char* text, std::uint32_t& count)
{
    constexpr std::uint32_t most_pages = 0x7FFFFFFF;
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 10 || !std::all_of(text, text + length, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long long number = std::stoull(text);
    count = static_cast<std::uint32_t>(number);
    return number <= most_pages;
}

// The word getopt is reading for option `c`, as the user typed it.
std::string option_word(int c, const std::string& word)
{
    if (word.rfind("--", 0) == 0)
        return word.substr(0, word.find('='));
    return std::string{'-', static_cast<char>(c)};
}

// "--pack=1", "--pa=1": a long option that takes no value, given one.
bool gives_value_to_a_plain_option(const std::string& word)
{
    if (word.rfind("--", 0) != 0 || word.find('=') == std::string::npos)
        return false;
    const option* o = long_option_named(long_option_of(word).substr(2));
    return o && o->has_arg == no_argument;
}

// The usage error of a word getopt refused, `c` its ':' or '?'. MinGW's
// getopt says a known option was given a value it does not take with ':',
// glibc's with '?'; both say '?' of an abbreviation that fits several.
bool refuse_word(int c, const std::string& word, const console& errors)
{
    if (is_ambiguous(word))
        return refuse(errors, "vexapage: option '%s' is ambiguous: %s\n", word.substr(0, word.find('=')).c_str(),
                      options_fitting(word).c_str());
    if (gives_value_to_a_plain_option(word))
        return refuse(errors, "vexapage: option '%s' takes no value\n", long_option_of(word).c_str());
    if (c == ':' && optopt == 't')
        return refuse(errors, "vexapage: invalid thread count '%s'\n", "");
    if (c == ':')
        return refuse(errors, "vexapage: option '%s' needs a value\n", option_word(optopt, word).c_str());
    if (word.rfind("--", 0) == 0)
        return refuse_unknown(errors, word, long_name_in(word));
    return refuse_unknown(errors, optopt ? std::string{'-', static_cast<char>(optopt)} : word, "");
}

// "--png": the options of the formats that have a smallest setting, joined by " or ".
std::string formats_with_smallest()
{
    std::string names;
    for (const image_format format : image_formats())
        if (format->has_smallest)
            names += (names.empty() ? "" : " or ") + std::string(format->option);
    return names;
}

// --best makes a conversion's images, of a format that has a smallest setting.
bool refuse_best_without_its_format(const options& result, const console& errors)
{
    if (!result.best)
        return true;
    if (result.info || result.pack)
        return refuse(errors, "vexapage: option '%s' does not go with %s\n", "--best", result.info ? "--info" : "--pack");
    if (result.format->has_smallest)
        return true;
    if (result.format->option)
        return refuse(errors, "vexapage: option '%s' does not go with %s\n", "--best", result.format->option);
    return refuse(errors, "vexapage: option '%s' needs %s\n", "--best", formats_with_smallest().c_str());
}

// Options that only mean something beside another.
bool refuse_lone_options(const options& result, const console& errors)
{
    if (result.json && !result.info)
        return refuse(errors, "vexapage: option '%s' needs --info\n", "--json");
    if (result.dither && !result.pack)
        return refuse(errors, "vexapage: option '%s' needs --pack\n", "--dither");
    if (result.pages && !result.pack)
        return refuse(errors, "vexapage: option '%s' needs --pack\n", "--pages");
    if (result.palette && result.info)
        return refuse(errors, "vexapage: option '%s' does not go with --info\n", "--palette");
    if (result.info && result.pack)
        return refuse(errors, "vexapage: option '%s' does not go with --pack\n", "--info");
    return refuse_best_without_its_format(result, errors);
}

} // namespace

bool parse_command_line(const std::vector<std::string>& words, options& result, const console& errors)
{
    // Help and the version win wherever they stand before "--", even beside
    // words that would be refused.
    const auto options_end = std::find(words.begin(), words.end(), "--");
    result.help = std::any_of(words.begin(), options_end, asks_for_help);
    result.version = std::any_of(words.begin(), options_end, asks_for_the_version);
    if (result.help || result.version)
        return true;
    for (auto word = words.begin(); word != options_end; ++word)
        if (is_long_name_with_one_dash(*word)) {
            errors.report("vexapage: unknown option '%s' (did you mean '-%s'?)\n", word->c_str(),
                          word->substr(0, word->find('=')).c_str());
            return point_to_help(errors);
        }

    // getopt_long wants writable C strings; it reorders the pointers, not the words.
    std::vector<std::string> copies = words;
    std::vector<char*> argv = {const_cast<char*>("vexapage")};
    for (std::string& word : copies)
        argv.push_back(&word[0]);
    const std::size_t end_of_options = static_cast<std::size_t>(options_end - words.begin()) + 1; // in argv
    const std::vector<char*> original_order = argv;
    argv.push_back(nullptr);

    optind = 0; // start afresh, also when called more than once
    opterr = 0; // the messages are ours
    const int argc = static_cast<int>(argv.size() - 1);
    for (int c; (c = getopt_long(argc, argv.data(), short_options, long_options(), nullptr)) != -1;) {
        const std::string word = argv[optind - 1];
        if (c >= first_format_option) {
            // Pages become one format: a second one is a conflict, the same one again is not.
            const image_format format = image_formats()[static_cast<std::size_t>(c - first_format_option)];
            if (result.format != default_image_format() && result.format != format)
                return refuse(errors, "vexapage: option '%s' does not go with %s\n", format->option,
                              result.format->option);
            result.format = format;
            continue;
        }
        switch (c) {
        case 'h':
            result.help = true;
            break;
        case 'V':
            result.version = true;
            break;
        case pack_option:
            result.pack = true;
            break;
        case 'q':
            result.quiet = true;
            break;
        case 'k':
            result.keep_going = true;
            break;
        case 'n':
            result.dry_run = true;
            break;
        case info_option:
            result.info = true;
            break;
        case json_option:
            result.json = true;
            break;
        case palette_option:
            result.palette = true;
            break;
        case dither_option:
            result.dither = true;
            break;
        case best_option:
            result.best = true;
            break;
        case pages_option: {
            std::uint32_t pages;
            if (!read_page_count(optarg, pages))
                return refuse(errors, "vexapage: invalid page count '%s'\n", optarg);
            result.pages = pages;
            break;
        }
        case 't':
            if (!read_thread_count(optarg, result.threads))
                return refuse(errors, "vexapage: invalid thread count '%s'\n", optarg);
            break;
        case 'o':
            // An empty folder (-o "$UNSET") must not quietly mean "beside the sources".
            if (!*optarg)
                return refuse(errors, "vexapage: option '%s' needs a value\n",
                              word.rfind("--", 0) == 0 || (optind >= 2 && std::string(argv[optind - 2]) == "--output")
                                  ? "--output" : "-o");
            result.output_folder = optarg;
            break;
        default: // ':' or '?'
            return refuse_word(c, word, errors);
        }
    }
    for (int i = optind; i < argc; ++i) {
        const std::string word = argv[i];
        // Where the word stood before getopt moved it: after "--" it is a path whatever it looks like.
        const auto at = static_cast<std::size_t>(std::find(original_order.begin(), original_order.end(), argv[i]) -
                                                 original_order.begin());
        if (at < end_of_options && platform::is_native_option(word)) // "/x": its name after the slash
            return refuse_unknown(errors, word, word.substr(1));
        result.paths.push_back(word);
    }
    return refuse_lone_options(result, errors);
}
