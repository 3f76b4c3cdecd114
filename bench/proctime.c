/* Times whole processes side by side: runs each command in turn, RUNS rounds,
 * and prints each one's median wall time from spawn to exit and its ratio to
 * the first command's median.
 *
 *   proctime RUNS -- LABEL INPUT PROGRAM [ARGS...] -- LABEL INPUT PROGRAM ...
 *
 * INPUT is the file each run of that command reads as standard input ("-"
 * for /dev/null); standard output and error go to /dev/null. A run that does
 * not exit with status 0 stops the timing with a message (exit 1). */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

struct command {
  const char* label;
  const char* input;
  char** argv;
  double* us; /* one time per round */
};

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double run(const struct command* c) {
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0 ||
      posix_spawn_file_actions_addopen(&fa, 0, strcmp(c->input, "-") == 0 ? "/dev/null" : c->input, O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0) != 0) {
    fprintf(stderr, "proctime: cannot set up the file actions\n");
    exit(1);
  }
  double t0 = now_us();
  pid_t pid;
  int e = posix_spawn(&pid, c->argv[0], &fa, NULL, c->argv, environ);
  if (e != 0) {
    fprintf(stderr, "proctime: cannot run %s: %s\n", c->argv[0], strerror(e));
    exit(1);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      perror("proctime: waitpid");
      exit(1);
    }
  double t = now_us() - t0;
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "proctime: %s (%s) did not exit with status 0\n", c->label, c->argv[0]);
    exit(1);
  }
  return t;
}

int main(int argc, char** argv) {
  if (argc < 6 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: proctime RUNS -- LABEL INPUT PROGRAM [ARGS...] [-- LABEL INPUT PROGRAM ...]\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  if (runs < 1) {
    fprintf(stderr, "proctime: RUNS must be a positive number\n");
    return 2;
  }
  struct command cmds[16];
  int n = 0;
  for (int i = 3; i < argc;) {
    int end = i;
    while (end < argc && strcmp(argv[end], "--") != 0) end++;
    if (end - i < 3 || n == 16) {
      fprintf(stderr, "proctime: each command needs LABEL INPUT PROGRAM (at most 16 commands)\n");
      return 2;
    }
    cmds[n].label = argv[i];
    cmds[n].input = argv[i + 1];
    cmds[n].argv = &argv[i + 2];
    cmds[n].us = malloc(sizeof(double) * (size_t)runs);
    if (cmds[n].us == NULL) {
      fprintf(stderr, "proctime: out of memory\n");
      return 1;
    }
    if (end < argc) argv[end] = NULL; /* ends this command's arguments */
    n++;
    i = end + 1;
  }

  /* One warm-up round, then the rounds, each command once a round. */
  for (int k = 0; k < n; k++) run(&cmds[k]);
  for (int r = 0; r < runs; r++)
    for (int k = 0; k < n; k++) cmds[k].us[r] = run(&cmds[k]);

  double base = 0;
  printf("%-58s %10s %8s\n", "process", "median us", "ratio");
  for (int k = 0; k < n; k++) {
    qsort(cmds[k].us, (size_t)runs, sizeof(double), by_value);
    double median = runs % 2 ? cmds[k].us[runs / 2] : (cmds[k].us[runs / 2 - 1] + cmds[k].us[runs / 2]) / 2;
    if (k == 0) base = median;
    printf("%-58s %10.0f %8.2f\n", cmds[k].label, median, median / base);
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "proctime: cannot write the results\n");
    return 1;
  }
  return 0;
}
