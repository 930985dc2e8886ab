#!/usr/bin/env python3
"""The installer's side on simulated machines: the example application's
Windows Installer packages (packaging/, built by tools/build-package),
installed, upgraded and removed by Wine's own msiexec, whose custom actions
run the kit (vxsetup.exe); the machine restarts so that the remover's
service runs as it would on Windows.

After every step and every restart the machine's whole state (the machine
tool's dump), the application's folder, the installed remover's query and
the kit's status are compared with what must be there. The machines are
made and restarted as those of scenarios.py (README.md in this folder).
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios as machines  # noqa: E402  (the machines, states and restarts)

from scenarios import DRIVERS, REMOVER, REMOVER_FILE, Failure, State, driver_file, pending_line, windows  # noqa: E402

MSIEXEC = machines.SYSTEM32 + '\\msiexec.exe'
PROGRAM_FILES = 'C:\\Program Files\\'
# Wine's driver host loads a driver only from a path below \SystemRoot; the
# kit registers the catalogue's relative "system32\drivers\NAME.sys", which
# fails with 1114. Windows loads it at the restart (boot start); here the
# kit's drivers are never loaded, so the remover removes them at once instead
# of leaving their files for the next restart.
RELATIVE_IMAGE = 'image=system32\\drivers\\%s.sys'
SYSTEMROOT_IMAGE = 'image=\\SystemRoot\\system32\\drivers\\%s.sys'
# msiexec's answers (the whole 32-bit exit code, as the machine tool reads
# it). An install that a custom action fails ends with 1603 on Windows; Wine's
# msiexec answers 1627 (a function failed) for the same.
SUCCESS = 0
INSTALL_FAILED = (1603, 1627)


class Product:
    """A package of the example application: the product it installs (its
    ProductCode names its records), its family (UpgradeCode), version and
    folder, the drivers it asks the kit for (none: all five) and whether a
    step after the kit's install fails."""

    def __init__(self, name, code, family, version='1.0.0', folder='Example Application', drivers=(),
                 failing_step=False):
        self.name = name
        self.code = code
        self.family = family
        self.version = version
        self.folder = folder
        self.drivers = list(drivers)
        self.failing_step = failing_step

    def needs(self):
        return self.drivers or DRIVERS

    def application(self):
        return PROGRAM_FILES + self.folder + '\\exampleapp.exe'

    def record(self, driver):
        # The dump lists the values in Wine's order (by name) and quotes a
        # text with blanks.
        return 'record %s\\%s File=sz:"%s" Mode=dword:0' % (driver, self.code, self.application())


# The families (UpgradeCodes): the products of one family replace each other.
FIRST = '{8A4B2C61-0D3E-4F7A-9B15-C2E6D7F80391}'
SECOND = '{3F2E1D0C-B9A8-4765-8432-10FEDCBA9876}'
THIRD = '{6E5D4C3B-2A19-4807-B6F5-E4D3C2B1A090}'
FOURTH = '{71829304-A5B6-4C7D-8E9F-0A1B2C3D4E5F}'
FIFTH = '{C3D4E5F6-0718-4293-A4B5-C6D7E8F90A1B}'
PRODUCTS = {p.name: p for p in [
    Product('first', '{D1C5A8E2-7B34-4F09-A6E1-5C3B9D2F7A10}', FIRST),
    Product('first-v2', '{E7F3B1A4-2C58-4D6E-9F02-B8A1C4D7E523}', FIRST, version='2.0.0'),
    Product('shared-a', '{5B9E2F71-C4D3-4A86-8E1F-0A2B3C4D5E6F}', FIFTH, drivers=['vxaid02', 'vxenv01', 'vxvol02']),
    Product('shared-b', '{9C0D1E2F-3A4B-4C5D-8E6F-7A8B9C0D1E2F}', SECOND, folder='Second Application',
            drivers=['vxaid02', 'vxlnk03']),
    Product('failing', '{A0B1C2D3-E4F5-4617-8899-AABBCCDDEEFF}', THIRD, failing_step=True),
    Product('environment', '{2D3E4F50-6172-4839-A4B5-C6D7E8F9A0B1}', FIFTH, folder='Environment Application',
            drivers=['vxenv01']),
    # The kit refuses a driver it does not know before it changes anything.
    Product('unknown-driver', '{B1C2D3E4-F5A6-4B7C-9D8E-F0A1B2C3D4E5}', FOURTH, drivers=['vxaid02', 'vxnone09']),
]}
# The records as the remover's event names them: each product's names its
# installed application, which exists while the product is installed.
for _product in PRODUCTS.values():
    machines.RECORDS[_product.code] = ('Mode=dword:0 File=sz:' + _product.application(), True,
                                       'from %s (the file exists)' % _product.application())


class Machine(machines.Machine):
    """A machine on which packages are installed and removed."""

    # The commands run again when they end with 1 before printing anything
    # (Wine under load, scenarios.py): arm-guard only writes the guard's
    # entry anew, which is as safe to repeat.
    READING = machines.Machine.READING + ('arm-guard',)

    def __init__(self, runner, name):
        super().__init__(runner, name)
        self.steps = 0

    def msiexec(self, *arguments):
        """msiexec with a log of its own; its whole exit code and how long it
        took.

        Wine runs every custom action as the one user of the prefix, with
        every right; on Windows the kit's actions (not impersonated) run as
        LocalSystem, and an impersonated one would run as the installing
        user and be refused the writes below HKLM. The kit is a 64-bit
        program; Wine here runs no 32-bit program at all, where Windows
        would run a 32-bit kit under WOW64, with the registry and the system
        folder redirected."""
        self.steps += 1
        log = windows(os.path.join(self.folder, 'msiexec-%d.log' % self.steps))
        # Under load Wine now and then fails to make the new process at all
        # (1359, as for the remover's query in scenarios.py): msiexec never
        # ran, and is started again.
        for attempt in range(3):
            started = time.monotonic()
            text = self.command(['wine', self.runner.tool, 'query', MSIEXEC, '/qn'] + list(arguments) +
                                ['/l*v', log], timeout=300)
            seconds = time.monotonic() - started
            if 'not started: error 1359' not in text or attempt == 2:
                break
            self.runner.silent.append('%s: msiexec (not started: 1359)' % self.name)
        match = re.search(r'exit code (0x[0-9A-F]{8})', text)
        if not match:
            raise Failure('%s: msiexec %s did not start: %s' % (self.name, ' '.join(arguments), text.strip()))
        return int(match.group(1), 16), seconds

    def install(self, product, wanted=(SUCCESS,)):
        return self.expect_msiexec(wanted, 'install of ' + product.name, '/i', windows(self.runner.package(product)))

    def uninstall(self, product, wanted=(SUCCESS,)):
        return self.expect_msiexec(wanted, 'uninstall of ' + product.name, '/x', product.code)

    def expect_msiexec(self, wanted, what, *arguments):
        code, seconds = self.msiexec(*arguments)
        if code not in wanted:
            raise Failure('%s: the %s answered %d, expected %s (log: %s)' % (
                self.name, what, code, wanted, os.path.join(self.folder, 'msiexec-%d.log' % self.steps)))
        self.runner.timing(what.split(' ')[0] + ('' if code == SUCCESS else ' that failed'), seconds)
        return seconds

    def set_up(self, plan):
        """Parts that earlier installers left, made by the machine tool
        (MachineSetup.cpp) in the running machine."""
        path = os.path.join(self.folder, 'plan.txt')
        with open(path, 'w') as file:
            file.write(plan)
        self.tool('setup', windows(path))

    def running(self, image):
        """Whether a process of this machine runs the image (a file name),
        seen from the host: Wine's processes carry the prefix in their
        environment and the Windows path in their command line."""
        for pid in os.listdir('/proc'):
            try:
                with open('/proc/%s/cmdline' % pid, 'rb') as file:
                    words = file.read().split(b'\0')
                with open('/proc/%s/environ' % pid, 'rb') as file:
                    environment = file.read().split(b'\0')
            except (OSError, ValueError):
                continue
            if (('WINEPREFIX=' + self.prefix).encode() in environment and
                    any(word.lower().endswith(b'\\' + image.encode()) for word in words)):
                return True
        return False

    def folder_files(self, product):
        """The files of the product's folder in Program Files, seen from the
        host."""
        folder = os.path.join(self.prefix, 'drive_c', 'Program Files', product.folder)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def kit_status(self):
        """The kit's account of the machine (the build's kit: status reads
        the machine and changes nothing)."""
        for attempt in range(3):
            try:
                text = self.command(['wine', self.runner.kit, 'status', '--json'])
                break
            except Failure as failure:
                # A silent end with 1 is Wine's (see READING); the kit says
                # why whenever it fails.
                if not str(failure).endswith('ended with 1:\n') or attempt == 2:
                    raise
                self.runner.silent.append('%s: status --json' % self.name)
        try:
            return json.loads(text)
        except ValueError as error:
            raise Failure('%s: status --json is no JSON (%s):\n%s' % (self.name, error, text))


class Expected:
    """What the machine must hold, worked out from the reference machine
    (the parts as the applications' installers register them, made by the
    machine tool) and the products installed; and how a restart and the
    remover's run change it."""

    def __init__(self, reference):
        self.reference = reference

    def installed(self, products):
        """The drivers that the products need, each with the records of the
        products that need it, and the remover; registered as the catalogue
        says (the relative image path), and not loaded."""
        state = State()
        needed = [name for name in DRIVERS if any(name in p.needs() for p in products)]
        for line in self.reference.lines():
            kind, key = line.split(' ')[:2]
            # The part's owner: a service's name, a source's (LOG\NAME), a
            # file's (PATH\NAME.sys).
            owner = key.split('\\')[-1].split('.')[0]
            if owner in DRIVERS and owner not in needed:
                continue
            if kind == 'service' and owner in DRIVERS:
                line = line.replace(SYSTEMROOT_IMAGE % owner, RELATIVE_IMAGE % owner)
            state.put(line)
        for name in needed:
            state.put('lifetime %s Auto=dword:1' % name)
            for product in products:
                if name in product.needs():
                    state.put(product.record(name))
        return state

    @staticmethod
    def without_records(state, product):
        expected = state.copy()
        for name in DRIVERS:
            expected.drop('record', name + '\\' + product.code)
        return expected

    @staticmethod
    def after_run(state):
        """The remover's run after a restart on the kit's machine: no driver
        is loaded (see RELATIVE_IMAGE), so each driver without a live record
        goes at once; where none is left in use the remover removes itself.
        Every record here names an installed application's file."""
        expected = state.copy()
        used = False
        for name in DRIVERS:
            if not expected.has('service', name):
                continue
            if expected.records(name):
                used = True
                continue
            machines.driver_removed(expected, name)
        if not used and expected.has('service', REMOVER):
            machines.remover_removed(expected)
        return expected


def expect(machine, expected, when):
    state = machine.dump()
    machines.expect(machine, expected, state, when)
    return state


def expect_folder(machine, product, present, when):
    files = machine.folder_files(product)
    wanted = ['exampleapp.exe', 'vxsetup.exe'] if present else []
    if files != wanted:
        raise Failure('%s, %s: the folder of %s holds %s, expected %s' % (machine.name, when, product.name, files,
                                                                          wanted))


def expect_remover_image(machine, when):
    """The remover the kit installed is this build's vxclean01.exe."""
    installed = os.path.join(machine.prefix, 'drive_c', 'windows', 'system32', 'vxclean01.exe')
    with open(installed, 'rb') as file, open(os.path.join(machine.runner.build, 'vxclean01.exe'), 'rb') as built:
        if file.read() != built.read():
            raise Failure('%s, %s: the installed vxclean01.exe is not the build\'s' % (machine.name, when))


# The version resource of the drivers the test kit carries (tests/setup).
PAYLOAD_VERSION = '1.2.0.0'


def expect_status(machine, state, when, remover_stays):
    """The kit's status against the machine as the dump shows it: each
    driver's entry, whether it is loaded, its file (and the payload's
    version), event source, records and what the next start does with it;
    the remover's entry, file and what it will do; the restart's operations
    on their files."""
    status = machine.kit_status()
    problems = []

    def compare(what, said, machine_has):
        if said != machine_has:
            problems.append('%s: the kit says %r, the machine %r' % (what, said, machine_has))

    drivers = {driver.get('name'): driver for driver in status.get('drivers', [])}
    compare('drivers', sorted(drivers), sorted(DRIVERS))
    for name in DRIVERS:
        driver = drivers.get(name, {})
        service = driver.get('service')
        compare(name + ' service', service is not None, state.has('service', name))
        if service is not None:
            compare(name + ' image path', service.get('imagePath'), state.service(name, 'image'))
        compare(name + ' loaded', driver.get('loaded'), state.has('device', machines.usage_device(name)))
        present = state.has('file', driver_file(name))
        compare(name + ' file', (driver.get('file') or {}).get('present'), present)
        if present:
            compare(name + ' file version', driver['file'].get('version'), PAYLOAD_VERSION)
        compare(name + ' event source', driver.get('eventSource'), state.has('source', 'System\\' + name))
        records = driver.get('records', [])
        compare(name + ' records', sorted(r.get('name') for r in records), state.records(name))
        for record in records:
            line = state.get('record', name + '\\' + str(record.get('name'))) or ''
            compare('%s record %s' % (name, record.get('name')), (record.get('kind'), record.get('file'),
                                                                  record.get('live')),
                    ('file', line.split('File=sz:"', 1)[-1].split('"')[0], True))
        if state.has('service', name):
            compare(name + ' next start', driver.get('nextStart'), 'kept' if records else 'removed')
    remover = status.get('remover', {})
    compare('remover service', remover.get('service') is not None, state.has('service', REMOVER))
    compare('remover file', (remover.get('file') or {}).get('present'), state.has('file', REMOVER_FILE))
    compare('remover event source', remover.get('eventSource'), state.has('source', 'Application\\' + REMOVER))
    compare('remover next start', remover.get('nextStart'),
            'stays' if remover_stays else 'removes the drivers left and itself')
    said = sorted('pending %s -> %s' % (o.get('source'), '""' if o.get('target') == '(deleted)' else o.get('target'))
                  for o in status.get('restartOperations', []))
    compare('restart operations', said, sorted(line for line in state.keys('pending') if '\\vx' in line))
    if problems:
        raise Failure('%s, %s: the kit\'s status differs from the machine:\n  %s\n%s' % (
            machine.name, when, '\n  '.join(problems), json.dumps(status, indent=1)))
    return status


def restart(machine, expected, when):
    """A restart with the remover's run; the run's event is compared with
    what it changed, as in scenarios.py."""
    start = machines.booted(expected, [])
    wanted = Expected.after_run(start) if start.has('service', REMOVER) else start
    state = machine.run()
    machines.expect(machine, wanted, state, when)
    machines.expect_event(machine, machines.expected_event(start, state) if start.has('service', REMOVER) else None,
                          when)
    return state


# The scenarios: each takes its machine, fresh (nothing of the drivers on
# it), and the expected states, and answers a summary.

def one_application(machine, expected):
    product = PRODUCTS['first']
    installed = expected.installed([product])
    machine.install(product)
    state = expect(machine, installed, 'after the install')
    expect_folder(machine, product, True, 'after the install')
    expect_remover_image(machine, 'after the install')
    machines.expect_query(machine, 1, 'after the install')
    expect_status(machine, state, 'after the install', True)
    machine.uninstall(product)
    uninstalled = Expected.without_records(installed, product)
    state = expect(machine, uninstalled, 'after the uninstall')
    expect_folder(machine, product, False, 'after the uninstall')
    machines.expect_query(machine, 0, 'after the uninstall')
    expect_status(machine, state, 'after the uninstall', False)
    state = restart(machine, uninstalled, 'after the first restart')
    if state.keys('service') or not state.has('file', REMOVER_FILE):
        raise Failure('%s: after the first restart: %s' % (machine.name, state.lines()))
    state = restart(machine, state, 'after the second restart')
    if state.lines():
        raise Failure('%s: the second restart left %s' % (machine.name, state.lines()))
    return 'install, uninstall, 2 restarts: the machine as it was'


def two_applications(machine, expected):
    first, second = PRODUCTS['shared-a'], PRODUCTS['shared-b']
    machine.install(first)
    machine.install(second)
    both = expected.installed([first, second])
    state = expect(machine, both, 'after both installs')
    expect_status(machine, state, 'after both installs', True)
    machine.uninstall(first)
    left = Expected.without_records(both, first)
    state = expect(machine, left, 'after the first one\'s uninstall')
    machines.expect_query(machine, 1, 'after the first one\'s uninstall')
    state = restart(machine, left, 'after the restart')
    # The shared vxaid02 stays with the second one's record; vxenv01 and
    # vxvol02, which only the first one needed, go.
    if state.records('vxaid02') != [second.code] or state.has('service', 'vxenv01'):
        raise Failure('%s: after the restart: %s' % (machine.name, state.lines()))
    expect_folder(machine, second, True, 'after the restart')
    machine.uninstall(second)
    state = restart(machine, Expected.without_records(state, second), 'after the second one\'s uninstall and a restart')
    return 'the shared driver kept for the second application, the others removed; all gone after its uninstall'


def reinstall_before_restart(machine, expected):
    """The remover has removed everything and left its executable for the
    next restart; the application is installed again before that restart."""
    product = PRODUCTS['first']
    machine.install(product)
    machine.uninstall(product)
    state = restart(machine, Expected.without_records(expected.installed([product]), product),
                    'after the removal')
    if not state.has('pending', pending_line(REMOVER_FILE)):
        raise Failure('%s: the remover left no deletion of its executable: %s' % (machine.name, state.lines()))
    machine.install(product)
    installed = expected.installed([product])
    state = machine.dump()
    for line in installed.lines():
        if line not in state.lines():
            raise Failure('%s: after the reinstall, missing: %s' % (machine.name, line))
    machines.expect_query(machine, 1, 'after the reinstall')
    # The restart carries out what waits for it; the remover starts, finds
    # the application's records and changes nothing.
    state = machine.run()
    machines.expect(machine, installed, state, 'after the restart that follows the reinstall')
    expect_remover_image(machine, 'after the restart that follows the reinstall')
    machines.expect_event(machine, None, 'after the restart that follows the reinstall')
    if machine.tool('status', REMOVER).split()[1:3] != ['stopped', 'exit=0']:
        raise Failure('%s: the remover did not run and stop with 0 after the restart' % machine.name)
    machines.expect_query(machine, 1, 'after the restart that follows the reinstall')
    return 'the remover\'s executable and the drivers survived the restart; the remover ran and kept them'


def reinstall_over_marked_driver(machine, expected):
    """A loaded vxenv01 that an earlier application installed (the machine
    tool registers it, with its device node, so that Wine keeps it loaded)
    has lost its last user: the remover deletes its entry, which stays marked
    for deletion until the restart, and leaves its file for the restart. An
    install that needs it before that restart is refused with "restart
    first" before the kit changes anything (the remover is not put back
    either), and the rollback's detach finds no record. After the restart the
    install goes through."""
    standin = machine.runner.build_windows + '\\tests\\standins\\driver\\'
    machine.set_up('remover %s\\vxclean01.exe\ndriver vxenv01 %svxenv01.sys\ndevnode vxenv01\n'
                   'auto vxenv01 dword:1\n' % (machine.runner.build_windows, standin))
    start = machines.booted(machine.dump(), ['vxenv01'])
    removed = start.copy()
    machines.driver_left_loaded(removed, 'vxenv01')
    machines.remover_removed(removed)
    state = machine.run()
    machines.expect(machine, removed, state, 'after the remover\'s run')
    product = PRODUCTS['environment']
    said = len(open(machine.log_path).read())
    machine.install(product, INSTALL_FAILED)
    if 'restart first' not in open(machine.log_path).read()[said:]:
        raise Failure('%s: the refused install did not say "restart first"' % machine.name)
    expect(machine, removed, 'after the install refused before the restart')
    expect_folder(machine, product, False, 'after the install refused before the restart')
    # Wine forgets a loaded driver's deletion mark across the restart and
    # keeps its entry, which the kit then updates; Windows deletes the entry
    # at the restart, and the kit makes it afresh.
    machine.run()
    machine.install(product)
    state = machine.dump()
    if state.get('record', 'vxenv01\\' + product.code) != product.record('vxenv01') or not state.has(
            'file', driver_file('vxenv01')):
        raise Failure('%s: after the install that follows the restart: %s' % (machine.name, state.lines()))
    machines.expect_query(machine, 1, 'after the install that follows the restart')
    expect_status(machine, state, 'after the install that follows the restart', True)
    return ('refused with "restart first" while the entry waited for deletion, nothing changed; installed '
            'after the restart')


def failing_install(machine, expected):
    """A step after the kit's install fails: the installer rolls back, the
    rollback detach deletes the record; the kit's drivers and remover stay
    for the remover to take. A package whose kit install names a driver the
    kit does not know fails before anything changes."""
    refused = PRODUCTS['unknown-driver']
    machine.install(refused, INSTALL_FAILED)
    state = expect(machine, State(), 'after the refused install')
    expect_folder(machine, refused, False, 'after the refused install')
    product = PRODUCTS['failing']
    machine.install(product, INSTALL_FAILED)
    # The drivers and the remover are there: the kit's install ran, and
    # recorded the product; the rollback detach deleted the records. (Left
    # as wixl builds it, the rollback is an immediate action that runs before
    # any file is there, and the records stay: seen.)
    left = Expected.without_records(expected.installed([product]), product)
    state = expect(machine, left, 'after the failed install')
    expect_folder(machine, product, False, 'after the failed install')
    machines.expect_query(machine, 0, 'after the failed install')
    expect_status(machine, state, 'after the failed install', False)
    restart(machine, left, 'after the restart')
    return 'refused: nothing changed; failed after the kit: rolled back, no record, the drivers gone at the restart'


def major_upgrade(machine, expected):
    old, new = PRODUCTS['first'], PRODUCTS['first-v2']
    machine.install(old)
    machine.install(new)
    installed = expected.installed([new])
    state = expect(machine, installed, 'after the upgrade')
    expect_folder(machine, new, True, 'after the upgrade')
    expect_status(machine, state, 'after the upgrade', True)
    state = restart(machine, installed, 'after the restart that follows the upgrade')
    machines.expect_query(machine, 1, 'after the restart that follows the upgrade')
    machine.uninstall(new)
    restart(machine, Expected.without_records(installed, new), 'after the uninstall')
    return 'the drivers kept through the upgrade and the restart, the old record gone, the new one kept'


def kit_and_remover(machine, expected):
    """The remover's service and the kit run at once: the remover waits for
    the management lock at the restart (the guard holds it), the kit's
    install waits too; once the lock goes, one of them runs after the
    other. Whichever comes first, the application ends installed."""
    product = PRODUCTS['first']
    machine.install(product)
    machine.uninstall(product)
    uninstalled = Expected.without_records(expected.installed([product]), product)
    machine.boot(mode='hold')
    result = {}

    def install():
        try:
            result['code'], result['seconds'] = machine.msiexec('/i', windows(machine.runner.package(product)))
        except Failure as failure:
            result['failure'] = failure

    installer = threading.Thread(target=install)
    installer.start()
    # The kit's process of the install action, seen from the host, then a
    # while more: both wait, nothing is recorded and nothing removed.
    deadline = time.monotonic() + 60
    while not machine.running('vxsetup.exe') and installer.is_alive() and time.monotonic() < deadline:
        time.sleep(0.1)
    if not machine.running('vxsetup.exe'):
        raise Failure('%s: the kit did not start, or ended while the lock was held: %r' % (machine.name, result))
    time.sleep(2)
    waiting = machines.booted(uninstalled, [])
    waiting.set_state(REMOVER, 'running')
    machines.expect(machine, waiting, machine.dump(), 'while the lock is held')
    if not machine.running('vxsetup.exe'):
        raise Failure('%s: the kit ended while the lock was held: %r' % (machine.name, result))
    machine.tool('release-lock')
    installer.join(300)
    machine.wait_remover()
    if 'failure' in result:
        raise result['failure']
    if installer.is_alive() or result.get('code') != SUCCESS:
        raise Failure('%s: the install during the remover\'s run answered %r' % (machine.name, result))
    installed = expected.installed([product])
    state = machine.settled()
    for line in installed.lines():
        if line not in state.lines() and not line.startswith('service ' + REMOVER):
            raise Failure('%s: after both ran, missing: %s\n%s' % (machine.name, line, '\n'.join(state.lines())))
    events = machine.events()
    first = 'the remover first' if events else 'the kit first'
    state = machine.run()
    machines.expect(machine, installed, state, 'after the restart')
    machines.expect_query(machine, 1, 'after the restart')
    return 'both waited for the lock; %s; the application installed after the restart' % first


SCENARIOS = [
    ('one-application', 'install, uninstall, the remover\'s two restarts', one_application),
    ('two-applications', 'two applications share a driver; the first one goes', two_applications),
    ('reinstall', 'the application installed again before the restart that follows a removal',
     reinstall_before_restart),
    ('marked-driver', 'an install that needs a driver whose entry waits for deletion at the restart',
     reinstall_over_marked_driver),
    ('failing-install', 'an install that fails rolls back and leaves no record', failing_install),
    ('major-upgrade', 'a new ProductCode of the same family replaces the old one', major_upgrade),
    ('kit-and-remover', 'the kit\'s install while the remover\'s service runs', kit_and_remover),
]


class Runner(machines.Runner):
    def __init__(self, build, work, jobs, keep=False):
        super().__init__(build, work, jobs, keep)
        self.kit = os.path.join(self.build, 'setup', 'vxsetup_test', 'vxsetup.exe')
        self.application = os.path.join(self.build, 'packaging', 'exampleapp.exe')
        self.packages = {}
        self.times = {}
        self.lock = threading.Lock()

    def package(self, product):
        return self.packages[product.name]

    def build_packages(self):
        folder = os.path.join(self.work, 'packages')

        def one(product):
            out = os.path.join(folder, product.name + '.msi')
            command = [os.path.join(machines.SOURCE, 'tools', 'build-package'), '--kit', self.kit, '--application',
                       self.application, '--out', out, '--product-code', product.code, '--upgrade-code',
                       product.family, '--version', product.version, '--name', product.folder]
            command += ['--drivers'] + product.drivers if product.drivers else []
            command += ['--failing-step'] if product.failing_step else []
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if done.returncode:
                raise Failure('tools/build-package for %s ended with %d:\n%s' % (product.name, done.returncode,
                                                                                done.stdout))
            return product.name, out

        with concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs) as pool:
            self.packages = dict(pool.map(one, PRODUCTS.values()))

    def reference(self, base):
        """The remover and the five drivers as the machine tool registers
        them (tests/scenarios/MachineSetup.cpp): the parts that the kit must
        make, but for the drivers' image path."""
        machine = Machine(self, 'reference')
        machine.copy_from(base)
        standin = self.build_windows + '\\tests\\standins\\driver\\'
        machine.set_up('remover %s\\vxclean01.exe\n' % self.build_windows +
                      ''.join('driver %s %s%s.sys\n' % (name, standin, name) for name in DRIVERS))
        try:
            return Expected(machine.dump())
        finally:
            machine.stop()
            if not self.keep:
                machine.remove()

    def timing(self, what, seconds):
        with self.lock:
            self.times.setdefault(what, []).append(seconds)

    def scenario(self, base, expected, name, run):
        started = time.monotonic()
        machine = Machine(self, name)
        machine.copy_from(base)
        machine.start()
        try:
            summary = run(machine, expected)
        finally:
            machine.stop()
        if not self.keep:
            machine.remove()
        return '%-18s %s (%.0f s)' % (name, summary, time.monotonic() - started)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', required=True, help='the build folder (vxsetup.exe, vxclean01.exe, the tool)')
    parser.add_argument('--work', help='where the packages and prefixes go (default: BUILD/package-scenarios)')
    parser.add_argument('--jobs', type=int, default=max(2, min(6, (os.cpu_count() or 2) // 2)),
                        help='machines at once')
    parser.add_argument('--only', nargs='*', help='run these scenarios only')
    parser.add_argument('--skip', nargs='*', default=[], help='leave these scenarios out')
    parser.add_argument('--list', action='store_true', help='list the scenarios')
    parser.add_argument('--keep', action='store_true', help='keep the prefixes and logs of machines that passed')
    arguments = parser.parse_args()
    if arguments.list:
        for name, text, _ in SCENARIOS:
            print('%-18s %s' % (name, text))
        return 0
    unknown = [name for name in (arguments.only or []) + arguments.skip if name not in [s[0] for s in SCENARIOS]]
    if unknown:
        print('no scenario %s (--list shows them)' % ', '.join(unknown))
        return 2
    runner = Runner(arguments.build, arguments.work or os.path.join(arguments.build, 'package-scenarios'),
                    arguments.jobs, arguments.keep)
    os.makedirs(runner.work, exist_ok=True)
    started = time.monotonic()
    failures = 0
    try:
        runner.build_packages()
        base = runner.base()
        expected = runner.reference(base)
    except Failure as failure:
        print('FAILED before the scenarios: %s' % failure)
        return 1
    print('packages built, reference machine read (%.0f s)' % (time.monotonic() - started), flush=True)
    chosen = [s for s in SCENARIOS if (not arguments.only or s[0] in arguments.only) and s[0] not in arguments.skip]

    def attempt(scenario):
        name, _, run = scenario
        try:
            return True, runner.scenario(base, expected, name, run)
        except Failure as failure:
            return False, '%-18s FAILED: %s\n  (log: %s)' % (name, failure, os.path.join(runner.work, name, 'log.txt'))

    with concurrent.futures.ThreadPoolExecutor(max_workers=runner.jobs) as pool:
        for passed, text in pool.map(attempt, chosen):
            print(text, flush=True)
            failures += not passed
    for what, seconds in sorted(runner.times.items()):
        print('msiexec %s: %d runs, %.1f to %.1f s, median %.1f s' % (
            what, len(seconds), min(seconds), max(seconds), sorted(seconds)[len(seconds) // 2]))
    return runner.finish(failures, started)


if __name__ == '__main__':
    sys.exit(main())
