#!/usr/bin/env bash
# The maker's settings: each value the launcher could not use stops the configure with a message
# that names the setting, the value and why; good values pass. The table goes through
# cmake/settings.cmake in script mode (a fraction of a second a case); one real configure of the project
# with several refused values at once shows the same checks stop it before anything is generated.
# usage: settings_check_test.sh <source dir> <out dir> [--no-configure]
set -eu
source=$(cd "$1" && pwd)
out=$2
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
driver=$out/driver.cmake
cat >"$driver" <<EOF
cmake_minimum_required(VERSION 3.25)
include("$source/cmake/settings.cmake")
message(STATUS "settings accepted")
EOF

fail=0
long_label=$(printf 'a%.0s' $(seq 63))
long_name=$(printf "$long_label.%.0s" 1 2 3)$(printf 'b%.0s' $(seq 61))  # 253 characters
long_url=https://example.com/$(printf 'x%.0s' $(seq 2028))                 # 2048 characters
[ ${#long_name} -eq 253 ] && [ ${#long_url} -eq 2048 ] || { echo "FAIL: the long fixtures are off"; exit 1; }

label_rule="each dot-separated label must be 1 to 63 characters and not begin or end with a hyphen"
# setting|value|the reason, or its beginning
refused=(
    "SupportWebsiteURL|javascript:alert(1)|its scheme 'javascript' is not http or https"
    "SupportTelegramURL|file:///C:/Windows/System32/calc.exe|its scheme 'file' is not http or https"
    "SupportWhatsAppURL|www.example.com/no-scheme|it has no scheme"
    "SupportInstagramURL|ftp://example.com/x|its scheme 'ftp' is not http or https"
    "SupportWebsiteURL|https:example.com|it has no host"
    "SupportWebsiteURL|https://|its host: it is empty"
    "SupportWebsiteURL|https:///path|its host: it is empty"
    "SupportWebsiteURL||it is empty"
    "SupportWebsiteURL|https://example.com/a b|it has a character that is not allowed in a URL"
    "SupportWebsiteURL|https://example.com/\"onclick=x|it has a character that is not allowed in a URL"
    "SupportWebsiteURL|https://example.com/a<b>|it has a character that is not allowed in a URL"
    "SupportWebsiteURL|https://example.com/a|b|it has a character that is not allowed in a URL"
    "SupportWebsiteURL|https://example.com/a^b|it has a character that is not allowed in a URL"
    "SupportWebsiteURL|https://example.com/a"$'\t'"b|it has a character that is not allowed in a URL"
    "SupportWebsiteURL|https://example.com/پشتیبانی|it has a character that is not allowed in a URL"
    "SupportWebsiteURL|https://user:secret@example.com/|it has a user name before the host"
    "SupportWebsiteURL|https://example.com:0/|its port is not a number 1 to 65535"
    "SupportWebsiteURL|https://example.com:65536/|its port is not a number 1 to 65535"
    "SupportWebsiteURL|https://example.com:/|its port is not a number 1 to 65535"
    "SupportWebsiteURL|https://exa_mple.com/|its host: a name has only letters, digits, hyphens and dots"
    "SupportWebsiteURL|https://-example.com/|its host: each dot-separated label"
    "SupportWebsiteURL|https://203.0.113.256/|its host: it is not an IPv4 address"
    "SupportWebsiteURL|https://[2001:db8::5::1]/|its host is not an IPv6 address"
    "SupportWebsiteURL|https://example.com/a[1]|brackets belong only around an IPv6 host"
    "SupportWebsiteURL|https://example.com/#a#b|it has two '#'"
    "SupportWebsiteURL|https://example.com/%zz|a '%' must begin a percent-encoding"
    "SupportWebsiteURL|${long_url}x|it is longer than 2048 characters"
    "RendezvousHost|rs.example.com:21116|it has a port: the port is always 21116"
    "RendezvousHost|https://rs.example.com|it has a scheme"
    "RendezvousHost|rs.example.com;calc|a name has only letters, digits, hyphens and dots"
    "RendezvousHost|rs.example.com/path|it has a path"
    "RendezvousHost|[2001:db8::5]|write an IPv6 address without brackets"
    "RendezvousHost|[2001:db8::5]:21116|it has a port"
    "RendezvousHost||it is empty"
    "RendezvousHost|rs example.com|a name has only letters, digits, hyphens and dots"
    "RendezvousHost|rs.example.com'|a name has only letters, digits, hyphens and dots"
    "RendezvousHost|rs.example.com"$'\n'"|a name has only letters, digits, hyphens and dots"
    "RendezvousHost|-rs.example.com|$label_rule"
    "RendezvousHost|rs-.example.com|$label_rule"
    "RendezvousHost|rs..example.com|$label_rule"
    "RendezvousHost|example.com.|$label_rule"
    "RendezvousHost|${long_label}a.example.com|the label '${long_label}a' is longer than 63 characters"
    "RendezvousHost|a${long_name}|it is longer than 253 characters"
    "RendezvousHost|203.0.113.256|it is not an IPv4 address"
    "RendezvousHost|203.0.113|it is not an IPv4 address"
    "RendezvousHost|010.0.0.1|it is not an IPv4 address"
    "RendezvousHost|1.2.3.4.5|it is not an IPv4 address"
    "RendezvousHost|rs.example.123|it is not an IPv4 address"
    "RendezvousHost|2001:db8::5::1|it is not an IPv6 address"
    "RendezvousHost|2001:db8:::5|it is not an IPv6 address"
    "RendezvousHost|1:2:3:4:5:6:7:8:9|it is not an IPv6 address"
    "RendezvousHost|1:2:3:4:5:6:7|it is not an IPv6 address"
    "RendezvousHost|1:2:3:4:5:6:7::8|it is not an IPv6 address"
    "RendezvousHost|12345::1|it is not an IPv6 address"
    "RendezvousHost|2001:db8::g|it is not an IPv6 address"
    "RendezvousHost|:1::2|it is not an IPv6 address"
    "RendezvousHost|1::2:|it is not an IPv6 address"
    "RendezvousHost|fe80::1%eth0|it is not an IPv6 address"
    "RendezvousHost|::ffff:192.0.2.256|it is not an IPv6 address"
    "RendezvousHost|1:2:3:4:5:6:7:1.2.3.4|it is not an IPv6 address"
    "RendezvousHost|::1.2.3.4:5|it is not an IPv6 address"
)
accepted=(
    "SupportWebsiteURL|https://support.example.com/a?b=c&d=e"
    "SupportTelegramURL|HTTPS://T.ME/tavik_support"
    "SupportWhatsAppURL|http://203.0.113.5:8080/chat?text=%D8%B3"
    "SupportInstagramURL|https://[2001:db8::5]:443/x#top"
    "SupportWebsiteURL|https://example.com"
    "SupportWebsiteURL|https://example.com/a;b,c'(d)*+\$!~@:x?y=/z#frag"
    "SupportWebsiteURL|$long_url"
    "RendezvousHost|rs-1.example.com"
    "RendezvousHost|localhost"
    "RendezvousHost|xn--mgbh0fb.example"
    "RendezvousHost|$long_label.example.com"
    "RendezvousHost|$long_name"
    "RendezvousHost|203.0.113.5"
    "RendezvousHost|0.0.0.0"
    "RendezvousHost|255.255.255.255"
    "RendezvousHost|2001:db8::5"
    "RendezvousHost|2001:DB8:0:0:0:0:0:A"
    "RendezvousHost|::1"
    "RendezvousHost|::"
    "RendezvousHost|1::"
    "RendezvousHost|1:2:3:4:5:6:7::"
    "RendezvousHost|::ffff:192.0.2.1"
    "RendezvousHost|1:2:3:4:5:6:203.0.113.5"
)

folded() { tr -s ' \n' '  ' <"$1"; }

n=0
for c in "${refused[@]}"; do
    setting=${c%%|*}
    rest=${c#*|}
    value=${rest%|*}
    reason=${rest##*|}
    n=$((n + 1))
    log=$out/refused-$n.log
    if cmake "-D$setting=$value" -P "$driver" >"$log" 2>&1; then
        echo "FAIL: $setting=$value was accepted"
        fail=1
        continue
    fi
    # CMake wraps and indents the message: compare with the white space folded.
    text=$(folded "$log")
    want_value=$(printf '%s' "got '$value': $reason" | tr -s ' \n' '  ')
    for want in "$setting must be" "$want_value"; do
        case "$text" in
            *"$want"*) ;;
            *) echo "FAIL: $setting=$value: no \"$want\" in:"; cat "$log"; fail=1 ;;
        esac
    done
done
echo "refused: $n cases, e.g."
sed -n '/^CMake Error/,$p' "$out/refused-1.log"

for c in "${accepted[@]}"; do
    setting=${c%%|*}
    value=${c#*|}
    if ! cmake "-D$setting=$value" -P "$driver" >"$out/accepted.log" 2>&1; then
        echo "FAIL: $setting=$value was refused:"
        cat "$out/accepted.log"
        fail=1
    fi
done
echo "accepted: ${#accepted[@]} cases"
if ! cmake -P "$driver" >"$out/defaults.log" 2>&1; then
    echo "FAIL: the defaults were refused:"
    cat "$out/defaults.log"
    fail=1
fi

# The project's own configure runs the same checks, and reports every refused setting at once.
if [ "${3:-}" != "--no-configure" ]; then
    build=$out/build
    log=$out/configure.log
    if cmake -S "$source" -B "$build" --toolchain "$source/cmake/mingw-w64-x86_64.cmake" \
        -DRendezvousHost=rs.example.com:21116 -DSupportTelegramURL=file:///C:/Windows/System32/calc.exe \
        -DSupportWebsiteURL=https://support.example.com/a?b=c\&d=e >"$log" 2>&1; then
        echo "FAIL: the configure succeeded"
        fail=1
    fi
    text=$(folded "$log")
    for want in "RendezvousHost must be" "got 'rs.example.com:21116': it has a port" \
        "SupportTelegramURL must be" "got 'file:///C:/Windows/System32/calc.exe': its scheme 'file'" \
        "-- Configuring incomplete, errors occurred!"; do
        case "$text" in
            *"$want"*) ;;
            *) echo "FAIL: configure: no \"$want\" in:"; cat "$log"; fail=1 ;;
        esac
    done
    case "$text" in
        *SupportWebsiteURL*) echo "FAIL: configure: the good SupportWebsiteURL was named:"; cat "$log"; fail=1 ;;
    esac
    [ ! -e "$build/generated/build_config.h" ] || { echo "FAIL: configure wrote build_config.h"; fail=1; }
    echo "configure:"
    sed -n '/^CMake Error/,$p' "$log"
fi
[ $fail -eq 0 ] && echo "OK: each value the launcher cannot use was refused, each good one passed"
exit $fail
