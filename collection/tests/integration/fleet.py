# The test fleet: hosts that are private sandboxes on this machine, each with its own sshd
# on 127.0.0.1, reached by Ansible's default ssh connection; and the runs of plays on it.
from __future__ import absolute_import, division, print_function

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.dirname(os.path.dirname(HERE))
PYTHON = '/usr/bin/python3'

CONFIG = '''[defaults]
inventory = {tmp}/inventory
collections_path = {tmp}/collections
local_tmp = {tmp}/local
remote_tmp = /run/ansible-tmp
interpreter_python = /usr/bin/python3
host_key_checking = False
forks = 10
stdout_callback = json
retry_files_enabled = False

[ssh_connection]
pipelining = True
ssh_args = -o ControlMaster=auto -o ControlPersist=60s -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o IdentitiesOnly=yes -o LogLevel=ERROR
control_path_dir = {tmp}/cp
'''


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for_ssh(port, proc, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError('host on port %d ended with status %s' % (port, proc.returncode))
        try:
            with socket.create_connection(('127.0.0.1', port), timeout=1) as s:
                if s.recv(4).startswith(b'SSH-'):
                    return
        except OSError:
            pass
        time.sleep(0.05)
    raise RuntimeError('no sshd on port %d after %d s' % (port, seconds))


def json_of(p, what):
    """The json callback's output of a finished ansible run."""
    try:
        return json.loads(p.stdout)
    except ValueError:
        raise AssertionError('%s gave no json (status %d): %s %s' % (what, p.returncode, p.stdout, p.stderr))


class Fleet:
    """Hosts named host1..hostN, the collection built and installed for them, and an
    ansible.cfg in a scratch directory. stop() ends every host by its PID."""

    def __init__(self, count, brenk, tmp=None, metrics=None):
        self.brenk = brenk
        self.metrics = metrics
        self.tmp = tmp or tempfile.mkdtemp(prefix='brenk-fleet-')
        self.hosts = {}  # name: (port, Popen)
        self.scratch = []
        keys = os.path.join(self.tmp, 'keys')
        os.makedirs(keys)
        for d in ('local', 'cp', 'home', 'collections'):
            os.makedirs(os.path.join(self.tmp, d))
        self.key = os.path.join(keys, 'root_key')
        subprocess.run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', self.key], check=True)
        subprocess.run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', os.path.join(keys, 'host_key')], check=True)
        shutil.copy(self.key + '.pub', os.path.join(keys, 'authorized_keys'))
        try:
            for i in range(1, count + 1):
                self._start('host%d' % i, keys)
            for port, proc in self.hosts.values():
                wait_for_ssh(port, proc)
            self._configure()
            self._install_collection()
        except BaseException:
            self.stop()
            raise

    def _start(self, name, keys):
        port = free_port()
        scratch = tempfile.mkdtemp(prefix='brenk-host-')
        self.scratch.append(scratch)
        log = open(os.path.join(self.tmp, name + '.log'), 'wb')
        # The host dies with its unshare process (--kill-child), and that with us, were we
        # killed before stop() (--pdeathsig).
        proc = subprocess.Popen(['setpriv', '--pdeathsig', 'KILL',
                                 'unshare', '--mount', '--pid', '--fork', '--kill-child', '--mount-proc',
                                 'sh', os.path.join(HERE, 'host.sh'), scratch, str(port), keys, self.brenk]
                                + ([self.metrics] if self.metrics else []),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.hosts[name] = (port, proc)

    def _configure(self):
        with open(os.path.join(self.tmp, 'ansible.cfg'), 'w') as f:
            f.write(CONFIG.format(tmp=self.tmp))
        with open(os.path.join(self.tmp, 'inventory'), 'w') as f:
            f.write('[fleet]\n')
            for name, (port, unused) in sorted(self.hosts.items()):
                f.write('%s ansible_host=127.0.0.1 ansible_port=%d ansible_user=root ansible_ssh_private_key_file=%s\n'
                        % (name, port, self.key))

    def env(self):
        env = dict(os.environ)
        env.update(HOME=os.path.join(self.tmp, 'home'), ANSIBLE_CONFIG=os.path.join(self.tmp, 'ansible.cfg'),
                   ANSIBLE_NOCOLOR='1', LC_ALL='C.UTF-8')
        return env

    def _install_collection(self):
        build = os.path.join(self.tmp, 'build')
        subprocess.run(['ansible-galaxy', 'collection', 'build', '--output-path', build, COLLECTION],
                       check=True, env=self.env(), stdout=subprocess.DEVNULL)
        tarball = [os.path.join(build, f) for f in os.listdir(build) if f.endswith('.tar.gz')][0]
        subprocess.run(['ansible-galaxy', 'collection', 'install', '-p', os.path.join(self.tmp, 'collections'), tarball],
                       check=True, env=self.env(), stdout=subprocess.DEVNULL)

    def play(self, playbook, *args):
        """Runs a playbook of this directory; returns its json callback's output."""
        p = subprocess.run(['ansible-playbook', os.path.join(HERE, playbook)] + list(args), stdin=subprocess.DEVNULL,
                           env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        return json_of(p, playbook)

    def adhoc(self, host, module, args, *options):
        """Runs one module on host, as ansible does from the command line, with more
        options for ansible (--check, --diff) when given; returns the host's result."""
        env = self.env()
        env['ANSIBLE_LOAD_CALLBACK_PLUGINS'] = '1'
        p = subprocess.run(['ansible', host, '-m', module, '-a', args] + list(options), stdin=subprocess.DEVNULL, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        return json_of(p, module)['plays'][0]['tasks'][0]['hosts'][host]

    def ssh(self, host, command):
        """Runs a shell command on host; returns its standard output. Its standard input
        is the null device: ssh makes the input it is given non-blocking, and ansible, run
        by another test on the same inherited input, then refuses to start."""
        port = self.hosts[host][0]
        p = subprocess.run(['ssh', '-n', '-q', '-i', self.key, '-p', str(port), '-o', 'UserKnownHostsFile=/dev/null',
                            '-o', 'StrictHostKeyChecking=no', '-o', 'IdentitiesOnly=yes', '-o', 'BatchMode=yes',
                            'root@127.0.0.1', command], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env(), check=False)
        return p.stdout.decode('utf-8', 'replace')

    def stop(self):
        for name, (port, proc) in self.hosts.items():
            if proc.poll() is None:
                proc.send_signal(signal.SIGKILL)
            proc.wait()
        for d in self.scratch:
            shutil.rmtree(d, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)


def stats(result):
    """{host: {'ok': n, 'changed': n, 'failures': n, ...}} of a json callback run."""
    return result['stats']


def task_results(result, task_name):
    """{host: result} of the task named task_name (within a role too, where its name is
    "ROLE : task_name"), from the last play that has it."""
    found = {}
    for play in result['plays']:
        for task in play['tasks']:
            name = task['task']['name']
            if name == task_name or name.endswith(' : ' + task_name):
                found = task['hosts']
    return found
