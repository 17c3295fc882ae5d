#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times namekeep on large FAT16 images, on this machine, in one run:
#
#   1. backup of an image of 2,000 directories and 20,000 long-named files,
#      against mdir -/ -a of mtools over the same image, the backup file on
#      tmpfs; and, beside it, what the sync of a new backup file costs on
#      the disk (the file written to the build folder, then only its sync
#      timed);
#   2. restore of stripped images (long names removed, directories compacted
#      and their chains cut short, so the restore grows them) of 2,000, 8,000
#      and 30,000 directories, ten files in each, with fsck.fat -n of the same
#      stripped image as a reference. The first two are FAT16 volumes with
#      2 KB clusters, 49 subfolders per folder of the root; the third a 2 GB
#      FAT16 volume with 32 KB clusters, 299 subfolders per folder of the
#      root. Wall and CPU time (hyperfine) and peak memory (/usr/bin/time -v);
#   3. one folder of N entries (1,024, 4,096, 16,384 and 65,470, the most a
#      FAT16 folder of 2 KB clusters can hold for namekeep; each file a long
#      name of one slot), restored stripped and restored onto the intact
#      image, with fsck.fat -n of the stripped image as the reference;
#   4. FLOPPIES copies of one 1.44 MB floppy backed up one process each in a
#      shell loop, against mdir -/ -a in the same loop;
#   5. the physical limit at 8,000 directories: a reader of exactly the
#      directory clusters (bench/read_directory_clusters), one pread per run
#      of clusters, and the same putting them back with one pwrite each,
#      against the backup and the restore;
#   6. both front ends, the DOS command line (-i IMG C: ...) and the Linux
#      subcommands (backup, restore), on the same work: time at 8,000
#      directories and in the floppy loop, peak memory at 8,000 and 30,000.
#   7. rescue (no backup) of the 30,000-directory image: of the stripped
#      image above (its old tails and freed clusters searched, nothing left
#      to prove), and of the image with every directory sorted by an 8.3
#      tool (each file has another file's slots in front of it; every name
#      comes back), with fsck.fat -n of the same images as the reference.
#   8. FAT32 (bench/fat32_section.sh, which says what it measures): sparse
#      images of 300 MB, 8 GB and 128 GB, backup against mdir -/ -a and
#      restore against fsck.fat -n, peak memory. FAT32_ONLY=1 runs this
#      section alone, with the next one.
#   9. one FAT32 root of N entries (bench/fat32_root_section.sh): 1,024 to
#      65,470 entries, restored stripped and onto the intact image, against
#      fsck.fat -n.
#
# The images, the backup files and the restored images lie in WORK (default
# /dev/shm, a tmpfs), so that what is timed is namekeep's own work rather
# than the disk's: a restore commits once, at its end, through its journal.
#
# Needs hyperfine, mtools, dosfstools, GNU time and python3 besides the build
# tools. Figures are medians of RUNS runs (default 10; RUNS_LARGE, default 5,
# for 8,000 directories; RUNS_HUGE, default 3, for 30,000, where fsck.fat -n
# takes about a minute and a half and runs RUNS_FSCK_HUGE times, default 1).
# The results (hyperfine's JSON and Markdown, time -v's reports, and
# summary.md) go to OUT (default build/bench/results). RUNS_FOLDER (default
# 5) runs time the folders of N entries, RUNS_FLOPPY (default 3) the loop of
# FLOPPIES (default 1,000) floppies. This is not a test: nothing here runs
# under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

runs=${RUNS:-10}
runs_large=${RUNS_LARGE:-5}
runs_huge=${RUNS_HUGE:-3}
runs_fsck_huge=${RUNS_FSCK_HUGE:-1}
runs_folder=${RUNS_FOLDER:-5}
runs_floppy=${RUNS_FLOPPY:-3}
floppies=${FLOPPIES:-1000}
build=$top/build/bench
out=${OUT:-$build/results}

for tool in hyperfine mdir mcopy mmd mkfs.fat python3; do
  command -v "$tool" >/dev/null || { echo "run_benchmarks.sh: $tool is missing" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "run_benchmarks.sh: /usr/bin/time is missing" >&2; exit 1; }
fsck=$(command -v fsck.fat || echo /usr/sbin/fsck.fat)
[ -x "$fsck" ] || { echo "run_benchmarks.sh: fsck.fat is missing" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNAMEKEEP_BENCH=ON -DNAMEKEEP_TESTS=OFF &&
       cmake --build "$build" -j "$jobs" --target namekeep make_bench_image strip_long_names make_folder_image read_directory_clusters; } \
     >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi
nk=$build/namekeep
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d "${WORK:-/dev/shm}/namekeep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

. "$top/bench/fat32_section.sh"
. "$top/bench/fat32_root_section.sh"
if [ "${FAT32_ONLY:-0}" = 1 ]; then
  fat32_section
  fat32_root_section
  exit 0
fi

echo "== images"
bench=$build/bench
"$build/bench/make_bench_image" b2000.img 2000 10
"$build/bench/make_bench_image" b8000.img 8000 10
"$build/bench/make_bench_image" b30000.img 30000 10 32 299
for n in 2000 8000 30000; do
  "$nk" -i b$n.img C: /f b$n.lfn >/dev/null 2>&1
  "$nk" backup b$n.img -o l$n.lfn -y >/dev/null
  cp --sparse=always b$n.img s$n.img
  "$build/bench/strip_long_names" s$n.img shorten
  # One restore outside the timing, to show that it gives the image back.
  cp --sparse=always s$n.img w$n.img
  "$nk" -i w$n.img C: /r /force /f b$n.lfn >/dev/null 2>&1
  if cmp -s w$n.img b$n.img; then
    echo "b$n.img: restored image equals the original byte for byte"
  else
    echo "b$n.img: restored image DIFFERS from the original" >&2
    exit 1
  fi
  cp --sparse=always s$n.img w$n.img
  "$nk" restore w$n.img -f l$n.lfn -y >/dev/null
  cmp -s w$n.img b$n.img || { echo "b$n.img: the Linux restore DIFFERS from the original" >&2; exit 1; }
done
echo "mdir lists $(mdir -/ -a -i b2000.img :: | grep -c '  Document') long-named files of b2000.img"

echo "== backup against mdir -/ -a (2,000 directories, 20,000 files), the backup file on tmpfs"
hyperfine -N --warmup 2 --runs "$runs" --style basic \
  --export-json "$out/backup.json" --export-markdown "$out/backup.md" \
  -n "namekeep -i b2000.img C: /force" "$nk -i b2000.img C: /force /f timed.lfn" \
  -n "mdir -/ -a -i b2000.img ::" "mdir -/ -a -i b2000.img ::"

echo "== the sync of a new backup file on the disk ($build)"
# The program names the file by a DOS path: a folder of the work folder that
# leads to the disk.
mkdir -p "$build/sync-dir"
ln -sfn "$build/sync-dir" disk
hyperfine -N --runs "$runs" --style basic \
  --export-json "$out/backup-sync.json" --export-markdown "$out/backup-sync.md" \
  --prepare "$nk -i b2000.img C: /force /f 'disk\\timed.lfn'" \
  -n "sync of the new backup file on disk" "sync -d $build/sync-dir/timed.lfn"
rm -rf "$build/sync-dir" disk

# Peak memory and times of one run, from GNU time.
peak() {
  local name=$1
  shift
  /usr/bin/time -v -o "$out/$name.time" "$@" >/dev/null 2>&1 || true
}

# Restore of the stripped image of N directories against fsck.fat -n of the
# same stripped image.
restore_bench() {
  local n=$1 count=$2 fsck_count=$3
  echo "== restore of the stripped image ($n directories) and fsck.fat -n of it"
  hyperfine -N --warmup 1 --runs "$count" --style basic \
    --export-json "$out/restore$n.json" --export-markdown "$out/restore$n.md" \
    --prepare "cp --sparse=always s$n.img w$n.img" \
    -n "namekeep -i w$n.img C: /r /force" "$nk -i w$n.img C: /r /force /f b$n.lfn"
  hyperfine -N --runs "$fsck_count" --style basic -i \
    --export-json "$out/fsck$n.json" --export-markdown "$out/fsck$n.md" \
    -n "fsck.fat -n s$n.img" "$fsck -n s$n.img"
  cp --sparse=always s$n.img w$n.img
  peak restore$n "$nk" -i w$n.img C: /r /force /f b$n.lfn
  cp --sparse=always s$n.img w$n.img
  peak linux-restore$n "$nk" restore w$n.img -f l$n.lfn -y
  peak fsck$n "$fsck" -n s$n.img
}
restore_bench 2000 "$runs" "$runs"
restore_bench 8000 "$runs_large" "$runs_large"
restore_bench 30000 "$runs_huge" "$runs_fsck_huge"

echo "== one folder of N entries: restore (stripped, and onto the intact image) against fsck.fat -n"
for n in 1024 4096 16384 65470; do
  "$bench/make_folder_image" f$n.img $n >/dev/null
  "$nk" -i f$n.img C: /f f$n.lfn >/dev/null 2>&1
  cp --sparse=always f$n.img sf$n.img
  "$bench/strip_long_names" sf$n.img shorten >/dev/null
  cp --sparse=always sf$n.img wf$n.img
  "$nk" -i wf$n.img C: /r /force /f f$n.lfn >/dev/null 2>&1
  cmp -s wf$n.img f$n.img || { echo "f$n.img: restored image DIFFERS from the original" >&2; exit 1; }
  hyperfine -N --warmup 1 --runs "$runs_folder" --style basic \
    --export-json "$out/folder$n.json" --export-markdown "$out/folder$n.md" \
    --prepare "cp --sparse=always sf$n.img wf$n.img" \
    -n "restore of one folder of $n entries" "$nk -i wf$n.img C: /r /force /f f$n.lfn" \
    -n "restore of the same folder onto the intact image" "$nk -i f$n.img C: /r /force /f f$n.lfn" \
    -n "Linux restore of the folder" "$nk restore wf$n.img -f f$n.lfn -y" \
    -n "fsck.fat -n of the stripped image" "$fsck -n sf$n.img"
done

echo "== $floppies floppies, one process each, in a shell loop: backup against mdir -/ -a"
mkdir floppy-files floppies
for i in $(seq 1 20); do echo "file $i" >"floppy-files/Long file name number $i.txt"; done
mkfs.fat -C -F 12 floppy.img 1440 >/dev/null
mmd -i floppy.img "::/A long folder name"
mcopy -i floppy.img floppy-files/* ::
mcopy -i floppy.img floppy-files/* "::/A long folder name"
for i in $(seq 1 "$floppies"); do cp --sparse=always floppy.img floppies/$i.img; done
cat >floppy-loop.sh <<LOOPEOF
#!/bin/bash
# One run per floppy, as a shell loop over a folder of images runs them.
case \$1 in
  dos) for f in floppies/*.img; do "$nk" -i "\$f" C: /force /f F.LFN >/dev/null 2>&1; done ;;
  linux) for f in floppies/*.img; do "$nk" backup "\$f" -o F.LFN -y -q >/dev/null 2>&1; done ;;
  mdir) for f in floppies/*.img; do mdir -/ -a -i "\$f" :: >/dev/null 2>&1; done ;;
esac
LOOPEOF
hyperfine -N --warmup 1 --runs "$runs_floppy" --style basic \
  --export-json "$out/floppies.json" --export-markdown "$out/floppies.md" \
  -n "namekeep -i FLOPPY C: /force, $floppies times" "bash floppy-loop.sh dos" \
  -n "namekeep backup FLOPPY -o F.LFN -y, $floppies times" "bash floppy-loop.sh linux" \
  -n "mdir -/ -a -i FLOPPY ::, $floppies times" "bash floppy-loop.sh mdir"
peak floppy-dos "$nk" -i floppies/1.img C: /force /f F.LFN
peak floppy-linux "$nk" backup floppies/1.img -o F.LFN -y

echo "== the physical limit at 8,000 directories: exactly the directory clusters, read (and written back)"
"$bench/read_directory_clusters" b8000.img
hyperfine -N --warmup 2 --runs "$runs" --style basic \
  --export-json "$out/raw-backup8000.json" --export-markdown "$out/raw-backup8000.md" \
  -n "read of the directory clusters" "$bench/read_directory_clusters b8000.img" \
  -n "namekeep -i b8000.img C: /force" "$nk -i b8000.img C: /force /f timed.lfn" \
  -n "namekeep backup b8000.img" "$nk backup b8000.img -o timed.lfn -y"
hyperfine -N --warmup 1 --runs "$runs_large" --style basic \
  --export-json "$out/raw-restore8000.json" --export-markdown "$out/raw-restore8000.md" \
  --prepare "cp --sparse=always b8000.img c8000.img" \
  -n "read and write back of the directory clusters" "$bench/read_directory_clusters c8000.img write" \
  --prepare "cp --sparse=always s8000.img w8000.img" \
  -n "namekeep -i w8000.img C: /r /force" "$nk -i w8000.img C: /r /force /f b8000.lfn" \
  --prepare "cp --sparse=always s8000.img w8000.img" \
  -n "namekeep restore w8000.img -y" "$nk restore w8000.img -f l8000.lfn -y"
for n in 2000 8000 30000; do
  echo "b$n.img: $(stat -c %s b$n.img) bytes, backup file $(stat -c %s b$n.lfn) bytes"
done >"$out/sizes.txt"
for n in 1024 4096 16384 65470; do echo "f$n.img: $(stat -c %s f$n.img) bytes"; done >>"$out/sizes.txt"
echo "floppy.img: $(stat -c %s floppy.img) bytes" >>"$out/sizes.txt"
cat "$out/sizes.txt"


echo "== rescue of the 30,000-directory images (stripped; sorted) and fsck.fat -n of the sorted one"
cp --sparse=always b30000.img r30000.img
"$build/bench/strip_long_names" r30000.img sort
hyperfine -N --warmup 1 --runs "$runs_huge" --style basic \
  --export-json "$out/rescue-stripped.json" --export-markdown "$out/rescue-stripped.md" \
  -n "namekeep rescue --dry-run s30000.img" "$nk rescue --dry-run -q s30000.img"
hyperfine -N --runs "$runs_huge" --style basic \
  --export-json "$out/rescue-sorted.json" --export-markdown "$out/rescue-sorted.md" \
  --prepare "cp --sparse=always r30000.img w30000.img" \
  -n "namekeep rescue w30000.img" "$nk rescue -q w30000.img"
hyperfine -N --runs "$runs_fsck_huge" --style basic -i \
  --export-json "$out/fsck-sorted.json" --export-markdown "$out/fsck-sorted.md" \
  -n "fsck.fat -n r30000.img" "$fsck -n r30000.img"
peak rescue-stripped "$nk" rescue --dry-run -q s30000.img
cp --sparse=always r30000.img w30000.img
peak rescue-sorted "$nk" rescue -q w30000.img
if cmp -s w30000.img r30000.img; then
  echo "r30000.img: the rescue changed nothing" >&2
  exit 1
fi
peak fsck-sorted "$fsck" -n r30000.img

python3 - "$out" "$floppies" <<'PYEOF'
import json, os, platform, re, sys
out = sys.argv[1]
FLOPPIES = int(sys.argv[2])
def results(name):
    with open(os.path.join(out, name)) as f:
        return json.load(f)["results"]
def median(name, i=0):
    return results(name)[i]["median"]
def cpu(name, i=0):
    r = results(name)[i]
    return r["user"] + r["system"]
def peak_mb(name):
    with open(os.path.join(out, name + ".time")) as f:
        kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))
    return kb / 1024
cpu_name = "unknown"
try:
    with open("/proc/cpuinfo") as f:
        cpu_name = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
except (OSError, StopIteration):
    pass
ms = lambda s: f"{s * 1000:,.1f} ms"
backup, mdir = median("backup.json", 0), median("backup.json", 1)
sync = median("backup-sync.json")
lines = [
    f"Machine: {cpu_name}, {os.cpu_count()} CPUs, {platform.system()} {platform.release()}",
    "",
    "| measurement | median wall | CPU (mean) |",
    "|---|---|---|",
    f"| backup, 2,000 directories / 20,000 files, file on tmpfs | {ms(backup)} | {ms(cpu('backup.json', 0))} |",
    f"| mdir -/ -a, same image | {ms(mdir)} | {ms(cpu('backup.json', 1))} |",
    f"| backup / mdir | {backup / mdir:.2f} | {cpu('backup.json', 0) / cpu('backup.json', 1):.2f} |",
    f"| sync of the new backup file on disk | {ms(sync)} | |",
    "",
    "| directories | restore wall | restore CPU | restore peak | fsck.fat -n wall | fsck.fat -n CPU | fsck peak | restore / fsck (wall) |",
    "|---|---|---|---|---|---|---|---|",
]
for n in (2000, 8000, 30000):
    r, f = median(f"restore{n}.json"), median(f"fsck{n}.json")
    lines.append(f"| {n:,} | {ms(r)} | {ms(cpu(f'restore{n}.json'))} | {peak_mb(f'restore{n}'):.1f} MB | "
                 f"{ms(f)} | {ms(cpu(f'fsck{n}.json'))} | {peak_mb(f'fsck{n}'):.1f} MB | {r / f:.3f} |")
lines += ["", "| rescue, 30,000 directories | rescue wall | rescue CPU | rescue peak | fsck.fat -n wall | rescue / fsck (wall) |",
          "|---|---|---|---|---|---|"]
for kind, fsck_name in (("stripped", "fsck30000.json"), ("sorted", "fsck-sorted.json")):
    r, f = median(f"rescue-{kind}.json"), median(fsck_name)
    lines.append(f"| {kind} | {ms(r)} | {ms(cpu(f'rescue-{kind}.json'))} | {peak_mb(f'rescue-{kind}'):.1f} MB | "
                 f"{ms(f)} | {r / f:.3f} |")
r2, r8 = median("restore2000.json"), median("restore8000.json")
lines += ["", f"restore 8,000 / restore 2,000: {r8 / r2:.2f} (wall), "
              f"{cpu('restore8000.json') / cpu('restore2000.json'):.2f} (CPU)"]
lines += ["", "| restore of one folder | stripped | onto the intact image | Linux, stripped | fsck.fat -n | restore / fsck |",
          "|---|---|---|---|---|---|"]
for n in (1024, 4096, 16384, 65470):
    j = f"folder{n}.json"
    lines.append(f"| {n:,} entries | {ms(median(j, 0))} | {ms(median(j, 1))} | {ms(median(j, 2))} | "
                 f"{ms(median(j, 3))} | {median(j, 0) / median(j, 3):.3f} |")
fl = lambda i: median("floppies.json", i) / FLOPPIES
lines += ["", f"| {FLOPPIES:,} floppies, one process each | per image | / mdir |", "|---|---|---|",
          f"| namekeep -i FLOPPY C: /force | {ms(fl(0))} | {fl(0) / fl(2):.2f} |",
          f"| namekeep backup FLOPPY | {ms(fl(1))} | {fl(1) / fl(2):.2f} |",
          f"| mdir -/ -a | {ms(fl(2))} | 1.00 |"]
rb, rr = "raw-backup8000.json", "raw-restore8000.json"
lines += ["", "| 8,000 directories | median wall | / raw |", "|---|---|---|",
          f"| read of the directory clusters | {ms(median(rb, 0))} | 1.00 |",
          f"| backup, DOS front end | {ms(median(rb, 1))} | {median(rb, 1) / median(rb, 0):.2f} |",
          f"| backup, Linux front end | {ms(median(rb, 2))} | {median(rb, 2) / median(rb, 0):.2f} |",
          f"| read and write back of the directory clusters | {ms(median(rr, 0))} | 1.00 |",
          f"| restore, DOS front end | {ms(median(rr, 1))} | {median(rr, 1) / median(rr, 0):.2f} |",
          f"| restore, Linux front end | {ms(median(rr, 2))} | {median(rr, 2) / median(rr, 0):.2f} |"]
lines += ["", "| peak memory | DOS front end | Linux front end | Linux / DOS |", "|---|---|---|---|"]
for n in (2000, 8000, 30000):
    d, l = peak_mb(f"restore{n}"), peak_mb(f"linux-restore{n}")
    lines.append(f"| restore, {n:,} directories | {d:.1f} MB | {l:.1f} MB | {l / d:.2f} |")
d, l = peak_mb("floppy-dos"), peak_mb("floppy-linux")
lines.append(f"| backup of a floppy | {d:.1f} MB | {l:.1f} MB | {l / d:.2f} |")
f4, f16, f64 = "folder4096.json", "folder16384.json", "folder65470.json"
goals = [
    ("one folder, 16k vs 4k entries, restore (stripped / onto intact)",
     f"{median(f16, 0) / median(f4, 0):.2f} / {median(f16, 1) / median(f4, 1):.2f}", "at most 4.5"),
    ("one folder of 64k entries, restore / fsck.fat -n", f"{median(f64, 0) / median(f64, 3):.3f}", "at most 0.25"),
    (f"{FLOPPIES:,} floppies, per image, backup / mdir -/ -a", f"{fl(0) / fl(2):.2f}", "at most 1.5"),
    ("backup / raw read of the directory clusters, 8,000 folders", f"{median(rb, 1) / median(rb, 0):.2f}", "at most 2"),
    ("restore / raw read and write, 8,000 folders", f"{median(rr, 1) / median(rr, 0):.2f}", "at most 3"),
    ("Linux / DOS front end, restore at 8,000 folders", f"{median(rr, 2) / median(rr, 1):.2f}", "at most 1.10"),
    ("peak memory, Linux / DOS restore, 8,000 folders",
     f"{peak_mb('linux-restore8000') / peak_mb('restore8000'):.2f}", "at most 1.1"),
    ("peak memory, Linux restore at 30,000 folders", f"{peak_mb('linux-restore30000'):.1f} MB", "under 48 MB"),
]
lines += ["", "| goal | measured | goal |", "|---|---|---|"] + [f"| {a} | {b} | {c} |" for a, b, c in goals]
with open(os.path.join(out, "sizes.txt")) as f:
    lines += ["", "Image sizes:", ""] + [f"- {l.strip()}" for l in f if l.strip()]
text = "\n".join(lines) + "\n"
with open(os.path.join(out, "summary.md"), "w") as f:
    f.write(text)
print("== summary (also in " + os.path.join(out, "summary.md") + ")")
print(text)
PYEOF

fat32_section
fat32_root_section
