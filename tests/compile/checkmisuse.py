#!/usr/bin/env python3
"""Compiles each case of a compile-fail source on its own and checks that case
0 compiles and that every other case fails with the diagnostic it names.

checkmisuse.py SOURCE COMPILER [COMPILER ARGUMENTS...]
"""
import re
import subprocess
import sys


def main():
    source, compiler = sys.argv[1], sys.argv[2:]
    cases = {0: None}
    with open(source, encoding='utf-8') as lines:
        for line in lines:
            match = re.match(r'#elif VX_CASE == (\d+) // expect: (.*\S)', line)
            if match:
                cases[int(match.group(1))] = match.group(2)
    if len(cases) < 2:
        print(f'{source}: no cases that must fail')
        return 1
    failures = 0
    for case, expected in sorted(cases.items()):
        run = subprocess.run(compiler + ['-fsyntax-only', f'-DVX_CASE={case}', source],
                             capture_output=True, text=True)
        output = run.stdout + run.stderr
        if expected is None:
            ok = run.returncode == 0
            what = 'compiles'
        else:
            ok = run.returncode != 0 and expected in output
            what = f'fails with "{expected}"'
        print(f'case {case} {what}: {"yes" if ok else "NO"}')
        if not ok:
            failures += 1
            print(output)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
