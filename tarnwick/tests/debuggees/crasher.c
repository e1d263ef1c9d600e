/* Dies of SIGSEGV by writing through a null pointer, leaving a core file. */
#include <stddef.h>

static void crash(int *where) { *where = 42; }

int main(void) {
  crash(NULL);
  return 0;
}
