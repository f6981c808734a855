#!/bin/bash
# usage: kbuild.sh <checkout> <work folder>
# Builds every driver as a real module against Debian's kernel headers. Any warning fails it, and so does a
# symbol that modpost cannot resolve, or a module that needs other modules than those it is loaded after.
set -euo pipefail
checkout=$1
work=$2

# The modules that each needs, without board_support_stub, which stands for the board's own kernel.
declare -A needs=(
  [qbp]="bpbase fpgagpio hkeeping qbp_eeprom" [bpspi]="qbp" [qbp_eeprom]="cpugpio"
  [boardres]="" [bpbase]="" [cpugpio]="" [fpgagpio]="" [fpgapcs]="" [hkeeping]="" [mainfpgaio]=""
  [resetstatus]="" [tlvclass]="" [ledmorse]="cpugpio" [siohandshake]="cpugpio"
  [bpfpgaload]="" [bpjtag]="cpugpio fpgagpio" [cpujtag]="cpugpio" [fpgaload]="cpugpio"
  [hosense]="cpugpio mainfpgaio" [sectsi]="cpugpio hosense mainfpgaio" [serdeslink]="cpugpio hosense mainfpgaio"
  [shelflink]="mainfpgaio"
  [mrhost]="mainfpgaio qbp tlvclass" [rfphdlc]="mainfpgaio qbp tlvclass" [mrled]="" [mrmng]="mrled" [mrres]="" [voicedsp]="cpugpio fpgagpio"
  [anacsr]="mainfpgaio qbp" [analed]="mainfpgaio qbp" [anaring]="mainfpgaio qbp"
  [vinchip]="anacsr analed anaring mainfpgaio qbp" [ana16card]="anacsr analed anaring qbp tlvclass vinchip"
)

# The running kernel need not be Debian's.
headers=/usr/src/$(dpkg-query -W -f '${Depends}' linux-headers-amd64 | cut -d' ' -f1)

# kbuild writes beside the sources, so it gets a copy, kept between runs for ccache's sake. Two runs at once
# would write the same objects; and a run that stops half-way (killed, or failed) may leave an object that
# objtool has half rewritten, newer than its source and so never built again: only a run that ended well
# leaves its objects to the next.
mkdir -p "$work"
exec {lock}>"$work/.lock"
flock "$lock"
if [ ! -e "$work/.whole" ]; then rm -rf "$work/drivers" "$work/proto"; fi
rm -f "$work/.whole"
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

for module in "${!needs[@]}"; do
  info=$(find "$work/drivers" -name "$module.mod.c")
  found=$(sed -n 's/^MODULE_INFO(depends, "\(.*\)");$/\1/p' "$info" | tr , '\n' | sed '/^board_support_stub$/d' | sort | xargs)
  if [ "$found" != "${needs[$module]}" ]; then
    echo "$module needs \"$found\", not \"${needs[$module]}\""
    exit 1
  fi
done
touch "$work/.whole"
