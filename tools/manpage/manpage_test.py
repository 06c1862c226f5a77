#!/usr/bin/env python3
"""The manual page holds the help and nothing but the help: every word of
`serio8ctl --help`, in its order, comes back from the page's text once its
markup is taken away, and each part lands in its section.

    manpage_test.py SERIO8CTL
"""
import re
import subprocess
import sys
import unittest

import manpage

PROGRAM = None


def words(text):
    return text.split()


def page_text(roff):
    """The words a reader sees below the NAME line (the page's own words):
    requests dropped, the bold macro's argument kept, escapes undone."""
    lines = []
    section = None
    for line in roff.splitlines():
        if line.startswith(".SH "):
            section = line[4:]
            continue
        if line.startswith(".B "):
            line = line[3:]
        elif line.startswith(".") or section == "NAME":
            continue
        lines.append(line.replace("\\-", "-").replace("\\e", "\\").replace("\\&", ""))
    return "\n".join(lines)


class ManPage(unittest.TestCase):
    def setUp(self):
        self.help = subprocess.run([PROGRAM, "--help"], check=True, capture_output=True, text=True).stdout
        self.page = manpage.page(self.help, "9.9.9", "2026-01-02")

    def test_every_word_of_the_help_in_order(self):
        # The help's "usage:" is the SYNOPSIS heading.
        self.assertEqual(words(page_text(self.page)), [w for w in words(self.help) if w != "usage:"])

    def test_sections_in_order(self):
        sections = re.findall(r"^\.SH (.*)$", self.page, re.M)
        self.assertEqual(sections, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SIGNALS", "EXIT STATUS",
                                    "SEE ALSO"])
        self.assertIn('.TH SERIO8CTL 1 "2026-01-02" "serio8 9.9.9"', self.page)

    def test_each_option_a_tagged_paragraph(self):
        tags = re.findall(r"^\.TP\n\.B (.*)$", self.page, re.M)
        for option in ["\\-\\-watch", "\\-\\-csv FILE", "\\-\\-vcd FILE", "\\-\\-self\\-test", "\\-\\-probe",
                       "\\-\\-list", "\\-\\-help, \\-\\-version, \\-V"]:
            self.assertIn(option, tags)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
