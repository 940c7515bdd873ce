#!/usr/bin/env bash
# The demo default of the support hours as cmake/settings.cmake gives it: the Persian compound
# "پنج‌شنبه" with its one zero-width non-joiner (U+200C, bytes E2 80 8C) where its parts meet,
# the rest as it stands. Written out as bytes here, so the default itself is checked.
# usage: settings_defaults_test.sh <source dir> <out dir>
set -eu
source=$(cd "$1" && pwd)
mkdir -p "$2"
driver=$(cd "$2" && pwd)/defaults.cmake
cat >"$driver" <<CMAKE
cmake_minimum_required(VERSION 3.25)
include("$source/cmake/settings.cmake")
file(WRITE "\${OUT}" "\${SupportHours}")
CMAKE
cmake -DOUT="$2/hours.txt" -P "$driver"
zwnj=$'\xE2\x80\x8C'
want="شنبه تا چهارشنبه: ۹:۳۰ تا ۱۴ و ۱۵ تا ۱۸:۳۰\\nپنج${zwnj}شنبه: ۹:۳۰ تا ۱۳\\nجمعه و تعطیلات رسمی: تعطیل"
got=$(cat "$2/hours.txt")
if [ "$got" != "$want" ]; then
    echo "FAIL: SupportHours defaults to"
    printf '%s\n' "$got" | od -An -tx1 | head -20
    echo "expected"
    printf '%s\n' "$want" | od -An -tx1 | head -20
    exit 1
fi
echo "SupportHours default: as expected"
