#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Strips the long names of every directory of a FAT32 image as an 8.3-only
# program leaves them, reading only what it needs of the image (the boot
# sector, the FAT entries of the directories' chains, the directories), so
# that it serves sparse images of any size: strip_fat32.py FILE.
#
# Every directory (the root's chain too) is compacted without its slots,
# zeros after its last entry, and its chain cut to the clusters it still
# needs: the clusters let go are made free in every FAT copy in use and the
# FSInfo free count, when known, takes them, so the stripped image is a
# sound volume whose restore must grow the chains again.
import struct
import sys

from fat32_boot import read_layout


def main(path):
    with open(path, "r+b") as f:
        layout = read_layout(f, path, "strip_fat32.py")
        bps, reserved, sectors_per_fat = layout.bps, layout.reserved, layout.sectors_per_fat
        root_cluster, fsinfo, copies = layout.root_cluster, layout.fsinfo, layout.copies
        cluster_bytes, data_start = layout.cluster_bytes, layout.data_start

        def fat_at(copy, cluster):
            return (reserved + copy * sectors_per_fat) * bps + cluster * 4

        def entry(cluster):
            f.seek(fat_at(copies[0], cluster))
            return struct.unpack("<I", f.read(4))[0] & 0x0FFFFFFF

        def put(cluster, value):
            for copy in copies:
                f.seek(fat_at(copy, cluster))
                old = struct.unpack("<I", f.read(4))[0]
                f.seek(fat_at(copy, cluster))
                f.write(struct.pack("<I", (old & 0xF0000000) | value))

        def chain(first):
            clusters, c = [], first
            while 2 <= c < 0x0FFFFFF7 and len(clusters) < 1 << 22:
                clusters.append(c)
                c = entry(c)
            return clusters

        def offset(cluster):
            return data_start + (cluster - 2) * cluster_bytes

        def read_cluster(cluster):
            f.seek(offset(cluster))
            return f.read(cluster_bytes)

        freed = 0
        pending = [root_cluster]
        while pending:
            first = pending.pop()
            clusters = chain(first)
            data = b"".join(read_cluster(c) for c in clusters)
            kept = []
            for i in range(0, len(data), 32):
                e = data[i:i + 32]
                if e[0] == 0:
                    break
                if e[0] == 0xE5 or e[11] == 0x0F:
                    continue
                kept.append(e)
                if (e[11] & 0x10) and e[0] != 0x2E and not (e[11] & 0x08):
                    sub = struct.unpack_from("<H", e, 20)[0] << 16 | struct.unpack_from("<H", e, 26)[0]
                    if sub >= 2:
                        pending.append(sub)
            image = b"".join(kept)
            need = max(1, -(-len(image) // cluster_bytes))
            image += bytes(need * cluster_bytes - len(image))
            for k in range(need):
                f.seek(offset(clusters[k]))
                f.write(image[k * cluster_bytes:(k + 1) * cluster_bytes])
            if need < len(clusters):
                put(clusters[need - 1], 0x0FFFFFFF)
                for c in clusters[need:]:
                    put(c, 0)
                freed += len(clusters) - need
        if freed and 0 < fsinfo < reserved:
            f.seek(fsinfo * bps + 488)
            count = struct.unpack("<I", f.read(4))[0]
            if count != 0xFFFFFFFF:
                f.seek(fsinfo * bps + 488)
                f.write(struct.pack("<I", count + freed))
        print("%s: long names stripped, %d clusters let go" % (path, freed))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: strip_fat32.py FILE")
    main(sys.argv[1])
