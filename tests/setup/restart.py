#!/usr/bin/env python3
"""The setup kit across a real restart of a simulated machine (wineserver -k,
then the first program of a new session, for which Wine carries out the
restart's file operations before the services start; tests/scenarios/README.md).

An application is installed with the kit, detached, and the remover run with
purge: it removes the driver and itself, and leaves its own executable for
deletion at the restart. A run is also taken to have left the driver's image
for deletion at the restart (as for a loaded driver). The application is then
installed again before the restart. After the restart both files must be
there, the remover's entry too, and its query must answer 1 (still used)."""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'scenarios'))
import scenarios  # noqa: E402

APP = 'C:\\kitapp\\app.exe'
DRIVER_FILE = scenarios.SYSTEM32 + '\\drivers\\vxaid02.sys'


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--build', required=True)
    parser.add_argument('--keep', action='store_true')
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    runner = scenarios.Runner(build, os.path.join(build, 'setup-restart'), jobs=1)
    os.makedirs(runner.work, exist_ok=True)
    base = runner.base()
    machine = scenarios.Machine(runner, 'kit-restart')
    machine.copy_from(base)
    kit = scenarios.windows(os.path.join(build, 'setup', 'vxsetup_test', 'vxsetup.exe'))
    helper = scenarios.windows(os.path.join(build, 'tests', 'setup_tests.exe'))

    def run_kit(*words, check=True):
        return machine.command(['wine', kit] + list(words), check=check)

    def status():
        return json.loads(run_kit('status', '--json'))

    os.makedirs(os.path.join(machine.prefix, 'drive_c', 'kitapp'))
    open(os.path.join(machine.prefix, 'drive_c', 'kitapp', 'app.exe'), 'w').close()
    failures = []
    try:
        machine.start()
        run_kit('install', '--app', '{A}', '--file', APP, 'vxaid02')
        run_kit('detach', '--app', '{A}')
        run_kit('purge', '--wait', '60')
        run_kit('install', '--app', '{A}', '--file', APP, 'vxaid02')
        machine.command(['wine', helper, '--gtest_filter=KitRestartHelper.DISABLED_DeleteAtTheRestart',
                         '--gtest_also_run_disabled_tests', '--vx-path=' + DRIVER_FILE], check=False)
        # Installed again while both files wait for deletion.
        run_kit('install', '--app', '{A}', '--file', APP, 'vxaid02')
        before = status()
        pending = [(op['source'], op['target']) for op in before['restartOperations']]
        for path in (scenarios.REMOVER_FILE, DRIVER_FILE):
            wanted = [('\\??\\' + path, '(deleted)'), ('\\??\\' + path + '.restart', '!\\??\\' + path)]
            if [op for op in pending if path in op[0]] != wanted:
                failures.append('before the restart, the operations on %s are %r, not %r' % (path, pending, wanted))

        # The restart: the first program of the new session is the kit's status.
        machine.stop()
        machine.start()
        after = status()
        machine.wait_remover('stopped', 60)
        after = status()
        remover = after['remover']
        driver = [d for d in after['drivers'] if d['name'] == 'vxaid02'][0]
        if not remover['file']['present'] or remover['service'] is None:
            failures.append('after the restart the remover is %r' % remover)
        if not driver['file']['present'] or driver['file'].get('version') != '1.2.0.0':
            failures.append('after the restart vxaid02 is %r' % driver)
        if not [r for r in driver['records'] if r['name'] == '{A}' and r['live']]:
            failures.append('after the restart vxaid02 has no live record of {A}: %r' % driver['records'])
        if after['restartOperations']:
            failures.append('operations left after the restart: %r' % after['restartOperations'])
        for path in (scenarios.REMOVER_FILE, DRIVER_FILE):
            copy = os.path.join(machine.prefix, 'drive_c', path[3:].replace('\\', '/') + '.restart')
            if os.path.exists(copy):
                failures.append('the copy %s is left after the restart' % copy)
        answer = machine.query()
        if answer != 1:
            failures.append('the installed remover answers the query with %r, not 1' % answer)
    finally:
        machine.stop()
    for failure in failures:
        print('FAILED: ' + failure)
    if failures:
        print('the machine is kept in %s' % machine.folder)
        return 1
    if not arguments.keep:
        machine.remove()
    print('the kit\'s files survived the restart')
    return 0


if __name__ == '__main__':
    sys.exit(main())
