// Whether two open files are one file on the disk, however their paths were
// spelt (./a.log and a.log, a link): the watch's two logs written over each
// other would spoil both. One file per platform (samefile_posix.cpp,
// samefile_windows.cpp), chosen in ctl/CMakeLists.txt.
#ifndef SERIO8_CTL_SAMEFILE_H
#define SERIO8_CTL_SAMEFILE_H

#include <cstdio>

// 1 when `a` and `b` are the same file; 0 when they are not, or it cannot
// be told.
int SameFile(std::FILE* a, std::FILE* b);

#endif
