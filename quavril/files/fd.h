// A file descriptor that closes itself.
#pragma once

namespace quavril {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd);

  private:
    int fd_;
};

} // namespace quavril
