#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: brenk developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: service_facts
short_description: Gather the state of every brenk service as facts
version_added: 0.1.0
description:
  - Reports every service of C(/etc/sv) (each directory holding an C(up) script) under
    C(ansible_facts.brenk_services), one entry per name, shaped like the entries of
    M(ansible.builtin.service_facts), with brenk's own fields added.
  - Where C(brenk-metrics) is on the host (beside brenk, on the PATH or at C(/usr/sbin/brenk-metrics)),
    one run of it tells the state of every service, in one scan of C(/proc), and the description
    is read from each C(info) file. Elsewhere, and for a service that it leaves out, each entry comes
    from C(brenk i NAME). The facts are the same either way; C(state) follows brenk's running rule
    (see M(brenk.brenk.service)).
  - A host without brenk or without C(/etc/sv) gives an empty dict and a warning, not a failure.
options:
  binary:
    description:
      - The path of brenk on the host. By default the brenk on the host's PATH, else C(/usr/sbin/brenk).
    type: path
attributes:
  check_mode:
    description: Runs the same in check mode; it changes nothing in either.
    support: full
  diff_mode:
    description: Has nothing to show.
    support: none
  facts:
    description: Sets C(ansible_facts.brenk_services).
    support: full
author:
  - brenk developers (@brenk)
'''

EXAMPLES = r'''
- name: Gather the brenk services
  brenk.brenk.service_facts:

- name: All services of the host, those of brenk among them
  ansible.builtin.debug:
    msg: "{{ ansible_facts.services | combine(ansible_facts.brenk_services) }}"

- name: Name the enabled services that are down
  ansible.builtin.debug:
    msg: "{{ item.key }} is enabled but {{ item.value.state }}"
  loop: "{{ ansible_facts.brenk_services | dict2items }}"
  when: item.value.status == 'enabled' and item.value.state != 'running'
'''

RETURN = r'''
ansible_facts:
  description: The facts gathered.
  returned: always
  type: complex
  contains:
    brenk_services:
      description: One entry per service, under its name.
      returned: always
      type: dict
      elements: dict
      sample:
        web:
          name: web
          state: running
          status: enabled
          source: brenk
          respawn: true
          boot_position: 2
          description: Small web server
          log_size: 5120
      contains:
        name:
          description: The service's name.
          type: str
        state:
          description: C(running) or C(stopped).
          type: str
        status:
          description: C(enabled) when it is in the boot list, else C(disabled).
          type: str
        source:
          description: Always C(brenk).
          type: str
        respawn:
          description: Whether it has a C(respawn) file.
          type: bool
        boot_position:
          description: Its position in the boot list, or null.
          type: int
        description:
          description: The first line of its C(info) file, at most 200 bytes (cut between characters, as
            C(brenk-metrics) cuts it), or null without one.
          type: str
        log_size:
          description: The size of its log in bytes, or null without a log.
          type: int
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.brenk.brenk.plugins.module_utils import brenk


def entry(name, running, boot_position, respawn, description, log_size):
    """One service's facts."""
    return dict(name=name, state='running' if running else 'stopped',
                status='enabled' if boot_position is not None else 'disabled', source='brenk', respawn=respawn,
                boot_position=boot_position, description=description, log_size=log_size)


def from_metrics(module, binary, names):
    """The facts of the names that one run of brenk-metrics tells, or {} when it cannot."""
    metrics = brenk.find_metrics(module, binary)
    if metrics is None:
        return {}
    rc, out, err = brenk.run(module, metrics, [])
    told, skipped = brenk.parse_metrics(out) if rc == 0 else ({}, None)
    if skipped is None:
        module.warn('%s: %s; asking brenk i instead' % (metrics, err.strip() or 'no metrics'))
        return {}
    return dict((name, entry(name, told[name]['running'], told[name]['boot_position'], told[name]['respawn'],
                             brenk.read_description(name), told[name]['log_size']))
                for name in names if name in told)


def main():
    module = AnsibleModule(argument_spec=dict(binary=dict(type='path')), supports_check_mode=True)
    binary = brenk.find_binary(module, module.params['binary'])
    names = brenk.list_services()
    if binary is None:
        module.warn(brenk.not_found(module.params['binary']))
        names = []
    elif names is None:
        module.warn('no service directory %s' % brenk.SV_DIR)
        names = []
    facts = from_metrics(module, binary, names) if names else {}
    for name in names:
        if name in facts:
            continue
        rc, out, err = brenk.run(module, binary, ['i', name])
        report = brenk.parse_info(out) if rc == 0 else None
        if report is None:
            # Gone since the listing, or a report we cannot read: told, not fatal.
            module.warn('brenk i %s: %s' % (name, brenk.error_line(out) or out.strip() or err.strip()))
            continue
        description = report['description']
        facts[name] = entry(name, report['running'], report['boot_position'], report['respawn'],
                            None if description is None else brenk.short_description(description), report['log_size'])
    module.exit_json(changed=False, ansible_facts=dict(brenk_services=facts))


if __name__ == '__main__':
    main()
