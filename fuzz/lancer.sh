#!/usr/bin/env bash
# Runs every fuzz target of a built fuzz tree for a bounded time, all at once.
#   fuzz/lancer.sh BUILD_DIR SECONDS_PER_TARGET
# Seeds are read from fuzz/graines/<target>; what the fuzzer adds goes to BUILD_DIR/corpus/<target>,
# so the repository is never written. A crash or a leak leaves its input in
# BUILD_DIR/echecs/<target>/ and makes the script fail.
set -uo pipefail
arbre="$1"
secondes="$2"
source="$(cd "$(dirname "$0")" && pwd)"
cibles=(reglages corps hote maison bureau)

# corps: one byte past the largest route's body cap, after the byte that picks the route.
declare -A longueur=([reglages]=8192 [corps]=524290 [hote]=512 [maison]=8192 [bureau]=4096)
declare -A pids
for c in "${cibles[@]}"; do
  mkdir -p "$arbre/corpus/$c" "$arbre/echecs/$c"
  "$arbre/fuzz/fuzz_$c" -max_total_time="$secondes" -max_len="${longueur[$c]}" -timeout=10 \
    -artifact_prefix="$arbre/echecs/$c/" -print_final_stats=1 \
    "$arbre/corpus/$c" "$source/graines/$c" >"$arbre/fuzz_$c.log" 2>&1 &
  pids[$c]=$!
done
echecs=0
for c in "${cibles[@]}"; do
  if wait "${pids[$c]}"; then
    printf '%-9s %s\n' "$c" "$(grep -o 'stat::number_of_executed_units: [0-9]*' "$arbre/fuzz_$c.log" | grep -o '[0-9]*$') runs, clean"
  else
    echecs=1
    printf '%-9s FAILED; log: %s\n' "$c" "$arbre/fuzz_$c.log"
    grep -E -A30 '^==[0-9]+==(ERROR|WARNING)|runtime error|500 from|deadly signal' "$arbre/fuzz_$c.log" | head -60
  fi
done
exit $echecs
