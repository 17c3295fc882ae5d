# SPDX-License-Identifier: GPL-3.0-or-later
# The layout of a FAT32 volume as its boot sector gives it, for the bench's
# FAT32 scripts (strip_fat32.py, make_fat32_root.py).
import struct
import sys
from collections import namedtuple

Layout = namedtuple("Layout", "bps reserved sectors_per_fat root_cluster fsinfo cluster_bytes data_start copies")


def read_layout(f, path, tool):
    """The layout of the FAT32 volume in the open image `f`; ends the program
    with `tool`'s message when the image holds another kind of volume."""
    f.seek(0)
    boot = f.read(512)
    bps, spc, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
    sectors_per_fat = struct.unpack_from("<I", boot, 36)[0]
    ext_flags, _, root_cluster, fsinfo = struct.unpack_from("<HHIH", boot, 40)
    if struct.unpack_from("<H", boot, 22)[0] != 0 or sectors_per_fat == 0:
        sys.exit("%s: %s holds no FAT32 volume" % (tool, path))
    # With mirroring off only the active copy is in use.
    copies = [(ext_flags & 0x0F)] if ext_flags & 0x80 else list(range(fats))
    return Layout(bps, reserved, sectors_per_fat, root_cluster, fsinfo, bps * spc,
                  (reserved + fats * sectors_per_fat) * bps, copies)
