#!/usr/bin/env python3
"""Makes the long-tail image of the check benchmark: the 64-bit test image
(build/tests/signing/image64.dll) with its last section (.reloc) grown to
2 MiB of raw data and declaring a virtual size of 0xEFF00000, signed with
the test key as the tests' images are.

Usage: longtail.py IMAGE64 OUTPUT"""
import os
import struct
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
signing = os.path.join(here, '..', '..', 'tests', 'signing')
sys.path.insert(0, signing)
import pe  # noqa: E402

RAW = 2 * 1024 * 1024
VIRTUAL = 0xEFF00000


def main():
    source, output = sys.argv[1], sys.argv[2]
    data = bytearray(open(source, 'rb').read())
    image = pe.PeFile(data)
    last = image.sections[-1]
    if last.pointer + last.raw_size != len(data):
        raise pe.ImageError('the last section does not end the file')
    # Raw data that is not all zeros, so that the file's bytes are hashed.
    grown = bytes((i * 7 + 1) & 0xFF for i in range(RAW - last.raw_size))
    data.extend(grown)
    struct.pack_into('<I', data, last.header + 16, RAW)
    unsigned = output + '.unsigned'
    with open(unsigned, 'wb') as f:
        f.write(data)
    # The import tables are made read-only as the tests' images are; the
    # linker decides which section holds them (.idata or .rdata).
    imports = image.directory(1)[0]
    held = [s for s in image.sections if s.address <= imports < s.address + max(s.virtual_size, s.raw_size)]
    if not held:
        raise pe.ImageError('no section holds the import tables')
    section = held[0].name.rstrip(b'\0').decode()
    subprocess.check_call([sys.executable, os.path.join(signing, 'signimage.py'),
                           '--key', os.path.join(signing, 'TestSigningKey.txt'),
                           '--flags', '%s=40000040' % section, '--flags', '.reloc=40000040', '--flags', '.xdisc=42000040',
                           '--virtual-size', '.reloc=%x' % VIRTUAL, unsigned, output])
    os.remove(unsigned)
    return 0


if __name__ == '__main__':
    sys.exit(main())
