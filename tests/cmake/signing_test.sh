#!/usr/bin/env bash
# Signing with a throw-away self-signed certificate (and a time-stamping service of our own on
# 127.0.0.1): the build signs TavikDesk.exe, the signature verifies against that certificate,
# names it, carries the description, the maker's site and the time stamp, and the password
# stands nowhere in the build; without the signature the file is the unsigned release. A
# signing failure fails the build and leaves no TavikDesk.exe. Works in the second release
# folder of tests/scripts/release_test.sh and leaves it unsigned again; the signed file is
# left in <out dir>/launcher for the Wine test that starts it.
# usage: signing_test.sh <release test work dir> <out dir>
set -eu
work=$(cd "$1" && pwd)
out=$2
build=$work/second/b/build
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
rm -rf "$out"
mkdir -p "$out/launcher"
out=$(cd "$out" && pwd)
exe=$build/bin/TavikDesk.exe
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(setting LauncherVersion)
site=$(setting SupportWebsiteURL)
release=$work/first/dist/TavikDesk-$version.exe
fail=0

cn="TavikDesk Throwaway Test Signing $$"
password="pw $(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" >"$out/password.txt"
printf 'not the password\n' >"$out/wrong-password.txt"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/key.pem" -out "$out/cert.pem" -days 2 \
    -subj "/CN=$cn/O=TavikDesk tests" -addext extendedKeyUsage=codeSigning \
    -addext keyUsage=critical,digitalSignature 2>/dev/null
openssl pkcs12 -export -inkey "$out/key.pem" -in "$out/cert.pem" -out "$out/cert.pfx" \
    -passout file:"$out/password.txt"
rm -f "$out/key.pem"

# An RFC 3161 service of our own: openssl ts answers each request.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/tsa.key" -out "$out/tsa.crt" -days 2 \
    -subj "/CN=TavikDesk Test Time Stamps" -addext extendedKeyUsage=critical,timeStamping \
    -addext keyUsage=critical,digitalSignature 2>/dev/null
echo 01 >"$out/tsa.serial"
cat >"$out/tsa.cnf" <<CNF
[ tsa ]
default_tsa = tsa1
[ tsa1 ]
serial = $out/tsa.serial
crypto_device = builtin
signer_cert = $out/tsa.crt
certs = $out/tsa.crt
signer_key = $out/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
CNF
python3 -u - "$out/tsa.cnf" >"$out/tsa.port" 2>"$out/tsa.log" <<'PY' &
import http.server, os, subprocess, sys, tempfile
cnf = sys.argv[1]
class Stamper(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "q"), "wb") as f:
                f.write(query)
            subprocess.run(["openssl", "ts", "-reply", "-queryfile", os.path.join(d, "q"), "-config", cnf,
                            "-out", os.path.join(d, "r")], check=True, capture_output=True)
            with open(os.path.join(d, "r"), "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
server = http.server.HTTPServer(("127.0.0.1", 0), Stamper)
print(server.server_address[1])
server.serve_forever()
PY
tsa_pid=$!
trap 'kill $tsa_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$out/tsa.port" ] && break; sleep 0.1; done
tsa_url=http://127.0.0.1:$(cat "$out/tsa.port")/
# A port nobody listens on: a fresh socket's, closed again.
closed_url=http://127.0.0.1:$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')/

build_with() {
    log=$1
    shift
    { cmake -S "$source" -B "$build" "$@" && cmake --build "$build" --target TavikDesk; } >"$log" 2>&1
}
expect_in() {  # what, text, wanted...
    what=$1 text=$2
    shift 2
    for want in "$@"; do
        case "$text" in
            *"$want"*) ;;
            *) echo "FAIL: $what: no \"$want\" in:"; echo "$text"; fail=1 ;;
        esac
    done
}

# Signed, with a time stamp.
if ! build_with "$out/signed.log" -DSigningCertificate="$out/cert.pfx" -DSigningPasswordFile="$out/password.txt" \
    -DSigningTimestampURL="$tsa_url"; then
    echo "FAIL: the signed build failed:"
    cat "$out/signed.log"
    exit 1
fi
set +e
verify=$(osslsigncode verify -in "$exe" -CAfile "$out/cert.pem" -TSA-CAfile "$out/tsa.crt" 2>&1)
rc=$?
set -e
echo "osslsigncode verify -in TavikDesk.exe -CAfile cert.pem -TSA-CAfile tsa.crt:"
echo "$verify" | tee "$out/verify.txt"
[ $rc -eq 0 ] || { echo "FAIL: osslsigncode verify exited with $rc"; fail=1; }
expect_in "the signature" "$verify" "Signature verification: ok" "Subject: /CN=$cn/O=TavikDesk tests" \
    "Message digest algorithm  : SHA256" "Text description: TavikDesk" "URL description: $site" \
    "Timestamp Server Signature verification: ok"
expect_in "the build output" "$(cat "$out/signed.log")" "Signed $exe: SHA-256, by /CN=$cn/O=TavikDesk tests"
for f in "$build/CMakeCache.txt" "$out/signed.log"; do
    ! grep -qF "$password" "$f" || { echo "FAIL: the password stands in $f"; fail=1; }
done
! grep -rqF "$password" "$build" || { echo "FAIL: the password stands in the build folder"; fail=1; }
osslsigncode remove-signature -in "$exe" -out "$out/unsigned.exe" >/dev/null
cmp "$out/unsigned.exe" "$release" || { echo "FAIL: without its signature the file is not the release"; fail=1; }
cp "$exe" "$out/launcher/TavikDesk.exe"
cp -r "$build/demo_app" "$out/launcher/demo_app"
printf '%s:%s' "$version" "$(stat -c %s "$build/demo_app.zip")" >"$out/launcher/expected-stamp.txt"

# A signing failure fails the build, twice in a row: no unsigned file is left to pass for a
# finished one.
cases=(
    "wrong password|-DSigningCertificate=$out/cert.pfx|-DSigningPasswordFile=$out/wrong-password.txt|-DSigningTimestampURL=|osslsigncode could not sign it"
    "not a PKCS#12 file|-DSigningCertificate=$out/cert.pem|-DSigningPasswordFile=$out/password.txt|-DSigningTimestampURL=|osslsigncode could not sign it"
    "time-stamping service down|-DSigningCertificate=$out/cert.pfx|-DSigningPasswordFile=$out/password.txt|-DSigningTimestampURL=$closed_url|the time-stamping service $closed_url gave no time stamp"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what cert pass url reason <<<"$c"
    for round in 1 2; do
        if build_with "$out/failure.log" "$cert" "$pass" "$url"; then
            echo "FAIL: $what: build $round succeeded"
            fail=1
        fi
        expect_in "$what, build $round" "$(tr -s ' \n' '  ' <"$out/failure.log")" "Signing $exe with" "$reason"
        [ ! -e "$exe" ] || { echo "FAIL: $what: build $round left $exe"; fail=1; }
    done
done

# Settings that cannot sign fail at configure time.
cases=(
    "no such certificate|-DSigningCertificate=$out/missing.pfx|-DSigningPasswordFile=|SigningCertificate: no such file"
    "password file without a certificate|-DSigningCertificate=|-DSigningPasswordFile=$out/password.txt|SigningPasswordFile or SigningTimestampURL is set, but SigningCertificate is empty"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what cert pass reason <<<"$c"
    if cmake -S "$source" -B "$build" "$cert" "$pass" -DSigningTimestampURL= >"$out/configure.log" 2>&1; then
        echo "FAIL: $what: configure succeeded"
        fail=1
    fi
    expect_in "$what" "$(tr -s ' \n' '  ' <"$out/configure.log")" "$reason"
done

# Signing off again: linked anew, and the release's bytes.
build_with "$out/unsigned.log" -DSigningCertificate= -DSigningPasswordFile= -DSigningTimestampURL= ||
    { echo "FAIL: the unsigned build failed"; cat "$out/unsigned.log"; exit 1; }
cmp "$exe" "$release" || { echo "FAIL: with signing off the build is not the release"; fail=1; }
[ $fail -eq 0 ] && echo "OK: signed, verified, and every signing failure failed the build"
exit $fail
