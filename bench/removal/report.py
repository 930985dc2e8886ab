#!/usr/bin/env python3
"""Prints the tables of bench/README.md from removal.py's results: run times
and their ratios to the floors, the cost of a record, the registry and file
calls, peak memory and the size of the remover.

usage: report.py [RESULTS.json]   (default: results/removal.json beside this script)
       report.py --passes PASS.txt...
                 the ratios of passes of removal_bench.exe measure (its
                 output), each file a sitting
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024.0 * 1024.0
# The runs that are purges (removal.py's PURGES).
PURGES = ('rule-service', 'service')


def median(values):
    """The upper of the two middle values of an even number (the tables of
    the earlier results were printed so)."""
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def middle(values):
    """The median proper: the mean of the two middle values of an even
    number."""
    ordered = sorted(values)
    half = len(ordered) // 2
    return ordered[half] if len(ordered) % 2 else (ordered[half - 1] + ordered[half]) / 2


def number(value, digits):
    """The value with the digits given; a value that rounds to zero prints
    without a sign."""
    return '%.*f' % (digits, round(value, digits) + 0.0)


def spread(values, digits=2):
    """min / median / max."""
    return ' / '.join(number(v, digits) for v in (min(values), middle(values), max(values)))


def round_mean(round_times, run):
    times = round_times[run]
    return sum(times) / len(times)


def all_rounds(entry):
    return [r for sitting in entry['sittings'] for r in sitting]


RATIOS = (('query', 'floor-program', 'query/(a)'), ('query', 'rule-query', 'query/(b)'),
          ('service', 'floor-service', 'service/(a)'), ('service', 'rule-service', 'service/(b)'))
NAMES = {'floor-program': 'floor (a)', 'rule-query': 'floor (b) query', 'query': 'query',
         'floor-service': 'floor (a) svc', 'rule-service': 'floor (b) svc', 'service': 'service'}


def round_ratios(rounds, run, floor):
    """run / floor in each round that timed both: the sums of the A B B A
    pair each."""
    return [round_mean(r, run) / round_mean(r, floor) for r in rounds if run in r and floor in r]


def interleaved(results, machines):
    """The tables of the sittings that time every machine in each round."""
    loads = [float(load[1][0]) for load in results.get('load', [])]
    sittings = max(len(m['sittings']) for m in machines)
    print('Rounds: %d a sitting, %d sittings; purges of 50,000 records or more every %d rounds. '
          'Load average (1 min) while measuring: %s, on %s processors.\n'
          % (results.get('rounds', 0), sittings, results.get('large_every', 1),
             spread(loads, 1) if loads else '?', results.get('processors', '?')))

    rows = []
    for m in machines:
        rounds = all_rounds(m)
        for run, floor, label in RATIOS:
            values = round_ratios(rounds, run, floor)
            if not values:
                continue
            per_sitting = [middle(v) for v in (round_ratios(s, run, floor) for s in m['sittings']) if v]
            rows.append([m['name'], '%d' % m['total'], label, '%d' % len(values), spread(values)] +
                        [' / '.join(number(v, 2) for v in per_sitting),
                         number(max(per_sitting) - min(per_sitting), 2) if len(per_sitting) > 1 else ''])
    print('Ratios within a round (each the sums of an A B B A pair), min / median / max over the rounds; '
          'the median of each sitting and their spread:\n')
    print(table(['machine', 'records', 'ratio', 'rounds', 'min / median / max', 'median by sitting',
                 'spread of the medians'], rows))
    print()

    rows = []
    for m in machines:
        rounds = all_rounds(m)
        row = [m['name'], '%d' % m['total']]
        for run in RUNS:
            values = [round_mean(r, run) * 1e3 for r in rounds if run in r]
            row.append(spread(values, 1) if values else '')
        rows.append(row)
    print('Run times in ms, min / median / max over the rounds (the mean of the pair in each):\n')
    print(table(['machine', 'records'] + [NAMES[run] for run in RUNS], rows))
    print()

    # Growth from one machine to the next larger one, in the same rounds.
    sized = sorted((m for m in machines if not has_expired(m)), key=lambda m: m['total'])
    rows = []
    for small, large in zip(sized, sized[1:]):
        if large['total'] < 1000 or len(small['sittings']) != len(large['sittings']):
            continue
        pairs = [(a, b) for sa, sb in zip(small['sittings'], large['sittings']) for a, b in zip(sa, sb)]
        records = large['total'] - small['total']
        row = ['%s → %s' % (small['name'], large['name']), '%d' % records]
        growth = {}
        for run in ('rule-query', 'query', 'rule-service', 'service'):
            growth[run] = [(round_mean(b, run) - round_mean(a, run)) / records * 1e3 for a, b in pairs
                           if run in a and run in b]
            row.append('%s (%d)' % (spread(growth[run], 4), len(growth[run])) if growth[run] else '')
        shares = [g / f for g, f in zip(growth['service'], growth['rule-service']) if f > 0]
        row.append(spread(shares) if shares else '')
        rows.append(row)
    if rows:
        print('Milliseconds per record from one machine to the next, in the same rounds, min / median / max '
              '(rounds); the last column the service\'s growth over floor (b)\'s in each round:\n')
        print(table(['machines', 'records more', 'floor (b) query', 'query', 'floor (b) service', 'service',
                     'service / floor (b)'], rows))
        print()

    ratios, times = [], []
    for m in machines:
        for runs, sittings in sorted(m.get('passes', {}).items()):
            r, t = pass_rows(sittings, (m['name'],))
            ratios += r
            times += t
    if ratios:
        print('Passes of the short runs back to back (removal_bench.exe measure, A B B A), each pass a sitting:\n')
        print(table(['machine'] + RATIO_HEADER, ratios))
        print()
        print(table(['machine', 'run', 'ms, min / median / max'], times))
        print()

    expensive = [m for m in machines if has_expired(m)]
    cheap = sorted((m for m in machines if not has_expired(m)), key=lambda m: m['total'])
    if expensive and cheap:
        rows = []
        for e in expensive:
            for c in cheap:
                if len(c['sittings']) != len(e['sittings']):
                    continue
                pairs = [(a, b) for sa, sb in zip(c['sittings'], e['sittings']) for a, b in zip(sa, sb)]
                for run in ('rule-query', 'query'):
                    rows.append([e['name'], c['name'], NAMES[run],
                                 spread([round_mean(b, run) / round_mean(a, run) for a, b in pairs])])
        print('The query that reads every driver against the one that stops at the first, in the same rounds, '
              'min / median / max:\n')
        print(table(['every driver read', 'first driver needed', 'run', 'ratio'], rows))
        print()


def has_expired(entry):
    return 'expired' in entry['records'].values()


RUNS = ['floor-program', 'rule-query', 'query', 'floor-service', 'rule-service', 'service']


def table(header, rows):
    lines = ['| ' + ' | '.join(header) + ' |', '|' + '|'.join('---:' if i else '---' for i in range(len(header))) + '|']
    lines += ['| ' + ' | '.join(row) + ' |' for row in rows]
    return '\n'.join(lines)


def pass_rows(sittings, prefix=()):
    """Rows of the ratios of passes and of their run times."""
    ratios, times = [], []
    for run, floor, label in RATIOS:
        per_sitting = [round_ratios(s, run, floor) for s in sittings]
        values = [v for s in per_sitting for v in s]
        if not values:
            continue
        medians = [middle(v) for v in per_sitting if v]
        ratios.append(list(prefix) + [label, '%d' % len(values), spread(values)] +
                      [' / '.join(number(v, 2) for v in medians),
                       number(max(medians) - min(medians), 2) if len(medians) > 1 else ''])
    for run in RUNS:
        values = [round_mean(r, run) * 1e3 for s in sittings for r in s if run in r]
        if values:
            times.append(list(prefix) + [NAMES[run], spread(values, 1)])
    return ratios, times


RATIO_HEADER = ['ratio', 'rounds', 'min / median / max', 'median by sitting', 'spread of the medians']


def passes(files):
    """Ratios within a round of measure's output, each file a sitting."""
    sittings = []
    for name in files:
        rounds = {}
        with open(name) as f:
            for line in f:
                words = line.split()
                if len(words) == 4 and words[0] == 'run':
                    rounds.setdefault(int(words[2]), {}).setdefault(words[1], []).append(float(words[3]))
        sittings.append([rounds[r] for r in sorted(rounds)])
    ratios, times = pass_rows(sittings)
    print(table(RATIO_HEADER, ratios))
    print()
    print(table(['run', 'ms, min / median / max'], times))


def main():
    if sys.argv[1:2] == ['--passes']:
        passes(sys.argv[2:])
        return
    results_file = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'results', 'removal.json')
    with open(results_file) as f:
        results = json.load(f)
    machines = sorted(results['machines'], key=lambda m: m['total'])
    empty = next((m for m in machines if m['total'] == 0), None)

    print('vxclean01.exe: %d bytes (%.1f KiB)\n' % (results['size'], results['size'] / 1024.0))
    if not any('sittings' in m for m in machines):
        print('Rounds per machine (timed runs / timed purges / memory):\n')
        print(table(['machine', 'records', 'rounds', 'purge rounds', 'memory rounds'],
                    [[m['name'], '%d' % m['total'], str(m.get('rounds', '')), str(m.get('purge_rounds', '')),
                      str(m.get('memory_rounds', ''))] for m in machines]))
        print()

    if any('sittings' in m for m in machines):
        interleaved(results, [m for m in machines if 'sittings' in m])
    # Results of the earlier method: each machine timed on its own.
    timed = [m for m in machines if 'times' in m and 'sittings' not in m]
    if timed:
        rows = []
        for m in timed:
            t = {run: median(values) for run, values in m['times'].items()}
            rows.append([m['name'], '%d' % m['total']] +
                        ['%.1f' % (t[run] * 1e3) for run in ('floor-program', 'rule-query', 'query')] +
                        ['%.2f' % (t['query'] / t['floor-program']), '%.2f' % (t['query'] / t['rule-query'])] +
                        ['%.1f' % (t[run] * 1e3) for run in ('floor-service', 'rule-service', 'service')] +
                        ['%.2f' % (t['service'] / t['floor-service']), '%.2f' % (t['service'] / t['rule-service'])])
        print('Median run times in ms, and ratios of the medians:\n')
        print(table(['machine', 'records', 'floor (a)', 'floor (b)', 'query', 'query/(a)', 'query/(b)',
                     'floor (a) svc', 'floor (b) svc', 'service', 'service/(a)', 'service/(b)'], rows))
        print()
        # The runs of a round follow one another, so a ratio within a round
        # sees the same load of the machine; the median of those ratios is
        # less moved by the load of other programs than the ratio of two
        # medians. The purges of the large machines have rounds of their own:
        # they pair only with each other.
        rows = []
        for m in timed:
            row = [m['name'], '%d' % m['total']]
            for run, floor in (('query', 'floor-program'), ('query', 'rule-query'),
                               ('service', 'floor-service'), ('service', 'rule-service')):
                times, floors = m['times'][run], m['times'][floor]
                # On a machine of 50,000 records or more the purges were timed
                # in rounds of their own (removal.py): their lists may have the
                # length of the others' without sharing their rounds.
                apart = m['total'] >= 50000 and ((run in PURGES) != (floor in PURGES))
                row.append('%.2f' % median([t / f for t, f in zip(times, floors)])
                           if len(times) == len(floors) and not apart else '')
            rows.append(row)
        print('Median of the ratios within a round (empty: not timed in the same rounds):\n')
        print(table(['machine', 'records', 'query/(a)', 'query/(b)', 'service/(a)', 'service/(b)'], rows))
        print()
        if empty:
            rows = []
            for m in timed:
                if m['total'] < 1000:
                    continue
                row = [m['name'], '%d' % m['total']]
                for run in ('rule-query', 'query', 'rule-service', 'service'):
                    extra = median(m['times'][run]) - median(empty['times'][run])
                    row.append(number(extra / m['total'] * 1e3, 3))
                rows.append(row)
            print('Milliseconds per record above the empty machine (median less median):\n')
            print(table(['machine', 'records', 'floor (b) query', 'query', 'floor (b) service', 'service'], rows))
            print()

    counted = [m for m in machines if 'calls' in m]
    if counted:
        base = next((m for m in counted if m['total'] == 0), None)
        rows = []
        for m in counted:
            row = [m['name'], '%d' % m['total']]
            for run in ('rule-query', 'query', 'rule-service', 'service'):
                total = sum(m['calls'][run].values())
                row.append('%d' % total)
            for run in ('rule-service', 'service'):
                if base and m['total']:
                    extra = sum(m['calls'][run].values()) - sum(base['calls'][run].values())
                    row.append(number(extra / m['total'], 2))
                else:
                    row.append('')
            rows.append(row)
        print('Registry and file calls the program makes itself (relay trace):\n')
        print(table(['machine', 'records', 'floor (b) query', 'query', 'floor (b) service', 'service',
                     'floor (b) per record', 'service per record'], rows))
        print()
        largest = counted[-1]
        functions = sorted(set(largest['calls']['rule-service']) | set(largest['calls']['service']))
        rows = []
        for function in functions:
            row = [function]
            for run in ('rule-service', 'service'):
                extra = largest['calls'][run].get(function, 0) - (base['calls'][run].get(function, 0) if base else 0)
                row.append(number(extra / largest['total'], 2))
            rows.append(row)
        print('Calls per record by function, machine "%s":\n' % largest['name'])
        print(table(['function', 'floor (b) service', 'service'], rows))
        print()

    measured = [m for m in machines if 'memory' in m]
    if measured:
        rows = []
        for m in measured:
            mem = m['memory']
            row = [m['name'], '%d' % m['total']]
            for run, floor in (('query', 'floor-program'), ('service', 'floor-service')):
                row += ['%.2f' % (mem[floor]['working_set'] / MIB), '%.2f' % (mem[run]['working_set'] / MIB),
                        '%+.2f' % ((mem[run]['working_set'] - mem[floor]['working_set']) / MIB),
                        '%.2f' % (mem[floor]['private'] / MIB), '%.2f' % (mem[run]['private'] / MIB),
                        '%+.2f' % ((mem[run]['private'] - mem[floor]['private']) / MIB)]
            rows.append(row)
        print('Peak working set and peak private bytes in MiB against floor (a):\n')
        print(table(['machine', 'records',
                     'WS floor (a)', 'WS query', 'above', 'private floor (a)', 'private query', 'above',
                     'WS floor (a) svc', 'WS service', 'above', 'private floor (a) svc', 'private service', 'above'],
                    rows))
        print()
        rows = [[m['name'], '%.2f' % (m['memory']['rule-query']['working_set'] / MIB),
                 '%.2f' % (m['memory']['rule-query']['private'] / MIB),
                 '%.2f' % (m['memory']['rule-service']['working_set'] / MIB),
                 '%.2f' % (m['memory']['rule-service']['private'] / MIB)] for m in measured]
        print('Floor (b) for comparison, MiB:\n')
        print(table(['machine', 'WS query', 'private query', 'WS service', 'private service'], rows))


if __name__ == '__main__':
    main()
