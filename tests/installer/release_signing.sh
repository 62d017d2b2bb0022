#!/usr/bin/env bash
# release_signing.sh SOURCE ARCH=BIN...: the signed release, made by installer/make-setup.sh
# (the script that the release target "setup" runs) from the programs of this build and of
# the other target's build beside it, with a throw-away certificate made here and removed
# at the end. A release build of its own would take many minutes per run for the same
# script; what differs in a release build is only the compiler's options.
#
#   - every shipped file (the three programs, the uninstaller, the setup) verifies with
#     osslsigncode against the certificate given: signed, SHA-256, the digest matches, the
#     signer is that certificate, and the signature's program name is the file's own
#     ProductName and its address the one the About box links; time-stamped by a server
#     of the test's own when one is given (the x64 release), without a time stamp otherwise;
#   - a file changed after signing fails the verification;
#   - without a certificate the release is made unsigned and one line says so;
#   - a missing, unreadable, corrupt, wrong-password, expired or not yet valid certificate,
#     or a time-stamp server that does not answer: a clear error naming the file (or the
#     server), and nothing of the run in the output folder, whose earlier contents stay;
#   - the password is on no command line and in no output.
set -u
source=$(cd "$1" && pwd) || exit 1
shift
declare -A bins=()
for pair in "$@"; do
  arch=${pair%%=*} bin=${pair#*=}
  if [ -f "$bin/kuvosvc.exe" ]; then bins[$arch]=$(cd "$bin" && pwd); else echo "($arch: not checked, no programs in $bin)"; fi
done
[ ${#bins[@]} -gt 0 ] || { echo "FAIL no programs to make a release of"; exit 1; }
started=$SECONDS
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

work=$(mktemp -d)
tsa_pid=
trap '[ -n "$tsa_pid" ] && kill "$tsa_pid" 2>/dev/null; rm -rf "$work"' EXIT
# Readable by the unprivileged user of the "unreadable" case.
chmod 755 "$work"
cd "$work" || exit 1

# The certificates: a valid code-signing certificate with a random password, one that
# expired in 2020 and one not valid before 2099 ("openssl ca" sets any validity period).
# A random serial number per run: the signer is recognised by it.
mkdir -p ca && touch ca/index.txt && echo "71$(openssl rand -hex 7 | tr a-f A-F)" >ca/serial
cat >ca/ca.cnf <<'EOF'
[ca]
default_ca = test
[test]
database = ca/index.txt
new_certs_dir = ca
serial = ca/serial
default_md = sha256
policy = any
x509_extensions = codesigning
unique_subject = no
[any]
commonName = supplied
organizationName = optional
[codesigning]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = codeSigning
EOF
password=$(openssl rand -hex 16)
make_pfx() { # NAME SUBJECT START END
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null &&
    openssl ca -config ca/ca.cnf -batch -selfsign -keyfile "$1.key" -in "$1.csr" -out "$1.pem" \
      -startdate "$3" -enddate "$4" -notext >/dev/null 2>&1 &&
    KUVO_SIGN_PASSWORD=$password openssl pkcs12 -export -inkey "$1.key" -in "$1.pem" -out "$1.pfx" \
      -passout env:KUVO_SIGN_PASSWORD
}
now=$(date -u +%s)
make_pfx vendor "/CN=Kuvo Test Vendor $$/O=Kuvo Test Vendor" \
  "$(date -u -d "@$((now - 3600))" +%Y%m%d%H%M%SZ)" "$(date -u -d "@$((now + 86400))" +%Y%m%d%H%M%SZ)" &&
  make_pfx expired "/CN=Kuvo Expired Vendor $$" 20200101000000Z 20200102000000Z &&
  make_pfx future "/CN=Kuvo Future Vendor $$" 20990101000000Z 20990102000000Z ||
  { echo "FAIL the test certificates could not be made"; exit 1; }
serial=$(openssl x509 -in vendor.pem -noout -serial | cut -d= -f2)

# An RFC 3161 time-stamp server of our own on a free port of the loopback (no network here):
# openssl answers each request, with a certificate for time stamping made here.
mkdir -p tsa && echo 01 >tsa/serial
cat >tsa/tsa.cnf <<'EOF'
[tsa]
default_tsa = local
[local]
serial = serial
signer_cert = tsa.pem
signer_key = tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
[timestamping]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
EOF
cat >tsa/tsa.py <<'EOF'
import http.server, os, subprocess, sys
class Reply(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True)
        self.send_response(200 if reply.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Reply)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
EOF
(cd tsa && openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.pem -days 2 -subj "/CN=Kuvo Test TSA $$" \
  -config tsa.cnf -extensions timestamping >/dev/null 2>&1) || { echo "FAIL the time-stamp certificate could not be made"; exit 1; }
(cd tsa && exec python3 tsa.py port </dev/null >/dev/null 2>tsa.err) &
tsa_pid=$!
for _ in $(seq 1 100); do [ -s tsa/port ] && break; kill -0 "$tsa_pid" 2>/dev/null || break; sleep 0.1; done
[ -s tsa/port ] || { echo "FAIL the time-stamp server did not start: $(cat tsa/tsa.err)"; exit 1; }
tsa_url=http://127.0.0.1:$(cat tsa/port)/

# Every openssl, osslsigncode and makensis the scripts start leaves its command line here.
mkdir -p spy
for tool in openssl osslsigncode makensis; do
  printf '#!/bin/sh\necho "%s $*" >>%q\nexec %q "$@"\n' "$tool" "$work/command-lines" "$(command -v "$tool")" >"spy/$tool"
  chmod 755 "spy/$tool"
done
export PATH=$work/spy:$PATH

address=$(grep -oE 'kWebAddress = L"[^"]+"' "$source/controlpanel/CAboutDlg.h" | cut -d'"' -f2)
[ -n "$address" ] || fail "no web address in controlpanel/CAboutDlg.h"

version_value() { # FILE NAME: a string of the file's version resource
  x86_64-w64-mingw32-windres -i "$1" -O rc 2>/dev/null | grep -oE "VALUE \"$2\", \"[^\"]*\"" | head -n1 | cut -d'"' -f4
}

# verify FILE yes|no: signed with the vendor certificate, as shipped, and time-stamped by our
# server (yes) or not at all (no).
verify() {
  local file=$1 name=${1#"$work"/} report product before=$fails
  report=$(osslsigncode verify -CAfile vendor.pem -TSA-CAfile tsa/tsa.pem -in "$file" 2>&1)
  if [ $? != 0 ] || ! grep -q '^Signature verification: ok' <<<"$report"; then
    fail "$name: does not verify: $(grep -m3 -iE 'fail|error|no signature|mismatch' <<<"$report" | tr '\n' ' ')"
    return
  fi
  grep -qE '^Message digest algorithm +: SHA256' <<<"$report" || fail "$name: the digest is not SHA-256"
  local current calculated
  current=$(grep -m1 -E '^Current message digest' <<<"$report" | awk '{print $NF}')
  calculated=$(grep -m1 -E '^Calculated message digest' <<<"$report" | awk '{print $5}')
  [ -n "$current" ] && [ "$current" = "$calculated" ] || fail "$name: digest $current, calculated $calculated"
  grep -qE "^[[:space:]]+Serial : $serial\$" <<<"$report" && grep -qE "^[[:space:]]+Subject: /CN=Kuvo Test Vendor $$/" <<<"$report" ||
    fail "$name: not signed by the given certificate (serial $serial)"
  product=$(version_value "$file" ProductName)
  [ -n "$product" ] || fail "$name: no ProductName in its version resource"
  grep -qxF $'\t'"Text description: $product" <<<"$report" ||
    fail "$name: the signature's program name is '$(grep -m1 'Text description' <<<"$report" | cut -d: -f2- | cut -c2-)', its ProductName '$product'"
  grep -qxF $'\t'"URL description: $address" <<<"$report" || fail "$name: the signature's address is not $address"
  if [ "$2" = yes ]; then
    grep -q '^Timestamp Server Signature verification: ok' <<<"$report" && grep -qE "Subject: /CN=Kuvo Test TSA $$\$" <<<"$report" ||
      fail "$name: no valid time stamp from $tsa_url"
  else
    grep -q '^Timestamp is not available' <<<"$report" || fail "$name: time-stamped, though no server was given"
  fi
  [ "$fails" = "$before" ] && echo "ok $name: signed by $(grep -m1 'Subject:' <<<"$report" | cut -d: -f2- | cut -c2-)," \
    "'$product', $([ "$2" = yes ] && echo "time-stamped $(grep -m1 'Timestamp time:' <<<"$report" | cut -d: -f2- | cut -c2-)" || echo "no time stamp")"
}

# shipped OUT ARCH: the files of a release that carry a signature.
shipped() {
  local debug=$1/kuvo-setup-$2-debug
  echo "$1/kuvo-setup-$2.exe" "$debug/kuvosvc.exe" "$debug/kuvocpl.exe" "$debug/kuvoasio.dll" "$debug/uninstall.exe"
}

# A signed release of each target.
# The x64 release time-stamped by the server, the x86 one without a server.
export KUVO_SIGN_PFX=$work/vendor.pfx KUVO_SIGN_PASSWORD=$password
for arch in "${!bins[@]}"; do
  out=$work/signed
  stamped=no
  [ "$arch" = x64 ] && stamped=yes
  if ! KUVO_SIGN_TIMESTAMP_URL=$([ "$stamped" = yes ] && echo "$tsa_url") \
    bash "$source/installer/make-setup.sh" "$arch" "${bins[$arch]}" "$out" >"$work/signed-$arch.log" 2>&1; then
    fail "the signed $arch release: $(tail -n3 "$work/signed-$arch.log")"
    continue
  fi
  for file in $(shipped "$out" "$arch"); do verify "$file" "$stamped"; done
done

# A file changed after signing: the digest no longer matches.
arch=$(printf '%s\n' "${!bins[@]}" | head -n1)
cp "$work/signed/kuvo-setup-$arch-debug/kuvosvc.exe" changed.exe
printf 'X' | dd of=changed.exe bs=1 seek=$(($(stat -c %s changed.exe) / 2)) conv=notrunc status=none
if osslsigncode verify -CAfile vendor.pem -in changed.exe >changed.log 2>&1; then
  fail "a file changed after signing still verifies"
elif ! grep -q 'MISMATCH' changed.log; then
  fail "a file changed after signing fails for another reason: $(grep -m2 -iE 'fail|error' changed.log)"
else
  echo "ok a file changed after signing fails: $(grep -m1 MISMATCH changed.log | tr -s ' ')"
fi

# Without a certificate: made unsigned, and one line says so.
(unset KUVO_SIGN_PFX KUVO_SIGN_PASSWORD
 bash "$source/installer/make-setup.sh" "$arch" "${bins[$arch]}" "$work/unsigned" >unsigned.out 2>unsigned.err)
status=$?
if [ "$status" != 0 ]; then
  fail "without a certificate: exit status $status: $(cat unsigned.err)"
elif [ "$(wc -l <unsigned.err)" != 1 ] || ! grep -q unsigned unsigned.err; then
  fail "without a certificate: not one line saying so: $(cat unsigned.err)"
else
  for file in $(shipped "$work/unsigned" "$arch"); do
    case "$file" in */uninstall.exe) continue ;; esac
    [ -f "$file" ] || { fail "without a certificate: no ${file#"$work"/}"; continue; }
    osslsigncode verify -in "$file" >/dev/null 2>&1 && fail "without a certificate: ${file#"$work"/} is signed"
  done
  echo "ok without a certificate: $(cat unsigned.err)"
fi

# The bad certificates. Each run goes to a folder that holds an earlier release, which must
# stay as it was; nothing of the run may appear there or beside it.
head -c 1500 /dev/urandom >corrupt.pfx
mkdir -p private && chmod 755 private && cp vendor.pfx private/vendor.pfx && chmod 000 private/vendor.pfx
as_nobody=()
if [ "$(id -u)" = 0 ]; then
  # root reads a file of mode 000: the unprivileged user nobody runs that case.
  if command -v setpriv >/dev/null; then as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
fi
cases=(
  # what | KUVO_SIGN_PFX | password | time-stamp server | the message must name
  "missing|$work/none.pfx|$password||$work/none.pfx.*does not exist"
  "unreadable|$work/private/vendor.pfx|$password||$work/private/vendor.pfx.*cannot be read"
  "not a PKCS#12 file|$work/corrupt.pfx|$password||$work/corrupt.pfx.*not a PKCS#12 file"
  "wrong password|$work/vendor.pfx|not-$password||$work/vendor.pfx.*wrong password"
  "expired|$work/expired.pfx|$password||$work/expired.pfx.*expired on"
  "not valid yet|$work/future.pfx|$password||$work/future.pfx.*not valid before"
  "no answer from the time-stamp server|$work/vendor.pfx|$password|http://127.0.0.1:9/|time stamp from http://127.0.0.1:9/"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what pfx pass tsa pattern <<<"$row"
  runner=()
  if [ "$what" = unreadable ]; then
    if [ "$(id -u)" = 0 ] && [ ${#as_nobody[@]} = 0 ]; then echo "(unreadable: not checked, root without setpriv)"; continue; fi
    runner=("${as_nobody[@]}")
  fi
  out=$work/bad/out
  rm -rf "$work/bad" && mkdir -p "$out/kuvo-setup-$arch-debug" && chmod -R 777 "$work/bad"
  echo earlier >"$out/kuvo-setup-$arch.exe" && echo earlier >"$out/kuvo-setup-$arch-debug/kuvosvc.exe"
  before=$(cd "$work/bad" && find . -mindepth 1 -printf '%p %s %T@\n' | sort)
  KUVO_SIGN_PFX=$pfx KUVO_SIGN_PASSWORD=$pass KUVO_SIGN_TIMESTAMP_URL=$tsa \
    "${runner[@]}" bash "$source/installer/make-setup.sh" "$arch" "${bins[$arch]}" "$out" >bad.log 2>&1
  status=$?
  after=$(cd "$work/bad" && find . -mindepth 1 -printf '%p %s %T@\n' | sort)
  if [ "$status" = 0 ]; then
    fail "$what: exit status 0"
  elif ! grep -qE "$pattern" bad.log; then
    fail "$what: no message matching /$pattern/: $(cat bad.log)"
  elif [ "$before" != "$after" ]; then
    fail "$what: the output folder changed:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
  else
    echo "ok $what: $(grep -E "$pattern" bad.log | head -n1)"
  fi
  cat bad.log >>all-output.log
done

# The password: on no command line of the tools the scripts ran, in no output.
cat signed-*.log unsigned.* >>all-output.log 2>/dev/null
if grep -qF -- "$password" command-lines; then
  fail "the password is on a command line: $(grep -F -- "$password" command-lines | head -n1 | cut -c1-120)"
elif grep -qF -- "$password" all-output.log; then
  fail "the password is in the output"
elif ! grep -q '^osslsigncode sign' command-lines; then
  fail "no osslsigncode command line recorded"
else
  echo "ok the password is on none of $(wc -l <command-lines) command lines and in no output"
fi

echo "signing test: $((SECONDS - started)) s"
[ "$fails" = 0 ] && echo "the signed release as expected"
exit "$fails"
