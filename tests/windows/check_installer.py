#!/usr/bin/env python3
"""The Windows installer under Wine, on a system PATH of 4,000 characters.
First as a person meets it: with the tool running, the pages clicked through
to the page that asks to close it, and Cancel leaves it running; then again
(license, components, folder, that page, progress, finish), the tool closed
only then, the tool and its user guide window started from the finish page,
a screenshot of the installed tool's window and of every page, the
signatures of what it installed; the uninstaller's pages clicked through
with the tool running (Cancel leaves it running) and with a file that another
program holds (named, the folder stays), its last page naming every file it
keeps, and the PATH given back exactly. Then silently: into C:\Tools beside
other files and folders, with the tool running (closed as today): files, the
.xrl file type, the uninstall entry and the PATH, the installed xrlctl.exe on
the DLLs the installer brought, and a silent uninstall that removes only what
setup wrote, keeps the user's data and gives back the PATH exactly. Last,
xrl-pathedit.exe refusing what it cannot do, and an install it refuses for.

Run by scripts/test-windows (WINEPREFIX, DISPLAY and friends exported):
    check_installer.py SETUP_EXE VERSION WORK_DIR WINUI_EXE [CA_FILE [SCREENSHOT_PNG]]
XRL_QT_MAJOR (5 or 6, default 5) names the Qt DLLs the package must hold; for 6
the setup program must also stop on Windows 7.
"""
import getpass
import hashlib
import glob
import os
import re
import subprocess
import sys

from winchecks import Checks

setup, version, work, winui = sys.argv[1:5]
qt_major = os.environ.get("XRL_QT_MAJOR", "5")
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
guide_title = "=User guide - XRL Configuration Tool"
# The tool as built (its qt.conf and WINEPATH find Qt): the one running while setup runs.
built_tool = os.path.join(os.path.dirname(winui), "..", "..", "app", "xrl-config-tool.exe")
shots = os.path.join(os.path.dirname(os.path.abspath(screenshot)) if screenshot else work, "installer")
env_key = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
checks = Checks(work)
check = checks.check
wine = checks.wine
wait_until = checks.wait_until
shot_count = 0


def reg_query(name, key, value=None):
    args = ["reg", "query", key] + (["/v", value] if value else [])
    return wine(name, *args)


def ui(name, *args):
    """winui.exe on the prefix's windows: (exit code, output)."""
    return wine(f"ui-{name}", winui, *args)


def page_shot(name):
    """A picture of the screen with the page on it (an artifact of the build folder)."""
    global shot_count
    shot_count += 1
    os.makedirs(shots, exist_ok=True)
    checks.run(f"shot-{shot_count}", "import", "-window", "root",
               os.path.join(shots, f"{shot_count:02d}-{name.replace(' ', '-')}.png"))


def page(name, title, text, seconds=120):
    """Waits for a page that shows text; its texts for the record."""
    code, _ = ui(f"{name}-wait", "wait-text", title, text, str(seconds))
    _, texts = ui(f"{name}-texts", "texts", title)
    check(f"{name}: shows \"{text}\"", code == 0, texts)
    if code == 0:
        page_shot(name)
    return texts


def system_path(name):
    """The system PATH as the registry holds it (reg.exe reads it whole)."""
    code, out = reg_query(name, env_key, "Path")
    for line in out.splitlines():
        for kind in ("REG_EXPAND_SZ", "REG_SZ"):
            marker = f"    {kind}    "
            if line.lstrip().startswith("Path") and marker in line:
                return line.split(marker, 1)[1].rstrip("\r\n")
    return None


def set_system_path(value):
    code, out = wine("reg-set-path", "reg", "add", env_key, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", value, "/f")
    check("a long system PATH set", code == 0, out)


def start_built_tool(name):
    """The tool running before setup starts; the process, once its close-trigger window is up."""
    tool = checks.start(name, built_tool)
    code, _ = ui(f"{name}-up", "wait", trigger, "120")
    check(f"{name}: the tool runs", code == 0, checks.output_of(name))
    return tool


def ended(process, seconds=120):
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        return None


def icon_images(name, ico):
    """Each picture of an icon file: its size and a digest of its pixels."""
    code, listing = checks.run(f"icotool-{name}", "icotool", "-l", ico)
    images = []
    for i in range(len(listing.split("\n")) - 1 if code == 0 else 0):
        pixels = subprocess.run(["convert", f"ico:{ico}[{i}]", "-depth", "8", "rgba:-"], capture_output=True).stdout
        images.append((len(pixels), hashlib.sha256(pixels).hexdigest()))
    return sorted(images)


def program_icon(name, exe):
    """The pictures of a program's icon, as Explorer shows it (its icon group resource)."""
    ico = os.path.join(work, f"{name}.ico")
    code, out = checks.run(f"wrestool-{name}", "wrestool", "-x", "--type=14", "-o", ico, exe)
    return icon_images(name, ico) if code == 0 and os.path.isfile(ico) else []


def menu_entries():
    """What Wine's menu builder would have written into the user's own menus."""
    home = os.path.expanduser("~")
    data = os.environ.get("XDG_DATA_HOME", os.path.join(home, ".local", "share"))
    found = []
    for pattern in [os.path.join(data, "applications", "wine", "**", "*XRL*"),
                    os.path.join(data, "applications", "wine-extension-xrl*"),
                    os.path.join(data, "mime", "packages", "x-wine-extension-xrl*")]:
        found += glob.glob(pattern, recursive=True)
    return sorted(found)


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


# ---- a PATH longer than the installer maker reads (1,024 characters)
menus_before = menu_entries()
original_path = system_path("reg-path-original") or ""
long_path = original_path
i = 0
while len(long_path) < 4000:
    long_path += f";C:\\Program Files\\Vendor {i}\\Some Long Product Name\\bin"
    i += 1
set_system_path(long_path)
check("the long PATH reads back whole", system_path("reg-path-long") == long_path, f"{len(long_path)} characters")

# ---- the pages, clicked through, while the tool runs: Cancel leaves it running
title = f"XRL Configuration Tool {version} Setup"
running_text = "XRL Configuration Tool is running. Close it to go on."
tool = start_built_tool("tool-before-setup")
cancelled = checks.start("setup-cancelled", setup)
page("license page (tool running)", title, "Apache License")
click("license page (tool running)", title, "I Agree")
page("components page (tool running)", title, "Choose Components")
click("components page (tool running)", title, "Next >")
page("folder page (tool running)", title, "Choose Install Location")
click("folder page (tool running)", title, "Next >")
page("running page", title, running_text)
click("running page", title, "Cancel")
check("setup cancelled on the running page ends", ended(cancelled) is not None, checks.output_of("setup-cancelled"))
code, _ = ui("tool-after-cancel", "wait", trigger, "5")
check("Cancel on the running page leaves the tool running", code == 0 and tool.poll() is None)
check("Cancel on the running page installs nothing", not os.path.exists(install_dir),
      str(os.listdir(install_dir)) if os.path.exists(install_dir) else "")

# ---- and again, to the end: the tool is closed when files are written
clicked = checks.start("setup-clicked", setup)
texts = page("license page", title, "Apache License")
check("license page: the license is Apache-2.0", "Version 2.0" in texts, texts)
click("license page", title, "I Agree")
texts = page("components page", title, "Choose Components")
code, out = ui("components-cut", "cut", "=" + title)
check("components page: every name whole (no scroll bar in the list)", code == 1, out)
click("components page", title, "Next >")
texts = page("folder page", title, "Choose Install Location")
check("folder page: Program Files", win_install_dir in texts, texts)
check("the tool still runs on the folder page", tool.poll() is None)
click("folder page", title, "Next >")
page("running page, again", title, running_text)
check("the tool still runs on the running page", tool.poll() is None)
click("running page, again", title, "Install")
check("the running tool ends when setup writes its files, with exit code 0", ended(tool) == 0,
      checks.output_of("tool-before-setup"))
texts = page("finish page", title, "Run XRL Configuration Tool")
check("finish page: offers the user guide", "Show the user guide" in texts, texts)
for t in [texts] + [checks.output_of(f"ui-{p}-texts") for p in ("license page", "components page", "folder page")]:
    check("no installer-maker line under the pages", "Nullsoft" not in t, t)
click("finish page", title, "Finish")
code = ended(clicked)
check("setup.exe (clicked through) ends with exit code 0", code == 0,
      f"{code}: {checks.output_of('setup-clicked')}")

code, _ = ui("tool-started", "wait", trigger, "120")
check("finish page: the tool runs", code == 0)
code, _ = ui("guide-shown", "wait", guide_title, "120")
check("finish page: the tool's user guide window is shown", code == 0)
page_shot("user guide window")
ui("guide-close", "close", guide_title)
# Every picture the guide shows is installed beside it.
guide = open(os.path.join(install_dir, "docs", "user-guide.md"), encoding="utf-8").read()
pictures = sorted(set(re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", guide)))
missing = [p for p in pictures if not os.path.isfile(os.path.join(install_dir, "docs", p))]
check("every picture of the installed user guide is installed", pictures and not missing, f"missing: {missing}")
if screenshot:
    take_screenshot(screenshot)

if ca_file:
    checks.verify_signature("setup.exe is signed", setup, ca_file)
    for exe in ["xrl-config-tool.exe", "xrlctl.exe", "xrl-pathedit.exe", "uninstall.exe"]:
        checks.verify_signature(f"the installed {exe} is signed", os.path.join(install_dir, exe), ca_file)

# The tool's icon, not the installer maker's, on the setup program and the uninstaller.
tool_icon = icon_images("tool", os.path.join(os.path.dirname(setup), "art", "xrl-config-tool.ico"))
check("the tool's icon has its pictures", len(tool_icon) >= 4, str(tool_icon))
check("setup.exe carries the tool's icon", program_icon("setup", setup) == tool_icon)
check("uninstall.exe carries the tool's icon",
      program_icon("uninstall", os.path.join(install_dir, "uninstall.exe")) == tool_icon)

path_installed = system_path("reg-path-installed")
check("the clicked install appended the program folder to the whole PATH",
      path_installed == long_path + ";" + win_install_dir, f"{len(path_installed or '')} characters")
check("no menu entries written into the user's home", menu_entries() == menus_before,
      str(sorted(set(menu_entries()) - set(menus_before))))

# ---- the uninstaller's pages, clicked through, while the tool (started by the finish page) runs
kept = seed_user_data()
un_title = f"XRL Configuration Tool {version} Uninstall"
un_cancelled = checks.start("uninstall-cancelled", os.path.join(install_dir, "uninstall.exe"))
page("uninstall confirm page (tool running)", un_title, win_install_dir)
click("uninstall confirm page (tool running)", un_title, "Next >")
page("uninstall running page", un_title, running_text)
click("uninstall running page", un_title, "Cancel")
ended(un_cancelled)
ui("uninstall-cancel-gone", "gone", un_title, "60")
code, _ = ui("tool-after-uninstall-cancel", "wait", trigger, "5")
check("Cancel on the uninstaller's running page leaves the tool running", code == 0)
check("Cancel on the uninstaller's running page removes nothing",
      os.path.isfile(os.path.join(install_dir, "xrl-config-tool.exe")))

# A file of the folder that another program holds (open, sharing denied).
held = os.path.join(install_dir, "docs", "user-guide.md")
held_win = win_install_dir + r"\docs\user-guide.md"
holder = checks.start("holder", winui, "hold", held_win)
code, _ = ui("holder-up", "wait", f"=winui holds {held_win}", "60")
check("another program holds the user guide", code == 0, checks.output_of("holder"))

wine("uninstall-clicked", os.path.join(install_dir, "uninstall.exe"))
page("uninstall confirm page", un_title, win_install_dir)
click("uninstall confirm page", un_title, "Next >")
page("uninstall running page, again", un_title, running_text)
click("uninstall running page, again", un_title, "Uninstall")
code, _ = ui("tool-gone-uninstall", "gone", trigger, "120")
check("the uninstaller closes the running tool when it removes files", code == 0)
code, _ = ui("held-message", "wait-text", "=" + un_title, "Another program holds files", "120")
_, message = ui("held-message-texts", "texts", "=" + un_title)
page_shot("uninstall held file message")
check("the uninstaller names the file another program holds", code == 0 and held_win in message, message)
check("... and says that the folder stays", "The folder " + win_install_dir + " stays" in message, message)
click("held message", "=" + un_title, "OK")
texts = page("uninstall last page", un_title, "Your audit trail and backups were kept")
check("uninstall last page: names the data folder", r"AppData\Local\xrl-config-tool" in texts, texts)
check("uninstall last page: names the settings file",
      r"AppData\Roaming\Norvane\XRL Configuration Tool.ini" in texts, texts)
check("uninstall last page: names the file another program holds", held_win in texts, texts)
click("uninstall last page", un_title, "Finish")
ui("uninstall-gone", "gone", un_title, "60")
check("uninstalled (clicked): the program is gone",
      wait_until(lambda: not os.path.exists(os.path.join(install_dir, "xrl-config-tool.exe")), 120))
left = sorted(os.path.relpath(os.path.join(d, f), install_dir) for d, _, fs in os.walk(install_dir) for f in fs)
check("uninstalled (clicked): only the held file is left", left == [os.path.join("docs", "user-guide.md")], str(left))
ui("holder-release", "close", f"=winui holds {held_win}")
ended(holder, 60)
os.remove(held)
os.rmdir(os.path.dirname(held))
os.rmdir(install_dir)
user_data_kept("uninstalled (clicked): the audit trail and backups are kept", kept)
check("uninstalled (clicked): the PATH is exactly as it was", system_path("reg-path-uninstalled") == long_path,
      f"{len(system_path('reg-path-uninstalled') or '')} characters, {len(long_path)} before")

# ---- a Qt 6 build's setup program stops on a Windows older than 10 (Wine told to be Windows 7)
if qt_major == "6":
    code, out = wine("winver-7", "reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win7", "/f")
    check("Wine set to Windows 7", code == 0, out)
    code, out = wine("install-win7", setup, "/S")
    check("setup.exe /S on Windows 7 stops (Qt 6 needs Windows 10): no exit 0, nothing installed",
          code != 0 and not os.path.exists(install_dir), f"exit {code}: {out}")
    code, out = wine("winver-10", "reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f")
    check("Wine set back to Windows 10", code == 0, out)

# ---- silent, into a folder with other files, while the tool runs (closed as today)
tools_dir = os.path.join(prefix, "drive_c", "Tools")
win_tools_dir = r"C:\Tools"
others = {"other.txt": b"not the tool's\n", os.path.join("sub", "keep.txt"): b"kept\n",
          os.path.join("docs", "notes.md"): b"my notes\n"}
for name, content in others.items():
    os.makedirs(os.path.dirname(os.path.join(tools_dir, name)), exist_ok=True)
    with open(os.path.join(tools_dir, name), "wb") as f:
        f.write(content)
tool = start_built_tool("tool-before-silent")
code, out = wine("install", setup, "/S", "/D=" + win_tools_dir)
check("setup.exe /S /D=C:\\Tools exits 0", code == 0, out)
check("setup.exe /S closes the running tool (exit code 0)", ended(tool) == 0, checks.output_of("tool-before-silent"))
install_dir, win_install_dir = tools_dir, win_tools_dir
for f in ["xrl-config-tool.exe", "xrlctl.exe", "uninstall.exe", f"Qt{qt_major}Core.dll", f"Qt{qt_major}Widgets.dll",
          "libstdc++-6.dll", "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll", "licenses/Qt"]:
    check(f"installed {f}", os.path.exists(os.path.join(install_dir, f)), install_dir)
check("Start menu entry", os.path.isfile(os.path.join(start_menu, "XRL Configuration Tool.lnk")), start_menu)
# What the package ships is stripped: no debug sections in any program or DLL.
unstripped = []
for d, _, fs in os.walk(install_dir):
    for f in fs:
        if f.lower().endswith((".exe", ".dll")):
            _, sections = checks.run(f"objdump-{f}", "x86_64-w64-mingw32-objdump", "-h", os.path.join(d, f))
            if ".debug_info" in sections:
                unstripped.append(f)
check("every installed program and DLL is stripped", not unstripped, str(unstripped))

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
path_before = system_path("reg-path")
check("the program folder is appended to the whole PATH", path_before == long_path + ";" + win_install_dir,
      f"{len(path_before or '')} characters")

# The installed xrlctl on the installer's DLLs alone: no WINEPATH.
env = dict(os.environ)
env.pop("WINEPATH", None)
code, out = wine("xrlctl-version", os.path.join(install_dir, "xrlctl.exe"), "--version", env=env)
check("installed xrlctl.exe --version", code == 0 and version in out, out)

kept = seed_user_data()
# The uninstaller copies itself away and runs from there: wait for its own file to go (its last removal).
code, out = wine("uninstall", os.path.join(install_dir, "uninstall.exe"), "/S")
check("uninstall.exe /S starts", code == 0, out)
check("the program is gone", wait_until(lambda: not os.path.exists(os.path.join(install_dir, "uninstall.exe"))
                                        and not os.path.exists(os.path.join(install_dir, "licenses")), 120),
      str(os.listdir(install_dir)) if os.path.exists(install_dir) else "")
left = sorted(os.path.relpath(os.path.join(d, f), install_dir) for d, _, fs in os.walk(install_dir) for f in fs)
check("C:\\Tools keeps its other files and folders, and nothing of the tool", left == sorted(others), str(left))
for name, content in others.items():
    check(f"C:\\Tools\\{name} is unchanged", open(os.path.join(install_dir, name), "rb").read() == content)
check("the Start menu entry is gone", wait_until(lambda: not os.path.exists(start_menu), 30), start_menu)


def key_gone(name, key):
    return lambda: reg_query(name, key)[0] != 0


check("the uninstall entry is gone", wait_until(key_gone("gone-uninstall", uninstall_key), 30))
check("the file type is gone", key_gone("gone-ext", r"HKLM\Software\Classes\.xrl")()
      and key_gone("gone-progid", r"HKLM\Software\Classes\XRLConfigTool.Policy")())
check("the Event Log source is gone", key_gone("gone-event-source", event_key)())
path_after = system_path("reg-path-after")
check("uninstall.exe /S gives back the PATH exactly as it was", path_after == long_path,
      f"{len(path_after or '')} characters, {len(long_path)} before")

user_data_kept("uninstall.exe /S keeps the audit trail and backups", kept)

# ---- xrl-pathedit.exe refuses what it cannot do, and changes nothing then
pathedit = os.path.join(os.path.dirname(setup), "stage", "xrl-pathedit.exe")
code, out = wine("pathedit-semicolon", pathedit, "add", r"C:\a;b")
check("xrl-pathedit refuses a folder with a ';' (exit code 1, says why)", code == 1 and "';'" in out, out)
test_key = r"SOFTWARE\XRL tests\Environment"
wine("reg-test-key", "reg", "add", "HKLM\\" + test_key, "/v", "Path", "/t", "REG_DWORD", "/d", "1", "/f")
code, out = wine("pathedit-dword", pathedit, "add", r"C:\Tools", "--key", test_key)
check("xrl-pathedit refuses a PATH that is not a string", code == 1 and "not a string" in out, out)
# A value longer than a command line takes: through a .reg file.
too_long = "C:\\x;" * 6550
with open(os.path.join(prefix, "drive_c", "too-long.reg"), "w", encoding="utf-16") as f:
    f.write("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" + test_key.replace("\\", "\\") +
            "]\r\n\"Path\"=\"" + too_long.replace("\\", "\\\\") + "\"\r\n")
code, out = wine("reg-test-long", "reg", "import", r"C:\too-long.reg")
check("a value of 32,750 characters set", code == 0, out)
code, out = wine("pathedit-too-long", pathedit, "add", r"C:\Program Files\XRL Configuration Tool", "--key", test_key)
check("xrl-pathedit refuses a PATH longer than Windows allows", code == 1 and "32767" in out, out)
code, out = wine("pathedit-absent", pathedit, "remove", r"C:\Tools", "--key", test_key)
check("xrl-pathedit: nothing to take out is exit code 2", code == 2, out)
check("the system PATH is untouched by the refusals", system_path("reg-path-refusals") == long_path)

# An install xrl-pathedit refuses for goes on without the PATH entry.
code, out = wine("install-semicolon", setup, "/S", r"/D=C:\Semi;colon")
semi_dir = os.path.join(prefix, "drive_c", "Semi;colon")
check("setup.exe /S into C:\\Semi;colon installs", code == 0 and os.path.isfile(os.path.join(semi_dir, "xrlctl.exe")), out)
code, out = reg_query("reg-added-semicolon", uninstall_key, "AddedToPath")
check("... without the PATH entry", system_path("reg-path-semicolon") == long_path and code != 0, out)
wine("uninstall-semicolon", os.path.join(semi_dir, "uninstall.exe"), "/S")
check("... and is removed again", wait_until(lambda: not os.path.exists(semi_dir), 120))
check("the PATH is still exactly as it was", system_path("reg-path-end") == long_path)
# Through the PATH, as a command prompt finds it. Wine hands a program only
# about the first thousand characters of a longer system PATH (the registry
# holds it whole): this one on the prefix's own PATH.
set_system_path(original_path)
code, out = wine("install-default", setup, "/S")
check("setup.exe /S exits 0", code == 0, out)
code, out = wine("xrlctl-path", "cmd", "/c", "xrlctl", "--version", env=env)
check("xrlctl --version through the PATH", code == 0 and version in out, out)
default_dir = os.path.join(prefix, "drive_c", "Program Files", "XRL Configuration Tool")
wine("uninstall-default", os.path.join(default_dir, "uninstall.exe"), "/S")
check("... removed again, the folder gone", wait_until(lambda: not os.path.exists(default_dir), 120))
check("... and the prefix's own PATH given back exactly", system_path("reg-path-own") == original_path,
      system_path("reg-path-own"))
check("no menu entries written into the user's home by any install", menu_entries() == menus_before,
      str(sorted(set(menu_entries()) - set(menus_before))))

sys.exit(checks.finish("installer"))
