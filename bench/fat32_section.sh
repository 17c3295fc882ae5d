# SPDX-License-Identifier: GPL-3.0-or-later
# The FAT32 section of bench/run_benchmarks.sh, sourced by it (it needs the
# script's $nk, $fsck, $out and the work folder as the current directory):
#
#   sparse FAT32 images of 300 MB, 8 GB and 128 GB made by mkfs.fat -F 32
#   -s 8 -S 512 (4 KB clusters; 33 million clusters at 128 GB, a FAT of
#   128 MB a copy) and filled by mtools with FAT32_FOLDERS folders
#   (default 20) of FAT32_FILES long-named files each (default 100) below
#   "Program Files", and as many in the root. Backup against mdir -/ -a
#   of the same image; restore of the image stripped by
#   bench/strip_fat32.py (every directory compacted without its slots and
#   its chain cut, so that the restore grows the chains again) against
#   fsck.fat -n of the stripped image; peak memory of each.
#
# RUNS_FAT32 (default 10) runs time the backup and mdir and the restore;
# RUNS_FSCK_FAT32 (default 5) fsck.fat -n. FAT32_SIZES (default "300M 8G
# 128G") chooses the images. FAT32_NAMEKEEP times another build of
# namekeep (to compare two versions on the same images). The results go
# to $out/fat32-*.json and $out/fat32-summary.md, which is appended to
# $out/summary.md when that exists.

fat32_section() {
  local runs=${RUNS_FAT32:-10} fsck_runs=${RUNS_FSCK_FAT32:-5}
  local folders=${FAT32_FOLDERS:-20} files=${FAT32_FILES:-100}
  local bin=${FAT32_NAMEKEEP:-$nk}
  local strip=$top/bench/strip_fat32.py
  local size kb

  echo "== FAT32 images: ${FAT32_SIZES:-300M 8G 128G}"
  mkdir -p fat32-files
  for i in $(seq 1 "$files"); do
    echo "contents of file $i" >"fat32-files/A long file name, number $i.txt"
  done
  for size in ${FAT32_SIZES:-300M 8G 128G}; do
    case $size in
      300M) kb=307200 ;;
      8G) kb=8388608 ;;
      128G) kb=134217728 ;;
      *) echo "run_benchmarks.sh: FAT32 size $size is not 300M, 8G or 128G" >&2; return 1 ;;
    esac
    rm -f "g$size.img"
    mkfs.fat -F 32 -s 8 -S 512 -n WIN98 -C "g$size.img" "$kb" >/dev/null
    mcopy -i "g$size.img" fat32-files/* ::
    mmd -i "g$size.img" "::/Program Files"
    for k in $(seq 1 "$folders"); do
      mmd -i "g$size.img" "::/Program Files/Application number $k"
      mcopy -i "g$size.img" fat32-files/* "::/Program Files/Application number $k"
    done
    "$bin" backup "g$size.img" -o "g$size.lfn" -y -q
    cp --sparse=always "g$size.img" "t$size.img"
    python3 "$strip" "t$size.img" >/dev/null
    # One restore outside the timing, to show that it gives the tree back
    # (the FSInfo sector's next-free hint is the restore's own).
    cp --sparse=always "t$size.img" "v$size.img"
    "$bin" restore "v$size.img" -f "g$size.lfn" -y -q
    if [ "$(mdir -/ -a -i "v$size.img" ::)" != "$(mdir -/ -a -i "g$size.img" ::)" ] ||
       ! "$fsck" -n "v$size.img" >"v$size.fsck" 2>&1 || [ "$(wc -l <"v$size.fsck")" -gt 2 ]; then
      echo "g$size.img: the FAT32 restore does not give the tree back" >&2
      cat "v$size.fsck" >&2
      return 1
    fi
    echo "g$size.img: $(stat -c %s "g$size.img") bytes, $(tail -1 "v$size.fsck" | grep -o "[0-9]*/[0-9]*") clusters used/total; restored tree equals the original"

    echo "== FAT32 $size: backup against mdir -/ -a, restore against fsck.fat -n"
    hyperfine -N --warmup 1 --runs "$runs" --style basic \
      --export-json "$out/fat32-backup$size.json" \
      -n "namekeep backup g$size.img" "$bin backup g$size.img -o fat32-timed.lfn -y -q" \
      -n "mdir -/ -a -i g$size.img ::" "mdir -/ -a -i g$size.img ::"
    hyperfine -N --warmup 1 --runs "$runs" --style basic \
      --export-json "$out/fat32-restore$size.json" \
      --prepare "cp --sparse=always t$size.img v$size.img" \
      -n "namekeep restore v$size.img" "$bin restore v$size.img -f g$size.lfn -y -q"
    hyperfine -N --runs "$fsck_runs" --style basic -i \
      --export-json "$out/fat32-fsck$size.json" \
      -n "fsck.fat -n t$size.img" "$fsck -n t$size.img"
    /usr/bin/time -v -o "$out/fat32-backup$size.time" "$bin" backup "g$size.img" -o fat32-timed.lfn -y -q \
      >/dev/null 2>&1 || true
    cp --sparse=always "t$size.img" "v$size.img"
    /usr/bin/time -v -o "$out/fat32-restore$size.time" "$bin" restore "v$size.img" -f "g$size.lfn" -y -q \
      >/dev/null 2>&1 || true
    /usr/bin/time -v -o "$out/fat32-mdir$size.time" mdir -/ -a -i "g$size.img" :: >/dev/null 2>&1 || true
    /usr/bin/time -v -o "$out/fat32-fsck$size.time" "$fsck" -n "t$size.img" >/dev/null 2>&1 || true
    echo "g$size.img: $(stat -c %s "g$size.img") bytes, $(tail -1 "v$size.fsck" | grep -o "[0-9]*/[0-9]*") clusters" \
      >"$out/fat32-size$size.txt"
    rm -f "v$size.img" "t$size.img" "g$size.img"
  done

  python3 - "$out" ${FAT32_SIZES:-300M 8G 128G} <<'PYEOF'
import json, os, re, sys
out, sizes = sys.argv[1], sys.argv[2:]
def median(name, i=0):
    with open(os.path.join(out, name)) as f:
        return json.load(f)["results"][i]["median"]
def peak_mb(name):
    with open(os.path.join(out, name + ".time")) as f:
        kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))
    return kb / 1024
ms = lambda s: f"{s * 1000:,.1f} ms"
lines = ["## FAT32", "",
         "| image | backup | mdir -/ -a | backup / mdir | restore | fsck.fat -n | restore / fsck | "
         "backup peak | restore peak | mdir peak | fsck peak |",
         "|---|---|---|---|---|---|---|---|---|---|---|"]
for s in sizes:
    b, m = median(f"fat32-backup{s}.json", 0), median(f"fat32-backup{s}.json", 1)
    r, f = median(f"fat32-restore{s}.json"), median(f"fat32-fsck{s}.json")
    lines.append(f"| {s} | {ms(b)} | {ms(m)} | {b / m:.2f} | {ms(r)} | {ms(f)} | {r / f:.3f} | "
                 f"{peak_mb(f'fat32-backup{s}'):.1f} MB | {peak_mb(f'fat32-restore{s}'):.1f} MB | "
                 f"{peak_mb(f'fat32-mdir{s}'):.1f} MB | {peak_mb(f'fat32-fsck{s}'):.1f} MB |")
lines += ["", "Image sizes (used/total clusters as fsck.fat counts them):", ""]
for s in sizes:
    with open(os.path.join(out, f"fat32-size{s}.txt")) as f:
        lines.append("- " + f.read().strip())
text = "\n".join(lines) + "\n"
with open(os.path.join(out, "fat32-summary.md"), "w") as f:
    f.write(text)
print(text)
PYEOF
  if [ -f "$out/summary.md" ] && [ "${FAT32_ONLY:-0}" != 1 ]; then
    { echo; cat "$out/fat32-summary.md"; } >>"$out/summary.md"
  fi
}
