#!/usr/bin/python3
"""Every xrlctl command's --json output, on success and on failure, against
its JSON Schema in docs/schemas (Debian's python3-jsonschema, draft 2020-12).

    check_json_schemas.py XRLCTL XRL_DEVICE_SIM SCHEMAS_DIR EXAMPLES_DIR

Runs the real xrlctl against simulated devices (xrl-device-sim on
pseudo-terminals, in a ports folder of its own) and checks for each case the
exit code, that the document says the same exit code and command, and that
the schema accepts it. The schemas must also refuse "" and -1 where a value is
absent: a document with such a value in place of a null is refused.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def main():
    if len(sys.argv) != 5:
        fail("usage: check_json_schemas.py XRLCTL XRL_DEVICE_SIM SCHEMAS_DIR EXAMPLES_DIR")
    xrlctl, simulator, schemas_dir, examples_dir = [os.path.abspath(a) for a in sys.argv[1:]]

    schemas = {}
    for path in glob.glob(os.path.join(schemas_dir, "xrlctl-*.schema.json")):
        with open(path, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        command = os.path.basename(path)[len("xrlctl-"):-len(".schema.json")]
        schemas[command] = jsonschema.Draft202012Validator(
            schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
    expected = {"ports", "info", "read", "write", "restore", "diff", "validate", "show", "audit", "explain", "status"}
    expected |= {"backups"}
    if set(schemas) != expected:
        fail("schemas for %s, expected %s" % (sorted(schemas), sorted(expected)))

    work = tempfile.mkdtemp(prefix="xrlctl-schemas-")
    sims = []
    try:
        ports = os.path.join(work, "ports")
        os.mkdir(ports)
        env = dict(os.environ, XRL_PORTS_DIR=ports, XDG_DATA_HOME=os.path.join(work, "data"),
                   HOME=os.path.join(work, "home"))
        for name in ("office.xrl", "office2.xrl"):
            shutil.copy(os.path.join(examples_dir, name), work)
        with open(os.path.join(work, "broken.xrl"), "w", encoding="utf-8") as f:
            f.write('{"channelCount": 5}')
        with open(os.path.join(work, "wide.xrl"), "w", encoding="utf-8") as f:
            json.dump({"channelCount": 8, "blacklist": [],
                       "whitelist": [{"values": ["1ff", "*", "*", "*", "*", "*", "*"], "channels": [True] * 8}]}, f)

        for options in (["--port", "5", "--channels", "8"],
                        ["--port", "6", "--channels", "8", "--peripheral", "03:01:02:046d:c077:7200",
                         "--interface", "03:01:02"],
                        ["--port", "7", "--channels", "4", "--no-peripheral"]):
            sim = subprocess.Popen([simulator] + options + ["--ports-dir", ports, "--memory",
                                                           os.path.join(work, "m" + options[1])],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            sims.append(sim)
            # The simulator says where its port is once it is there (its only line on stdout).
            first = sim.stdout.readline()
            if " -> " not in first:
                fail("xrl-device-sim %s did not start: %s" % (" ".join(options), first))

        def backups(suffix):
            return sorted(glob.glob(os.path.join(work, "data", "xrl-config-tool", "backups", "*" + suffix)))

        # (arguments, exit code); "BIN"/"BACKUP-XRL": the newest backup's image or policy file.
        cases = [
            (["ports"], 0),
            (["ports", "extra"], 2),
            (["info", "--all"], 0),
            (["info", "--port", "5,9"], 1),
            (["info"], 2),
            # The devices start erased: read says so and saves nothing, --raw saves the bytes.
            (["read", "--port", "6"], 1),
            (["read", "--port", "5", "-o", "read.xrl"], 1),
            (["read", "--port", "5", "--raw", "-o", "raw.bin"], 0),
            (["read", "--port", "5", "--raw"], 2),
            (["explain", "--port", "5", "--device", "03:01:02:046d:c077:7200"], 1),
            (["read", "--port", "9"], 1),
            (["read", "--port", "5", "-o", os.path.join(work, "no", "such", "folder.xrl")], 1),
            (["read", "--port", "5,6"], 2),
            (["validate", "office.xrl", "office2.xrl"], 0),
            (["validate", "office.xrl", "missing.xrl", "broken.xrl", "wide.xrl"], 1),
            (["validate"], 2),
            (["diff", "office.xrl", "--port", "5"], 3),
            (["diff", "office.xrl", "--port", "5,9"], 1),
            (["diff", "missing.xrl", "--port", "5"], 1),
            (["write", "office.xrl", "--port", "5,6,7"], 1),
            (["write", "office.xrl", "--port", "5,6", "--if-changed"], 0),
            (["read", "--port", "6"], 0),
            (["read", "--port", "5", "-o", "read.xrl"], 0),
            (["explain", "--port", "5", "--device", "03:01:02:046d:c077:7200"], 0),
            (["diff", "office.xrl", "--port", "5,6"], 0),
            (["write", "office2.xrl", "--port", "5", "--check"], 3),
            (["write", "office2.xrl", "--port", "6", "--no-backup"], 0),
            (["write", "office.xrl", "--port", "9"], 1),
            (["write", "wide.xrl", "--port", "5"], 1),
            (["write", "office.xrl", "--port", "5", "--if-changed", "--bogus"], 2),
            (["diff", "office.xrl", "--port", "5,6"], 3),
            (["restore", "BIN", "--port", "6", "--force"], 1),
            (["restore", "BIN", "--port", "6", "--force", "--allow-empty"], 0),
            (["restore", "BACKUP-XRL", "--port", "6", "--no-backup", "--force"], 0),
            (["restore", "BACKUP-XRL", "--port", "9"], 1),
            (["restore", "BIN", "--port", "7", "--allow-empty"], 0),
            (["restore", "missing.bin", "--port", "6"], 1),
            (["show", "office.xrl"], 0),
            (["show", "wide.xrl"], 1),
            (["show", "missing.xrl"], 1),
            (["explain", "office.xrl", "--device", "03:01:02:046d:c077:7200:K1", "--device", "e0:01:01:0a12:0001:0100"], 0),
            (["explain", "--port", "6", "--attached"], 0),
            (["explain", "office.xrl", "--port", "6", "--attached", "--device", "08:06:50:0781:5567:0100"], 0),
            (["explain", "--port", "7", "--attached"], 1),
            (["explain", "missing.xrl", "--device", "03:01:02:046d:c077:7200"], 1),
            (["explain", "office.xrl", "--device", "*:01:02:046d:c077:7200"], 2),
            (["explain", "office.xrl"], 2),
            (["backups"], 0),
            (["backups", "--port", "6,7"], 0),
            (["backups", "extra"], 2),
            (["restore", "--latest", "--port", "8"], 1),
            (["restore", "--latest", "--port", "5,6"], 2),
            (["restore", "--latest", "--port", "7", "--allow-empty"], 0),
            (["audit"], 0),
            (["status", "--all"], 0),
            (["status", "--port", "5,6,7", "--expect", "office.xrl"], 3),
            (["status", "--port", "5,9", "--expect", "office.xrl"], 1),
            (["status", "--port", "5", "--expect", "missing.xrl"], 1),
            (["status"], 2),
            (["audit", "--port", "6", "--since", "2000-01-01"], 0),
            (["audit", "--since", "yesterday"], 2),
        ]
        documents = []
        for args, code in cases:
            args = [({"BIN": (backups(".bin") or ["none.bin"])[-1],
                      "BACKUP-XRL": (backups(".xrl") or ["none.xrl"])[-1]}).get(a, a) for a in args]
            run = subprocess.run([xrlctl] + args + ["--json"], cwd=work, env=env, capture_output=True, text=True,
                                 timeout=120)
            shown = "xrlctl %s --json: exit %d\nstdout:\n%s\nstderr:\n%s" % (" ".join(args), run.returncode,
                                                                           run.stdout, run.stderr)
            if run.returncode != code:
                fail("exit %d, expected %d\n%s" % (run.returncode, code, shown))
            try:
                document = json.loads(run.stdout)
            except ValueError as e:
                fail("not one JSON document (%s)\n%s" % (e, shown))
            if document.get("exitCode") != run.returncode or document.get("command") != args[0]:
                fail("exitCode or command of the document differ\n" + shown)
            errors = sorted(schemas[args[0]].iter_errors(document), key=lambda e: list(e.absolute_path))
            if errors:
                fail("\n".join("%s: %s" % ("/".join(str(p) for p in e.absolute_path), e.message)
                               for e in errors) + "\n" + shown)
            documents.append((args[0], document))
            print("ok: xrlctl %s --json (exit %d)" % (" ".join(args), code))

        # Each command's success and failure were seen.
        for command in expected:
            codes = {d["exitCode"] for c, d in documents if c == command}
            if 0 not in codes or not codes - {0}:
                fail("%s: not both a success and a failure among the cases (%s)" % (command, sorted(codes)))

        # The schemas refuse the old ways of saying "absent": a null replaced by
        # "" (a text) or -1 (a count) is refused wherever it stands.
        refused = 0
        for command, document in documents:
            for path, old in nulls(document):
                for stand_in in ("", -1):
                    changed = json.loads(json.dumps(document))
                    put(changed, path, stand_in)
                    if schemas[command].is_valid(changed):
                        fail("%s: the schema takes %r in place of null at %s" % (command, stand_in,
                                                                                "/".join(map(str, path))))
                    refused += 1
        if refused < 20:
            fail("only %d nulls were tried" % refused)
        print("ok: %d documents; %d stand-ins for null refused" % (len(documents), refused))
    finally:
        for sim in sims:
            sim.terminate()
            sim.wait()
        shutil.rmtree(work, ignore_errors=True)


def nulls(value, path=()):
    """The paths of every null in a document."""
    if value is None:
        yield path, value
    elif isinstance(value, dict):
        for key, item in value.items():
            yield from nulls(item, path + (key,))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from nulls(item, path + (index,))


def put(document, path, value):
    for key in path[:-1]:
        document = document[key]
    document[path[-1]] = value


if __name__ == "__main__":
    main()
