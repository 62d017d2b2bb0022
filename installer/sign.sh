#!/usr/bin/env bash
# sign.sh check          the vendor's certificate is usable: prints its subject, or fails
#                        with a message that names the file and what is wrong with it
# sign.sh FILE [COPY]    Authenticode-signs the PE file FILE in place (and copies the signed
#                        file to COPY)
#
# The certificate comes from the environment of the build, never from an argument:
#   KUVO_SIGN_PFX            a PKCS#12 file holding the code-signing certificate and its key
#   KUVO_SIGN_PASSWORD       its password (may be unset for a file without one); it reaches
#                            openssl through its environment and osslsigncode through a pipe,
#                            so that no process list, build log or cache ever shows it
#   KUVO_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server; without it the signatures carry
#                            no time stamp (and stop being valid when the certificate expires)
#
# Windows shows the signature's description as the program's name in its elevation prompt and
# in the file's properties: it is the product name that every shipped file carries in its
# version resource (ProductName), and the address is the maker's web site (the About box's).
set -uo pipefail
readonly product_name="Kuvo Device Driver"
readonly product_address="https://kuvo.example/"

die() { echo "sign.sh: $*" >&2; exit 1; }

pfx=${KUVO_SIGN_PFX:-}
[ -n "$pfx" ] || die "no certificate: KUVO_SIGN_PFX is not set"
# An unset password is an empty one; openssl reads it from this variable by name.
export KUVO_SIGN_PASSWORD=${KUVO_SIGN_PASSWORD-}

# The certificate of the file (PEM on standard output); the reason on failure.
read_certificate() {
  [ -e "$pfx" ] || die "the certificate file $pfx does not exist (KUVO_SIGN_PFX)"
  [ -f "$pfx" ] || die "the certificate file $pfx is not a file (KUVO_SIGN_PFX)"
  [ -r "$pfx" ] || die "the certificate file $pfx cannot be read: permission denied"
  local err cert legacy
  # A file exported by older Windows tools protects its contents with RC2, which OpenSSL 3
  # reads only with its legacy provider.
  for legacy in "" -legacy; do
    if cert=$(openssl pkcs12 -in "$pfx" -passin env:KUVO_SIGN_PASSWORD -nokeys -clcerts $legacy 2>"$work/openssl.err"); then
      printf '%s\n' "$cert"
      return 0
    fi
  done
  err=$(cat "$work/openssl.err")
  if grep -qiE 'mac verify|invalid password' <<<"$err"; then
    die "the certificate file $pfx does not open with the password in KUVO_SIGN_PASSWORD (wrong password)"
  fi
  die "the certificate file $pfx is not a PKCS#12 file that openssl can read"
}

work=$(mktemp -d) || die "no temporary folder"
trap 'rm -rf "$work"' EXIT

check() {
  local cert subject not_before not_after
  cert=$(read_certificate) || exit 1
  [ -n "$cert" ] || die "the certificate file $pfx holds a key but no certificate"
  subject=$(openssl x509 -noout -subject -nameopt RFC2253 <<<"$cert" | sed 's/^subject=//')
  not_before=$(openssl x509 -noout -startdate <<<"$cert" | cut -d= -f2)
  not_after=$(openssl x509 -noout -enddate <<<"$cert" | cut -d= -f2)
  # osslsigncode signs with an expired certificate without a word; Windows then shows the
  # file as signed with an invalid signature, worse than none.
  openssl x509 -noout -checkend 0 <<<"$cert" >/dev/null ||
    die "the certificate in $pfx ($subject) expired on $not_after"
  [ "$(date -u -d "$not_before" +%s)" -le "$(date -u +%s)" ] ||
    die "the certificate in $pfx ($subject) is not valid before $not_before"
  echo "$subject"
}

sign() {
  local file=$1 copy=${2:-} signed
  [ -f "$file" ] || die "$file to sign does not exist"
  # The signed file is written beside the original and replaces it only when complete.
  signed=$(mktemp "$file.signing.XXXXXX") || die "cannot write beside $file"
  rm -f "$signed"
  local args=(sign -pkcs12 "$pfx" -h sha256 -n "$product_name" -i "$product_address")
  [ -n "${KUVO_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$KUVO_SIGN_TIMESTAMP_URL")
  # An empty password is given by giving none: osslsigncode cannot read an empty one from a pipe.
  [ -n "$KUVO_SIGN_PASSWORD" ] && args+=(-readpass -)
  if ! printf '%s' "$KUVO_SIGN_PASSWORD" | osslsigncode "${args[@]}" -in "$file" -out "$signed" >"$work/sign.log" 2>&1; then
    rm -f "$signed"
    if [ -n "${KUVO_SIGN_TIMESTAMP_URL:-}" ] && grep -qiE 'timestamp|time-stamp' "$work/sign.log"; then
      die "signing $(basename "$file") failed: no time stamp from $KUVO_SIGN_TIMESTAMP_URL (KUVO_SIGN_TIMESTAMP_URL): $(grep -m1 -iE 'fail' "$work/sign.log")"
    fi
    die "signing $(basename "$file") with $pfx failed: $(grep -v '^$' "$work/sign.log" | head -n3 | tr '\n' ' ')"
  fi
  mv -f "$signed" "$file" || die "cannot replace $file"
  if [ -n "$copy" ]; then
    cp -f "$file" "$copy" || die "cannot copy $file to $copy"
  fi
}

case "${1:-}" in
  check) [ $# = 1 ] || die "usage: sign.sh check | sign.sh FILE [COPY]"; check ;;
  "") die "usage: sign.sh check | sign.sh FILE [COPY]" ;;
  *) [ $# -le 2 ] || die "usage: sign.sh check | sign.sh FILE [COPY]"; sign "$@" ;;
esac
