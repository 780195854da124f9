// Wraps stat (linked with --wrap=stat) to count the calls.
#include <sys/stat.h>

int stat_calls = 0;

extern "C" int __real_stat(const char *path, struct stat *st);

extern "C" int __wrap_stat(const char *path, struct stat *st) {
    stat_calls++;
    return __real_stat(path, st);
}
