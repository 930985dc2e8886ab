#!/usr/bin/env python3
"""Signs a test image: computes its digest (pe.py), builds a representative
of the accepted form below the modulus, raises it to the private exponent of
the key file and stores the 128 result bytes, least significant first, at the
start of the ".cvsign1" section. For the tests only; not part of the program.

Before signing, --flags NAME=HEX sets the characteristics of a section (the
test images carry their import and relocation data in sections the program
hashes, and one section marked discardable; .reloc as linked is discardable,
and the program refuses an image whose relocations lie in a discardable
section, signed or not); --virtual-size NAME=HEX gives
the last section another virtual size (a long zero tail)."""
import argparse
import sys

import pe


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--key', required=True)
    parser.add_argument('--top-byte', type=int, default=0, help='k, the top byte of the representative')
    parser.add_argument('--flags', action='append', default=[], metavar='NAME=HEX')
    parser.add_argument('--virtual-size', action='append', default=[], metavar='NAME=HEX')
    parser.add_argument('input')
    parser.add_argument('output')
    args = parser.parse_args()

    data = bytearray(open(args.input, 'rb').read())
    image = pe.PeFile(data)
    for item in args.flags:
        name, value = item.split('=')
        image.set_characteristics(name, int(value, 16))
    for item in args.virtual_size:
        name, value = item.split('=')
        image.set_virtual_size(name, int(value, 16))

    signature = pe.sign(image.digest(), pe.read_key(args.key), args.top_byte)
    section = image.section('.cvsign1')
    if section.raw_size < 128 or section.virtual_size < 128:
        raise pe.ImageError('.cvsign1 too small')
    data[section.pointer:section.pointer + 128] = signature
    with open(args.output, 'wb') as f:
        f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main())
