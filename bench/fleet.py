"""The collection's benchmark, on the test fleet (three sandboxed hosts with their own
sshd on 127.0.0.1): whole ansible-playbook runs timed with hyperfine, side by side.

- one brenk.brenk.service task that changes nothing, over the three hosts, against one
  ansible.builtin.command task running `brenk i web` on the same hosts;
- brenk.brenk.service_facts on a host with 50 services (brenk-metrics beside brenk, so that
  one run of it tells them all), against one command task running `brenk i` once there.

Pipelining is on and ControlPersist=60s keeps each host's SSH connection open between
runs (the warm-up runs open them). Usage: python3 bench/fleet.py BRENK OUT (brenk-metrics is
taken from beside BRENK).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'collection', 'tests', 'integration'))
import fleet as fleetlib  # noqa: E402
from timing import medians  # noqa: E402

brenk, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
rounds = int(os.environ.get('BENCH_ROUNDS', '2'))

PLAYS = {
    'service': '''- hosts: fleet
  gather_facts: false
  tasks:
    - brenk.brenk.service: {name: web, state: started, enabled: true}
''',
    'command': '''- hosts: fleet
  gather_facts: false
  tasks:
    - ansible.builtin.command: brenk i web
      changed_when: false
''',
    'facts': '''- hosts: host1
  gather_facts: false
  tasks:
    - brenk.brenk.service_facts:
''',
    'command1': '''- hosts: host1
  gather_facts: false
  tasks:
    - ansible.builtin.command: brenk i web
      changed_when: false
''',
}


def bench(fleet, name, labels, runs=10, warmup=2):
    """Median wall time of ansible-playbook for each play (see timing.medians)."""
    commands = [(label, 'ansible-playbook %s' % os.path.join(fleet.tmp, label + '.yml')) for label in labels]
    return medians(os.path.join(out, 'fleet-' + name), commands, runs, warmup, rounds=rounds, env=fleet.env())


def main():
    os.makedirs(out, exist_ok=True)
    fleet = fleetlib.Fleet(3, brenk, metrics=os.path.join(os.path.dirname(brenk), 'brenk-metrics'))
    try:
        for label, play in PLAYS.items():
            with open(os.path.join(fleet.tmp, label + '.yml'), 'w') as f:
                f.write(play)
        setup = fleet.play('site.yml')
        assert all(s['failures'] == 0 for s in fleetlib.stats(setup).values()), fleetlib.stats(setup)
        # 48 more services (50 in all) on host1, each with an info file and a log.
        fleet.ssh('host1', 'for i in $(seq -w 1 48); do d=/etc/sv/s$i; mkdir -p $d; '
                           'printf "#!/bin/sh\\nexit 0\\n" > $d/up; chmod 755 $d/up; echo "service $i" > $d/info; '
                           'echo started > /var/log/sv/s$i.log; done')
        facts = fleetlib.task_results(fleet.play(os.path.join(fleet.tmp, 'facts.yml')), 'brenk.brenk.service_facts')
        count = len(facts['host1']['ansible_facts']['brenk_services'])
        noop = fleet.play(os.path.join(fleet.tmp, 'service.yml'))
        assert all(s['changed'] == 0 and s['failures'] == 0 for s in fleetlib.stats(noop).values())
        m = bench(fleet, 'task', ['service', 'command'])
        m.update(bench(fleet, 'facts', ['facts', 'command1']))
    finally:
        fleet.stop()
    rows = [
        ('no-change brenk.brenk.service task, 3 hosts', m['service'], 'command: brenk i web', m['command']),
        ('service_facts, %d services on one host' % count, m['facts'], 'command: brenk i web', m['command1']),
    ]
    table = ['| scenario | median | other | other median | ratio |', '|---|---|---|---|---|']
    for scenario, a, other, b in rows:
        table.append('| %s | %.0f ms | %s | %.0f ms | %.2f |' % (scenario, a * 1e3, other, b * 1e3, a / b))
    print('\n'.join(table))
    with open(os.path.join(out, 'fleet.md'), 'w') as f:
        f.write('\n'.join(table) + '\n')


if __name__ == '__main__':
    main()
