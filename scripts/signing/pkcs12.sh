# A PKCS#12 file (QV_SIGN_PKCS12): the key and its certificates in one file, opened with the
# password. Sourced by scripts/sign after common.sh.

openssl_legacy=()  # -legacy, for a file made with algorithms that OpenSSL 3 keeps apart

# Opens the PKCS#12 file with the password, fails with a clear message when that is not possible,
# and leaves the file's certificates in $work/chain.pem.
check_certificate() {
    require_tools
    [[ -e "$pkcs12" ]] || die "the code-signing certificate QV_SIGN_PKCS12=$pkcs12 does not exist"
    [[ -f "$pkcs12" && -r "$pkcs12" ]] || die "the code-signing certificate QV_SIGN_PKCS12=$pkcs12 cannot be read"
    make_work

    local out
    if ! out="$(openssl pkcs12 -in "$pkcs12" "${passin[@]}" -info -noout 2>&1)"; then
        # Older .pfx files use algorithms that OpenSSL 3 keeps in its legacy provider.
        if out="$(openssl pkcs12 -legacy -in "$pkcs12" "${passin[@]}" -info -noout 2>&1)"; then
            openssl_legacy=(-legacy)
        elif grep -qi 'mac verify\|invalid password' <<<"$out"; then
            if [[ -n "$password_source" ]]; then
                die "the password for $pkcs12 (from $password_source) is wrong"
            fi
            die "$pkcs12 needs a password: set QV_SIGN_PASSWORD_FILE or QV_SIGN_PASSWORD"
        else
            printf '%s\n' "$out" | scrub
            die "QV_SIGN_PKCS12=$pkcs12 is not a PKCS#12 file with a certificate and private key"
        fi
    fi
    grep -qi 'key *bag' <<<"$out" ||
        die "$pkcs12 holds no private key: export the certificate together with its private key"

    if ! openssl pkcs12 "${openssl_legacy[@]}" -in "$pkcs12" "${passin[@]}" -nokeys \
        -out "$work/chain.pem" 2>"$work/openssl.log"; then
        scrub <"$work/openssl.log"
        die "the certificates in $pkcs12 cannot be read"
    fi
    grep -q 'BEGIN CERTIFICATE' "$work/chain.pem" || die "$pkcs12 holds no certificate"
    signer_args=(-pkcs12 "$pkcs12" "${readpass[@]}")
    openssl pkcs12 "${openssl_legacy[@]}" -in "$pkcs12" "${passin[@]}" -nokeys -clcerts \
        -out "$work/signer.pem" 2>/dev/null || true
    check_key_and_certificate
    subject="$(subject_of "$work/signer.pem")"
    check_validity_and_purpose
    trust_chain
}

# The certificate that signs is the one whose public key is the private key's. Without one,
# osslsigncode would fail later with raw openssl output.
check_key_and_certificate() {
    local key_public certificate_public
    # Through a pipe: the unencrypted key never reaches a file.
    key_public="$(openssl pkcs12 "${openssl_legacy[@]}" -in "$pkcs12" "${passin[@]}" -nocerts -nodes 2>/dev/null |
        openssl pkey -pubout 2>/dev/null || true)"
    [[ -n "$key_public" ]] || die "the private key in $pkcs12 cannot be read"
    if grep -q 'BEGIN CERTIFICATE' "$work/signer.pem" 2>/dev/null; then
        certificate_public="$(openssl x509 -in "$work/signer.pem" -noout -pubkey 2>/dev/null || true)"
        [[ "$certificate_public" == "$key_public" ]] ||
            die "the private key in $pkcs12 does not belong to its certificate: export the code-signing certificate together with its own private key"
        return
    fi
    # No certificate marked as the key's: look for one that matches it.
    local n=0 found=""
    split_certificates "$work/chain.pem" || true
    for certificate in "$work"/cert-*.pem; do
        [[ -f "$certificate" ]] || continue
        n=$((n + 1))
        if [[ "$(openssl x509 -in "$certificate" -noout -pubkey 2>/dev/null)" == "$key_public" ]]; then
            found="$certificate"
            break
        fi
    done
    [[ -n "$found" ]] ||
        die "the private key in $pkcs12 does not belong to any of its $n certificate(s): export the code-signing certificate together with its own private key"
    cp -- "$found" "$work/signer.pem"
}
