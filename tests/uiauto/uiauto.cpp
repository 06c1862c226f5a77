// uiauto: drives top-level windows of another program from outside, by
// their exact titles, as a user or an accessibility tool would.
//
//     uiauto [--slow SECONDS] COMMAND ARG...   one command (the table in commands.cpp)
//     uiauto [--slow SECONDS] loop             commands from standard input, one a line
//
// --slow: the driven program is emulated and so slower in everything; each of
// uiauto's own limits on it is SECONDS longer (the SECONDS of a command are
// the caller's to choose).
//
// One command: exit code 0 when it did what it says, 1 when it did not (a
// window missing, a wait run out, a check that found a mismatch), 2 for a
// wrong command line. What it reads or finds wrong goes to stdout, each
// mismatch as got/expected; why it could not act goes to stderr.
//
// The loop serves a test that drives the window hundreds of times, at the
// cost of one Wine start and not one each. Each line is a command as above,
// arguments separated by spaces, "double quotes" around one with spaces (a
// title). Each is answered with one line: what the command said, lines joined
// by "; ", or "ok" when it said nothing; "error " and why when it failed or
// was not understood. "quit" or the end of input ends the loop with exit 0.
//
// Acting as a user goes through the system's input queue (SendInput): the
// keys and clicks reach the program's own message loop as real input does,
// with the key state they carry, and the focus decides where keys go.
#include "commands.h"
#include "driver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const Command* FindCommand(const char* name, int argCount) {
    for (int i = 0; i < CommandCount; ++i)
        if (std::strcmp(name, Commands[i].name) == 0 && argCount == Commands[i].argCount) return &Commands[i];
    return nullptr;
}

int Usage() {
    std::fprintf(stderr, "usage: uiauto [--slow SECONDS] COMMAND ARG...\n");
    for (int i = 0; i < CommandCount; ++i) std::fprintf(stderr, "  %s\n", Commands[i].usage);
    std::fprintf(stderr, "  loop                   read commands from standard input, answer each with a line\n");
    return 2;
}

// A line's words: split at spaces, a "quoted" word kept whole.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
        } else if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            words.push_back(line.substr(i + 1, (end == std::string::npos ? line.size() : end) - i - 1));
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            const size_t end = line.find_first_of(" \t", i);
            words.push_back(line.substr(i, (end == std::string::npos ? line.size() : end) - i));
            i = end == std::string::npos ? line.size() : end;
        }
    }
    return words;
}

std::string Answer(const std::vector<std::string>& words) {
    if (words.empty()) return "error an empty line";
    const Command* command = FindCommand(words[0].c_str(), static_cast<int>(words.size()) - 1);
    if (command == nullptr) return "error usage: no command \"" + words[0] + "\" with " +
                                   std::to_string(words.size() - 1) + " arguments";
    std::vector<const char*> args;
    for (size_t i = 1; i < words.size(); ++i) args.push_back(words[i].c_str());
    const int result = command->run(args.data());
    return TakeAnswer(result == 0);
}

int Loop() {
    CollectSayings();
    char line[1024];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        const std::vector<std::string> words = Words(line);
        if (words.size() == 1 && words[0] == "quit") break;
        std::printf("%s\n", Answer(words).c_str());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--slow") == 0) {
        SetSlowMs(Milliseconds(argv[2]));
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "loop") == 0) return Loop();
    if (argc < 2) return Usage();
    const Command* command = FindCommand(argv[1], argc - 2);
    if (command == nullptr) return Usage();
    return command->run(argv + 2);
}
