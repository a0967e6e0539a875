/* A "go" that answers the two questions of a rebuild pass at once, for timing the pass
 * without the toolchain's own start-up: "go version" and "go version -m -- FILE", every file
 * built by the current release (loose files, so no package line). Anything else (a build)
 * fails, so a pass that finds a project out of date shows up as an error rather than as a
 * fast figure. */
#include <stdio.h>
#include <string.h>

#define VERSION "go1.21.4"

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "version") == 0) {
    fputs("go version " VERSION " linux/amd64\n", stdout);
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "version") == 0 && strcmp(argv[2], "-m") == 0 &&
      strcmp(argv[3], "--") == 0) {
    printf("%s: " VERSION "\n\tpath\tcommand-line-arguments\n", argv[4]);
    return 0;
  }
  fputs("fake go: only \"version\" and \"version -m -- FILE\" are answered\n", stderr);
  return 2;
}
