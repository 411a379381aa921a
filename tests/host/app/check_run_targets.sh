#!/usr/bin/env bash
# `make run` builds only the programs it may start: no test, benchmark or fuzz target and
# no object of one (the demonstration's test window aside). Checked on the build graph of
# this build directory, which a fresh clone's configure makes alike.
#   check_run_targets.sh <source dir> <build dir>
set -euo pipefail
source_dir=$1
build_dir=$2

recipe=$(make --no-print-directory -s -n -C "$source_dir" run BUILD_DIR="$build_dir")
targets=$(sed -n 's/^cmake --build .* --target \(.*\)$/\1/p' <<<"$recipe")
if [ -z "$targets" ]; then
  echo "make run builds no named targets; its recipe:"
  echo "$recipe"
  exit 1
fi
# shellcheck disable=SC2086  # the target list splits into words
commands=$(ninja -C "$build_dir" -t commands $targets)
linked=$(grep -oE -- ' -o bin/[^ ]+' <<<"$commands" | sed 's| -o bin/||' | sort -u)
test_sources=$(grep -oE -- "-c $source_dir/(tests|bench|fuzz)/[^ ]+" <<<"$commands" |
  grep -v "^-c $source_dir/tests/support/test_window/" || true)

status=0
for program in $linked; do
  case " $targets " in
    *" $program "*) ;;
    *) echo "make run links $program, which it does not start"; status=1 ;;
  esac
done
if [ -n "$test_sources" ]; then
  echo "make run compiles test, benchmark or fuzz sources:"
  echo "$test_sources"
  status=1
fi
steps=$(wc -l <<<"$commands")
all=$(ninja -C "$build_dir" -t commands | wc -l)
echo "make run: $steps of $all build steps ($targets)"
exit $status
