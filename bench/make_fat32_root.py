#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Fills the root of a FAT32 volume fresh from mkfs.fat with a given number
# of directory entries: make_fat32_root.py FILE ENTRIES. The root gets
# ENTRIES / 2 empty files, each a long name of one slot ("Doc 00001.txt")
# in front of its short entry "D00001~1.TXT", so that it is ENTRIES entries
# long (rounded down to an even number, at most 65,536). Its chain grows
# from the root's first cluster over the free clusters after it, in every
# FAT copy in use, and the FSInfo counts follow, so the volume stays sound
# (fsck.fat -n finds nothing). mtools would take minutes for the largest
# roots, since each new name is looked for in the whole folder first.
import struct
import sys

from fat32_boot import read_layout

EOC = 0x0FFFFFFF


def checksum(short_name):
    total = 0
    for byte in short_name:
        total = (((total & 1) << 7) + (total >> 1) + byte) & 0xFF
    return total


def slot(long_name, check):
    # One slot of 13 UTF-16 characters: the name fills it, then 0000h and
    # FFFFh as Windows pads a shorter one.
    chars = [ord(c) for c in long_name][:13]
    if len(chars) < 13:
        chars += [0] + [0xFFFF] * (12 - len(chars))
    units = struct.pack("<13H", *chars)
    return (bytes([0x41]) + units[0:10] + bytes([0x0F, 0x00, check]) + units[10:22] +
            b"\0\0" + units[22:26])


def short_entry(short_name):
    # An archive file of no clusters, written 2026-12-19 12:00:00.
    time, date = 12 << 11, ((2026 - 1980) << 9) | (12 << 5) | 19
    return short_name + struct.pack("<BBBHHHHHHHI", 0x20, 0, 0, time, date, date, 0, time, date, 0, 0)


def main(path, entries):
    entries -= entries % 2
    if not 2 <= entries <= 65536:
        sys.exit("make_fat32_root.py: ENTRIES must lie between 2 and 65,536")
    with open(path, "r+b") as f:
        layout = read_layout(f, path, "make_fat32_root.py")
        bps, reserved, sectors_per_fat = layout.bps, layout.reserved, layout.sectors_per_fat
        root_cluster, fsinfo, copies = layout.root_cluster, layout.fsinfo, layout.copies
        cluster_bytes, data_start = layout.cluster_bytes, layout.data_start

        root = bytearray()
        for n in range(1, entries // 2 + 1):
            short_name = b"D%05d~1TXT" % n
            root += slot("Doc %05d.txt" % n, checksum(short_name)) + short_entry(short_name)
        clusters = max(1, -(-len(root) // cluster_bytes))
        root += bytes(clusters * cluster_bytes - len(root))

        # mkfs.fat leaves the root one cluster with every later one free;
        # the chain takes the clusters that follow it.
        chain = [root_cluster + i for i in range(clusters)]
        for copy in copies:
            table = (reserved + copy * sectors_per_fat) * bps
            for i, cluster in enumerate(chain):
                f.seek(table + cluster * 4)
                old = struct.unpack("<I", f.read(4))[0]
                if i > 0 and old & 0x0FFFFFFF != 0:
                    sys.exit("make_fat32_root.py: cluster %d is not free" % cluster)
                following = chain[i + 1] if i + 1 < len(chain) else EOC
                f.seek(table + cluster * 4)
                f.write(struct.pack("<I", (old & 0xF0000000) | following))
        for i, cluster in enumerate(chain):
            f.seek(data_start + (cluster - 2) * cluster_bytes)
            f.write(root[i * cluster_bytes:(i + 1) * cluster_bytes])

        f.seek(fsinfo * bps)
        info = bytearray(f.read(bps))
        lead, struc, trail = (struct.unpack_from("<I", info, at)[0] for at in (0, 484, 508))
        if (lead, struc, trail) == (0x41615252, 0x61417272, 0xAA550000):
            free, _ = struct.unpack_from("<II", info, 488)
            if free != 0xFFFFFFFF:
                free -= clusters - 1
            struct.pack_into("<II", info, 488, free, chain[-1] + 1)
            f.seek(fsinfo * bps)
            f.write(info)
    print("%s: a root of %d entries, %d files with long names, %d clusters" %
          (path, entries, entries // 2, clusters))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_fat32_root.py FILE ENTRIES")
    main(sys.argv[1], int(sys.argv[2]))
