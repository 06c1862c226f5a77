#!/usr/bin/env python3
"""Makes the manual page serio8ctl(1) from what `serio8ctl --help` prints,
so that the page and the help are one text (UsageText in ctl/options.cpp).

    manpage.py VERSION OUT.1.gz [COMMAND...]

Runs COMMAND (serio8ctl --help, under its emulator for another
architecture), or reads the help from standard input without one, and
writes the page in man(7), gzip-compressed without a name or a time in the
header. The date on the page is SOURCE_DATE_EPOCH's, when it is set, so that
the same commit gives the same bytes.

How the help maps to the page: its first lines (usage: ...) are the
SYNOPSIS; the first paragraph after them is the DESCRIPTION, whose first
sentence without its parenthesis is the NAME line; the indented list is
OPTIONS, one tagged paragraph per option; every later paragraph goes to the
section its first words call for (SECTIONS).
"""
import datetime
import gzip
import os
import re
import subprocess
import sys

PROGRAM = "serio8ctl"

# A later paragraph's first words, and the section it starts.
SECTIONS = [
    ("Exit codes:", "EXIT STATUS"),
    ("Which ports", "SEE ALSO"),
    ("", "SIGNALS"),  # any other: what stops a run
]

OPTION = re.compile(r"^( {2,4})(\S.*?)(?: {2,}(\S.*))?$")
CONTINUED = " " * 20


def roff(text):
    """Text as roff reads it: backslashes, hyphens and a leading dot or quote escaped."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def paragraphs(lines):
    block = []
    for line in lines:
        if line.strip():
            block.append(line)
        elif block:
            yield block
            block = []
    if block:
        yield block


def synopsis(block):
    """The usage lines, a continuation joined to the line it continues."""
    commands = []
    for line in block:
        text = re.sub(r"^usage: ", "", line).strip()
        if text.startswith(PROGRAM):
            commands.append(text)
        else:
            commands[-1] += " " + text
    out = [".SH SYNOPSIS"]
    for command in commands:
        out += [".B " + PROGRAM, roff(command[len(PROGRAM):].strip()), ".br"]
    return out[:-1]


def options(block):
    """A tagged paragraph per option, its continuation lines its text."""
    out = [".SH OPTIONS"]
    for line in block:
        match = OPTION.match(line)
        if line.startswith(CONTINUED) or not match:
            out.append(roff(line.strip()))
            continue
        _, tag, text = match.groups()
        out += [".TP", ".B " + roff(tag)] + ([roff(text)] if text else [])
    return out


def section_of(line):
    return next(section for opener, section in SECTIONS if line.startswith(opener))


def later(blocks):
    """The paragraphs after the options; a line whose first words call for
    a section starts it (Exit codes and Which ports share a paragraph)."""
    out = []
    current = None
    for block in blocks:
        for number, line in enumerate(block):
            section = section_of(line)
            if number == 0 or section != SECTIONS[-1][1]:
                if section != current:
                    out.append(".SH " + section)
                    current = section
                elif number == 0:
                    out.append(".PP")
            out.append(roff(line.strip()))
    return out


def page(help_text, version, date):
    blocks = list(paragraphs(help_text.splitlines()))
    usage, description, option_list, rest = blocks[0], blocks[1], blocks[2], blocks[3:]
    text = " ".join(line.strip() for line in description)
    name = re.sub(r" \([^)]*\)", "", text.split(". ")[0])
    name = name[0].lower() + name[1:]
    out = ['.TH %s 1 "%s" "serio8 %s" "User Commands"' % (PROGRAM.upper(), date, version),
           ".SH NAME", "%s \\- %s" % (PROGRAM, roff(name))]
    out += synopsis(usage)
    out += [".SH DESCRIPTION"] + [roff(line.strip()) for line in description]
    out += options(option_list)
    out += later(rest)
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    version, out_path, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    help_text = (subprocess.run(command, check=True, capture_output=True, text=True).stdout if command
                 else sys.stdin.read())
    stamp = os.environ.get("SOURCE_DATE_EPOCH")
    date = (datetime.datetime.fromtimestamp(int(stamp), datetime.timezone.utc).strftime("%Y-%m-%d")
            if stamp else "")
    text = page(help_text, version, date).encode("utf-8")
    with open(out_path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0,
                                                   compresslevel=9) as packed:
        packed.write(text)


if __name__ == "__main__":
    main()
