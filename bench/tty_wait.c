/* The smallest program of qvface's kind: opens the terminal, sets raw mode and waits for a
   key. The benchmark measures its memory beside qvface's. */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int main(void) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios saved, raw;
    char key;
    if (fd < 0 || tcgetattr(fd, &saved) != 0) return 1;
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    if (write(fd, "ready", 5) != 5) return 1;
    if (read(fd, &key, 1) != 1) return 1;
    tcsetattr(fd, TCSANOW, &saved);
    return 0;
}
