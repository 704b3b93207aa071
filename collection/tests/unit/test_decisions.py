# What the service module runs for each state, given what brenk and the pattern report,
# and what it makes of the state after acting: pure functions, no host.
from __future__ import absolute_import, division, print_function

import os
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'plugins', 'module_utils'))
import brenk  # noqa: E402

SECOND_COPY = 'web runs, but has no down script: brenk r web would start a second copy beside it; nothing was changed'
LEFT_RUNNING = 'web runs, but has no down script: brenk - web would leave it running; nothing was changed'

# (row, state, exists, running, has_down, sleep, steps, error)
PLANS = [
    ('started, stopped: start', 'started', True, False, True, None, ['+'], None),
    ('started, running: nothing', 'started', True, True, True, None, [], None),
    ('started, running, no down: nothing', 'started', True, True, False, None, [], None),
    ('stopped, running: stop', 'stopped', True, True, True, None, ['-'], None),
    ('stopped, not running: nothing', 'stopped', True, False, True, None, [], None),
    ('stopped, not running, no down: nothing', 'stopped', True, False, False, None, [], None),
    ('stopped, running, no down: refused', 'stopped', True, True, False, None, [], LEFT_RUNNING),
    ('restarted, running: restart', 'restarted', True, True, True, None, ['r'], None),
    ('restarted, not running: restart, which starts it', 'restarted', True, False, True, None, ['r'], None),
    ('restarted, not running, no down: restart, which starts it', 'restarted', True, False, False, None, ['r'], None),
    ('restarted, running, no down: refused', 'restarted', True, True, False, None, [], SECOND_COPY),
    ('restarted with sleep: stop, wait, start', 'restarted', True, True, True, 3, ['-', 3, '+'], None),
    ('restarted with sleep 0: one restart', 'restarted', True, True, True, 0, ['r'], None),
    ('reloaded, running: restart', 'reloaded', True, True, True, None, ['r'], None),
    ('reloaded, not running: restart', 'reloaded', True, False, True, None, ['r'], None),
    ('reloaded, running, no down: refused', 'reloaded', True, True, False, None, [], SECOND_COPY),
    ('reloaded with sleep: stop, wait, start', 'reloaded', True, False, True, 2, ['-', 2, '+'], None),
    ('absent, there: delete', 'absent', True, True, False, None, ['d'], None),
    ('absent, not there: nothing', 'absent', False, False, False, None, [], None),
]


@pytest.mark.parametrize('row,state,exists,running,has_down,sleep,steps,error', PLANS, ids=[p[0] for p in PLANS])
def test_plan(row, state, exists, running, has_down, sleep, steps, error):
    assert (steps, error) == brenk.plan('web', state, exists, running, has_down, sleep), row


RULE = ('brenk counts web as running only while a process runs from its directory: a command line that begins '
        'with /etc/sv/web/ or with "/bin/sh /etc/sv/web/"')
NOT_SEEN = ('web does not read as running after it was started: ' + RULE + '. Start the daemon from /etc/sv/web/ '
            '(in the foreground of a #!/bin/sh script there), or ')
UNTIL = '; until then each run starts it again.'

# (row, state, running after, pattern, error, warning)
VERDICTS = [
    ('started and running', 'started', True, None, None, None),
    ('started, not seen: warned, with both ways out', 'started', False, None, None,
     NOT_SEEN + 'give pattern (a part of its command line) to tell when it runs' + UNTIL),
    ('started, pattern matching nothing: warned', 'started', False, 'worker.sh', None,
     NOT_SEEN + "nor does any process match the pattern 'worker.sh'" + UNTIL),
    ('restarted, not seen: warned', 'restarted', False, None, None,
     NOT_SEEN + 'give pattern (a part of its command line) to tell when it runs' + UNTIL),
    ('reloaded and running', 'reloaded', True, 'x', None, None),
    ('stopped and gone', 'stopped', False, None, None, None),
    ('stopped, still running: fails', 'stopped', True, None, 'web still runs after brenk - web', None),
    ('stopped, pattern still matching: fails', 'stopped', True, 'worker.sh', 'web still runs after brenk - web',
     None),
]


@pytest.mark.parametrize('row,state,running,pattern,error,warning', VERDICTS, ids=[v[0] for v in VERDICTS])
def test_verdict(row, state, running, pattern, error, warning):
    assert (error, warning) == brenk.verdict('web', state, running, pattern), row


@pytest.mark.parametrize('state,running,want', [
    ('started', True, 'started'), ('started', False, 'stopped'), ('stopped', False, 'stopped'),
    ('restarted', True, 'started'), ('reloaded', True, 'started'), ('absent', False, 'absent'),
    (None, True, 'started'),
])
def test_returned_state_in_the_builtin_words(state, running, want):
    assert want == brenk.returned_state(state, running)


def test_pattern_matches_a_part_of_a_command_line():
    lines = ['/bin/bash /etc/sv/worker/up', '/bin/bash /opt/worker/bin/worker.sh --fast', 'sleep 100']
    assert brenk.matches('worker.sh --fast', lines)
    assert brenk.matches('worker.sh', lines)
    assert not brenk.matches('worker.py', lines)
    assert not brenk.matches('x', [])


def test_own_processes_are_not_counted():
    table = brenk.process_table()
    own = brenk.kin(table, os.getpid())
    assert os.getpid() in own and os.getppid() in own
    with open('/proc/self/cmdline', 'rb') as f:
        mine = f.read().replace(b'\0', b' ').decode('utf-8', 'surrogateescape').rstrip(' ')
    # Our command line is among all processes', and gone once ours are left out.
    assert mine in [entry[2] for entry in table.values()]
    assert mine not in [entry[2] for pid, entry in table.items() if pid not in own]


# A machine's processes, PID: (parent, session). 100 is ansible-playbook, in session 100;
# 200 and 300 are the modules it runs for two hosts (through a shell, 150 and 250); 400
# a daemon brenk started from module 200 (its script ended, PID 1 took it), still in
# session 100; 500 a shell of another login under sshd (50), and 600 what it runs.
PROCESSES = {1: (0, 1), 50: (1, 50), 90: (50, 90), 100: (90, 90), 150: (100, 90), 200: (150, 90), 250: (100, 90),
             300: (250, 90), 400: (1, 90), 500: (50, 500), 600: (500, 500)}


@pytest.mark.parametrize('row, me, want', [
    ('the module, its ancestors and the other host\'s module', 200, {200, 150, 100, 90, 50, 250, 300}),
    ('the same from the other side', 300, {300, 250, 100, 90, 50, 150, 200}),
    ('a module whose parent is gone', 999, set()),
])
def test_kin_is_the_module_its_ancestors_and_their_session(row, me, want):
    table = dict((pid, (ppid, sid, 'cmd %d' % pid)) for pid, (ppid, sid) in PROCESSES.items())
    assert want == brenk.kin(table, me), row
    # Never a daemon that brenk started, nor another login's processes, nor PID 1.
    assert not {1, 400, 500, 600} & brenk.kin(table, me), row


def test_a_sibling_of_the_same_session_is_kin():
    # A process of ours with the pattern in its command line, as another module would be.
    child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(30)', 'brenk-kin-pattern'])
    try:
        deadline = time.time() + 5
        while time.time() < deadline:
            with open('/proc/%d/cmdline' % child.pid, 'rb') as f:
                if b'brenk-kin-pattern' in f.read():
                    break
            time.sleep(0.01)
        assert child.pid in brenk.process_table()
        assert not brenk.pattern_runs('brenk-kin-pattern')
    finally:
        child.kill()
        child.wait()


METRICS = '''# HELP brenk_service_running Whether a process runs from the service's directory.
# TYPE brenk_service_running gauge
brenk_service_running{service="db"} 0
brenk_service_running{service="web"} 1
brenk_service_running{service="we\\\\b\\"x\\ny"} 0
brenk_service_start_time_seconds{service="web"} 1797400012
brenk_service_enabled{service="db"} 1
brenk_service_enabled{service="web"} 0
brenk_service_boot_position{service="db"} 2
brenk_service_respawn{service="db"} 1
brenk_service_respawn{service="web"} 0
brenk_service_respawn{service="we\\\\b\\"x\\ny"} 0
brenk_service_log_bytes{service="web"} 5120
brenk_service_info{description="a \\"b\\"",service="web"} 1
brenk_boot_entry_missing{service="net"} 1
brenk_metrics_services 4
brenk_metrics_skipped_services 1
'''


def test_metrics_read_as_brenk_i_tells_them():
    services, skipped = brenk.parse_metrics(METRICS)
    assert 1 == skipped
    assert {
        'db': {'running': False, 'respawn': True, 'boot_position': 2, 'log_size': None},
        'web': {'running': True, 'respawn': False, 'boot_position': None, 'log_size': 5120},
        'we\\b"x\ny': {'running': False, 'respawn': False, 'boot_position': None, 'log_size': None},
    } == services
    assert (({}, None)) == brenk.parse_metrics('brenk: no such thing\n')


RU = u'\u0432\u0435\u0431'  # three letters of two bytes


# As brenk-metrics exports it: the rows of its own unit test.
@pytest.mark.parametrize('row,content,want', [
    ('one line', b'Small web server\n', 'Small web server'),
    ('first line of two', b'one\ntwo\n', 'one'),
    ('carriage return of a DOS line dropped', b'Web\r\nmore', 'Web'),
    ('empty', b'', ''),
    ('empty first line', b'\nsecond', ''),
    ('200 bytes of multibyte text', (RU * 34).encode('utf-8'), RU * 33 + RU[0]),
    ('cut before a letter that does not fit whole', (RU * 33 + 'x' + RU).encode('utf-8'), RU * 33 + 'x'),
    ('four-byte letter cut whole', b'a' * 196 + u'\U0001F600\U0001F600'.encode('utf-8'), 'a' * 196 + u'\U0001F600'),
    ('byte that is not UTF-8 replaced', b'caf\xe9 au lait', u'caf\ufffd au lait'),
    ('truncated sequence replaced byte by byte', b'a\xe2\x82b', u'a\ufffd\ufffdb'),
])
def test_description_as_brenk_metrics_exports_it(tmp_path, row, content, want):
    (tmp_path / 'web').mkdir()
    (tmp_path / 'web' / 'info').write_bytes(content)
    assert want == brenk.read_description('web', str(tmp_path)), row
    # brenk i's whole text, once read, is cut alike.
    assert want == brenk.short_description(content.decode('utf-8', 'surrogateescape')), row


def test_description_of_a_huge_info_is_read_from_its_start(tmp_path):
    (tmp_path / 'web').mkdir()
    with open(str(tmp_path / 'web' / 'info'), 'wb') as f:
        f.write(b'Huge\n')
        f.truncate(1 << 40)
    assert 'Huge' == brenk.read_description('web', str(tmp_path))


def test_a_report_is_recorded_with_its_description_cut():
    report = ('web\n  desc: Web server\n' + 'x' * 10000 + '\n  respawn: no\n  boot order: not in SERVICES\n'
              '  active: inactive\n  log: none\n')
    assert ('web\n  desc: Web server\n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n'
            '  log: none\n') == brenk.short_report(report)
    assert 'brenk: no service web (/etc/sv/web/up)\n' == brenk.short_report('brenk: no service web (/etc/sv/web/up)\n')


def test_description_of_no_regular_file(tmp_path):
    (tmp_path / 'web').mkdir()
    assert brenk.read_description('web', str(tmp_path)) is None
    os.mkfifo(str(tmp_path / 'web' / 'info'))
    assert brenk.read_description('web', str(tmp_path)) is None


def test_removal_text_lists_the_directory_and_the_log(tmp_path):
    sv, log = tmp_path / 'sv', tmp_path / 'log'
    (sv / 'web' / 'conf').mkdir(parents=True)
    log.mkdir()
    for f in ('up', 'down', 'conf/a'):
        (sv / 'web' / f).write_text('x')
    (log / 'web.log').write_text('x')
    want = ['/web/', '/web/down', '/web/up', '/web/conf/', '/web/conf/a']
    assert [str(sv) + w for w in want] + [str(log / 'web.log')] == \
        brenk.removal_text('web', str(sv), str(log)).splitlines()
