"""The digest of a portable-executable image, computed on its own for the
tests: the loaded image with its zeroed ranges, hashed by hashlib's SHA-512.
Written apart from the program's reader so that a fault of one cannot hide in
the other. It knows only valid images and stops at anything else."""
import hashlib
import struct

WRITABLE = 0x80000000
DISCARDABLE = 0x02000000


class ImageError(Exception):
    pass


def u16(data, at):
    return struct.unpack_from('<H', data, at)[0]


def u32(data, at):
    return struct.unpack_from('<I', data, at)[0]


def round_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class Section:
    def __init__(self, data, at):
        self.header = at
        self.name = bytes(data[at:at + 8])
        self.virtual_size, self.address, self.raw_size, self.pointer = struct.unpack_from('<IIII', data, at + 8)
        self.characteristics = u32(data, at + 36)


class PeFile:
    def __init__(self, data):
        self.data = data
        if len(data) < 64 or data[0:2] != b'MZ':
            raise ImageError('no DOS header')
        self.e = u32(data, 60)
        if data[self.e:self.e + 4] != b'PE\0\0':
            raise ImageError('no PE signature')
        self.sections_count = u16(data, self.e + 6)
        self.optional_size = u16(data, self.e + 20)
        self.optional = self.e + 24
        magic = u16(data, self.optional)
        if magic not in (0x10B, 0x20B):
            raise ImageError('bad magic')
        self.pe_plus = magic == 0x20B
        self.thunk = 8 if self.pe_plus else 4
        fixed = 112 if self.pe_plus else 96
        self.directories = u32(data, self.optional + fixed - 4)
        if self.optional_size != fixed + 8 * self.directories:
            raise ImageError('optional header size')
        self.directory_table = self.optional + fixed
        self.section_alignment = u32(data, self.optional + 32)
        self.file_alignment = u32(data, self.optional + 36)
        self.table = self.optional + self.optional_size
        self.table_end = self.table + 40 * self.sections_count
        self.sections = [Section(data, self.table + 40 * i) for i in range(self.sections_count)]

    def section(self, name):
        wanted = name.encode().ljust(8, b'\0')
        for s in self.sections:
            if s.name == wanted:
                return s
        raise ImageError('no section ' + name)

    def set_characteristics(self, name, value):
        s = self.section(name)
        struct.pack_into('<I', self.data, s.header + 36, value)
        s.characteristics = value

    def directory(self, index):
        if self.directories <= index:
            return 0, 0
        return struct.unpack_from('<II', self.data, self.directory_table + 8 * index)

    def length(self):
        """The length of the loaded image."""
        last = self.sections[-1]
        return last.address + round_up(last.virtual_size, self.section_alignment)

    def load(self, last_tail=True):
        """The image as the loader lays it out; without last_tail it ends
        with the last section's raw data (its zero tail may be gigabytes)."""
        headers = next((s.pointer for s in self.sections if s.pointer), self.table_end)
        image = bytearray(self.data[:headers])
        image.extend(bytes(round_up(len(image), self.section_alignment) - len(image)))
        for i, s in enumerate(self.sections):
            if len(image) != s.address:
                raise ImageError('section gap')
            rounded = round_up(s.virtual_size, self.section_alignment)
            image.extend(self.data[s.pointer:s.pointer + s.raw_size])
            if last_tail or i + 1 < len(self.sections):
                image.extend(bytes(s.address + rounded - len(image)))
        return image

    def set_virtual_size(self, name, value):
        """Gives the last section another virtual size, and the image the
        size that follows from it."""
        s = self.section(name)
        if s is not self.sections[-1]:
            raise ImageError(name + ' is not the last section')
        struct.pack_into('<I', self.data, s.header + 8, value)
        s.virtual_size = value
        struct.pack_into('<I', self.data, self.optional + 56, self.length())

    def read_thunk(self, image, at):
        return struct.unpack_from('<Q' if self.pe_plus else '<I', image, at)[0]

    def zeroed_ranges(self, image):
        e = self.e
        ranges = [(0, e + 6), (e + 8, e + 20), (e + 22, e + 40), (e + 44, e + 56),
                  (e + 64, e + (132 if self.pe_plus else 116)),
                  (self.table_end, self.sections[0].address)]
        imports, size = self.directory(1)
        if imports and size:
            at = imports
            while u32(image, at):
                table = u32(image, at + 16) or u32(image, at)
                end = table
                while self.read_thunk(image, end):
                    end += self.thunk
                ranges.append((table, end + self.thunk))
                at += 20
        for s in self.sections:
            data_end = s.address + min(s.virtual_size, s.raw_size)
            if s.characteristics & (WRITABLE | DISCARDABLE) or s.name[:7] == b'.cvsign':
                ranges.append((s.address, data_end))
            ranges.append((data_end, s.address + round_up(s.virtual_size, self.section_alignment)))
        return ranges

    def digest(self):
        """The SHA-512 of the digest stream; the last section's zero tail is
        hashed without being stored."""
        image = self.load(last_tail=False)
        for start, end in self.zeroed_ranges(image):
            end = min(end, len(image))
            if start < end:
                image[start:end] = bytes(end - start)
        state = hashlib.sha512(image)
        zeros = bytes(1 << 20)
        left = self.length() - len(image)
        while left > 0:
            step = min(left, len(zeros))
            state.update(zeros[:step])
            left -= step
        return state.digest()


def read_key(path):
    key = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and not parts[0].startswith('#'):
                key[parts[0]] = int(parts[1], 16)
    return key


def representative(digest, top, filler):
    """The 128 bytes of the accepted form with top byte k (or, for k of 64 and
    more, the form that is refused): the digest, then its first 63 - k bytes,
    then k bytes that are not examined, then k."""
    if top <= 63:
        body = digest + digest[:63 - top] + filler[:top]
    else:
        body = digest + filler[:63]
    return body + bytes([top])


def sign(digest, key, top=0):
    filler = hashlib.sha512(b'unexamined' + digest).digest()
    d = int.from_bytes(representative(digest, top, filler), 'little')
    if d >= key['modulus']:
        raise ImageError('representative not below the modulus')
    return pow(d, key['private'], key['modulus']).to_bytes(128, 'little')
