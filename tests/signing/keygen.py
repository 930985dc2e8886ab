#!/usr/bin/env python3
"""Makes a 1024-bit RSA key pair for the image signature check.

Writes a key file: comment lines starting with '#', then lines 'NAME HEX'
with the numbers in hexadecimal, most significant digit first:
  exponent  the public exponent
  modulus   the 1024-bit modulus
  private   the private exponent (left out with --public-only)

With --public-only the private exponent never leaves this process: the
file holds the public half only, and nothing can sign for it afterwards.
"""
import argparse
import math
import secrets
import sys

BITS = 1024
PUBLIC_EXPONENT = 65537

SMALL_PRIMES = [p for p in range(3, 2000) if all(p % q for q in range(2, int(p ** 0.5) + 1))]


def is_probable_prime(n, rounds=64):
    if n < 2:
        return False
    for p in SMALL_PRIMES:
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(rounds):
        a = secrets.randbelow(n - 3) + 2
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def random_prime(bits):
    while True:
        # Top two bits set, so that the product of two has exactly 2 * bits bits.
        candidate = secrets.randbits(bits) | (3 << (bits - 2)) | 1
        if math.gcd(candidate - 1, PUBLIC_EXPONENT) == 1 and is_probable_prime(candidate):
            return candidate


def make_key():
    while True:
        p = random_prime(BITS // 2)
        q = random_prime(BITS // 2)
        if p == q:
            continue
        n = p * q
        if n.bit_length() != BITS:
            continue
        lam = (p - 1) * (q - 1) // math.gcd(p - 1, q - 1)
        d = pow(PUBLIC_EXPONENT, -1, lam)
        return PUBLIC_EXPONENT, n, d


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('output')
    parser.add_argument('--public-only', action='store_true')
    parser.add_argument('--comment', action='append', default=[])
    args = parser.parse_args()

    e, n, d = make_key()
    # Self-check before anything is written.
    m = secrets.randbelow(n)
    assert pow(pow(m, d, n), e, n) == m

    lines = ['# ' + c for c in args.comment]
    lines.append('# 1024-bit RSA key of the image signature check. Numbers in hexadecimal,')
    lines.append('# most significant digit first.')
    lines.append('exponent %x' % e)
    lines.append('modulus %0256x' % n)
    if not args.public_only:
        lines.append('private %0256x' % d)
    with open(args.output, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    del d
    return 0


if __name__ == '__main__':
    sys.exit(main())
