#!/usr/bin/env python3
"""The program's main job on a simulated machine (tools/demo): a Wine prefix
set up like a Windows machine on which applications installed the five
drivers and the remover, some of them still in use and some not. The machine
is shown, restarted so that the remover runs as a service, and shown again
with the event the run wrote: after the restart on which the remover runs,
after the next one, which completes the deletions left for it, and after the
last applications have gone, when the drivers and the remover go too."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402

APPS = {
    'photo': 'C:\\Program Files\\PhotoStudio\\photo.exe',
    'editor': 'C:\\Program Files\\OldEditor\\editor.exe',
}
# Who uses which driver. A file-bound record lives as long as its file; a
# time-bound one (an application on the removable drive R:) for 30 days after
# its last use.
PLAN = '''\
remover {build}\\vxclean01.exe
file "{photo}"
driver vxlnk03 {drivers}\\vxlnk03.sys
driver vxlnk04 {drivers}\\vxlnk04.sys
driver vxvol02 {drivers}\\vxvol02.sys
driver vxaid02 {drivers}\\vxaid02.sys
driver vxenv01 {drivers}\\vxenv01.sys
devnode vxvol02
devnode vxaid02
auto vxlnk03 dword:1
record vxlnk03 PhotoStudio Mode=dword:0 "File=sz:{photo}"
auto vxlnk04 dword:1
record vxlnk04 StickGame Mode=dword:1 Time=age:10
auto vxvol02 dword:1
record vxvol02 OldEditor Mode=dword:0 "File=sz:{editor}"
auto vxaid02 dword:1
record vxaid02 TrialTool Mode=dword:1 Time=age:45
auto vxenv01 dword:1
'''


def record_text(line):
    """A record as people read it."""
    match = re.match(r'record \S+?\\(\S+) (.*?)(?:  # (.*))?$', line)
    name, values, note = match.group(1), match.group(2), match.group(3) or ''
    if 'Mode=dword:0' in values:
        path = re.search(r'File=sz:("[^"]*"|\S+)', values).group(1).strip('"')
        return '%s uses it from %s (%s)' % (name, path, 'the file exists' if 'exists' in note else 'the file is gone')
    if 'Mode=dword:1' in values:
        days = round(float(note.split(' days')[0]))
        return '%s used it %d days ago from the removable drive' % (name, days)
    return '%s: %s' % (name, values)


def report(title, text, query):
    facts = [line for line in text.splitlines() if line.strip()]

    def has(prefix):
        return any(line.startswith(prefix) for line in facts)

    def word(line, key):
        match = re.search(r' %s=(\S+)' % key, line)
        return match.group(1) if match else ''

    print('== ' + title)
    for name in scenarios.DRIVERS:
        service = next((line for line in facts if line.startswith('service %s ' % name)), None)
        parts = []
        if service:
            state = word(service, 'state')
            parts.append('service (%s%s)' % (state, ', marked for deletion' if 'marked-for-deletion' in service else ''))
        if has('device ' + scenarios.usage_device(name)):
            parts.append('loaded')
        if has('file ' + scenarios.driver_file(name)):
            parts.append('file')
        if has('source System\\' + name):
            parts.append('event source')
        if has('devnode ') and any(line.endswith('service=' + name) for line in facts):
            parts.append('device node')
        print('  %-8s %s' % (name, ', '.join(parts) if parts else 'gone'))
        for line in facts:
            if line.startswith('record %s\\' % name):
                print('           ' + record_text(line))
    remover = next((line for line in facts if line.startswith('service vxclean01 ')), None)
    parts = ['service (%s)' % word(remover, 'state')] if remover else []
    if has('file ' + scenarios.REMOVER_FILE):
        parts.append('vxclean01.exe')
    if has('source Application\\vxclean01'):
        parts.append('event source')
    print('  %-8s %s' % ('remover', ', '.join(parts) if parts else 'gone'))
    for line in facts:
        if line.startswith('pending '):
            print('  deleted at the next restart: ' + line.split(' ')[1][len('\\??\\'):])
    if query is not None:
        meaning = {0: 'no driver is needed any more', 1: 'a driver is still needed'}
        print('  vxclean01.exe can-remove-now: %s' % (
            '%d (%s)' % (query, meaning.get(query, 'failure')) if isinstance(query, int) else query))
    print()


RULES = """The remover's rules, at every system start:
  - a usage record of an application on a fixed disk lives as long as the application's file exists;
  - one of an application on a removable or network volume lives for 30 days after its last use;
  - a driver goes once none of its records lives and its "Auto" is 1 (it was installed together with an
    application that allowed its removal); with "Auto" 0 it was there before and stays;
  - a loaded driver that does not stop goes at the next restart;
  - the remover goes once no driver is used any more.
"""


def show_event(machine):
    """The event the remover wrote in this session, as the event log shows it."""
    events = machine.events()
    if not events:
        print('  The remover wrote no event: this run changed nothing.')
    for kind, identifier, lines in events:
        print('  Event %d (%s) of the source vxclean01 in the "Application" log:' % (
            identifier & 0xFFFF, {4: 'information', 2: 'warning'}.get(kind, kind)))
        for line in lines:
            print('    | ' + line)
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--build', required=True)
    arguments = parser.parse_args()
    runner = scenarios.Runner(arguments.build, os.path.join(os.path.abspath(arguments.build), 'demo'), jobs=1)
    os.makedirs(runner.work, exist_ok=True)
    base = runner.base()
    machine = scenarios.Machine(runner, 'machine')
    machine.copy_from(base)
    try:
        machine.setup(PLAN.format(build=runner.build_windows, drivers=runner.build_windows +
                                  '\\tests\\standins\\driver', **APPS))
        print('A Wine prefix set up like a Windows machine on which applications installed the five drivers and\n'
              'the remover; a driver no longer used goes, and so does the remover once none is used.\n')
        print(RULES)
        report('The machine as the applications left it', machine.tool('dump'), machine.query())
        machine.run()
        report('After a restart: the remover ran as a service and stopped', machine.tool('dump'),
               machine.query())
        show_event(machine)
        machine.run()
        report('After the next restart: the files waiting for it went first, then the remover ran again',
               machine.tool('dump'), machine.query())
        show_event(machine)
        # The last two applications go: PhotoStudio is uninstalled without
        # detaching (its file is gone) and StickGame was last used 40 days
        # ago. Nothing loads their drivers any more: at the next start they
        # are stopped before the remover runs, as after their uninstallers.
        os.remove(os.path.join(machine.prefix, 'drive_c', 'Program Files', 'PhotoStudio', 'photo.exe'))
        plan = os.path.join(machine.folder, 'later.txt')
        with open(plan, 'w') as file:
            file.write('record vxlnk04 StickGame Mode=dword:1 Time=age:40\n')
        machine.tool('setup', scenarios.windows(plan))
        report('PhotoStudio uninstalled (its file deleted), StickGame last used 40 days ago',
               machine.tool('dump'), machine.query())
        machine.run(stop=['vxlnk03', 'vxlnk04'])
        report('After a restart: no driver was used any more, so all went, and the remover too',
               machine.tool('dump'), None)
        show_event(machine)
        machine.run()
        final = machine.tool('dump')
        report('After the next restart: the remover\'s own executable went; nothing of it or the drivers is left',
               final, None)
        left = [line for line in final.splitlines()
                if line.split(' ')[0] in ('service', 'file', 'source', 'devnode', 'record', 'lifetime', 'pending')
                and any(name in line for name in scenarios.DRIVERS + [scenarios.REMOVER])]
        if left:
            raise scenarios.Failure('the machine still holds: %s' % '; '.join(left))
    finally:
        machine.stop()
    print('Wine prefix of this machine: %s (the log of every step: %s)' % (machine.prefix, machine.log_path))
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except scenarios.Failure as failure:
        print('demo failed: %s' % failure)
        sys.exit(1)
