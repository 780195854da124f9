// The safe change of a WAD file: one at a time under a lock, the old file kept as a backup, the
// new one put in place whole or not at all.
#pragma once

#include <functional>
#include <string>

#include "status.h"
#include "wad.h"

namespace quavril {

// The new file's plan, from the old WAD's directory (null when a new PWAD is made): done, or a
// refusal's status with why (nothing is then changed).
using Planner = std::function<Status(const Wad *old, Plan &plan, std::string &why)>;

enum class Made { changed, created };

// Changes the WAD at path to the file that plan makes of it, or makes a new PWAD there when
// there is no file: takes the lock, clears what stopped runs left, reads and checks the WAD and
// the user's right to change it, keeps the backup, replaces the file, and starts again on the
// file that another run left meanwhile. done with made, or the status and the message why.
Status change_wad_file(const std::string &path, const Planner &plan, Made &made, std::string &why);

// The name of the backup of the WAD at path.
std::string backup_name(const std::string &path);

} // namespace quavril
