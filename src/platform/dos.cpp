#include "platform/dos.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/conio.h"
#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/pc.h"
#include "platform/preview.h"
#include "platform/terminal.h"

namespace dos {

namespace {

bool is_83_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

char upper(char c) {
    return static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

bool same_name(const char *a, const char *b) {
    for (; *a && *b; a++, b++)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

// A directory handle that closes itself.
class Dir {
  public:
    Dir() = default;
    explicit Dir(const char *path) : dir_(opendir(path)) {}
    ~Dir() { close(); }
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;
    Dir &operator=(Dir &&other) noexcept {
        close();
        dir_ = other.dir_;
        other.dir_ = nullptr;
        return *this;
    }
    explicit operator bool() const { return dir_ != nullptr; }
    dirent *next() { return dir_ ? ::readdir(dir_) : nullptr; }
    void close() {
        if (dir_) closedir(dir_);
        dir_ = nullptr;
    }

  private:
    DIR *dir_ = nullptr;
};

// The one directory search in progress, as DOS kept it for the program.
struct Search {
    Dir dir;
    char pattern[64] = "";
} search;

void fill(find_t *found, const char *name, const struct stat &st) {
    std::memset(found->reserved, 0, sizeof found->reserved);
    found->attrib = (st.st_mode & S_IWUSR) ? attr_archive : attr_archive | attr_readonly;
    // DOS dates hold 1980 to 2107: a time outside is clamped to the first or last they hold.
    std::tm tm{};
    bool known = localtime_r(&st.st_mtime, &tm) != nullptr;
    if (!known || tm.tm_year + 1900 < 1980) {
        tm = std::tm{};
        tm.tm_year = 80; // 1 January 1980, 00:00:00
        tm.tm_mday = 1;
    } else if (tm.tm_year + 1900 > 2107) {
        tm.tm_year = 207; // 31 December 2107, 23:59:58
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
    }
    unsigned year = static_cast<unsigned>(tm.tm_year + 1900 - 1980);
    found->wr_time = static_cast<std::uint16_t>((static_cast<unsigned>(tm.tm_hour) << 11) |
                                                (static_cast<unsigned>(tm.tm_min) << 5) |
                                                static_cast<unsigned>(tm.tm_sec / 2));
    found->wr_date =
        static_cast<std::uint16_t>((year << 9) | (static_cast<unsigned>(tm.tm_mon + 1) << 5) |
                                   static_cast<unsigned>(tm.tm_mday));
    found->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
    std::strcpy(found->name, name); // fits: an 8.3 name has at most 12 characters
}

bool has_directory(const char *name) {
    return std::strchr(name, '/') != nullptr;
}

} // namespace

bool is_83_name(const char *name) {
    const char *dot = std::strchr(name, '.');
    if (!dot) return false;
    std::size_t base = static_cast<std::size_t>(dot - name), ext = std::strlen(dot + 1);
    if (base < 1 || base > 8 || ext < 1 || ext > 3) return false;
    for (const char *p = name; *p; p++)
        if (p != dot && !is_83_char(static_cast<unsigned char>(*p))) return false;
    return true;
}

bool wildcard_match(const char *pattern, const char *name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        for (const char *rest = name;; rest++) {
            if (wildcard_match(pattern + 1, rest)) return true;
            if (*rest == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    if (*pattern != '?' && upper(*pattern) != upper(*name)) return false;
    return wildcard_match(pattern + 1, name + 1);
}

bool find_name(const char *name, char *found, std::size_t size) {
    // A name with a directory part, or one that exists as spelled, is taken as it is.
    struct stat st;
    bool as_spelled = lstat(name, &st) == 0;
    if (as_spelled || has_directory(name)) {
        if (std::strlen(name) >= size) return false;
        std::strcpy(found, name);
        return as_spelled;
    }
    Dir dir(".");
    bool any = false;
    while (dirent *entry = dir.next()) {
        if (!same_name(entry->d_name, name) || std::strlen(entry->d_name) >= size) continue;
        // Of several spellings, the first in byte order: the same one every time.
        if (!any || std::strcmp(entry->d_name, found) < 0) std::strcpy(found, entry->d_name);
        any = true;
    }
    return any;
}

std::FILE *fopen(const char *name, const char *mode) {
    char found[256];
    const char *path = find_name(name, found, sizeof found) ? found : name;
    // Opened without waiting, so that a FIFO or a device of that name is refused, not waited
    // on; only a regular file is read.
    bool reading = mode[0] == 'r' && !std::strchr(mode, '+');
    int fd = reading ? open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    if (!reading) return std::fopen(path, mode);
    struct stat st {};
    if (fd < 0) return nullptr;
    errno = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        close(fd);
        errno = err == 0 || S_ISREG(st.st_mode) ? err : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *file = fdopen(fd, mode);
    if (!file) close(fd);
    return file;
}

int access(const char *name, int) {
    char found[256];
    struct stat st;
    if (find_name(name, found, sizeof found) && stat(found, &st) == 0) return 0;
    errno = ENOENT;
    return -1;
}

int _dos_findfirst(const char *pattern, unsigned, find_t *found) {
    search.dir = Dir(".");
    std::snprintf(search.pattern, sizeof search.pattern, "%s", pattern);
    return _dos_findnext(found);
}

int long_names(const char *const *patterns, int count_of, char *example, std::size_t size) {
    Dir dir(".");
    int count = 0;
    char first[256] = "";
    while (dirent *entry = dir.next()) {
        const char *name = entry->d_name;
        bool matched = false;
        for (int i = 0; i < count_of && !matched; i++)
            matched = wildcard_match(patterns[i], name);
        if (name[0] == '.' || !matched || is_83_name(name)) continue;
        struct stat st;
        if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        count++;
        if (count == 1 || strcasecmp(name, first) < 0)
            std::snprintf(first, sizeof first, "%s", name);
    }
    to_codepage(first, example, size);
    return count;
}

int _dos_findnext(find_t *found) {
    while (dirent *entry = search.dir.next()) {
        const char *name = entry->d_name;
        // Cheap tests first: a large directory costs no stat for names that do not match.
        if (name[0] == '.' || !is_83_name(name) || !wildcard_match(search.pattern, name)) continue;
        struct stat st;
        if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        fill(found, name, st);
        return 0;
    }
    search.dir.close();
    errno = ENOENT;
    return -1;
}

bool find_program(const char *path, char *program, std::size_t size) {
    if (has_directory(path))
        return std::snprintf(program, size, "%s", path) < static_cast<int>(size);
    // The current directory only, never the search path; without an extension, .COM and .EXE.
    const char *suffixes[] = {"", ".COM", ".EXE"};
    int tries = std::strchr(path, '.') ? 1 : 3;
    for (int i = 0; i < tries; i++) {
        char name[256], found[256];
        if (std::snprintf(name, sizeof name, "%s%s", path, suffixes[i]) >=
            static_cast<int>(sizeof name))
            return false;
        if (find_name(name, found, sizeof found))
            return std::snprintf(program, size, "./%s", found) < static_cast<int>(size);
    }
    return false;
}

bool find_tool(const char *name, const char *installed, char *program, std::size_t size) {
    if (find_program(name, program, size)) return true;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    char *slash = std::strrchr(self, '/');
    if (!slash) return false;
    *slash = '\0';
    char beside[PATH_MAX + 64];
    std::snprintf(beside, sizeof beside, "%s/%s", self, installed);
    struct stat st;
    if (stat(beside, &st) != 0 || !S_ISREG(st.st_mode) || ::access(beside, X_OK) != 0) return false;
    return std::snprintf(program, size, "%s", beside) < static_cast<int>(size);
}

int execl(const char *path, const char *arg0, ...) {
    (void)arg0; // the program name is not passed on, as on DOS
    char tail[128];
    std::size_t len = 0;
    bool too_long = false;
    va_list args;
    va_start(args, arg0);
    while (const char *word = va_arg(args, const char *)) {
        if (*word == '\0') break;
        std::size_t n = std::strlen(word);
        if (len + 1 + n > static_cast<std::size_t>(command_tail_max)) {
            too_long = true;
            break;
        }
        tail[len++] = ' ';
        std::memcpy(tail + len, word, n);
        len += n;
    }
    va_end(args);
    tail[len] = '\0';
    if (too_long) {
        errno = E2BIG;
        return -1;
    }

    char program[280];
    if (!find_program(path, program, sizeof program)) {
        errno = ENOENT;
        return -1;
    }

    // The program's start-up code splits the tail at its spaces, as a DOS program's does.
    char *argv[66];
    int argc = 0;
    argv[argc++] = program;
    for (char *p = std::strtok(tail, " "); p; p = std::strtok(nullptr, " "))
        argv[argc++] = p;
    argv[argc] = nullptr;

    std::fflush(nullptr);
    platform::preview_stop(); // the tool never starts with a song still playing
    platform::term_release();
    auto pipe_action = std::signal(SIGPIPE, SIG_DFL); // an ignored signal stays ignored after exec
    execv(program, argv);
    std::signal(SIGPIPE, pipe_action);
    int why = errno;
    platform::term_reclaim();
    errno = why;
    return -1;
}

namespace {

bool is_white_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The system's line input on the console: echo, Backspace, taken on Enter. -1 at end of input.
int read_console_line(char *line, int size) {
    platform::ScreenModel &screen = platform::console();
    // The screen shows code page 437; the line holds what the user typed, as UTF-8 where the
    // terminal's text is, so that a name reaches the file system as it was typed.
    bool utf8 = platform::term_utf8();
    int n = 0;
    for (;;) {
        int c = getch();
        if (c == key_prefix) {
            getch(); // an extended key is no text
            continue;
        }
        if (c == key_enter) {
            screen.put('\r');
            screen.put('\n');
            line[n] = '\0';
            return n;
        }
        if (c == key_backspace) {
            if (n > 0) {
                n--; // and the rest of a character's UTF-8 bytes
                while (utf8 && n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80)
                    n--;
                screen.put(8);
                screen.put(' ');
                screen.put(8);
            }
            continue;
        }
        if ((c == 4 || c == 26) && n == 0) return -1; // Ctrl+D, Ctrl+Z: end of input
        if (c < 32 || c == 127) continue;
        char bytes[4] = {static_cast<char>(c)};
        int len = utf8 && c >= 128
                      ? platform::put_utf8(platform::cp437_to_unicode(static_cast<std::uint8_t>(c)),
                                           bytes)
                      : 1;
        if (n + len > size - 1) {
            screen.put(7); // the line is full
            continue;
        }
        std::memcpy(line + n, bytes, static_cast<std::size_t>(len));
        n += len;
        screen.put(static_cast<unsigned char>(c));
    }
}

} // namespace

int scanf(const char *format, char *word, int size) {
    (void)format; // only "%s" is ever asked for
    if (isatty(STDIN_FILENO)) {
        char line[128];
        for (;;) {
            if (read_console_line(line, sizeof line) < 0) return EOF;
            const char *p = line;
            while (is_white_space(*p))
                p++;
            if (!*p) continue; // an empty line does not end the read
            int n = 0;
            while (*p && !is_white_space(*p) && n < size - 1)
                word[n++] = *p++;
            word[n] = '\0';
            return 1;
        }
    }
    int c;
    do
        c = std::getchar();
    while (c != EOF && is_white_space(c));
    if (c == EOF) return EOF;
    int n = 0;
    for (; c != EOF && !is_white_space(c); c = std::getchar())
        if (n < size - 1) word[n++] = static_cast<char>(c);
    word[n] = '\0';
    return 1;
}

void to_codepage(const char *name, char *out, std::size_t size) {
    std::size_t n = 0;
    auto *p = reinterpret_cast<const unsigned char *>(name);
    while (*p && n + 1 < size) {
        int key;
        int len = static_cast<int>(std::strlen(reinterpret_cast<const char *>(p)));
        int used = *p >= 0x80 ? platform::decode_utf8(p, len, true, &key) : 1;
        if (*p < 0x80) key = *p;
        bool shown = key >= 32 && key != 127 && key < 256;
        out[n++] = shown ? static_cast<char>(key) : '?';
        p += used;
    }
    out[n] = '\0';
}

void typed_to_codepage(const char *word, char *out, std::size_t size) {
    if (platform::term_utf8()) {
        to_codepage(word, out, size);
        return;
    }
    std::snprintf(out, size, "%s", word);
}

int toupper(int key) {
    return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
}

} // namespace dos
