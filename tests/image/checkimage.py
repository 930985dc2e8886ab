#!/usr/bin/env python3
"""Checks the program's image as it is shipped: no larger than its budget,
linked statically (it imports system DLLs only, none of the compiler's run
time), relocatable (a base relocation table, DYNAMIC_BASE and NX_COMPAT, so
that the loader may place it anywhere), without the run time's verbose
terminate handler, which writes to a standard error that the service does
not have and brings its demangler and printf with it; with the application
manifest the build made for it as its resource RT_MANIFEST 1, read back from
the image byte for byte, and with the subsystem and system versions 6.0 of
the systems it is made for (its imports, the slim reader/writer locks among
them, need Windows Vista or later; GNU ld writes 5.2 unless told).
The setup kit is checked the same way, as a console program.
Usage: checkimage.py PROGRAM BUDGET_BYTES MANIFEST [gui|console]"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'signing'))
import pe  # noqa: E402

RELOCS_STRIPPED = 0x0001
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
SUBSYSTEMS = {'gui': 2, 'console': 3}
# DLLs of Windows itself. The compiler's run-time DLLs (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll) are not among them.
SYSTEM_DLLS = {'kernel32.dll', 'advapi32.dll', 'user32.dll', 'version.dll', 'msvcrt.dll', 'ntdll.dll',
               'setupapi.dll', 'gdi32.dll', 'shell32.dll', 'ole32.dll', 'oleaut32.dll', 'rpcrt4.dll',
               'bcrypt.dll', 'crypt32.dll', 'wintrust.dll'}
VERBOSE_TERMINATE = b'terminate called after throwing'
RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
WINDOWS_VERSION = (6, 0)


def resource(image, kind, identifier):
    """The data of the resource of the type and numeric identifier, in its
    first language; None when the image has none."""
    loaded = image.load()
    root, size = image.directory(2)
    if not root or not size:
        return None

    def entries(at):
        named, numbered = pe.u16(loaded, at + 12), pe.u16(loaded, at + 14)
        for index in range(named + numbered):
            entry = at + 16 + 8 * index
            yield pe.u32(loaded, entry), pe.u32(loaded, entry + 4)

    def child(at, wanted):
        for name, offset in entries(at):
            if wanted is None or name == wanted:
                return offset
        return None

    level = root
    for wanted in (kind, identifier, None):
        offset = child(level, wanted)
        if offset is None:
            return None
        if not offset & 0x80000000:
            if wanted is not None:
                return None
            data = root + offset
            address, length = pe.u32(loaded, data), pe.u32(loaded, data + 4)
            return bytes(loaded[address:address + length])
        level = root + (offset & 0x7FFFFFFF)
    return None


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


def problems(path, budget, manifest, kind='gui'):
    data = bytearray(open(path, 'rb').read())
    image = pe.PeFile(data)
    found = []
    if len(data) > budget:
        found.append('%d bytes, more than the budget of %d' % (len(data), budget))
    characteristics = pe.u16(data, image.e + 22)
    dll_characteristics = pe.u16(data, image.optional + 70)
    subsystem = pe.u16(data, image.optional + 68)
    if subsystem != SUBSYSTEMS[kind]:
        found.append('subsystem %d, not the %s subsystem' % (subsystem, kind))
    if characteristics & RELOCS_STRIPPED:
        found.append('relocations stripped')
    file_alignment = pe.u32(data, image.optional + 36)
    for index in range(pe.u16(data, image.e + 6)):
        header = image.optional + pe.u16(data, image.e + 20) + 40 * index
        raw = pe.u32(data, header + 16)
        if raw % file_alignment:
            name = bytes(data[header:header + 8]).rstrip(b'\0').decode('ascii', 'replace')
            found.append('section %s: raw size %d, no multiple of the file alignment %d' % (name, raw, file_alignment))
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
    for name, at in (('system', 40), ('subsystem', 48)):
        version = (pe.u16(data, image.optional + at), pe.u16(data, image.optional + at + 2))
        if version != WINDOWS_VERSION:
            found.append('%s version %d.%d, not %d.%d' % ((name,) + version + WINDOWS_VERSION))
    carried = resource(image, RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID)
    wanted = open(manifest, 'rb').read()
    if carried is None:
        found.append('no application manifest (RT_MANIFEST 1)')
    elif carried != wanted:
        found.append('its manifest is not %s' % manifest)
    else:
        text = carried.decode('utf-8')
        for part in ('level="asInvoker"', 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                     'PerMonitorV2', '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}', '{e2011457-1546-43c5-a5fe-008deee3d3f0}'):
            if part not in text:
                found.append('its manifest lacks %s' % part)
    return found, dlls


def main():
    if len(sys.argv) not in (4, 5) or (len(sys.argv) == 5 and sys.argv[4] not in SUBSYSTEMS):
        print(__doc__.splitlines()[-1], file=sys.stderr)
        return 2
    path, budget, manifest = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    found, dlls = problems(path, budget, manifest, *sys.argv[4:])
    print('%s: %d bytes (budget %d), imports %s' % (path, os.path.getsize(path), budget, ', '.join(dlls)))
    for problem in found:
        print('  ' + problem)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
