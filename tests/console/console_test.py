#!/usr/bin/python3
"""The console page in a real browser.

Run as: console_test.py BRENK METRICS ARTIFACTS

Six sandboxed hosts (host.sh), each with its own node_exporter on 127.0.0.1, and a
Prometheus on 127.0.0.1 that scrapes them every second with monitoring/consoles loaded and
the project's alert rules, their waits (for:) cut to nothing. Headless Chromium loads
/consoles/brenk.html; the rendered DOM must show the hosts in trouble first, and each
host's rows: alpha's running web with its start time and its log above LOG_SIZE (and by
how much), its enabled but stopped db marked down with its firing alert and since when it
fires, its worker started after its alert fired (fixed, and when the alert clears), its
cache stopped, and a row for its boot entry gone, the host's header naming the services
of its alerts; beta's api under brenk-boot, its log above LOG_SIZE but not marked (cut at
twice that there), its CPU from the cgroup2 of beta's own, and its batch stopped by an
admin (since when, no alert); the menu's
Alerts link answers;
gamma marked stale; delta, whose brenk.prom was removed after its first scrapes, marked
gone; epsilon marked for having no services, and for its brenk-boot stopped (since when,
with BrenkBootDown); zeta, killed after it deleted its service
old, marked down since then, with its last report alone. ?instance=beta shows beta alone.
The screenshot is kept in ARTIFACTS. Every server is stopped by its PID, also on failure.
"""

import datetime
import html.parser
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
LIBRARIES = '/usr/share/doc/prometheus/examples/console_libraries'

# The fleet's helpers, as host.sh takes the fleet's sandbox.
sys.path.insert(0, os.path.join(SOURCE, 'collection', 'tests', 'integration'))
from fleet import free_port  # noqa: E402

HOSTS = ('alpha', 'beta', 'delta', 'epsilon', 'gamma', 'zeta')


class Servers:
    """The processes started, each stopped by its PID at the end: a host by SIGKILL to its
    unshare (which ignores SIGTERM, and whose --kill-child then ends the whole host), the
    others by SIGTERM."""

    def __init__(self):
        self.procs = []

    def start(self, argv, log, stop=signal.SIGTERM):
        with open(log, 'wb') as out:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append((proc, stop))
        return proc

    def running(self):
        return [proc for proc, unused in self.procs]

    def stop(self):
        for proc, stop in self.procs:
            if proc.poll() is None:
                proc.send_signal(stop)
        for proc in self.running():
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def sandbox_sh(command, *args):
    """What command prints, run with the sandbox's shell helpers (scripts/sandbox.sh)."""
    return subprocess.run(['sh', '-c', '. scripts/sandbox.sh && ' + command, 'sh'] + list(args), cwd=SOURCE,
                          check=True, stdout=subprocess.PIPE, text=True).stdout


def get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as reply:
        return reply.read().decode()


def query(port, expr):
    url = 'http://127.0.0.1:%d/api/v1/query?%s' % (port, urllib.parse.urlencode({'query': expr}))
    return json.loads(get(url))['data']['result']


def wait_for(what, check, seconds, servers):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for proc in servers.running():
            if proc.poll() is not None:
                raise SystemExit('console test: %s ended early with status %d while waiting for %s'
                                 % (proc.args[0], proc.returncode, what))
        try:
            if check():
                return
        except (OSError, ValueError, KeyError):
            pass
        time.sleep(0.2)
    raise SystemExit('console test: no %s within %d s' % (what, seconds))


class Rows(html.parser.HTMLParser):
    """The hosts of the page (tbody data-host) with their classes and mark, and the cells
    of each service row by class."""

    def __init__(self):
        super().__init__()
        self.hosts = {}
        self.host = self.row = self.cell = None
        self.mark = self.boot = self.note = self.now = self.had = False
        self.alerts_link = None
        self.page_time = ''

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'tbody' and 'data-host' in a:
            self.host = {'class': a.get('class', '').split(), 'mark': '', 'services': {}}
            self.hosts[a['data-host']] = self.host
        elif tag == 'tr' and 'data-service' in a and self.host is not None:
            self.row = {'state': a.get('data-state'), 'class': a.get('class', '').split(), 'cells': []}
            self.host['services'][a['data-service']] = self.row
        elif tag == 'td' and self.row is not None:
            self.cell = {'class': a.get('class', '').split(), 'text': ''}
            self.row['cells'].append(self.cell)
        elif tag == 'span' and 'brenk-mark' in a.get('class', '').split():
            self.mark = True
        if tag == 'span' and 'brenk-boot-state' in a.get('class', '').split() and self.host is not None:
            self.boot = True
        if tag == 'span' and 'brenk-note' in a.get('class', '').split() and self.host is not None:
            self.note = True
        if tag == 'p' and a.get('id') == 'brenk-now':
            self.now = True
        if tag == 'td' and 'brenk-had' in a.get('class', '').split():
            self.had = True
        if tag == 'a' and a.get('id') == 'brenk-alerts-link':
            self.alerts_link = a.get('href')

    def handle_endtag(self, tag):
        if tag == 'td':
            self.cell = None
            self.had = False
        elif tag == 'tr':
            self.row = None
        elif tag == 'tbody':
            self.host = None
        elif tag == 'span':
            self.mark = self.boot = self.note = False
        elif tag == 'p':
            self.now = False

    def handle_data(self, data):
        if self.cell is not None:
            self.cell['text'] += data
        if self.mark and self.host is not None:
            self.host['mark'] += data
        if self.boot and self.host is not None:
            self.host['boot'] = self.host.get('boot', '') + data
        if self.note and self.host is not None:
            self.host['note'] = self.host.get('note', '') + data
        if self.now:
            self.page_time += data
        if self.had and self.host is not None:
            self.host['had'] = self.host.get('had', '') + data


def cell(row, name):
    for c in row['cells']:
        if name in c['class']:
            return c
    return {'class': [], 'text': ''}


def chromium(args, home, log, servers):
    argv = [shutil.which('chromium') or 'chromium', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--user-data-dir=' + os.path.join(home, 'profile')] + args
    if os.geteuid() == 0:
        argv.insert(1, '--no-sandbox')  # Chromium refuses to start as root without it
    proc = servers.start(argv, log)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        raise SystemExit('console test: chromium took over 60 s')


def dump(page, home, dom, servers):
    """The DOM of page as headless Chromium renders it, read into Rows."""
    with open(dom, 'w'):
        pass
    chromium(['--dump-dom', page], home, dom, servers)
    with open(dom) as f:
        rows = Rows()
        rows.feed(f.read())
    rows.hosts['.alerts_link'] = rows.alerts_link
    rows.hosts['.now'] = rows.page_time
    return rows.hosts


def main():
    brenk, metrics, artifacts = sys.argv[1:4]
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix='brenk-console-')
    servers = Servers()
    failures = []
    cgroups = []
    try:
        user = [] if os.geteuid() == 0 else ['--map-root-user']
        ports = {}
        for name in HOSTS:
            ports[name] = free_port()
            scratch = os.path.join(work, name)
            os.mkdir(scratch)
            # --kill-child: killing unshare by its PID ends the whole host; --pdeathsig: and
            # so does our end, were we killed before stop().
            argv = ['setpriv', '--pdeathsig', 'KILL', 'unshare', '--mount', '--pid', '--fork', '--kill-child',
                    '--mount-proc'] + user
            if name == 'beta':
                # beta has a cgroup2 of its own, made as every sandbox's: its services' CPU shows.
                cg = sandbox_sh('own_cgroup').strip() + '/brenk-console-%d' % os.getpid()
                os.mkdir(cg)
                cgroups.append(cg)
                argv = ['sh', '-c', 'cd "$1" && . scripts/sandbox.sh && shift && in_cgroup "$@"', 'sh', SOURCE, cg] + argv + [
                    '--cgroup']
            servers.start(argv + ['sh', os.path.join(HERE, 'host.sh'), scratch, name, str(ports[name]), brenk, metrics],
                          os.path.join(artifacts, 'host-%s.log' % name), stop=signal.SIGKILL)
        prom = free_port()
        config = os.path.join(work, 'prometheus.yml')
        # The project's rules, every alert firing as soon as its expression holds.
        with open(os.path.join(SOURCE, 'monitoring', 'brenk.rules.yml')) as f:
            rules = re.sub(r'\bfor: \d+[mh]', 'for: 0s', f.read())
        # ...but for BrenkServiceCPUHigh, which is to be seen pending. A rate over 5 minutes
        # of a series a minute old is a fifth of its rate: here, as on the page, the rates of
        # CPU are over 20 s.
        rules = re.sub(r'(alert: BrenkServiceCPUHigh\n(?:.*\n)*?\s+)for: 0s', r'\1for: 15m', rules)
        rules = rules.replace('rate(brenk_service_cpu_seconds_total[5m])', 'rate(brenk_service_cpu_seconds_total[20s])')
        consoles = os.path.join(work, 'consoles')
        os.mkdir(consoles)
        with open(os.path.join(SOURCE, 'monitoring', 'consoles', 'brenk.html')) as f:
            page_text = f.read()
        with open(os.path.join(consoles, 'brenk.html'), 'w') as f:
            f.write(page_text.replace('rate(brenk_service_cpu_seconds_total{%s}[5m])', 'rate(brenk_service_cpu_seconds_total{%s}[20s])'))
        with open(os.path.join(work, 'rules.yml'), 'w') as f:
            f.write(rules)
        with open(config, 'w') as f:
            f.write('global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nrule_files: [rules.yml]\n'
                    'scrape_configs:\n  - job_name: node\n    static_configs:\n')
            for name in HOSTS:
                f.write('      - targets: ["127.0.0.1:%d"]\n        labels: {instance: %s}\n' % (ports[name], name))
        servers.start(['prometheus', '--config.file=' + config, '--storage.tsdb.path=' + os.path.join(work, 'data'),
                       '--web.listen-address=127.0.0.1:%d' % prom,
                       '--web.console.templates=' + consoles,
                       '--web.console.libraries=' + LIBRARIES],
                      os.path.join(artifacts, 'prometheus.log'))
        wait_for('scrape of every host', lambda: len(query(prom, 'brenk_metrics_services')) == len(HOSTS)
                 and len(query(prom, 'brenk_service_start_time_seconds')) >= 5
                 and query(prom, 'brenk_service_info{instance="epsilon",service="tmp"}')
                 and len(query(prom, 'increase(brenk_service_log_bytes{instance="alpha"}[15m])')) == 1, 120, servers)
        # delta's file goes: its series end at the next scrape. zeta deletes old, reports a
        # few times without it, and is killed: its node_exporter is down.
        # epsilon's brenk-boot is stopped: nothing supervises it from then on.
        boot_stop = time.time()
        for mark in ('delta-gone', 'zeta-delete', 'epsilon-boot-stop'):
            with open(os.path.join(work, mark), 'w'):
                pass
        wait_for('end of delta\'s metrics', lambda: not query(prom, 'brenk_metrics_services{instance="delta"}'), 30,
                 servers)
        wait_for('end of zeta\'s old', lambda: not query(prom, 'brenk_service_info{instance="zeta",service="old"}'), 30,
                 servers)
        wait_for('end of epsilon\'s tmp', lambda: not query(prom, 'brenk_service_info{instance="epsilon",service="tmp"}'),
                 30, servers)
        time.sleep(3)
        zeta = servers.procs.pop(HOSTS.index('zeta'))[0]
        zeta.send_signal(signal.SIGKILL)
        zeta.wait()
        wait_for('zeta down', lambda: query(prom, 'up{instance="zeta"} == 0'), 30, servers)
        wait_for('the alerts', lambda: query(prom, 'ALERTS{alertstate="firing",instance="epsilon",alertname="BrenkBootDown"}')
                 and query(prom, 'ALERTS{alertstate="firing",instance="alpha",service="db"}')
                 and query(prom, 'ALERTS{alertstate="firing",instance="alpha",service="gone"}')
                 and query(prom, 'ALERTS{alertstate="firing",instance="alpha",service="worker"}'), 30, servers)
        # alpha's worker is started: its alert goes on firing for 10 minutes (keep_firing_for).
        with open(os.path.join(work, 'alpha-fix'), 'w'):
            pass
        wait_for('alpha\'s worker running', lambda: query(prom, 'brenk_service_running{instance="alpha",service="worker"} == 1')
                 and query(prom, 'brenk_service_start_time_seconds{instance="alpha",service="worker"}'), 30, servers)
        # beta's flap was respawned three times and runs since: its alert fires on; its spin
        # burns two cores: BrenkServiceCPUHigh is pending.
        wait_for('beta\'s alerts', lambda: query(prom, 'ALERTS{alertstate="firing",instance="beta",service="flap",'
                                                       'alertname="BrenkServiceFlapping"}')
                 and query(prom, 'brenk_service_running{instance="beta",service="flap"} == 1')
                 and query(prom, 'ALERTS{alertstate="pending",instance="beta",service="spin"}')
                 and query(prom, 'brenk_service_running{instance="alpha",service="lost"}') == []
                 and not query(prom, 'brenk_boot_entry_missing{instance="alpha",service="lost"}'), 60, servers)
        start = float(query(prom, 'brenk_service_start_time_seconds{instance="alpha",service="web"}')[0]['value'][1])

        page = 'http://127.0.0.1:%d/consoles/brenk.html' % prom
        home = os.path.join(work, 'home')
        os.mkdir(home)
        os.environ['HOME'] = home
        dom = os.path.join(artifacts, 'console.html')
        hosts = dump(page, home, dom, servers)
        only = dump(page + '?instance=beta', home, os.path.join(artifacts, 'console-beta.html'), servers)
        shot = os.path.join(artifacts, 'console.png')
        chromium(['--window-size=1800,1700', '--hide-scrollbars', '--screenshot=' + shot, page], home,
                 os.path.join(artifacts, 'chromium.log'), servers)

        def expect(what, want, got):
            if want != got:
                failures.append('%s: want %r, got %r' % (what, want, got))

        link = hosts.pop('.alerts_link', None)
        only.pop('.alerts_link', None)
        page_time = hosts.pop('.now', '')
        only.pop('.now', None)
        expect('the page\'s own time at its top', True, bool(re.match(r'As of \d{4}-\d\d-\d\d \d\d:\d\d:\d\d', page_time)))
        try:
            alerts_page = get(urllib.parse.urljoin(page, link or ''))
        except OSError as e:
            alerts_page = str(e)
        expect('the menu\'s Alerts link answers with the alerts', True, bool(link) and 'Alerts' in alerts_page)
        expect('hosts, those in trouble first', ['alpha', 'beta', 'delta', 'epsilon', 'gamma', 'zeta'], list(hosts))
        expect('?instance=beta: beta alone', ['beta'], list(only))
        none = {'class': [], 'mark': '', 'services': {}}
        alpha = hosts.get('alpha', none)
        expect('alpha services, then its missing boot entry, then the one mended', ['cache', 'db', 'web', 'worker', 'gone', 'lost'],
               list(alpha['services']))
        expect('alpha marked for its alerts, with their services', True, 'brenk-alerting' in alpha['class']
               and 'BrenkServiceDown (db)' in alpha['mark'] and 'BrenkBootEntryMissing (gone)' in alpha['mark'])
        web = alpha['services'].get('web', {'state': None, 'class': [], 'cells': []})
        expect('web state', 'running', web['state'])
        expect('web shown in green', True, any('brenk-running' in c['class'] for c in web['cells']))
        since = datetime.datetime.fromtimestamp(start, datetime.timezone.utc).strftime('%Y-%m-%d %H:%M:%S')
        # A time of today shows as its time of day alone, after how long ago it was.
        expect('web up since', True, bool(re.fullmatch(r'up \S+( \S+)?, since (%s )?%s' % (since[:10], since[11:]),
                                                         cell(web, 'brenk-since')['text'].strip())))
        expect('web boot position', '1', cell(web, 'brenk-boot')['text'].strip())
        expect('web log size of LOG_SIZE, and by how much', '3kiB of 2kiB (1.5×)', cell(web, 'brenk-log')['text'].strip())
        expect('web log marked above LOG_SIZE', True, 'brenk-over' in cell(web, 'brenk-log')['class'])
        expect('web log growth', '0B/h', cell(web, 'brenk-growth')['text'].strip())
        # alpha has no cgroup2 (its services are told by command lines).
        expect('web CPU without a cgroup', '—', cell(web, 'brenk-cpu')['text'].strip())
        expect('web memory without a cgroup', '—', cell(web, 'brenk-memory')['text'].strip())
        expect('web description', 'Web front end', cell(web, 'brenk-desc')['text'].strip())
        expect('web not alerting', False, 'brenk-alerting' in web['class'])
        db = alpha['services'].get('db', {'state': None, 'class': [], 'cells': []})
        expect('db state', 'down', db['state'])
        expect('db shown in red', True, any('brenk-down' in c['class'] for c in db['cells']))
        expect('db not up within the day', 'not up within the last day', cell(db, 'brenk-since')['text'].strip())
        expect('db marked with its alert, since when it fires', (True, True),
               ('brenk-alerting' in db['class'],
                bool(re.fullmatch(r'BrenkServiceDown for \S+( \S+)?, since (\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d',
                                  cell(db, 'brenk-alerts')['text'].strip()))))
        worker = alpha['services'].get('worker', {'state': None, 'class': [], 'cells': []})
        fixed = cell(worker, 'brenk-alerts')['text']
        expect('worker running, fixed, and when its alert clears', ('running', True, True),
               (worker['state'], 'fixed at ' in fixed, 'the alert clears by ' in fixed))
        lost = alpha['services'].get('lost', {'state': None, 'class': [], 'cells': []})
        expect('lost, mended while its alert fires, stays marked fixed', ('fixed', 'BrenkBootEntryMissing (fixed)'),
               (lost['state'], cell(lost, 'brenk-alerts')['text'].strip()))
        gone = alpha['services'].get('gone', {'state': None, 'class': [], 'cells': []})
        expect('gone missing, with its alert', ('missing', 'BrenkBootEntryMissing'),
               (gone['state'], cell(gone, 'brenk-alerts')['text'].strip()))
        cache = alpha['services'].get('cache', {'state': None, 'class': [], 'cells': []})
        expect('cache state', 'stopped', cache['state'])
        expect('cache boot position', '\u2014', cell(cache, 'brenk-boot')['text'].strip())
        expect('cache description', '', cell(cache, 'brenk-desc')['text'].strip())
        beta = hosts.get('beta', none)
        expect('beta services', ['api', 'batch', 'flap', 'spin'], list(beta['services']))
        batch = beta['services'].get('batch', {'state': None, 'class': [], 'cells': []})
        expect('batch stopped by an admin, since when, no alert', ('held', True, ''),
               (batch['state'], bool(re.fullmatch(r'stopped by an admin \S+( \S+)? ago, since (\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d',
                                                  cell(batch, 'brenk-since')['text'].strip())),
                cell(batch, 'brenk-alerts')['text'].strip()))
        expect('beta supervised by brenk-boot', 'brenk-boot supervises', beta.get('boot', '').strip())
        beta_api = beta['services'].get('api', {'state': None, 'class': [], 'cells': []})
        expect('beta api log above LOG_SIZE, not marked under brenk-boot', ('3kiB of 2kiB', False),
               (cell(beta_api, 'brenk-log')['text'].strip(), 'brenk-over' in cell(beta_api, 'brenk-log')['class']))
        expect('beta api state', 'running', beta['services'].get('api', {}).get('state'))
        # beta has a cgroup2 of its own: its services' CPU shows; memory only where the
        # machine's cgroup2 has the memory controller.
        expect('beta api CPU from its cgroup', True,
               bool(re.fullmatch(r'[0-9.]+%? of a core', cell(beta_api, 'brenk-cpu')['text'].strip())))
        expect('beta fresh, alerting for flap, spin pending', (True, True, True, True),
               ('brenk-host-fresh' in beta['class'], 'brenk-alerting' in beta['class'],
                'BrenkServiceFlapping (flap)' in beta['mark'], 'BrenkServiceCPUHigh (spin) pending' in beta['mark']))
        flap = beta['services'].get('flap', {'state': None, 'class': [], 'cells': []})
        flapping = cell(flap, 'brenk-alerts')['text'].strip()
        # Its alert clears once its respawns no longer go on, not by its start: no fixed at.
        entry = [e for e in flapping.split('; ') if e.startswith('BrenkServiceFlapping')]
        expect('flap running, its alert with its reading, no clearing by its start', ('running', True),
               (flap['state'], len(entry) == 1 and bool(re.fullmatch(r'BrenkServiceFlapping \(respawns\) for \S+( \S+)?, since (\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d', entry[0]))))
        spin = beta['services'].get('spin', {'state': None, 'class': [], 'cells': []})
        expect('spin: its CPU marked, with two or three digits, its alert pending', (True, True, True),
               ('brenk-hot' in cell(spin, 'brenk-cpu')['class'],
                bool(re.fullmatch(r'\d{2,3}% of a core', cell(spin, 'brenk-cpu')['text'].strip())),
                cell(spin, 'brenk-alerts')['text'].strip().startswith('BrenkServiceCPUHigh pending since ')))
        counted = query(prom, 'brenk_memory_counted{instance="beta"} == 1')
        expect('beta: memory, or once that it is not counted', True,
               bool(counted) or beta.get('note', '').startswith('memory not counted here'))
        gamma = hosts.get('gamma', none)
        expect('gamma marked stale', True, 'brenk-host-stale' in gamma['class'] and gamma['mark'].startswith('stale'))
        delta = hosts.get('delta', none)
        expect('delta marked gone', True, 'brenk-host-gone' in delta['class'] and delta['mark'].startswith('metrics gone'))
        expect('delta keeps its last rows', ['api'], list(delta['services']))
        epsilon = hosts.get('epsilon', none)
        expect('epsilon marked for no services, listing what it had', (True, True),
               ('brenk-host-empty' in epsilon['class'] and 'no services' in epsilon['mark'],
                'within the last day it had: tmp' in epsilon.get('had', '')))
        stopped = re.fullmatch(r'brenk-boot stopped at ((?:\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d): nothing respawns its services',
                               epsilon.get('boot', '').strip())
        # Of today (the page's day), unless the date is shown.
        day = re.match(r'As of (\d{4}-\d\d-\d\d)', page_time)
        when = stopped and (stopped[1] if len(stopped[1]) > 8 else '%s %s' % (day[1] if day else '', stopped[1]))
        at = stopped and datetime.datetime.strptime(when, '%Y-%m-%d %H:%M:%S').replace(
            tzinfo=datetime.timezone.utc).timestamp()
        # Last seen supervising: at its last scrape before the stop, to the second.
        expect('epsilon: brenk-boot stopped, since when, with its alert', (True, True, True),
               (bool(stopped), bool(at) and boot_stop - 3 <= at <= time.time(), 'BrenkBootDown' in epsilon['mark']))
        zeta = hosts.get('zeta', none)
        expect('zeta marked down since', True, 'brenk-host-down' in zeta['class']
               and zeta['mark'].startswith('node_exporter down since'))
        expect('zeta shows its last report alone', ['api'], list(zeta['services']))
        # Nothing is known of zeta now: its header claims nothing of its brenk-boot, which
        # supervised it until the end, but when it was last known.
        expect('zeta: last known at, nothing said of brenk-boot', (True, ''),
               (bool(re.search(r'; last known at (\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d', zeta['mark'])), zeta.get('boot', '')))
        if not os.path.getsize(shot):
            failures.append('no screenshot')
    finally:
        servers.stop()
        for cg in cgroups:
            sandbox_sh('remove_cgroup "$1"', cg)
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print('console test: ' + f)
    print('console test: %s; page %s, screenshot %s' % ('failed' if failures else 'passed', dom, shot))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
