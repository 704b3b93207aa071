#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: brenk developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: service
short_description: Start, stop, restart, enable and delete brenk services
version_added: 0.1.0
description:
  - Controls a service of C(/etc/sv) through the brenk binary on the host.
  - Learns the current state from C(brenk i NAME) and runs a changing command only when
    the state differs from the one asked for, so that a second identical run changes nothing.
  - Accepts what M(ansible.builtin.service) passes with C(use=brenk.brenk.service), so that
    existing roles can drive brenk unchanged.
  - 'A service counts as running while a process runs from its directory: its command line
    begins with C(/etc/sv/NAME/) or with C(/bin/sh /etc/sv/NAME/). A daemon that an C(up) script
    starts from elsewhere (C(exec /usr/sbin/nginx), a C(#!/bin/bash) or C(#!/usr/bin/python3) script,
    a program that rewrites its process title) reads as not running. Run it in the foreground
    of a C(#!/bin/sh) script in the service directory (C(/etc/sv/web/run), which C(up) starts in
    the background), or give I(pattern). See the examples.'
  - After it starts a service the module asks again; a service that still does not read as
    running gives a warning, since each later run would start it again. After it stops one
    that still runs, the task fails.
options:
  name:
    description: The service, a directory C(/etc/sv/NAME) holding an C(up) script.
    type: str
    required: true
  state:
    description:
      - C(started) runs C(brenk + NAME) when it is not running; C(stopped) runs C(brenk - NAME)
        when it is running; C(restarted) always runs C(brenk r NAME), and so does C(reloaded), brenk
        having no reload.
      - C(stopped) on a running service without a C(down) script fails and changes nothing, and so do
        C(restarted) and C(reloaded), which would start a second copy beside it.
      - C(absent) runs C(brenk d NAME) when the service exists (stop it, remove its log and
        directory, drop it from the boot list); a missing service is no error then.
    type: str
    choices: [started, stopped, restarted, reloaded, absent]
  enabled:
    description:
      - Whether the service is in the boot list, the C(SERVICES=) lines of C(/etc/rc.conf).
        C(brenk e NAME) is run when it differs.
      - C(brenk e) toggles the name in every C(SERVICES=) line at once. When the lines disagree
        about the name, one toggle would add it to some and drop it from others, so the task then
        fails and changes nothing. It fails too when rc.conf has no C(SERVICES=) line to enable
        the service in.
    type: bool
  binary:
    description:
      - The path of brenk on the host. By default the brenk on the host's PATH, else C(/usr/sbin/brenk).
    type: path
  pattern:
    description:
      - As in M(ansible.builtin.service), a part of the daemon's command line. The service then
        counts as running when brenk says so, or when a process other than the module's own has a
        command line (read from C(/proc), NUL bytes as spaces) that contains it. This holds for what
        to run, for the check after acting and for the returned state.
      - The module's own are its ancestors and the processes of its session that descend from
        them, such as the module that the same ansible runs for another host of one machine.
      - Any process of any user can match, so make the pattern specific to the daemon's command
        line (its program's path and an argument of its own), not a word that a shell or an
        editor could hold.
    type: str
    version_added: 1.0.0
  sleep:
    description:
      - Seconds to wait between C(brenk - NAME) and C(brenk + NAME) when I(state) is C(restarted) or
        C(reloaded), as M(ansible.builtin.service) waits; without it one C(brenk r NAME) runs.
    type: int
    version_added: 1.0.0
  runlevel:
    description: Accepted for M(ansible.builtin.service); brenk ignores it, and the task warns.
    type: str
  arguments:
    description: Accepted for M(ansible.builtin.service); brenk ignores it, and the task warns.
    type: str
    aliases: [args]
notes:
  - At least one of I(state) and I(enabled) is required.
  - In check mode only C(brenk i) runs; the result says what would change.
  - In diff mode the boot list before and after is shown for I(enabled), and for C(absent) every
    file that C(brenk d) removes (the directory's files and the log).
  - A script that fails, which brenk reports with status 1 and no line of its own, fails the
    task with C(brenk + NAME failed with status 1) followed by the script's output.
  - Hosts whose service manager fact is C(brenk) reach this module through plain
    M(ansible.builtin.service) only when C(use) says so; see the collection's README.
attributes:
  check_mode:
    description: Only C(brenk i) runs, and the result says what would change.
    support: full
  diff_mode:
    description: Shows the boot list before and after, for I(enabled), and what C(absent) removes.
    support: full
author:
  - brenk developers (@brenk)
'''

EXAMPLES = r'''
- name: Start web and put it in the boot list
  brenk.brenk.service:
    name: web
    state: started
    enabled: true

- name: Take backup out of the boot list, leave it as it runs
  brenk.brenk.service:
    name: backup
    enabled: false

- name: Delete an old service
  brenk.brenk.service:
    name: oldweb
    state: absent

- name: An existing role's task, unchanged but for use
  ansible.builtin.service:
    name: web
    state: restarted
    use: brenk.brenk.service

- name: A daemon that brenk cannot see run (a bash script), told by its command line
  brenk.brenk.service:
    name: worker
    state: started
    pattern: /opt/worker/bin/worker.sh

- name: A handler of a role written for ansible.builtin.service
  ansible.builtin.service:
    name: web
    state: reloaded
    use: brenk.brenk.service

- name: A daemon that reads as running, its foreground script in the service directory
  ansible.builtin.copy:
    dest: /etc/sv/web/run
    mode: '0755'
    content: |
      #!/bin/sh
      # nginx in the foreground: this shell stays, and its command line,
      # /bin/sh /etc/sv/web/run, is what makes brenk count web as running
      /usr/sbin/nginx -g 'daemon off;' &
      child=$!
      trap 'kill $child' TERM INT
      wait $child
      wait $child

- name: Its up script, which starts it in the background with its output in the log, once; a pid that is no script of web run by root is not trusted
  ansible.builtin.copy:
    dest: /etc/sv/web/up
    mode: '0755'
    content: |
      #!/bin/sh
      pid=$(cat /run/brenk-web.pid 2>/dev/null)
      ours() {
          case $(tr '\0' ' ' 2>/dev/null < "/proc/${pid:-none}/cmdline") in "/bin/sh /etc/sv/web/"*) ;; *) return 1 ;; esac
          while read -r key real effective _; do
              [ "$key" = Uid: ] && { [ "$real" = 0 ] && [ "$effective" = 0 ]; return; }
          done 2>/dev/null < "/proc/$pid/status"
          return 1
      }
      ours && exit 0
      /etc/sv/web/run >> /var/log/sv/web.log 2>&1 < /dev/null &
      echo $! > /run/brenk-web.pid

- name: Its down script, which stops the script by its pid, waits up to 30 s for it to end, then kills what is left
  ansible.builtin.copy:
    dest: /etc/sv/web/down
    mode: '0755'
    content: |
      #!/bin/sh
      pid=$(cat /run/brenk-web.pid 2>/dev/null)
      ours() {
          case $(tr '\0' ' ' 2>/dev/null < "/proc/${pid:-none}/cmdline") in "/bin/sh /etc/sv/web/"*) ;; *) return 1 ;; esac
          while read -r key real effective _; do
              [ "$key" = Uid: ] && { [ "$real" = 0 ] && [ "$effective" = 0 ]; return; }
          done 2>/dev/null < "/proc/$pid/status"
          return 1
      }
      if ours; then
          kill "$pid"
          i=0
          while ours && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
          if ours; then
              read -r children 2>/dev/null < "/proc/$pid/task/$pid/children"
              kill -KILL $children "$pid"
          fi
      fi
      rm -f /run/brenk-web.pid
'''

RETURN = r'''
name:
  description: The service.
  returned: always
  type: str
  sample: web
state:
  description:
    - The service's state after the task (in check mode, the state it would have), in the words of
      M(ansible.builtin.service).
  returned: always
  type: str
  choices: [started, stopped, absent]
  sample: started
enabled:
  description: Whether the service is in the boot list after the task.
  returned: always
  type: bool
  sample: true
boot_position:
  description: Its position in the boot list, as C(brenk i) reports it; null when not in it.
  returned: always
  type: int
  sample: 2
commands:
  description: Each brenk command run, in order.
  returned: always
  type: list
  elements: dict
  contains:
    argv:
      description: The command line.
      type: list
      elements: str
      sample: [/usr/sbin/brenk, i, web]
    rc:
      description: Its exit status.
      type: int
      sample: 0
    stdout:
      description: What it printed on standard output.
      type: str
      sample: "brenk: web enabled\n"
    stderr:
      description: What it printed on standard error.
      type: str
      sample: ''
'''

import os
import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.brenk.brenk.plugins.module_utils import brenk


def fail(module, commands, rc, out, err, argv_tail, name):
    """Fails the task for a brenk command that failed: brenk's own line, or the script's
    failure with its output."""
    msg = brenk.error_line(out)
    if msg is None:
        msg = 'brenk %s %s failed with status %d' % (argv_tail, name, rc)
        if out:
            msg += '\n' + out.rstrip('\n')
    module.fail_json(msg=msg, rc=rc, stdout=out, stderr=err, commands=commands)


def info(module, binary, name, commands, missing_ok=False):
    """The report of brenk i; for a service that does not exist, None when missing_ok,
    else the task fails with brenk's line."""
    rc, out, err = brenk.run(module, binary, ['i', name], commands)
    if rc == 0:
        report = brenk.parse_info(out)
        if report is None:
            module.fail_json(msg='cannot read the report of brenk i %s' % name, rc=rc, stdout=out, stderr=err,
                             commands=commands)
        return report
    line = brenk.error_line(out)
    if missing_ok and line is not None and line.startswith('brenk: no service '):
        return None
    fail(module, commands, rc, out, err, 'i', name)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            name=dict(type='str', required=True),
            state=dict(type='str', choices=list(brenk.STATES)),
            enabled=dict(type='bool'),
            binary=dict(type='path'),
            pattern=dict(type='str'),
            sleep=dict(type='int'),
            runlevel=dict(type='str'),
            arguments=dict(type='str', aliases=['args']),
        ),
        required_one_of=[['state', 'enabled']],
        supports_check_mode=True,
    )
    name, state, enabled = module.params['name'], module.params['state'], module.params['enabled']
    pattern = module.params['pattern']
    commands = []
    # Refused before anything is looked at: such a name would reach outside /etc/sv.
    if brenk.bad_name(name):
        module.fail_json(msg='bad service name %s' % name, commands=commands)
    for option in ('runlevel', 'arguments'):
        if module.params[option] is not None:
            module.warn('brenk ignores %s: a service is started by its up script alone' % option)
    # Refused before anything runs: deleting the service would leave nothing to enable.
    if state == 'absent' and enabled:
        module.fail_json(msg='a service that is absent cannot be enabled', commands=commands)
    binary = brenk.find_binary(module, module.params['binary'])
    if binary is None:
        module.fail_json(msg=brenk.not_found(module.params['binary']), commands=commands)

    report = info(module, binary, name, commands, missing_ok=state == 'absent')
    result = dict(changed=False, name=name, commands=commands)

    if state == 'absent':
        steps = brenk.plan(name, state, report is not None, False, False)[0]
        if steps:
            result['changed'] = True
            if module._diff:
                result['diff'] = dict(before_header='%s/%s and its log' % (brenk.SV_DIR, name), after_header='(removed)',
                                      before=brenk.removal_text(name), after='')
            if not module.check_mode:
                rc, out, err = brenk.run(module, binary, ['d', name], commands)
                if rc != 0:
                    fail(module, commands, rc, out, err, 'd', name)
        result.update(state='absent', enabled=False, boot_position=None)
        module.exit_json(**result)

    def runs(report):
        """Whether the service runs, as brenk or the pattern tells it."""
        return report['running'] or (pattern is not None and brenk.pattern_runs(pattern))

    running = runs(report)
    position = report['boot_position']
    now_enabled = position is not None

    if enabled is not None:
        try:
            rc_text = brenk.read_rc()
        except (IOError, OSError) as e:
            module.fail_json(msg='cannot read %s: %s' % (brenk.RC_CONF, e), commands=commands)
        held, agree = brenk.boot_lines(rc_text, name)
        if not agree or len(set(held)) > 1:
            module.fail_json(msg='the SERVICES= lines of %s disagree about %s (%d of %d hold it, as brenk reads '
                                 'them): one brenk e would not make it %s; make them agree first'
                                 % (brenk.RC_CONF, name, sum(held), len(held), 'enabled' if enabled else 'disabled'),
                             **result)
        if enabled and not held:
            module.fail_json(msg='%s has no SERVICES= line to enable %s in' % (brenk.RC_CONF, name), **result)

    # Asked before the boot list changes: a state that cannot be had changes nothing.
    steps = []
    if state is not None:
        has_down = os.path.exists(os.path.join(brenk.SV_DIR, name, 'down'))
        steps, error = brenk.plan(name, state, True, running, has_down, module.params['sleep'])
        if error:
            module.fail_json(msg=error, state=brenk.returned_state(state, running), **result)

    if enabled is not None:
        now_enabled = bool(held) and held[0]
        if now_enabled != enabled:
            result['changed'] = True
            if module._diff:
                result['diff'] = dict(
                    before_header='%s (boot list)' % brenk.RC_CONF, after_header='%s (boot list)' % brenk.RC_CONF,
                    before=brenk.boot_list_text([brenk.loader_names(v) for v in brenk.services_values(rc_text)]),
                    after=brenk.boot_list_text(brenk.toggled_values(rc_text, name)))
            if module.check_mode:
                flat = [n for v in brenk.toggled_values(rc_text, name) for n in v]
                position = len(flat) - flat[::-1].index(name) if name in flat else None
            else:
                rc, out, err = brenk.run(module, binary, ['e', name], commands)
                if rc != 0:
                    fail(module, commands, rc, out, err, 'e', name)
                lines = brenk.parse_toggle(out, name)
                if lines is None or len(lines) != len(held) or any(on != enabled for on in lines):
                    module.fail_json(msg='brenk e %s did not make it %s: it printed %r'
                                         % (name, 'enabled' if enabled else 'disabled', out), **result)
            now_enabled = enabled

    if steps:
        result['changed'] = True
        if module.check_mode:
            running = state != 'stopped'
        else:
            for step in steps:
                if not isinstance(step, str):
                    time.sleep(step)
                    continue
                rc, out, err = brenk.run(module, binary, [step, name], commands)
                if rc != 0:
                    fail(module, commands, rc, out, err, step, name)

    if result['changed'] and not module.check_mode:
        # What the task leaves behind, as brenk (and the pattern) tell it.
        after = info(module, binary, name, commands)
        running, position = runs(after), after['boot_position']
        now_enabled = position is not None
        if steps:
            error, warning = brenk.verdict(name, state, running, pattern)
            if warning:
                module.warn(warning)
            if error:
                result.update(state=brenk.returned_state(state, running), enabled=now_enabled, boot_position=position)
                module.fail_json(msg=error, **result)
    result.update(state=brenk.returned_state(state, running), enabled=now_enabled, boot_position=position)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
