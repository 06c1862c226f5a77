// serio8ctl's command line as the unit tests give it: the arguments after the
// program's name, through ParseOptions.
#ifndef SERIO8_TESTS_PARSEARGS_H
#define SERIO8_TESTS_PARSEARGS_H

#include "options.h"
#include "platformtext.h"

#include <string>
#include <vector>

// ParseOptions on ARGS after the program's name; *line gets ARGS as one
// text, for the messages.
inline int ParseArgs(const std::vector<const char*>& args, const PlatformText& platform, Options* o, char* error,
                     int size, std::string* line) {
    std::vector<const char*> argv = {"serio8ctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    line->clear();
    for (const char* a : args) *line += std::string(a) + " ";
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), platform, o, error, size);
}

#endif
