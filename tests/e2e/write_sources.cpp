// Writes the end-to-end tables' sources out as files, for the page's tests
// in a browser (web/tests), which convert the same sources in the page and
// with the program and compare the two:
//   e2e_sources FOLDER    FOLDER/<case>/<source> for each case
// Only a case's sources are written: entries whose bytes are given, named
// *.tr2 (any letter case) at the top of its folder.
#include "tests/e2e/conversion_cases.h"
#include "tests/e2e/cut_sources.h"
#include "tests/test_files.h"

#include <cctype>
#include <cstdio>

namespace {

bool is_source_entry(const e2e::entry& e)
{
    const std::string& name = e.name;
    if (name.size() < 4 || name.find('/') != std::string::npos)
        return false;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool marker = e.bytes == e2e::folder_entry || e.bytes == e2e::fifo_entry || e.bytes == e2e::socket_entry ||
                        e.bytes.rfind(e2e::link_prefix, 0) == 0;
    return extension == ".tr2" && !marker;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: e2e_sources FOLDER\n");
        return 2;
    }
    const e2e::fs::path folder = argv[1];
    std::vector<e2e::e2e_case> all = e2e::cases();
    for (e2e::e2e_case& c : e2e::fault_cases())
        all.push_back(std::move(c));
    for (const e2e::cut_source& c : e2e::cut_sources())
        all.push_back({"cut_" + c.title, {{"a.tr2", c.bytes()}}, {}, 1, {}});
    for (const e2e::e2e_case& c : all) {
        for (const e2e::entry& e : c.entries) {
            if (!is_source_entry(e))
                continue;
            e2e::fs::create_directories(folder / c.title);
            if (!test_files::write_bytes(folder / c.title / e.name, e.bytes)) {
                std::fprintf(stderr, "cannot write %s\n", (folder / c.title / e.name).c_str());
                return 1;
            }
        }
    }
    return 0;
}
