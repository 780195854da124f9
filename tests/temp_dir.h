// Directories of the tests' own, and programs copied where another user can run them.
#pragma once

#include <string>

// A directory of its own for one test, removed with everything in it afterwards.
class TempDir {
  public:
    TempDir();
    // Takes over a directory that is there: it is removed with everything in it at the end.
    explicit TempDir(const std::string &path) : path_(path) {}
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &content, int mode = 0644) const;
    std::string read(const std::string &name) const;

  private:
    std::string path_;
};

// A copy of the program at path that any user can run, in a directory of its own under /tmp
// (the build tree may lie where only its owner can go): made once, removed at the end.
std::string reachable_copy(const std::string &path);
