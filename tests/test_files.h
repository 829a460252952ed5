// Whole files read and written in one call, for the tests' fixtures and the
// checks of what a run left behind. Binary throughout: no line-end changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_files {

// Every byte of the file; empty when it cannot be read.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same bytes as a string, to compare with a fixture held as one.
inline std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the file anew; false when it could not be written whole.
inline bool write_bytes(const std::filesystem::path& path, const char* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(data, static_cast<std::streamsize>(size));
    return static_cast<bool>(out.flush());
}

inline bool write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    return write_bytes(path, bytes.data(), bytes.size());
}

inline bool write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    return write_bytes(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace test_files
