#!/usr/bin/env python3
"""The Windows installer under Wine. First as a person meets it: its pages
clicked through (license, components, folder, progress, finish), the tool and
the user guide started from the finish page, a screenshot of the installed
tool's window, the signatures of what it installed; the uninstaller's pages
clicked through, its last page saying that the audit trail and the backups
stay, and they do. Then silently as today: files, the .xrl file type, the
uninstall entry and the PATH, the installed xrlctl.exe on the DLLs the
installer brought, and a silent uninstall that leaves nothing of the program
behind but keeps the user's data.

Run by scripts/test-windows (WINEPREFIX, DISPLAY and friends exported):
    check_installer.py SETUP_EXE VERSION WORK_DIR WINUI_EXE [CA_FILE [SCREENSHOT_PNG]]
"""
import getpass
import os
import re
import subprocess
import sys

from winchecks import Checks

setup, version, work, winui = sys.argv[1:5]
ca_file = sys.argv[5] if len(sys.argv) > 5 else ""
screenshot = sys.argv[6] if len(sys.argv) > 6 else ""
prefix = os.environ["WINEPREFIX"]
install_dir = os.path.join(prefix, "drive_c", "Program Files", "XRL Configuration Tool")
win_install_dir = r"C:\Program Files\XRL Configuration Tool"
start_menu = os.path.join(prefix, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                          "XRL Configuration Tool")
# The tool's data folder (%LOCALAPPDATA%\xrl-config-tool) of the user Wine runs as.
data_dir = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Local", "xrl-config-tool")
trigger = "=NRVXRLTOOL_TRIGGER_WND"
checks = Checks(work)
check = checks.check
wine = checks.wine
wait_until = checks.wait_until


def reg_query(name, key, value=None):
    args = ["reg", "query", key] + (["/v", value] if value else [])
    return wine(name, *args)


def ui(name, *args):
    """winui.exe on the prefix's windows: (exit code, output)."""
    return wine(f"ui-{name}", winui, *args)


def page(name, title, text, seconds=120):
    """Waits for a page that shows text; its texts for the record."""
    code, _ = ui(f"{name}-wait", "wait-text", title, text, str(seconds))
    _, texts = ui(f"{name}-texts", "texts", title)
    check(f"{name}: shows \"{text}\"", code == 0, texts)
    return texts


def click(name, title, button):
    code, out = ui(f"{name}-click", "click", title, button, "60")
    check(f"{name}: \"{button}\" pressed", code == 0, out)


def seed_user_data():
    """An audit trail and a backup in the user's data folder; what they hold."""
    files = {"audit.jsonl": b'{"event":"started","port":"COM5"}\n',
             os.path.join("backups", "COM5-20260101-120000.xrl"): b'{"channels": 8}\n'}
    for name, content in files.items():
        path = os.path.join(data_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    return files


def user_data_kept(name, files):
    missing = []
    for f, content in files.items():
        path = os.path.join(data_dir, f)
        if not os.path.isfile(path) or open(path, "rb").read() != content:
            missing.append(f)
    check(name, not missing, f"lost: {missing}")


def take_screenshot(path):
    """The installed tool's window as the X server shows it, once two looks agree."""
    code, out = checks.run("xdotool-search", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                           " - XRL Configuration Tool", timeout=120)
    window = out.split()[-1] if code == 0 and out.split() else ""
    if not check("the installed tool's window is on the screen", bool(window), out):
        return
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    previous = None

    def settled():
        nonlocal previous
        checks.run("screenshot", "import", "-window", window, path + ".next.png")
        with open(path + ".next.png", "rb") as f:
            now = f.read()
        same = now == previous
        previous = now
        return same

    ok = wait_until(settled, 60)
    os.replace(path + ".next.png", path)
    check("a screenshot of the installed tool's window", ok and os.path.getsize(path) > 0, path)


# ---- the pages, clicked through
title = f"XRL Configuration Tool {version} Setup"
clicked = checks.start("setup-clicked", setup)
texts = page("license page", title, "Apache License")
check("license page: the license is Apache-2.0", "Version 2.0" in texts, texts)
click("license page", title, "I Agree")
texts = page("components page", title, "Choose Components")
click("components page", title, "Next >")
texts = page("folder page", title, "Choose Install Location")
check("folder page: Program Files", win_install_dir in texts, texts)
click("folder page", title, "Install")
texts = page("finish page", title, "Run XRL Configuration Tool")
check("finish page: offers the user guide", "Show the user guide" in texts, texts)
for t in [texts] + [checks.output_of(f"ui-{p}-texts") for p in ("license page", "components page", "folder page")]:
    check("no installer-maker line under the pages", "Nullsoft" not in t, t)
click("finish page", title, "Finish")
try:
    clicked.wait(timeout=120)
except subprocess.TimeoutExpired:
    clicked.kill()
check("setup.exe (clicked through) ends with exit code 0", clicked.returncode == 0,
      f"{clicked.returncode}: {checks.output_of('setup-clicked')}")

code, _ = ui("tool-started", "wait", trigger, "120")
check("finish page: the tool runs", code == 0)
code, _ = ui("guide-shown", "wait", "user-guide.md", "120")
check("finish page: the user guide is shown", code == 0)
ui("guide-close", "close", "user-guide.md")
if screenshot:
    take_screenshot(screenshot)
# Closed as an installer closes it.
ui("tool-close", "close", trigger)
code, _ = ui("tool-gone", "gone", trigger, "60")
check("the tool started by the installer ends through its close-trigger window", code == 0)

if ca_file:
    checks.verify_signature("setup.exe is signed", setup, ca_file)
    for exe in ["xrl-config-tool.exe", "xrlctl.exe", "uninstall.exe"]:
        checks.verify_signature(f"the installed {exe} is signed", os.path.join(install_dir, exe), ca_file)

# ---- the uninstaller's pages, clicked through
kept = seed_user_data()
un_title = f"XRL Configuration Tool {version} Uninstall"
wine("uninstall-clicked", os.path.join(install_dir, "uninstall.exe"))
page("uninstall confirm page", un_title, win_install_dir)
click("uninstall confirm page", un_title, "Uninstall")
texts = page("uninstall last page", un_title, "Your audit trail and backups were kept")
check("uninstall last page: names the data folder", r"AppData\Local\xrl-config-tool" in texts, texts)
click("uninstall last page", un_title, "Finish")
check("uninstalled (clicked): the program folder is gone", wait_until(lambda: not os.path.exists(install_dir), 120),
      str(os.listdir(install_dir)) if os.path.exists(install_dir) else "")
ui("uninstall-gone", "gone", un_title, "60")
user_data_kept("uninstalled (clicked): the audit trail and backups are kept", kept)

# ---- silent, as before
code, out = wine("install", setup, "/S")
check("setup.exe /S exits 0", code == 0, out)
for f in ["xrl-config-tool.exe", "xrlctl.exe", "uninstall.exe", "Qt5Core.dll", "Qt5Widgets.dll",
          "libstdc++-6.dll", "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll", "licenses/Qt"]:
    check(f"installed {f}", os.path.exists(os.path.join(install_dir, f)), install_dir)
check("Start menu entry", os.path.isfile(os.path.join(start_menu, "XRL Configuration Tool.lnk")), start_menu)

code, out = reg_query("reg-ext", r"HKLM\Software\Classes\.xrl")
check(".xrl is XRLConfigTool.Policy", code == 0 and "XRLConfigTool.Policy" in out, out)
code, out = reg_query("reg-open", r"HKLM\Software\Classes\XRLConfigTool.Policy\shell\open\command")
check(".xrl opens in the tool", code == 0 and win_install_dir + r'\xrl-config-tool.exe" "%1"' in out, out)
uninstall_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\XRLConfigTool"
code, out = reg_query("reg-uninstall", uninstall_key)
check("uninstall entry with name, version and command",
      code == 0 and "XRL Configuration Tool" in out and version in out and "uninstall.exe" in out, out)
event_key = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\XRL Configuration Tool"
code, out = reg_query("reg-event-source", event_key)
check("the Event Log source names the tool and its three types",
      code == 0 and win_install_dir + r"\xrl-config-tool.exe" in out and "EventMessageFile" in out
      and re.search(r"TypesSupported\s+REG_DWORD\s+0x7\b", out) is not None, out)
env_key = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
code, path_before = reg_query("reg-path", env_key, "Path")
check("the program folder is on the PATH", win_install_dir in path_before, path_before)

# The installed xrlctl on the installer's DLLs alone: no WINEPATH.
env = dict(os.environ)
env.pop("WINEPATH", None)
code, out = wine("xrlctl-version", os.path.join(install_dir, "xrlctl.exe"), "--version", env=env)
check("installed xrlctl.exe --version", code == 0 and version in out, out)
# And through the PATH, as a command prompt finds it.
code, out = wine("xrlctl-path", "cmd", "/c", "xrlctl", "--version", env=env)
check("xrlctl --version through the PATH", code == 0 and version in out, out)

kept = seed_user_data()
# The uninstaller copies itself away and runs from there: wait for the folder to go.
code, out = wine("uninstall", os.path.join(install_dir, "uninstall.exe"), "/S")
check("uninstall.exe /S starts", code == 0, out)
check("the program folder is gone", wait_until(lambda: not os.path.exists(install_dir), 120),
      str(os.listdir(install_dir)) if os.path.exists(install_dir) else "")
check("the Start menu entry is gone", wait_until(lambda: not os.path.exists(start_menu), 30), start_menu)


def key_gone(name, key):
    return lambda: reg_query(name, key)[0] != 0


check("the uninstall entry is gone", wait_until(key_gone("gone-uninstall", uninstall_key), 30))
check("the file type is gone", key_gone("gone-ext", r"HKLM\Software\Classes\.xrl")()
      and key_gone("gone-progid", r"HKLM\Software\Classes\XRLConfigTool.Policy")())
check("the Event Log source is gone", key_gone("gone-event-source", event_key)())
code, path_after = reg_query("reg-path-after", env_key, "Path")
check("the PATH no longer holds the program folder", code == 0 and win_install_dir not in path_after, path_after)

user_data_kept("uninstall.exe /S keeps the audit trail and backups", kept)

sys.exit(checks.finish("installer"))
