/* Preloaded into the agent by end-to-end tests (Linux only): fails one flush of a folder with
 * EIO, as a disk that reports a write error would.
 *   HALVORIX_FAIL_DIR_FSYNC=N   the N-th fsync of a folder in the process fails (0: none)
 *   HALVORIX_DIR_FSYNC_LOG=PATH each fsync of a folder appends its number and a line feed
 * Folders are told from files by fstat, so the agent's own code runs unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static atomic_int folder_flushes;

static void note(int n) {
  const char* path = getenv("HALVORIX_DIR_FSYNC_LOG");
  if (path == NULL || *path == '\0') return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[32];
  const int len = snprintf(line, sizeof line, "%d\n", n);
  if (len > 0) (void)!write(fd, line, (size_t)len);
  close(fd);
}

int fsync(int fd) {
  static int (*real_fsync)(int);
  if (real_fsync == NULL) real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    const int n = atomic_fetch_add(&folder_flushes, 1) + 1;
    note(n);
    const char* fail = getenv("HALVORIX_FAIL_DIR_FSYNC");
    if (fail != NULL && atoi(fail) == n) {
      errno = EIO;
      return -1;
    }
  }
  return real_fsync(fd);
}
