// Stands in for the tool in a test: writes to fds.txt every file descriptor it was given.
#include <cstdio>

#include <fcntl.h>

int main() {
    std::FILE *out = std::fopen("fds.txt", "w");
    if (!out) return 1;
    int own = fileno(out);
    for (int fd = 0; fd < 1024; fd++)
        if (fd != own && fcntl(fd, F_GETFD) != -1) std::fprintf(out, "%d ", fd);
    std::fclose(out);
    return 0;
}
