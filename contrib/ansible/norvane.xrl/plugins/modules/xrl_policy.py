#!/usr/bin/python3
# -*- coding: utf-8 -*-
# Ansible module: keep the USB policy of XRL devices, through xrlctl.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: xrl_policy
short_description: Keep the USB policy of XRL peripheral-switching devices
description:
  - Makes the XRL devices on the given serial ports hold the policy of a policy
    file (C(*.xrl), as the XRL Configuration Tool saves it).
  - Runs C(xrlctl write --if-changed --json) on the managed host. Each device is
    read first and written only when it holds a different policy image; every
    write is backed up, read back and entered in the audit trail by xrlctl.
  - All ports are written at once; one port's failure does not stop the
    others, but fails the task (the results of every port are returned).
  - In check mode runs C(xrlctl write --check) instead, which writes nothing.
options:
  src:
    description:
      - The policy file on the managed host.
    type: path
    required: true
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
  force:
    description:
      - Write even where the policy would no longer admit the USB device
        plugged into the switch (it matches a black-list rule, or no
        white-list rule). Without it such a device's port fails the task and
        is left as it was.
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
notes:
  - Supports check mode. The policy must be made for the devices' channel
    count; a device with another count refuses it and fails the task.
author:
  - XRL Configuration Tool maintainers
"""

EXAMPLES = r"""
- name: The office devices hold the office policy
  xrl_policy:
    src: /etc/xrl/office.xrl
    ports: [COM5, COM6]
  register: xrl

- name: Show where the old policies went
  ansible.builtin.debug:
    var: xrl.backups

- name: Devices named by their serial adapters, without backups
  xrl_policy:
    src: /etc/xrl/lab.xrl
    ports:
      - /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0
    backup: false
    xrlctl: /usr/local/bin/xrlctl
"""

RETURN = r"""
changed:
  description: Whether a device was written (in check mode, would be).
  type: bool
  returned: always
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
    status:
      description: written, unchanged, would-change, refused or failed.
      type: str
      sample: written
    error:
      description: Why the port failed or refused; empty otherwise.
      type: str
    channelCount:
      description: The device's channel count, -1 when not known.
      type: int
    backup:
      description: The backup files (policy, image), or null.
      type: dict
    imageSha256:
      description: SHA-256 of the policy image written (or that would be).
      type: str
    beforeSha256:
      description: SHA-256 of the image the device held before.
      type: str
backups:
  description: Every backup file made, policy files and raw images.
  type: list
  elements: str
  returned: always
  sample: ["/home/admin/.local/share/xrl-config-tool/backups/COM5-20240531-140203.xrl"]
xrlctl_rc:
  description:
    - xrlctl's exit code (0 done, 1 a port failed, 2 usage error, 3 would
      change). Not named C(rc), since Ansible takes a C(rc) other than 0 for a
      failure and check mode's 3 is none.
  type: int
  returned: always
"""

import json

from ansible.module_utils.basic import AnsibleModule

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_DIFFERS = 3


def main():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type="path", required=True),
            ports=dict(type="list", elements="str", required=True),
            state=dict(type="str", choices=["present"], default="present"),
            backup=dict(type="bool", default=True),
            force=dict(type="bool", default=False),
            xrlctl=dict(type="path", default="xrlctl"),
            ports_dir=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    params = module.params
    if not params["ports"]:
        module.fail_json(msg="ports is empty: name at least one port")

    program = params["xrlctl"]
    if "/" not in program:
        program = module.get_bin_path(program, required=True)

    args = [program, "write", params["src"], "--json"]
    for port in params["ports"]:
        args += ["--port", port]
    args.append("--check" if module.check_mode else "--if-changed")
    if not params["backup"]:
        args.append("--no-backup")
    if params["force"]:
        args.append("--force")

    environ = {}
    if params["ports_dir"]:
        environ["XRL_PORTS_DIR"] = params["ports_dir"]
    rc, out, err = module.run_command(args, environ_update=environ)

    try:
        document = json.loads(out)
    except ValueError:
        module.fail_json(msg="xrlctl gave no JSON result: %s" % (err.strip() or out.strip()), xrlctl_rc=rc,
                         stdout=out, stderr=err, changed=False)

    ports = document.get("ports", [])
    backups = []
    for result in ports:
        backup = result.get("backup") or {}
        backups += [backup[k] for k in ("policy", "image") if backup.get(k)]
    changed = bool(document.get("changed", False))
    outcome = dict(changed=changed, ports=ports, backups=backups, xrlctl_rc=rc, stderr=err)

    if rc == EXIT_OK or (rc == EXIT_DIFFERS and module.check_mode):
        module.exit_json(**outcome)
    if rc == EXIT_FAILED and ports:
        failed = ["%s: %s" % (r.get("port"), r.get("error")) for r in ports
                  if r.get("status") in ("failed", "refused")]
        module.fail_json(msg="; ".join(failed) or err.strip(), **outcome)
    module.fail_json(msg=document.get("error") or err.strip() or "xrlctl failed with exit code %d" % rc,
                     **outcome)


if __name__ == "__main__":
    main()
