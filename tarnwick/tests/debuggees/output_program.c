/* Writes its arguments to standard output and one environment variable to
 * standard error, with carriage returns, then exits with the status given as
 * its first argument. An optional second argument asks for a long line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int report(int argc, char **argv) {
  for (int i = 2; i < argc; ++i) {
    printf("arg:%s\r\n", argv[i]);
  }
  fflush(stdout);
  const char *value = getenv("DEBUGGEE_VALUE");
  fprintf(stderr, "env:%s\r\n", value ? value : "(unset)");
  return argc > 1 ? atoi(argv[1]) : 0;
}

int main(int argc, char **argv) {
  int status = report(argc, argv);
  if (argc > 2 && strcmp(argv[2], "long") == 0) {
    for (int i = 0; i < 3000; ++i) {
      putchar('x');
    }
    putchar('\n');
  }
  return status;
}
