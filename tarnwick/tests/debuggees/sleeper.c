/* Runs until killed, waking every tenth of a second: a process to attach to. */
#include <stdio.h>
#include <unistd.h>

static volatile unsigned long ticks;

static void tick(void) { ++ticks; }

int main(void) {
  printf("sleeper %d\n", (int)getpid());
  fflush(stdout);
  for (;;) {
    tick();
    usleep(100000);
  }
}
