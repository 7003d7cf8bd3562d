#!/bin/sh
# The library's compile flags keep fused multiply-add out of code that
# could have it. The module is built for the baseline x86-64 instruction
# set, which has no FMA, so a scan of the module alone proves nothing about
# the flags: here a probe of multiply-adds is compiled with -mfma, once with
# the library's flags less the contraction switch (it must then contain FMA,
# or the scan could not see one) and once with the library's flags (it must
# not).
#
# Usage: tests/configure/fma-probe.sh OUTDIR COMPILER FLAG...
# Exits 77 (skipped) off x86-64 or without objdump.
set -u
out=$1
cxx=$2
shift 2
case $(uname -m) in
  x86_64 | amd64) ;;
  *) echo "not x86-64: skipped"; exit 77 ;;
esac
command -v objdump >/dev/null 2>&1 || { echo "no objdump: skipped"; exit 77; }
mkdir -p "$out"

cat >"$out/probe.cpp" <<'CPP'
// a*b + c in one expression, across two statements, and in a loop.
double probe_expr(double a, double b, double c) { return a * b + c; }
double probe_stmt(double a, double b, double c) {
  double t = a * b;
  return t + c;
}
void probe_loop(double *y, const double *a, const double *b, double c, int n) {
  for (int i = 0; i < n; i++) y[i] = a[i] * b[i] + c;
}
CPP

# Fused multiply-add mnemonics: x86 FMA3/FMA4 (vfmadd231sd, vfnmsub132pd,
# vfmaddsub213pd, vfmaddpd) and AArch64 (fmadd, fnmsub, fmla, fmls). The
# module scan in tests/testthat/test-module.R uses the same pattern.
pattern='(^|[^[:alnum:]_])(v?f(n)?m(add|sub)(sub|add)?[0-9]*[a-z]*|fml[as])([^[:alnum:]_]|$)'

# fused FLAG...: compiles the probe with FLAG... and prints its fused lines.
fused() {
  "$cxx" "$@" -mfma -c "$out/probe.cpp" -o "$out/probe.o" || exit 1
  objdump -d --no-show-raw-insn "$out/probe.o" | grep -E "$pattern"
}

without=""
for f do
  [ "$f" = -ffp-contract=off ] || without="$without $f"
done
# shellcheck disable=SC2086
if [ -z "$(fused $without)" ]; then
  echo "not ok: without -ffp-contract=off the probe has no FMA; the check is blind"
  exit 1
fi
echo "ok: without -ffp-contract=off the probe has FMA"
found=$(fused "$@")
if [ -n "$found" ]; then
  echo "not ok: the library's flags let FMA through:"
  echo "$found"
  exit 1
fi
echo "ok: with the library's flags the probe has none"
