# -*- coding: utf-8 -*-
# norvane.xrl.xrl_policy_info with xrlctl answered in-process: it only ever
# runs xrlctl status, in check mode too, and what it returns of each port.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import unittest

from ansible_collections.norvane.xrl.plugins.modules import xrl_policy_info
from ansible_collections.norvane.xrl.tests.unit.plugins.modules.moduletest import ModuleRun, document


def port(name, holds=None, ok=True):
    return dict(port=name, number=int(name[3:]), ok=ok, error=None if ok else "The port is not present",
                deviceHolds="policy" if ok else "unreadable", holdsExpected=holds)


class InfoTest(unittest.TestCase):
    def test_command_lines(self):
        cases = [
            ("ports", dict(ports=["COM5", "6"]), ["--port", "COM5", "--port", "6"]),
            ("all", dict(all=True), ["--all"]),
            ("expect", dict(ports=["COM5"], expect="/etc/xrl/office.xrl"),
             ["--port", "COM5", "--expect", "/etc/xrl/office.xrl"]),
        ]
        for name, args, tail in cases:
            for check_mode in (False, True):
                with self.subTest(name, check_mode=check_mode):
                    run = ModuleRun(xrl_policy_info.main, dict(args, xrlctl="/usr/bin/xrlctl"),
                                    lambda c: document("status", 0, expect=None, ports=[port("COM5")]),
                                    check_mode=check_mode)
                    self.assertEqual(run.exit_code, 0, run.result)
                    self.assertEqual(run.commands(), [["/usr/bin/xrlctl", "status", "--json"] + tail])
                    self.assertFalse(run.result["changed"])

    def test_outcomes(self):
        cases = [
            # name, xrlctl's exit code, ports, module fails, all_hold
            ("all hold", 0, [port("COM5", True), port("COM6", True)], False, True),
            ("one does not hold", 3, [port("COM5", True), port("COM6", False)], False, False),
            ("a port failed", 1, [port("COM5", True), port("COM9", ok=False)], True, None),
        ]
        for name, code, ports, fails, all_hold in cases:
            with self.subTest(name):
                run = ModuleRun(xrl_policy_info.main,
                                dict(ports=[p["port"] for p in ports], expect="/x.xrl", xrlctl="/usr/bin/xrlctl"),
                                lambda c: document("status", code, expect="/x.xrl", ports=ports))
                self.assertEqual(run.exit_code, 1 if fails else 0, run.result)
                self.assertEqual(run.result.get("failed", False), fails)
                self.assertEqual(run.result["ports"], ports)
                self.assertEqual(run.result["all_hold"], all_hold)
                self.assertEqual(run.result["xrlctl_rc"], code)
                if fails:
                    self.assertEqual(run.result["msg"], "COM9: The port is not present")

    def test_ports_or_all(self):
        for name, args in [("both", dict(ports=["COM5"], all=True)), ("neither", dict())]:
            with self.subTest(name):
                run = ModuleRun(xrl_policy_info.main, dict(args, xrlctl="/usr/bin/xrlctl"),
                                lambda c: self.fail("xrlctl ran"))
                self.assertEqual(run.exit_code, 1)
                self.assertEqual(run.calls, [])


if __name__ == "__main__":
    unittest.main()
