/* A compiled stand-in for bin/java that records its whole argument vector, argv[0] included, one
   element a line, in the file named by KALMIRA_ARGV_RECORD (a script would see the file the kernel
   ran as $0, not the argv[0] it was given). The record appears whole: written aside, then renamed. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* record = getenv("KALMIRA_ARGV_RECORD");
  if (record == NULL) return 2;
  char partial[4096];
  snprintf(partial, sizeof partial, "%s.partial", record);
  FILE* out = fopen(partial, "w");
  if (out == NULL) return 3;
  for (int i = 0; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
  if (fclose(out) != 0) return 4;
  return rename(partial, record) == 0 ? 0 : 5;
}
