/* The floor of a grading: per test, the same three processes grade-suite
 * starts (STAMPEL, the program, GRADOR), each with posix_spawn, no sandbox
 * and no limits; JOBS worker processes take every JOBS-th test each.
 *
 *   floor STAMPEL PROGRAM GRADOR TESTS JOBS [RUNNER [ARGS...]]
 *
 * Given a RUNNER (a path, with its arguments), the program runs under it:
 * RUNNER ARGS... PROGRAM, so that another sandbox or runner of the program
 * is measured beside the floor with the same driver.
 *
 * TESTS holds "Start End" lines (blank lines and lines starting with # are
 * skipped). Per test: STAMPEL's line into a memory file, the program with
 * "Start End\n" on standard input and its output read from a pipe, then
 * GRADOR <Start> <End> /dev/fd/3 with that output on standard input and the
 * stamp as descriptor 3, its verdict line read from a pipe. Prints
 * "Total: S / M" (the scores summed); exit 1, naming the cause, when a
 * process cannot be started, fails, or a verdict line has no score. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { max_output = 1 << 16 };

struct test {
  char start[64], end[64];
};

static void die(const char* what) {
  fprintf(stderr, "floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void die_msg(const char* what) {
  fprintf(stderr, "floor: %s\n", what);
  exit(1);
}

/* Runs argv[0] with standard input in_fd, descriptor 3 from fd3 (or none),
 * standard error on /dev/null; returns its standard output (at most
 * max_output bytes, NUL-terminated) in out and its length. */
static size_t run(char* const argv[], int in_fd, int fd3, int null_fd, char* out) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) die_msg("posix_spawn_file_actions_init failed");
  if (posix_spawn_file_actions_adddup2(&fa, in_fd, 0) != 0 || posix_spawn_file_actions_adddup2(&fa, p[1], 1) != 0 ||
      posix_spawn_file_actions_adddup2(&fa, null_fd, 2) != 0 ||
      (fd3 >= 0 && posix_spawn_file_actions_adddup2(&fa, fd3, 3) != 0))
    die_msg("posix_spawn_file_actions_adddup2 failed");
  pid_t pid;
  int e = posix_spawn(&pid, argv[0], &fa, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) {
    errno = e;
    die(argv[0]);
  }
  close(p[1]);
  size_t n = 0;
  for (;;) {
    ssize_t got = read(p[0], out + n, max_output - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) die("read");
    if (got == 0 || (n += (size_t)got) == max_output) break;
  }
  close(p[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) die("waitpid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "floor: %s did not exit 0 (status %d)\n", argv[0], status);
    exit(1);
  }
  out[n < max_output ? n : max_output - 1] = '\0';
  return n;
}

/* A memory file holding n bytes of data, read from its start, above the
 * standard descriptors and 3 (so that no dup2 above overwrites a source). */
static int memory_file(const char* data, size_t n) {
  int fd = memfd_create("floor", MFD_CLOEXEC);
  if (fd < 0) die("memfd_create");
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (high < 0) die("fcntl");
  close(fd);
  if (write(high, data, n) != (ssize_t)n || lseek(high, 0, SEEK_SET) != 0) die("write a memory file");
  return high;
}

/* Grades tests first, first + step, ...; returns the scores' sum. */
static long grade(char* stampel, char** program_argv, char* grador, const struct test* tests, size_t count,
                  size_t first, size_t step) {
  static char out[max_output], verdict[max_output];
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) die("/dev/null");
  int high = fcntl(null_fd, F_DUPFD_CLOEXEC, 10);
  if (high < 0) die("fcntl");
  close(null_fd);
  null_fd = high;
  long total = 0;
  for (size_t k = first; k < count; k += step) {
    char* stamp_argv[] = {stampel, NULL};
    size_t n = run(stamp_argv, null_fd, -1, null_fd, out);
    int stamp = memory_file(out, n);

    char line[160];
    int len = snprintf(line, sizeof line, "%s %s\n", tests[k].start, tests[k].end);
    int input = memory_file(line, (size_t)len);
    n = run(program_argv, input, -1, null_fd, out);
    close(input);

    int answer = memory_file(out, n);
    char start[64], end[64], fd3[] = "/dev/fd/3";
    memcpy(start, tests[k].start, sizeof start);
    memcpy(end, tests[k].end, sizeof end);
    char* grador_argv[] = {grador, start, end, fd3, NULL};
    run(grador_argv, answer, stamp, null_fd, verdict);
    close(answer);
    close(stamp);
    char* rest;
    long score = strtol(verdict, &rest, 10);
    if (rest == verdict || *rest != '\t') {
      fprintf(stderr, "floor: no verdict line from %s: %s\n", grador, verdict);
      exit(1);
    }
    total += score;
  }
  return total;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: floor STAMPEL PROGRAM GRADOR TESTS JOBS [RUNNER [ARGS...]]\n");
    return 2;
  }
  /* The runner's words, then the program, then the end of the list. */
  int runner = argc - 6;
  char** program_argv = malloc((size_t)(runner + 2) * sizeof *program_argv);
  if (program_argv == NULL) die("malloc");
  for (int i = 0; i < runner; i++) program_argv[i] = argv[6 + i];
  program_argv[runner] = argv[2];
  program_argv[runner + 1] = NULL;
  FILE* f = fopen(argv[4], "r");
  if (f == NULL) die(argv[4]);
  size_t count = 0, room = 1024;
  struct test* tests = malloc(room * sizeof *tests);
  if (tests == NULL) die("malloc");
  char line[256];
  while (fgets(line, sizeof line, f) != NULL) {
    if (line[0] == '#' || line[0] == '\n') continue;
    if (count == room && (tests = realloc(tests, (room *= 2) * sizeof *tests)) == NULL) die("realloc");
    if (sscanf(line, "%63s %63s", tests[count].start, tests[count].end) != 2) die_msg("a TESTS line is not two fields");
    count++;
  }
  if (ferror(f)) die(argv[4]);
  fclose(f);
  long jobs = strtol(argv[5], NULL, 10);
  if (jobs < 1) die_msg("JOBS must be at least 1");

  int sums[2];
  if (pipe2(sums, O_CLOEXEC) != 0) die("pipe");
  for (long j = 0; j < jobs; j++) {
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      long total = grade(argv[1], program_argv, argv[3], tests, count, (size_t)j, (size_t)jobs);
      if (write(sums[1], &total, sizeof total) != sizeof total) die("write");
      _exit(0);
    }
  }
  close(sums[1]);
  long total = 0, part;
  int ok = 1;
  for (long j = 0; j < jobs; j++) {
    int status;
    while (wait(&status) < 0)
      if (errno != EINTR) die("wait");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = 0;
  }
  for (long j = 0; j < jobs && ok; j++) {
    if (read(sums[0], &part, sizeof part) != sizeof part) die_msg("a worker gave no total");
    total += part;
  }
  if (!ok) return 1;
  if (printf("Total: %ld / %zu\n", total, count * 10) < 0 || fflush(stdout) != 0) die("stdout");
  return 0;
}
