#!/bin/sh
# Stands in for the burn script of the system firmware: it checks that the image is there, reports its progress
# as the real one does, and reboots unless it is told "noreboot". Nothing is written to a flash.
. /usr/sbin/record-call
image=/tmp/vxr5400-flash.bin
if [ ! -s "$image" ]; then echo "Fail: no image in $image"; exit 1; fi
touch /tmp/image_burning_started
for step in "10% Verifying image" "40% Erasing flash" "80% Writing flash" "100% Done"; do printf '\r%s' "$step"; done
printf '\n'
rm -f /tmp/image_burning_started
[ "$1" = noreboot ] || exec reboot
