#!/usr/bin/env python3
"""The cost of the remover's runs against their floors, on machines with more
and more usage records (bench/README.md tells how to run it and what the
figures mean).

The benchmark makes a Wine prefix of its own in the build folder, lets the
machine tool of the scenarios (vxmachine.exe) install the remover and the
five drivers, copies the floors into the system directory and registers their
services, and then, for each machine (a number of usage records per driver):

  time     SITTINGS sittings of ROUNDS rounds; each machine has a prefix of
           its own, so that one round times every machine: the machines in
           turn (the order reversed every other round), and on each machine
           the runs in turn and then in the reverse order (A B B A, the
           next round B A A B); the six runs are floor-program, rule-query,
           query, floor-service, rule-service and service, with the
           prefix's persistent server and nothing traced. On machines of
           50,000 records or more the purges come every LARGE_EVERY rounds;
           the machine "4 expired" (the first four drivers' use has ended,
           so the queries read every driver) has the three program runs
           only. A new sitting starts the servers anew.
  passes   on the machines of PASS_MACHINES, SITTINGS passes of
           removal_bench.exe measure: PASS_ROUNDS rounds of the three
           program runs back to back in A B B A order, in one process (and
           of the three service runs on the empty machine), for the ratios
           of the short runs with less time between the runs compared;
  memory   each run once more while this script reads /proc/PID/status of
           the run's Wine process (VmHWM: peak working set; RssAnon + VmSwap:
           private bytes, the largest value seen);
  count    each query and purge once more under Wine's relay trace of the
           registry and file functions, counting the calls that the program
           itself makes (those returning into its image).

The machines of memory and count are measured in the same prefixes. It
writes everything to OUT/removal.json; report.py prints the tables,
plot.py draws OUT/removal.png.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DRIVERS = ['vxlnk03', 'vxlnk04', 'vxvol02', 'vxaid02', 'vxenv01']
RUNS = ['floor-program', 'rule-query', 'query', 'floor-service', 'rule-service', 'service']
# The Windows process each run times, by the name of its image.
IMAGES = {'floor-program': 'floor_program.exe', 'rule-query': 'rule_floor.exe', 'query': 'vxclean01.exe',
          'floor-service': 'floor_service.exe', 'rule-service': 'rule_floor.exe', 'service': 'vxclean01.exe'}
COUNTED = ['rule-query', 'query', 'rule-service', 'service']
PURGES = ['rule-service', 'service']
QUICK = [run for run in RUNS if run not in PURGES]
# The machines: records per driver; the last has them all on one driver.
# EXPIRED: no record and "Auto" 1, the driver's use has ended.
EXPIRED = 'expired'
MACHINES = [('0', {d: 0 for d in DRIVERS}),
            ('10', {d: 10 for d in DRIVERS}),
            ('1000', {d: 1000 for d in DRIVERS}),
            ('10000', {d: 10000 for d in DRIVERS}),
            ('100000 on one', dict({d: 0 for d in DRIVERS}, vxlnk03=100000)),
            ('4 expired', dict({d: EXPIRED for d in DRIVERS[:4]}, vxenv01=10))]
# Runs that would remove a driver whose use has ended are never made on a
# machine that has one.
PROGRAM_RUNS = ['floor-program', 'rule-query', 'query']
PURGES_AND_FLOOR = ['floor-service', 'rule-service', 'service']
REGISTRY_FUNCTIONS = ['RegOpenKeyExW', 'RegCreateKeyExW', 'RegCloseKey', 'RegQueryValueExW', 'RegGetValueW',
                      'RegEnumKeyExW', 'RegQueryInfoKeyW', 'RegDeleteKeyW', 'RegDeleteKeyExW', 'RegDeleteTreeW',
                      'RegSetValueExW', 'RegDeleteValueW']
FILE_FUNCTIONS = ['FindFirstFileW', 'FindFirstFileExW', 'FindClose', 'GetFileAttributesW', 'GetFileAttributesExW',
                  'CreateFileW', 'DeleteFileW', 'MoveFileExW', 'GetVolumePathNameW', 'GetDriveTypeW']
ENVIRONMENT_KEY = r'HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
RELAY_KEY = r'HKCU\Software\Wine\Debug'
TRACE = '+pid,+loaddll,+relay'


class Failure(Exception):
    pass


def windows(path):
    """A path of the host as the programs under Wine see it (Z: is /)."""
    return 'Z:' + path.replace('/', '\\')


def machine_arguments(machine):
    return ['%s=%s' % (driver, count) for driver, count in machine.items()]


def record_total(machine):
    return sum(count for count in machine.values() if count != EXPIRED)


def has_expired(machine):
    return EXPIRED in machine.values()


class Prefix:
    def __init__(self, path, build):
        self.path = path
        self.build = build
        self.environment = dict(os.environ, WINEPREFIX=path, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
        self.environment.pop('DISPLAY', None)
        self.environment.pop('WAYLAND_DISPLAY', None)

    def wine(self, *arguments, debug=None, stderr=None, check=True):
        environment = dict(self.environment, WINEDEBUG=debug) if debug else self.environment
        # Wine's system processes outlive the program and keep its output
        # open: it goes through files, never pipes.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(['wine'] + list(arguments), env=environment, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=stderr if stderr else err).returncode
            out.seek(0)
            err.seek(0)
            output = out.read().decode('utf-8', 'replace')
            error = err.read().decode('utf-8', 'replace')
        if check and code != 0:
            raise Failure('%s exited with %d\n%s%s' % (' '.join(arguments), code, output, error))
        return output

    def bench(self, *arguments, **options):
        return self.wine(os.path.join(self.build, 'bench', 'removal_bench.exe'), *arguments, **options)

    def server(self, command):
        subprocess.run([os.path.join(SOURCE, 'tools', 'wine-prefix'), command, self.path], env=self.environment,
                       check=True)

    def kill(self):
        subprocess.run(['wineserver', '-k'], env=self.environment)
        subprocess.run(['wineserver', '-w'], env=self.environment)

    def restart(self):
        """A new persistent server with no process: the next program starts
        the service control manager, which inherits its output."""
        self.kill()
        subprocess.run(['wineserver', '-p'], env=self.environment, check=True)

    def system32(self):
        return os.path.join(self.path, 'drive_c', 'windows', 'system32')


def prepare(prefix, machine_tool, remover):
    if os.path.exists(prefix.path):
        prefix.kill()
        shutil.rmtree(prefix.path)
    prefix.server('ensure')
    build = prefix.build
    plan = ['remover ' + windows(remover)]
    for driver in DRIVERS:
        plan.append('driver %s %s' % (driver, windows(os.path.join(build, 'tests', 'standins', 'driver',
                                                                    driver + '.sys'))))
    plan_file = os.path.join(prefix.path, 'bench-plan.txt')
    with open(plan_file, 'w') as f:
        f.write('\n'.join(plan) + '\n')
    prefix.wine(machine_tool, 'setup', windows(plan_file))
    for image in ('floor_program.exe', 'floor_service.exe', 'rule_floor.exe'):
        shutil.copy(os.path.join(build, 'bench', image), prefix.system32())
    prefix.bench('register')


def prefix_path(build, name):
    return os.path.join(build, 'bench', 'removal-prefix-' + name.replace(' ', '-'))


def runs_of(machine, total, round_index, large_every):
    if has_expired(machine):
        return PROGRAM_RUNS
    # The untimed first round leaves the long purges out.
    if total >= 50000 and (round_index == 0 or round_index % large_every):
        return QUICK
    return RUNS


def time_sittings(prefixes, chosen, options, save, results):
    """Rounds that time every machine, the machines and the runs of each in
    A B B A order; a round keeps both times of each run."""
    entries = {name: entry for name, entry in results['machines_by_name'].items()}
    for name, _ in chosen:
        entries[name]['sittings'] = []
    for sitting in range(options.sittings):
        if sitting:
            for name, _ in chosen:
                prefixes[name].restart()
        for name, _ in chosen:
            entries[name]['sittings'].append([])
        started = time.time()
        # Round 0 is not timed: the first start of each program in a server.
        for round_index in range(options.rounds + 1):
            order = chosen if round_index % 2 else list(reversed(chosen))
            for name, machine in order:
                runs = runs_of(machine, entries[name]['total'], round_index, options.large_every)
                steps = runs + list(reversed(runs))
                if round_index % 2:
                    steps.reverse()
                times = {}
                for run in steps:
                    try:
                        output = prefixes[name].bench('once', run, *machine_arguments(machine))
                    except Failure as failure:
                        # Under heavy load Wine has now and then failed to
                        # start a process (exit code 1, or CreateProcessW
                        # failing with 1359): the machine is written anew and
                        # the run made once more; a second failure ends the
                        # benchmark.
                        print('%s: %s; once more' % (name, str(failure).splitlines()[0]), flush=True)
                        prefixes[name].bench('records', *machine_arguments(machine))
                        output = prefixes[name].bench('once', run, *machine_arguments(machine))
                    times.setdefault(run, []).extend(parse_runs(output)[run])
                if round_index:
                    entries[name]['sittings'][sitting].append(times)
            if round_index:
                print('sitting %d round %d: %.0f s' % (sitting + 1, round_index, time.time() - started), flush=True)
                save()


def parse_runs(output):
    times = {}
    for line in output.splitlines():
        words = line.split()
        if len(words) == 4 and words[0] == 'run':
            times.setdefault(words[1], []).append(float(words[3]))
    return times


# ---- Memory: the run's Wine process, read from the host. ----

def status(pid):
    values = {}
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            name, _, rest = line.partition(':')
            if name in ('VmHWM', 'VmRSS', 'RssAnon', 'VmSwap'):
                values[name] = int(rest.split()[0]) * 1024
    return values


def belongs(pid, prefix_path):
    try:
        with open('/proc/%d/environ' % pid, 'rb') as f:
            return ('WINEPREFIX=' + prefix_path).encode() + b'\0' in f.read()
    except OSError:
        return False


def find_process(image, prefix_path, ignored):
    for entry in os.scandir('/proc'):
        if not entry.name.isdigit():
            continue
        pid = int(entry.name)
        if pid in ignored:
            continue
        try:
            with open('/proc/%d/cmdline' % pid, 'rb') as f:
                command = f.read().lower()
        except OSError:
            continue
        # A process that Wine has not started yet still shows its parent's
        # command line; it is looked at again on the next pass.
        if image.encode() in command and belongs(pid, prefix_path):
            return pid
    return None


def measure_memory(prefix, run, machine):
    """Peak working set and peak private bytes of the run's process."""
    ignored = {int(e.name) for e in os.scandir('/proc') if e.name.isdigit()}
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        runner = subprocess.Popen(['wine', os.path.join(prefix.build, 'bench', 'removal_bench.exe'), 'once', run] +
                                  machine_arguments(machine), env=prefix.environment, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        pid = None
        while pid is None and runner.poll() is None:
            pid = find_process(IMAGES[run], prefix.path, ignored)
        peak = {'working_set': 0, 'private': 0, 'samples': 0}
        while pid is not None:
            try:
                values = status(pid)
            except (OSError, ValueError):
                break
            if 'VmHWM' not in values:
                break  # the process is a zombie now
            peak['working_set'] = max(peak['working_set'], values['VmHWM'])
            peak['private'] = max(peak['private'], values.get('RssAnon', 0) + values.get('VmSwap', 0))
            peak['samples'] += 1
        runner.wait()
        out.seek(0)
        err.seek(0)
        if runner.returncode != 0:
            raise Failure('once %s: %s%s' % (run, out.read().decode(), err.read().decode()))
        if not peak['samples']:
            raise Failure('once %s: the process of %s was not seen' % (run, IMAGES[run]))
        return peak


# ---- Counting: Wine's relay trace, separate runs. ----

def count_calls(trace, image):
    """Calls of the registry and file functions made by the process of the
    image itself (returning into its image), by function."""
    loaded = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:build_module Loaded L"[^"]*\\\\%s" at ([0-9A-F]+)'
                        % re.escape(image), re.IGNORECASE)
    call = re.compile(r'^([0-9a-f]+):[0-9a-f]+:Call [\w.]+\.(\w+)\(.*\) ret=([0-9a-f]+)$')
    pid, base, counts = None, None, {}
    for line in trace.splitlines():
        if pid is None:
            found = loaded.match(line)
            if found:
                pid, base = found.group(1), int(found.group(2), 16)
            continue
        found = call.match(line)
        if found and found.group(1) == pid and base <= int(found.group(3), 16) < base + 0x1000000:
            counts[found.group(2)] = counts.get(found.group(2), 0) + 1
    if pid is None:
        raise Failure('no process of %s in the trace' % image)
    return counts


def count_runs(prefix, name, machine):
    prefix.bench('records', *machine_arguments(machine))
    counts = {}
    for run in COUNTED:
        if run.endswith('service'):
            # The service's process gets its environment from the registry
            # and its output from the service control manager, which the
            # first program of a new server starts: this one.
            prefix.restart()
        # A file of its own for each run: a manager started by an earlier
        # run would still write to that run's file.
        trace_file = os.path.join(prefix.path, 'bench-trace-%s-%s.txt' % (name.replace(' ', '-'), run))
        with open(trace_file, 'w') as f:
            prefix.bench('once', run, *machine_arguments(machine), debug=TRACE, stderr=f)
        with open(trace_file, errors='replace') as f:
            counts[run] = count_calls(f.read(), IMAGES[run])
        os.remove(trace_file)
    return counts


def start_counting(prefix):
    # A new server's service control manager would start the remover at
    # once; it is started by hand here, which changes none of its work.
    prefix.bench('start-type', 'vxclean01', '3')
    functions = ';'.join(REGISTRY_FUNCTIONS + FILE_FUNCTIONS)
    prefix.wine('reg', 'add', RELAY_KEY, '/v', 'RelayInclude', '/t', 'REG_SZ', '/d', functions, '/f')
    prefix.wine('reg', 'add', ENVIRONMENT_KEY, '/v', 'WINEDEBUG', '/t', 'REG_SZ', '/d', TRACE, '/f')
    prefix.restart()


def stop_counting(prefix):
    prefix.wine('reg', 'delete', ENVIRONMENT_KEY, '/v', 'WINEDEBUG', '/f', check=False)
    prefix.wine('reg', 'delete', RELAY_KEY, '/v', 'RelayInclude', '/f', check=False)
    prefix.bench('start-type', 'vxclean01', '2')
    prefix.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', default=os.path.join(SOURCE, 'build'))
    parser.add_argument('--out', default=os.path.join(SOURCE, 'bench', 'removal', 'results'))
    parser.add_argument('--rounds', type=int, default=21, help='timed rounds of a sitting')
    parser.add_argument('--sittings', type=int, default=2, help='sittings of ROUNDS rounds, each with new servers')
    parser.add_argument('--large-every', type=int, default=5,
                        help='the purges of the machines with 50,000 records or more come every LARGE_EVERY rounds')
    parser.add_argument('--pass-rounds', type=int, default=101, help='rounds of a pass of the short runs')
    parser.add_argument('--pass-machines', default='0,4 expired', help='the machines with passes, by name')
    parser.add_argument('--memory-rounds', type=int, default=2)
    parser.add_argument('--machines', default=','.join(name for name, _ in MACHINES),
                        help='the machines to measure, by name')
    parser.add_argument('--count-machines', default=','.join(name for name, _ in MACHINES if not has_expired(_)),
                        help='the machines whose calls are counted, by name (traced, the purge of 100,000 records '
                             'takes some minutes and writes about 120 MB)')
    parser.add_argument('--append', action='store_true',
                        help='keep the other machines of an earlier OUT/removal.json and what this run does not '
                             'measure of the chosen ones')
    parser.add_argument('--skip', default='', help='phases to leave out: time, passes, memory, count')
    parser.add_argument('--machine-tool', help='vxmachine.exe (default: the build\'s)')
    parser.add_argument('--remover', help='the vxclean01.exe to install (default: the build\'s)')
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    machine_tool = options.machine_tool or os.path.join(build, 'tests', 'scenarios', 'vxmachine.exe')
    remover = os.path.abspath(options.remover or os.path.join(build, 'vxclean01.exe'))
    chosen = [m for m in MACHINES if m[0] in options.machines.split(',')]
    skip = set(options.skip.split(',')) - {''}
    os.makedirs(options.out, exist_ok=True)

    out_file = os.path.join(options.out, 'removal.json')
    command = ' '.join(sys.argv)
    results = {'commands': [command], 'size': os.path.getsize(remover), 'machines': [],
               'load': [], 'processors': os.cpu_count()}
    if options.large_every < 1:
        raise Failure('--large-every must be at least 1')
    if options.append and os.path.exists(out_file):
        with open(out_file) as f:
            earlier = json.load(f)
        if earlier['size'] != results['size']:
            raise Failure('%s holds the figures of a remover of %d bytes, not %d' % (out_file, earlier['size'],
                                                                                  results['size']))
        results = dict(earlier, commands=earlier['commands'] + [command], load=earlier.get('load', []),
                       processors=results['processors'])
    print('vxclean01.exe: %d bytes' % results['size'], flush=True)
    started = time.time()

    def entry_of(name, machine):
        for entry in results['machines']:
            if entry['name'] == name:
                return entry
        entry = {'name': name, 'records': machine, 'total': record_total(machine)}
        results['machines'].append(entry)
        return entry

    def save():
        # After every phase: a failure later keeps what was measured.
        results['seconds'] = time.time() - started
        with open(os.path.join('/proc/loadavg')) as f:
            results['load'].append([round(time.time() - started), f.read().split()[:3], len(results['commands'])])
        stored = dict(results)
        stored.pop('machines_by_name', None)
        with open(out_file, 'w') as f:
            json.dump(stored, f, indent=1, sort_keys=True)

    prefixes = {name: Prefix(prefix_path(build, name), build) for name, _ in chosen}
    try:
        for name, machine in chosen:
            prepare(prefixes[name], machine_tool, remover)
            # The remover is started by hand; an automatic start with a new
            # server would purge the records before the first round.
            prefixes[name].bench('start-type', 'vxclean01', '3')
            prefixes[name].bench('records', *machine_arguments(machine))
            entry_of(name, machine)
        results['machines_by_name'] = {e['name']: e for e in results['machines']}
        if 'time' not in skip:
            results['rounds'] = options.rounds
            results['large_every'] = options.large_every
            time_sittings(prefixes, chosen, options, save, results)
        for name, machine in chosen:
            entry = entry_of(name, machine)
            prefix = prefixes[name]
            if 'passes' not in skip and name in options.pass_machines.split(','):
                groups = [PROGRAM_RUNS] + ([PURGES_AND_FLOOR] if entry['total'] == 0 else [])
                entry['passes'] = {}
                for group in groups:
                    runs = ','.join(group)
                    entry['passes'][runs] = []
                    for sitting in range(options.sittings):
                        if sitting:
                            prefix.restart()
                        try:
                            output = prefix.bench('measure', str(options.pass_rounds), runs,
                                                  *machine_arguments(machine))
                        except Failure as failure:
                            # As in the rounds above.
                            print('%s: %s; once more' % (name, str(failure).splitlines()[0]), flush=True)
                            prefix.bench('records', *machine_arguments(machine))
                            output = prefix.bench('measure', str(options.pass_rounds), runs,
                                                  *machine_arguments(machine))
                        rounds = {}
                        for line in output.splitlines():
                            words = line.split()
                            if len(words) == 4 and words[0] == 'run':
                                rounds.setdefault(int(words[2]), {}).setdefault(words[1], []).append(
                                    float(words[3]))
                        entry['passes'][runs].append([rounds[r] for r in sorted(rounds)])
                        print('%-14s pass %d of %s done' % (name, sitting + 1, runs), flush=True)
                        save()
            if 'memory' not in skip:
                entry['memory_rounds'] = options.memory_rounds
                entry['memory'] = {}
                for run in (PROGRAM_RUNS if has_expired(machine) else RUNS):
                    peaks = [measure_memory(prefix, run, machine) for _ in range(options.memory_rounds)]
                    entry['memory'][run] = {'working_set': max(p['working_set'] for p in peaks),
                                            'private': max(p['private'] for p in peaks),
                                            'samples': min(p['samples'] for p in peaks)}
                print('%-14s memory ' % name + '  '.join('%s %.2f/%.2f MiB' % (
                    run, entry['memory'][run]['working_set'] / 2**20, entry['memory'][run]['private'] / 2**20)
                    for run in entry['memory']), flush=True)
                save()
            if 'count' not in skip and name in options.count_machines.split(',') and not has_expired(machine):
                start_counting(prefix)
                try:
                    entry['calls'] = count_runs(prefix, name, machine)
                    print('%-14s calls  ' % name + '  '.join('%s %d' % (run, sum(entry['calls'][run].values()))
                                                            for run in COUNTED), flush=True)
                    save()
                finally:
                    stop_counting(prefix)
    finally:
        for prefix in prefixes.values():
            prefix.kill()
    save()
    print('written: %s (%.0f s)' % (out_file, results['seconds']))


if __name__ == '__main__':
    try:
        main()
    except Failure as failure:
        print('removal.py: %s' % failure, file=sys.stderr)
        sys.exit(2)
