#!/bin/bash
# usage: kbuild.sh <checkout> <work folder>
# Builds every driver as a real module against Debian's kernel headers. Any warning fails it, and so does a
# symbol that modpost cannot resolve.
set -euo pipefail
checkout=$1
work=$2

# The running kernel need not be Debian's.
headers=/usr/src/$(dpkg-query -W -f '${Depends}' linux-headers-amd64 | cut -d' ' -f1)

# kbuild writes beside the sources, so it gets a copy.
mkdir -p "$work/proto"
cp -ru "$checkout/drivers" "$work"
cp -ru "$checkout/proto/device" "$work/proto"

# Debian's configuration asks for debug and type information, which only cost time here.
make -C "$headers" M="$work/drivers" -j3 CC="$(command -v ccache) gcc-12" BOARD_SUPPORT_STUB=m \
  KCFLAGS=-g0 CONFIG_DEBUG_INFO_BTF_MODULES= modules 2>&1 | tee "$work/log"
if grep -i warning "$work/log"; then exit 1; fi

for module in $(sed -n 's/^obj-m += \(.*\)\.o$/\1.ko/p' "$checkout/drivers/Kbuild"); do
  test -s "$work/drivers/$module"
done
