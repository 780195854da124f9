/*
 * Hands the WAD's path to the tool's own naming function.
 */
#include "backup_name.h"

#include "wad_change.h"

std::string backup_of(const std::string &wad) {
    return quavril::backup_name(wad);
}
