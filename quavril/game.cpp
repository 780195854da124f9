/*
 * Finds the game's IWAD through the settings file and matches levels with the music lumps they
 * play, both ways. find_iwad takes the word from wad_directory and either hands it to named_iwad
 * or searches it as a directory; game_iwad does this once, reads the WAD's directory with read_wad
 * and keeps the outcome in static variables for the rest of the run. level_word, level_playing and
 * unplayed_lump_warning reach that outcome through iwad_or_none, which gives null when there is no
 * IWAD, while levels_of uses just the Wad it is given.
 */
#include "game.h"

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "files.h"
#include "io.h"
#include "text.h"
#include "wad.h"

namespace quavril {

// The settings file, found as the front end finds it: exact case first, else any case.
namespace {

// lstat does not follow links, so a link of the exact name is taken even when its target is gone.
// An empty result means there is no such file.
std::string settings_file() {
    struct stat st;
    if (lstat("qvface.ini", &st) == 0) return "qvface.ini";
    for (const std::string &name : names_in("."))
        if (upper_ascii(name) == "QVFACE.INI") return name;
    return "";
}

// The WAD directory: the first word of the settings file (found as ini), blanks before and
// after it (a DOS line end among them) not counting. False with why.
bool wad_directory(std::string &ini, std::string &dir, std::string &why) {
    ini = settings_file();
    OpenFile settings;
    std::string problem;
    Opened opened = ini.empty() ? Opened::missing : open_regular(ini, settings, problem);
    if (opened == Opened::missing) {
        why = "no settings file qvface.ini here to name the WAD directory";
        return false;
    }
    if (opened == Opened::failed) {
        why = "cannot read the settings file " + shown(ini) + ": " + problem;
        return false;
    }
    char text[512];
    long n = read_at(settings.fd.get(), text, sizeof text, 0);
    dir.clear();
    for (long i = 0; i < n; i++) {
        bool blank = std::strchr(" \t\r\n\v\f", text[i]) != nullptr; // NUL too
        // Blanks are skipped while dir is empty and end the word after that, so a line of two
        // spaces, "wads" and a DOS line end gives "wads".
        if (blank && !dir.empty()) break;
        if (!blank) dir += text[i];
    }
    if (dir.empty()) why = shown(ini) + " names no WAD directory";
    return !dir.empty();
}

} // namespace

namespace {

// A .WAD file's name.
bool wad_file_name(const std::string &name) {
    return name.size() >= 5 && upper_ascii(name.substr(name.size() - 4)) == ".WAD";
}

// The IWAD that the settings file names itself, found in any case of its name.
bool named_iwad(const std::string &ini, const std::string &named, std::string &path,
                std::string &why) {
    // For "/a.wad" the directory is "/", hence the one character kept when the slash is at 0; with
    // no slash the search is in ".".
    std::size_t slash = named.rfind('/');
    std::string dir = slash == std::string::npos ? "." : named.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? named : named.substr(slash + 1);
    std::string file;
    struct stat st;
    // The exact path wins. The search in any case fills in file only while it is empty, so its
    // first match is kept.
    if (lstat(named.c_str(), &st) == 0) file = named;
    for (const std::string &name : names_in(dir))
        if (file.empty() && upper_ascii(name) == upper_ascii(base))
            file = dir == "." && slash == std::string::npos ? name : dir + "/" + name;
    if (file.empty()) {
        why = "the IWAD " + shown(named) + " named by " + shown(ini) + " is not there";
        return false;
    }
    OpenFile wad;
    std::string problem;
    char id[4];
    if (open_regular(file, wad, problem) != Opened::ok) {
        why = "cannot read the IWAD " + shown(file) + " named by " + shown(ini) + ": " + problem;
        return false;
    }
    if (read_at(wad.fd.get(), id, 4, 0) != 4 || !is_iwad(id)) {
        why = shown(file) + " (named by " + shown(ini) + ") is not an IWAD";
        return false;
    }
    path = file;
    return true;
}

} // namespace

bool find_iwad(std::string &path, std::string &why) {
    std::string ini, dir;
    if (!wad_directory(ini, dir, why)) return false;
    struct stat st;
    // stat follows links, so a directory whose name ends in .wad, or a link to one, is still
    // searched as a directory. A path that is not there goes to named_iwad, which may find it in
    // another case.
    if (wad_file_name(dir) && !(stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return named_iwad(ini, dir, path, why);
    std::vector<std::string> iwads;
    for (const std::string &name : names_in(dir)) {
        if (!wad_file_name(name)) continue;
        std::string file = dir == "." ? name : dir + "/" + name;
        OpenFile wad;
        std::string skip;
        char id[4];
        // Files that cannot be opened and WADs with another id are passed over without a message;
        // only the number of IWADs decides.
        if (open_regular(file, wad, skip) == Opened::ok && read_at(wad.fd.get(), id, 4, 0) == 4 &&
            is_iwad(id))
            iwads.push_back(file);
    }
    if (iwads.size() == 1) {
        path = iwads[0];
        return true;
    }
    if (iwads.empty()) {
        why = "no IWAD file in " + shown(dir) + " (named by " + shown(ini) + ")";
    } else {
        why = "more than one IWAD file in " + shown(dir) + ":";
        for (const std::string &f : iwads)
            why += " " + shown(f);
        why +=
            "; the first word of " + shown(ini) + " may name one (such as " + shown(iwads[0]) + ")";
    }
    return false;
}

bool game_iwad(std::string &path, const Wad *&wad, std::string &why) {
    static bool looked = false, found = false;
    static std::string iwad_path, problem;
    static Wad iwad;
    if (!looked) {
        // Set before the search, so that a failure is remembered as well and later calls give the
        // same reason without going to the files again.
        looked = true;
        OpenFile file;
        found = find_iwad(iwad_path, problem);
        if (found && open_regular(iwad_path, file, problem) != Opened::ok) {
            problem = "cannot read " + shown(iwad_path) + ": " + problem;
            found = false;
        }
        // Runs only with the file open, since found is false otherwise. A failed read may leave
        // iwad partly filled, which is why callers then get null instead of a pointer to it.
        if (found && !read_wad(reader_of(file.fd.get()), file.st.st_size, iwad, problem)) {
            problem = shown(iwad_path) + ": " + problem;
            found = false;
        }
    }
    path = iwad_path;
    wad = found ? &iwad : nullptr;
    why = problem;
    return found;
}

namespace {

// The numbered maps' music; MAP05's and MAP13's come from the IWAD's own directory: the music
// lump straight after the one named here.
struct NumberedMusic {
    const char *lump, *after;
};
// Indexed by map number less one. Each row has exactly one of the two names, so after is needed
// only where lump is null.
const NumberedMusic numbered_music[32] = {
    {"D_RUNNIN", nullptr}, {"D_STALKS", nullptr}, {"D_COUNTD", nullptr}, {"D_BETWEE", nullptr},
    {nullptr, "D_BETWEE"}, {"D_THE_DA", nullptr}, {"D_SHAWN", nullptr},  {"D_DDTBLU", nullptr},
    {"D_IN_CIT", nullptr}, {"D_DEAD", nullptr},   {"D_STLKS2", nullptr}, {"D_THEDA2", nullptr},
    {nullptr, "D_THEDA2"}, {"D_DDTBL2", nullptr}, {"D_RUNNI2", nullptr}, {"D_DEAD2", nullptr},
    {"D_STLKS3", nullptr}, {"D_ROMERO", nullptr}, {"D_SHAWN2", nullptr}, {"D_MESSAG", nullptr},
    {"D_COUNT2", nullptr}, {"D_DDTBL3", nullptr}, {"D_AMPIE", nullptr},  {"D_THEDA3", nullptr},
    {"D_ADRIAN", nullptr}, {"D_MESSG2", nullptr}, {"D_ROMER2", nullptr}, {"D_TENSE", nullptr},
    {"D_SHAWN3", nullptr}, {"D_OPENIN", nullptr}, {"D_EVIL", nullptr},   {"D_ULTIMA", nullptr},
};

// The episode IWADs' music that no level plays.
const char *const other_episode_music[] = {"D_INTER", "D_INTRO", "D_INTROA", "D_VICTOR", "D_BUNNY"};

std::string name_of(const Lump &lump) {
    return upper_ascii(std::string(lump.name, strnlen(lump.name, sizeof lump.name)));
}

bool has_lump(const Wad &wad, const std::string &name) {
    for (const Lump &lump : wad.lumps)
        if (name_of(lump) == name) return true;
    return false;
}

// The music lump straight after the lump after in the IWAD's directory, or "".
std::string music_after(const Wad *iwad, const char *after) {
    if (!iwad) return "";
    // Comparing i + 1 leaves out the last entry, which has none after it, and keeps an empty
    // directory from wrapping around as size() - 1 would.
    for (std::size_t i = 0; i + 1 < iwad->lumps.size(); i++)
        if (name_of(iwad->lumps[i]) == after) {
            // The first match decides: when what follows it is no D_ lump the answer is "", with
            // no search for a second match.
            std::string next = name_of(iwad->lumps[i + 1]);
            return next.compare(0, 2, "D_") == 0 ? next : "";
        }
    return "";
}

// The lump of numbered map n (1 to 32), by the table or the IWAD's directory.
std::string numbered_lump(int n, const Wad *iwad) {
    // n has to be 1 to 32 already, as it is not checked before the table is read.
    const NumberedMusic &m = numbered_music[n - 1];
    return m.lump ? m.lump : music_after(iwad, m.after);
}

std::string two_digits(int n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

std::string episode_level(int e, int m) {
    return "e" + std::to_string(e) + "m" + std::to_string(m);
}

// The episode and map, or the map number, of a level's name in lower case; false for neither.
bool parse_episode(const std::string &w, int &e, int &m) {
    // The length is tested first, which makes the indexes valid. Any two digits pass, e0m0 too;
    // level_word checks the range.
    if (w.size() != 4 || w[0] != 'e' || w[2] != 'm' || w[1] < '0' || w[1] > '9' || w[3] < '0' ||
        w[3] > '9')
        return false;
    e = w[1] - '0';
    m = w[3] - '0';
    return true;
}

// Takes one or two digits, so map7 and map07 both give 7, and level_word can refuse the first as a
// level instead of calling it no level at all.
bool parse_numbered(const std::string &w, int &n) {
    if (w.size() < 4 || w.compare(0, 3, "map") != 0 || w.size() > 5) return false;
    n = 0;
    for (std::size_t i = 3; i < w.size(); i++) {
        if (w[i] < '0' || w[i] > '9') return false;
        n = n * 10 + (w[i] - '0');
    }
    return true;
}

std::string lower_ascii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The game's IWAD directory where it is found, else null.
const Wad *iwad_or_none() {
    std::string path, why;
    const Wad *wad = nullptr;
    game_iwad(path, wad, why);
    return wad;
}

} // namespace

std::vector<Level> levels_of(const Wad &iwad) {
    std::vector<Level> levels;
    bool numbered = false;
    // One numbered map is enough to make the whole WAD numbered; episode maps in it are then not
    // listed.
    for (int n = 1; n <= 32; n++)
        numbered = numbered || has_lump(iwad, "MAP" + two_digits(n));
    if (numbered) {
        for (int n = 1; n <= 32; n++)
            if (has_lump(iwad, "MAP" + two_digits(n)))
                levels.push_back({"map" + two_digits(n), numbered_lump(n, &iwad)});
        return levels;
    }
    // One map is enough to list all nine levels of its episode: with only E2M3 held, e2m1 to e2m9
    // appear. Their lumps are named by rule, whether or not the WAD holds them.
    for (int e = 1; e <= 3; e++) {
        bool held = false;
        for (int m = 1; m <= 9; m++)
            held = held || has_lump(iwad, upper_ascii(episode_level(e, m)));
        for (int m = 1; held && m <= 9; m++)
            levels.push_back({episode_level(e, m), upper_ascii("d_" + episode_level(e, m))});
    }
    return levels;
}

LevelWord level_word(const std::string &word, std::string &lump, std::string &why) {
    std::string w = lower_ascii(word);
    int e, m, n;
    if (parse_episode(w, e, m)) {
        // Comes before the range test so that e4m1 to e4m9 get their own reason; e4m0 falls
        // through to the general one.
        if (e == 4 && m >= 1) {
            why = shown(word) + ": the fourth episode's levels play songs of the other " +
                  "episodes (their lumps D_E1M1 to D_E3M9); name one of those";
            return LevelWord::refused;
        }
        if (e < 1 || e > 4 || m < 1) {
            why = shown(word) + " is no level of the game (e1m1 to e3m9, map01 to map32)";
            return LevelWord::refused;
        }
        lump = upper_ascii("d_" + w);
        return LevelWord::level;
    }
    // Catches words such as e1m10, whose first four characters read as a level, so that they are
    // refused and not reported as not_a_level.
    if (w.size() == 5 && w[0] == 'e' && w[2] == 'm' && parse_episode(w.substr(0, 4), e, m)) {
        why = shown(word) + " is no level of the game (e1m1 to e3m9, map01 to map32)";
        return LevelWord::refused;
    }
    if (!parse_numbered(w, n)) return LevelWord::not_a_level;
    if (n < 1 || n > 32 || w.size() != 5) {
        why = shown(word) + " is no level of the game (e1m1 to e3m9, map01 to map32)";
        return LevelWord::refused;
    }
    // Only map05 and map13 need the IWAD, so its absence matters just when the lump comes back
    // empty.
    lump = numbered_lump(n, iwad_or_none());
    if (lump.empty()) {
        why =
            w + "'s music lump is named only by the sequel's IWAD, and " +
            (iwad_or_none() ? "the game's IWAD does not name it" : "no IWAD was found to name it") +
            "; give the lump's name instead (d_ and its name)";
        return LevelWord::refused;
    }
    return LevelWord::level;
}

std::string level_playing(const std::string &lump) {
    for (int e = 1; e <= 3; e++)
        for (int m = 1; m <= 9; m++)
            if (lump == upper_ascii("d_" + episode_level(e, m))) return episode_level(e, m);
    for (int n = 1; n <= 32; n++) {
        const NumberedMusic &music = numbered_music[n - 1];
        // Without an IWAD music_after gives "", so a lump that has a name matches neither map05
        // nor map13.
        if (music.lump ? lump == music.lump : lump == music_after(iwad_or_none(), music.after))
            return "map" + two_digits(n);
    }
    return "";
}

std::string unplayed_lump_warning(const std::string &lump) {
    if (!level_playing(lump).empty()) return "";
    for (const char *other : other_episode_music)
        if (lump == other) return "";
    if (const Wad *iwad = iwad_or_none(); iwad && has_lump(*iwad, lump)) return "";
    std::string warning = lower_ascii(lump) + ": no game plays this lump";
    std::string suggested, why;
    // For D_MAP01 the part after the prefix is MAP01, which gives "d_map01: no game plays this
    // lump; map01 plays d_runnin". lump needs at least two characters, or substr throws; a word
    // that level_word refuses adds nothing.
    if (level_word(lump.substr(2), suggested, why) == LevelWord::level)
        warning += "; " + lower_ascii(lump.substr(2)) + " plays " + lower_ascii(suggested);
    return warning;
}

} // namespace quavril
