#!/usr/bin/python
# -*- coding: utf-8 -*-
# Ansible module norvane.xrl.xrl_policy: keep the USB policy of XRL devices, through xrlctl.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: xrl_policy
short_description: Keep the USB policy of XRL peripheral-switching devices
description:
  - Makes the XRL devices on the given serial ports hold the policy of a policy
    file (C(*.xrl), as the XRL Configuration Tool saves it) on the managed host,
    or of I(content) given by the controller.
  - Runs C(xrlctl write --if-changed --json) on the managed host. Each device is
    read first and written only when it holds a different policy image; every
    write is backed up, read back and entered in the audit trail by xrlctl.
  - All ports are written at once; one port's failure does not stop the
    others, but fails the task (the results of every port are returned).
  - In check mode runs C(xrlctl write --check) instead, which writes nothing.
  - What xrlctl says of the policy without refusing it comes back as the
    task's warnings, in check mode too; among them the rules that can never
    change a verdict (a duplicate, a rule another rule of its list covers, a
    white-list rule a black-list rule blocks entirely).
  - With C(--diff) each device is first compared with the file through
    C(xrlctl diff --json), in check mode too. The diff shows, port by port, the
    rules that differ, as the device holds them (before) and as the file has
    them (after).
options:
  src:
    description:
      - The policy file on the managed host.
      - One of I(src) and I(content) is required; they exclude each other.
    type: path
  content:
    description:
      - The policy itself, from the controller, as a policy file holds it -
        either as data (a dict with C(channelCount), C(whitelist) and
        C(blacklist), from a variable or a C(from_json) lookup) or as its JSON
        text (C(lookup("file", "office.xrl"))).
      - Written into a temporary file only the module's user may read (mode
        0600) on the managed host, removed when the module ends.
      - One of I(src) and I(content) is required; they exclude each other.
    type: raw
  ports:
    description:
      - The devices' serial ports, as C(COM5), C(5) or a device path.
    type: list
    elements: str
    required: true
  state:
    description:
      - C(present) makes every device hold the policy.
    type: str
    choices: [present]
    default: present
  backup:
    description:
      - Back up what a device held before writing it (a C(.xrl) and a C(.bin)
        file under C(${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool/backups)).
    type: bool
    default: true
  allow_empty:
    description:
      - Write a policy file that holds no rule at all, which clears the
        devices' policies. Without it such a file (a template that rendered
        empty, say) is refused and fails the task before any device is touched.
    type: bool
    default: false
  force:
    description:
      - "Write even where the policy would no longer admit the input device
        (a keyboard or mouse, HID at the device or at an interface) plugged
        into the switch on any channel (it matches a black-list rule, or no
        white-list rule). Without it such a device's port fails the task, with
        a message that names C(force: true), and is left as it was. Any other
        device plugged in does not stop the write; what the policy does to it
        is said as a warning."
    type: bool
    default: false
  xrlctl:
    description:
      - The xrlctl program to run (a name looked up in C(PATH), or a path).
    type: path
    default: xrlctl
  ports_dir:
    description:
      - The COM ports folder xrlctl reads instead of the user's own
        (sets C(XRL_PORTS_DIR)).
    type: path
requirements:
  - xrlctl on the managed host (part of the XRL Configuration Tool)
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying target.
    support: full
    details: C(xrlctl write --check) reads every device and writes none.
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check mode), when in diff mode.
    support: full
    details: The rules that differ, from C(xrlctl diff --json), read before anything is written.
  platform:
    description: Target OS/families that can be operated against.
    support: full
    platforms: posix
notes:
  - The policy must be made for the devices' channel count; a device with
    another count refuses it and fails the task.
author:
  - XRL Configuration Tool maintainers
"""

EXAMPLES = r"""
- name: The office devices hold the office policy
  norvane.xrl.xrl_policy:
    src: /etc/xrl/office.xrl
    ports: [COM5, COM6]
  register: xrl

- name: Show where the old policies went
  ansible.builtin.debug:
    var: xrl.backups

- name: The policy from the controller, as data
  norvane.xrl.xrl_policy:
    content: "{{ lookup('ansible.builtin.file', 'files/office.xrl') | from_json }}"
    ports: [COM5, COM6]

- name: Write even where the switch's keyboard would no longer be admitted
  norvane.xrl.xrl_policy:
    content: "{{ lookup('ansible.builtin.file', 'files/kiosk.xrl') }}"
    ports: [COM8]
    force: true

- name: Devices named by their serial adapters, without backups
  norvane.xrl.xrl_policy:
    src: /etc/xrl/lab.xrl
    ports:
      - /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0
    backup: false
    xrlctl: /usr/local/bin/xrlctl

# ansible-playbook site.yml --check --diff: which rules would change, port by port
- name: The lab devices would hold the lab policy
  norvane.xrl.xrl_policy:
    src: /etc/xrl/lab.xrl
    ports: [COM7]
"""

RETURN = r"""
changed:
  description: Whether a device was written (in check mode, would be).
  type: bool
  returned: always
msg:
  description: Why the task failed (the failing ports with their reasons, or xrlctl's error).
  type: str
  returned: failure
  sample: "COM9: The port is not present"
ports:
  description: One result per port, in the order given, as xrlctl reports it.
  type: list
  elements: dict
  returned: when xrlctl ran
  contains:
    port:
      description: The port's name.
      type: str
      sample: COM5
    number:
      description: The port's number.
      type: int
      sample: 5
    ok:
      description: Whether the port did as asked.
      type: bool
    changed:
      description: Whether this device now holds something else (in check mode, would); null when that is not known.
      type: bool
    status:
      description: written, unchanged, would-change, refused, failed, unknown (a half was sent, then the line failed) or interrupted.
      type: str
      sample: written
    error:
      description: Why the port failed or refused; null otherwise.
      type: str
    channelCount:
      description: The device's channel count, null when not known.
      type: int
    backup:
      description: The backup files (policy, image), or null.
      type: dict
    imageSha256:
      description: SHA-256 of the policy image written (or that would be).
      type: str
    beforeSha256:
      description: SHA-256 of the image the device held before, or null when it was not read.
      type: str
    deviceHolds:
      description:
        - What the device held before, as xrlctl read says it - policy, erased
          (every byte 0xFF) or not-a-policy (a block that is no policy of the
          device); null when it was not read.
      type: str
      sample: erased
    afterSha256:
      description: SHA-256 of the image read back from the device after the write, or null when it was not read.
      type: str
    held:
      description: For status unknown, what the device was found to hold (new, before, other or unknown); null otherwise.
      type: str
    auditError:
      description: Why the audit trail could not be written; null otherwise.
      type: str
    attached:
      description:
        - What the policy does to the USB device attached to the switch, when
          the lock-out guard looked and let the write go ahead (also a warning
          of the task); null otherwise. Only an input device (keyboard, mouse)
          the policy would admit on no channel fails the task.
      type: str
      sample: the attached USB device 0781:5567 (mass storage) will be blocked on every channel
backups:
  description: Every backup file made, policy files and raw images.
  type: list
  elements: str
  returned: always
  sample: ["/home/admin/.local/share/xrl-config-tool/backups/COM5-20240531-140203.xrl"]
xrlctl_rc:
  description:
    - xrlctl's exit code (0 done, 1 a port failed, 2 usage error, 3 would
      change, 4 state unknown, 5 a write's outcome could not be recorded in
      the audit trail, 129/130/143 a signal stopped the write). Not named
      C(rc), since Ansible takes a C(rc) other than 0 for a failure and check
      mode's 3 is none.
    - On 5 the task fails even though the devices were written, since the
      trail does not show the write; the message names the port and why.
  type: int
  returned: always
stderr:
  description: What xrlctl printed on stderr (the reasons of failing ports, in the tool's words).
  type: str
  returned: always
  sample: "COM9: The port is not present"
stdout:
  description: What xrlctl printed on stdout, when it was not the JSON document expected.
  type: str
  returned: when xrlctl gave no JSON result
diff:
  description:
    - In diff mode, one entry per port that differs from the file, as Ansible
      shows it; C(before) is what the device holds, C(after) what the file has.
      Each line is one differing rule of the white or black list, or the channel
      count when they differ.
  type: list
  elements: dict
  returned: in diff mode, when xrlctl could compare
  contains:
    before_header:
      description: The port, as the device holds it.
      type: str
      sample: COM5 (device)
    after_header:
      description: The port, as the policy file (or C(content) when the policy came as content) has it.
      type: str
      sample: COM5 (/etc/xrl/office.xrl)
    before:
      description: The differing rules as the device holds them, one line each.
      type: str
      sample: "white list rule 1: class 03, subclass *, protocol *, vendor 1234, product *, release *, serial *; channels 1, 3"
    after:
      description: The same rules as the file has them.
      type: str
      sample: "white list rule 1: class 03, subclass *, protocol *, vendor 046d, product *, release *, serial *; channels 1, 3"
"""

import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_bytes

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_DIFFERS = 3
EXIT_STATE_UNKNOWN = 4
EXIT_UNRECORDED = 5

def rule_text(text):
    """One rule's line as xrlctl gives it (every text from a device or file
    already escaped there, so a serial cannot forge a line), or "none"."""
    return text if text else "none"


def port_diff(port, file_channels, src):
    """Ansible's before/after of one port of xrlctl diff --json, or None when it does not differ."""
    if port.get("status") != "differs":
        return None
    before, after = [], []
    # What the device holds, in xrlctl's one word for it (read, diff, explain, restore).
    holds = port.get("deviceHolds")
    if holds and holds != "policy":
        before.append("device holds: %s" % holds)
        after.append("device holds: policy")
    if port.get("channelCount") != file_channels:
        before.append("channel count: %s" % port.get("channelCount"))
        after.append("channel count: %s" % file_channels)
    for d in port.get("differences", []):
        white = d.get("list") == "white"
        where = "%s list rule %d" % ("white" if white else "black", int(d.get("index", 0)) + 1)
        before.append("%s: %s" % (where, rule_text(d.get("deviceText"))))
        after.append("%s: %s" % (where, rule_text(d.get("fileText"))))
    return dict(before_header="%s (device)" % port.get("port"), after_header="%s (%s)" % (port.get("port"), src),
                before="".join(line + "\n" for line in before), after="".join(line + "\n" for line in after))


def compare(module, program, src, shown, ports, environ):
    """The diff of every differing port, from xrlctl diff --json; None when it could not compare."""
    args = [program, "diff", src, "--json"]
    for port in ports:
        args += ["--port", port]
    out = module.run_command(args, environ_update=environ)[1]
    try:
        document = json.loads(out)
    except ValueError:
        document = {}
    if "ports" not in document:
        # The write that follows fails in the same way and says why.
        return None
    diffs = [port_diff(p, document.get("channelCount"), shown) for p in document["ports"]]
    return [d for d in diffs if d]


def in_module_words(text, src=None):
    """xrlctl's advice in the words of this module's options; the temporary
    file of I(content), where xrlctl names it, as "content"."""
    text = text.replace("add --allow-empty", "set allow_empty: true").replace("--force", "force: true")
    return as_shown(text, src)


def as_shown(text, temporary):
    """xrlctl's own words, the temporary file of I(content) named "content"."""
    return text.replace(temporary, "content") if temporary else text


def content_file(module, content):
    """I(content) written into a file of the module's temporary folder that
    only its user may read, removed when the module ends; its path."""
    if isinstance(content, dict):
        text = json.dumps(content, indent=4)
    elif isinstance(content, str):
        text = content
    else:
        module.fail_json(msg="content is neither a policy (a dict) nor its JSON text", changed=False)
    fd, path = tempfile.mkstemp(prefix="xrl-policy-", suffix=".xrl", dir=module.tmpdir)
    module.add_cleanup_file(path)
    try:
        os.fchmod(fd, 0o600)
        os.write(fd, to_bytes(text, errors="surrogate_or_strict"))
    finally:
        os.close(fd)
    return path


def main():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type="path"),
            content=dict(type="raw"),
            ports=dict(type="list", elements="str", required=True),
            state=dict(type="str", choices=["present"], default="present"),
            backup=dict(type="bool", default=True),
            allow_empty=dict(type="bool", default=False),
            force=dict(type="bool", default=False),
            xrlctl=dict(type="path", default="xrlctl"),
            ports_dir=dict(type="path"),
        ),
        mutually_exclusive=[("src", "content")],
        required_one_of=[("src", "content")],
        supports_check_mode=True,
    )
    params = module.params
    if not params["ports"]:
        module.fail_json(msg="ports is empty: name at least one port")

    program = params["xrlctl"]
    if "/" not in program:
        program = module.get_bin_path(program, required=True)

    if params["content"] is not None:
        src = content_file(module, params["content"])
        shown = "content"
        temporary = src
    else:
        src = params["src"]
        shown = src
        temporary = None

    args = [program, "write", src, "--json"]
    for port in params["ports"]:
        args += ["--port", port]
    args.append("--check" if module.check_mode else "--if-changed")
    if not params["backup"]:
        args.append("--no-backup")
    if params["force"]:
        args.append("--force")
    if params["allow_empty"]:
        args.append("--allow-empty")

    environ = {}
    if params["ports_dir"]:
        environ["XRL_PORTS_DIR"] = params["ports_dir"]
    # Before the write: afterwards the devices hold the file.
    diff = compare(module, program, src, shown, params["ports"], environ) if module._diff else None
    rc, out, err = module.run_command(args, environ_update=environ)

    try:
        document = json.loads(out)
    except ValueError:
        module.fail_json(msg=in_module_words("xrlctl gave no JSON result: %s" % (err.strip() or out.strip()),
                                             temporary),
                         xrlctl_rc=rc, stdout=out, stderr=as_shown(err, temporary), changed=False)

    # Said of the policy, never refusing it: the task's warnings.
    for warning in document.get("warnings") or []:
        module.warn(warning)
    ports = document.get("ports", [])
    # What the policy does to a device the guard let be (a stick, a printer): said, not refused.
    for result in ports:
        if result.get("attached"):
            module.warn("%s: %s" % (result.get("port"), result["attached"]))
    backups = []
    for result in ports:
        backup = result.get("backup") or {}
        backups += [backup[k] for k in ("policy", "image") if backup.get(k)]
    changed = bool(document.get("changed", False))
    outcome = dict(changed=changed, ports=ports, backups=backups, xrlctl_rc=rc, stderr=as_shown(err, temporary))
    if diff is not None:
        outcome["diff"] = diff

    if rc == EXIT_OK or (rc == EXIT_DIFFERS and module.check_mode):
        module.exit_json(**outcome)
    if rc in (EXIT_FAILED, EXIT_STATE_UNKNOWN) and ports:
        failed = ["%s: %s" % (r.get("port"), r.get("error")) for r in ports
                  if r.get("status") in ("failed", "refused", "unknown", "interrupted")]
        module.fail_json(msg=in_module_words("; ".join(failed) or err.strip(), temporary), **outcome)
    if rc == EXIT_UNRECORDED and ports:
        # Written, but the audit trail does not show it: never "ok" or a plain "changed".
        lost = ["%s: %s; its outcome is not in the audit trail: %s" % (r.get("port"), r.get("status"),
                                                                       r.get("auditError"))
                for r in ports if r.get("auditError")]
        module.fail_json(msg="; ".join(lost) or err.strip(), **outcome)
    module.fail_json(msg=in_module_words(document.get("error") or err.strip()
                                         or "xrlctl failed with exit code %d" % rc, temporary),
                     **outcome)


if __name__ == "__main__":
    main()
