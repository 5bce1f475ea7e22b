"""The one upper-case table (common/OrdinalCase.cpp) against the real
platform call: for every code unit the table changes, CompareStringOrdinal
ignoring case says the unit and its upper-case form are equal, and the unit
and a letter of another fold are not. The payload's name rule, the packer and
the emulation fold with that table, so a case clash they find is one that
Windows' comparison finds too.

Wine's CompareStringOrdinal folds with Windows' own upper-case table; what it
showed here: the micro sign, the long s and the final sigma are not folded to
capital mu, S and capital sigma, as Unicode's mappings would have them."""

import re
import subprocess

import flowkit


class CaseTableTest(flowkit.PrefixTest):
    def test_every_unit_the_table_changes_compares_equal_to_its_upper_case(self):
        done = subprocess.run(["wine", str(flowkit.case_table_program())], env=self.prefix.environment(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=120)
        lines = done.stdout.decode("ascii", errors="replace").splitlines()
        self.assertTrue(lines and re.fullmatch(r"checked \d+", lines[-1]), lines)
        # Latin, Greek, Cyrillic, Armenian and the rest: a table that had lost
        # a script would still "agree" with every unit it changes.
        self.assertGreaterEqual(int(lines[-1].split()[1]), 470, lines[-1])
        self.assertEqual(lines[:-1], [], "units where the table and CompareStringOrdinal disagree "
                         "(unit, its upper case, the result for the two, the result against another letter)")
        self.assertEqual(done.returncode, 0)
