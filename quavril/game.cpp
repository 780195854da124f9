#include "game.h"

#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "files.h"
#include "io.h"
#include "text.h"
#include "wad.h"

namespace quavril {

// The settings file, found as the front end finds it: exact case first, else any case.
namespace {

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
        if (blank && !dir.empty()) break;
        if (!blank) dir += text[i];
    }
    if (dir.empty()) why = shown(ini) + " names no WAD directory";
    return !dir.empty();
}

} // namespace

bool find_iwad(std::string &path, std::string &why) {
    std::string ini, dir;
    if (!wad_directory(ini, dir, why)) return false;
    std::vector<std::string> iwads;
    for (const std::string &name : names_in(dir)) {
        if (name.size() < 5 || upper_ascii(name.substr(name.size() - 4)) != ".WAD") continue;
        std::string file = dir == "." ? name : dir + "/" + name;
        OpenFile wad;
        std::string skip;
        char id[4];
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
    }
    return false;
}

} // namespace quavril
