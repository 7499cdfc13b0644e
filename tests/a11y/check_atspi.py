#!/usr/bin/env python3
"""The window read through the desktop accessibility bus (AT-SPI), as a screen
reader reads it: the tool runs on an X server with accessibility on, and its
main controls must be found by role and name.

Usage (under dbus-run-session): check_atspi.py XRL_CONFIG_TOOL

The X server is a private Xvfb that picks a free display itself (-displayfd),
so tests that start X servers at the same time never race for one.

The session is set up as a desktop's is before any program starts: the
accessibility bus runs and its address is on the root window (AT_SPI_BUS), where
Qt 5 reads it when it starts. Without that property Qt asks the session bus for
the address and may try to register before the answer is in, and then stays off
the bus for good; so the check insists on the property instead of hoping.
"""
import os
import subprocess
import sys
import time

# pyatspi is imported once the X server runs (main()): the accessibility bus
# it starts must know the display.
pyatspi = None
Atspi = None
GLib = None

DEADLINE_S = float(os.environ.get("XRL_A11Y_DEADLINE", "120"))


def expected():
    """(role, name, description or None): what a screen reader must find."""
    return [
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


def walk(node, found, depth=0, unnamed=None, path=""):
    """Appends what node and its children show to found; with unnamed, also
    each element that takes the focus but has no name a screen reader could
    say (neither its own nor a label's), as its path from the application."""
    if node is None or depth > 60:
        return
    try:
        role = node.getRole()
        name = node.name or ""
        found.append((role, name, node.description or ""))
        label_names = []
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    label = relation.getTarget(i)
                    label_names.append(label.name or "")
                    found.append((role, "labelled by: " + (label.name or ""), ""))
        here = "%s/%s %r" % (path, node.getRoleName(), name)
        if (unnamed is not None and node.getState().contains(pyatspi.STATE_FOCUSABLE) and not name
                and not any(label_names)):
            unnamed.append(here)
        children = list(node)
    except Exception:  # an element that went away while being read
        return
    for child in children:
        walk(child, found, depth + 1, unnamed, here)


def refresh(node):
    """Drops what the client keeps of node and its children: without a main
    loop running, nothing tells it of an application that came later."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass
    try:
        Atspi.Accessible.clear_cache(node)
    except Exception:
        pass


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    refresh(desktop)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def missing_from(found):
    missing = []
    for role, name, description in expected():
        if not any((role is None or r == role) and n == name and (description is None or d == description)
                   for r, n, d in found):
            missing.append((role, name, description))
    return missing


def start_xvfb():
    """A private X server; returns (process, display)."""
    read_end, write_end = os.pipe()
    # -noreset: an X server resets when its last client goes, and the reset
    # drops the root window's properties, the bus address among them (the bus
    # launcher sets it and disconnects). A desktop always has a client connected.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                             "-noreset"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        # Xvfb writes the display number once it accepts connections (blocks until then).
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.decode()


def bus_address_published(display):
    """True once the bus launcher has put the bus address on the root window.
    It does so before it answers the address request that started it."""
    shown = subprocess.run(["xprop", "-display", display, "-root", "AT_SPI_BUS"],
                           capture_output=True, text=True)
    return shown.returncode == 0 and "unix:" in shown.stdout


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    tool = sys.argv[1]
    xvfb, display = start_xvfb()
    try:
        # The session's services (the accessibility bus launcher among them) start on this display.
        subprocess.run(["dbus-update-activation-environment", "DISPLAY=" + display], check=True)
        global pyatspi, Atspi, GLib
        import pyatspi as atspi_module
        from gi.repository import Atspi as atspi_gi, GLib as glib
        pyatspi, Atspi, GLib = atspi_module, atspi_gi, glib
        # Starts the accessibility bus and its registry, as a desktop session does at login.
        pyatspi.Registry.getDesktop(0)
        if not bus_address_published(display):
            print("the accessibility bus address is not on the root window (AT_SPI_BUS)", file=sys.stderr)
            return 1
        result = check(tool, display)
    finally:
        stop(xvfb)
    return result


def check(tool, display):
    env = dict(os.environ)
    env.update(DISPLAY=display, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    env.pop("XAUTHORITY", None)
    env.pop("WAYLAND_DISPLAY", None)
    process = subprocess.Popen([tool, "-nodevice"], env=env)
    result = 1
    try:
        deadline = time.monotonic() + DEADLINE_S
        found = []
        missing = expected()
        app = None
        # Polls the bus until the window and its controls are there, or the deadline passes.
        while time.monotonic() < deadline:
            if process.poll() is not None:
                print("the tool ended with %d before it was read" % process.returncode, file=sys.stderr)
                return 1
            app = app or find_app(process.pid)
            if app is not None:
                refresh(app)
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
        # Every element Tab can reach is one a screen reader names, the
        # drop-down lists of the selectors among them.
        unnamed = []
        walk(app, [], unnamed=unnamed)
        if unnamed:
            print("focusable elements without a name:", file=sys.stderr)
            for where in unnamed:
                print("  " + where, file=sys.stderr)
            return 1
        for role, name, description in expected():
            print("found %s %r" % (role if role is not None else "element", name))
        result = 0
    finally:
        stop(process)
    # A sanitizer build ends the tool with an exit code of its own on a fault,
    # which may come while it is being read.
    sanitizer_exit = os.environ.get("XRL_SANITIZER_EXIT_CODE")
    if sanitizer_exit and process.returncode == int(sanitizer_exit):
        print("the tool stopped at a sanitizer report (exit %s)" % sanitizer_exit, file=sys.stderr)
        return 1
    return result


if __name__ == "__main__":
    sys.exit(main())
