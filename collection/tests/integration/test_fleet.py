# The collection on a fleet of three hosts, each a private sandbox with its own sshd on
# 127.0.0.1, reached over real SSH by Ansible's default connection. The cases run in
# order on one fleet: each starts from what the one before left.
from __future__ import absolute_import, division, print_function

import os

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
    f = fleetlib.Fleet(len(HOSTS), os.environ['BRENK_BINARY'])
    yield f
    f.stop()


def counts(result):
    return {h: (s['changed'], s['ok'], s['failures']) for h, s in fleetlib.stats(result).items()}


def snapshot(fleet):
    """What the play may change on each host: rc.conf's bytes and the report of every
    service it had."""
    return {h: fleet.ssh(h, 'od -c /etc/rc.conf; for s in %s; do brenk i $s; done' % ' '.join(SERVICES[h]))
            for h in HOSTS}


def test_second_run_changes_nothing(fleet):
    first = counts(fleet.play('site.yml'))
    second = fleet.play('site.yml')
    print('first run (changed, ok, failures):', first)
    print('second run (changed, ok, failures):', counts(second))
    for h in HOSTS:
        assert first[h][0] > 0 and first[h][2] == 0, (h, first[h])
        assert (0, first[h][1], 0) == counts(second)[h], h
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
    assert ('running', False) == (task['host3']['state'], task['host3']['enabled'])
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
        assert 'running' == restart[h]['state'], h


def test_existing_roles_through_builtin_service(fleet):
    assert_restarted_web(fleet.play('use.yml'), 'Restart web')


def test_plain_service_with_the_service_manager_fact(fleet):
    # A cacheable fact service_mgr naming the module sends plain ansible.builtin.service
    # tasks, unchanged, to it.
    assert_restarted_web(fleet.play('mgr.yml'), 'Restart web, as an unchanged role would')


def test_facts_without_brenk_or_service_tree_warn(fleet):
    task = fleet.adhoc('host2', 'brenk.brenk.service_facts', 'binary=/nonexistent/brenk')
    assert ({}, False) == (task['ansible_facts']['brenk_services'], task.get('failed', False))
    assert ['brenk not found at /nonexistent/brenk'] == task['warnings']
    assert 'gone\n' == fleet.ssh('host2', '{ umount -l /etc/sv 2>/dev/null; rm -rf /etc/sv; } && ! test -e /etc/sv && echo gone')
    task = fleet.adhoc('host2', 'brenk.brenk.service_facts', '')
    assert ({}, ['no service directory /etc/sv']) == (task['ansible_facts']['brenk_services'], task['warnings'])
