/* The floor for a warm start: a C program that only starts the given program and ends. */
#include <spawn.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t child;
  return posix_spawn(&child, argv[1], 0, 0, argv + 1, environ) == 0 ? 0 : 1;
}
