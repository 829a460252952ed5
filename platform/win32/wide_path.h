// Paths at the edge of the Windows layer. Inside the program every path is
// UTF-8; the W calls take UTF-16 in full "\\?\" form, which no length limit
// applies to on any Windows version and which the system does not normalise:
//
//   what the program holds     what the W calls get
//   C:\data\a.tr2              \\?\C:\data\a.tr2
//   levels\..\a.tr2            \\?\C:\current\a.tr2      (current folder C:\current)
//   \\server\share\a.tr2       \\?\UNC\server\share\a.tr2
//   \\?\C:\data\a.tr2          kept as it is
//   \\.\COM1                   kept as it is (a device, no prefix applies)
//
// "." and ".." are resolved by name first, as on any ordinary path, so none
// ever reaches the prefix. The system's answers come back the other way, the
// prefix dropped, so that printed lines show paths as users write them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// UTF-8 to UTF-16 and back; bytes or units that are not valid become U+FFFD.
std::wstring utf16_text(const std::string& utf8);
std::string utf8_text(const wchar_t* utf16, std::size_t size);
inline std::string utf8_text(const std::wstring& utf16) { return utf8_text(utf16.data(), utf16.size()); }

// The full "\\?\" form of `path`, relative paths taken from the current
// folder; empty when there is none (an empty path, or the system refuses it).
std::wstring extended_path(const std::string& path);

// The UTF-8 form users write of a path the system gave back: "\\?\C:\..." is
// "C:\...", "\\?\UNC\server\share\..." is "\\server\share\...".
std::string printed_path(const std::wstring& path);

// The words as typed, where the C runtime split them otherwise. It reads a
// backslash before a quote as a literal quote, so cmd's completion of a
// folder, "Z:\My Textures\" --png, arrives as one word, Z:\My Textures" --png,
// and "D:\" as D:". No Windows name holds a quote: a word holding one is the
// path before it, its backslash given back, then the words after it.
std::vector<std::string> mended_arguments(const std::vector<std::string>& words);

} // namespace platform
