#!/usr/bin/env python3
"""Prints the tables of bench/README.md from removal.py's results: run times
and their ratios to the floors, the cost of a record, the registry and file
calls, peak memory and the size of the remover.

usage: report.py [RESULTS.json]   (default: results/removal.json beside this script)
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024.0 * 1024.0
# The runs that are purges (removal.py's PURGES).
PURGES = ('rule-service', 'service')


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def table(header, rows):
    lines = ['| ' + ' | '.join(header) + ' |', '|' + '|'.join('---:' if i else '---' for i in range(len(header))) + '|']
    lines += ['| ' + ' | '.join(row) + ' |' for row in rows]
    return '\n'.join(lines)


def main():
    results_file = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'results', 'removal.json')
    with open(results_file) as f:
        results = json.load(f)
    machines = sorted(results['machines'], key=lambda m: m['total'])
    empty = next((m for m in machines if m['total'] == 0), None)

    print('vxclean01.exe: %d bytes (%.1f KiB)\n' % (results['size'], results['size'] / 1024.0))
    print('Rounds per machine (timed runs / timed purges / memory):\n')
    print(table(['machine', 'records', 'rounds', 'purge rounds', 'memory rounds'],
                [[m['name'], '%d' % m['total'], str(m.get('rounds', '')), str(m.get('purge_rounds', '')),
                  str(m.get('memory_rounds', ''))] for m in machines]))
    print()

    timed = [m for m in machines if 'times' in m]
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
                    row.append('%.3f' % (extra / m['total'] * 1e3))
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
                    row.append('%.2f' % (extra / m['total']))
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
                row.append('%.2f' % (extra / largest['total']))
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
