#include "batch/command_line.h"

#include "platform/platform.h"

#include <getopt.h>

#include <algorithm>

namespace {

bool asks_for_help(const std::string& word)
{
    return word == "-h" || word == "--help" || (platform::native_help_switch && word == platform::native_help_switch);
}

bool refuse(const char* format, const std::string& word)
{
    platform::report_error(format, word.c_str());
    platform::report_error("%s", "Try 'vexapage --help' for more information.\n");
    return false;
}

} // namespace

bool parse_command_line(const std::vector<std::string>& words, options& result)
{
    // Help and the version win wherever they stand before "--", even beside
    // words that would be refused.
    const auto options_end = std::find(words.begin(), words.end(), "--");
    result.help = std::any_of(words.begin(), options_end, asks_for_help);
    result.version = std::find(words.begin(), options_end, "--version") != options_end;
    if (result.help || result.version)
        return true;

    // getopt_long wants writable C strings; it reorders the pointers, not the words.
    std::vector<std::string> copies = words;
    std::vector<char*> argv = {const_cast<char*>("vexapage")};
    for (std::string& word : copies)
        argv.push_back(&word[0]);
    const std::size_t end_of_options = static_cast<std::size_t>(options_end - words.begin()) + 1; // in argv
    const std::vector<char*> original_order = argv;
    argv.push_back(nullptr);

    enum { version_option = 256, pack_option, png_option };
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, version_option},
        {"output", required_argument, nullptr, 'o'},
        {"pack", no_argument, nullptr, pack_option},
        {"png", no_argument, nullptr, png_option},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0; // start afresh, also when called more than once
    opterr = 0; // the messages are ours
    const int argc = static_cast<int>(argv.size() - 1);
    for (int c; (c = getopt_long(argc, argv.data(), ":ho:", long_options, nullptr)) != -1;) {
        const std::string word = argv[optind - 1];
        switch (c) {
        case 'h':
            result.help = true;
            break;
        case version_option:
            result.version = true;
            break;
        case pack_option:
            result.pack = true;
            break;
        case png_option:
            result.png = true;
            break;
        case 'o':
            // An empty folder (-o "$UNSET") must not quietly mean "beside the sources".
            if (!*optarg)
                return refuse("vexapage: option '%s' needs a value\n",
                              word.rfind("--", 0) == 0 || (optind >= 2 && std::string(argv[optind - 2]) == "--output")
                                  ? "--output" : "-o");
            result.output_folder = optarg;
            break;
        case ':':
            return refuse("vexapage: option '%s' needs a value\n", word);
        default: // '?'
            return refuse("vexapage: unknown option '%s'\n",
                          optopt && word.rfind("--", 0) != 0 ? std::string{'-', static_cast<char>(optopt)} : word);
        }
    }
    for (int i = optind; i < argc; ++i) {
        const std::string word = argv[i];
        // Where the word stood before getopt moved it: after "--" it is a path whatever it looks like.
        const auto at = static_cast<std::size_t>(std::find(original_order.begin(), original_order.end(), argv[i]) -
                                                 original_order.begin());
        if (at < end_of_options && platform::is_native_option(word))
            return refuse("vexapage: unknown option '%s'\n", word);
        result.paths.push_back(word);
    }
    return true;
}
