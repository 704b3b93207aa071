# -*- coding: utf-8 -*-
# Copyright: brenk developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
"""Reading what brenk prints, and running it.

brenk's lines are fixed: the report of `brenk i NAME`, the lines of `brenk e NAME`, and
its error lines, which begin with "brenk: ". The boot list lives in the SERVICES= lines
of /etc/rc.conf; brenk's loader and its editor read those lines slightly differently,
and both readings are here, so that a module can tell before it toggles whether one
`brenk e` would do what is asked.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import errno
import os
import re

RC_CONF = '/etc/rc.conf'
SV_DIR = '/etc/sv'
DEFAULT_BINARY = '/usr/sbin/brenk'

_BOOT = re.compile(r'^  boot order: (\d+)/(\d+)$')
_LOG = re.compile(r'^  log: (.*) \((\d+) \S+\)$')
_TOGGLE = re.compile(r'^brenk: (.*) (enabled|disabled)$')


def parse_info(text):
    """The report of `brenk i NAME` as a dict: name, description (None without an info
    file), respawn, boot_position and boot_total (None when not in the boot list),
    running, log_path and log_size (None without a log). Returns None when the text is
    not such a report."""
    lines = text.split('\n')
    if lines and lines[-1] == '':
        lines.pop()
    # The first line is the name and the last four are fixed; a description, which may
    # run over several lines, is what lies between.
    if len(lines) < 5:
        return None
    respawn, boot, active, log = lines[-4:]
    if not respawn.startswith('  respawn: ') or not boot.startswith('  boot order: ') \
            or not active.startswith('  active: ') or not log.startswith('  log: '):
        return None
    info = {'name': lines[0], 'description': None}
    middle = lines[1:-4]
    if middle:
        if not middle[0].startswith('  desc: '):
            return None
        info['description'] = '\n'.join([middle[0][len('  desc: '):]] + middle[1:])
    info['respawn'] = respawn == '  respawn: yes'
    m = _BOOT.match(boot)
    if m:
        info['boot_position'], info['boot_total'] = int(m.group(1)), int(m.group(2))
    elif boot == '  boot order: not in SERVICES':
        info['boot_position'] = info['boot_total'] = None
    else:
        return None
    if active not in ('  active: running', '  active: inactive'):
        return None
    info['running'] = active == '  active: running'
    m = _LOG.match(log)
    if m:
        info['log_path'], info['log_size'] = m.group(1), int(m.group(2))
    elif log == '  log: none':
        info['log_path'] = info['log_size'] = None
    else:
        return None
    return info


def parse_toggle(text, name):
    """The lines of `brenk e NAME`: for each SERVICES= line in order, True when NAME was
    enabled in it and False when disabled. Returns None when a line is not one of them."""
    result = []
    for line in text.splitlines():
        m = _TOGGLE.match(line)
        if not m or m.group(1) != name:
            return None
        result.append(m.group(2) == 'enabled')
    return result


def services_values(rc_text):
    """The values of the SERVICES= lines of rc.conf's text, in order. A line counts when
    it begins with SERVICES= exactly, as brenk reads it."""
    return [line[len('SERVICES='):] for line in rc_text.split('\n') if line.startswith('SERVICES=')]


def loader_names(value):
    """The names of a SERVICES= value as brenk's loader reads them (for `brenk i` and the
    boot): every double quote dropped, split at white space."""
    return value.replace('"', '').split()


def editor_names(value):
    """The names of a SERVICES= value as `brenk e` finds them: white space around it and
    the double quotes at its two ends dropped, split at white space."""
    return value.strip().strip('"').split()


def boot_lines(rc_text, name):
    """For each SERVICES= line, whether it holds name. Returns (held, agree): held lists
    one bool per line; agree is False when brenk's loader and its editor read some line
    differently for name (such as `a "web" b`), which one `brenk e` cannot mend."""
    held, agree = [], True
    for value in services_values(rc_text):
        loaded = name in loader_names(value)
        edited = name in editor_names(value)
        held.append(loaded)
        agree = agree and loaded == edited
    return held, agree


def toggled_values(rc_text, name):
    """The SERVICES= values after one `brenk e NAME`, as the loader reads them: the name
    dropped from each line that holds it, appended to each that does not."""
    out = []
    for value in services_values(rc_text):
        names = loader_names(value)
        out.append([n for n in names if n != name] if name in names else names + [name])
    return out


def boot_list_text(values):
    """The boot list for a diff: one SERVICES= line per value list."""
    return ''.join('SERVICES="%s"\n' % ' '.join(v) for v in values)


def error_line(stdout):
    """brenk's own error line: the last line of its output when it begins with
    "brenk: ", else None."""
    lines = stdout.rstrip('\n').split('\n')
    return lines[-1] if lines and lines[-1].startswith('brenk: ') else None


def read_rc(path=RC_CONF):
    """rc.conf's text, or '' when there is none."""
    try:
        with open(path, 'rb') as f:
            return f.read().decode('utf-8', 'surrogateescape')
    except (IOError, OSError) as e:
        if e.errno == errno.ENOENT:
            return ''
        raise


def list_services(sv_dir=SV_DIR):
    """The names of sv_dir whose directory holds an up file, sorted; None when there is
    no such directory."""
    try:
        names = os.listdir(sv_dir)
    except (IOError, OSError):
        return None
    return sorted(n for n in names if os.path.exists(os.path.join(sv_dir, n, 'up')))


def find_binary(module, binary=None):
    """The brenk to run: binary when given, else the one on the host's PATH, else
    /usr/sbin/brenk. Returns None when there is none."""
    if binary:
        return binary if os.access(binary, os.X_OK) else None
    found = module.get_bin_path('brenk', required=False)
    if found:
        return found
    return DEFAULT_BINARY if os.access(DEFAULT_BINARY, os.X_OK) else None


def not_found(binary=None):
    """The message for a brenk that find_binary did not find."""
    if binary:
        return 'brenk not found at %s' % binary
    return 'brenk not found: neither on the PATH nor at %s' % DEFAULT_BINARY


def run(module, binary, args, log=None):
    """Runs brenk with args, without a shell. Returns (rc, stdout, stderr); when log is
    a list, appends the command's argv, rc and output to it."""
    argv = [binary] + list(args)
    # Literally: run_command would otherwise expand $VAR and ~ in the arguments, and a
    # name such as '$SVC' would reach brenk as whatever $SVC holds.
    rc, out, err = module.run_command(argv, encoding='utf-8', errors='surrogate_or_replace', environ_update={'LC_ALL': 'C'},
                                      expand_user_and_vars=False)
    if log is not None:
        log.append({'argv': argv, 'rc': rc, 'stdout': out, 'stderr': err})
    return rc, out, err
