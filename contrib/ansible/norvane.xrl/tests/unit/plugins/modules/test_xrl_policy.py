# -*- coding: utf-8 -*-
# norvane.xrl.xrl_policy with xrlctl answered in-process: the policy as
# content (its private temporary file), check and diff mode, and the words of
# its refusals.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import unittest

from ansible_collections.norvane.xrl.plugins.modules import xrl_policy
from ansible_collections.norvane.xrl.tests.unit.plugins.modules.moduletest import ModuleRun, document, file_state

POLICY = {
    "channelCount": 4,
    "whitelist": [{"values": ["03", "*", "*", "046d", "*", "*", "*"], "channels": [True, False, True, False]}],
    "blacklist": [],
}


def written_port(port, status="written", error=None):
    return dict(port=port, number=int(port[3:]), ok=error is None, status=status, error=error, changed=True)


class ContentTest(unittest.TestCase):
    def run_module(self, args, answer, check_mode=False, diff=False):
        seen = {}

        def recording(command):
            # The policy file as xrlctl would find it, while it runs.
            seen[command[1]] = (command[2], file_state(command[2]))
            return answer(command)

        run = ModuleRun(xrl_policy.main, args, recording, check_mode, diff)
        return run, seen

    def test_content_as_data_or_text_is_a_private_file_removed_after(self):
        cases = [
            ("data", POLICY, lambda text: self.assertEqual(json.loads(text), POLICY)),
            ("text", json.dumps(POLICY), lambda text: self.assertEqual(text, json.dumps(POLICY))),
        ]
        for name, content, check in cases:
            with self.subTest(name):
                run, seen = self.run_module(
                    dict(content=content, ports=["COM5"], xrlctl="/usr/bin/xrlctl"),
                    lambda c: document("write", 0, changed=True, ports=[written_port("COM5")]))
                self.assertEqual(run.exit_code, 0, run.result)
                self.assertTrue(run.result["changed"])
                path, (exists, mode, text) = seen["write"]
                self.assertTrue(exists, path)
                self.assertEqual(mode, 0o600)
                check(text)
                self.assertFalse(file_state(path)[0], "%s is left behind" % path)
                self.assertEqual(run.commands()[0][:4], ["/usr/bin/xrlctl", "write", path, "--json"])

    def test_content_in_check_and_diff_mode(self):
        def answer(command):
            if command[1] == "diff":
                return document("diff", 3, file=command[2], channelCount=4, ports=[dict(
                    port="COM5", number=5, status="differs", channelCount=4, deviceHolds="erased",
                    differences=[dict(list="white", index=0, deviceText=None, fileText="class 03")])])
            return document("write", 3, changed=True, ports=[written_port("COM5", "would-change")])

        run, seen = self.run_module(dict(content=POLICY, ports=["COM5"], xrlctl="/usr/bin/xrlctl"), answer,
                                    check_mode=True, diff=True)
        self.assertEqual(run.exit_code, 0, run.result)
        self.assertTrue(run.result["changed"])
        self.assertEqual([c[1] for c in run.commands()], ["diff", "write"])
        self.assertIn("--check", run.commands()[1])
        self.assertNotIn("--if-changed", run.commands()[1])
        # Both were given the same private file, gone after.
        self.assertEqual(seen["diff"][0], seen["write"][0])
        self.assertEqual(seen["diff"][1][1], 0o600)
        self.assertFalse(file_state(seen["write"][0])[0])
        diff = run.result["diff"]
        self.assertEqual(len(diff), 1)
        self.assertEqual(diff[0]["before_header"], "COM5 (device)")
        self.assertEqual(diff[0]["after_header"], "COM5 (content)")
        self.assertIn("device holds: erased", diff[0]["before"])
        self.assertIn("white list rule 1: class 03", diff[0]["after"])

    def test_src_and_content_exclude_each_other_and_one_is_needed(self):
        for name, args, words in [
            ("both", dict(src="/etc/xrl/office.xrl", content=POLICY), "mutually exclusive"),
            ("neither", dict(), "one of the following is required"),
        ]:
            with self.subTest(name):
                run = ModuleRun(xrl_policy.main, dict(args, ports=["COM5"], xrlctl="/usr/bin/xrlctl"),
                                lambda c: self.fail("xrlctl ran: %s" % c))
                self.assertEqual(run.exit_code, 1)
                self.assertIn(words, run.result["msg"])
                self.assertEqual(run.calls, [])

    def test_refusals_name_the_modules_options_and_not_the_temporary_file(self):
        def answer(command):
            refusal = ("The USB device attached to the switch (VID 046d, PID c077) would no longer be admitted: "
                       "no white-list rule admits it. Nothing was written; --force writes anyway.")
            return document("write", 1, changed=False, ports=[written_port("COM5", "refused", refusal)],
                            stderr="COM5: " + refusal + "\n")

        run, seen = self.run_module(dict(content=POLICY, ports=["COM5"], xrlctl="/usr/bin/xrlctl"), answer)
        self.assertEqual(run.exit_code, 1)
        self.assertIn("force: true writes anyway", run.result["msg"])
        self.assertNotIn("--force", run.result["msg"])

        def broken(command):
            return document("write", 1, error="File %s failed to open: line 1, column 2: bad" % command[2])

        run, seen = self.run_module(dict(content="{", ports=["COM5"], xrlctl="/usr/bin/xrlctl"), broken)
        self.assertEqual(run.exit_code, 1)
        self.assertEqual(run.result["msg"], "File content failed to open: line 1, column 2: bad")
        self.assertFalse(file_state(seen["write"][0])[0])

    def test_force_is_passed_on(self):
        for force in (False, True):
            with self.subTest(force=force):
                run = ModuleRun(xrl_policy.main, dict(src="/etc/xrl/office.xrl", ports=["COM5"], force=force,
                                                      xrlctl="/usr/bin/xrlctl"),
                                lambda c: document("write", 0, changed=False, ports=[]))
                self.assertEqual("--force" in run.commands()[0], force)


if __name__ == "__main__":
    unittest.main()
