# brenk is run with its arguments as given: a real AnsibleModule's run_command, with
# /bin/echo in brenk's place, so that what reaches the program is what it prints.
from __future__ import absolute_import, division, print_function

import json
import os
import sys

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'plugins', 'module_utils'))
import brenk  # noqa: E402


@pytest.fixture
def module(monkeypatch):
    monkeypatch.setattr(basic, '_ANSIBLE_ARGS', to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': {}})))
    monkeypatch.setenv('SVC', 'db')
    return basic.AnsibleModule(argument_spec={})


@pytest.mark.parametrize('arg', ['$SVC', '${SVC}', '~', '~root/x', '$HOME'])
def test_arguments_reach_brenk_literally(module, arg):
    rc, out, unused = brenk.run(module, '/bin/echo', ['e', arg])
    assert (0, 'e %s\n' % arg) == (rc, out)
