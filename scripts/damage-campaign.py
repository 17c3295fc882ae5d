#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A random campaign of damaged volumes against the restore.

    scripts/damage-campaign.py NAMEKEEP STRIPPER [COUNT] [SEED]

NAMEKEEP is the program, STRIPPER the bench's strip_long_names. For each of
COUNT runs (default 200) it makes a sound FAT12 or FAT16 image with mkfs.fat
and mtools (files and folders with long names), backs it up, strips its long
names, damages it one random way (a boot-sector field that lies, bytes of one
FAT copy, a chain led into another, random bytes in the FAT and directory
areas; or, instead of the image, bytes of its backup file) and restores it. What the sound image's own layout says is file data
is the oracle: the restore must not change a byte of it, nor a byte of the
reserved sectors, and an image that fsck.fat -n passed before the restore
must pass after it. Prints one line per finding and a table of outcomes;
exits 1 when there was a finding. Not a test: ctest never runs it.
"""
import collections
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile


def le16(b, o):
    return struct.unpack_from("<H", b, o)[0]


class Layout:
    """The layout a sound boot sector gives, and what of it is file data."""

    def __init__(self, img):
        self.img = img
        self.bps = le16(img, 11)
        self.spc = img[13]
        self.reserved = le16(img, 14)
        self.fats = img[16]
        self.root_entries = le16(img, 17)
        total = le16(img, 19) or struct.unpack_from("<I", img, 32)[0]
        self.spf = le16(img, 22)
        self.root_sector = self.reserved + self.fats * self.spf
        self.root_sectors = self.root_entries * 32 // self.bps
        self.data_sector = self.root_sector + self.root_sectors
        self.clusters = (total - self.data_sector) // self.spc
        self.fat16 = self.clusters >= 4085
        self.file_clusters = set()
        self.walk(0, 0)

    def fat(self, c):
        base = self.reserved * self.bps
        if self.fat16:
            return le16(self.img, base + 2 * c)
        w = le16(self.img, base + c * 3 // 2)
        return (w >> 4) if c & 1 else (w & 0xFFF)

    def chain(self, c):
        out, seen = [], set()
        end = 0xFFF8 if self.fat16 else 0xFF8
        while 2 <= c < end and c not in seen and len(out) <= self.clusters:
            seen.add(c)
            out.append(c)
            c = self.fat(c)
        return out

    def cluster_range(self, c):
        start = (self.data_sector + (c - 2) * self.spc) * self.bps
        return start, start + self.spc * self.bps

    def entries(self, first):
        if first == 0:
            base = self.root_sector * self.bps
            return [base + 32 * i for i in range(self.root_entries)]
        out = []
        for c in self.chain(first):
            s, e = self.cluster_range(c)
            out.extend(range(s, e, 32))
        return out

    def walk(self, first, depth):
        if depth > 16:
            return
        for off in self.entries(first):
            e = self.img[off:off + 32]
            if e[0] == 0:
                break
            if e[0] == 0xE5 or e[11] == 0x0F or e[11] & 0x08 or e[0] == ord("."):
                continue
            start = le16(e, 26)
            if e[11] & 0x10:
                self.walk(start, depth + 1)
            else:
                self.file_clusters.update(self.chain(start))


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def fsck_clean(path):
    r = run(["fsck.fat", "-n", path])
    text = r.stdout + r.stderr
    lines = [l for l in text.splitlines()[1:] if l.strip() and not l.startswith(path)
             and "Leaving filesystem unchanged" not in l]
    return r.returncode == 0 and not lines


def make_volume(rng, path, work):
    if os.path.exists(path):
        os.remove(path)
    if rng.random() < 0.5:
        run(["mkfs.fat", "-C", "-F", "12", "--invariant", path, "1440"], check=True)
    else:
        run(["mkfs.fat", "-C", "-F", "16", "--invariant", "-s", rng.choice(["1", "2", "4"]), path,
             "16384"], check=True)
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    folders = [tree]
    for d in range(rng.choice([0, 0, 1, 2, 4])):
        sub = os.path.join(rng.choice(folders), "Folder with a long name %d" % d)
        os.makedirs(sub)
        folders.append(sub)
    for f in range(rng.randint(1, 24)):
        name = "A file with a long name %d.txt" % f
        with open(os.path.join(rng.choice(folders), name), "wb") as out:
            out.write(bytes([65 + f % 26]) * rng.choice([10, 600, 3000, 9000]))
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8", SOURCE_DATE_EPOCH="1000000000")
    run(["mcopy", "-s", "-i", path] + [os.path.join(tree, n) for n in os.listdir(tree)] + ["::"],
        env=env, check=True)


def damage_backup_file(rng, path):
    """Damages the backup file in place: random bytes, or a cut."""
    data = bytearray(open(path, "rb").read())
    if data and rng.random() < 0.2:
        del data[rng.randrange(len(data)):]
    for _ in range(rng.randint(1, 12) if data else 0):
        data[rng.randrange(len(data))] = rng.randrange(256)
    open(path, "wb").write(data)
    return "backup file"


def damage(rng, img, lay):
    """Damages the bytes in place; returns the class of damage."""
    kind = rng.choice(["boot field", "fat copy", "cross-link", "random bytes"])
    if kind == "boot field":
        field, size = rng.choice([(13, 1), (14, 2), (16, 1), (17, 2), (19, 2), (22, 2)])
        old = img[field] if size == 1 else le16(img, field)
        new = rng.choice([old * 2, old // 2, old + 1, old - 1, old + 16, old - 16, old + 224])
        new = max(0, min(new, 255 if size == 1 else 65535))
        if size == 1:
            img[field] = new
        else:
            struct.pack_into("<H", img, field, new)
        return "boot field %d: %d -> %d" % (field, old, new)
    fat_bytes = lay.spf * lay.bps
    used = max(8, (lay.clusters + 2) * (2 if lay.fat16 else 3) // 2)
    if kind == "fat copy":
        copy = rng.randrange(lay.fats)
        base = (lay.reserved + copy * lay.spf) * lay.bps
        for _ in range(rng.randint(1, 4)):
            img[base + rng.randrange(3, min(used, fat_bytes))] ^= 1 << rng.randrange(8)
        return "FAT copy %d" % (copy + 1)
    if kind == "cross-link":
        chains = [c for c in range(2, lay.clusters + 2) if lay.fat(c) != 0]
        if len(chains) < 2:
            return "none"
        a, b = rng.sample(chains, 2)
        for copy in range(lay.fats):
            base = (lay.reserved + copy * lay.spf) * lay.bps
            if lay.fat16:
                struct.pack_into("<H", img, base + 2 * a, b)
            else:
                o = base + a * 3 // 2
                w = le16(img, o)
                w = ((w & 0x000F) | (b << 4)) if a & 1 else ((w & 0xF000) | b)
                struct.pack_into("<H", img, o, w)
        return "cross-link"
    start = lay.reserved * lay.bps
    end = lay.data_sector * lay.bps
    for _ in range(rng.randint(1, 8)):
        img[rng.randrange(start, end)] = rng.randrange(256)
    return "random bytes"


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    namekeep, stripper = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    outcomes = collections.Counter()
    findings = 0
    work = tempfile.mkdtemp(prefix="namekeep-campaign.")
    try:
        for n in range(count):
            rng = random.Random(seed * 100003 + n)
            img_path = os.path.join(work, "volume.img")
            make_volume(rng, img_path, work)
            backup = run([namekeep, "-i", img_path, "C:", "/force"], cwd=work)
            if backup.returncode != 0:
                print("run %d: backup of the sound image failed: %s" % (n, backup.stderr.strip()))
                findings += 1
                continue
            run([stripper, img_path, rng.choice(["shorten", "compact", "delete"])], check=True)
            sound = bytearray(open(img_path, "rb").read())
            lay = Layout(sound)
            damaged = bytearray(sound)
            if rng.random() < 0.2:
                kind = damage_backup_file(rng, os.path.join(work, "BACKUP.LFN"))
            else:
                kind = damage(rng, damaged, lay)
            open(img_path, "wb").write(damaged)
            clean_before = fsck_clean(img_path)
            restore = run([namekeep, "-i", img_path, "C:", "/r", "/force"], cwd=work)
            after = open(img_path, "rb").read()
            problems = []
            if after[:lay.reserved * lay.bps] != bytes(damaged[:lay.reserved * lay.bps]):
                problems.append("reserved sectors changed")
            lost = 0
            for c in lay.file_clusters:
                s, e = lay.cluster_range(c)
                if after[s:e] != bytes(damaged[s:e]):
                    lost += e - s
            if lost:
                problems.append("%d bytes of file data changed" % lost)
            if clean_before and not fsck_clean(img_path):
                problems.append("fsck.fat -n passed before the restore, not after")
            changed = after != bytes(damaged)
            outcomes[(kind.split(":")[0], restore.returncode, "written" if changed else "unchanged")] += 1
            for p in problems:
                findings += 1
                print("run %d (seed %d): %s: %s (exit %d)" % (n, seed, kind, p, restore.returncode))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%-14s %5s %-10s %s" % ("damage", "exit", "image", "runs"))
    for (kind, code, state), k in sorted(outcomes.items()):
        print("%-14s %5d %-10s %d" % (kind, code, state, k))
    print("%d runs, %d findings" % (count, findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
