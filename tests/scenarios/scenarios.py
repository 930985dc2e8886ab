#!/usr/bin/env python3
"""The machine scenarios: the whole program on Wine prefixes set up like
Windows machines on which applications installed the Corvane drivers and the
remover (README.md in this folder tells how to run them).

For each scenario the runner copies a prepared prefix, lets the machine tool
(vxmachine.exe) install the drivers, their usage records and the remover,
restarts the machine (wineserver -k, then the first program of the new
session, for which Wine runs wineboot --init) so that the service control
manager starts the remover by itself, waits until it reports stopped,
and compares the machine's whole state with the one the scenario expects; it
restarts again while files or service entries are left for a restart.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DRIVERS = ['vxlnk03', 'vxlnk04', 'vxvol02', 'vxaid02', 'vxenv01']
# The one driver of the five whose stop the remover sends; it leaves the
# others loaded until the next restart. On Wine the stop unloads it only when
# no "LegacyDriver" root device node names it: Wine's PnP manager binds a
# driver to such a node when it loads (it calls the driver's AddDevice), and
# a bound driver answers its stop with "running" and stays loaded.
STOPPABLE = 'vxenv01'
SYSTEM32 = 'C:\\windows\\system32'
REMOVER = 'vxclean01'
REMOVER_FILE = SYSTEM32 + '\\vxclean01.exe'
GUARD_LOG = 'drive_c/vxmachine-guard.log'
WINE_ENVIRONMENT = {'WINEDEBUG': '-all', 'WINEDLLOVERRIDES': 'mscoree,mshtml='}
# What glibc prints when Wine's loader process fails the check of its own exit.
LOADER_EXIT_FAULT = 'Inconsistency detected by ld.so: dl-fini.c'
# Wine's event log keeps no events: its RegisterEventSourceW and ReportEventW
# are stubs, and the only trace of an event is what ReportEventW prints on
# these channels, in the process that calls it (the remover, a service
# started by the session's first program, whose environment and output it
# inherits): a fixme line of advapi with the event's type and identifier,
# then a trace line of eventlog with its one string. Windows keeps the event
# in the "Application" log instead.
SESSION_DEBUG = '-all,trace+eventlog,warn+eventlog,fixme+advapi'


class Failure(Exception):
    pass


class Hang(Failure):
    """Wine's manager stopped starting the machine's drivers part way."""


class Unguarded(Failure):
    """The guard did not start at a boot, and the remover, which nothing
    held, ran and changed the machine: the boot cannot be repeated as a
    hang, the machine's run is made again from its start."""


def windows(path):
    """A path of the host as the programs under Wine see it (Z: is /)."""
    return 'Z:' + path.replace('/', '\\')


def driver_file(name):
    return SYSTEM32 + '\\drivers\\' + name + '.sys'


def usage_device(name):
    return '\\\\.\\' + name + 'i'


def pending_line(path):
    return 'pending \\??\\%s -> ""' % path


class State:
    """A machine's state as the machine tool's dump prints it: one fact a
    line, kept under its kind and its key (the second word; for a device node
    its service). Notes after "  # " are for people and are dropped."""

    def __init__(self, text=''):
        self.facts = {}
        for line in text.splitlines():
            self.put(line)

    def put(self, line):
        line = line.split('  # ')[0].rstrip()
        if not line or line.startswith('vxmachine:'):
            return
        words = line.split(' ')
        key = words[1] if len(words) > 1 else ''
        if words[0] == 'devnode':
            key = words[-1]
        elif words[0] == 'pending':
            key = line
        self.facts[(words[0], key)] = line

    def copy(self):
        other = State()
        other.facts = dict(self.facts)
        return other

    def lines(self):
        return sorted(self.facts.values())

    def has(self, kind, key):
        return (kind, key) in self.facts

    def get(self, kind, key):
        return self.facts.get((kind, key))

    def keys(self, kind):
        return sorted(key for k, key in self.facts if k == kind)

    def drop(self, kind, key):
        self.facts.pop((kind, key), None)

    def records(self, driver):
        return sorted(key.split('\\', 1)[1] for key in self.keys('record') if key.startswith(driver + '\\'))

    def service(self, name, word):
        """The value of word= in the service's line ("" for a flag that is
        there, None when it is not)."""
        for part in (self.get('service', name) or '').split(' ')[2:]:
            if part == word:
                return ''
            if part.startswith(word + '='):
                return part[len(word) + 1:]
        return None

    def set_state(self, name, state, marked=False):
        line = self.get('service', name)
        if line is None:
            raise Failure('the expected machine has no service %s' % name)
        self.put(re.sub(r' state=\S+( marked-for-deletion)?',
                        ' state=' + state + (' marked-for-deletion' if marked else ''), line))

    def left_for_restart(self):
        marked = [n for n in self.keys('service') if self.service(n, 'marked-for-deletion') is not None]
        return self.keys('pending') + marked


def difference(expected, actual):
    want, have = set(expected.lines()), set(actual.lines())
    return '\n'.join(['  missing:    ' + line for line in sorted(want - have)] +
                     ['  unexpected: ' + line for line in sorted(have - want)])


def unescape(text):
    """A string as Wine's debug output writes it (\\n, \\r, \\t, \\", \\\\ and
    \\xxxx for the other characters outside printable ASCII)."""
    return re.sub(r'\\(u?[0-9a-fA-F]{4}|.)', lambda m: {
        'n': '\n', 'r': '\r', 't': '\t'}.get(m.group(1), m.group(1) if len(m.group(1)) == 1 else
                                           chr(int(m.group(1)[-4:], 16))), text)


# The run's event. Information: one line per driver in the order the run
# handles them (the last of the catalogue first), each followed by the
# applications that keep it and the records the run deleted, then the
# remover's own line; warning: a run ended early.
INFORMATION, WARNING = 4, 2
EVENT_RUN, EVENT_ENDED_EARLY = 0x40000001, 0x80000002
RUN_HEADER = 'This run of the remover changed this machine. What it did with each driver, and why:'
ENDED_EARLY = 'This run of the remover ended early, while handling '
NEXT_TIME = ('What happens next: nothing more is done in this run; the remover runs again at the next system '
             'start and goes on from there.')
# How many records a driver's lines name, of those that keep it and of those
# deleted (main/RunAccount.h); the rest is counted on one line.
NAMED_USERS, NAMED_DELETED = 3, 8
STICK = ' from a removable or network volume'
NOT_AUTO = (': kept: no application uses it any more, but it was installed before any application asked for its '
            'removal ("Auto" is not 1), so it is not removed automatically.')
REMOVER_KEPT = REMOVER + ' (this remover): kept: a driver is still used; it runs again at the next system start.'
REMOVER_GONE = (REMOVER + ' (this remover): removed: no driver is used any more; its executable is deleted at the '
                'next restart.')


def part_left(state, name):
    """Anything of the driver still on the machine."""
    return any(state.has(kind, key) for kind, key in [
        ('service', name), ('service-key', name), ('file', driver_file(name)), ('source', 'System\\' + name),
        ('devnode', 'service=' + name)])


def ordered(names):
    """Record names in the order the registry lists them (letter case aside)."""
    return sorted(names, key=lambda name: name.lower())


def more_line(more, one, many):
    """The line that counts what a driver's lines leave unnamed."""
    return '  and %d more %s' % (more, one if more == 1 else many)


def record_reason(state, name, unique, kept):
    """Why the event says a record lives or went: from RECORDS by the
    record's name, or, for a record an installer wrote (named by its
    product), from its application's file as the dump shows it."""
    if unique in RECORDS:
        return RECORDS[unique][2]
    line = state.get('record', name + '\\' + unique) or ''
    # The dump quotes a path with blanks.
    file = re.search(r' File=sz:(?:"([^"]*)"|(\S*))', line)
    if ' Mode=dword:0' not in line or not file:
        raise KeyError('no reason known for the record %s of %s: %s' % (unique, name, line))
    path = file.group(1) if file.group(1) is not None else file.group(2)
    return ('from %s (the file exists)' if kept else 'its file %s no longer exists') % path


def record_lines(before, after, name):
    """The applications that keep the driver and the records the run
    deleted, as the event names them."""
    users, deleted = [], []
    for unique in ordered(before.records(name)):
        if after.has('record', name + '\\' + unique):
            users.append('  %s, %s' % (unique, record_reason(before, name, unique, True)))
        else:
            deleted.append('  record of %s deleted: %s' % (unique, record_reason(before, name, unique, False)))
    lines = users[:NAMED_USERS] + ([more_line(len(users) - NAMED_USERS, 'application', 'applications')]
                                   if len(users) > NAMED_USERS else [])
    lines += deleted[:NAMED_DELETED] + ([more_line(len(deleted) - NAMED_DELETED, 'record deleted', 'records deleted')]
                                        if len(deleted) > NAMED_DELETED else [])
    return users, deleted, lines


def event_lines(before, after, name):
    """A driver's lines of the event, read off the machine before and after
    the run; and whether the run changed anything of it."""
    if not part_left(before, name):
        return ['%s: not installed.' % name], False
    users, deleted, lines = record_lines(before, after, name)
    gone = not after.has('service', name) or after.service(name, 'marked-for-deletion') is not None
    if not gone:
        if users:
            head = '%s: kept: used by %d application%s:' % (name, len(users), '' if len(users) == 1 else 's')
        elif not before.has('lifetime', name):
            head = ('%s: kept: no application ever recorded its use (it has no "LifeTime" key), so it is not '
                    'removed automatically.' % name)
        else:
            head = name + NOT_AUTO
        return [head] + lines, bool(deleted)
    if before.has('service-key', name) or before.has('service', name):
        why = 'no application uses it any more'
    else:
        why = 'nothing recorded a use of it (its service entry was gone)'
    loaded, file_left = after.has('device', usage_device(name)), after.has('file', driver_file(name))
    waits = ('; it stays loaded until the next restart, and its file is deleted then' if loaded and file_left else
             '; it stays loaded until the next restart' if loaded else
             '; its file is deleted at the next restart' if file_left else '')
    return ['%s: removed: %s%s.' % (name, why, waits)] + lines, True


def expected_event(before, after):
    """The event of a run that went to its end, from the machine before and
    after it: None when the run changed nothing."""
    lines, changed = [], False
    for name in reversed(DRIVERS):
        driver_lines, driver_changed = event_lines(before, after, name)
        lines += driver_lines
        changed = changed or driver_changed
    if before.has('service', REMOVER):
        if not after.has('service', REMOVER) or after.service(REMOVER, 'marked-for-deletion') is not None:
            lines.append(REMOVER_GONE)
            changed = True
        else:
            lines.append(REMOVER_KEPT)
    if not changed:
        return None
    return (INFORMATION, EVENT_RUN, [RUN_HEADER] + lines)


def expect_event(machine, expected, when):
    """The one event of the run (or none), line by line."""
    events = machine.events()
    wanted = [expected] if expected else []

    def matches(event, want):
        # A wanted line is a text, or a pattern where the line names a place
        # in the program's source (a function's text and line).
        return event[:2] == want[:2] and len(event[2]) == len(want[2]) and all(
            line.fullmatch(actual) if hasattr(line, 'fullmatch') else line == actual
            for line, actual in zip(want[2], event[2]))

    if len(events) != len(wanted) or not all(matches(e, w) for e, w in zip(events, wanted)):
        raise Failure('%s, %s: the run wrote %r; expected %r' % (machine.name, when, events, wanted))


# What restarts and the remover do to a machine, as the scenarios expect it.

def booted(state, loaded):
    """The machine after a real restart: the files waiting for it are
    deleted; a service marked for deletion comes back unmarked (on Wine: the
    manager forgets the mark of a service that still ran; Windows deletes
    it at the restart); the kernel drivers named in loaded whose files exist
    run, the others not."""
    expected = state.copy()
    for key in expected.keys('pending'):
        expected.drop('file', key.split(' ')[1][len('\\??\\'):])
        expected.drop('pending', key)
    for name in expected.keys('service'):
        if expected.service(name, 'type') == '1':
            runs = name in loaded and expected.has('file', driver_file(name))
            expected.set_state(name, 'running' if runs else 'stopped')
            if name in DRIVERS:
                expected.drop('device', usage_device(name))
                if runs:
                    expected.put('device ' + usage_device(name))
        elif expected.service(name, 'marked-for-deletion') is not None:
            expected.set_state(name, expected.service(name, 'state'))
    return expected


def as_on_windows(state):
    """The machine as Windows would have it: without the service entries
    that Wine brought back at a restart because they were marked for
    deletion while their drivers ran (with their keys, whose "LifeTime"
    then holds nothing but "Auto"). Such an entry is one whose driver has
    lost its file, its event source and its device node, is not loaded and
    keeps no record."""
    windows = state.copy()
    for name in DRIVERS:
        if (windows.has('service', name) and not windows.has('file', driver_file(name)) and
                not windows.has('source', 'System\\' + name) and not windows.has('devnode', 'service=' + name) and
                not windows.has('device', usage_device(name)) and not windows.records(name)):
            windows.drop('service', name)
            windows.drop('lifetime', name)
    return windows


def driver_removed(expected, name):
    """Every part of the driver and its service key are gone."""
    for kind, key in [('service', name), ('service-key', name), ('device', usage_device(name)),
                      ('source', 'System\\' + name), ('devnode', 'service=' + name),
                      ('file', driver_file(name)), ('lifetime', name)]:
        expected.drop(kind, key)
    for unique in expected.records(name):
        expected.drop('record', name + '\\' + unique)
    expected.drop('pending', pending_line(driver_file(name)))


def driver_left_loaded(expected, name):
    """A loaded driver whose stop the remover does not send: its event
    source and device node are gone, its service is marked for deletion and
    still runs, its file waits for the next restart."""
    expected.drop('source', 'System\\' + name)
    expected.drop('devnode', 'service=' + name)
    expected.set_state(name, 'running', marked=True)
    expected.put(pending_line(driver_file(name)))


def remover_removed(expected):
    """The remover's event source and service are gone; its executable
    waits for the next restart."""
    expected.drop('source', 'Application\\' + REMOVER)
    expected.drop('service', REMOVER)
    expected.put(pending_line(REMOVER_FILE))


def after_run(state, scenario):
    """The machine after one complete run of the remover on state, from the
    scenario's table: the expired records are deleted; a driver no longer
    needed is removed, at once when it is not loaded or stops, else left for
    the restart; when no driver is needed the remover removes itself."""
    expected = state.copy()
    for name, driver in scenario.drivers.items():
        if not expected.has('service', name):
            continue
        for unique in expected.records(name):
            if not RECORDS[unique][1]:
                expected.drop('record', name + '\\' + unique)
        if driver.used:
            continue
        # Wine's device host keeps a driver bound to its node loaded and answers
        # its stop with "running"; on Windows the node is only a record and
        # the driver would stop and go at once.
        stops = name == STOPPABLE and not expected.has('devnode', 'service=' + name)
        if expected.has('device', usage_device(name)) and not stops:
            driver_left_loaded(expected, name)
        else:
            driver_removed(expected, name)
    if not scenario.used() and expected.has('service', REMOVER):
        remover_removed(expected)
    return expected


# The records of the scenarios, as installers (or a damaged registry) leave
# them, with whether each keeps its driver needed. A file-bound record names
# an application on a fixed disk; a time-bound one stands for an application
# on the removable drive R:, whose record keeps the time of its last attach.
APP = 'C:\\Apps\\Fixed\\app.exe'
APP_ON_STICK = 'R:\\Apps\\Stick\\app.exe'
GONE = 'C:\\Apps\\Gone\\app.exe'
NO_MODE = 'it has no "Mode" number'
NO_FILE = 'it has no "File" text naming the application\'s file'
NO_TIME = 'it has no valid "Time" (8 bytes) of its last use'
# Each with whether it keeps its driver, and what the run's event says of
# it: for a live record how it is used, for an expired one why it went.
RECORDS = {
    'file-exists': ('Mode=dword:0 File=sz:' + APP, True, 'from %s (the file exists)' % APP),
    'file-on-stick': ('Mode=dword:0 File=sz:' + APP_ON_STICK, True, 'from %s (the file exists)' % APP_ON_STICK),
    'file-vanished': ('Mode=dword:0 File=sz:' + GONE, False, 'its file %s no longer exists' % GONE),
    'time-29-days': ('Mode=dword:1 Time=age:29', True,
                     'last used 29 days ago' + STICK + ' (its record lasts 30 days from then)'),
    'time-in-future': ('Mode=dword:1 Time=age:-2', True, 'whose last use' + STICK +
                       ' lies in the future (its record lasts until 30 days after that)'),
    'time-31-days': ('Mode=dword:1 Time=age:31', False, 'last used 31 days ago' + STICK +
                     '; such a record lasts 30 days'),
    'no-mode': ('File=sz:' + APP, False, NO_MODE),
    'mode-2': ('Mode=dword:2 File=sz:' + APP, False,
               'its "Mode" is 2, neither 0 (an application\'s file) nor 1 (the time of its last use)'),
    'mode-as-text': ('Mode=sz:0 File=sz:' + APP, False, NO_MODE),
    'no-file': ('Mode=dword:0', False, NO_FILE),
    'file-as-expand': ('Mode=dword:0 File=expand:' + APP, False, NO_FILE),
    'no-time': ('Mode=dword:1', False, NO_TIME),
    'time-7-bytes': ('Mode=dword:1 Time=binary:00112233445566', False, NO_TIME),
    'time-9-bytes': ('Mode=dword:1 Time=binary:001122334455667788', False, NO_TIME),
    'time-as-dword': ('Mode=dword:1 Time=dword:5', False, NO_TIME),
    'empty-key': ('', False, NO_MODE),
}


class Driver:
    """A driver as the scenario installs it: "Auto" (None: no value), its
    records (names of RECORDS), whether it is still needed after the purge
    (written out, not worked out), whether it has its "LegacyDriver" root
    device node, and whether it is installed as a driver of the catalogue (a
    scenario may put a stand-in in its place)."""

    def __init__(self, records=(), auto='dword:1', used=False, devnode=True, install=True):
        self.records = list(records)
        self.auto = auto
        self.used = used
        self.devnode = devnode
        self.install = install


class Scenario:
    """A machine, the query's answers before the first run and after it,
    and how the scenario runs (check)."""

    def __init__(self, name, text, drivers, queries, check=None, extra=(), stop=()):
        self.name = name
        self.text = text
        self.drivers = drivers
        self.queries = queries
        self.check = check or check_runs
        self.extra = list(extra)
        self.stop = list(stop)

    def used(self):
        return any(driver.used for driver in self.drivers.values())

    def plan(self, build):
        standin = build + '\\tests\\standins\\'
        lines = ['remover %s\\vxclean01.exe' % build, 'file ' + APP, 'file ' + APP_ON_STICK]
        for name, driver in self.drivers.items():
            if driver.install:
                lines.append('driver %s %sdriver\\%s.sys' % (name, standin, name))
            if driver.devnode:
                lines.append('devnode ' + name)
        lines += [line.format(standin=standin) for line in self.extra]
        for name, driver in self.drivers.items():
            if driver.auto:
                lines.append('auto %s %s' % (name, driver.auto))
            for record in driver.records:
                lines.append(('record %s %s %s' % (name, record, RECORDS[record][0])).rstrip())
        return '\n'.join(lines) + '\n'

    def live_records(self, state):
        """The lines of the live records, which no run may lose."""
        return {name + '\\' + record: state.get('record', name + '\\' + record)
                for name, driver in self.drivers.items() for record in driver.records if RECORDS[record][1]}


class Machine:
    """One prefix and the programs run in it; every command and its output
    go to the machine's log."""

    def __init__(self, runner, name):
        self.runner = runner
        self.name = name
        self.folder = os.path.join(runner.work, name)
        self.prefix = os.path.join(self.folder, 'prefix')
        self.log_path = os.path.join(self.folder, 'log.txt')
        self.sessions = 0
        self.environment = dict(os.environ, WINEPREFIX=self.prefix, **WINE_ENVIRONMENT)
        for variable in ('DISPLAY', 'WAYLAND_DISPLAY'):
            self.environment.pop(variable, None)

    def log(self, text):
        with open(self.log_path, 'a') as log:
            log.write(text.rstrip('\n') + '\n')

    def command(self, arguments, timeout=120, check=True, session=None, debug=None):
        # Wine starts system processes that outlive the program and would
        # keep a pipe open: the output goes through a file. The first program
        # of a session writes to the session's file (session), which the
        # processes it starts go on writing to. Every writer appends (a
        # session's name is new in the machine's folder), so a reading
        # command run again cuts nothing that the first one's processes wrote.
        debug = SESSION_DEBUG if session else debug
        environment = self.environment if debug is None else dict(self.environment, WINEDEBUG=debug)
        with (open(session, 'a+b') if session else tempfile.TemporaryFile()) as output:
            started = time.monotonic()
            try:
                status = subprocess.run(arguments, env=environment, stdin=subprocess.DEVNULL, stdout=output,
                                        stderr=subprocess.STDOUT, timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                status = 'timeout'
            output.seek(0)
            text = output.read().decode('utf-8', 'replace')
        self.log('$ %s  [%s, %.1f s]\n%s' % (' '.join(arguments), status, time.monotonic() - started, text))
        # Now and then the host process of Wine's loader fails glibc's check
        # of its own exit (after the Windows program has ended and its output
        # is written) and ends with 127 instead of the program's code. That
        # is Wine's teardown, not the machine: for the machine tool, which
        # says every failure of its own on a "vxmachine: " line, the output
        # stands, and the case is counted and listed at the end.
        if (status == 127 and LOADER_EXIT_FAULT in text and arguments[:2] == ['wine', self.runner.tool]
                and 'vxmachine: ' not in text):
            text = ''.join(line for line in text.splitlines(True) if LOADER_EXIT_FAULT not in line)
            self.runner.exit_faults.append('%s: %s' % (self.name, ' '.join(arguments)))
            status = 0
        if check and status != 0:
            raise Failure('%s: %s ended with %s:\n%s' % (self.name, ' '.join(arguments), status, text))
        return text

    # The commands of the machine tool that only read the machine.
    READING = ('dump', 'status', 'wait', 'query')

    def tool(self, *arguments, timeout=120, session=None, debug=None):
        command = ['wine', self.runner.tool] + list(arguments)
        if arguments[0] not in self.READING:
            return self.command(command, timeout=timeout)
        # Under load (a dozen machines at once) a program now and then ends
        # with 1 before it has printed anything, which the tool never does;
        # a command that only reads is then run again, and counted.
        for attempt in range(3):
            try:
                return self.command(command, timeout=timeout, session=session, debug=debug)
            except Failure as failure:
                if not str(failure).endswith('ended with 1:\n') or attempt == 2:
                    raise
                self.runner.silent.append('%s: %s' % (self.name, ' '.join(arguments)))

    def copy_from(self, template):
        """A copy of a stopped prefix: hard links, except the registry files,
        which Wine rewrites in place."""
        self.remove()
        os.makedirs(self.folder)
        subprocess.run(['cp', '-al', template, self.prefix], check=True)
        for name in os.listdir(template):
            if name.endswith('.reg'):
                os.unlink(os.path.join(self.prefix, name))
                shutil.copy2(os.path.join(template, name), os.path.join(self.prefix, name))

    def start(self):
        """A server that stays until stop(): without it Wine ends the session
        (and its services and drivers) about 3 s after the last program, and
        the next program would restart the machine unasked."""
        self.command(['wineserver', '-p'])

    def stop(self):
        if os.path.isdir(self.prefix):
            self.command(['wineserver', '-k'], check=False)
            self.command(['wineserver', '-w'], check=False)

    def remove(self):
        if os.path.exists(self.folder):
            self.stop()
            shutil.rmtree(self.folder)

    def setup(self, plan):
        path = os.path.join(self.folder, 'plan.txt')
        with open(path, 'w') as file:
            file.write(plan)
        self.start()
        self.tool('setup', windows(path))

    def dump(self):
        return State(self.tool('dump'))

    def query(self):
        """The query mode's whole exit code, or why it did not start."""
        # Under load Wine now and then fails to make the new process at all
        # (CreateProcessW: 1359, an internal error; the program never ran).
        # The query only reads, so it is asked again, and counted.
        for attempt in range(3):
            text = self.tool('query', REMOVER_FILE, 'can-remove-now', debug=SESSION_DEBUG)
            if 'not started: error 1359' not in text or attempt == 2:
                break
            self.runner.silent.append('%s: query (not started: 1359)' % self.name)
        # The query writes no event and registers no source.
        if 'RegisterEventSourceW' in text or 'ReportEventW' in text:
            raise Failure('%s: the query used the event log:\n%s' % (self.name, text))
        match = re.search(r'exit code (0x[0-9A-F]{8})', text)
        return int(match.group(1), 16) if match else text.strip()

    def guard(self, line, seconds=120):
        """Waits until the guard has logged a line that starts with line."""
        path = os.path.join(self.prefix, GUARD_LOG)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            text = open(path).read() if os.path.exists(path) else ''
            if 'lock taken (it existed)' in text:
                raise Failure('%s: the remover took the lock before the guard:\n%s' % (self.name, text))
            if any(entry.startswith(line) for entry in text.splitlines()):
                self.log('guard: ' + text)
                return text
            time.sleep(0.05)
        if not text:
            # Seen once in some 600 boots under load, in a machine whose
            # remover had already removed itself: the new session ran
            # programs, but wineboot never started the guard's
            # RunServicesOnce entry. The boot is repeated as a hang; what
            # the machine is afterwards is compared as always.
            raise Hang('%s: the guard did not start within %d s' % (self.name, seconds))
        if '(not yet started)' in text.splitlines()[-1]:
            raise Hang('%s: the manager did not start every driver within %d s: %s' % (
                self.name, seconds, text.splitlines()[-1]))
        raise Failure('%s: the guard did not log "%s" within %d s; it logged:\n%s\nthe services: %s' % (
            self.name, line, seconds, text, self.tool('status', *([REMOVER] + DRIVERS))))

    def boot(self, mode='drivers', stop=(), armed=False):
        """A real restart: the guard is armed in the running machine (unless
        it is already), the server ends, and the first program of the new
        session starts the machine again; the guard has taken the lock and
        the manager has started the drivers when this returns.

        For the first program of a session Wine runs wineboot --init, which
        does the restart operations and then starts the services, before the
        program's own start. The machine is not restarted with wineboot -r:
        after wineserver -k that runs wineboot twice, the first time as above
        and then, once the services run, as a warm restart that does the
        restart operations again, so that the deletions the remover has just
        scheduled happen at once (its own executable) or are dropped (the
        images of drivers still loaded)."""
        for attempt in range(3):
            if not armed or attempt:
                self.tool('arm-guard', mode, *stop)
            self.stop()
            self.start()
            self.sessions += 1
            try:
                try:
                    self.tool('status', REMOVER, session=self.session_path())
                except Failure as failure:
                    # Seen once in some 600 boots under load: the first
                    # program of the new session found no manager at all
                    # (1722, the manager's process not started); nothing of
                    # the machine has run, so the boot is repeated.
                    if 'OpenSCManagerW failed with error 1722' not in str(failure):
                        raise
                    raise Hang('%s: no service control manager after the restart' % self.name)
                self.guard('services started', 60)
                break
            except Hang as hang:
                if 'the guard did not start' in str(hang) and self.ran_unguarded():
                    raise Unguarded('%s; meanwhile the remover ran without it and changed the machine' % hang)
                # Rarely (about once in 500 boots under load) Wine's manager
                # stops part way through starting the drivers and never goes
                # on. The remover has done nothing (it waits for the guard),
                # so the machine is restarted again, as a machine that hangs
                # at its start would be; the runner counts these boots.
                self.log(str(hang))
                self.runner.hangs.append(str(hang))
                if attempt == 2:
                    raise
        if mode == 'drivers':
            self.guard('released')

    def remover_never_started(self):
        """Whether the manager shows the remover "never started" (1077)
        in this session."""
        return self.tool('status', REMOVER).split()[1:4] == ['stopped', 'exit=1077', 'process=0']

    def ran_unguarded(self):
        """Whether the remover wrote an event in this session: every run
        that changes the machine writes one."""
        try:
            return bool(self.events())
        except Failure:
            return False

    def session_path(self):
        return os.path.join(self.folder, 'session-%d.txt' % self.sessions)

    def events(self):
        """The events the remover wrote in this session, as (type, identifier,
        lines), read from the session's trace (SESSION_DEBUG)."""
        text = open(self.session_path(), encoding='utf-8', errors='replace').read()
        if 'trace:eventlog:ServiceMain starting Event Log Service' not in text:
            raise Failure('%s: no trace of the event log in %s: the session ran without SESSION_DEBUG' % (
                self.name, self.session_path()))
        # The fixme line of each call, then a line for each of its strings
        # (each line of the account is a string of its own: Wine's debug
        # output cuts a string after some 300 characters).
        events = []
        for line in text.splitlines():
            call = re.search(r':fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},'
                             r'0x([0-9a-f]{8}),', line)
            if call:
                events.append([int(call.group(1), 16), int(call.group(2), 16), []])
                continue
            string = re.search(r':(?:trace|warn):eventlog:ReportEventW L"((?:[^"\\]|\\.)*)"(\.\.\.)?$', line)
            if string:
                if not events or string.group(2):
                    raise Failure('%s: a string out of place, or cut short, in %s: %s' % (
                        self.name, self.session_path(), line))
                events[-1][2].append(unescape(string.group(1)))
        events = [(kind, identifier, ''.join(strings).split('\r\n')) for kind, identifier, strings in events]
        self.log('events of session %d: %r' % (self.sessions, events))
        return events

    def wait_remover(self, states='stopped,absent', seconds=120):
        return self.tool('wait', REMOVER, states, str(seconds), timeout=seconds + 30)

    def settled(self):
        """The state once the remover has stopped; the manager deletes a
        service that was deleted while it ran some time after it stopped."""
        state = self.dump()
        if state.service(REMOVER, 'marked-for-deletion') is not None:
            self.wait_remover('absent', 30)
            state = self.dump()
        return state

    def run(self, stop=()):
        """A restart, and the remover's run where it is still installed.
        Now and then under load Wine's manager fails to make the remover's
        process at the boot (its status then says "never started", 1077):
        such a boot is repeated, at most twice, and counted with the boots
        that stopped part way."""
        for attempt in range(3):
            self.boot(stop=stop)
            if attempt == 2 or not self.remover_never_started():
                break
            self.runner.hangs.append('%s: the manager did not start the remover at the restart' % self.name)
        self.wait_remover()
        return self.settled()


def expect(machine, expected, actual, when):
    if expected.lines() != actual.lines():
        raise Failure('%s, %s: the machine is not the expected one:\n%s' %
                      (machine.name, when, difference(expected, actual)))


def expect_query(machine, wanted, when):
    answer = machine.query()
    if answer != wanted:
        raise Failure('%s, %s: can-remove-now answered %s, expected %s' % (machine.name, when, answer, wanted))
    return answer


def describe_query(answer):
    return '0x%08X' % answer if isinstance(answer, int) else answer


def check_runs(runner, machine, scenario, before):
    """Restarts with the remover's runs until nothing is left for a restart;
    after each the machine is the one after_run() foretells from the table,
    and the query answers as the scenario says."""
    answers = [expect_query(machine, scenario.queries[0], 'before the first run')]
    loaded = [name for name in DRIVERS if name not in scenario.stop]
    start = booted(before, loaded)
    expected = after_run(start, scenario)
    state = machine.run(stop=scenario.stop)
    expect(machine, expected, state, 'after the first run')
    # Each run's event against the machine after it (none where no remover
    # ran, or where it changed nothing).
    events = [expected_event(start, state)]
    expect_event(machine, events[-1], 'the first run')
    restarts = 1
    while state.left_for_restart():
        if restarts == 1 and state.has('file', REMOVER_FILE):
            answers.append(expect_query(machine, scenario.queries[1], 'after the first run'))
        start = booted(state, DRIVERS)
        expected = after_run(start, scenario) if start.has('service', REMOVER) else start
        state = machine.run()
        restarts += 1
        expect(machine, expected, state, 'after restart %d' % restarts)
        events.append(expected_event(start, state) if start.has('service', REMOVER) else None)
        expect_event(machine, events[-1], 'the run after restart %d' % restarts)
        if restarts > 4:
            raise Failure('%s: still changing after %d restarts' % (machine.name, restarts))
    if restarts == 1:
        answers.append(expect_query(machine, scenario.queries[1], 'after the first run'))
    # Once nothing is left for a restart, a further one changes nothing and
    # writes no event.
    expected = booted(state, DRIVERS)
    state = machine.run()
    expect(machine, expected, state, 'after the last restart')
    expect_event(machine, None, 'the run after the last restart')
    return state, '%d restarts until none was needed, 1 more changing nothing; can-remove-now %s; events %s' % (
        restarts, ' then '.join(describe_query(a) for a in answers),
        ', '.join('%d lines' % len(e[2]) if e else 'none' for e in events + [None]))


def check_all_unused_loaded(runner, machine, scenario, before):
    """As check_runs; then, on Wine, the service entries of the five drivers
    that were still loaded come back after the restart (the manager forgets
    a deletion mark across it), and no remover is left to delete them.
    Windows deletes them at that restart."""
    state, summary = check_runs(runner, machine, scenario, before)
    back = [name for name in DRIVERS if state.has('service', name)]
    if back != DRIVERS:
        raise Failure('%s: the drivers whose entries came back: %s' % (machine.name, back))
    for name in back:
        if state.has('file', driver_file(name)) or state.records(name) or state.has('device', usage_device(name)):
            raise Failure('%s: more than the entry of %s is left' % (machine.name, name))
    return state, summary + '; on Wine the entries of %s come back without their files' % ', '.join(back)


def check_lock_held(runner, machine, scenario, before):
    """The guard keeps the lock after the drivers are loaded: the remover
    runs and changes nothing while it waits; once the lock is released it
    does its work."""
    expect_query(machine, scenario.queries[0], 'before the first run')
    machine.boot(mode='hold')
    waiting = booted(before, DRIVERS)
    waiting.set_state(REMOVER, 'running')
    for second in range(3):
        time.sleep(1)
        expect(machine, waiting, machine.dump(), '%d s after the drivers were loaded, the lock held' % (second + 1))
    machine.tool('release-lock')
    machine.wait_remover()
    start = booted(before, DRIVERS)
    expected = after_run(start, scenario)
    state = machine.settled()
    expect(machine, expected, state, 'after the lock was released')
    expect_event(machine, expected_event(start, state), 'the run')
    return expected, 'the remover waited 3 s in the running state, then did its work'


def check_stop_pending(runner, machine, scenario, before):
    """The stand-in service named vxenv01 answers the stop with stop
    pending: the run ends there, after the fifth driver's expired records
    were deleted and before anything else; the remover stays and reports
    stopped. The next restart ends the same way."""
    expect_query(machine, scenario.queries[0], 'before the first run')
    expected = booted(before, DRIVERS + ['vxenv01dev'])
    expected.put('device ' + usage_device('vxenv01'))
    expected.set_state('vxenv01', 'stop-pending')
    for unique in expected.records('vxenv01'):
        expected.drop('record', 'vxenv01\\' + unique)
    for restart in (1, 2):
        state = machine.run()
        expect(machine, expected, state, 'after restart %d' % restart)
        # A warning naming the driver whose stop is pending, what the run did
        # with it (its expired records deleted at the first run, the stop
        # control sent) and what the drivers before it got; the machine shows
        # nothing else removed.
        _, _, records = record_lines(before, expected, 'vxenv01') if restart == 1 else (None, None, [])
        expect_event(machine, (WARNING, EVENT_ENDED_EARLY, [
            ENDED_EARLY + 'vxenv01.', 'What failed: the driver is in use and did not stop: its stop is still pending.',
            'vxenv01: no application uses it any more, so the remover sent it the stop control; its stop is still '
            'pending, so it stays installed for now.'] + records + [
            'What happens next: vxenv01 stays until its stop completes; nothing more is done in this run, and the '
            'remover runs again at the next system start and goes on from there.',
            re.compile(r'Raised in .*\bServiceActivation::Stop\(.*\) at line \d+\.')]),
            'the run after restart %d' % restart)
        if machine.tool('status', REMOVER).split()[1:3] != ['stopped', 'exit=0']:
            raise Failure('%s: the remover does not report stopped with exit code 0' % machine.name)
    expect_query(machine, scenario.queries[1], 'after the second run')
    return state, 'the run ended at the pending stop twice; the remover stayed and reported stopped'


def check_loaded_elsewhere(runner, machine, scenario, before):
    """vxlnk03 is loaded, but from another file: a helper driver
    (vxlnk03dev) lends it the usage device, and vxlnk03 has no service entry
    and no record. The remover removes what is left of it (its event source,
    and its file in the drivers folder where there is one, at once: nothing
    holds it) and cannot stop it; nothing waits for the restart but the
    driver's unloading. Only the first run is compared: the helper lends the
    device again at every start."""
    expect_query(machine, scenario.queries[0], 'before the first run')
    start = booted(before, DRIVERS + ['vxlnk03dev'])
    start.put('device ' + usage_device('vxlnk03'))
    expected = after_run(start, scenario)
    expected.drop('file', driver_file('vxlnk03'))
    expected.drop('source', 'System\\vxlnk03')
    state = machine.run()
    expect(machine, expected, state, 'after the first run')
    if state.keys('pending'):
        raise Failure('%s: files wait for the restart: %s' % (machine.name, state.keys('pending')))
    expect_event(machine, expected_event(start, state), 'the first run')
    return state, 'the remover removed what was left of the driver loaded from another file; nothing pending'


# The scenarios. Every driver is installed as the applications' installers do
# it and is loaded at every restart (the guard makes the remover wait until
# the manager has started them), unless stop names it.
ALL_USED = {
    'vxlnk03': Driver(['file-exists'], used=True),
    'vxlnk04': Driver(['time-29-days'], used=True),
    'vxvol02': Driver(['time-in-future'], used=True),
    'vxaid02': Driver(['file-on-stick'], used=True),
    'vxenv01': Driver(['file-exists', 'time-29-days'], used=True),
}
ALL_UNUSED = {
    'vxlnk03': Driver(['time-31-days']),
    'vxlnk04': Driver(['file-vanished']),
    'vxvol02': Driver([]),
    'vxaid02': Driver(['time-31-days', 'file-vanished']),
    'vxenv01': Driver(['time-31-days']),
}
# vxenv01 without its device node: it stops and goes at once.
SOME_UNUSED = {
    'vxlnk03': Driver(['file-exists', 'time-31-days'], used=True),
    'vxlnk04': Driver(['time-29-days'], used=True),
    'vxvol02': Driver(['file-vanished']),
    'vxaid02': Driver(['file-on-stick', 'time-in-future'], used=True),
    'vxenv01': Driver(['time-31-days', 'file-vanished'], devnode=False),
}
FIRST_TWO_UNUSED = {
    'vxlnk03': Driver(['time-31-days']),
    'vxlnk04': Driver(['file-vanished']),
    'vxvol02': Driver(['file-exists'], used=True),
    'vxaid02': Driver(['time-29-days'], used=True),
    'vxenv01': Driver(['file-exists'], used=True),
}
RECORD_KINDS = {
    # Every kind of dead record: all go, and so does the driver.
    'vxaid02': Driver(['file-vanished', 'time-31-days', 'no-mode', 'mode-2', 'mode-as-text', 'no-file',
                       'file-as-expand', 'no-time', 'time-7-bytes', 'time-9-bytes', 'time-as-dword', 'empty-key']),
    # Live records of every kind among dead ones: the live ones stay.
    'vxvol02': Driver(['file-exists', 'file-on-stick', 'time-29-days', 'time-in-future', 'time-31-days',
                       'file-vanished', 'mode-2'], used=True),
    # Dead records only, but "Auto" of the wrong type: the records go, the
    # driver stays.
    'vxlnk03': Driver(['time-31-days', 'no-mode'], auto='sz:1', used=True),
    # Dead records only, "Auto" 0: the same.
    'vxlnk04': Driver(['file-vanished'], auto='dword:0', used=True),
    # Dead records only, no "Auto": the same.
    'vxenv01': Driver(['time-9-bytes'], auto=None, used=True),
}
# vxlnk03 loaded from another file (the helper vxlnk03dev lends it its usage
# device), without entry or records; the others still used.
LOADED_ELSEWHERE = dict(ALL_USED, vxlnk03=Driver([], auto=None, install=False, devnode=False))
ELSEWHERE = ['bare-driver vxlnk03dev {standin}driver\\vxlnk03.sys',
             'source System vxlnk03 %SystemRoot%\\system32\\drivers\\vxlnk03.sys']
# Every driver still used; one of them also has expired records, which go.
RECORDS_ONLY = dict(ALL_USED, vxlnk03=Driver(['file-exists', 'time-31-days', 'file-vanished'], used=True))
# Drivers without device nodes, which the guard can stop before the remover runs.
ALL_UNUSED_UNBOUND = {name: Driver(driver.records, devnode=False) for name, driver in ALL_UNUSED.items()}
STOP_PENDING = dict(ALL_UNUSED, vxenv01=Driver(['time-31-days', 'file-vanished'], install=False, devnode=False))

SCENARIOS = [
    Scenario('all-used', 'every driver still used: nothing changes', ALL_USED, (1, 1)),
    Scenario('some-unused', 'two drivers no longer used go, the expired records go, the remover stays',
             SOME_UNUSED, (1, 1)),
    Scenario('none-used', 'no driver used and all loaded: their parts go, their files at the restart, '
             'then the remover', ALL_UNUSED, (1, 0), check=check_all_unused_loaded),
    Scenario('none-used-unloaded', 'no driver used and none loaded: all five go at once, then the remover',
             ALL_UNUSED_UNBOUND, (1, 0), stop=DRIVERS),
    Scenario('first-two-loaded', 'the loaded vxlnk03 and vxlnk04 never stop: their parts go, their files '
             'at the restart, their entries in the next run', FIRST_TWO_UNUSED, (1, 1)),
    Scenario('stop-pending', "the fifth driver's stop is left pending: the run ends early",
             STOP_PENDING, (1, 1), check=check_stop_pending,
             extra=['standin-service vxenv01 {standin}service\\vxstandinservice.exe pending',
                    'bare-driver vxenv01dev {standin}driver\\vxenv01.sys',
                    'source System vxenv01 %SystemRoot%\\system32\\drivers\\vxenv01.sys']),
    Scenario('lock-held', 'another process holds the management lock', SOME_UNUSED, (1, 1),
             check=check_lock_held),
    Scenario('record-kinds', 'malformed, mistyped, vanished, young and old records', RECORD_KINDS, (1, 1)),
    Scenario('loaded-elsewhere', 'an unused driver loaded from another file: its file in the drivers folder '
             'goes at once, and nothing waits for the restart but its unloading', LOADED_ELSEWHERE, (1, 1),
             check=check_loaded_elsewhere, extra=ELSEWHERE + ['file ' + driver_file('vxlnk03')]),
    Scenario('loaded-elsewhere-no-file', 'the same without the file', LOADED_ELSEWHERE, (1, 1),
             check=check_loaded_elsewhere, extra=ELSEWHERE),
    Scenario('records-only', 'every driver still used; the expired records of one go, and the run says so',
             RECORDS_ONLY, (1, 1)),
]


# Interrupted runs: the remover's process is ended at a moment of its work,
# the machine restarted until nothing is left for a restart; the end must be
# the machine of an uninterrupted run, and no live record may be lost on the
# way.
INTERRUPTED = [
    Scenario('interrupt-some', 'some drivers no longer used', SOME_UNUSED, (1, 1)),
    Scenario('interrupt-none', 'no driver used', ALL_UNUSED, (1, 0)),
]


class Runner:
    def __init__(self, build, work, jobs, keep=False):
        self.keep = keep
        self.build = os.path.abspath(build)
        self.build_windows = windows(self.build)
        self.work = os.path.abspath(work)
        self.tool = os.path.join(self.build, 'tests', 'scenarios', 'vxmachine.exe')
        self.jobs = jobs
        self.templates = []
        self.hangs = []
        self.silent = []
        self.exit_faults = []

    def base(self):
        """The prefix every machine starts from: a fresh prefix with the test
        drives, stopped (so that it can be copied)."""
        base = os.path.join(self.work, 'base')
        subprocess.run([os.path.join(SOURCE, 'tools', 'wine-prefix'), 'ensure', base], check=True)
        environment = dict(os.environ, WINEPREFIX=base)
        subprocess.run(['wineserver', '-k'], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(['wineserver', '-w'], env=environment)
        self.remember(base)
        return base

    def remember(self, template):
        """A template is never changed by its copies: its files are checked
        against a stamp at the end."""
        stamp = os.path.join(template, '.vx-stamp')
        with open(stamp, 'w'):
            pass
        self.templates.append(template)

    def check_templates(self):
        for template in self.templates:
            changed = subprocess.run(['find', template, '-newer', os.path.join(template, '.vx-stamp'), '!', '-name',
                                      '.vx-stamp'], capture_output=True, text=True).stdout.split()
            changed = [path for path in changed if path != template]
            if changed:
                raise Failure('a copy changed its template %s: %s' % (template, changed[:5]))

    def finish(self, failures, started, counted='failures'):
        """The runner's closing lines, the same for every runner: the
        commands repeated, the restarts repeated, the templates checked, and
        the count of what failed; answers the exit code."""
        if self.silent:
            print('reading commands run again after they ended with 1 and printed nothing, or a query Wine did not '
                  'start: %d (%s)' % (len(self.silent), '; '.join(self.silent)))
        if self.exit_faults:
            print("commands whose Wine loader failed its own exit after the program (127, output kept): %d (%s)" % (
                len(self.exit_faults), '; '.join(self.exit_faults)))
        if self.hangs:
            print('restarts repeated because the boot stopped part way (the manager or the guard): %d' % len(self.hangs))
            for hang in self.hangs:
                print('  ' + hang)
        try:
            self.check_templates()
        except Failure as failure:
            print('FAILED: %s' % failure)
            failures += 1
        print('%d %s, %.0f s' % (failures, counted, time.monotonic() - started))
        return 1 if failures else 0

    def prepare(self, base, scenario, name=None):
        """A machine of the scenario, set up and running; its state before
        the first restart."""
        machine = Machine(self, name or scenario.name)
        machine.copy_from(base)
        machine.setup(scenario.plan(self.build_windows))
        return machine, machine.dump()

    def scenario(self, base, scenario):
        """A scenario's machine made and checked; made once more from its
        start where a boot ran the remover unguarded (Unguarded)."""
        try:
            return self.scenario_once(base, scenario)
        except Unguarded as unguarded:
            self.hangs.append(str(unguarded) + '; the scenario was run again from its start')
            return self.scenario_once(base, scenario)

    def scenario_once(self, base, scenario):
        started = time.monotonic()
        machine, before = self.prepare(base, scenario)
        try:
            _, summary = scenario.check(self, machine, scenario, before)
        finally:
            machine.stop()
        if not self.keep:
            machine.remove()
        return '%-20s %s (%.0f s)' % (scenario.name, summary, time.monotonic() - started)

    def interrupted_template(self, base, scenario):
        """The machine set up, its guard armed to hold the lock at the next
        restart, stopped; and its state before that restart."""
        machine, before = self.prepare(base, scenario, scenario.name + '-template')
        expect_query(machine, scenario.queries[0], 'before the first run')
        machine.tool('arm-guard', 'hold')
        machine.stop()
        self.remember(machine.prefix)
        return machine.prefix, before

    def interrupted_run(self, template, scenario, before, name, delay):
        """A run ended after delay ms (None: not ended; "marked": when the
        remover's service is marked for deletion), then restarts until
        nothing is left for one. Answers the states after the kill and at
        the end, and what the tool said about the kill."""
        machine = Machine(self, name)
        machine.copy_from(template)
        try:
            live = scenario.live_records(before)
            machine.boot(mode='hold', armed=True)
            said = machine.tool('release-kill', REMOVER, str(delay if delay is not None else 600000)).strip()
            if said.startswith('killed'):
                # Wine's manager goes on reporting a service whose process
                # was ended as running (Windows reports it stopped): the
                # process has ended when release-kill returns.
                states = [machine.dump()]
            else:
                machine.wait_remover()
                states = [machine.settled()]
            while states[-1].left_for_restart() or len(states) < 2:
                if len(states) > 5:
                    raise Failure('%s: still changing after %d restarts' % (name, len(states) - 1))
                states.append(machine.run())
            for number, state in enumerate(states):
                lost = {key: line for key, line in live.items() if state.get('record', key) != line}
                if lost:
                    raise Failure('%s: live records lost after run %d: %s' % (name, number + 1, sorted(lost)))
        finally:
            machine.stop()
        return said, states, machine

    def interrupted(self, base, machines, trials, seed, at_mark=False):
        """The reference run of each machine, then trials ended at seeded
        moments spread over the reference run's duration. The prefix and log
        of a trial that did not end as the reference are kept."""
        results = []
        setups = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs) as pool:
            for scenario, (template, before) in zip(machines, pool.map(
                    lambda s: self.interrupted_template(base, s), machines)):
                setups[scenario.name] = (scenario, template, before)
            # Three uninterrupted runs of each machine: their ends must agree;
            # the longest sets the span the trials' moments are spread over.
            references = {}
            runs = [(name, number) for name in setups for number in range(3)]
            for (name, number), (said, states, machine) in zip(runs, pool.map(
                    lambda run: self.interrupted_run(setups[run[0]][1], setups[run[0]][0], setups[run[0]][2],
                                                     '%s-reference-%d' % run, None), runs)):
                if not said.startswith('ended by itself'):
                    raise Failure('%s: the uninterrupted run did not end by itself: %s' % (name, said))
                expected = after_run(booted(setups[name][2], DRIVERS), setups[name][0])
                expect(Machine(self, name), expected, states[0], 'uninterrupted run %d' % number)
                duration = float(re.search(r'after (\d+) ms', said).group(1))
                if name in references:
                    expect(Machine(self, name), references[name][0], states[-1], 'the end of uninterrupted run %d' % number)
                    duration = max(duration, references[name][1])
                references[name] = (states[-1], duration)
                if not self.keep:
                    machine.remove()
            generator = random.Random(seed)
            plan = []
            for trial in range(trials):
                scenario, template, before = list(setups.values())[trial % len(setups)]
                duration = references[scenario.name][1]
                # Twice the longest uninterrupted run: the trials run many
                # machines at once and take longer than the references did;
                # some must reach the end of the run (the summary counts
                # them).
                delay = int(generator.uniform(0, duration * 2))
                plan.append((trial, scenario, template, before, 'marked' if at_mark else delay))

            def one(item):
                trial, scenario, template, before, delay = item
                try:
                    said, states, machine = self.interrupted_run(template, scenario, before,
                                                                 '%s-%03d' % (scenario.name, trial), delay)
                except Failure as failure:
                    # One trial's failure is reported with the others; the
                    # set goes on.
                    return trial, scenario.name, delay, str(failure), 0, 'failed', ''
                final = states[-1]
                reference = references[scenario.name][0]
                final_on_windows, reference_on_windows = as_on_windows(final), as_on_windows(reference)
                # Identical, or identical once the entries Wine brings back
                # are left out on both sides, or different.
                if final.lines() == reference.lines():
                    verdict = 'same'
                elif final_on_windows.lines() == reference_on_windows.lines():
                    verdict = 'same on Windows'
                else:
                    verdict = 'different'
                    # The one end an interruption is known to leave: killed
                    # after the remover deleted its own service entry and
                    # before it scheduled the deletion of its executable,
                    # which nothing removes then (tests/scenarios/README.md).
                    # Anything else that differs is a failure.
                    left = final_on_windows.copy()
                    left.drop('file', REMOVER_FILE)
                    if (final.has('file', REMOVER_FILE) and not reference.has('file', REMOVER_FILE) and
                            left.lines() == reference_on_windows.lines()):
                        verdict = 'executable left'
                if verdict not in ('different', 'executable left') and not self.keep:
                    machine.remove()
                return trial, scenario.name, delay, said, len(states) - 1, verdict, difference(
                    reference_on_windows, final_on_windows)

            for result in pool.map(one, plan):
                results.append(result)
        return references, results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', required=True, help='the build folder (vxclean01.exe, the tool, the stand-ins)')
    parser.add_argument('--work', help='where the prefixes go (default: BUILD/scenarios)')
    parser.add_argument('--jobs', type=int, default=max(2, min(8, (os.cpu_count() or 2) // 2)),
                        help='machines at once')
    parser.add_argument('--only', nargs='*', help='run these scenarios only (names as --list shows them; "interrupt" for both interrupted machines)')
    parser.add_argument('--trials', type=int, default=8, help='interrupted runs (0: none)')
    parser.add_argument('--seed', type=int, default=1, help='seed of the moments the interrupted runs end at')
    parser.add_argument('--kill-when-marked', action='store_true',
                        help='end the interrupted runs when the remover deletes its own service entry, '
                             'not at seeded moments')
    parser.add_argument('--list', action='store_true', help='list the scenarios')
    parser.add_argument('--keep', action='store_true', help='keep the prefixes and logs of machines that passed')
    arguments = parser.parse_args()
    if arguments.list:
        for scenario in SCENARIOS + INTERRUPTED:
            print('%-20s %s' % (scenario.name, scenario.text))
        return 0
    runner = Runner(arguments.build, arguments.work or os.path.join(arguments.build, 'scenarios'), arguments.jobs,
                    arguments.keep)
    os.makedirs(runner.work, exist_ok=True)
    chosen = [s for s in SCENARIOS if not arguments.only or s.name in arguments.only]
    started = time.monotonic()
    base = runner.base()
    failures = 0

    def attempt(scenario):
        try:
            return True, runner.scenario(base, scenario)
        except Failure as failure:
            return False, '%-20s FAILED: %s\n  (log: %s)' % (scenario.name, failure,
                                                          os.path.join(runner.work, scenario.name, 'log.txt'))

    with concurrent.futures.ThreadPoolExecutor(max_workers=runner.jobs) as pool:
        for passed, text in pool.map(attempt, chosen):
            print(text, flush=True)
            failures += not passed
    machines = [s for s in INTERRUPTED if not arguments.only or s.name in arguments.only or 'interrupt' in arguments.only]
    if arguments.trials and machines:
        try:
            references, results = runner.interrupted(base, machines, arguments.trials, arguments.seed,
                                                     arguments.kill_when_marked)
            for name, (_, duration) in references.items():
                print('%-20s longest of 3 uninterrupted runs: %.0f ms from the release of the lock to the end of '
                      'the process' % (name, duration))
            differing = [r for r in results if r[5] == 'different']
            wine_only = [r for r in results if r[5] == 'same on Windows']
            failed = [r for r in results if r[5] == 'failed']
            left = [r for r in results if r[5] == 'executable left']
            killed = sum(1 for r in results if r[3].startswith('killed'))
            print('interrupted runs: %d trials (seed %d), %d ended during the work, %d by themselves; '
                  '%d ended as the uninterrupted run, %d so but for service entries that Wine brought back, '
                  '%d so but for the remover\'s executable left behind, %d otherwise, %d failed' % (
                      len(results), arguments.seed, killed, len(results) - killed - len(failed),
                      len(results) - len(differing) - len(wine_only) - len(left) - len(failed),
                      len(wine_only), len(left), len(differing), len(failed)))
            for trial, name, delay, said, restarts, _, _ in left:
                print('  trial %d (%s, %s, %s): the remover\'s executable left behind; kept in %s' % (
                    trial, name, delay, said, os.path.join(runner.work, '%s-%03d' % (name, trial))))
            for trial, name, delay, said, _, _, _ in failed:
                print('  trial %d (%s, %s) FAILED: %s\n  (log: %s)' % (
                    trial, name, delay, said, os.path.join(runner.work, '%s-%03d' % (name, trial), 'log.txt')))
            failures += len(failed)
            for trial, name, delay, said, restarts, _, diff in differing:
                print('  trial %d (%s, %s, %s, %d restarts; kept in %s):\n%s' % (
                    trial, name, delay, said, restarts, os.path.join(runner.work, '%s-%03d' % (name, trial)), diff))
            failures += len(differing)
            if killed == len(results) and not arguments.kill_when_marked:
                print('  no trial reached the end of the run: the moments do not cover all of it')
                failures += 1
        except Failure as failure:
            print('interrupted runs FAILED: %s' % failure)
            failures += 1
    return runner.finish(failures, started)


if __name__ == '__main__':
    sys.exit(main())
