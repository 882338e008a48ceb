# shellcheck shell=bash
# What the bench scripts share; sourced, it moves to the repository root.
#   bench_construir ALVO…   builds the optimised tree (Release, no sanitizers) and the targets, with
#                           TIVRA_JOBS jobs (half the cores by default); nothing when
#                           TIVRA_BENCH_CONSTRUIDO=1 (bench/todos builds everything once first)
#   bench_cluster           without TIVRA_BENCH_PGPORT, starts a throwaway cluster on a free
#                           loopback port for this script, exports TIVRA_BENCH_PGHOST/PORT, and
#                           removes it when the script ends; with it, uses that cluster
#   bench_ao_sair COMANDO   runs COMANDO when the script ends, the last registered first
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

_bench_saidas=()
_bench_sair() {
  local i
  for ((i = ${#_bench_saidas[@]} - 1; i >= 0; i--)); do eval "${_bench_saidas[i]}" || true; done
}
trap _bench_sair EXIT
trap 'exit 130' INT TERM

bench_ao_sair() { _bench_saidas+=("$1"); }

bench_construir() {
  [ -n "${TIVRA_BENCH_CONSTRUIDO:-}" ] && return 0
  scripts/deps
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIVRA_SANITIZE=OFF -DTIVRA_TESTS=OFF >/dev/null
  ninja -C build-bench -j"${TIVRA_JOBS:-$((($(nproc) + 1) / 2))}" "$@"
}

# A free loopback port below the kernel's ephemeral range, as scripts/test picks them.
bench_porta_livre() {
  local p=$((20000 + RANDOM % 12000))
  while (echo >/dev/tcp/127.0.0.1/$p) 2>/dev/null; do p=$((p + 1)); done
  echo "$p"
}

bench_cluster() {
  [ -n "${TIVRA_BENCH_PGPORT:-}" ] && return 0
  local pasta porta
  pasta=$(mktemp -d /tmp/tivra-bench-pg.XXXXXX)
  bench_ao_sair "scripts/pg stop '$pasta/c' >/dev/null 2>&1; rm -rf '$pasta'"
  porta=$(bench_porta_livre)
  scripts/pg start "$pasta/c" "$porta" >/dev/null
  export TIVRA_BENCH_PGHOST=127.0.0.1 TIVRA_BENCH_PGPORT=$porta
}
