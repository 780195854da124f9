// The DOS file and process services, on a POSIX file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The directory-search record, member for member as DOS lays it out.
#pragma pack(push, 1)
struct find_t {
    char reserved[21];
    std::uint8_t attrib;
    std::uint16_t wr_time;
    std::uint16_t wr_date;
    std::uint32_t size;
    char name[13];
};
#pragma pack(pop)

namespace dos {

constexpr std::uint8_t attr_readonly = 0x01;
constexpr int command_tail_max = 126; // the characters a DOS command tail holds
constexpr std::uint8_t attr_archive = 0x20;

// Opens a file; a bare name is found without regard to case. For reading, only a regular
// file is opened: a directory, a FIFO or a device is refused at once.
std::FILE *fopen(const char *name, const char *mode);

// 0 when the file exists (a bare name found without regard to case), else -1.
int access(const char *name, int mode);

// Ordinary files of the current directory whose 8.3 names match the pattern, case ignored.
// 0 and the match in found, or nonzero when none is (left).
int _dos_findfirst(const char *pattern, unsigned attrib, find_t *found);
int _dos_findnext(find_t *found);

// Ordinary files of the current directory that one of the patterns matches, case ignored, but
// whose names are not 8.3, so that no search finds them: how many, and the first of them in
// name order, as the screen shows it, in example.
int long_names(const char *const *patterns, int count, char *example, std::size_t size);

// The file that a program name means, as execl finds it: a path as it is; a bare name in the
// current directory only, any case, .COM and .EXE tried where it has no extension.
bool find_program(const char *path, char *program, std::size_t size);

// The music tool: name in the current directory, as find_program finds it; where that has none,
// the program installed, as installed, in the directory of this program's own executable.
bool find_tool(const char *name, const char *installed, char *program, std::size_t size);

// Starts a program of the current directory in place of this one, with the DOS command tail
// made of the words after arg0 (a null pointer ends them). Returns -1 with errno only on failure.
int execl(const char *path, const char *arg0, ...);

// Reads one word of standard input ("%s"): the console's line input when that is the
// terminal. Stores at most size - 1 characters; 1 for a word, EOF at end of input.
int scanf(const char *format, char *word, int size);

// A file system name (UTF-8) as code page 437 text for the screen: a character with no glyph
// there, a control character or a broken byte shows as '?'.
void to_codepage(const char *name, char *out, std::size_t size);

// A word read by scanf from the console line input (UTF-8 where the terminal's text is) as
// code page 437 text for the screen, as it was shown while it was typed.
void typed_to_codepage(const char *word, char *out, std::size_t size);

// The ASCII rule: a to z become A to Z.
int toupper(int key);

// The pieces, for their tests.
bool is_83_name(const char *name);
bool wildcard_match(const char *pattern, const char *name);
// The directory entry that a bare name means: exact case first, else any case.
bool find_name(const char *name, char *found, std::size_t size);

} // namespace dos
