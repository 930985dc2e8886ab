#!/usr/bin/env python3
"""Makes the crafted 64-bit images of the check benchmark, signed with the
test key (their digests by tests/signing/pe.py, apart from the program), and
with --run times one check of each (imagesigning_check_bench.exe under the
build's Wine).

Kinds:
  ordinary MB        read-only code of MB megabytes and 10 import descriptors
  overlap N MIB      N - 1 sections sharing the same MIB MiB of raw data
  imports N T        N import descriptors whose thunk arrays (T entries and
                     the zero entry each) lie in the reverse order
  shared N MB        N sections sharing one block of about MB megabytes
                     of import descriptors, and an import directory over all
                     of them (a loaded image of N times the file); above
                     512 MB of image the file is left unsigned (the check
                     still hashes all of it, and answers 0)

Usage:
  crafted.py KIND ARGS... OUTPUT
  crafted.py --run --build BUILD [--keep DIR] [--runs N] [--only TEXT]
                     makes the images of the figures (into DIR, kept for
                     later runs) and checks each N times (default 3)
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
signing = os.path.join(here, '..', '..', 'tests', 'signing')
sys.path.insert(0, signing)
import pe  # noqa: E402

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
READ_ONLY = 0x40000040
CODE = 0x60000020
NT = 0x80
DIRECTORIES = 16


def round_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def pattern(size, seed):
    block = bytes((i * 7 + seed) & 0xFF | 1 for i in range(4096))
    return (block * (size // 4096 + 1))[:size]


def build(sections, directories):
    """sections: (name, characteristics, virtual size, raw bytes or None,
    shared index or None): a section with a shared index uses the raw data of
    that earlier section. directories: {index: (address, size)}."""
    optional_size = 112 + 8 * DIRECTORIES
    table = NT + 24 + optional_size
    headers = round_up(table + 40 * len(sections), FILE_ALIGNMENT)
    address = round_up(headers, SECTION_ALIGNMENT)
    pointer = headers
    placed = []
    for name, flags, virtual, raw, shared in sections:
        if shared is not None:
            _, _, _, raw_size, raw_pointer = placed[shared]
        else:
            raw_size = round_up(len(raw), FILE_ALIGNMENT)
            raw_pointer = pointer
            pointer += raw_size
        placed.append((name, flags, virtual, raw_size, raw_pointer))
    file = bytearray(pointer)
    file[0:2] = b'MZ'
    struct.pack_into('<I', file, 60, NT)
    file[NT:NT + 4] = b'PE\0\0'
    struct.pack_into('<HHIIIHH', file, NT + 4, 0x8664, len(sections), 0, 0, 0, optional_size, 0x2022)
    o = NT + 24
    length = address
    for _, _, virtual, _, _ in placed:
        length += round_up(virtual, SECTION_ALIGNMENT)
    struct.pack_into('<HBBIIIII', file, o, 0x20B, 2, 40, 0, 0, 0, address, address)
    struct.pack_into('<QII', file, o + 24, 0x180000000, SECTION_ALIGNMENT, FILE_ALIGNMENT)
    struct.pack_into('<HHHHHHIIIIHH', file, o + 40, 6, 0, 0, 0, 6, 0, 0, length, headers, 0, 2, 0x160)
    struct.pack_into('<I', file, o + 108, DIRECTORIES)
    for index, (at, size) in directories.items():
        struct.pack_into('<II', file, o + 112 + 8 * index, at, size)
    at = address
    for i, (name, flags, virtual, raw_size, raw_pointer) in enumerate(placed):
        h = table + 40 * i
        file[h:h + 8] = name.encode().ljust(8, b'\0')
        struct.pack_into('<IIII', file, h + 8, virtual, at, raw_size, raw_pointer)
        struct.pack_into('<I', file, h + 36, flags)
        raw = sections[i][3]
        if raw is not None:
            file[raw_pointer:raw_pointer + len(raw)] = raw
        at += round_up(virtual, SECTION_ALIGNMENT)
    return file


def first_address():
    table = NT + 24 + 112 + 8 * DIRECTORIES
    return table, lambda count: round_up(round_up(table + 40 * count, FILE_ALIGNMENT), SECTION_ALIGNMENT)


def import_data(base, count, thunks, reverse):
    """Descriptors at base, then one thunk array per descriptor."""
    descriptors = 20 * (count + 1)
    array = 8 * (thunks + 1)
    data = bytearray(descriptors + array * count)
    for i in range(count):
        slot = count - 1 - i if reverse else i
        start = base + descriptors + array * slot
        struct.pack_into('<IIIII', data, 20 * i, start, 0, 0, base, start)
        for t in range(thunks):
            struct.pack_into('<Q', data, descriptors + array * slot + 8 * t, 0x1000 + t)
    return data


def signature_section():
    return ('.cvsign1', READ_ONLY, 0x200, bytes(0x200), None)


def ordinary(megabytes):
    size = round_up(int(megabytes * 1000 * 1000), FILE_ALIGNMENT)
    _, address = first_address()
    base = address(3) + round_up(size, SECTION_ALIGNMENT)
    imports = import_data(base, 10, 20, reverse=False)
    sections = [('.text', CODE, size, pattern(size, 1), None),
                ('.idata', READ_ONLY, len(imports), imports, None),
                signature_section()]
    return build(sections, {1: (base, 20 * 11)})


def overlap(count, mebibytes):
    size = mebibytes * 1024 * 1024
    sections = [signature_section(), ('.s00', READ_ONLY, size, pattern(size, 3), None)]
    sections += [('.s%02d' % i, READ_ONLY, size, None, 1) for i in range(1, count - 1)]
    return build(sections, {})


def imports(count, thunks):
    _, address = first_address()
    base = address(2)
    data = import_data(base, count, thunks, reverse=True)
    sections = [('.idata', READ_ONLY, len(data), data, None), signature_section()]
    return build(sections, {1: (base, 20 * (count + 1))})


def shared(count, megabytes):
    block = round_up(int(megabytes * 1000 * 1000), 0x5000)  # whole descriptors and pages
    _, address = first_address()
    tables = address(count + 3) + SECTION_ALIGNMENT
    first = tables + SECTION_ALIGNMENT
    descriptors = bytearray(block)
    for at in range(0, block - 19, 20):
        array = tables + 24 * ((at // 20) % 2)
        struct.pack_into('<IIIII', descriptors, at, array, 0, 0, tables, array if (at // 20) % 5 else 0)
    arrays = bytearray(0x200)
    struct.pack_into('<QQQQ', arrays, 0, 0x21, 0x31, 0, 0x22)
    struct.pack_into('<Q', arrays, 32, 0x32)
    sections = [signature_section(), ('.tables', READ_ONLY, 0x200, bytes(arrays), None),
                ('.s00', READ_ONLY, block, bytes(descriptors), None)]
    sections += [('.s%02d' % i, READ_ONLY, block, None, 2) for i in range(1, count)]
    sections.append(('.end', READ_ONLY, 0x200, bytes(0x200), None))
    end = first + block * count
    return build(sections, {1: (first, end + 20 - first)})


def sign(file, output):
    image = pe.PeFile(file)
    signature = pe.sign(image.digest(), pe.read_key(os.path.join(signing, 'TestSigningKey.txt')))
    section = image.section('.cvsign1')
    file[section.pointer:section.pointer + 128] = signature
    with open(output, 'wb') as f:
        f.write(file)


def make(kind, args, output):
    if kind == 'ordinary':
        file = ordinary(float(args[0]))
    elif kind == 'overlap':
        file = overlap(int(args[0]), int(args[1]))
    elif kind == 'imports':
        file = imports(int(args[0]), int(args[1]))
    elif kind == 'shared':
        file = shared(int(args[0]), float(args[1]))
    else:
        raise SystemExit('unknown kind ' + kind)
    if pe.PeFile(file).length() > 512 * 1024 * 1024:
        with open(output, 'wb') as f:
            f.write(file)
        return
    sign(file, output)


# The images of the figures in bench/README.md.
FIGURES = [
    ('ordinary', ['23.7']),
    ('overlap', ['96', '1']),
    ('imports', ['10000', '71']),
    ('imports', ['20000', '71']),
    ('imports', ['40000', '71']),
    ('imports', ['890000', '0']),
    ('shared', ['93', '1']),
    ('shared', ['93', '25']),
]


def run(build_dir, keep, runs):
    folder = keep or tempfile.mkdtemp(prefix='crafted-')
    os.makedirs(folder, exist_ok=True)
    bench = os.path.join(build_dir, 'bench', 'imagesigning_check_bench.exe')
    wine = os.path.join(build_dir, 'wine-run')
    for kind, args in FIGURES:
        name = '-'.join([kind] + args) + '.dll'
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            make(kind, args, path)
        print('%-26s %10d bytes, loaded image %d bytes' % (name, os.path.getsize(path),
                                                            pe.PeFile(open(path, 'rb').read()).length()))
        for _ in range(runs):
            out = subprocess.run([wine, bench, 'Z:' + os.path.abspath(path).replace('/', '\\')],
                                 capture_output=True, text=True).stdout
            print('    ' + '; '.join(out.splitlines()))
            sys.stdout.flush()


def main():
    if '--run' in sys.argv:
        parser = argparse.ArgumentParser()
        parser.add_argument('--run', action='store_true')
        parser.add_argument('--build', required=True)
        parser.add_argument('--keep')
        parser.add_argument('--only', help='names that contain this text')
        parser.add_argument('--runs', type=int, default=3)
        args = parser.parse_args()
        if args.only:
            FIGURES[:] = [f for f in FIGURES if args.only in '-'.join([f[0]] + f[1])]
        run(args.build, args.keep, args.runs)
        return 0
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    make(sys.argv[1], sys.argv[2:-1], sys.argv[-1])
    return 0


if __name__ == '__main__':
    sys.exit(main())
