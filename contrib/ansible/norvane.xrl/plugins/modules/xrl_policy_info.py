#!/usr/bin/python
# -*- coding: utf-8 -*-
# Ansible module norvane.xrl.xrl_policy_info: what XRL devices hold, through xrlctl status.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: xrl_policy_info
short_description: What the XRL peripheral-switching devices hold
description:
  - Looks at the XRL devices on the given serial ports (or on every present
    port) through C(xrlctl status --json) on the managed host, reading only,
    and returns what C(xrlctl status) says of each - its channel count, what it
    holds (a policy with the SHA-256 of its block, erased, not a policy,
    unreadable), the USB device attached to it with the verdict of its policy
    on every channel, and with I(expect) whether it holds that policy file.
  - Never writes a device, so it runs the same in check mode; a playbook
    gathers the state of its fleet with it and registers the result.
  - A port that could not be read fails the task (the results of every port
    are returned); a device that does not hold I(expect) does not.
options:
  ports:
    description:
      - The devices' serial ports, as C(COM5), C(5) or a device path.
      - One of I(ports) and I(all) is required; they exclude each other.
    type: list
    elements: str
  all:
    description:
      - Every present port of the managed host.
    type: bool
    default: false
  expect:
    description:
      - A policy file on the managed host; each port says whether its device
        holds it (as C(xrlctl diff) judges it) in C(holdsExpected).
    type: path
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
    details: It only reads, in check mode as in a real run.
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check mode), when in diff mode.
    support: none
  platform:
    description: Target OS/families that can be operated against.
    support: full
    platforms: posix
seealso:
  - module: norvane.xrl.xrl_policy
author:
  - XRL Configuration Tool maintainers
"""

EXAMPLES = r"""
- name: What every switch of the station holds
  norvane.xrl.xrl_policy_info:
    all: true
  register: xrl_state

- name: The ports whose device does not hold the office policy
  norvane.xrl.xrl_policy_info:
    ports: [COM5, COM6]
    expect: /etc/xrl/office.xrl
  register: xrl_state

- name: Say which
  ansible.builtin.debug:
    msg: "{{ xrl_state.ports | rejectattr('holdsExpected') | map(attribute='port') | list }}"
"""

RETURN = r"""
changed:
  description: Always false; nothing is written.
  type: bool
  returned: always
msg:
  description: Why the task failed (the failing ports with their reasons, or xrlctl's error).
  type: str
  returned: failure
  sample: "COM9: The port is not present"
expect:
  description: The file of I(expect), or null.
  type: str
  returned: when xrlctl ran
all_hold:
  description: With I(expect), whether every device holds it; null without I(expect) or when a port could not be read.
  type: bool
  returned: when xrlctl ran
ports:
  description: One result per port, in the order given (with I(all), the order of the ports folder), as C(xrlctl status) reports it.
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
      description: Whether every read of the port succeeded.
      type: bool
    error:
      description: Why the port failed; null otherwise.
      type: str
    channelCount:
      description: The device's channel count, null when not known.
      type: int
    deviceHolds:
      description: policy, erased (every byte 0xFF), not-a-policy (a block that is no policy of the device) or unreadable.
      type: str
      sample: policy
    imageSha256:
      description: SHA-256 of the device's block, as C(xrlctl show) prints a file's "Image SHA-256"; null when it could not be read.
      type: str
    reason:
      description: For not-a-policy, why the block is no policy; null otherwise.
      type: str
    attached:
      description:
        - The USB device attached to the switch (present, class, subclass,
          protocol, vendorId, productId, deviceRelease, serial, interfaces),
          C({present - false}) when nothing is, null when it could not be read.
      type: dict
    verdicts:
      description:
        - Per channel, the verdict of the policy the device holds for the
          attached device (channel, verdict - admitted, blocked or
          not-admitted - and the deciding rule); null when the device holds no
          policy or nothing is attached.
      type: list
      elements: dict
    holdsExpected:
      description: With I(expect), whether the device holds it; null otherwise or when it could not be read.
      type: bool
xrlctl_rc:
  description: xrlctl's exit code (0 read, 1 a port failed, 2 usage error, 3 a device does not hold I(expect)).
  type: int
  returned: always
stderr:
  description: What xrlctl printed on stderr (the reasons of failing ports, in the tool's words).
  type: str
  returned: always
stdout:
  description: What xrlctl printed on stdout, when it was not the JSON document expected.
  type: str
  returned: when xrlctl gave no JSON result
"""

import json

from ansible.module_utils.basic import AnsibleModule

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_DIFFERS = 3


def main():
    module = AnsibleModule(
        argument_spec=dict(
            ports=dict(type="list", elements="str"),
            all=dict(type="bool", default=False),
            expect=dict(type="path"),
            xrlctl=dict(type="path", default="xrlctl"),
            ports_dir=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    params = module.params
    if params["all"] and params["ports"]:
        module.fail_json(msg="ports and all exclude each other")
    if not params["all"] and not params["ports"]:
        module.fail_json(msg="name at least one port in ports, or set all: true")

    program = params["xrlctl"]
    if "/" not in program:
        program = module.get_bin_path(program, required=True)
    args = [program, "status", "--json"]
    if params["all"]:
        args.append("--all")
    for port in params["ports"] or []:
        args += ["--port", port]
    if params["expect"]:
        args += ["--expect", params["expect"]]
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
    all_hold = None
    if params["expect"] and rc in (EXIT_OK, EXIT_DIFFERS):
        all_hold = rc == EXIT_OK
    outcome = dict(changed=False, ports=ports, expect=document.get("expect"), all_hold=all_hold,
                   xrlctl_rc=rc, stderr=err)
    if rc in (EXIT_OK, EXIT_DIFFERS) and "ports" in document:
        module.exit_json(**outcome)
    if rc == EXIT_FAILED and ports:
        failed = ["%s: %s" % (r.get("port"), r.get("error")) for r in ports if not r.get("ok")]
        module.fail_json(msg="; ".join(failed) or err.strip(), **outcome)
    module.fail_json(msg=document.get("error") or err.strip() or "xrlctl failed with exit code %d" % rc, **outcome)


if __name__ == "__main__":
    main()
