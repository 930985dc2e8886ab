#!/usr/bin/env python3
"""Writes the C++ header of test vectors for the signature verifier, computed
with Python's own integers and hashlib:
  - the public half of the test key;
  - modular powers and remainders, among them divisions that take the rare
    add-back step of long division (found by a model of that algorithm);
  - signatures over short messages, accepted or refused by the rule on the
    representative, and signatures made with the other key.
Usage: vectors.py TEST_KEY OTHER_KEY OUTPUT"""
import hashlib
import random
import sys

import pe

WORD = 1 << 32


def words(n, count):
    return [(n >> (32 * i)) & 0xFFFFFFFF for i in range(count)]


def from_words(ws):
    return sum(w << (32 * i) for i, w in enumerate(ws))


def takes_add_back(u, v):
    """Whether long division of u by v (Knuth's algorithm D on 32-bit words,
    normalised) corrects a quotient word after the subtraction."""
    vw = words(v, 32)
    n = max(i + 1 for i in range(32) if vw[i])
    if n < 2:
        return False
    shift = 32 - vw[n - 1].bit_length()
    original = u % v
    m = (u.bit_length() + 31) // 32
    u <<= shift
    v <<= shift
    uw = words(u, 65)
    vw = words(v, n)
    found = False
    for j in range(m - n, -1, -1):
        head = uw[j + n] * WORD + uw[j + n - 1]
        q, r = divmod(head, vw[n - 1])
        while q >= WORD or q * vw[n - 2] > r * WORD + uw[j + n - 2]:
            q -= 1
            r += vw[n - 1]
            if r >= WORD:
                break
        part = from_words(uw[j:j + n + 1]) - q * from_words(vw)
        if part < 0:
            found = True
            part += from_words(vw)
        pw = words(part, n + 1)
        uw[j:j + n + 1] = pw
    # The model must divide correctly for its answer to mean anything.
    assert from_words(uw[:n]) >> shift == original
    return found


def structured_number(rng, count):
    choices = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF]
    return from_words([rng.choice(choices) if rng.random() < 0.6 else rng.getrandbits(32) for _ in range(count)])


def c_bytes(value, size=128):
    data = value.to_bytes(size, 'little') if isinstance(value, int) else value
    return '{ ' + ', '.join('0x%02x' % b for b in data) + ' }'


def c_string_bytes(data):
    return '"' + ''.join('\\x%02x' % b for b in data) + '"'


def main():
    test_key = pe.read_key(sys.argv[1])
    other_key = pe.read_key(sys.argv[2])
    rng = random.Random(20261218)
    n = test_key['modulus']

    powers = []  # (name, base, exponent, modulus)
    powers.append(('public exponent', rng.randrange(n), test_key['exponent'], n))
    powers.append(('private exponent', rng.randrange(n), test_key['private'], n))
    powers.append(('exponent zero', rng.randrange(n), 0, n))
    powers.append(('exponent one', rng.randrange(n), 1, n))
    powers.append(('base zero', 0, 65537, n))
    powers.append(('base n-1 squared', n - 1, 2, n))
    powers.append(('base above modulus', (1 << 1024) - 1, 3, n))
    powers.append(('modulus one', 12345, 7, 1))
    powers.append(('one-word modulus', rng.getrandbits(1024), 65537, 0xFFFFFFFB))
    powers.append(('two-word modulus', rng.getrandbits(1024), 65537, (1 << 63) + 25))
    powers.append(('modulus top word one', rng.getrandbits(1024), 65537, (1 << 992) | rng.getrandbits(992) | 1))
    powers.append(('modulus top word all ones', rng.getrandbits(1024), 65537, ((1 << 1024) - 1) ^ (rng.getrandbits(900) << 1)))
    powers.append(('17-word modulus', rng.getrandbits(1024), rng.getrandbits(1024), rng.getrandbits(544) | (1 << 543) | 1))
    for i in range(24):
        size = rng.choice([2, 3, 16, 31, 32])
        modulus = structured_number(rng, size) | 1
        if modulus < 2:
            modulus = 3
        powers.append(('structured %d' % i, structured_number(rng, 32), rng.getrandbits(rng.choice([5, 17, 64, 1024])), modulus))

    remainders = []  # (name, dividend, modulus)
    remainders.append(('dividend below modulus', n - 1, n))
    remainders.append(('dividend equals modulus', n, n))
    remainders.append(('square of n-1', (n - 1) ** 2, n))
    remainders.append(('largest dividend', (1 << 2048) - 1, n))
    add_backs = 0
    tries = 0
    while add_backs < 16:
        tries += 1
        if tries > 2000000:
            raise SystemExit('no add-back divisions found')
        size = rng.choice([2, 3, 4, 8, 32])
        v = structured_number(rng, size)
        if v < WORD:
            continue
        u = structured_number(rng, 64)
        if takes_add_back(u, v):
            remainders.append(('add-back %d' % add_backs, u, v))
            add_backs += 1
    for i in range(16):
        remainders.append(('random %d' % i, rng.getrandbits(2048), rng.getrandbits(rng.choice([64, 512, 1024])) | 1))

    signatures = []  # (name, message, signature, expected)

    def signed(name, message, top, expected, flip=None, key=test_key, digest=None):
        digest = digest or hashlib.sha512(message).digest()
        filler = bytes(rng.getrandbits(8) for _ in range(64))
        rep = bytearray(pe.representative(digest, top, filler))
        if flip is not None:
            rep[flip] ^= 0x01
        value = int.from_bytes(rep, 'little')
        assert value < key['modulus']
        signature = pow(value, key['private'], key['modulus'])
        signatures.append((name, message, signature.to_bytes(128, 'little'), expected))

    def message():
        return bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 300)))

    for top in (0, 1, 31, 62, 63):
        signed('accepted, k = %d' % top, message(), top, 1)
    for top in (64, 65, 127):
        signed('refused, k = %d' % top, message(), top, 0)
    for flip in (0, 63, 64, 126):
        signed('k = 0, byte %d changed' % flip, message(), 0, 0, flip)
    signed('k = 10, last examined byte 116 changed', message(), 10, 0, 116)
    signed('k = 10, first unexamined byte 117 changed', message(), 10, 1, 117)
    signed('k = 10, byte 126 changed', message(), 10, 1, 126)
    signed('k = 63, byte 64 not examined', message(), 63, 1, 64)
    signed('k = 62, byte 64 examined', message(), 62, 0, 64)
    signed('empty message', b'', 0, 1)
    signed('digest of another message', b'message', 0, 0, digest=hashlib.sha512(b'messagf').digest())
    signed('signed with the other key', message(), 0, 0, key=other_key)

    out = []
    out.append('// Test vectors for the signature verifier. Written by tests/signing/vectors.py. Do not edit.')
    out.append('#pragma once\n')
    out.append('namespace CryptoVectors {\n')
    out.append('const unsigned char TestExponent[ 128 ] = %s;' % c_bytes(test_key['exponent']))
    out.append('const unsigned char TestModulus[ 128 ] = %s;' % c_bytes(test_key['modulus']))
    out.append('\nstruct Power\n{\n    const char *name;\n    unsigned char base[ 128 ];\n    unsigned char exponent[ 128 ];\n'
               '    unsigned char modulus[ 128 ];\n    unsigned char result[ 128 ];\n};\n')
    out.append('const Power Powers[] = {')
    for name, b, e, m in powers:
        out.append('    { "%s", %s,\n      %s,\n      %s,\n      %s },' % (name, c_bytes(b), c_bytes(e), c_bytes(m), c_bytes(pow(b, e, m))))
    out.append('};\n')
    out.append('struct Remainder\n{\n    const char *name;\n    unsigned char dividend[ 256 ];\n    unsigned char modulus[ 128 ];\n'
               '    unsigned char remainder[ 128 ];\n};\n')
    out.append('const Remainder Remainders[] = {')
    for name, u, v in remainders:
        out.append('    { "%s", %s,\n      %s,\n      %s },' % (name, c_bytes(u, 256), c_bytes(v), c_bytes(u % v)))
    out.append('};\n')
    out.append('struct Signature\n{\n    const char *name;\n    const char *message;\n    unsigned int messageSize;\n'
               '    unsigned char signature[ 128 ];\n    unsigned int valid;\n};\n')
    out.append('const Signature Signatures[] = {')
    for name, msg, sig, valid in signatures:
        out.append('    { "%s", %s, %d,\n      %s, %d },' % (name, c_string_bytes(msg), len(msg), c_bytes(sig), valid))
    out.append('};\n')
    out.append('} // namespace CryptoVectors')
    with open(sys.argv[3], 'w') as f:
        f.write('\n'.join(out) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
