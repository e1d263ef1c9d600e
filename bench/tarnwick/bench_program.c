/* The debuggee of the Tarnwick benchmarks. Without arguments it runs a long loop to stop in
 * and step through; with "output BYTES" it writes that many bytes of 64-byte lines to
 * standard output and exits. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kLineLength = 64, kBlockSize = 64 * 1024 };

static long total = 0;

static long add(long value) {
  total += value;
  return total;
}

static int write_all(const char *data, size_t size) {
  while (size > 0) {
    ssize_t written = write(STDOUT_FILENO, data, size);
    if (written <= 0) {
      return 1;
    }
    data += written;
    size -= (size_t)written;
  }
  return 0;
}

static int write_output(long bytes) {
  static char block[kBlockSize];
  memset(block, 'x', sizeof(block));
  for (size_t end = kLineLength - 1; end < sizeof(block); end += kLineLength) {
    block[end] = '\n';
  }
  while (bytes > 0) {
    size_t size = bytes < kBlockSize ? (size_t)bytes : kBlockSize;
    if (write_all(block, size) != 0) {
      return 1;
    }
    bytes -= (long)size;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 2 && strcmp(argv[1], "output") == 0) {
    return write_output(atol(argv[2])); /* output start */
  }
  long steps = 0; /* first stop */
  for (long i = 0; i < 100000000; ++i) {
    add(i);  /* step loop */
    ++steps;
  }
  return (int)(steps & 1);
}
