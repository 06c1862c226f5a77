// Whether a file holding a secret (--serve's --token-file) is open to other
// users, as ssh refuses a private key that others may read. One file per
// platform (filemode_posix.cpp, filemode_windows.cpp), chosen in
// ctl/CMakeLists.txt.
#ifndef SERIO8_CTL_FILEMODE_H
#define SERIO8_CTL_FILEMODE_H

// 1 when users other than the owner may read or write the file at PATH;
// 0 when they may not, or it cannot be told (the file is then read, and a
// failure to read it says why).
int OpenToOthers(const char* path);

#endif
