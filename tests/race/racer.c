/* The other user's side of the race tests (tests/race-tests.sh): small loops
 * that change a folder while root's installer works in it. Each stops after
 * a number of seconds or of steps, whichever comes first.
 *
 *   racer flip WATCH DIR A B SECONDS MAXSWAPS HOLD
 *       watches the folder WATCH with inotify; each time an entry is moved
 *       in (a file renamed into place) or deleted there, exchanges DIR/A and DIR/B
 *       (renameat2 RENAME_EXCHANGE) and, HOLD seconds later, back (a
 *       negative HOLD: never back); at most MAXSWAPS such events.
 *   racer pipe DIR NAME LINK TARGET SECONDS
 *       keeps a pipe and a link to TARGET under DIR/NAME and DIR/LINK and
 *       exchanges the two over and over; whatever the installer put in
 *       their place is replaced by a fresh pipe or link.
 *   racer read DIR SECONDS
 *       watches DIR with inotify and opens every file created there for
 *       reading at once; prints "read NAME" for each file it could open and
 *       read while the installer still wrote it (its name begins with
 *       "__kel_") or that it could open at all otherwise ("open NAME").
 *
 * Each prints "ready" on standard output once it is set up, so the test
 * starts the installer only then. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

enum { MaxSteps = 50000000 };

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int Exchange(int dirFd, const char *a, const char *b) {
  return (int)syscall(SYS_renameat2, dirFd, a, dirFd, b, RENAME_EXCHANGE);
}

static int Flip(const char *watched, const char *dir, const char *a, const char *b,
                double seconds, long maxSwaps, double holdSeconds) {
  const int watch = inotify_init1(IN_NONBLOCK);
  const int dirFd = open(dir, O_RDONLY | O_DIRECTORY);
  if (watch < 0 || dirFd < 0 ||
      inotify_add_watch(watch, watched, IN_MOVED_TO | IN_DELETE) < 0) {
    perror(watched);
    return 2;
  }
  printf("ready\n");
  const double end = Now() + seconds;
  char events[64 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
  long swaps = 0;
  for (long step = 0; step < MaxSteps && swaps < maxSwaps && Now() < end; ++step) {
    struct pollfd p = {watch, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    while (read(watch, events, sizeof(events)) > 0) {
    }
    if (Exchange(dirFd, a, b) != 0) {
      if (errno == ENOENT) break;
      continue;
    }
    ++swaps;
    if (holdSeconds < 0) continue;  // swapped for good
    const double back = Now() + holdSeconds;
    while (Now() < back) {
    }
    Exchange(dirFd, a, b);
  }
  printf("swaps %ld\n", swaps);
  return 0;
}

static int Pipe(const char *dir, const char *name, const char *link, const char *target,
                double seconds) {
  const int dirFd = open(dir, O_RDONLY | O_DIRECTORY);
  if (dirFd < 0) {
    perror(dir);
    return 2;
  }
  printf("ready\n");
  const double end = Now() + seconds;
  long swaps = 0;
  for (long step = 0; step < MaxSteps; ++step) {
    if ((step & 255) == 0) {
      if (Now() > end) break;
      // One of the two is a pipe and the other the link, else both anew.
      struct stat x, y;
      const int haveX = fstatat(dirFd, name, &x, AT_SYMLINK_NOFOLLOW) == 0;
      const int haveY = fstatat(dirFd, link, &y, AT_SYMLINK_NOFOLLOW) == 0;
      if (!haveX || !haveY || (S_ISFIFO(x.st_mode) ? !S_ISLNK(y.st_mode)
                                                   : !(S_ISLNK(x.st_mode) && S_ISFIFO(y.st_mode)))) {
        unlinkat(dirFd, name, 0);
        unlinkat(dirFd, link, 0);
        if (mkfifoat(dirFd, name, 0644) != 0 || symlinkat(target, dirFd, link) != 0) continue;
      }
    }
    if (Exchange(dirFd, name, link) == 0) ++swaps;
  }
  printf("swaps %ld\n", swaps);
  return 0;
}

static int Read(const char *dir, double seconds) {
  const int watch = inotify_init1(IN_NONBLOCK);
  const int dirFd = open(dir, O_RDONLY | O_DIRECTORY);
  if (watch < 0 || dirFd < 0 || inotify_add_watch(watch, dir, IN_CREATE | IN_MOVED_TO) < 0) {
    perror(dir);
    return 2;
  }
  printf("ready\n");
  const double end = Now() + seconds;
  char events[64 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
  char data[65536];
  for (long step = 0; step < MaxSteps && Now() < end; ++step) {
    struct pollfd p = {watch, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t got = read(watch, events, sizeof(events));
    for (ssize_t at = 0; at < got;) {
      const struct inotify_event *e = (const struct inotify_event *)(events + at);
      at += (ssize_t)sizeof(*e) + e->len;
      if (e->len == 0) continue;
      const int fd = openat(dirFd, e->name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
      if (fd < 0) continue;
      const int temporary = strncmp(e->name, "__kel_", 6) == 0;
      if (!temporary || read(fd, data, sizeof(data)) >= 0)
        printf("%s %s\n", temporary ? "read" : "open", e->name);
      close(fd);
    }
  }
  return 0;
}

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (argc == 9 && strcmp(argv[1], "flip") == 0)
    return Flip(argv[2], argv[3], argv[4], argv[5], atof(argv[6]), atol(argv[7]), atof(argv[8]));
  if (argc == 7 && strcmp(argv[1], "pipe") == 0)
    return Pipe(argv[2], argv[3], argv[4], argv[5], atof(argv[6]));
  if (argc == 4 && strcmp(argv[1], "read") == 0) return Read(argv[2], atof(argv[3]));
  fprintf(stderr,
          "usage: racer flip WATCH DIR A B SECONDS MAXSWAPS HOLD | racer pipe DIR NAME LINK TARGET "
          "SECONDS | racer read DIR SECONDS\n");
  return 2;
}
