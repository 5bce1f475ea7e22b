# Signing one file with osslsigncode itself, with the key that the PKCS#12 file or the token
# gives it (signer_args), asking for a time stamp as the settings say, and verifying the result
# before it is put in place. Sourced by scripts/sign after common.sh.

sign_one() {
    local in="$1" out="$2" name
    name="$(basename -- "$out")"
    local signed="$work/signed.exe"
    rm -f -- "$signed"

    local stamped=false log="$work/osslsigncode.log"
    if [[ "$timestamp_url" != none ]]; then
        if timeout "$timestamp_timeout" osslsigncode sign "${signer_args[@]}" \
            -h sha256 -ts "$timestamp_url" -in "$in" -out "$signed" >"$log" 2>&1; then
            stamped=true
        else
            rm -f -- "$signed"
        fi
    fi
    if ! $stamped; then
        # Unstamped only when the server, not the signing, failed, and only when allowed.
        if [[ "$timestamp_url" != none ]] && ! $allow_unstamped; then
            if osslsigncode sign "${signer_args[@]}" -h sha256 -in "$in" -out "$signed" >/dev/null 2>&1; then
                unstamped_refusal
            fi
            rm -f -- "$signed"
        fi
        if ! osslsigncode sign "${signer_args[@]}" -h sha256 \
            -in "$in" -out "$signed" >"$log" 2>&1; then
            scrub <"$log"
            die "signing $name failed (osslsigncode's messages above)"
        fi
    fi

    if ! osslsigncode verify -in "$signed" -CAfile "$work/trust.pem" "${verify_options[@]}" >"$log" 2>&1; then
        { grep -i 'error\|failed\|mismatch' "$log" || true; } | scrub
        die "the signature of $name does not verify, so it was not written"
    fi

    if $stamped; then
        printf 'Signed %s, time-stamped by %s\n' "$name" "$timestamp_url"
    elif [[ "$timestamp_url" == none ]]; then
        printf 'Signed %s without a time stamp (QV_TIMESTAMP_URL=none)\n' "$name"
    else
        printf 'Signed %s WITHOUT a time stamp: the time-stamp server %s could not be reached (QV_ALLOW_UNSTAMPED=1)\n' \
            "$name" "$timestamp_url"
    fi
    put_in_place "$signed" "$out"
}
