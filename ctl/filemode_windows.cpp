// On Windows who may read a file is its access control list, which a user's
// own files already keep to that user (and the administrators); a file's
// mode bits say nothing, so nothing is refused here.
#include "filemode.h"

int OpenToOthers(const char*) { return 0; }
