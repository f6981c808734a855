#!/bin/bash
# usage: kbuild_powerpc.sh <checkout> <work folder>
# Builds every driver as a real module for the board's processor, against Debian's kernel source configured
# for the board's family with what the drivers use, under sparse. Any warning fails it, so does a symbol that
# modpost cannot resolve, and so does a probe or a body that the compiler has taken away: each module named
# below must still call what its paths do.
set -euo pipefail
checkout=$1
work=$2
cross=powerpc-linux-gnu-
most_jobs=8  # the processors that CTest sets aside for this test
least_jobs=3 # with fewer, a cold tree is not built within the test's bound

# Under CTest, as many jobs as its level allows, for that is what the run was given, but never so few that a
# cold tree outlasts the bound: a serial run, or a level of one or two, still takes three.
ctest_level() {
  local -a args
  local level=${CTEST_PARALLEL_LEVEL:-1}
  mapfile -d '' args </proc/$PPID/cmdline
  for ((i = 1; i < ${#args[@]}; i++)); do
    case ${args[i]} in
      -j | --parallel) level=${args[i + 1]:-1} ;;
      -j*) level=${args[i]#-j} ;;
    esac
  done
  [[ $level =~ ^[1-9][0-9]*$ ]] || level=1
  ((level > least_jobs)) || level=$least_jobs
  echo $((level < most_jobs ? level : most_jobs))
}
if [ -n "${KBUILD_JOBS:-}" ]; then
  jobs=$KBUILD_JOBS
elif [ "$(cat /proc/$PPID/comm)" = ctest ]; then
  jobs=$(ctest_level)
else
  jobs=$(nproc)
fi
echo "kbuild_powerpc: jobs: $jobs"

# The symbols that each module must refer to.
declare -A calls=(
  [voicedsp]="ioremap sysfs_create_bin_file of_match_device irq_of_parse_and_map"
  [mrled]="of_find_compatible_node irq_of_parse_and_map request_threaded_irq"
  [qbp_eeprom]="i2c_find_device_by_fwnode qbp_at24_eeprom_read"
  [bpspi]="spi_new_device"
)

# The configured and built kernel is kept between runs, for it takes minutes: one tree for each version of
# the source and of the configuration.
source=$(ls /usr/src/linux-source-6.1.tar.xz)
version=$(dpkg-query -W -f '${Version}' linux-source-6.1)
digest=$(sha256sum <"$checkout/tests/drivers/powerpc.config" | cut -c1-12)
cache=${KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ipdect-kernel}
tree="$cache/linux-$version-powerpc-$digest"
mkdir -p "$cache"
exec {lock}>"$cache/.lock"
flock "$lock"
if [ ! -e "$tree/.built" ]; then
  find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-*' -exec rm -rf {} +  # the trees of other versions
  mkdir -p "$tree"
  tar -xf "$source" -C "$tree" --strip-components=1
  make -C "$tree" -s ARCH=powerpc CROSS_COMPILE=$cross mpc83xx_defconfig
  "$tree/scripts/kconfig/merge_config.sh" -m -O "$tree" "$tree/.config" "$checkout/tests/drivers/powerpc.config" >/dev/null
  make -C "$tree" -s ARCH=powerpc CROSS_COMPILE=$cross olddefconfig
  for option in $(grep -o '^CONFIG_[A-Z0-9_]*=y' "$checkout/tests/drivers/powerpc.config"); do
    grep -qx "$option" "$tree/.config" || { echo "the kernel's configuration lacks $option"; exit 1; }
  done
  # The kernel's own modules too, for modpost's list of what the kernel exports.
  make -C "$tree" -s -j"$jobs" ARCH=powerpc CROSS_COMPILE=$cross CC="ccache ${cross}gcc" vmlinux modules
  touch "$tree/.built"
fi
flock -u "$lock"

# kbuild writes beside the sources, so it gets a copy of its own.
rm -rf "$work"
mkdir -p "$work/proto"
cp -r "$checkout/drivers" "$work"
cp -r "$checkout/proto/device" "$work/proto"
make -C "$tree" M="$work/drivers" -j"$jobs" ARCH=powerpc CROSS_COMPILE=$cross CC="ccache ${cross}gcc" C=2 \
  BOARD_SUPPORT_STUB=m modules 2>&1 | tee "$work/log"
if grep -iE "warning|error" "$work/log"; then exit 1; fi

for module in $(sed -n 's/^obj-m += \(.*\)\.o$/\1.ko/p' "$checkout/drivers/Kbuild"); do
  test -s "$work/drivers/$module"
done
for module in "${!calls[@]}"; do
  object=$(find "$work/drivers" -name "$module.ko")
  undefined=$(${cross}nm -u "$object" | awk '{print $2}')
  for symbol in ${calls[$module]}; do
    grep -qx "$symbol" <<<"$undefined" || { echo "$module no longer calls $symbol"; exit 1; }
  done
done
