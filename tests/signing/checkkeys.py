#!/usr/bin/env python3
"""Checks which public key each program of the build carries: the program
the product key and not the test key, each test program the test key and not
the product key.
Usage: checkkeys.py PRODUCT_KEY TEST_KEY PROGRAM TEST_PROGRAM..."""
import sys

import pe


def modulus_bytes(path):
    return pe.read_key(path)['modulus'].to_bytes(128, 'little')


def main():
    product = modulus_bytes(sys.argv[1])
    test = modulus_bytes(sys.argv[2])
    failures = 0
    for index, path in enumerate(sys.argv[3:]):
        data = open(path, 'rb').read()
        wanted, unwanted = (product, test) if index == 0 else (test, product)
        if wanted not in data or unwanted in data:
            print('%s: carries the wrong signing key' % path)
            failures += 1
    print('%d passed, %d failed' % (len(sys.argv) - 3 - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
