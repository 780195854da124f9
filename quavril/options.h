// The one reader of every command's line: its flags (each a switch, or one that takes the
// word after it), anywhere on the line, and its other words in order.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quavril {

struct Flag {
    const char *name;  // "-f", "--synth"
    const char *needs; // what must follow it ("a file name", "fm or gm"); nullptr for a switch
};

struct Options {
    std::map<std::string, std::string> given; // each flag given, with its value ("" for a switch)
    std::vector<std::string> words;           // the other words, in order

    bool has(const std::string &flag) const { return given.count(flag) != 0; }
    std::string value(const std::string &flag) const {
        auto found = given.find(flag);
        return found == given.end() ? "" : found->second;
    }
};

// The words args read by the flags a command takes. False with what is wrong in
// why: a flag it does not take, or one without its value.
bool read_options(const std::vector<std::string> &args, const std::vector<Flag> &flags,
                  Options &options, std::string &why);

} // namespace quavril
