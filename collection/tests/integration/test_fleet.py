# The collection on a fleet of three hosts, each a private sandbox with its own sshd on
# 127.0.0.1, reached over real SSH by Ansible's default connection. The cases run in
# order on one fleet: each starts from what the one before left.
from __future__ import absolute_import, division, print_function

import os
import time

import pytest

import fleet as fleetlib

HOSTS = ['host1', 'host2', 'host3']
SERVICES = {'host1': ['web', 'db'], 'host2': ['web', 'cache', 'backup'], 'host3': ['web', 'queue', 'mail', 'dns']}


@pytest.fixture(scope='module')
def fleet():
    if os.geteuid() != 0:
        if os.environ.get('BRENK_E2E_REQUIRED'):
            pytest.fail('the fleet needs root: its hosts mount and run sshd')
        pytest.skip('the fleet needs root: its hosts mount and run sshd')
    f = fleetlib.Fleet(len(HOSTS), os.environ['BRENK_BINARY'], metrics=os.environ.get('BRENK_METRICS_BINARY'))
    yield f
    f.stop()


def counts(result):
    return {h: (s['changed'], s['ok'], s['failures']) for h, s in fleetlib.stats(result).items()}


def snapshot(fleet):
    """What the play may change on each host: rc.conf's bytes and the report of every
    service it had."""
    return {h: fleet.ssh(h, 'od -c /etc/rc.conf; for s in %s; do brenk i $s; done' % ' '.join(SERVICES[h]))
            for h in HOSTS}


def run_twice(fleet, playbook):
    """Runs playbook twice; the first run changes something on every host and fails
    nowhere, the second changes nothing and fails nowhere. Returns the counts of both."""
    first = counts(fleet.play(playbook))
    second = counts(fleet.play(playbook))
    print('%s, first run (changed, ok, failures):' % playbook, first)
    print('%s, second run (changed, ok, failures):' % playbook, second)
    for h in HOSTS:
        assert first[h][0] > 0 and first[h][2] == 0, (h, first[h])
        assert (0, 0) == second[h][::2], (h, second[h])
    return first, second


def test_second_run_changes_nothing(fleet):
    first, second = run_twice(fleet, 'site.yml')
    for h in HOSTS:
        assert first[h][1] == second[h][1], h
    for h in HOSTS:
        assert 'SERVICES="net %s"\nLOG_SIZE=65536\n' % ' '.join(SERVICES[h]) == fleet.ssh(h, 'cat /etc/rc.conf')


def test_facts_differ_per_host_as_installed(fleet):
    facts = fleetlib.task_results(fleet.play('site.yml'), 'Gather the services')
    for h in HOSTS:
        services = facts[h]['ansible_facts']['brenk_services']
        assert sorted(SERVICES[h]) == sorted(services), h
        for position, name in enumerate(SERVICES[h], 2):
            assert dict(name=name, state='running', status='enabled', source='brenk', respawn=False,
                        boot_position=position, description='The %s service of the test fleet' % name,
                        log_size=0) == services[name], (h, name)


def test_check_mode_predicts_and_changes_nothing(fleet):
    before = snapshot(fleet)
    result = fleet.play('change.yml', '--check', '--diff')
    assert {h: (1, 1, 0) for h in HOSTS} == counts(result)
    task = fleetlib.task_results(result, 'Change a service')
    assert ('stopped', False, None) == (task['host1']['state'], task['host1']['enabled'], task['host1']['boot_position'])
    assert 'absent' == task['host2']['state']
    assert ('started', False) == (task['host3']['state'], task['host3']['enabled'])
    assert 'SERVICES="net web queue mail dns"\n' == task['host3']['diff']['before']
    assert 'SERVICES="net web queue dns"\n' == task['host3']['diff']['after']
    for h in HOSTS:
        assert ['i'] == [c['argv'][1] for c in task[h]['commands']], h
    assert before == snapshot(fleet)


def test_changes_do_what_they_say(fleet):
    result = fleet.play('change.yml')
    assert {h: (1, 1, 0) for h in HOSTS} == counts(result)
    assert 'SERVICES="net web"\nLOG_SIZE=65536\n' == fleet.ssh('host1', 'cat /etc/rc.conf')
    assert '  active: inactive\n' == fleet.ssh('host1', 'brenk i db | grep active')
    assert 'SERVICES="net web cache"\nLOG_SIZE=65536\n' == fleet.ssh('host2', 'cat /etc/rc.conf')
    assert 'gone\n' == fleet.ssh('host2', 'test -e /etc/sv/backup || echo gone')
    assert 'SERVICES="net web queue dns"\nLOG_SIZE=65536\n' == fleet.ssh('host3', 'cat /etc/rc.conf')
    assert '  active: running\n' == fleet.ssh('host3', 'brenk i mail | grep active')
    assert {h: (0, 1, 0) for h in HOSTS} == counts(fleet.play('change.yml'))


def test_failing_up_fails_the_task_with_its_output(fleet):
    result = fleet.play('fail.yml')
    task = fleetlib.task_results(result, 'Start broken')['host1']
    assert task['failed']
    assert 'brenk + broken failed with status 1\ncannot bind port 80' == task['msg']
    assert 1 == task['rc']


def test_missing_service_is_brenks_line_or_nothing_to_do(fleet):
    task = fleet.adhoc('host2', 'brenk.brenk.service', 'name=nothing state=started')
    assert 'brenk: no service nothing (/etc/sv/nothing/up)' == task['msg']
    task = fleet.adhoc('host2', 'brenk.brenk.service', 'name=nothing state=absent')
    assert (False, 'absent') == (task['changed'], task['state'])
    task = fleet.adhoc('host2', 'brenk.brenk.service', 'name=web state=absent enabled=true')
    assert 'a service that is absent cannot be enabled' == task['msg']
    assert '  active: running\n' == fleet.ssh('host2', 'brenk i web | grep active')


@pytest.mark.parametrize('name', ['../../tmp/victim', '..', '.', ''])
def test_names_that_brenk_refuses_reach_nothing(fleet, name):
    # What the role used to make, write and remove there: /tmp/victim and its info/.
    fleet.ssh('host1', 'mkdir -p /tmp/victim/info && touch /tmp/victim/info/keep')
    task = fleetlib.task_results(fleet.play('badname.yml', '-e', 'bad_name=%s' % name),
                                 "Check the service's name")['host1']
    assert task['failed'] and 'bad service name %s' % name == task['msg']
    task = fleet.adhoc('host1', 'brenk.brenk.service', 'name=%s state=started' % (name or '""'))
    assert 'bad service name %s' % name == task['msg']
    assert 'info\nkeep\n' == fleet.ssh('host1', 'ls -A /tmp/victim; ls -A /tmp/victim/info')


def test_disagreeing_boot_lines_fail_and_change_nothing(fleet):
    rc = 'SERVICES="net web queue dns"\nSERVICES="extra"\n'
    fleet.ssh('host3', "printf '%s' '" + rc + "' > /etc/rc.conf")
    task = fleet.adhoc('host3', 'brenk.brenk.service', 'name=web enabled=true')
    assert task['failed']
    assert task['msg'].startswith('the SERVICES= lines of /etc/rc.conf disagree about web (1 of 2 hold it')
    assert rc == fleet.ssh('host3', 'cat /etc/rc.conf')
    fleet.ssh('host3', "printf 'SERVICES=\"net web queue dns\"\\n' > /etc/rc.conf")


def assert_restarted_web(result, task_name):
    """Every host changed once, with its other tasks ok, and the task ran i, r, i on web."""
    assert {h: (1, 2, 0) for h in HOSTS} == counts(result)
    restart = fleetlib.task_results(result, task_name)
    for h in HOSTS:
        assert ['i', 'r', 'i'] == [c['argv'][1] for c in restart[h]['commands']], h
        assert 'started' == restart[h]['state'], h


def test_existing_roles_through_builtin_service(fleet):
    assert_restarted_web(fleet.play('use.yml'), 'Restart web')


def test_plain_service_with_the_service_manager_fact(fleet):
    # A cacheable fact service_mgr naming the module sends plain ansible.builtin.service
    # tasks, unchanged, to it.
    assert_restarted_web(fleet.play('mgr.yml'), 'Restart web, as an unchanged role would')


def test_facts_the_same_from_brenk_metrics_and_from_brenk_i(fleet):
    if not fleet.metrics:
        pytest.skip('no brenk-metrics given (BRENK_METRICS_BINARY)')
    fleet.ssh('host1', "printf 'line one\\nline two\\n\\n' > /etc/sv/db/info; rm /etc/sv/web/info; touch /etc/sv/web/respawn")
    with_metrics = fleet.adhoc('host1', 'brenk.brenk.service_facts', '')
    assert 'yes\n' == fleet.ssh('host1', 'test -x /usr/local/bin/brenk-metrics && echo yes')
    fleet.ssh('host1', 'mv /usr/local/bin/brenk-metrics /root/')
    without = fleet.adhoc('host1', 'brenk.brenk.service_facts', '')
    fleet.ssh('host1', 'mv /root/brenk-metrics /usr/local/bin/')
    facts = with_metrics['ansible_facts']['brenk_services']
    assert without['ansible_facts']['brenk_services'] == facts
    db, web = facts['db'], facts['web']
    assert ('line one', None, True) == (db['description'], web['description'], web['respawn'])
    assert ('running', 'stopped') == (facts['web']['state'], facts['db']['state'])


def test_role_writes_the_directory_and_restarts_on_a_change(fleet):
    run_twice(fleet, 'role.yml')
    starts = {h: fleet.ssh(h, 'grep -c started /run/site.starts') for h in HOSTS}
    assert {h: '2\n' for h in HOSTS} == starts  # started, then restarted by the handler
    assert {h: '1\n' for h in HOSTS} == {h: fleet.ssh(h, "pgrep -c -f '^/bin/sh /etc/sv/site/run'") for h in HOSTS}

    # Check and diff: the changes of the scripts shown, none written, nothing run but brenk i.
    before = {h: fleet.ssh(h, 'cat /etc/sv/site/up /etc/sv/site/down /run/site.starts') for h in HOSTS}
    checked = fleet.play('role.yml', '--check', '--diff', '-e', 'site_version=2', '-e', 'web_setting=2')
    up = fleetlib.task_results(checked, 'Write the up script')
    handler = fleetlib.task_results(checked, 'Restart the brenk service of service_dir')
    reload = fleetlib.task_results(checked, 'Reload web')
    for h in HOSTS:
        diff = up[h]['diff'][0] if isinstance(up[h]['diff'], list) else up[h]['diff']
        assert '# version 2' in diff['after'] and '# version 1' in diff['before'], h
        assert ['i'] == [c['argv'][1] for c in handler[h]['commands']], h
        assert ['i'] == [c['argv'][1] for c in reload[h]['commands']], h
    assert before == {h: fleet.ssh(h, 'cat /etc/sv/site/up /etc/sv/site/down /run/site.starts') for h in HOSTS}

    changed = fleet.play('role.yml', '-e', 'site_version=2', '-e', 'web_setting=2')
    restart = fleetlib.task_results(changed, 'Restart the brenk service of service_dir')
    reload = fleetlib.task_results(changed, 'Reload web')
    for h in HOSTS:
        assert ['i', 'r', 'i'] == [c['argv'][1] for c in restart[h]['commands']], h
        assert (True, 'started') == (reload[h]['changed'], reload[h]['state']), h
        assert ['i', 'r', 'i'] == [c['argv'][1] for c in reload[h]['commands']], h
        assert 'site 2: started\n' == fleet.ssh(h, 'tail -n 1 /run/site.starts'), h
        assert '1\n' == fleet.ssh(h, "pgrep -c -f '^/bin/sh /etc/sv/site/run'"), h
    again = counts(fleet.play('role.yml', '-e', 'site_version=2', '-e', 'web_setting=2'))
    assert {h: (0, 0) for h in HOSTS} == {h: c[::2] for h, c in again.items()}


def test_daemons_brenk_cannot_see_or_stop(fleet):
    first = fleet.play('oddities.yml')
    second = fleet.play('oddities.yml')
    print('oddities, two runs:', fleetlib.stats(first), fleetlib.stats(second))
    bashp = [fleetlib.task_results(r, 'Start bashp, told by its pattern')['host1'] for r in (first, second)]
    bashn = [fleetlib.task_results(r, 'Start bashn, without a pattern')['host1'] for r in (first, second)]
    # With the pattern: started once, then left alone.
    assert [(True, 'started'), (False, 'started')] == [(t['changed'], t['state']) for t in bashp]
    assert [None, None] == [t.get('warnings') for t in bashp]
    assert '1\n' == fleet.ssh('host1', "pgrep -c -f '^/bin/bash /etc/sv/bashp/run'")
    # Without: started on each run, with a warning that says why and what to do.
    assert [(True, 'stopped'), (True, 'stopped')] == [(t['changed'], t['state']) for t in bashn]
    for t in bashn:
        assert 1 == len(t['warnings'])
        assert t['warnings'][0].startswith('bashn does not read as running after it was started: brenk counts bashn '
                                           'as running only while a process runs from its directory')
        assert 'give pattern' in t['warnings'][0]
    assert '2\n' == fleet.ssh('host1', "pgrep -c -f '^/bin/bash /etc/sv/bashn/run'")

    # Without a down script: neither stopped nor restarted, and nothing run.
    assert '  active: running\n' == fleet.ssh('host1', 'brenk + nodown >/dev/null; brenk i nodown | grep active')
    for state, would in (('stopped', 'would leave it running'), ('restarted', 'would start a second copy beside it'),
                         ('reloaded', 'would start a second copy beside it')):
        task = fleet.adhoc('host1', 'brenk.brenk.service', 'name=nodown state=%s' % state)
        assert task['failed'], state
        assert 'nodown runs, but has no down script: brenk %s nodown %s; nothing was changed' \
            % ('-' if state == 'stopped' else 'r', would) == task['msg'], state
        assert ['i'] == [c['argv'][1] for c in task['commands']], state
    assert '1\n' == fleet.ssh('host1', "pgrep -c -f '^/bin/sh /etc/sv/nodown/run'")

    # A pattern that still matches after brenk - fails the task.
    fleet.ssh('host1', "printf '#!/bin/sh\\nexit 0\\n' > /etc/sv/bashp/down; chmod 0755 /etc/sv/bashp/down")
    task = fleet.adhoc('host1', 'brenk.brenk.service', "name=bashp state=stopped pattern='/bin/bash /etc/sv/bashp/run'")
    assert (True, 'bashp still runs after brenk - bashp', 'started') == (task['failed'], task['msg'], task['state'])


def test_restart_with_sleep_and_the_options_brenk_ignores(fleet):
    task = fleet.adhoc('host2', 'brenk.brenk.service', 'name=cache state=restarted sleep=1 runlevel=3 arguments=-x')
    assert (True, 'started') == (task['changed'], task['state'])
    assert ['i', '-', '+', 'i'] == [c['argv'][1] for c in task['commands']]
    assert ['brenk ignores runlevel: a service is started by its up script alone',
            'brenk ignores arguments: a service is started by its up script alone'] == task['warnings']
    assert '1\n' == fleet.ssh('host2', "pgrep -c -f '^/bin/sh /etc/sv/cache/run'")


def test_absent_shows_what_it_removes(fleet):
    task = fleet.adhoc('host3', 'brenk.brenk.service', 'name=queue state=absent', '--check', '--diff')
    assert task['changed'] and 'absent' == task['state']
    assert ('/etc/sv/queue/\n/etc/sv/queue/down\n/etc/sv/queue/info\n/etc/sv/queue/run\n/etc/sv/queue/up\n'
            '/var/log/sv/queue.log\n', '') == (task['diff']['before'], task['diff']['after'])
    assert 'there\n' == fleet.ssh('host3', 'test -e /etc/sv/queue/up && echo there')


def boot_lines(fleet, host, text, count=1):
    """Waits (20 s at most) until count lines of brenk-boot's output on host hold text;
    returns its output."""
    deadline = time.time() + 20
    while True:
        out = fleet.ssh(host, 'cat /run/boot.out')
        if out.count(text) >= count or time.time() > deadline:
            return out
        time.sleep(0.1)


def test_stopped_by_the_collection_stays_stopped_under_brenk_boot(fleet):
    boot = os.environ.get('BRENK_BOOT_BINARY')
    if not boot:
        pytest.skip('no brenk-boot given (BRENK_BOOT_BINARY)')
    fleet.ssh('host3', 'touch /etc/sv/queue/respawn; setsid %s run > /run/boot.out 2>&1 < /dev/null &' % boot)
    try:
        assert 'queue runs; watched for respawn' in boot_lines(fleet, 'host3', 'queue runs; watched for respawn')
        task = fleet.adhoc('host3', 'brenk.brenk.service', 'name=queue state=stopped')
        assert (True, 'stopped') == (task['changed'], task['state'])
        out = boot_lines(fleet, 'host3', 'queue stopped by brenk; not respawned')
        time.sleep(2)
        assert '  active: inactive\n' == fleet.ssh('host3', 'brenk i queue | grep active')
        out = fleet.ssh('host3', 'cat /run/boot.out')
        assert 'queue stopped by brenk; not respawned' in out and 'starting it again' not in out, out
        # Started again by the collection, it is watched again.
        task = fleet.adhoc('host3', 'brenk.brenk.service', 'name=queue state=started')
        assert (True, 'started') == (task['changed'], task['state'])
        assert boot_lines(fleet, 'host3', 'queue runs; watched for respawn', 2).count('watched for respawn') >= 2
    finally:
        # Gone without a stop: the fleet's services stay as they are for the tests after.
        fleet.ssh('host3', 'pkill -KILL -f "^%s run"; rm -f /etc/sv/queue/respawn' % boot)


def test_facts_without_brenk_or_service_tree_warn(fleet):
    task = fleet.adhoc('host2', 'brenk.brenk.service_facts', 'binary=/nonexistent/brenk')
    assert ({}, False) == (task['ansible_facts']['brenk_services'], task.get('failed', False))
    assert ['brenk not found at /nonexistent/brenk'] == task['warnings']
    assert 'gone\n' == fleet.ssh('host2', '{ umount -l /etc/sv 2>/dev/null; rm -rf /etc/sv; } && ! test -e /etc/sv && echo gone')
    task = fleet.adhoc('host2', 'brenk.brenk.service_facts', '')
    assert ({}, ['no service directory /etc/sv']) == (task['ansible_facts']['brenk_services'], task['warnings'])
