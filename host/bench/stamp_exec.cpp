// stamp-exec FILE PROGRAM [ARGS...]: writes the wall-clock time in
// nanoseconds to FILE, then becomes PROGRAM. The benchmark starts each
// program through it, so the process start is known to the nanosecond on
// the clock the page's performance.timeOrigin is given in.
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fclose(out);
  }
  execv(argv[2], argv + 2);
  return 127;
}
