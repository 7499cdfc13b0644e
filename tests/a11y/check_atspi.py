#!/usr/bin/env python3
"""The window read through the desktop accessibility bus (AT-SPI), as a screen
reader reads it: the tool runs on an X server with accessibility on, and its
main controls must be found by role and name.

Usage (under xvfb-run and dbus-run-session): check_atspi.py XRL_CONFIG_TOOL
"""
import os
import subprocess
import sys
import time

import pyatspi

DEADLINE_S = float(os.environ.get("XRL_A11Y_DEADLINE", "120"))

# (role, name, description or None): what a screen reader must find.
EXPECTED = [
    (pyatspi.ROLE_PUSH_BUTTON, "Process", None),
    (pyatspi.ROLE_PUSH_BUTTON, "Upload", None),
    (pyatspi.ROLE_TABLE, "White list rules", None),
    (pyatspi.ROLE_TABLE, "Black list rules", None),
    (pyatspi.ROLE_TABLE, "Device white list rules", None),
    (pyatspi.ROLE_TABLE, "Device black list rules", None),
    (pyatspi.ROLE_COMBO_BOX, "Serial COM port", None),
    # Over AT-SPI a combo box's name is its current item; its label names what it is.
    (pyatspi.ROLE_COMBO_BOX, "labelled by: Select Number of Channels", None),
    (pyatspi.ROLE_COMBO_BOX, "labelled by: Select Serial COM Port", None),
    # The LED: its state in words, not only as a colour.
    (None, "Device DISCONNECTED", "Connection light: Device DISCONNECTED"),
]


def walk(node, found, depth=0):
    if node is None or depth > 60:
        return
    try:
        role = node.getRole()
        found.append((role, node.name or "", node.description or ""))
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    label = relation.getTarget(i)
                    found.append((role, "labelled by: " + (label.name or ""), ""))
        children = list(node)
    except Exception:  # an element that went away while being read
        return
    for child in children:
        walk(child, found, depth + 1)


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def missing_from(found):
    missing = []
    for role, name, description in EXPECTED:
        if not any((role is None or r == role) and n == name and (description is None or d == description)
                   for r, n, d in found):
            missing.append((role, name, description))
    return missing


def main():
    tool = sys.argv[1]
    env = dict(os.environ)
    env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    process = subprocess.Popen([tool, "-nodevice"], env=env)
    try:
        deadline = time.monotonic() + DEADLINE_S
        found = []
        missing = EXPECTED
        app = None
        # Polls the bus until the window and its controls are there, or the deadline passes.
        while time.monotonic() < deadline:
            if process.poll() is not None:
                print("the tool ended with %d before it was read" % process.returncode, file=sys.stderr)
                return 1
            app = app or find_app(process.pid)
            if app is not None:
                found = []
                walk(app, found)
                missing = missing_from(found)
                if not missing:
                    break
            time.sleep(0.2)
        if app is None:
            print("the tool did not appear on the accessibility bus", file=sys.stderr)
            return 1
        if missing:
            print("not found on the accessibility bus:", file=sys.stderr)
            for role, name, description in missing:
                print("  %s %r %r" % (role, name, description), file=sys.stderr)
            print("found:", file=sys.stderr)
            for role, name, description in found:
                print("  %s %r %r" % (role, name, description), file=sys.stderr)
            return 1
        for role, name, description in EXPECTED:
            print("found %s %r" % (role if role is not None else "element", name))
        return 0
    finally:
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


if __name__ == "__main__":
    sys.exit(main())
