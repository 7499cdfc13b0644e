#!/usr/bin/env python3
"""xrlctl.exe under Wine against the simulator on a Wine COM port.

Run by scripts/test-windows, which exports WINEPREFIX and friends, the
simulator's port (XRL_WIN_PORT) and folder, and passes:
    check_xrlctl.py XRLCTL_EXE SIM_DIR WORK_DIR SAMPLE_XRL
Prints one line per check; exits 1 when any failed.
"""
import hashlib
import json
import os
import subprocess
import sys

xrlctl, sim_dir, work, sample = sys.argv[1:5]
port = os.environ["XRL_WIN_PORT"]
com = f"COM{port}"
failures = []


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(name, *args):
    """xrlctl.exe ARGS under wine; stdout and stderr through files (Wine's
    output to a pipe is not reliable), returns (exit code, stdout, stderr)."""
    out = os.path.join(work, f"{name}.out")
    err = os.path.join(work, f"{name}.err")
    with open(out, "wb") as o, open(err, "wb") as e:
        try:
            code = subprocess.call(["wine", xrlctl, *args], stdout=o, stderr=e, stdin=subprocess.DEVNULL,
                                   cwd=work, timeout=120)
        except subprocess.TimeoutExpired:
            # A program that printed its answer and then never exited (as a Qt 6 build did when
            # a port thread's exit faulted) fails its check instead of ending the script.
            code = "no exit within 120 s"
    with open(out, encoding="utf-8", errors="replace") as o, open(err, encoding="utf-8", errors="replace") as e:
        return code, o.read(), e.read()


def check(name, ok, detail=""):
    print(f"{'PASS' if ok else 'FAIL'}: {name}" + ("" if ok else f": {detail}"))
    if not ok:
        failures.append(name)


def memory():
    with open(os.path.join(sim_dir, f"m{port}"), "rb") as f:
        return f.read()


os.makedirs(work, exist_ok=True)

code, out, err = run("version", "--version")
check("--version", code == 0 and out.strip() != "", f"exit {code}, {out!r} {err!r}")

# --help: the xrlctl reference beside the program instead of a manual page Windows has no reader for.
code, out, err = run("help", "--help")
reference = winpath(os.path.join(os.path.dirname(xrlctl), "docs", "xrlctl.md"))
check("--help points to the xrlctl reference beside xrlctl.exe",
      code == 0 and f"See the xrlctl reference, {reference}, for the JSON fields." in out and "xrlctl(1)" not in out,
      f"exit {code}: {out!r} {err!r}")

code, out, err = run("ports", "ports", "--json")
try:
    listed = json.loads(out)
    names = json.dumps(listed)
    check("ports --json lists the simulator's port", code == 0 and com in names, out + err)
except ValueError as e:
    check("ports --json is JSON", False, f"{e}: {out!r} {err!r}")

# write: the lock-out guard first. The sample's black list holds the attached stick's class: a stick is
# no input device, so the write goes ahead and says what the policy does to it.
code, out, err = run("write-guard", "write", winpath(sample), "--port", com, "--json")
try:
    doc = json.loads(out)
    entry = doc["ports"][0]
    check("write past the lock-out guard for a stick (exit 0, status written)",
          code == 0 and entry["status"] == "written", out + err)
    check("the write says the stick will be blocked",
          entry.get("attached") == "the attached USB device 0781:5567 (mass storage) will be blocked on every channel",
          out)
except (ValueError, KeyError, IndexError) as e:
    check("write --json (guarded) is JSON", False, f"{e}: {out!r} {err!r}")

code, out, err = run("write", "write", winpath(sample), "--port", com, "--force", "--json")
try:
    doc = json.loads(out)
    entry = doc["ports"][0]
    digest = hashlib.sha256(memory()).hexdigest()
    check("write --force --json: written and verified", code == 0 and entry["ok"] is True, out + err)
    check("the device's flash holds the image xrlctl reports", digest == entry["imageSha256"],
          f"{digest} != {entry.get('imageSha256')}")
    backup = entry.get("backup") or {}
    check("a backup was made", bool(backup), out)
    # A device that held no policy (the simulator starts erased) is kept as its image alone.
    kept = [backup.get("image") or ""] + ([backup["policy"]] if backup.get("policy") else [])
    check("the backup's files are Windows paths",
          all(p.startswith("C:\\") and "/" not in p for p in kept), out)
except (ValueError, KeyError, IndexError) as e:
    check("write --json is JSON", False, f"{e}: {out!r} {err!r}")

read_file = os.path.join(work, "read.xrl")
code, out, err = run("read", "read", "--port", com, "-o", winpath(read_file), "--json")
check("read -o: exit 0 and a policy file", code == 0 and os.path.isfile(read_file), out + err)
if os.path.isfile(read_file):
    with open(read_file, encoding="utf-8") as f, open(sample, encoding="utf-8") as s:
        got, want = json.load(f), json.load(s)
    check("read back: same channel count and rule counts",
          got.get("channelCount") == want.get("channelCount")
          and len(got.get("whitelist", [])) == len(want.get("whitelist", []))
          and len(got.get("blacklist", [])) == len(want.get("blacklist", [])),
          f"{got} vs {want}")

code, out, err = run("diff-same", "diff", winpath(sample), "--port", com, "--json")
try:
    doc = json.loads(out)
    check("diff --json: the device holds the file (exit 0)",
          code == 0 and doc["ports"][0]["status"] == "same" and not doc["ports"][0]["differences"], out + err)
except (ValueError, KeyError, IndexError) as e:
    check("diff --json is JSON", False, f"{e}: {out!r} {err!r}")

# Who gets in: what the device holds, for the device attached to it, one verdict per channel.
code, out, err = run("explain-attached", "explain", "--port", com, "--attached", "--json")
try:
    doc = json.loads(out)
    device = doc["devices"][0]
    check("explain --attached --json: one verdict per channel of what the device holds (exit 0)",
          code == 0 and doc["source"]["port"] == com and device["device"]["source"] == "attached"
          and [c["channel"] for c in device["channels"]] == list(range(1, doc["channelCount"] + 1))
          and all(c["verdict"] in ("admitted", "blocked", "not-admitted") for c in device["channels"]),
          out + err)
except (ValueError, KeyError, IndexError) as e:
    check("explain --json is JSON", False, f"{e}: {out!r} {err!r}")
# This computer's USB devices: SetupAPI's, as the window lists them (Wine has
# none of its own: tst_windesktop makes some and compares both faces).
code, out, err = run("explain-local", "explain", winpath(sample), "--local", "--hubs", "--json")
try:
    doc = json.loads(out)
    names = [d["device"]["name"] for d in doc["devices"]]
    check("explain --local lists this computer's USB devices on Windows (exit 0)",
          code == 0 and "Linux only" not in err and all(n.upper().startswith("USB\\") for n in names)
          and (names or "Windows lists no USB device on this computer (SetupAPI)" in err), f"exit {code}: {out!r} {err!r}")
except (ValueError, KeyError) as e:
    check("explain --local --json is JSON", False, f"{e}: {out!r} {err!r}")

# A changed file differs from the device: exit 3 and the rule that differs.
with open(sample, encoding="utf-8") as f:
    changed = json.load(f)
changed["whitelist"][0]["values"][3] = "1234"
changed_file = os.path.join(work, "changed.xrl")
with open(changed_file, "w", encoding="utf-8") as f:
    json.dump(changed, f)
code, out, err = run("diff-changed", "diff", winpath(changed_file), "--port", com, "--json")
try:
    doc = json.loads(out)
    diffs = doc["ports"][0]["differences"]
    check("diff --json: a changed rule differs (exit 3)",
          code == 3 and doc["ports"][0]["status"] == "differs" and any(
              d["list"] == "white" and d["index"] == 0 for d in diffs), out + err)
except (ValueError, KeyError, IndexError) as e:
    check("diff --json (changed) is JSON", False, f"{e}: {out!r} {err!r}")

code, out, err = run("audit", "audit", "--json")
check("audit --json lists the write", code == 0 and "verified" in out and com in out, out + err)
code, out, err = run("audit-text", "audit", "--port", com)
named = [line.split(" backup ", 1)[1].split()[0] for line in out.splitlines() if " backup " in line]
check("audit names the backup with a Windows path",
      code == 0 and named and all(p.startswith("C:\\") and "/" not in p for p in named), out + err)

# The trail and the backups live under the user's %LOCALAPPDATA%.
import glob
local = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Local",
                               "xrl-config-tool"))
check("audit trail in %LOCALAPPDATA%\\xrl-config-tool",
      len(local) == 1 and os.path.isfile(os.path.join(local[0], "audit.jsonl")), str(local))
check("backups in %LOCALAPPDATA%\\xrl-config-tool\\backups",
      len(local) == 1 and glob.glob(os.path.join(local[0], "backups", f"{com}-*.bin")) != [], str(local))

# ports: the device path as Windows writes it, its backslashes single.
code, out, err = run("ports-text", "ports")
check(f"ports names {com} by its device path \\\\.\\{com}, backslashes single",
      code == 0 and any(line.startswith(f"{com} \\\\.\\{com} ") for line in out.splitlines())
      and "\\\\\\\\" not in out, f"exit {code}: {out!r} {err!r}")

# One table of path spellings, the same the window's test goes through
# (tst_winwindow): every line naming the path shows it as Windows writes it.
with open(os.path.join(os.path.dirname(sample), "shown-paths.json"), encoding="utf-8") as f:
    path_rows = json.load(f)["rows"]
folder = "xrl-shown-paths-xrlctl"
drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
device = "03:01:01:046d:c31c:0100"
for row in path_rows:
    given = row["given"].replace("{dir}", folder)
    shown = row["shown"].replace("{dir}", folder)
    unix = os.path.join(drive_c, given[3:].replace("\\", "/"))
    if row["exists"]:
        os.makedirs(os.path.dirname(unix), exist_ok=True)
        with open(sample, "rb") as s, open(unix, "wb") as t:
            t.write(s.read())
        cases = [("show", ["show", given], 0, f"File: {shown}\n", "out"),
                 ("validate", ["validate", given], 0, f"{shown}: valid, ", "out"),
                 ("explain", ["explain", given, "--device", device], 0, f"{shown} (8 channels)\n", "out")]
    else:
        failed = f"File {shown} failed to open: "
        cases = [("show", ["show", given], 1, failed, "err"),
                 ("validate", ["validate", given], 1, failed, "err"),
                 ("explain", ["explain", given, "--device", device], 1, failed, "err"),
                 ("write", ["write", given, "--port", "COM250"], 1, failed, "err"),
                 ("diff", ["diff", given, "--port", "COM250"], 1, failed, "err")]
    for command, args, want_code, want, stream in cases:
        name = f"path-{row['name']}-{command}"
        code, out, err = run(name, *args)
        naming = [line for line in (out + err).splitlines() if folder in line]
        check(f"{command} {given}: shown as {shown}",
              code == want_code and want in (out if stream == "out" else err) and naming
              and all("/" not in line and "\\\\" not in line for line in naming),
              f"exit {code}: {out!r} {err!r}")

code, out, err = run("missing", "info", "--port", "COM250")
check("a missing port fails with exit 1 and a message", code == 1 and "COM250" in err, f"exit {code}: {out!r} {err!r}")

print(f"xrlctl checks: {'FAILED ' + ', '.join(failures) if failures else 'all passed'}")
sys.exit(1 if failures else 0)
