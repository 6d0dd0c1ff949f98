#!/bin/sh
# Put the pictures in out/ back into the gfx2bmp samples in data/: the
# conversions of convert.sh, the other way.
#
#   sh insert.sh [BMP2GFX] [OPTIONS...]
#
# BMP2GFX is the bmp2gfx program: the first argument, else the variable
# $BMP2GFX, else bmp2gfx on the PATH. OPTIONS (--check, --palette=write, ...)
# go to every run. Convert the samples first with convert.sh; a picture that
# is missing from out/ is skipped. The exit status is 1 if any run fails.

prog=${1:-${BMP2GFX:-bmp2gfx}}
[ $# -gt 0 ] && shift
case $prog in
  /*) ;;
  */*) prog=$(pwd)/$prog ;;
esac

cd "$(dirname "$0")" || exit 1
if [ ! -f data/T0.BIN ]; then
  echo "insert.sh: no sample data; run: python3 make_samples.py" >&2
  exit 1
fi
if ! command -v "$prog" >/dev/null 2>&1; then
  echo "insert.sh: $prog: not found; give the program: sh insert.sh path/to/bmp2gfx" >&2
  exit 1
fi

status=0
run() {
  "$prog" "$@" || status=1
}

run "$@" 0 data/T0.BIN 0 200 1000 out/T0.BMP 50 20
run "$@" 1 data/T1 out/T1.BMP 40 28
run "$@" 2 - data/T2.LST
run "$@" 3 data/ data/T3.LST
run "$@" 4 data/ data/T4.LST

exit $status
