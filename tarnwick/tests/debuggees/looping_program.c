/* Loops for ever: every round fills a record and a window of numbers and hands them to visit(),
 * a place to stop again and again with something to look at. spin_forever() never returns: an
 * expression that calls it runs until it is interrupted. */
#include <stdio.h>

struct record {
  int round;
  int squares[4];
  const char *label;
};

static volatile unsigned long spins;

int spin_forever(void) {
  for (;;) {
    ++spins;
  }
}

static int visit(struct record *current, int *window, int size) {
  int total = current->round; /* visit body */
  for (int i = 0; i < size; ++i) {
    total += window[i];
  }
  return total;
}

int main(void) {
  struct record current = {0, {0, 0, 0, 0}, "round"};
  int window[8];
  printf("looping\n");
  fflush(stdout);
  for (int round = 0;; ++round) {
    current.round = round;
    for (int i = 0; i < 4; ++i) {
      current.squares[i] = (round + i) * (round + i);
    }
    for (int i = 0; i < 8; ++i) {
      window[i] = round + i;
    }
    visit(&current, window, 8);
  }
}
