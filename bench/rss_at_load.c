/* Resident-set cost of loading the library: dlopen it and print how much the process's
 * resident set grew. The 32 device objects are static and must stay untouched (zero pages
 * cost nothing) until an operation uses them. The C++ runtime the library needs is loaded
 * first and reported on its own line, so the second line is the library's own cost.
 *
 *   rss_at_load [path/to/libbertkit.so [limit-KiB]]
 *
 * With a limit, the exit status is 2 when the library's own growth exceeds it.
 */
#include <stdlib.h>
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

/* Resident pages of this process, or -1. */
static long resident_pages(void) {
  long size = 0, resident = -1;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == NULL) return -1;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
  fclose(f);
  return resident;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : BERTKIT_LIBRARY;
  const long page = sysconf(_SC_PAGESIZE);
  const long start = resident_pages();
  void* runtime = dlopen("libstdc++.so.6", RTLD_NOW | RTLD_GLOBAL);
  const long before = resident_pages();
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "rss_at_load: %s\n", dlerror());
    return 1;
  }
  const long after = resident_pages();
  if (start < 0 || before < 0 || after < 0) {
    fprintf(stderr, "rss_at_load: cannot read /proc/self/statm\n");
    return 1;
  }
  const double runtime_kib = (double)(before - start) * (double)page / 1024.0;
  const double kib = (double)(after - before) * (double)page / 1024.0;
  if (runtime != NULL)
    printf("C++ runtime loaded first: %.0f KiB\n", runtime_kib);
  printf("resident set growth at load: %.0f KiB (%.2f MiB)\n", kib, kib / 1024.0);
  if (argc > 2 && kib > atof(argv[2])) {
    fprintf(stderr, "rss_at_load: more than the limit of %s KiB\n", argv[2]);
    return 2;
  }
  return 0;
}
