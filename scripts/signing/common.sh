# What every way of signing shares: paths as the caller meant them, the private working
# directory and its password file, the output scrubbed of the password, the checks of a
# certificate's dates and purpose, the trust for verifying, the time-stamp server, and putting a
# signed file in place. Sourced by scripts/sign, which sets the settings these functions read
# (password, pkcs12, certificate_file, timestamp_url, timestamp_timeout, allow_unstamped) and
# die; not a program of its own.

# A relative path is the caller's, from the directory this script was started in.
absolute() { if [[ -z "$1" || "$1" == /* ]]; then printf '%s' "$1"; else printf '%s/%s' "$PWD" "$1"; fi; }
# How a message names a setting: its value and, when that was relative, where it was looked for.
named_path() {
    local variable="$1" value="${!1:-}"
    if [[ "$value" == /* ]]; then printf '%s=%s' "$variable" "$value"; else printf '%s=%s (%s)' "$variable" "$value" "$(absolute "$value")"; fi
}

# Copies standard input to standard error with every occurrence of the password masked.
scrub() {
    local line
    while IFS= read -r line || [[ -n "$line" ]]; do
        if [[ -n "$password" ]]; then line="${line//"$password"/****}"; fi
        printf '    %s\n' "$line" >&2
    done
}

# ---- Private working directory ------------------------------------------------------------------

work=""
partial=""
cleanup() {
    if [[ -n "$partial" ]]; then rm -f -- "$partial"; fi
    if [[ -n "$work" ]]; then rm -rf -- "$work"; fi
}

make_work() {
    [[ -n "$work" ]] && return
    work="$(mktemp -d "${TMPDIR:-/tmp}/qv-sign.XXXXXXXX")"
    chmod 700 "$work"
    # printf is a shell builtin: the password is not an argument of any process.
    : >"$work/pass"
    chmod 600 "$work/pass"
    printf '%s' "$password" >"$work/pass"
    # openssl cannot read an empty password from a file.
    if [[ -n "$password" ]]; then
        passin=(-passin "file:$work/pass")
        readpass=(-readpass "$work/pass")
    else
        passin=(-passin pass:)
        readpass=(-pass "")
    fi
}
passin=()
readpass=()

# ---- Certificates -------------------------------------------------------------------------------

subject=""
signer_args=()   # how osslsigncode reaches the key and the certificates
expires_soon=""  # the signing certificate's end, when that is within 30 days

# Both tools, before anything is read with them.
require_tools() {
    command -v openssl >/dev/null || die "openssl is not installed (Debian package openssl)"
    command -v osslsigncode >/dev/null || die "osslsigncode is not installed (Debian package osslsigncode)"
}

# A certificate's subject as messages show it: "CN = Quorvel Release Signing, O = ...".
subject_of() {
    local text
    text="$(openssl x509 -in "$1" -noout -subject -nameopt oneline 2>/dev/null || true)"
    text="${text#subject=}"
    printf '%s' "${text# }"
}

# Splits a PEM file into $work/cert-1.pem, cert-2.pem, ...; false when it holds none.
split_certificates() {
    rm -f -- "$work"/cert-*.pem
    # Only the lines from BEGIN to END: what tools print between certificates is not part of them.
    awk -v dir="$work" '/-----BEGIN CERTIFICATE-----/ { n++; inside = 1 } inside { print > (dir "/cert-" n ".pem") } /-----END CERTIFICATE-----/ { inside = 0; close(dir "/cert-" n ".pem") }' "$1"
    compgen -G "$work/cert-*.pem" >/dev/null
}

# Dates and purpose of the signing certificate, checked now rather than by a failure after the build.
check_validity_and_purpose() {
    local signer="$work/signer.pem" named="${subject:-the certificate in ${certificate_file:-$pkcs12}}" start end now
    start="$(openssl x509 -in "$signer" -noout -startdate 2>/dev/null)"
    start="${start#notBefore=}"
    end="$(openssl x509 -in "$signer" -noout -enddate 2>/dev/null)"
    end="${end#notAfter=}"
    now="$(date -u +%s)"
    if [[ -n "$start" ]] && (($(date -u -d "$start" +%s) > now)); then
        die "the certificate $named is not valid yet: it is valid from $start (check this machine's clock, or use a certificate that is valid now)"
    fi
    if ! openssl x509 -in "$signer" -noout -checkend 0 >/dev/null 2>&1; then
        die "the certificate $named has expired: it was valid until $end (renew it, or use a certificate that is valid now)"
    fi
    if ! openssl x509 -in "$signer" -noout -checkend $((30 * 24 * 3600)) >/dev/null 2>&1; then expires_soon="$end"; fi
    local usage
    usage="$(openssl x509 -in "$signer" -noout -ext extendedKeyUsage 2>/dev/null || true)"
    if ! grep -q 'Code Signing' <<<"$usage"; then
        local listed
        listed="$(tail -n +2 <<<"$usage" | sed 's/^ *//' | paste -sd ' ' -)"
        local what="it has no extended key usage Code Signing"
        [[ -z "$listed" ]] || what="its extended key usage is $listed, without Code Signing"
        die "the certificate $named is not for code signing: $what; use a code-signing certificate"
    fi
}

# Trust for the check after signing: the configured certificates (a private or test CA, or a
# self-signed certificate) and the system's CAs.
trust_chain() {
    cat -- "$work/chain.pem" >"$work/trust.pem"
    if [[ -r /etc/ssl/certs/ca-certificates.crt ]]; then cat /etc/ssl/certs/ca-certificates.crt >>"$work/trust.pem"; fi
}

# How osslsigncode verifies without asking the network. Newer versions (2.9) fetch the revocation
# lists that the certificates name unless told not to (-ignore-crl), and a release runner without
# network would then call a good signature bad; 2.5, Debian 12's own, never fetches them and
# refuses the option. Which one is installed is read from its own usage text.
verify_options=()
choose_verify_options() {
    local usage
    usage="$(osslsigncode -h 2>&1 || true)"
    if [[ "$usage" == *-ignore-crl* ]]; then verify_options=(-ignore-crl); fi
}

# ---- Time stamps --------------------------------------------------------------------------------

# Whether the time-stamp server accepts a connection, before anything is built. Only a plain
# http or https URL without a proxy in the way is tried; signing tries again in any case.
unreachable=""
check_timestamp_server() {
    [[ "$timestamp_url" != none ]] || return 0
    [[ -z "${http_proxy:-}${https_proxy:-}${HTTP_PROXY:-}${HTTPS_PROXY:-}" ]] || return 0
    [[ "$timestamp_url" =~ ^(https?)://([^/:]+)(:([0-9]+))?(/.*)?$ ]] || return 0
    local host="${BASH_REMATCH[2]}" port="${BASH_REMATCH[4]}"
    [[ -n "$port" ]] || { [[ "${BASH_REMATCH[1]}" == https ]] && port=443 || port=80; }
    if timeout "$timestamp_timeout" bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$host" "$port" 2>/dev/null; then
        return 0
    fi
    if $allow_unstamped; then
        echo "Warning: the time-stamp server $timestamp_url cannot be reached: signing without time stamps (QV_ALLOW_UNSTAMPED=1)"
        unreachable=yes
        return 0
    fi
    unstamped_refusal
}

unstamped_refusal() {
    die "the time-stamp server $timestamp_url cannot be reached. A signature without a time stamp stops being trusted when the certificate expires. Check the network or QV_TIMESTAMP_URL; to sign without a time stamp anyway, set QV_ALLOW_UNSTAMPED=1 (or QV_TIMESTAMP_URL=none for none at all)"
}

# The warning for a certificate that ends soon when the signatures carry no time stamp: Windows
# stops trusting them on that date.
warn_expiry_unstamped() {
    [[ -n "$expires_soon" ]] || return 0
    printf 'Warning: the certificate %s expires on %s, within 30 days, and these signatures carry no time stamp: Windows stops trusting them on that date (sign with a time stamp, or renew the certificate)\n' \
        "${subject:-in ${certificate_file:-$pkcs12}}" "$expires_soon"
}

# ---- Into place ---------------------------------------------------------------------------------

# Into place with one rename in OUT's directory, so that OUT is either absent or complete.
put_in_place() {
    local from="$1" out="$2"
    partial="$(dirname -- "$out")/.$(basename -- "$out").signing"
    cp -- "$from" "$partial"
    chmod 755 "$partial"
    mv -f -- "$partial" "$out"
    partial=""
}
