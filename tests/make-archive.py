#!/usr/bin/env python3
"""Writes small hand-made archives for the system tests, header by header.

Usage: make-archive.py KIND OUTPUT [MODULE]
       make-archive.py entries OUTPUT ENTRY...
With MODULE the archive is appended to a copy of that module (a
self-extracting file, executable). "entries" writes the ENTRY blocks in
order, each "file|NAME|ATTR|DATA" (ATTR in hex), "stm|STREAMNAME|DATA" (an
alternate stream of the file before) or "acl|HEXBYTES" (its security data).
Kinds:
  hostile   names with parents, drives, network and long prefixes, absolute
            paths, a device name, folders, a narrow/Unicode pair that disagree
  badcrc    bad.txt with a wrong data CRC, then good.txt
  comment   a "CMT" comment whose data CRC is wrong, then file.txt
  reserved  only __kel_setup.txt
  device    a file named NUL, then after.txt
  pastend   good.txt, then far.txt whose packed size (2^63) runs far past the
            end of the archive
"""
import os
import stat
import struct
import sys
import zlib


def seal(h):
    h = bytearray(h)
    h[5:7] = struct.pack('<H', len(h))
    h[0:2] = struct.pack('<H', zlib.crc32(bytes(h[2:])) & 0xFFFF)
    return bytes(h)


def entry(name, data=b'', flags=0x8000, attr=0x20, host=2, crc=None, htype=0x74, extra=b''):
    """A stored file header (or, with htype 0x7A, a service header) and its
    data; `extra` follows the name inside the header."""
    if crc is None:
        crc = zlib.crc32(data)
    h = bytearray(b'\0\0' + bytes([htype])) + struct.pack('<HH', flags, 0)
    h += struct.pack('<IIBIIBBHI', len(data), len(data), host, crc, 0x5A8C6B2E, 20, 0x30,
                     len(name), attr)
    h += name + extra
    return seal(h) + data


def compact(narrow, wide):
    """Compact Unicode form: narrow, zero, high byte 0, then code-2 units."""
    out = bytearray(narrow + b'\0' + b'\0')
    units = wide.encode('utf-16-le')
    units = [units[i:i + 2] for i in range(0, len(units), 2)]
    for i in range(0, len(units), 4):
        group = units[i:i + 4]
        out.append(0xAA if len(group) == 4 else int('10' * len(group) + '00' * (4 - len(group)), 2))
        for u in group:
            out += u
    return bytes(out)


SIGNATURE = b'Kel!\x1a\x07\x00'
MAIN = seal(b'\0\0\x73\0\0\0\0' + b'\0' * 6)
END = seal(b'\0\0\x7b\0\0\0\0')


def build(kind):
    body = b''
    if kind == 'hostile':
        for name in [b'..\\..\\x\\y.txt', b'C:\\cx', b'C:y.txt', b'\\\\server\\share\\n.txt',
                     b'\\\\?\\C:\\l.txt', b'/abs/p.txt', b'a\\..\\..\\b.txt', b'..\\..',
                     b'. .\\..  \\d.txt']:
            body += entry(name, b'payload')
        body += entry(b'..\\..\\updir', flags=0x80E0, attr=0x10)
        body += entry(compact(b'ok.txt', '..\\..\\..\\wide.txt'), b'payload', flags=0x8200)
        body += entry(compact(b'..\\..\\narrow.txt', 'fine.txt'), b'payload', flags=0x8200)
        body += entry(compact(b'okdir', '..\\..\\widedir'), flags=0x82E0, attr=0x10)
    elif kind == 'badcrc':
        body += entry(b'bad.txt', b'damaged', crc=zlib.crc32(b'damaged') ^ 1)
        body += entry(b'good.txt', b'fine')
    elif kind == 'comment':
        text = b'Title=Broken\r\n'
        body += entry(b'CMT', text, flags=0x8000, attr=0, crc=zlib.crc32(text) ^ 1, htype=0x7A)
        body += entry(b'file.txt', b'content')
    elif kind == 'reserved':
        body += entry(b'__kel_setup.txt', b'x')
    elif kind == 'device':
        body += entry(b'NUL', b'to the device')
        body += entry(b'after.txt', b'after')
    elif kind == 'pastend':
        body += entry(b'good.txt', b'fine')
        data = b'far'
        h = bytearray(b'\0\0\x74') + struct.pack('<HH', 0x8100, 0)
        h += struct.pack('<IIBIIBBHI', len(data), len(data), 2, zlib.crc32(data), 0x5A8C6B2E, 20,
                         0x30, 7, 0x20)
        h += struct.pack('<II', 0x80000000, 0) + b'far.txt'
        body += seal(h) + data
    else:
        raise SystemExit('unknown kind ' + kind)
    return SIGNATURE + MAIN + body + END


def build_entries(items):
    body = b''
    for item in items:
        kind, rest = item.split('|', 1)
        if kind == 'file':
            name, attr, data = rest.split('|', 2)
            body += entry(name.encode(), data.encode(), attr=int(attr, 16))
        elif kind == 'stm':
            stream, data = rest.split('|', 1)
            body += entry(b'STM', data.encode(), htype=0x7A, extra=stream.encode('utf-16-le'))
        elif kind == 'acl':
            body += entry(b'ACL', bytes.fromhex(rest), htype=0x7A)
        else:
            raise SystemExit('unknown entry ' + item)
    return SIGNATURE + MAIN + body + END


def main():
    kind, output = sys.argv[1], sys.argv[2]
    if kind == 'entries':
        with open(output, 'wb') as f:
            f.write(build_entries(sys.argv[3:]))
        return
    data = build(kind)
    if len(sys.argv) > 3:
        with open(sys.argv[3], 'rb') as f:
            data = f.read() + data
    with open(output, 'wb') as f:
        f.write(data)
    if len(sys.argv) > 3:
        os.chmod(output, os.stat(output).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


main()
