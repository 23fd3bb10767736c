/* The floor for a warm start: start the given program with the same four arguments, do not wait. */
#include <spawn.h>
#include <stddef.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  char* args[] = {argv[1], "-Dlauncher.noJavaCheck=true", "-jar", argv[2], NULL};
  pid_t child;
  return posix_spawn(&child, argv[1], NULL, NULL, args, environ) == 0 ? 0 : 1;
}
