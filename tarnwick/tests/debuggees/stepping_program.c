/* A program to stop in, step through and watch: a helper function called from a loop, a
 * global, a static, a struct, an array and a pointer. With the argument "threads" a second
 * thread calls the helper once before the main thread's loop. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

struct point {
  int x;
  int y;
};

int global_counter = 0;
int numbers[4] = {1, 2, 3, 4};
static int static_total = 0;

int add_to_total(int value) {
  static_total += value; /* add_to_total body */
  return static_total;
}

static void *worker(void *unused) {
  (void)unused;
  add_to_total(100); /* worker call */
  return NULL;
}

static void run_worker(void) {
  pthread_t thread;
  pthread_create(&thread, NULL, worker, NULL);
  pthread_join(thread, NULL);
}

int main(int argc, char **argv) {
  struct point origin = {1, 2};
  struct point *where = &origin;
  int sum = 0;
  if (argc > 1 && strcmp(argv[1], "threads") == 0) {
    run_worker();
  }
  for (int i = 0; i < 4; ++i) {    /* loop head */
    sum += add_to_total(numbers[i]); /* loop call */
    global_counter = sum;            /* counter write */
  }
  where->x = sum; /* after loop */
  printf("sum %d total %d point %d,%d\n", sum, static_total, origin.x, origin.y);
  return 0;
}
