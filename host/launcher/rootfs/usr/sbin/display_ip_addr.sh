#!/bin/sh
# On the board this blinks the IP address on the front LED until it is killed.
. /usr/sbin/record-call
echo $$ >/var/run/display_ip_addr.pid
exec sleep infinity
