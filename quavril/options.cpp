/*
 * Sorts the words in one pass into flags and plain words, stopping at the first error with what
 * came before it already stored in options.
 */
#include "options.h"

#include "text.h"

namespace quavril {

bool read_options(const std::vector<std::string> &args, const std::vector<Flag> &flags,
                  Options &options, std::string &why) {
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        // An empty word counts as a plain one; a lone "-" is looked up as a flag.
        if (arg.empty() || arg[0] != '-') {
            options.words.push_back(arg);
            continue;
        }
        const Flag *flag = nullptr;
        for (const Flag &f : flags)
            if (arg == f.name) flag = &f;
        if (!flag) {
            why = "unknown option " + shown(arg);
            return false;
        }
        if (!flag->needs) {
            options.given[arg] = "";
            continue;
        }
        if (i + 1 == args.size() || args[i + 1].empty()) {
            why = arg + " needs " + flag->needs + " after it";
            return false;
        }
        // Stepping i keeps the value from being read again as a word, even one starting with "-".
        // A repeated flag keeps its last value.
        options.given[arg] = args[++i];
    }
    return true;
}

} // namespace quavril
