#!/usr/bin/env python3
"""The Windows resources of the cross-built programs, read back from the .exe
files with Debian's icoutils (wrestool, icotool): the tool's icon at every size
16..256 and drawn from dist/com.norvane.xrl_config_tool.svg, the VERSIONINFO
(product name, file and product version of the build, a description, the
copyright) and the application manifest (PerMonitorV2, common controls 6, the
Windows versions the Qt it links supports: Qt 6 from Windows 10 on).

Run by scripts/test-windows:
    check_resources.py VERSION SVG EXE...
Prints one line per check; exits 1 when any failed.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

version, svg, *exes = sys.argv[1:]
failures = []
SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
OLDER = {"{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
         "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7"}
COPYRIGHT_HOLDER = None
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(root, "dist", "debian", "copyright"), encoding="utf-8") as f:
    for line in f:
        if line.startswith("Copyright: "):
            COPYRIGHT_HOLDER = line.split(":", 1)[1].strip()
            break


def check(name, ok, detail=""):
    print(f"{'PASS' if ok else 'FAIL'}: {name}" + ("" if ok else f": {detail}"))
    if not ok:
        failures.append(name)


def extract(exe, rtype, name=None):
    args = ["wrestool", "-x"] + ([] if rtype == 14 else ["--raw"]) + [f"--type={rtype}"] + ([f"--name={name}"] if name else []) + [exe]
    return subprocess.run(args, capture_output=True, check=False).stdout


def version_blocks(data, at=0):
    """VS_VERSIONINFO as (key, value, children), value as bytes."""
    length, value_length, vtype = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_length * 2 if vtype == 1 else value_length
    value = data[pos:pos + size]
    pos = (pos + size + 3) & ~3
    children = []
    while pos < end:
        child, child_end = version_blocks(data, pos)
        children.append(child)
        pos = (child_end + 3) & ~3
    return (key, value, children), end


def strings_of(info):
    found = {}
    for key, _, children in info[2]:
        if key == "StringFileInfo":
            for table in children:
                for name, value, _ in table[2]:
                    found[name] = value.decode("utf-16-le").rstrip("\0")
    return found


def qt_major(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True).stdout
    majors = set(re.findall(r"DLL Name: Qt(\d)Core\.dll", dump))
    return int(majors.pop()) if len(majors) == 1 else None


descriptions = {}
for exe in exes:
    program = os.path.basename(exe)
    stem = program[:-4]
    listing = subprocess.run(["wrestool", "-l", exe], capture_output=True, text=True).stdout
    check(f"{program}: resources listed (icon group, icons, version, manifest)",
          all(f"--type={t}" in listing for t in (3, 14, 16, 24)), listing)

    with tempfile.TemporaryDirectory() as work:
        ico = os.path.join(work, "icon.ico")
        with open(ico, "wb") as f:
            f.write(extract(exe, 14))
        sizes = sorted({int(w) for w in re.findall(r"--width=(\d+)", subprocess.run(
            ["icotool", "-l", ico], capture_output=True, text=True).stdout)})
        check(f"{program}: the icon holds every size 16..256", sizes == SIZES, str(sizes))
        # Drawn from the SVG: the 48-pixel image as rsvg-convert renders it.
        subprocess.run(["icotool", "-x", "-w", "48", "-o", work, ico], check=False, capture_output=True)
        extracted = [p for p in os.listdir(work) if p.endswith(".png")]
        rendered = os.path.join(work, "rendered.png")
        subprocess.run(["rsvg-convert", "-w", "48", "-h", "48", "-o", rendered, svg], check=True)
        if extracted:
            compare = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", os.path.join(work, extracted[0]),
                                      rendered, "null:"], capture_output=True, text=True)
            differing = compare.stderr.strip().split()[0] if compare.stderr.strip() else "?"
            check(f"{program}: its 48-pixel icon is the tool's drawing", differing == "0",
                  f"{differing} pixels differ")
        else:
            check(f"{program}: its 48-pixel icon is the tool's drawing", False, "no 48-pixel image")

    data = extract(exe, 16)
    try:
        info, _ = version_blocks(data)
        fixed = info[1]
        signature, _, ms, ls, pms, pls = struct.unpack_from("<IIIIII", fixed)
        numbers = [ms >> 16, ms & 0xffff, ls >> 16, ls & 0xffff]
        product = [pms >> 16, pms & 0xffff, pls >> 16, pls & 0xffff]
        want = [int(n) for n in version.split(".")] + [0] * (4 - len(version.split(".")))
        check(f"{program}: VERSIONINFO's file and product version are the build's ({version})",
              info[0] == "VS_VERSION_INFO" and signature == 0xFEEF04BD and numbers == want and product == want,
              f"{numbers} {product}")
        strings = strings_of(info)
        check(f"{program}: product name, versions, description, file name",
              strings.get("ProductName") == "XRL Configuration Tool" and strings.get("FileVersion") == version
              and strings.get("ProductVersion") == version and strings.get("FileDescription")
              and strings.get("OriginalFilename") == program and strings.get("InternalName") == stem, str(strings))
        copyright_text = strings.get("LegalCopyright", "")
        check(f"{program}: the copyright of the LICENSE ({COPYRIGHT_HOLDER}, Apache License 2.0)",
              bool(COPYRIGHT_HOLDER) and COPYRIGHT_HOLDER in copyright_text and "Apache License 2.0" in copyright_text,
              copyright_text)
        descriptions[program] = strings.get("FileDescription")
    except (struct.error, IndexError, UnicodeDecodeError) as e:
        check(f"{program}: VERSIONINFO can be read", False, f"{e}: {data[:64]!r}")

    manifest = extract(exe, 24, 1)
    try:
        tree = ET.fromstring(manifest)
        text = manifest.decode("utf-8")
        ids = re.findall(r'<supportedOS Id="(\{[^}]+\})"', text)
        major = qt_major(exe)
        expected = [WINDOWS_10] + ([] if major and major >= 6 else list(OLDER))
        check(f"{program}: the manifest lists the Windows versions Qt {major} runs on",
              major is not None and sorted(ids) == sorted(expected), f"Qt {major}: {ids}")
        awareness = [e.text for e in tree.iter() if e.tag.endswith("}dpiAwareness")]
        aware = [e.text for e in tree.iter() if e.tag.endswith("}dpiAware")]
        check(f"{program}: per-monitor DPI awareness (PerMonitorV2)",
              awareness == ["PerMonitorV2"] and aware == ["true/pm"], f"{awareness} {aware}")
        controls = [e.attrib for e in tree.iter() if e.tag.endswith("}assemblyIdentity")
                    and e.attrib.get("name") == "Microsoft.Windows.Common-Controls"]
        check(f"{program}: common controls 6",
              len(controls) == 1 and controls[0].get("version") == "6.0.0.0", str(controls))
        levels = [e.attrib.get("level") for e in tree.iter() if e.tag.endswith("}requestedExecutionLevel")]
        check(f"{program}: runs as the user who starts it (asInvoker)", levels == ["asInvoker"], str(levels))
    except (ET.ParseError, UnicodeDecodeError) as e:
        check(f"{program}: the manifest is XML", False, f"{e}: {manifest[:80]!r}")

check("each program describes itself", len(set(descriptions.values())) == len(exes), str(descriptions))
print(f"resource checks: {'FAILED ' + ', '.join(failures) if failures else 'all passed'}")
sys.exit(1 if failures else 0)
