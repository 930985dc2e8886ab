#!/usr/bin/env python3
"""Checks the program's image as it is shipped: no larger than its budget,
linked statically (it imports system DLLs only, none of the compiler's run
time), relocatable (a base relocation table, DYNAMIC_BASE and NX_COMPAT, so
that the loader may place it anywhere), and without the run time's verbose
terminate handler, which writes to a standard error that the service does
not have and brings its demangler and printf with it.
Usage: checkimage.py PROGRAM BUDGET_BYTES"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'signing'))
import pe  # noqa: E402

RELOCS_STRIPPED = 0x0001
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
GUI = 2
# DLLs of Windows itself. The compiler's run-time DLLs (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll) are not among them.
SYSTEM_DLLS = {'kernel32.dll', 'advapi32.dll', 'user32.dll', 'version.dll', 'msvcrt.dll', 'ntdll.dll',
               'setupapi.dll', 'gdi32.dll', 'shell32.dll', 'ole32.dll', 'oleaut32.dll', 'rpcrt4.dll',
               'bcrypt.dll', 'crypt32.dll', 'wintrust.dll'}
VERBOSE_TERMINATE = b'terminate called after throwing'


def imported_dlls(image):
    """The names of the import directory's DLLs, lower case."""
    loaded = image.load()
    at, size = image.directory(1)
    names = []
    while size and pe.u32(loaded, at + 12):
        name = pe.u32(loaded, at + 12)
        names.append(bytes(loaded[name:loaded.index(b'\0', name)]).decode('ascii').lower())
        at += 20
    return names


def problems(path, budget):
    data = bytearray(open(path, 'rb').read())
    image = pe.PeFile(data)
    found = []
    if len(data) > budget:
        found.append('%d bytes, more than the budget of %d' % (len(data), budget))
    characteristics = pe.u16(data, image.e + 22)
    dll_characteristics = pe.u16(data, image.optional + 70)
    subsystem = pe.u16(data, image.optional + 68)
    if subsystem != GUI:
        found.append('subsystem %d, not the GUI subsystem' % subsystem)
    if characteristics & RELOCS_STRIPPED:
        found.append('relocations stripped')
    relocations, size = image.directory(5)
    if not relocations or not size:
        found.append('no base relocation table')
    for flag, name in ((DYNAMIC_BASE, 'DYNAMIC_BASE'), (NX_COMPAT, 'NX_COMPAT')):
        if not dll_characteristics & flag:
            found.append('no ' + name)
    dlls = imported_dlls(image)
    if not dlls:
        found.append('no imports found')
    for dll in dlls:
        if dll not in SYSTEM_DLLS:
            found.append('imports %s, not a system DLL' % dll)
    if VERBOSE_TERMINATE in data:
        found.append('carries the verbose terminate handler')
    return found, dlls


def main():
    path, budget = sys.argv[1], int(sys.argv[2])
    found, dlls = problems(path, budget)
    print('%s: %d bytes (budget %d), imports %s' % (path, os.path.getsize(path), budget, ', '.join(dlls)))
    for problem in found:
        print('  ' + problem)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
