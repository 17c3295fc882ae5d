#!/usr/bin/env bash
# Times namekeep on large FAT16 images, on this machine, in one run:
#
#   1. backup of an image of 2,000 directories and 20,000 long-named files,
#      against mdir -/ -a of mtools over the same image;
#   2. restore of that image after its long names were stripped (directories
#      compacted and their chains cut short, so the restore grows them), and
#      the same for an image of four times the directories (8,000 and
#      80,000 files), with fsck.fat -n of each image as a reference.
#
# Needs hyperfine, mtools, dosfstools and python3 besides the build tools.
# Figures are medians of several runs (RUNS, default 10; RUNS_LARGE for the
# large restore, default 5). The results (hyperfine's JSON and Markdown,
# and summary.md) go to OUT (default build/bench/results).
# This is not a test: nothing here runs under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

runs=${RUNS:-10}
runs_large=${RUNS_LARGE:-5}
build=$top/build/bench
out=${OUT:-$build/results}

for tool in hyperfine mdir python3; do
  command -v "$tool" >/dev/null || { echo "run_benchmarks.sh: $tool is missing" >&2; exit 1; }
done
fsck=$(command -v fsck.fat || echo /usr/sbin/fsck.fat)
[ -x "$fsck" ] || { echo "run_benchmarks.sh: fsck.fat is missing" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNAMEKEEP_BENCH=ON -DNAMEKEEP_TESTS=OFF &&
       cmake --build "$build" -j "$jobs" --target namekeep make_bench_image strip_long_names; } \
     >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi
nk=$build/namekeep
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/namekeep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

echo "== images"
"$build/bench/make_bench_image" b2000.img 2000 10
"$build/bench/make_bench_image" b8000.img 8000 10
for n in 2000 8000; do
  "$nk" -i b$n.img C: /f b$n.lfn >/dev/null 2>&1
  cp b$n.img s$n.img
  "$build/bench/strip_long_names" s$n.img shorten
  # One restore outside the timing, to show that it gives the image back.
  cp s$n.img w$n.img
  "$nk" -i w$n.img C: /r /force /f b$n.lfn >/dev/null 2>&1
  if cmp -s w$n.img b$n.img; then
    echo "b$n.img: restored image equals the original byte for byte"
  else
    echo "b$n.img: restored image DIFFERS from the original" >&2
    exit 1
  fi
done
echo "mdir lists $(mdir -/ -a -i b2000.img :: | grep -c '  Document') long-named files of b2000.img"

echo "== backup against mdir -/ -a (2,000 directories, 20,000 files)"
hyperfine --warmup 2 --runs "$runs" --style basic \
  --export-json "$out/backup.json" --export-markdown "$out/backup.md" \
  -n "namekeep -i b2000.img C: /force" "$nk -i b2000.img C: /force /f timed.lfn" \
  -n "mdir -/ -a -i b2000.img ::" "mdir -/ -a -i b2000.img ::"

# Restore of the stripped image of N directories, RUNS times, against
# fsck.fat -n of the same image.
restore_bench() {
  local n=$1 count=$2
  echo "== restore after stripping ($n directories), fsck.fat -n as a reference"
  hyperfine --warmup 1 --runs "$count" --style basic \
    --export-json "$out/restore$n.json" --export-markdown "$out/restore$n.md" \
    --prepare "cp s$n.img w$n.img" \
    -n "namekeep -i w$n.img C: /r /force" "$nk -i w$n.img C: /r /force /f b$n.lfn" \
    -n "fsck.fat -n b$n.img" "$fsck -n b$n.img"
}
restore_bench 2000 "$runs"
restore_bench 8000 "$runs_large"

python3 - "$out" <<'EOF'
import json, os, platform, sys
out = sys.argv[1]
def medians(name):
    with open(os.path.join(out, name)) as f:
        return [r["median"] for r in json.load(f)["results"]]
backup, mdir = medians("backup.json")
r2, fsck2 = medians("restore2000.json")
r8, fsck8 = medians("restore8000.json")
cpu = "unknown"
try:
    with open("/proc/cpuinfo") as f:
        cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
except (OSError, StopIteration):
    pass
ms = lambda s: f"{s * 1000:.1f} ms"
lines = [
    f"Machine: {cpu}, {os.cpu_count()} CPUs, {platform.system()} {platform.release()}",
    "",
    "| measurement | median |",
    "|---|---|",
    f"| backup, 2,000 directories / 20,000 files | {ms(backup)} |",
    f"| mdir -/ -a, same image | {ms(mdir)} |",
    f"| backup / mdir | {backup / mdir:.2f} |",
    f"| restore after stripping, 2,000 directories | {ms(r2)} |",
    f"| fsck.fat -n, 2,000 directories | {ms(fsck2)} |",
    f"| restore after stripping, 8,000 directories | {ms(r8)} |",
    f"| fsck.fat -n, 8,000 directories | {ms(fsck8)} |",
    f"| restore 8,000 / restore 2,000 | {r8 / r2:.2f} |",
]
text = "\n".join(lines) + "\n"
with open(os.path.join(out, "summary.md"), "w") as f:
    f.write(text)
print("== summary (also in " + os.path.join(out, "summary.md") + ")")
print(text)
EOF
