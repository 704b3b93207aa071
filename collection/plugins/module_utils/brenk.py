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
import stat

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


# brenk's white space: the ASCII blanks, NEL, NBSP and Unicode's space separators, but not
# U+001C-U+001F, at which str.split() splits too. A byte that is not UTF-8 (read with
# surrogateescape) is never white space.
_SPACE = u'[\t\n\x0b\x0c\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]'
_SPACES = re.compile(_SPACE + u'+')
_AROUND = re.compile(u'^%s+|%s+\\Z' % (_SPACE, _SPACE))


def split_fields(text):
    """The pieces of text between runs of white space, as brenk splits them."""
    return [f for f in _SPACES.split(text) if f]


def strip_space(text):
    """text without white space, as brenk reads it, at either end."""
    return _AROUND.sub(u'', text)


def loader_names(value):
    """The names of a SERVICES= value as brenk's loader reads them (for `brenk i` and the
    boot): every double quote dropped, split at white space."""
    return split_fields(value.replace('"', ''))


def editor_names(value):
    """The names of a SERVICES= value as `brenk e` finds them: white space around it and
    the double quotes at its two ends dropped, split at white space."""
    return split_fields(strip_space(value).strip('"'))


def bad_name(name):
    """Whether brenk refuses name for a service: empty, "." or "..", or holding a "/" (or a
    NUL, which no command line can carry). Pure."""
    return name in ('', '.', '..') or '/' in name or '\0' in name


# The longest description kept, in bytes, as brenk-metrics keeps it.
DESCRIPTION_MAX = 200


def _valid_utf8(piece):
    try:
        piece.decode('utf-8')
        return True
    except UnicodeDecodeError:
        return False


def short_description(text, limit=DESCRIPTION_MAX):
    """The description that brenk-metrics exports for an info file's text (bytes, or text
    read with surrogateescape): its first line without a carriage return at its end, at
    most limit bytes cut on a character boundary, each byte that is not part of valid
    UTF-8 turned into U+FFFD. Pure."""
    raw = text if isinstance(text, bytes) else text.encode('utf-8', 'surrogateescape')
    line = raw.split(b'\n', 1)[0]
    if line.endswith(b'\r'):
        line = line[:-1]
    out, i = b'', 0
    while i < len(line):
        n = 1
        while n < 4 and i + n < len(line) and (line[i + n] & 0xC0) == 0x80:
            n += 1
        while n > 1 and not _valid_utf8(line[i:i + n]):
            n -= 1
        piece = line[i:i + n]
        if not _valid_utf8(piece):
            piece = u'\ufffd'.encode('utf-8')
        if len(out) + len(piece) > limit:
            break
        out += piece
        i += n
    return out.decode('utf-8')


def short_report(text):
    """The report of `brenk i NAME` with its description cut as short_description cuts
    it, for the record of what ran; a text that is no report is kept as it is."""
    report = parse_info(text)
    if report is None or report['description'] is None:
        return text
    lines = text.split('\n')
    return '\n'.join([lines[0], '  desc: ' + short_description(report['description'])] + lines[-5:])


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
        # A report's description may be a file of any length: the record keeps one short line.
        logged = short_report(out) if args[:1] == ['i'] else out
        log.append({'argv': argv, 'rc': rc, 'stdout': logged, 'stderr': err})
    return rc, out, err


# The states of ansible.builtin.service that brenk serves, and what the module returns.
STATES = ('started', 'stopped', 'restarted', 'reloaded', 'absent')


def running_rule(name):
    """How brenk tells that name runs, for messages."""
    return ('brenk counts %s as running only while a process runs from its directory: a command line '
            'that begins with %s/%s/ or with "/bin/sh %s/%s/"' % (name, SV_DIR, name, SV_DIR, name))


def plan(name, state, exists, running, has_down, sleep=None):
    """What to run for state, given whether the service exists, runs (as brenk or the
    pattern tells it) and has a down script. Returns (steps, error): steps in order, each
    a brenk command ('+', '-', 'r' or 'd') or a number of seconds to wait; error, when
    not None, the message to fail with before anything runs. Pure."""
    if state == 'absent':
        return (['d'] if exists else []), None
    if state == 'started':
        return ([] if running else ['+']), None
    if state == 'stopped':
        if not running:
            return [], None
        if not has_down:
            return [], ('%s runs, but has no down script: brenk - %s would leave it running; nothing was changed'
                        % (name, name))
        return ['-'], None
    if state in ('restarted', 'reloaded'):
        if running and not has_down:
            return [], ('%s runs, but has no down script: brenk r %s would start a second copy beside it; '
                        'nothing was changed' % (name, name))
        if sleep:
            return ['-', sleep, '+'], None
        return ['r'], None
    raise ValueError('no such state: %r' % (state,))


def verdict(name, state, running, pattern=None):
    """What the state after acting says: returns (error, warning), either None. After a
    start (started, restarted, reloaded) a service that still does not read as running
    is a warning: the next run would start it again. After a stop one that still runs is
    an error. Pure."""
    if state in ('started', 'restarted', 'reloaded') and not running:
        if pattern is not None:
            seen = 'nor does any process match the pattern %r' % pattern
        else:
            seen = 'give pattern (a part of its command line) to tell when it runs'
        return None, ('%s does not read as running after it was started: %s. Start the daemon from %s/%s/ '
                      '(in the foreground of a #!/bin/sh script there), or %s; until then each run starts it '
                      'again.'
                      % (name, running_rule(name), SV_DIR, name, seen))
    if state == 'stopped' and running:
        return '%s still runs after brenk - %s' % (name, name), None
    return None, None


def returned_state(state, running):
    """The state that the task returns, in ansible.builtin.service's words. Pure."""
    if state == 'absent':
        return 'absent'
    return 'started' if running else 'stopped'


def matches(pattern, cmdlines):
    """Whether a command line (NULs read as spaces) holds pattern. Pure."""
    return any(pattern in line for line in cmdlines)


def process_table():
    """Every process of /proc but those without a command line (kernel threads, zombies):
    a dict from PID to (parent PID, session ID, command line with NULs as spaces)."""
    table = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry, 'rb') as f:
                fields = f.read().rsplit(b')', 1)[1].split()
            with open('/proc/%s/cmdline' % entry, 'rb') as f:
                raw = f.read()
            ppid, sid = int(fields[1]), int(fields[3])
        except (IOError, OSError, IndexError, ValueError):
            continue  # gone since the listing
        if raw:
            table[int(entry)] = (ppid, sid, raw.replace(b'\0', b' ').decode('utf-8', 'surrogateescape').rstrip(' '))
    return table


def kin(table, me):
    """The PIDs of table (as process_table gives it) that are the module's own: me and its
    ancestors up to, not including, PID 1, and every process of me's session that
    descends from one of them (another module that the same ansible started, on another
    host of one machine). A daemon that brenk started from the module has left that line
    (its parent ended, and PID 1 or a subreaper took it) and is not kin. Pure."""
    own, pid = set(), me
    while pid > 1 and pid not in own and pid in table:
        own.add(pid)
        pid = table[pid][0]
    session = table[me][1] if me in table else None
    found = set(own)
    for pid in table:
        line, p = [], pid
        while p > 1 and p in table and p not in found and table[p][1] == session and len(line) < len(table):
            line.append(p)
            p = table[p][0]
        if p in found:
            found.update(line)
    return found


def pattern_runs(pattern):
    """Whether a process other than the module's own (kin) has pattern in its command line."""
    table = process_table()
    own = kin(table, os.getpid())
    return matches(pattern, [entry[2] for pid, entry in table.items() if pid not in own])


def removal_text(name, sv_dir=SV_DIR, log_dir='/var/log/sv'):
    """What brenk d removes, for a diff: every file of the service's directory and its
    log, one path a line, sorted."""
    paths = []
    top = os.path.join(sv_dir, name)
    for root, dirs, files in os.walk(top):
        dirs.sort()
        paths.append(root + '/')
        paths.extend(os.path.join(root, f) for f in sorted(files))
    log = os.path.join(log_dir, name + '.log')
    if os.path.lexists(log):
        paths.append(log)
    return ''.join(p + '\n' for p in paths)


DEFAULT_METRICS = '/usr/sbin/brenk-metrics'

_SAMPLE = re.compile(r'^(brenk_[a-z_]+)\{(.*)\} (\S+)$')
_LABEL = re.compile(r'([a-z_]+)="((?:[^"\\]|\\.)*)",?')


def _unescape(value):
    return re.sub(r'\\(.)', lambda m: '\n' if m.group(1) == 'n' else m.group(1), value)


def parse_metrics(text):
    """What brenk-metrics says of each service, as a dict by name: running, respawn,
    boot_position (None when not in the boot list) and log_size (None without a log).
    Returns (services, skipped): skipped is how many services it left out (their names
    are not valid UTF-8), or None when the text is not brenk-metrics' own."""
    services, skipped = {}, None
    fields = {'brenk_service_running': 'running', 'brenk_service_respawn': 'respawn',
              'brenk_service_boot_position': 'boot_position', 'brenk_service_log_bytes': 'log_size'}
    for line in text.split('\n'):
        if line.startswith('brenk_metrics_skipped_services '):
            skipped = int(line.split(' ')[1])
            continue
        m = _SAMPLE.match(line)
        if not m or m.group(1) not in fields:
            continue
        labels = dict((k, _unescape(v)) for k, v in _LABEL.findall(m.group(2)))
        if 'service' not in labels:
            continue
        entry = services.setdefault(labels['service'], {'running': False, 'respawn': False, 'boot_position': None,
                                                        'log_size': None})
        value = int(m.group(3))
        field = fields[m.group(1)]
        entry[field] = bool(value) if field in ('running', 'respawn') else value
    return services, skipped


def read_description(name, sv_dir=SV_DIR):
    """The description as brenk-metrics exports it (short_description of the info file);
    None when info is not a readable regular file. Only the start of the file is read."""
    path = os.path.join(sv_dir, name, 'info')
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        head = b''
        while len(head) < DESCRIPTION_MAX + 4:
            chunk = os.read(fd, DESCRIPTION_MAX + 4 - len(head))
            if not chunk:
                break
            head += chunk
    except OSError:
        return None
    finally:
        os.close(fd)
    return short_description(head)


def find_metrics(module, binary):
    """The brenk-metrics beside the brenk binary, else on the PATH, else at
    /usr/sbin/brenk-metrics; None when there is none."""
    beside = os.path.join(os.path.dirname(binary), 'brenk-metrics')
    if os.access(beside, os.X_OK):
        return beside
    found = module.get_bin_path('brenk-metrics', required=False)
    if found:
        return found
    return DEFAULT_METRICS if os.access(DEFAULT_METRICS, os.X_OK) else None
