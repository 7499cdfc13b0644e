#!/usr/bin/env python3
"""The Windows installer under Wine: silent install, files, the .xrl file type,
the uninstall entry and the PATH, the installed xrlctl.exe runs on the DLLs the
installer brought, and a silent uninstall leaves nothing behind.

Run by scripts/test-windows (WINEPREFIX and friends exported):
    check_installer.py SETUP_EXE VERSION WORK_DIR
"""
import os
import subprocess
import sys
import time

setup, version, work = sys.argv[1:4]
prefix = os.environ["WINEPREFIX"]
install_dir = os.path.join(prefix, "drive_c", "Program Files", "XRL Configuration Tool")
win_install_dir = r"C:\Program Files\XRL Configuration Tool"
start_menu = os.path.join(prefix, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                          "XRL Configuration Tool")
failures = []
os.makedirs(work, exist_ok=True)


def check(name, ok, detail=""):
    print(f"{'PASS' if ok else 'FAIL'}: {name}" + ("" if ok else f": {detail}"))
    if not ok:
        failures.append(name)


def wine(name, *args, env=None):
    out = os.path.join(work, f"{name}.out")
    with open(out, "wb") as o:
        code = subprocess.call(["wine", *args], stdout=o, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               env=env, timeout=300)
    with open(out, encoding="utf-8", errors="replace") as o:
        return code, o.read()


def reg_query(name, key, value=None):
    args = ["reg", "query", key] + (["/v", value] if value else [])
    return wine(name, *args)


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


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
code, path_after = reg_query("reg-path-after", env_key, "Path")
check("the PATH no longer holds the program folder", code == 0 and win_install_dir not in path_after, path_after)

print(f"installer checks: {'FAILED ' + ', '.join(failures) if failures else 'all passed'}")
sys.exit(1 if failures else 0)
