# Reading what brenk prints (brenk i, brenk e, its error lines) and the SERVICES= lines
# of rc.conf: one table per reader, each row named for what it shows.
from __future__ import absolute_import, division, print_function

import os
import re
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'plugins', 'module_utils'))
import brenk  # noqa: E402

BARE = dict(name='web', description=None, respawn=False, boot_position=None, boot_total=None, running=False,
            log_path=None, log_size=None)


def report(**changes):
    r = dict(BARE)
    r.update(changes)
    return r


INFO = [
    ('nothing known', BARE,
     'web\n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n  log: none\n'),
    ('everything', report(description='Web server', respawn=True, boot_position=2, boot_total=3, running=True,
                          log_path='/var/log/sv/web.log', log_size=5),
     'web\n  desc: Web server\n  respawn: yes\n  boot order: 2/3\n  active: running\n'
     '  log: /var/log/sv/web.log (5 \u0431\u0430\u0439\u0442)\n'),
    ('description of two lines', report(description='Web server\nserves %s pages'),
     'web\n  desc: Web server\nserves %s pages\n  respawn: no\n  boot order: not in SERVICES\n'
     '  active: inactive\n  log: none\n'),
    ('description that looks like a report line', report(description='x\n  respawn: yes'),
     'web\n  desc: x\n  respawn: yes\n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n  log: none\n'),
    ('empty description', report(description=''),
     'web\n  desc: \n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n  log: none\n'),
    ('name with spaces', report(name='a b'),
     'a b\n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n  log: none\n'),
    ('empty log', report(log_path='/var/log/sv/web.log', log_size=0),
     'web\n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n  log: /var/log/sv/web.log (0 \u0431\u0430\u0439\u0442)\n'),
    ('error line', None, 'brenk: no service web (/etc/sv/web/up)\n'),
    ('unknown running state', None,
     'web\n  respawn: no\n  boot order: not in SERVICES\n  active: maybe\n  log: none\n'),
    ('cut short', None, 'web\n  respawn: no\n  boot order: not in SERVICES\n'),
    ('no desc prefix before the fixed lines', None,
     'web\nstray\n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n  log: none\n'),
]


@pytest.mark.parametrize('want, text', [row[1:] for row in INFO], ids=[row[0] for row in INFO])
def test_info_report(want, text):
    assert want == brenk.parse_info(text)


TOGGLE = [
    ('one line enabled', [True], 'brenk: web enabled\n'),
    ('two lines disagreeing', [False, True], 'brenk: web disabled\nbrenk: web enabled\n'),
    ('no SERVICES= line', [], ''),
    ('name with a space', [True], 'brenk: a b enabled\n'),
    ('another name', None, 'brenk: db enabled\n'),
    ('error line', None, 'brenk: failed to write /etc/rc.conf: read-only file system\n'),
]


@pytest.mark.parametrize('want, text', [row[1:] for row in TOGGLE], ids=[row[0] for row in TOGGLE])
def test_toggle_lines(want, text):
    name = 'a b' if 'a b' in text else 'web'
    assert want == brenk.parse_toggle(text, name)


BOOT = [
    ('in the one line', ([True], True), 'SERVICES="net web"\n'),
    ('not in it', ([False], True), 'SERVICES="net"\nLOG_SIZE=10\n'),
    ('no line', ([], True), '# SERVICES="web"\nX=1\n'),
    ('lines disagree', ([True, False], True), 'SERVICES="web"\nSERVICES="net"\n'),
    ('in both', ([True, True], True), 'SERVICES=web\nSERVICES="db web"\r\n'),
    ('indented line is no line', ([False], True), ' SERVICES="web"\nSERVICES=net\n'),
    ('quoted alone: loader and editor differ', ([True], False), 'SERVICES=a "web" b\n'),
    ('name inside another', ([False], True), 'SERVICES="webby web2"\n'),
    ('an information separator is no white space', ([False], True), 'SERVICES="web\x1fb"\n'),
    ('a no-break space is', ([True], True), 'SERVICES="a\xa0web"\n'),
    ('white space around the editor\'s quotes', ([True], True), 'SERVICES=\u3000"web"\x85\n'),
]


@pytest.mark.parametrize('want, text', [row[1:] for row in BOOT], ids=[row[0] for row in BOOT])
def test_boot_lines(want, text):
    assert want == brenk.boot_lines(text, 'web')


def white_space_rows():
    """The rows of white_space.rows, which brenk's own unit tests read too."""
    path = os.path.join(os.path.dirname(__file__), 'white_space.rows')

    def unescape(field):
        return re.sub(br'\\\\|\\x([0-9a-f]{2})', lambda m: bytes([int(m.group(1), 16)]) if m.group(1) else b'\\',
                      field).decode('utf-8', 'surrogateescape')

    with open(path, 'rb') as f:
        for line in f.read().split(b'\n'):
            if line and not line.startswith(b'#'):
                name, text, fields = line.split(b'\t')
                yield name.decode(), unescape(text), [unescape(x) for x in fields.split(b'|')] if fields else []


ROWS = list(white_space_rows())


@pytest.mark.parametrize('text, want', [row[1:] for row in ROWS], ids=[row[0] for row in ROWS])
def test_split_at_white_space_as_brenk(text, want):
    assert want == brenk.split_fields(text)
    # Stripped on the same white space: what lies between the first field and the last.
    if want:
        assert text[text.index(want[0]):text.rindex(want[-1]) + len(want[-1])] == brenk.strip_space(text)
    else:
        assert '' == brenk.strip_space(text)


@pytest.mark.parametrize('name, bad', [
    ('web', False), ('web.old', False), ('a b', False), ('', True), ('.', True), ('..', True),
    ('../../tmp/victim', True), ('web/', True), ('/etc', True), ('a\0b', True),
])
def test_names_that_brenk_refuses(name, bad):
    assert bad == brenk.bad_name(name)


def test_toggle_prediction():
    assert [['net'], ['db', 'web']] == brenk.toggled_values('SERVICES="net web"\nSERVICES=db\n', 'web')
    assert 'SERVICES="net"\nSERVICES="db web"\n' == brenk.boot_list_text([['net'], ['db', 'web']])


ERRORS = [
    ('brenk line last', 'brenk: no logs for web', 'brenk: no logs for web\n'),
    ('script output, then nothing', None, 'starting\nfailed\n'),
    ('script output, then brenk', 'brenk: web has no down script', 'x\nbrenk: web has no down script\n'),
    ('nothing', None, ''),
]


@pytest.mark.parametrize('want, text', [row[1:] for row in ERRORS], ids=[row[0] for row in ERRORS])
def test_error_line(want, text):
    assert want == brenk.error_line(text)
