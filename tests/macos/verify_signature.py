#!/usr/bin/env python3
"""verify_signature.py FILE OFFSET SIZE: checks the embedded code signature of a thin Mach-O.

The signature (where LC_CODE_SIGNATURE points: OFFSET, SIZE) is a blob of blobs; its code
directory holds a hash of every page of the file up to the signature. macOS refuses to run
arm64 code whose pages do not match, so every page hash is recomputed here. Prints the
signature's kind and page count, or the first fault, and exits 1 on a fault.
"""
import hashlib
import struct
import sys

SUPERBLOB = 0xFADE0CC0
CODEDIRECTORY = 0xFADE0C02
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}  # CS_HASHTYPE_SHA1, CS_HASHTYPE_SHA256
ADHOC = 0x2  # CS_ADHOC


def main(path, offset, size):
    data = open(path, "rb").read()
    blob = data[offset:offset + size]
    if len(blob) < 12 or struct.unpack(">I", blob[:4])[0] != SUPERBLOB:
        return "no embedded signature blob at offset %d" % offset
    _, length, count = struct.unpack(">III", blob[:12])
    directories = []
    for i in range(count):
        kind, at = struct.unpack(">II", blob[12 + 8 * i:20 + 8 * i])
        if struct.unpack(">I", blob[at:at + 4])[0] == CODEDIRECTORY:
            directories.append(at)
    if not directories:
        return "the signature has no code directory"
    for at in directories:
        (magic, cd_length, version, flags, hash_offset, ident_offset, special_slots, code_slots,
         code_limit, hash_size, hash_type, platform, page_log2) = struct.unpack(
            ">IIIIIIIIIBBBB", blob[at:at + 40])
        if hash_type not in HASHES:
            return "unknown hash type %d" % hash_type
        if code_limit > offset:
            return "the signature covers %d bytes, past its own start %d" % (code_limit, offset)
        page = 1 << page_log2
        if code_slots != (code_limit + page - 1) // page:
            return "%d page hashes for %d bytes in pages of %d" % (code_slots, code_limit, page)
        for slot in range(code_slots):
            start = slot * page
            want = blob[at + hash_offset + slot * hash_size:at + hash_offset + (slot + 1) * hash_size]
            got = HASHES[hash_type](data[start:min(start + page, code_limit)]).digest()[:hash_size]
            if got != want:
                return "page %d (bytes %d-%d) does not match its hash" % (slot, start, start + page)
        ident = blob[at + ident_offset:blob.index(b"\0", at + ident_offset)].decode(errors="replace")
        print("signature: %s, %s, %d pages of %d bytes hashed and matching, identifier %s" % (
            "ad hoc" if flags & ADHOC else "flags 0x%x" % flags,
            HASHES[hash_type]().name, code_slots, page, ident))
    return None


if __name__ == "__main__":
    fault = main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
    if fault:
        print("verify_signature: %s: %s" % (sys.argv[1], fault), file=sys.stderr)
        sys.exit(1)
