"""Runs ansible-test sanity on the collection offline, with Debian's Python packages.

ansible-test gives each sanity test a virtual environment of its own and fills it from
PyPI, which this machine cannot reach. Here every test runs with the system's Python
instead, which Debian's packages provide with what the tests import (voluptuous, yaml,
jinja2, pylint, pycodestyle, yamllint). Usage: python3 sanity.py SANITY-ARGS...
"""
import sys

from ansible_test._internal.commands import sanity


def system_python(args, python, name, coverage=False, minimize=False):
    return python


def system_yaml(python):
    import yaml
    return hasattr(yaml, 'CSafeLoader')


sanity.create_sanity_virtualenv = system_python
sanity.check_sanity_virtualenv_yaml = system_yaml

from ansible_test._internal import main  # noqa: E402

sys.argv = ['ansible-test', 'sanity'] + sys.argv[1:]
main()
