# SPDX-License-Identifier: GPL-3.0-or-later
# The FAT32 root section of bench/run_benchmarks.sh, sourced by it (it needs
# the script's $nk, $fsck, $out and $top, and the work folder as the current
# directory):
#
#   one FAT32 root of N entries (1,024, 4,096, 16,384 and 65,470), each
#   file a long name of one slot, in a sparse 300 MB volume of 2 KB clusters
#   (mkfs.fat -F 32 -s 4 -S 512; the root then filled by
#   bench/make_fat32_root.py). The root is a cluster chain like any folder:
#   65,470 entries are 1,023 clusters, the most that namekeep holds of one
#   directory of 2 KB clusters, as in the FAT16 folder of N entries. Backed
#   up with the Linux front end (the DOS front end reads no FAT32), stripped
#   by bench/strip_fat32.py (the root compacted without its slots and its
#   chain cut, so that the restore grows it again), then restored stripped
#   and restored onto the intact image, against fsck.fat -n of the stripped
#   image. One restore outside the timing must give the image back byte for
#   byte.
#
# RUNS_FOLDER (default 5) runs time each. The results go to
# $out/fat32-root*.json and $out/fat32-root-summary.md, which is appended to
# $out/summary.md when that exists.

fat32_root_section() {
  local runs=${RUNS_FOLDER:-5}
  local n

  echo "== one FAT32 root of N entries: restore (stripped, and onto the intact image) against fsck.fat -n"
  for n in 1024 4096 16384 65470; do
    rm -f "gr$n.img"
    mkfs.fat -F 32 -s 4 -S 512 -C "gr$n.img" 307200 >/dev/null
    python3 "$top/bench/make_fat32_root.py" "gr$n.img" "$n" >/dev/null
    "$nk" backup "gr$n.img" -o "gr$n.lfn" -y -q
    cp --sparse=always "gr$n.img" "sr$n.img"
    python3 "$top/bench/strip_fat32.py" "sr$n.img" >/dev/null
    cp --sparse=always "sr$n.img" "wr$n.img"
    "$nk" restore "wr$n.img" -f "gr$n.lfn" -y -q
    cmp -s "wr$n.img" "gr$n.img" || { echo "gr$n.img: restored image DIFFERS from the original" >&2; return 1; }
    hyperfine -N --warmup 1 --runs "$runs" --style basic \
      --export-json "$out/fat32-root$n.json" \
      --prepare "cp --sparse=always sr$n.img wr$n.img" \
      -n "restore of a FAT32 root of $n entries" "$nk restore wr$n.img -f gr$n.lfn -y -q" \
      -n "restore of the same root onto the intact image" "$nk restore gr$n.img -f gr$n.lfn -y -q" \
      -n "fsck.fat -n of the stripped image" "$fsck -n sr$n.img"
    rm -f "gr$n.img" "sr$n.img" "wr$n.img"
  done

  python3 - "$out" <<'PYEOF'
import json, os, sys
out = sys.argv[1]
def median(name, i=0):
    with open(os.path.join(out, name)) as f:
        return json.load(f)["results"][i]["median"]
ms = lambda s: f"{s * 1000:,.1f} ms"
lines = ["## A FAT32 root of N entries", "",
         "| root | restore, stripped | onto the intact image | fsck.fat -n | restore / fsck |",
         "|---|---|---|---|---|"]
for n in (1024, 4096, 16384, 65470):
    j = f"fat32-root{n}.json"
    lines.append(f"| {n:,} entries | {ms(median(j, 0))} | {ms(median(j, 1))} | {ms(median(j, 2))} | "
                 f"{median(j, 0) / median(j, 2):.3f} |")
r4, r16 = "fat32-root4096.json", "fat32-root16384.json"
lines += ["", f"16k against 4k entries: {median(r16, 0) / median(r4, 0):.2f} stripped, "
              f"{median(r16, 1) / median(r4, 1):.2f} onto the intact image (goal: at most 4.5); "
              f"64k restore / fsck.fat -n {median('fat32-root65470.json', 0) / median('fat32-root65470.json', 2):.3f} "
              "(goal: at most 0.25)"]
text = "\n".join(lines) + "\n"
with open(os.path.join(out, "fat32-root-summary.md"), "w") as f:
    f.write(text)
print(text)
PYEOF
  if [ -f "$out/summary.md" ] && [ "${FAT32_ONLY:-0}" != 1 ]; then
    { echo; cat "$out/fat32-root-summary.md"; } >>"$out/summary.md"
  fi
}
