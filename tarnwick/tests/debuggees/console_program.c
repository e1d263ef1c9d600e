/* A program to look at from the debugger console. With "echo" it copies each line of its
 * standard input to its standard output until a line "quit"; with "signal" it raises SIGUSR1
 * and reports how many it received; otherwise it prints where a known array lies and stops
 * in stop_here. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

const unsigned char pattern[16] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02, 0x03,
                                   0x7f, 0x80, 0xfe, 0xff, 0x10, 0x20, 0x30, 0x40};
static volatile sig_atomic_t signals_received;

static void count_signal(int number) {
  (void)number;
  ++signals_received;
}

int stop_here(int value) { return value * 3 + pattern[value & 15]; }

static int echo_lines(void) {
  char line[256];
  while (fgets(line, sizeof line, stdin) != NULL) {
    if (strcmp(line, "quit\n") == 0) {
      return 0;
    }
    printf("echo:%s", line);
    fflush(stdout);
  }
  return 1;
}

static int raise_signal(void) {
  signal(SIGUSR1, count_signal);
  raise(SIGUSR1);
  printf("signals received: %d\n", (int)signals_received);
  return 0;
}

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "echo") == 0) {
    return echo_lines();
  }
  if (strcmp(mode, "signal") == 0) {
    return raise_signal();
  }
  printf("pattern at %p\n", (const void *)pattern);
  fflush(stdout);
  return stop_here(argc) & 0x7f;
}
