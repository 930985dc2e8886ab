#!/usr/bin/env python3
"""Tests of tools/build-package, on the host: build_package_test.py BUILD WORK.

The package it builds holds the kit's actions as they must be; the check of
its tables finds each fault that wixl makes without a word (a row dropped, a
rollback built as an immediate action, an action out of its place); and
what it refuses leaves no package behind."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE, 'tools', 'build-package')
loader = importlib.machinery.SourceFileLoader('build_package', SCRIPT)
spec = importlib.util.spec_from_loader('build_package', loader)
builder = importlib.util.module_from_spec(spec)
loader.exec_module(builder)

build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
inputs = ['--kit', os.path.join(build, 'setup', 'vxsetup_test', 'vxsetup.exe'), '--application',
          os.path.join(build, 'packaging', 'exampleapp.exe')]
failures = []


def package(name, *arguments):
    out = os.path.join(work, name + '.msi')
    done = subprocess.run([SCRIPT] + inputs + ['--out', out] + list(arguments), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout, out


status, text, good = package('good', '--drivers', 'vxaid02', 'vxenv01', '--failing-step')
if status != 0:
    sys.exit('the package was not built: %s' % text)
order = [('InstallInitialize', 'VxKitDetach'), ('VxKitDetach', 'RemoveFiles'), ('InstallFiles', 'VxKitRollback'),
         ('VxKitRollback', 'VxKitInstall'), ('VxKitInstall', 'InstallFinalize'),
         ('InstallFinalize', 'RemoveExistingProducts')]
rows = builder.table(good, 'CustomAction')
wanted = {'VxKitInstall': (3090, 'VxKitFile',
                           'install --app [ProductCode] --file "[#ApplicationFile]" vxaid02 vxenv01'),
          'VxKitRollback': (3394, 'VxKitBinary', 'detach --app [ProductCode]'),
          'VxKitDetach': (3154, 'VxKitFile', 'detach --app [ProductCode]'),
          'VxFailingStep': (3090, 'VxKitFile', 'install --app [ProductCode] --file exampleapp.exe')}
for name, (kind, source, target) in wanted.items():
    row = rows.get(name, {})
    if (row.get('Type'), row.get('Source'), row.get('Target')) != (str(kind), source, target):
        failures.append('%s is %r' % (name, row))
sequence = builder.table(good, 'InstallExecuteSequence')
for first, second in order:
    if not int(sequence[first]['Sequence']) < int(sequence[second]['Sequence']):
        failures.append('%s does not come before %s' % (first, second))

# Each fault made in a copy of the good package, and what the check must say.
checked = {name: (kind, source, target, sequence[name]['Condition']) for name, (kind, source, target) in
           wanted.items()}
faults = [
    ('a dropped row', "DELETE FROM CustomAction WHERE Action='VxKitInstall'", 'no CustomAction row VxKitInstall'),
    ('an immediate rollback', "UPDATE CustomAction SET Type=2130, Source='VxKitFile' WHERE Action='VxKitRollback'",
     'CustomAction VxKitRollback is 2130 VxKitFile'),
    ('after InstallFinalize', "UPDATE InstallExecuteSequence SET Sequence=6601 WHERE Action='VxKitInstall'",
     'VxKitInstall (6601) does not come before InstallFinalize (6600)'),
    ('the old product first', "UPDATE InstallExecuteSequence SET Sequence=1401 WHERE Action='RemoveExistingProducts'",
     'InstallFinalize (6600) does not come before RemoveExistingProducts (1401)'),
    ('another condition', "UPDATE InstallExecuteSequence SET Condition='REMOVE' WHERE Action='VxKitDetach'",
     'VxKitDetach runs on "REMOVE", not "REMOVE="ALL""'),
    ('no binary', "DELETE FROM Binary WHERE Name='VxKitBinary'", 'no Binary row VxKitBinary'),
]
for number, (what, query, said) in enumerate(faults):
    folder = os.path.join(work, 'fault-%d' % number)
    os.makedirs(folder)
    broken = os.path.join(folder, 'package.msi')
    shutil.copyfile(good, broken)
    subprocess.run(['msibuild', broken, '-q', query], check=True)
    problems = builder.check(broken, checked, order + [('VxKitInstall', 'VxFailingStep'),
                                                       ('VxFailingStep', 'InstallFinalize')])
    if not any(problem.startswith(said) for problem in problems):
        failures.append('%s: the check said %s' % (what, problems))

# Refused: a message, status 1 and no package.
for what, arguments in [('a GUID in small letters', ['--product-code', '{6c1f4d2a-3b7e-4e55-9a0b-2d8f61c3a417}']),
                        ('a version of two parts', ['--version', '1.0']),
                        ('a build number too high', ['--version', '1.0.65536']),
                        ('a driver name that breaks the command line', ['--drivers', 'vxaid02 "x']),
                        ('no application', ['--application', os.path.join(work, 'none.exe')])]:
    status, text, out = package('refused', *arguments)
    if status != 1 or not text.startswith('build-package: ') or os.path.exists(out):
        failures.append('%s: status %d, package %s, said %s' % (what, status, os.path.exists(out), text.strip()))
leftovers = [name for name in os.listdir(work) if name.startswith('.build-package-')]
if leftovers:
    failures.append('staging folders left: %s' % leftovers)

for failure in failures:
    print('FAIL: ' + failure)
print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
