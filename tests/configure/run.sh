#!/bin/sh
# configure's choice of flags, for the compilers on this machine and for
# stand-in toolchains that behave as other platforms' do: a compiler that
# rejects an option, one that takes an option with a warning and ignores
# it, macOS's ld64 (exports through -exported_symbols_list, with leading
# underscores), a Solaris-style linker (-M map files), a linker that ignores
# every export option, a Windows build (a module definition file, no link
# probes), and fast-math options on the link line or in the compile flags.
#
# Each case points R at its toolchain through a user Makevars
# (R_MAKEVARS_USER), as a user would, runs configure into a folder of its
# own and checks what configure wrote or how it failed.
#
# Usage: tests/configure/run.sh OUTDIR
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-${TMPDIR:-/tmp}/quolvin64-configure-test}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

# R's compiler command: the compiler, then its language standard.
rcxx=$(R CMD config CXX)
real=${rcxx%% *}
std=${rcxx#"$real"}
command -v "$real" >/dev/null 2>&1 || { echo "R's compiler $real is missing"; exit 77; }

failures=0
pass() { echo "ok - $case: $1"; }
failed() {
  echo "not ok - $case: $1"
  failures=$((failures + 1))
}
# has FILE REGEX / lacks FILE REGEX: grep -E on a written file.
has() { if grep -Eq -- "$2" "$1" 2>/dev/null; then pass "$(basename "$1") has $2"; else failed "$(basename "$1") lacks $2"; fi; }
lacks() { if grep -Eq -- "$2" "$1" 2>/dev/null; then failed "$(basename "$1") has $2"; else pass "$(basename "$1") lacks $2"; fi; }
exists() { if [ -f "$1" ]; then pass "wrote $(basename "$1")"; else failed "did not write $(basename "$1")"; fi; }
absent() { if [ -e "$1" ]; then failed "wrote $(basename "$1")"; else pass "no $(basename "$1")"; fi; }

# The stand-in tools: one script, whose behaviour follows the name it is
# called by, wrapping R's real compiler.
shim="$out/shim"
cat >"$shim" <<EOF
#!/bin/sh
real="$real"
EOF
cat >>"$shim" <<'EOF'
case $(basename "$0") in
  cxx-reject-fp)
    for a do
      [ "$a" = -ffp-contract=off ] && { echo "error: unknown argument: '$a'" >&2; exit 1; }
    done ;;
  cxx-warn-vect)
    for a do
      shift
      case $a in
        -fvect-cost-model=*) echo "warning: optimization flag '$a' is not supported" >&2 ;;
        *) set -- "$@" "$a" ;;
      esac
    done ;;
  ld-ld64)
    for a do
      shift
      case $a in
        -Wl,--version-script=*)
          echo "ld: unknown option: --version-script" >&2; exit 1 ;;
        -Wl,-exported_symbols_list,*)
          f=${a#-Wl,-exported_symbols_list,}
          { echo "{ global:"; sed -e 's/^_//' -e 's/$/;/' "$f"; echo "local: *; };"; } >"$f.gnu"
          set -- "$@" "-Wl,--version-script=$f.gnu" ;;
        *) set -- "$@" "$a" ;;
      esac
    done ;;
  ld-solaris)
    for a do
      shift
      case $a in
        -Wl,--version-script=* | -Wl,-exported_symbols_list,*)
          echo "ld: illegal option -- $a" >&2; exit 1 ;;
        -Wl,-M,*) set -- "$@" "-Wl,--version-script=${a#-Wl,-M,}" ;;
        *) set -- "$@" "$a" ;;
      esac
    done ;;
  ld-export-all)
    for a do
      shift
      case $a in
        -Wl,--version-script=* | -Wl,-exported_symbols_list,* | -Wl,-M,*) ;;
        *) set -- "$@" "$a" ;;
      esac
    done ;;
  ld-fail)
    echo "ld: cannot link" >&2; exit 1 ;;
  ld-fast-math)
    set -- "$@" -ffast-math ;;
esac
exec $real "$@"
EOF
chmod +x "$shim"
for t in cxx-reject-fp cxx-warn-vect ld-ld64 ld-solaris ld-export-all ld-fail \
         ld-fast-math; do
  ln -s "$shim" "$out/$t"
done

# run_case NAME CXX LINKER [OS]: configure with that toolchain, and the
# lines of $mk_extra in the user Makevars; the exit status is in $rc, the
# messages in $log, the written files in $dir.
mk_extra=""
run_case() {
  case=$1
  dir="$out/$1"
  log="$dir.log"
  mkdir -p "$dir"
  {
    echo "CXX = $2$std"
    echo "SHLIB_CXXLD = $3$std"
    [ -z "$mk_extra" ] || echo "$mk_extra"
  } >"$dir.mk"
  R_MAKEVARS_USER="$dir.mk" QUOLVIN_OUT="$dir" QUOLVIN_OS="${4:-}" \
    sh "$top/configure" >"$log" 2>&1
  rc=$?
}
succeeded() { if [ "$rc" -eq 0 ]; then pass "configure succeeds"; else failed "configure fails: $(tail -3 "$log")"; fi; }
refused() {
  if [ "$rc" -ne 0 ] && grep -q -- "$1" "$log"; then pass "configure stops, naming $1"
  else failed "configure did not stop naming $1 (status $rc)"; fi
}

sources=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$top/src/sources.list")
exports=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$top/src/include/quolvin64.exports")

host_sources=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$top/src/hostside/sources.list")

# every_source MAKEVARS: one object and one rule with the floating-point
# flags per listed source, and host.o; the same for the host-side
# library's sources, its link rule, and both libraries as the first goal.
every_source() {
  for f in $sources host.cpp; do
    o=${f%.cpp}.o
    has "$1" "^OBJECTS =.* $o( |\$)"
    has "$1" "^$o: $f\$"
  done
  for f in $host_sources; do
    o=hostside/${f%.cpp}.o
    has "$1" "^QUOLVIN_HOST_OBJECTS =.* $o( |\$)"
    has "$1" "^$o: hostside/$f\$"
  done
  n=$(grep -c 'QUOLVIN_FPFLAGS) -c ' "$1")
  want=$(($(echo $sources | wc -w) + 1 + $(echo $host_sources | wc -w)))
  if [ "$n" -eq "$want" ]; then pass "one rule per object"
  else failed "$n compile rules, not $want"; fi
  has "$1" '^all: \$\(SHLIB\) \$\(QUOLVIN_HOST_SHLIB\)$'
  has "$1" '^\$\(QUOLVIN_HOST_SHLIB\): \$\(QUOLVIN_HOST_OBJECTS\)$'
  has "$1" '^QUOLVIN_HOST_SHLIB = quolvin64host\$\(SHLIB_EXT\)$'
}

# every_export FILE PREFIX SUFFIX: FILE names the seven routines.
every_export() {
  for s in $exports; do has "$1" "^ *$2$s$3\$"; done
}

# R's own toolchain.
run_case r-default "$real" "$real"
succeeded
has "$dir/Makevars" '^QUOLVIN_FPFLAGS = .*-ffp-contract=off'
has "$dir/Makevars" '^PKG_LIBS = -Wl,--version-script=quolvin64.map'
every_source "$dir/Makevars"
every_export "$dir/quolvin64.map" "" ";"
has "$dir/quolvin64.map" '^ *\*;$'
if "$real" --version 2>/dev/null | grep -qi 'free software foundation'; then
  has "$dir/Makevars" '^QUOLVIN_FPFLAGS = .*-fvect-cost-model=dynamic'
fi

# Clang takes no -fvect-cost-model; it stops on unknown -f options.
if command -v clang++ >/dev/null 2>&1; then
  run_case clang clang++ clang++
  succeeded
  has "$dir/Makevars" '^QUOLVIN_FPFLAGS = -ffp-contract=off'
  lacks "$dir/Makevars" '^QUOLVIN_FPFLAGS = .*fvect-cost-model'
  has "$dir/Makevars" '^PKG_LIBS = -Wl,--version-script=quolvin64.map'
fi

# An option taken with a warning and ignored is not used.
run_case warn-vect "$out/cxx-warn-vect" "$real"
succeeded
has "$dir/Makevars" '^QUOLVIN_FPFLAGS = -ffp-contract=off'
lacks "$dir/Makevars" '^QUOLVIN_FPFLAGS = .*fvect-cost-model'

# Without a way to forbid fused multiply-add there is no build.
run_case reject-fp "$out/cxx-reject-fp" "$real"
refused "-ffp-contract=off"
absent "$dir/Makevars"

# macOS's ld64: an exported-symbols list with underscores.
run_case ld64 "$real" "$out/ld-ld64"
succeeded
has "$dir/Makevars" '^PKG_LIBS = -Wl,-exported_symbols_list,quolvin64.exp'
every_export "$dir/quolvin64.exp" "_" ""
absent "$dir/quolvin64.map"

# A Solaris-style linker: a map file through -M.
run_case solaris "$real" "$out/ld-solaris"
succeeded
has "$dir/Makevars" '^PKG_LIBS = -Wl,-M,quolvin64.map'
every_export "$dir/quolvin64.map" "" ";"

# A linker that takes the options but exports everything is caught by the
# symbol check of the test object.
run_case export-all "$real" "$out/ld-export-all"
if command -v nm >/dev/null 2>&1; then
  refused "cannot be limited"
  absent "$dir/Makevars"
fi

# Windows: a module definition file and Makevars.win; no link is tried
# (the linker stand-in fails every link).
run_case windows "$real" "$out/ld-fail" windows
succeeded
exists "$dir/Makevars.win"
absent "$dir/Makevars"
has "$dir/quolvin64-win.def" '^EXPORTS$'
every_export "$dir/quolvin64-win.def" "" ""
if [ "$(grep -c . "$dir/quolvin64-win.def")" -eq 8 ]; then pass "def lists only the seven"
else failed "def has extra lines"; fi
has "$dir/Makevars.win" '^PKG_LIBS =  ?-lm$'
every_source "$dir/Makevars.win"

# Fast math on the link line would link crtfastmath.o, which flushes
# subnormal numbers to zero in the whole R process once the module loads.
# In the compile flags it is harmless: the rules turn it off again.
mk_extra="LDFLAGS = -Ofast"
run_case ldflags-ofast "$real" "$real"
refused "crtfastmath"
refused "-Ofast"
absent "$dir/Makevars"
mk_extra="CXXFLAGS = -O2 -ffast-math"
run_case cxxflags-fast-math "$real" "$real"
succeeded
has "$dir/Makevars" '^QUOLVIN_FPFLAGS = .*-fno-fast-math'
mk_extra=""
# A linker command that adds the option out of sight is caught by the
# linked test object.
if command -v nm >/dev/null 2>&1; then
  run_case linker-fast-math "$real" "$out/ld-fast-math"
  refused "crtfastmath"
  absent "$dir/Makevars"
fi
# Without a link (Windows) the options themselves are looked for.
mk_extra="LDFLAGS = -ffast-math"
run_case windows-fast-math "$real" "$out/ld-fail" windows
refused "-ffast-math"
absent "$dir/Makevars.win"
mk_extra=""

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
