# A signing service reached through a command (QV_SIGN_COMMAND): the command signs a copy of
# the file in place, within QV_SIGN_TIMEOUT seconds, and the file it leaves is checked before it is
# put in place: a signature that verifies over its bytes, from a certificate for code signing (the
# configured one, when there is one), and nothing changed but the signature. Sourced by
# scripts/sign after common.sh.

# Before anything is built: the command's program is there, and the certificate, when one is given.
check_command() {
    require_tools
    local words=()
    read -r -a words <<<"$sign_command"
    ((${#words[@]})) || die "QV_SIGN_COMMAND is empty"
    command -v -- "${words[0]}" >/dev/null 2>&1 ||
        die "the signing command's program ${words[0]} is not found (QV_SIGN_COMMAND=$sign_command)"
    make_work
    : >"$work/chain.pem"
    if [[ -n "$certificate_file" ]]; then
        [[ -e "$certificate_file" ]] || die "the code-signing certificate $(named_path QV_SIGN_CERT) does not exist"
        [[ -f "$certificate_file" && -r "$certificate_file" ]] || die "the code-signing certificate $(named_path QV_SIGN_CERT) cannot be read"
        split_certificates "$certificate_file" ||
            die "$(named_path QV_SIGN_CERT) holds no PEM certificate: give the certificate the service signs with, in PEM form"
        cat -- "$work"/cert-*.pem >"$work/chain.pem"
        cp -- "$work/cert-1.pem" "$work/signer.pem"
        subject="$(subject_of "$work/signer.pem")"
        check_validity_and_purpose
    fi
    trust_chain
}

# ---- Signing one file ---------------------------------------------------------------------------

# A copy of a PE file with its checksum field zeroed and with the zero bytes that signing pads
# the file with, to a multiple of 8, cut off at `size`: what is left of a signed file once its
# signature is removed is then byte for byte the file that was signed.
pe_without_checksum() {
    local file="$1" copy="$2" size="$3" pe
    cp -- "$file" "$copy"
    pe=$(od -An -tu4 -j60 -N4 "$copy" | tr -d ' ')
    [[ "$pe" =~ ^[0-9]+$ ]] || return 0
    printf '\0\0\0\0' | dd of="$copy" bs=1 seek=$((pe + 24 + 64)) conv=notrunc status=none
    if [[ -n "$size" ]] && (($(stat -c %s "$copy") > size)) &&
        [[ -z "$(tail -c +$((size + 1)) "$copy" | tr -d '\0' | head -c 1)" ]] &&
        (($(stat -c %s "$copy") - size < 8)); then
        truncate -s "$size" "$copy"
    fi
}

# Whether the digest a signature was made over differs from the digest of the file as it is now,
# from osslsigncode verify's lines "Current message digest" and "Calculated message digest".
digest_differs() {
    local signed_over now
    signed_over="$(sed -n 's/^Current message digest *: *\([0-9A-Fa-f]*\).*$/\1/p' "$1" | head -n 1)"
    now="$(sed -n 's/^Calculated message digest *: *\([0-9A-Fa-f]*\).*$/\1/p' "$1" | head -n 1)"
    [[ -n "$signed_over" && -n "$now" && "$signed_over" != "$now" ]]
}

# The serial number of the certificate that made the file's primary signature, from osslsigncode.
signer_serial() {
    sed -n "/^Signer's certificate:/,/^Message digest/{s/^[[:space:]]*Serial : *\([0-9A-Fa-f]*\)$/\1/p}" "$1" | head -n 1
}

# The file goes to the signing command as a copy under its own name, and comes back only when
# the command succeeded and the file it left is the same program with a good signature added.
sign_one_by_command() {
    local in="$1" out="$2" name
    name="$(basename -- "$out")"
    local place="$work/command" log="$work/command.log"
    # osslsigncode does not write over a file: what the previous file left goes first.
    rm -rf -- "$place" "$work/command-signature.pem" "$work/command-certs.pem" "$work/stripped.exe"
    mkdir -p "$place"
    local target="$place/$name"
    cp -- "$in" "$target"
    chmod 644 "$target"
    cp -- "$in" "$work/given.exe"

    # Under timeout, which gives the command a process group of its own and, when the time is up,
    # ends that whole group (a client that started helpers included), then kills what is left.
    local code=0 started=$SECONDS
    timeout -k 5 "$sign_timeout" bash -c "$sign_command"' "$@"' qv-sign-command "$target" </dev/null >"$log" 2>&1 ||
        code=$?
    if ((code == 124 || code == 137)) && ((SECONDS - started >= sign_timeout)); then
        scrub <"$log"
        die "the signing command did not finish signing $name within QV_SIGN_TIMEOUT=$sign_timeout seconds: it was ended, with every process it started, so nothing was written"
    fi
    if ((code != 0)); then
        scrub <"$log"
        die "the signing command failed on $name (exit code $code; its messages above), so nothing was written"
    fi
    [[ -f "$target" ]] || die "the signing command left no file $name behind, so nothing was written"
    if ! osslsigncode extract-signature -in "$target" -pem -out "$work/command-signature.pem" >/dev/null 2>&1; then
        die "the signing command exited 0 but did not sign $name, so nothing was written"
    fi
    local verified=true
    osslsigncode verify -in "$target" -CAfile "$work/trust.pem" "${verify_options[@]}" >"$work/verify.log" 2>&1 || verified=false

    # The certificate that signed (osslsigncode names it by its serial number): for code signing,
    # and the configured one when there is one.
    local serial signer="" candidate
    serial="$(signer_serial "$work/verify.log")"
    openssl pkcs7 -in "$work/command-signature.pem" -print_certs -out "$work/command-certs.pem" >/dev/null 2>&1 || true
    if [[ -n "$serial" ]] && split_certificates "$work/command-certs.pem"; then
        for candidate in "$work"/cert-*.pem; do
            if [[ "$(openssl x509 -in "$candidate" -noout -serial 2>/dev/null)" == "serial=${serial^^}" ]]; then
                signer="$candidate"
                break
            fi
        done
    fi
    if [[ -n "$signer" ]] && ! openssl x509 -in "$signer" -noout -ext extendedKeyUsage 2>/dev/null | grep -q 'Code Signing'; then
        die "the signing command signed $name with a certificate that is not for code signing ($(subject_of "$signer")), so nothing was written"
    fi
    if ! $verified && digest_differs "$work/verify.log"; then
        die "the signing command changed $name after signing it: the signature no longer covers the file's bytes (the digest it signed differs from the digest of the file as it was left), so nothing was written"
    fi
    if ! $verified; then
        { grep -i 'error\|failed\|mismatch' "$work/verify.log" || true; } | scrub
        die "the signature that the signing command put on $name does not verify${certificate_file:+ with the certificate $(named_path QV_SIGN_CERT)}, so nothing was written"
    fi
    [[ -n "$signer" ]] || die "the signature that the signing command put on $name does not carry the certificate that made it, so nothing was written"
    if [[ -f "$work/signer.pem" ]] &&
        [[ "$(openssl x509 -in "$signer" -noout -fingerprint -sha256)" != "$(openssl x509 -in "$work/signer.pem" -noout -fingerprint -sha256)" ]]; then
        die "the signing command signed $name with another certificate than $(named_path QV_SIGN_CERT), so nothing was written"
    fi

    # Nothing but the signature added: without it, the file is the one the command was given.
    osslsigncode remove-signature -in "$target" -out "$work/stripped.exe" >/dev/null 2>&1 ||
        die "the signature that the signing command put on $name cannot be taken apart from the file, so nothing was written"
    pe_without_checksum "$work/stripped.exe" "$work/stripped.cmp" "$(stat -c %s "$work/given.exe")"
    pe_without_checksum "$work/given.exe" "$work/given.cmp" ""
    if ! cmp -s "$work/stripped.cmp" "$work/given.cmp"; then
        die "the signing command changed $name beyond adding a signature (without its signature the file differs from the one it was given), so nothing was written"
    fi

    if grep -q 'Timestamp is not available' "$work/verify.log"; then
        printf 'Signed %s by the signing command, without a time stamp\n' "$name"
        local end
        end="$(openssl x509 -in "$signer" -noout -enddate 2>/dev/null)"
        if ! openssl x509 -in "$signer" -noout -checkend $((30 * 24 * 3600)) >/dev/null 2>&1; then
            expires_soon="${end#notAfter=}"
            subject="$(subject_of "$signer")"
            warn_expiry_unstamped
        fi
    else
        printf 'Signed %s by the signing command, time-stamped\n' "$name"
    fi
    put_in_place "$target" "$out"
}
