#!/usr/bin/env python3
"""Draws the run times of removal.py's results against the number of usage
records: the query and its floors, the service run and its floors, and the
cost per record above the empty machine.

usage: plot.py [RESULTS.json [IMAGE.png]]   (default: results/removal.json
and results/removal.png beside this script)
"""

import json
import os
import sys

import matplotlib

matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STYLES = {
    'floor-program': ('floor (a): empty program', 'tab:gray', ':'),
    'rule-query': ('floor (b): the rules\' calls', 'tab:green', '--'),
    'query': ('vxclean01 can-remove-now', 'tab:blue', '-'),
    'floor-service': ('floor (a): empty service', 'tab:gray', ':'),
    'rule-service': ('floor (b): the rules\' calls', 'tab:green', '--'),
    'service': ('vxclean01 service run', 'tab:red', '-'),
}


def quartiles(values):
    ordered = sorted(v for v in values if v is not None)
    return ordered[len(ordered) // 4], ordered[len(ordered) // 2], ordered[(3 * len(ordered)) // 4]


def main():
    results_file = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'results', 'removal.json')
    image_file = sys.argv[2] if len(sys.argv) > 2 else os.path.splitext(results_file)[0] + '.png'
    with open(results_file) as f:
        results = json.load(f)
    for m in results['machines']:
        if 'sittings' in m:
            # Rounds that time every machine: each run's time in a round is
            # the mean of its A B B A pair.
            rounds = [r for sitting in m['sittings'] for r in sitting]
            m['times'] = {run: [sum(r[run]) / len(r[run]) if run in r else None for r in rounds] for run in STYLES}
            m['rounds'] = sum(1 for r in rounds if 'query' in r)
            m['purge_rounds'] = sum(1 for r in rounds if 'service' in r)
    # The machine whose first drivers have expired has no purges and is not
    # one of the sizes.
    machines = sorted((m for m in results['machines'] if 'times' in m and 'expired' not in m['records'].values()),
                      key=lambda m: m['total'])
    totals = [m['total'] for m in machines]

    figure, axes = plt.subplots(1, 3, figsize=(16, 5))
    for axis, runs, title in ((axes[0], ('floor-program', 'rule-query', 'query'), 'Query (can-remove-now)'),
                              (axes[1], ('floor-service', 'rule-service', 'service'), 'Service run')):
        for run in runs:
            label, colour, line = STYLES[run]
            low, middle, high = zip(*(quartiles(m['times'][run]) for m in machines))
            axis.errorbar(totals, middle, yerr=[[m - l for m, l in zip(middle, low)],
                                                [h - m for m, h in zip(middle, high)]],
                          label=label, color=colour, linestyle=line, marker='o', capsize=3)
        axis.set_xscale('symlog', linthresh=10)
        axis.set_yscale('log')
        axis.set_xlabel('usage records on the machine')
        axis.set_ylabel('seconds (median, quartiles)')
        axis.set_title(title)
        axis.grid(True, which='both', alpha=0.3)
        axis.legend()

    # The cost of a record: the median above the empty machine, divided by
    # the number of records; flat when the cost grows linearly.
    axis = axes[2]
    empty = next((m for m in machines if m['total'] == 0), None)
    if empty:
        for run in ('rule-query', 'query', 'rule-service', 'service'):
            label, colour, line = STYLES[run]
            base = quartiles(empty['times'][run])[1]
            if 'sittings' in empty:
                # Above the empty machine in the same round.
                points = [(m['total'], quartiles([(t - e) / m['total'] * 1e3 for t, e in
                                                  zip(m['times'][run], empty['times'][run])
                                                  if t is not None and e is not None])[1])
                          for m in machines if m['total'] >= 1000]
            else:
                points = [(m['total'], (quartiles(m['times'][run])[1] - base) / m['total'] * 1e3)
                          for m in machines if m['total'] >= 1000]
            if points:
                axis.plot(*zip(*points), label=('query: ' if 'query' in run else 'service: ') + label,
                          color=colour, linestyle=line, marker='o')
        axis.set_xscale('log')
        axis.set_xlabel('usage records on the machine')
        axis.set_ylabel('milliseconds per record above the empty machine')
        axis.set_title('Cost of a record')
        axis.grid(True, which='both', alpha=0.3)
        axis.legend()

    rounds = ', '.join('%s: %d/%d' % (m['name'], m['rounds'], m['purge_rounds']) for m in machines)
    figure.suptitle('vxclean01 against its floors on Wine; timed rounds per machine (other runs/purges): ' + rounds)
    figure.tight_layout()
    figure.savefig(image_file, dpi=110)
    print('written: ' + image_file)


if __name__ == '__main__':
    main()
