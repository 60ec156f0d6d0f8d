# Sourced by the whole-command benches: each side runs under `pin` (wall and CPU time, with the
# children it waited for, into $work/time.txt, on the cores in $cores); `measure NAME` runs the
# side NAME and keeps its figures; `ratios A B` gives min and median of the per-pair ratio A/B.
pin=(/usr/bin/time -f "%e %U %S" -o "$work/time.txt" taskset -c "$cores")
declare -A wall cpu
measure() {
  local name="$1" w u s
  "$name"
  read -r w u s <"$work/time.txt"
  wall[$name]+="$w "
  cpu[$name]+="$(awk -v u="$u" -v s="$s" 'BEGIN{printf "%.3f", u+s}') "
  if declare -F after_measure >/dev/null; then after_measure "$name"; fi
}
ratios() {
  paste <(tr ' ' '\n' <<<"$1" | grep -v '^$') <(tr ' ' '\n' <<<"$2" | grep -v '^$') |
    awk '{print $1/$2}' | sort -g | awk '{a[NR]=$1} END{m=(NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2); printf "min %.2f median %.2f", a[1], m}'
}
