/* The debuggee of the Tarnwick benchmarks. Without arguments it runs a long loop to stop in
 * and step through; with "output BYTES" it writes that many bytes of 64-byte lines to
 * standard output and exits; with "code BYTES" it fills `code` with that many bytes of machine
 * code and 64 KiB more, copies of the C library's own, to disassemble. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kLineLength = 64, kBlockSize = 64 * 1024, kCodeTail = 64 * 1024 };

static long total = 0;
unsigned char *code;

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

/* The C library's code as mapped into this process: [*from, *to). */
static int find_library_code(unsigned long *from, unsigned long *to) {
  FILE *maps = fopen("/proc/self/maps", "r");
  char line[512];
  int found = 0;
  while (!found && maps != NULL && fgets(line, sizeof(line), maps) != NULL) {
    char permissions[8];
    found = sscanf(line, "%lx-%lx %7s", from, to, permissions) == 3 && strcmp(permissions, "r-xp") == 0 &&
            strstr(line, "/libc.so") != NULL;
  }
  if (maps != NULL) {
    fclose(maps);
  }
  return found;
}

static unsigned char *copy_code(size_t bytes) {
  unsigned long from = 0;
  unsigned long to = 0;
  unsigned char *copy = malloc(bytes);
  if (copy == NULL || !find_library_code(&from, &to)) {
    return NULL;
  }
  for (size_t done = 0; done < bytes;) {
    size_t size = bytes - done < to - from ? bytes - done : to - from;
    memcpy(copy + done, (const void *)from, size);
    done += size;
  }
  return copy;
}

int main(int argc, char **argv) {
  if (argc > 2 && strcmp(argv[1], "output") == 0) {
    return write_output(atol(argv[2])); /* output start */
  }
  if (argc > 2 && strcmp(argv[1], "code") == 0) {
    code = copy_code((size_t)atol(argv[2]) + kCodeTail);
    return code == NULL; /* code copied */
  }
  long steps = 0; /* first stop */
  for (long i = 0; i < 100000000; ++i) {
    add(i);  /* step loop */
    ++steps;
  }
  return (int)(steps & 1);
}
