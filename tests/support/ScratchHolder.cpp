// A test process that makes a scratch directory, says where it is, and waits to be killed:
//   scratch_holder alone        waits by itself
//   scratch_holder with-child   first forks a child that lives until its standard input ends
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/ScratchDir.h"

int main(int argc, char** argv) {
    if (argc != 2 || (strcmp(argv[1], "alone") != 0 && strcmp(argv[1], "with-child") != 0)) {
        fprintf(stderr, "usage: scratch_holder alone|with-child\n");
        return 2;
    }
    dravo_vbn::test::CScratchDir scratch;
    if (strcmp(argv[1], "with-child") == 0 && fork() == 0) {
        char end;
        while (read(STDIN_FILENO, &end, 1) > 0) {
        }
        _exit(0);
    }
    printf("%s\n", scratch.Path().c_str());
    fflush(stdout);
    for (;;) {
        pause();
    }
}
