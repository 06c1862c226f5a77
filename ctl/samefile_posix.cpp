// A file is its device and inode number.
#include "samefile.h"

#include <sys/stat.h>

int SameFile(std::FILE* a, std::FILE* b) {
    struct stat x, y;
    if (fstat(fileno(a), &x) != 0 || fstat(fileno(b), &y) != 0) return 0;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino ? 1 : 0;
}
