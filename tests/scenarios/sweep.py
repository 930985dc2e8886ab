#!/usr/bin/env python3
"""The sweep: every point of a run of the remover, on the machines of the
scenarios, ended there (a killed process), or with that call failed, or
with that allocation failed (README.md in this folder tells how to run it);
and so every point of the kit's install and detach (KitSweep).

The remover of the sweep's machines is the probe build (vxsweepprobe.exe,
tests/sweepprobe), which counts the program's calls into the system and
acts at the point the runner writes into C:\\vxsweep\\point.txt. A counting
run of each machine lists every call; the points are taken from that list:

- kill: the process ends before call N. A kill leaves the machine the calls
  made before N made it, so the N between two calls that can change the
  machine (any function outside READ_ONLY) leave the same machine: one
  machine runs for each such stretch and stands for every N in it;
- fail: every call of a function of the probe's failure table, one machine
  each;
- alloc: every allocation call, one machine each.

After the point's run the machine restarts, without a point, until nothing
is left for a restart, and must end as the counting run's machine ended.
"""

import argparse
import bisect
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios as sc  # noqa: E402

PROBE = os.path.join('tests', 'sweepprobe', 'vxsweepprobe.exe')
POINT_FOLDER = os.path.join('drive_c', 'vxsweep')

# Functions whose call changes nothing another process or the next start
# of the machine can see; a kill just before such a call leaves the same
# machine as a kill just before the next call outside this set. Anything
# not named here counts as a change (the waits and events of the lock, the
# device requests, every write).
READ_ONLY = set('''
kernel32!EnterCriticalSection kernel32!LeaveCriticalSection kernel32!InitializeCriticalSection
kernel32!DeleteCriticalSection kernel32!FlsAlloc kernel32!FlsGetValue kernel32!FlsSetValue kernel32!FlsFree
kernel32!InitializeSRWLock kernel32!AcquireSRWLockExclusive
kernel32!ReleaseSRWLockExclusive kernel32!GetLastError kernel32!SetLastError kernel32!TlsAlloc
kernel32!TlsGetValue kernel32!TlsSetValue kernel32!RaiseException kernel32!RtlUnwindEx
kernel32!RtlCaptureContext kernel32!RtlLookupFunctionEntry kernel32!RtlVirtualUnwind
kernel32!__C_specific_handler kernel32!GetProcAddress kernel32!GetModuleHandleW kernel32!GetModuleHandleA
kernel32!GetSystemDirectoryW kernel32!GetWindowsDirectoryW kernel32!MultiByteToWideChar
kernel32!WideCharToMultiByte kernel32!GetFileAttributesW kernel32!FindFirstFileW kernel32!FindClose
kernel32!GetFileSize kernel32!CreateFileMappingW kernel32!MapViewOfFile kernel32!UnmapViewOfFile
kernel32!GetFullPathNameW kernel32!GetDriveTypeW kernel32!GetEnvironmentVariableW
kernel32!GetVolumePathNameW kernel32!GetVersionExW kernel32!GetVersionExA kernel32!GetSystemTime
kernel32!SystemTimeToFileTime kernel32!GetTickCount kernel32!SwitchToThread kernel32!VirtualAlloc
kernel32!VirtualFree kernel32!VirtualProtect kernel32!VirtualQuery kernel32!GetCurrentProcess
kernel32!IsWow64Process kernel32!Wow64DisableWow64FsRedirection kernel32!Wow64RevertWow64FsRedirection
kernel32!GetCommandLineA kernel32!GetStartupInfoA kernel32!SetUnhandledExceptionFilter kernel32!LoadLibraryW
kernel32!FreeLibrary kernel32!GetExitCodeProcess kernel32!DebugBreak
ntdll!RtlGetVersion ntdll!RtlGetNtVersionNumbers
advapi32!RegOpenKeyExW advapi32!RegQueryValueExW advapi32!RegEnumKeyExW advapi32!RegQueryInfoKeyW
advapi32!RegCloseKey advapi32!OpenSCManagerW advapi32!OpenServiceW advapi32!QueryServiceConfigW
advapi32!QueryServiceConfig2W advapi32!CloseServiceHandle advapi32!InitializeSecurityDescriptor
advapi32!SetSecurityDescriptorDacl advapi32!RegisterEventSourceW advapi32!DeregisterEventSource
version!GetFileVersionInfoSizeA version!GetFileVersionInfoA version!VerQueryValueA
setupapi!SetupDiClassGuidsFromNameW setupapi!SetupDiGetClassDevsW setupapi!SetupDiEnumDeviceInfo
setupapi!SetupDiGetDeviceRegistryPropertyW setupapi!SetupDiGetDeviceInstallParamsW
setupapi!SetupDiDestroyDeviceInfoList
msvcrt!malloc msvcrt!calloc msvcrt!realloc msvcrt!free msvcrt!_expand msvcrt!_msize msvcrt!_heapchk
msvcrt!memcpy msvcrt!memmove msvcrt!memset msvcrt!memcmp msvcrt!strlen msvcrt!strcmp msvcrt!strncmp
msvcrt!strncpy msvcrt!_onexit msvcrt!signal msvcrt!__iob_func msvcrt!fprintf msvcrt!fwrite msvcrt!vfprintf
'''.split())

# The probe's failure table (tests/sweepprobe/SweepProbe.cpp), by name: the
# functions a fail point may fail.
FAILABLE_PATTERN = re.compile(r'\{ "([a-z0-9]+![A-Za-z0-9_]+)", ')
# The functions that hand the program a handle (the probe keeps what they
# hand out).
OPENERS = set('''
kernel32!CreateFileW kernel32!CreateEventW kernel32!CreateFileMappingW kernel32!MapViewOfFile
kernel32!FindFirstFileW kernel32!CreateProcessW kernel32!LoadLibraryW advapi32!RegOpenKeyExW
advapi32!RegCreateKeyExW advapi32!OpenSCManagerW advapi32!OpenServiceW advapi32!CreateServiceW
advapi32!RegisterEventSourceW setupapi!SetupDiGetClassDevsW
'''.split())
# The run time's thread-local storage: its blocks (the first exception of a
# thread makes one) live until their thread ends, which for the main thread
# is the end of the process; they are counted apart, not as left behind.
RUN_TIME_THREAD_STORAGE = '__emutls_get_address'


# Points that do not hold for a fault still open, each named with its
# reason: (machine or None for any, kind, pattern of the point's function,
# pattern of the report's text). A point that matches is counted as "known"
# and shown with the reason; any other point that does not hold fails the
# sweep. An entry goes once its fault is mended.
KNOWN = [
]
# Query points run one after the other on one machine, this many a machine.
QUERY_BATCH = 40
ALLOCATORS = {'msvcrt!malloc', 'msvcrt!calloc', 'msvcrt!realloc', 'msvcrt!_expand'}


def failable_functions():
    text = open(os.path.join(sc.SOURCE, 'tests', 'sweepprobe', 'SweepProbe.cpp')).read()
    table = text[text.index('const Failure Failures[]'):text.index('const char *const Allocators')]
    return set(FAILABLE_PATTERN.findall(table))


class Swept:
    """A machine of the sweep: a scenario's machine and the mode whose run
    is swept ("svc": the service run at a restart; "query": can-remove-now
    on the machine after its first run). The kit's verbs are machines of
    their own mode (KitSwept: "install", "detach"): a mode names what starts
    the run and the probe's MODE word."""

    def __init__(self, name, scenario, mode, text):
        self.name = name
        self.scenario = scenario
        self.mode = mode
        self.text = text

    def used_drivers(self):
        return [name for name, driver in self.scenario.drivers.items() if driver.used]


def scenario_named(name):
    return next(s for s in sc.SCENARIOS if s.name == name)


SWEPT = [
    Swept('some-unused', scenario_named('some-unused'), 'svc', 'two drivers no longer used go, the remover stays'),
    Swept('none-used', scenario_named('none-used'), 'svc', 'every driver and then the remover go'),
    Swept('stop-refused', scenario_named('stop-pending'), 'svc',
          'a loaded driver answers its stop with stop pending: the run ends early'),
    Swept('query-used', scenario_named('some-unused'), 'query', 'can-remove-now while drivers are in use'),
]


class Point:
    def __init__(self, swept, kind, function, occurrence, numbers):
        self.swept = swept
        self.kind = kind
        self.function = function
        self.occurrence = occurrence
        # The N of the counting run this machine stands for.
        self.numbers = numbers

    def line(self):
        if self.kind == 'alloc':
            return '%s alloc %d\n' % (self.swept.mode, self.occurrence)
        return '%s %s %s %d\n' % (self.swept.mode, self.kind, self.function, self.occurrence)

    def name(self):
        if self.kind == 'alloc':
            return '%s alloc #%d (N=%d)' % (self.swept.name, self.occurrence, self.numbers[0])
        return '%s %s %s #%d (N=%s)' % (self.swept.name, self.kind, self.function, self.occurrence,
                                        self.numbers[0] if len(self.numbers) == 1 else
                                        '%d..%d' % (self.numbers[0], self.numbers[-1]))


class Report:
    """What the probe wrote at the end of one process."""

    def __init__(self, text):
        self.text = text
        self.mode = None
        self.fired = None
        self.calls = []
        self.held = []
        self.end = None
        for line in text.splitlines():
            words = line.split()
            if not words:
                continue
            if words[0] == 'mode':
                self.mode = words[1]
            elif words[0] == 'fired':
                self.fired = (int(words[1]), words[2], tuple(words[3:]))
            elif words[0] == 'call':
                self.calls.append((int(words[1]), words[2], tuple(words[3:])))
            elif words[0] == 'held':
                self.held.append((words[1], tuple(words[3:])))
            elif words[0] == 'end':
                self.end = (words[1], int(words[2]))


class Symbols:
    """Function names of the probe's image, for the names of points."""

    def __init__(self, image):
        output = subprocess.run(['x86_64-w64-mingw32-nm', '-C', '--defined-only', image], capture_output=True,
                                text=True).stdout
        entries = []
        for line in output.splitlines():
            parts = line.split(' ', 2)
            if len(parts) == 3 and parts[1] in 'tT':
                entries.append((int(parts[0], 16) - 0x140000000, parts[2]))
        entries.sort()
        self.starts = [e[0] for e in entries]
        self.names = [e[1] for e in entries]

    def name(self, rva):
        rva = int(rva, 16) if isinstance(rva, str) else rva
        if not rva:
            return '?'
        at = bisect.bisect_right(self.starts, rva) - 1
        return re.sub(r'\(.*', '', self.names[at]) if at >= 0 else '?'

    def chain(self, frames):
        return ' <- '.join(self.name(frame) for frame in frames if int(frame, 16))


class Sweep:
    def __init__(self, runner, probe, keep):
        self.runner = runner
        self.probe = probe
        self.keep = keep
        self.failable = failable_functions()
        self.symbols = Symbols(probe)
        # The end of the restarts from a machine state, by the state's
        # lines: a machine the sweep has seen before converges as it did
        # then (the dump is the machine's whole state, and the remover's
        # run from it is the same), so each state is restarted from once.
        self.ends = {}
        self.ends_lock = threading.Lock()
        self.restarted = 0
        self.thread_storage = collections.Counter()

    # The point file and the reports, in a machine's prefix.

    def folder(self, machine):
        path = os.path.join(machine.prefix, POINT_FOLDER)
        os.makedirs(path, exist_ok=True)
        return path

    def set_point(self, machine, line):
        with open(os.path.join(self.folder(machine), 'point.txt'), 'w') as file:
            file.write(line)

    def clear(self, machine):
        folder = self.folder(machine)
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))

    def reports(self, machine, mode, prefix='report-'):
        folder = self.folder(machine)
        found = []
        for name in sorted(os.listdir(folder)):
            if name.startswith(prefix):
                report = Report(open(os.path.join(folder, name), errors='replace').read())
                if report.mode == mode:
                    found.append(report)
        return found

    def wait_report(self, machine, mode, seconds=90):
        """The report of the run's process. A service process that ends
        from outside writes none (Wine's manager ends a service that has
        not reported running in time): once the manager shows the service
        stopped, the point's note stands for the report."""
        deadline = time.monotonic() + seconds
        asked = time.monotonic()
        while time.monotonic() < deadline:
            done = [r for r in self.reports(machine, mode) if r.end]
            if done:
                return done[-1]
            if mode == 'svc' and time.monotonic() - asked > 5:
                asked = time.monotonic()
                words = machine.tool('status', sc.REMOVER).split()
                if len(words) > 1 and words[1] in ('stopped', 'absent'):
                    time.sleep(1)
                    done = [r for r in self.reports(machine, mode) if r.end]
                    if done:
                        return done[-1]
                    report = (self.reports(machine, mode, 'fired-') or [Report('')])[-1]
                    report.end = ('ended-from-outside', 0)
                    return report
            time.sleep(0.1)
        fired = [r.fired for r in self.reports(machine, mode, 'fired-') if r.fired]
        raise sc.Failure('%s: the %s run\'s process did not end within %d s%s' % (
            machine.name, mode, seconds, ' (the point fired in %s)' % self.symbols.chain(fired[-1][2]) if fired else ''))

    # Templates and the counting run.

    def template(self, base, swept):
        """The machine set up with the probe as its remover, stopped; for
        the query, after its first run. Answers the prefix and the state the
        swept run starts from."""
        plan = swept.scenario.plan(self.runner.build_windows).replace(
            'remover %s\\vxclean01.exe' % self.runner.build_windows, 'remover ' + sc.windows(self.probe))
        machine = sc.Machine(self.runner, 'sweep-%s-template' % swept.name)
        machine.copy_from(base)
        machine.setup(plan)
        before = machine.dump()
        if swept.mode == 'query':
            before = machine.run(stop=swept.scenario.stop)
        # Armed here, so that the first program of a copy's session boots
        # it with the guard (as interrupted runs do).
        machine.tool('arm-guard', 'drivers', *swept.scenario.stop)
        machine.stop()
        self.runner.remember(machine.prefix)
        return machine.prefix, before

    def count(self, template, swept, before):
        """The counting run, then restarts until nothing is left: the list
        of calls, the report, the states on the way and at the end."""
        machine = sc.Machine(self.runner, 'sweep-%s-count' % swept.name)
        machine.copy_from(template)
        try:
            if swept.mode == 'query':
                before = self.query_machine(machine)
                report, answer, states = self.query_point(machine, swept, '%s count\n' % swept.mode, before)
                with open(os.path.join(self.runner.work, 'count-%s.txt' % swept.name), 'w') as file:
                    file.write(report.text)
                return report, [before], answer
            self.set_point(machine, '%s count\n' % swept.mode)
            states = self.run_point(machine, swept)
            report = self.wait_report(machine, 'svc')
            with open(os.path.join(self.runner.work, 'count-%s.txt' % swept.name), 'w') as file:
                file.write(report.text)
            self.clear(machine)
            states += self.converge(machine, states)
            return report, states, None
        finally:
            machine.stop()
            if not self.keep:
                machine.remove()

    def run_point(self, machine, swept):
        """A restart whose remover run carries the point; the state after
        it (the remover has stopped, or its process has ended)."""
        for attempt in range(3):
            machine.boot(stop=swept.scenario.stop, armed=attempt == 0)
            report = self.wait_report(machine, 'svc')
            # Now and then under load Wine's manager fails to make the
            # remover's process at the boot (the status says "never started",
            # 1077, and no process of the probe wrote anything): the boot is
            # repeated, as one that stopped part way, and counted with those.
            if (attempt < 2 and not report.fired and not report.calls and report.end[0] == 'ended-from-outside' and
                    machine.remover_never_started()):
                self.runner.hangs.append('%s: the manager did not start the remover at the restart' % machine.name)
                continue
            break
        # A process that ended itself without the stopped report (a kill, an
        # abort) stays "running" for Wine's manager, which Windows does not.
        if report.end[0] in ('killed', 'ended-from-outside', 'terminated'):
            return [machine.dump()]
        machine.wait_remover()
        return [machine.settled()]

    def end_from(self, machine, swept, before, state):
        """The machine's end after the restarts from state, and what went
        wrong on the way (live records or used drivers' parts lost)."""
        key = (swept.name, tuple(state.lines()))
        with self.ends_lock:
            if key in self.ends:
                return self.ends[key]
        states = [state] + self.converge(machine, [state])
        problems = []
        for number, later in enumerate(states[1:]):
            self.nothing_used_lost(swept, before, later, 'after restart %d' % (number + 1), problems)
        with self.ends_lock:
            self.ends[key] = (states[-1], problems)
            self.restarted += 1
        return states[-1], problems

    def converge(self, machine, states):
        more = []
        while (more or states)[-1].left_for_restart() or len(states) + len(more) < 2:
            if len(more) > 4:
                raise sc.Failure('%s: still changing after %d restarts' % (machine.name, len(more)))
            more.append(machine.run())
        return more

    def query_machine(self, machine):
        """A copy of the query's machine started: the restart's run of the
        remover (which changes nothing more there) has ended. Its state,
        which no query may change."""
        machine.boot(armed=True)
        machine.wait_remover()
        return machine.settled()

    def query_point(self, machine, swept, line, expected):
        self.clear(machine)
        self.set_point(machine, line)
        answer = machine.query()
        report = self.wait_report(machine, 'query', 30)
        self.clear(machine)
        return report, answer, [machine.dump()]

    # The points of a counting run.

    def points(self, swept, report):
        calls = report.calls
        points = []
        # Kills: one machine for each stretch that ends at a call that can
        # change the machine, killed before the stretch's last call; and one
        # for the stretch after the last such call, killed before its first
        # call: its calls change nothing, and after the report of the
        # stopped state the service's thread and the main thread race to
        # their ends, so how many calls that stretch has differs from run to
        # run, while the count before its first call does not.
        occurrence = collections.Counter()
        stretch = []
        for number, function, _ in calls:
            occurrence[function] += 1
            stretch.append((number, function, occurrence[function]))
            if function not in READ_ONLY:
                points.append(Point(swept, 'kill', function, stretch[-1][2], [n for n, _, _ in stretch]))
                stretch = []
        if stretch:
            points.append(Point(swept, 'kill', stretch[0][1], stretch[0][2], [n for n, _, _ in stretch]))
        occurrence = collections.Counter()
        allocations = 0
        for number, function, _ in calls:
            occurrence[function] += 1
            if function in self.failable:
                points.append(Point(swept, 'fail', function, occurrence[function], [number]))
            if function in ALLOCATORS:
                allocations += 1
                points.append(Point(swept, 'alloc', function, allocations, [number]))
        return points

    def subset(self, swept, report, points):
        """The fixed subset of CI, from the counting run: for kills, the
        first stretch that ends at each function; for failed calls, the
        first call of each function from each caller (the raise site that
        takes its failure); for allocations, the first allocation after each
        kind of handle is taken at each place (where a handle is lost when
        the owner's allocation fails) and the first from each caller of the
        memory manager."""
        chains = {number: (function, frames) for number, function, frames in report.calls}
        after = {}
        taken = None
        for number, function, frames in report.calls:
            if function in OPENERS:
                taken = (function, frames[:2])
            elif function in ALLOCATORS and taken:
                after[number] = taken
                taken = None
        seen = set()
        chosen = []
        for point in points:
            number = point.numbers[-1]
            function, frames = chains[number]
            if point.kind == 'kill':
                key = (point.kind, point.function)
            elif point.kind == 'fail':
                key = (point.kind, function, frames[:2])
            elif number in after:
                key = (point.kind, 'after', after[number])
            else:
                key = (point.kind, self.symbols.name(frames[1]) if len(frames) > 1 else '')
            if key not in seen:
                seen.add(key)
                chosen.append(point)
        return chosen

    # One point.

    def check_point(self, point, template, before, reference):
        """Runs the point; answers (verdict, detail): verdict "held", "not
        held" or "cannot converge"."""
        swept = point.swept
        machine = sc.Machine(self.runner, 'sweep-%s-%s-%s-%d' % (
            swept.name, point.kind, point.function.replace('!', '-'), point.occurrence))
        machine.copy_from(template)
        problems = []
        try:
            self.set_point(machine, point.line())
            states = self.run_point(machine, swept)
            report = self.wait_report(machine, 'svc')
            events = machine.events()
            self.clear(machine)
            aborted = self.aborted(point, report)
            self.common_checks(point, report, reference['report'], states, problems, leaks=not aborted)
            outside = report.end[0] == 'ended-from-outside'
            if point.kind != 'kill' and not outside and not aborted:
                self.ended_as_designed(machine, report, events, problems)
            self.nothing_used_lost(swept, before, states[0], 'after the run', problems)
            final, later = self.end_from(machine, swept, before, states[0])
            problems += later
            verdict, detail, kept = self.verdict(point, report, problems, machine, (final, reference['end']))
            if aborted and verdict == 'held':
                return 'aborted', detail + ': the run time aborted, the process ended giving the lock back', kept
            if outside and verdict == 'held':
                # The point's failure left the service without a report of
                # running; Wine's manager ends such a process (Windows
                # leaves it running). Counted apart.
                return 'ended from outside', detail + ': the manager ended the process', kept
            return verdict, detail, kept
        except sc.Failure as failure:
            problems.append(str(failure))
            return 'not held', '; '.join(problems), None
        finally:
            machine.stop()

    def check_queries(self, points, template, before, reference):
        """Query points, one after the other on one machine (a query changes
        nothing; each is checked against the machine as it was before)."""
        swept = points[0].swept
        machine = sc.Machine(self.runner, 'sweep-%s-%s-%s-%d' % (
            swept.name, points[0].kind, points[0].function.replace('!', '-'), points[0].occurrence))
        machine.copy_from(template)
        results = []
        try:
            before = self.query_machine(machine)
            for point in points:
                problems = []
                try:
                    report, answer, states = self.query_point(machine, swept, point.line(), before)
                except sc.Failure as failure:
                    results.append(('not held', str(failure), machine))
                    continue
                if answer == 0:
                    problems.append('the query answered 0 while drivers are in use')
                elif answer not in (1, 0xFFFFFFFF) and report.end[0] != 'killed':
                    problems.append('the query answered %s' % sc.describe_query(answer))
                self.common_checks(point, report, reference['report'], states, problems)
                if states[-1].lines() != before.lines():
                    problems.append('the query changed the machine:\n' + sc.difference(before, states[-1]))
                detail = 'answered %s' % sc.describe_query(answer)
                if report.fired:
                    detail += ' at N=%d in %s' % (report.fired[0], self.symbols.chain(report.fired[2]))
                results.append(('not held', detail + ': ' + '; '.join(problems), machine) if problems else
                               ('held', detail, None))
        finally:
            machine.stop()
        if not self.keep and all(verdict == 'held' for verdict, _, _ in results):
            machine.remove()
        return results

    def aborted(self, point, report):
        """The run time cannot throw without its storage for the thread's
        first exception: it aborts, and the process ends as the terminate
        handler ends it (the lock given back): a kill, in effect, counted
        apart."""
        return bool(point.kind == 'alloc' and report.fired and report.end == ('terminated', 0xFFFFFFFF) and
                    self.symbols.name(report.fired[2][0]) == RUN_TIME_THREAD_STORAGE)

    def common_checks(self, point, report, reference_report, states, problems, leaks=True):
        if not report.fired:
            problems.append('the point was not reached (the run made other calls than the counting run)')
        elif report.fired[1] != point.function and point.kind != 'alloc':
            problems.append('the point fired at %s' % report.fired[1])
        if point.kind != 'kill' and leaks:
            # Handles and blocks held at the end beyond those the counting
            # run held: left behind by the failed path.
            left = collections.Counter(report.held) - collections.Counter(reference_report.held)
            storage = [key for key in left if key[0] == 'block' and self.symbols.name(key[1][0]) == RUN_TIME_THREAD_STORAGE]
            if storage:
                with self.ends_lock:
                    self.thread_storage[point.swept.name] += 1
            for (kind, frames), count in sorted(left.items()):
                if (kind, frames) in storage:
                    continue
                problems.append('%d %s left behind, made in %s' % (count, kind, self.symbols.chain(frames)))

    def ended_as_designed(self, machine, report, events, problems):
        """The run ended quietly: the process returned from its entry
        point, reported stopped, and wrote at most one event, a warning of
        the ending's form where it wrote one."""
        if report.end[0] != 'returned':
            problems.append('the process ended by %s %d' % report.end)
        if len(events) > 1:
            problems.append('the run wrote %d events' % len(events))
        # A warning begins with the driver the run was handling (or with its
        # having handled none yet) and says what happens next as its last
        # line, or just before the raise site where the exception has one.
        for kind, identifier, lines in events:
            if kind != sc.WARNING:
                continue
            tail = lines[:-1] if lines and lines[-1].startswith('Raised in ') else lines
            if (identifier != sc.EVENT_ENDED_EARLY or not lines or not lines[0].startswith('This run of the remover ended early, ')
                    or not tail or not tail[-1].startswith('What happens next: ')):
                problems.append('a warning of another form: %r' % (lines,))

    def nothing_used_lost(self, swept, before, state, when, problems):
        lost = [key for key, line in swept.scenario.live_records(before).items() if state.get('record', key) != line]
        if lost:
            problems.append('live records lost %s: %s' % (when, lost))
        for name in swept.used_drivers():
            for kind, key in [('service', name), ('file', sc.driver_file(name)), ('source', 'System\\' + name)]:
                if before.has(kind, key) and not state.has(kind, key):
                    problems.append('the used driver\'s %s %s removed %s' % (kind, key, when))

    def further(self, swept, reference, final):
        """Where the end lacks only parts of drivers no application uses
        (a failed check read as "still used" let the run go on past the
        point at which the uninterrupted run stops, as in stop-refused),
        the names of those drivers; else None."""
        if set(final.lines()) - set(reference.lines()):
            return None
        unused = [name for name, driver in swept.scenario.drivers.items() if not driver.used]
        gone = set()
        for kind, key in set(reference.facts) - set(final.facts):
            owner = next((name for name in unused if key == name or key.startswith(name + '\\') or
                          key.endswith('\\' + name) or key.endswith(name + '.sys') or key.endswith(name + 'i') or
                          key == 'service=' + name), None)
            if owner is None:
                return None
            gone.add(owner)
        return 'the run went on past the uninterrupted run\'s end and removed %s, which no application uses' % (
            ', '.join(sorted(gone)))

    def verdict(self, point, report, problems, machine, ends):
        detail = ''
        if report and report.fired:
            detail = 'at N=%d in %s' % (report.fired[0], self.symbols.chain(report.fired[2]))
        if ends and not problems:
            final, reference = ends
            if final.lines() == reference.lines() or sc.as_on_windows(final).lines() == sc.as_on_windows(reference).lines():
                pass
            else:
                left = sc.as_on_windows(final)
                left.drop('file', sc.REMOVER_FILE)
                if (final.has('file', sc.REMOVER_FILE) and not reference.has('file', sc.REMOVER_FILE) and
                        left.lines() == sc.as_on_windows(reference).lines()):
                    return 'cannot converge', detail + ': the remover\'s executable is left behind', machine
                further = self.further(point.swept, sc.as_on_windows(reference), sc.as_on_windows(final))
                if further:
                    return 'ended further', detail + ': ' + further, machine
                problems.append('the end differs from the uninterrupted run:\n' +
                                sc.difference(sc.as_on_windows(reference), sc.as_on_windows(final)))
        if problems:
            return 'not held', detail + ': ' + '; '.join(problems), machine
        if not self.keep:
            machine.remove()
        return 'held', detail, None


# The kit's verbs (setup/, vxsetup.exe): its probe build, the application
# it installs and detaches, and the exit codes its contract allows a failed
# run (INSTALLING.md): failed, lock busy, restart first.
KIT_PROBE = os.path.join('setup', 'vxsetupsweepprobe', 'vxsetup.exe')
KIT_APP = '{6B0A3C51-2F4E-4D7A-9C21-5E8F0B1D4A77}'
KIT_APP_FILE = 'C:\\Apps\\Kit\\app.exe'
KIT_FAILURES = (1, 5, 6)
KIT_RESTART_FIRST = 6
# The kit's own reads, which change nothing either: its images, carried as
# resources, and its console.
READ_ONLY.update('''
kernel32!FindResourceW kernel32!LoadResource kernel32!LockResource kernel32!SizeofResource
kernel32!GetStdHandle kernel32!GetConsoleMode kernel32!GetTickCount64
'''.split())
# The point line of a kit process that only counts (no process has this
# mode): its report gives the exit code.
KIT_COUNT_ONLY = 'again count\n'
# The machine the kit's verbs run on: another application's installer put
# vxlnk03 and vxlnk04 there and uses them; the other three drivers are not
# installed. The two are stopped at every start (without device nodes, so
# that they stop): the kit updates their older images, and a loaded image
# cannot be written before the restart (Wine refuses its open with 32, and
# the install ends with 1).
KIT_OTHER = {
    'vxlnk03': sc.Driver(['file-exists'], used=True, devnode=False),
    'vxlnk04': sc.Driver(['file-exists', 'time-29-days'], used=True, devnode=False),
}
KIT_SCENARIO = sc.Scenario('kit-other', 'another application uses vxlnk03 and vxlnk04', KIT_OTHER, (1, 1),
                           extra=['file ' + KIT_APP_FILE], stop=['vxlnk03', 'vxlnk04'])


class KitSwept(Swept):
    """A machine whose swept run is a command of the kit (words, its first
    the verb, which is the probe's mode), run on the machine once started
    and its remover's run ended. before: the kit commands that made the
    machine, after the scenario's setup and before the restarts that settle
    it."""

    def __init__(self, name, words, text, before=()):
        Swept.__init__(self, name, KIT_SCENARIO, words[0], text)
        self.words = list(words)
        self.before = [list(command) for command in before]


KIT_INSTALL = ['install', '--app', KIT_APP, '--file', KIT_APP_FILE, '--wait', '30']
SWEPT += [
    KitSwept('kit-install', KIT_INSTALL, 'the kit installs a second application (all five drivers) beside one '
             'that uses two of them'),
    KitSwept('kit-detach', ['detach', '--app', KIT_APP, '--wait', '30'], 'of two applications, the one the kit '
             'installed detaches', before=[KIT_INSTALL]),
]


class KitRun:
    """One process of the kit: its report, exit code (None when it did not
    return) and what it wrote to stderr."""

    def __init__(self, report, errors):
        self.report = report
        self.errors = errors
        self.code = report.end[1] if report.end[0] == 'returned' else None

    def said(self):
        return [line for line in self.errors.splitlines() if line.startswith('vxsetup: ')]


class KitSweep(Sweep):
    """The sweep of a kit command. For each point: the machine started, the
    command run with the point, then run again without one (the kit's
    promise: what a failed or ended run leaves, the same command run again
    and the remover finish), then the restarts; and the machine must end as
    the uninterrupted command and its restarts left it.

    The handles and blocks a failed path leaves are checked as for the
    remover: the kit's process ends soon after and the system takes them
    back, but its paths are those of the core the remover's service runs
    for as long as the machine runs."""

    def run_kit(self, machine, words, line):
        """The kit's command with the point line written; its run. A
        process that never ran the probe (Wine did not make it, or it ended
        before its start under load) wrote no report and is run again, and
        counted."""
        command = ['wine', sc.windows(self.probe)] + list(words)
        for attempt in range(3):
            self.clear(machine)
            self.set_point(machine, line)
            with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
                started = time.monotonic()
                try:
                    status = subprocess.run(command, env=machine.environment, stdin=subprocess.DEVNULL,
                                            stdout=output, stderr=errors, timeout=300).returncode
                except subprocess.TimeoutExpired:
                    status = 'timeout'
                output.seek(0)
                errors.seek(0)
                said = output.read().decode('utf-8', 'replace')
                complaints = errors.read().decode('utf-8', 'replace')
            machine.log('$ %s  [%s, %.1f s]\n%s%s' % (' '.join(command), status, time.monotonic() - started, said,
                                                      complaints))
            if status == 'timeout':
                fired = [r.fired for r in self.reports(machine, words[0], 'fired-') if r.fired]
                raise sc.Failure('%s: the kit did not end within 300 s%s' % (
                    machine.name, ' (the point fired in %s)' % self.symbols.chain(fired[-1][2]) if fired else ''))
            done = [r for r in self.reports(machine, words[0]) if r.end]
            if done:
                self.clear(machine)
                return KitRun(done[-1], complaints)
            fired = [r for r in self.reports(machine, words[0], 'fired-') if r.fired]
            if fired:
                # Ended without its static destructors (the run time's
                # abort): the note of the point stands for the report.
                fired[-1].end = ('aborted', status)
                self.clear(machine)
                return KitRun(fired[-1], complaints)
            self.runner.silent.append('%s: %s (no report, ended with %s)' % (machine.name, words[0], status))
        raise sc.Failure('%s: the kit wrote no report in 3 runs' % machine.name)

    def copy(self, machine, template):
        """A copy of the template whose files of the system folder are
        copies, not links: the kit writes the images it updates in place."""
        machine.copy_from(template)
        system = os.path.join(machine.prefix, 'drive_c', 'windows', 'system32')
        paths = [os.path.join(system, name) for name in os.listdir(system) if name.lower().startswith(sc.REMOVER)]
        drivers = os.path.join(system, 'drivers')
        paths += [os.path.join(drivers, name) for name in os.listdir(drivers)
                  if any(name.lower().startswith(driver) for driver in sc.DRIVERS)]
        for path in paths:
            if os.path.isfile(path) and not os.path.islink(path):
                os.unlink(path)
                shutil.copy2(os.path.join(template, os.path.relpath(path, machine.prefix)), path)

    def start(self, machine, swept):
        """A copy of the template started, its remover's run ended; as in
        query_machine, but with the scenario's drivers stopped at the start
        (and at a start repeated after a boot that stopped part way)."""
        machine.boot(stop=swept.scenario.stop, armed=True)
        machine.wait_remover()
        return machine.settled()

    def converge(self, machine, states):
        """Restarts until nothing is left for one, the kit's machine's
        drivers stopped at each start."""
        more = []
        while (more or states)[-1].left_for_restart() or len(states) + len(more) < 2:
            if len(more) > 4:
                raise sc.Failure('%s: still changing after %d restarts' % (machine.name, len(more)))
            more.append(machine.run(stop=KIT_SCENARIO.stop))
        return more

    def template(self, base, swept):
        """The scenario's machine with the kit's earlier commands run and
        restarted until the remover's runs change nothing more; stopped."""
        machine = sc.Machine(self.runner, 'sweep-%s-template' % swept.name)
        machine.copy_from(base)
        machine.setup(swept.scenario.plan(self.runner.build_windows))
        for words in swept.before:
            run = self.run_kit(machine, words, KIT_COUNT_ONLY)
            if run.code != 0:
                raise sc.Failure('%s: %s ended with %s: %s' % (machine.name, ' '.join(words), run.code, run.errors))
        states = [machine.run(stop=swept.scenario.stop)]
        states += self.converge(machine, states)
        machine.tool('arm-guard', 'drivers', *swept.scenario.stop)
        machine.stop()
        self.runner.remember(machine.prefix)
        return machine.prefix, states[-1]

    def count(self, template, swept, before):
        """The uninterrupted command on the started machine, then the
        restarts: its report, the states after the command and at the end,
        and its exit code."""
        machine = sc.Machine(self.runner, 'sweep-%s-count' % swept.name)
        self.copy(machine, template)
        try:
            self.start(machine, swept)
            run = self.run_kit(machine, swept.words, '%s count\n' % swept.mode)
            with open(os.path.join(self.runner.work, 'count-%s.txt' % swept.name), 'w') as file:
                file.write(run.report.text)
            states = [machine.dump()]
            states += self.converge(machine, states)
            return run.report, states, run.code
        finally:
            machine.stop()
            if not self.keep:
                machine.remove()

    def check_point(self, point, template, before, reference):
        swept = point.swept
        machine = sc.Machine(self.runner, 'sweep-%s-%s-%s-%d' % (
            swept.name, point.kind, point.function.replace('!', '-'), point.occurrence))
        self.copy(machine, template)
        problems = []
        report = None
        try:
            self.start(machine, swept)
            run = self.run_kit(machine, swept.words, point.line())
            report = run.report
            state = machine.dump()
            aborted = self.aborted(point, report)
            self.common_checks(point, report, reference['report'], [state], problems, leaks=not aborted)
            if point.kind != 'kill' and not aborted:
                self.kit_ended_as_designed(run, state, reference['after'], problems)
            self.nothing_used_lost(swept, before, state, 'after the point\'s run', problems)
            # The same command again, uninterrupted: it finishes what the
            # point's run left (after a restart where it asks for one).
            again = self.run_kit(machine, swept.words, KIT_COUNT_ONLY)
            if again.code == KIT_RESTART_FIRST:
                self.nothing_used_lost(swept, before, machine.run(stop=swept.scenario.stop), 'after the restart asked for',
                                       problems)
                again = self.run_kit(machine, swept.words, KIT_COUNT_ONLY)
            if again.code != 0:
                problems.append('the command run again ended with %s: %s' % (again.code, ' '.join(again.said())))
            state = machine.dump()
            self.nothing_used_lost(swept, before, state, 'after the command run again', problems)
            final, later = self.end_from(machine, swept, before, state)
            problems += later
            verdict, detail, kept = self.verdict(point, report, problems, machine, (final, reference['end']))
            if run.code is not None:
                detail += ' (exit code %d)' % run.code
            if aborted and verdict == 'held':
                return 'aborted', detail + ': the run time aborted, the kit ended giving the lock back', kept
            return verdict, detail, kept
        except sc.Failure as failure:
            problems.append(str(failure))
            return self.verdict(point, report, problems, machine, None)
        finally:
            machine.stop()

    def kit_ended_as_designed(self, run, state, after, problems):
        """A failed call or allocation ends the kit by a return from its
        entry point, with 0 and the machine as the uninterrupted command
        left it, or with a failure code of its contract and a message."""
        if run.code is None:
            problems.append('the kit ended by %s %d' % run.report.end)
        elif run.code == 0:
            if state.lines() != after.lines():
                problems.append('the kit answered 0, but the machine is not the uninterrupted command\'s:\n' +
                                sc.difference(after, state))
        elif run.code not in KIT_FAILURES:
            problems.append('the kit ended with %d, which is no failure code of a run' % run.code)
        elif not run.said():
            problems.append('the kit ended with %d and no message' % run.code)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', required=True, help='the build folder')
    parser.add_argument('--work', help='where the prefixes go (default: BUILD/sweep)')
    parser.add_argument('--jobs', type=int, default=max(2, min(8, (os.cpu_count() or 2) // 2)), help='machines at once')
    parser.add_argument('--only', nargs='*', help='sweep these machines only (names as --list shows them)')
    parser.add_argument('--kinds', default='kill,fail,alloc', help='the kinds of point (default: all three)')
    parser.add_argument('--subset', action='store_true', help='the fixed subset that CI runs')
    parser.add_argument('--list', action='store_true', help='list the machines and stop')
    parser.add_argument('--keep', action='store_true', help='keep the prefixes of points that held')
    arguments = parser.parse_args()
    if arguments.list:
        for swept in SWEPT:
            print('%-14s %-5s %s' % (swept.name, swept.mode, swept.text))
        return 0
    kinds = arguments.kinds.split(',')
    runner = sc.Runner(arguments.build, arguments.work or os.path.join(arguments.build, 'sweep'), arguments.jobs,
                       arguments.keep)
    os.makedirs(runner.work, exist_ok=True)
    chosen = [s for s in SWEPT if not arguments.only or s.name in arguments.only]
    # The remover's sweep, and the kit's for its commands (each with the
    # symbols of its own probe).
    sweeps = {}
    for swept in chosen:
        kit = isinstance(swept, KitSwept)
        if kit not in sweeps:
            sweeps[kit] = (KitSweep if kit else Sweep)(
                runner, os.path.join(runner.build, KIT_PROBE if kit else PROBE), arguments.keep)

    def sweep_of(swept):
        return sweeps[isinstance(swept, KitSwept)]
    started = time.monotonic()
    base = runner.base()
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=runner.jobs) as pool:
        setups = dict(zip([s.name for s in chosen], pool.map(lambda s: sweep_of(s).template(base, s), chosen)))
        counted = dict(zip([s.name for s in chosen], pool.map(
            lambda s: sweep_of(s).count(setups[s.name][0], s, setups[s.name][1]), chosen)))
        plan = []
        references = {}
        for swept in chosen:
            report, states, answer = counted[swept.name]
            if swept.mode == 'query' and answer != 1:
                print('%s: the counting query answered %s, expected 1' % (swept.name, sc.describe_query(answer)))
                failures += 1
            if isinstance(swept, KitSwept) and answer != 0:
                print('%s: the uninterrupted kit command ended with %s, expected 0' % (swept.name, answer))
                failures += 1
            references[swept.name] = {'report': report, 'end': states[-1], 'after': states[0]}
            points = [p for p in sweep_of(swept).points(swept, report) if p.kind in kinds]
            if arguments.subset:
                points = sweep_of(swept).subset(swept, report, points)
            print('%-14s %d calls (%d allocations) in the counting run; %d machines to run' % (
                swept.name, len(report.calls), sum(1 for c in report.calls if c[1] in ALLOCATORS), len(points)),
                flush=True)
            if swept.mode == 'query':
                plan += [points[at:at + QUERY_BATCH] for at in range(0, len(points), QUERY_BATCH)]
            else:
                plan += [[point] for point in points]

        def one(batch):
            setup = setups[batch[0].swept.name]
            reference = references[batch[0].swept.name]
            if batch[0].swept.mode == 'query':
                return batch, sweep_of(batch[0].swept).check_queries(batch, setup[0], setup[1], reference)
            outcome = sweep_of(batch[0].swept).check_point(batch[0], setup[0], setup[1], reference)
            if outcome[0] == 'not held' and 'meanwhile the remover ran without it' in outcome[1]:
                # A boot whose guard did not start let the remover run
                # unguarded (scenarios.Unguarded): the point is run again
                # from its template, once.
                runner.hangs.append(outcome[1] + '; the point was run again')
                outcome = sweep_of(batch[0].swept).check_point(batch[0], setup[0], setup[1], reference)
            return batch, [outcome]

        def known(point, verdict, detail):
            if verdict != 'not held':
                return verdict, detail
            for machine, kind, function, pattern, reason in KNOWN:
                if ((machine is None or machine == point.swept.name) and (kind is None or kind == point.kind) and
                        re.search(function, point.function) and
                        (pattern(detail) if callable(pattern) else re.search(pattern, detail, re.S))):
                    return 'known', reason
            return verdict, detail

        results = []
        futures = [pool.submit(one, batch) for batch in plan]
        for done, future in enumerate(concurrent.futures.as_completed(futures)):
            batch, outcomes = future.result()
            if done % 50 == 49:
                print('  ... %d of %d machines, %.0f s' % (done + 1, len(plan), time.monotonic() - started), flush=True)
            for point, (verdict, detail, machine) in zip(batch, outcomes):
                verdict, detail = known(point, verdict, detail)
                results.append((point, verdict, detail))
                if verdict != 'held':
                    print('  %s: %s %s%s' % (point.name(), verdict.upper(), detail,
                                             ' (kept in %s)' % machine.folder if machine else ''), flush=True)
    print('points of the counting runs, per machine and kind (N: calls covered; machines run; and how they '
          'ended):')
    for swept in chosen:
        for kind in kinds:
            mine = [(p, v) for p, v, _ in results if p.swept is swept and p.kind == kind]
            if not mine:
                continue
            numbers = sum(len(p.numbers) for p, _ in mine)
            counts = collections.Counter(v for _, v in mine)
            print('  %-14s %-5s N %6d  machines %5d  held %5d  ended further %3d  cannot converge %3d  '
                  'ended from outside %3d  aborted %3d  known %3d  not held %3d' % (
                      swept.name, kind, numbers, len(mine), counts['held'], counts['ended further'],
                      counts['cannot converge'], counts['ended from outside'], counts['aborted'], counts['known'],
                      counts['not held']))
            failures += counts['not held']
    functions = set(p.function for p, _, _ in results)
    print('functions reached by a point: %d; machine states restarted from: %d' % (
        len(functions), sum(sweep.restarted for sweep in sweeps.values())))
    storage = collections.Counter()
    for sweep in sweeps.values():
        storage.update(sweep.thread_storage)
    for name, count in sorted(storage.items()):
        print('  %s: %d points ended with the run time\'s thread storage of a first exception still allocated '
              '(it lives until its thread ends)' % (name, count))
    return runner.finish(failures, started, 'points not held')


if __name__ == '__main__':
    sys.exit(main())
