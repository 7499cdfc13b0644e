# -*- coding: utf-8 -*-
# What the unit tests of the modules share: a module run in-process with its
# arguments, xrlctl replaced by a function that answers its command lines, and
# the result the module printed.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import atexit
import contextlib
import io
import json
import os
import shutil
import tempfile

from unittest import mock

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes


# The modules' temporary folders go here; each module removes its own when the
# process ends (atexit), and this folder goes after them.
WORK = tempfile.mkdtemp(prefix="xrl-unit-")
atexit.register(shutil.rmtree, WORK, True)


class ModuleRun(object):
    """One run of a module's main(): `calls` holds every xrlctl command line
    with what `answer` returned, `result` the JSON document the module printed."""

    def __init__(self, main, args, answer, check_mode=False, diff=False):
        self.calls = []
        self.result = None
        self.exit_code = None
        try:
            arguments = dict(args, _ansible_check_mode=check_mode, _ansible_diff=diff,
                             _ansible_remote_tmp=WORK, _ansible_keep_remote_files=False)
            basic._ANSIBLE_ARGS = to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": arguments}))

            def run_command(module, command, **kwargs):
                reply = answer(command)
                self.calls.append((command, reply))
                return reply

            out = io.StringIO()
            with mock.patch.object(basic.AnsibleModule, "run_command", run_command):
                with contextlib.redirect_stdout(out):
                    try:
                        main()
                    except SystemExit as e:
                        self.exit_code = e.code
            self.result = json.loads(out.getvalue())
        finally:
            basic._ANSIBLE_ARGS = None

    def commands(self):
        return [command for command, reply in self.calls]


def document(command, exit_code, **fields):
    """xrlctl's reply: its exit code, its JSON document, its stderr."""
    stderr = fields.pop("stderr", "")
    fields.update(command=command, exitCode=exit_code)
    return exit_code, json.dumps(fields), stderr


def file_state(path):
    """(exists, mode bits, text) of a file the module handed to xrlctl."""
    if not os.path.exists(path):
        return False, None, None
    with open(path, encoding="utf-8") as f:
        return True, os.stat(path).st_mode & 0o777, f.read()
