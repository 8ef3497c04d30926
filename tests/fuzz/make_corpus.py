#!/usr/bin/env python3
"""Writes the seed corpus of report_stream_fuzz into tests/fuzz/corpus.

Each seed is: a mode byte (bits 0..1 the largest read: 1, 8, 130 or 4096 bytes;
bit 6 the input shapes valid reports and junk; bit 7 partial reports are
sometimes ended between reads), two bytes that seed the cut positions, then
the stream.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def report(code, time=0x5F5E1000, param1=0, param2=0, record_length=24,
           address=(192, 168, 0, 10), port=8080, user=b"admin", password=b"1234",
           magic=b"QARN", with_record=True):
    header = bytearray(100)
    header[0:4] = magic
    header[8:12] = struct.pack(">I", record_length)
    header[14:18] = bytes(address)
    header[18:20] = struct.pack(">H", port)
    header[20:20 + len(user)] = user
    header[52:52 + len(password)] = password
    record = struct.pack(">IIII", code, time, param1, param2) + bytes(8)
    return bytes(header) + (record if with_record else b"")


def seed(mode, cut_seed, stream):
    return bytes([mode]) + struct.pack(">H", cut_seed) + stream


def junk(n, start=0x20):
    return bytes((start + 37 * i) % 256 for i in range(n)).replace(b"Q", b"q")


SEEDS = {
    "one_report": seed(0x03, 1, report(0x01010001)),
    "byte_by_byte": seed(0x00, 2, report(0x07030002, param1=2) + report(0x02040003)),
    "every_category": seed(0x02, 3, b"".join(
        report(c, param1=7, param2=9) for c in
        (0x01010001, 0x01010020, 0x02020001, 0x03030005, 0x04040003, 0x05050001,
         0x61050001, 0x00060001))),
    "junk_between": seed(0x01, 4, junk(100) + report(0x01010002) + junk(300, 0x41)
                         + report(0x04040004)),
    "wrong_magic_and_lengths": seed(0x02, 5, report(0x01010001, magic=b"qarn")
                                    + report(0x01010001, record_length=0x18000000)
                                    + report(0x01010001, record_length=0, with_record=False)
                                    + report(0x01010001, record_length=0xFFFFFFFF)),
    "partial_ends": seed(0x81, 6, report(0x01010001)[:60] + report(0x03030001)
                         + report(0x01010001)[:102]),
    "full_text_fields": seed(0x03, 7, report(0x05050001, user=b"u" * 32, password=b"p" * 32)),
    "structured": seed(0x41, 8, bytes(range(256)) * 2),
}


def main():
    out = os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
