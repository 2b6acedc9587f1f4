#!/usr/bin/env bash
# installed-tree.sh BUILD SKIP UNIT BINDIR LIBDIR DATADIR: installs BUILD into a temporary prefix
# and runs the installed programs from a folder outside the build tree with a clean environment.
set -u
build=$1 skip=$2 unit=$3 bindir=$4 libdir=$5 datadir=$6
if [ "$skip" = 1 ]; then
    echo "skipped: sanitizer or fuzz build"
    exit 77
fi
work=$(mktemp -d /tmp/lx-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# run NAME EXPECTED COMMAND...: runs in an empty folder with nothing but PATH and HOME set.
run() {
    local name=$1 expected=$2
    shift 2
    (cd "$work/empty" && env -i PATH=/usr/bin:/bin HOME="$work/home" "$@") >"$work/$name.out" 2>&1
    local status=$?
    if { [ "$expected" = 0 ] && [ $status -ne 0 ]; } || { [ "$expected" = nonzero ] && [ $status -eq 0 ]; }; then
        fail "$name: exit status $status (expected $expected)"
        sed 's/^/  | /' "$work/$name.out"
    fi
    return 0
}
mkdir -p "$work/empty" "$work/home"
cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 || {
    cat "$work/install.out"
    exit 1
}
bin=$prefix/$bindir
examples=$prefix/$datadir/lxstation/examples
virtual=$prefix/$datadir/lxstation-sim/examples
standins=$prefix/$libdir/lxstation/sim

# Every installed program names the project version and its source.
for program in "$bin"/*; do
    name=$(basename "$program")
    run "version-$name" 0 "$program" --version
    grep -Eq "^$name [0-9]+\.[0-9]+\.[0-9]+ \(git [^)]+\)$" "$work/version-$name.out" ||
        fail "$name --version: $(cat "$work/version-$name.out")"
done
[ -x "$bin/lxstation" ] || fail "lxstation not installed"

# The check: the simulated station is sound, a set with an unknown class is not.
run check-sim 0 "$bin/lxstation" check "$examples/sim-station/motors.ini"
mkdir -p "$work/unknown"
cp "$examples/sim-station/"*.ini "$work/unknown/"
sed -i '0,/Class=TSimMotor/s//Class=TNoSuchMotor/' "$work/unknown/motors.ini"
run check-unknown nonzero "$bin/lxstation" check "$work/unknown/motors.ini"
grep -q "\[Motor0\] Class: unknown motor class 'TNoSuchMotor'" "$work/check-unknown.out" ||
    fail "check of an unknown class: $(cat "$work/check-unknown.out")"

# A scan of the installed simulated station.
run scan 0 "$bin/lxstation" --simulated-time --format csv --set "$examples/sim-station/motors.ini" \
    referenced scan theta 0 90 10
[ "$(grep -c '^[0-9]' "$work/scan.out")" -eq 10 ] && grep -Eq ',(89\.9|90\.0)[0-9]*,' "$work/scan.out" ||
    fail "scan: $(cat "$work/scan.out")"

# The stand-in vendor libraries load only where LX_LIBRARY_PATH names their folder, and no
# installed binary's run path leads there.
if [ -d "$virtual/virtual-api-station" ]; then
    run check-api-without nonzero "$bin/lxstation" check "$virtual/virtual-api-station/motors.ini"
    run check-api 0 env LX_LIBRARY_PATH="$standins" "$bin/lxstation" check "$virtual/virtual-api-station/motors.ini"
    run check-trinamic 0 env LX_LIBRARY_PATH="$standins" LX_PCAN_BUS="$virtual/virtual-trinamic-station/bus.txt" \
        "$bin/lxstation" check "$virtual/virtual-trinamic-station/motors.ini"
fi
while IFS= read -r -d '' elf; do
    if readelf -d "$elf" 2>/dev/null | grep -E 'RUNPATH|RPATH' | grep -q '/sim'; then
        fail "run path of $elf leads to the stand-ins: $(readelf -d "$elf" | grep -E 'RUNPATH|RPATH')"
    fi
done < <(find "$bin" "$prefix/$libdir" -path "$standins" -prune -o -type f -print0)

# The device server's unit, where systemd-analyze is there.
if [ -n "$unit" ] && command -v systemd-analyze >/dev/null 2>&1; then
    sed "s|^ExecStart=[^ ]*|ExecStart=$bin/lxtangoserver|" "$unit" >"$work/lxtangoserver@sim.service"
    # The man page lies in the package, not on this machine.
    run unit 0 systemd-analyze verify --man=no "$work/lxtangoserver@sim.service"
fi

# A program of its own on find_package(Drovan), built against the installed files only.
consumer=$prefix/$datadir/lxstation-dev/examples/consumer
run consumer-configure 0 cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix"
run consumer-build 0 cmake --build "$work/consumer"
if [ -x "$work/consumer/setinfo" ]; then
    run consumer-run 0 "$work/consumer/setinfo" "$examples/sim-station/motors.ini"
    grep -q '^0 theta TSimMotor deg' "$work/consumer-run.out" || fail "setinfo: $(cat "$work/consumer-run.out")"
fi

[ $failures -eq 0 ] && echo "installed tree: all checks passed"
exit $((failures > 0))
