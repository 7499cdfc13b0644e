#!/usr/bin/env python3
"""The portable .zip under Wine, as a user runs it: unpacked into an empty
folder of a fresh prefix (everything in one folder of its own, named after
the zip) (nothing installed, no WINEPATH to Qt or the
compiler's DLLs), xrlctl.exe --version and ports, a write and a read against
the simulator behind the prefix's COM port, and the tool started and ended
through its close-trigger window. Whatever the zip lacks fails here.

Run by scripts/test-windows (DISPLAY set, the simulator on COM5 running):
    check_portable.py ZIP VERSION WORK_DIR SIM_PORTS_DIR POLICY_FILE WINUI_EXE [CA_FILE]
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import zipfile

from winchecks import Checks

zip_path, version, work, ports_dir, policy, winui = sys.argv[1:7]
ca_file = sys.argv[7] if len(sys.argv) > 7 else ""
port = "COM5"

os.makedirs(work, exist_ok=True)
prefix = os.path.join(work, "prefix")
env = {k: v for k, v in os.environ.items() if k not in ("WINEPATH", "WINEPREFIX")}
env["WINEPREFIX"] = prefix
checks = Checks(work, env)

# A prefix of its own, with its own server (HKLM\HARDWARE lives as long as it;
# the server starts only in a folder that exists).
os.makedirs(prefix)
with open(os.path.join(work, "wineserver.log"), "wb") as log:
    subprocess.call(["wineserver", "-p"], env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
try:
    code, out = checks.run("wineboot", "wineboot", "-i", timeout=600)
    checks.check("a fresh prefix", code == 0, out)
    if os.environ.get("XRL_QT_MAJOR", "5") == "6":
        # Windows 10, as Qt 6 needs (this Wine's prefixes say Windows 7).
        code, out = checks.wine("winver", "reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f")
        checks.check("the prefix says Windows 10", code == 0, out)
    # Wine's own fonts where Windows keeps them (scripts/windows-env: xrl_wine_fonts).
    for font in glob.glob("/usr/share/wine/fonts/*.ttf"):
        shutil.copy(font, os.path.join(prefix, "drive_c", "windows", "Fonts"))

    unpacked = os.path.join(prefix, "drive_c", "XRL portable")
    os.makedirs(unpacked)
    checks.check("the folder is empty before unpacking", os.listdir(unpacked) == [])
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(unpacked)
    own = os.path.splitext(os.path.basename(zip_path))[0]
    checks.check("the zip unpacks into one folder of its own", os.listdir(unpacked) == [own], str(os.listdir(unpacked)))
    folder = os.path.join(unpacked, own)
    win_folder = "C:\\XRL portable\\" + own
    tool = os.path.join(folder, "xrl-config-tool.exe")
    xrlctl = os.path.join(folder, "xrlctl.exe")
    for f in ["xrl-config-tool.exe", "xrlctl.exe", "README.md", "docs/user-guide.md",
              "docs/xrlctl.md", "docs/screenshot-start.png", "licenses/LICENSE.txt",
              "platforms/qwindows.dll"]:
        checks.check(f"the zip holds {f}", os.path.exists(os.path.join(folder, f)))
    if ca_file:
        for exe in ["xrl-config-tool.exe", "xrlctl.exe"]:
            checks.verify_signature(f"the zip's {exe} is signed", os.path.join(folder, exe), ca_file)

    # The simulator's port, as this prefix's COM5.
    os.symlink(os.path.realpath(os.path.join(ports_dir, port)), os.path.join(prefix, "dosdevices", port.lower()))
    code, out = checks.wine("reg-add", "reg", "add", r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM", "/v",
                            r"\Device\XrlPortable", "/t", "REG_SZ", "/d", port, "/f")
    checks.check("COM5 published in SERIALCOMM", code == 0, out)

    code, out = checks.wine("version", xrlctl, "--version")
    checks.check("xrlctl.exe --version on the zip's DLLs", code == 0 and version in out, out)
    code, out = checks.wine("ports", xrlctl, "ports")
    checks.check("xrlctl.exe ports lists COM5", code == 0 and port in out, out)

    # Wine's path of the policy file (Z: is the Linux root).
    win_policy = "Z:" + os.path.abspath(policy).replace("/", "\\")
    code, out = checks.wine("write", xrlctl, "write", win_policy, "--port", port, "--force")
    checks.check("xrlctl.exe write into the simulator", code == 0, out)
    # The simulator starts erased: its backup is the raw image alone (.bin).
    backup = re.search(r"backup (\S+\.(?:xrl|bin))", out)
    checks.check("the backup is named with a Windows path",
                 backup is not None and backup.group(1).startswith("C:\\") and "/" not in backup.group(1), out)
    read_back = os.path.join(folder, "read-back.xrl")
    code, out = checks.wine("read", xrlctl, "read", "--port", port, "-o", win_folder + r"\read-back.xrl")
    checks.check("xrlctl.exe read from the simulator", code == 0 and os.path.isfile(read_back), out)
    code, out = checks.wine("diff", xrlctl, "diff", win_folder + r"\read-back.xrl", "--port", port)
    checks.check("what was read is what the device holds", code == 0, out)
    code, out = checks.wine("diff-written", xrlctl, "diff", win_policy, "--port", port)
    checks.check("the device holds what was written", code == 0, out)

    # The tool: started, then ended as an installer ends it.
    started = checks.start("tool", tool)
    code, out = checks.wine("wait-trigger", winui, "wait", "=NRVXRLTOOL_TRIGGER_WND", "120")
    checks.check("the tool started from the zip shows its close-trigger window", code == 0,
                 checks.output_of("tool"))
    code, out = checks.wine("close-trigger", winui, "close", "=NRVXRLTOOL_TRIGGER_WND")
    checks.check("WM_CLOSE posted to the close-trigger window", code == 0, out)
    try:
        tool_code = started.wait(timeout=120)
    except subprocess.TimeoutExpired:
        started.kill()
        tool_code = None
    checks.check("the tool ended with exit code 0", tool_code == 0, f"exit code {tool_code}: " + checks.output_of("tool"))
finally:
    subprocess.call(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.call(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

sys.exit(checks.finish("portable zip"))
