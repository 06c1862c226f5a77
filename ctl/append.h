// serio8ctl's texts are built in the caller's buffers, part by part.
#ifndef SERIO8_CTL_APPEND_H
#define SERIO8_CTL_APPEND_H

// Copies `part` to text + used, never past `size` (the text stays ended by
// '\0' and is cut at size - 1). Returns the new length.
int Append(char* text, int size, int used, const char* part);

#endif
