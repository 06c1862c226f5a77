// A file's mode bits: the group's and the others' read and write.
#include "filemode.h"

#include <sys/stat.h>

int OpenToOthers(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return 0;
    return (info.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0 ? 1 : 0;
}
