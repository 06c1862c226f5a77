// What uiauto can be asked to do, one row a command. A command returns 0 when
// it did what it says, 1 when it did not (a window missing, a wait run out, a
// check that found a mismatch); what it reads or finds wrong it says (Say),
// why it could not act it complains (Complain).
#ifndef UIAUTO_COMMANDS_H
#define UIAUTO_COMMANDS_H

struct Command {
    const char* name;
    int argCount;
    const char* usage;
    int (*run)(const char* const* args);
};

extern const Command Commands[];
extern const int CommandCount;

#endif
