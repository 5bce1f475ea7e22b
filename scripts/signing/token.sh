# A key in a token or HSM (QV_SIGN_PKCS11_*), reached through its PKCS#11 module and OpenSSL's
# pkcs11 engine, with its certificate from QV_SIGN_CERT. Sourced by scripts/sign after common.sh.

pkcs11_engine=""

# The pkcs11 engine of OpenSSL 3 (libengine-pkcs11-openssl), where OpenSSL looks for engines.
find_pkcs11_engine() {
    local directory
    directory="$(openssl version -e 2>/dev/null | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')"
    pkcs11_engine="${directory:-/usr/lib/x86_64-linux-gnu/engines-3}/pkcs11.so"
    [[ -f "$pkcs11_engine" ]] || die "the PKCS#11 engine of OpenSSL is not installed ($pkcs11_engine is missing; Debian package libengine-pkcs11-openssl)"
}

# Why the token refused, from what libp11 printed: a wrong or locked PIN, a URI that finds
# nothing, or a module that does not load.
token_refusal() {
    local log="$1" key_named="QV_SIGN_PKCS11_KEY=$pkcs11_key"
    if grep -q 'PIN incorrect' "$log"; then
        die "the PIN for the token (from $(named_path QV_SIGN_PKCS11_PIN_FILE)) is wrong; a token locks itself after a few wrong PINs, so check the PIN before the next try"
    elif grep -q 'PIN locked' "$log"; then
        die "the token's PIN is locked after too many wrong PINs: unlock it with the token's own tool"
    elif grep -q 'Unable to load module\|Unable to load PKCS#11 module' "$log"; then
        grep -v 'error:\|PKCS11_get_private_key\|Could not read private key\|Engine "pkcs11" set\|pkeyutl:\|Segmentation' "$log" | scrub
        die "the PKCS#11 module $(named_path QV_SIGN_PKCS11_MODULE) cannot be loaded (the loader's message above)"
    elif grep -q 'object not found\|No matching initialized token\|was not found at' "$log"; then
        die "the key URI $key_named finds no private key in the token: check its token=, object= or id= (pkcs11-tool --module $pkcs11_module --login --list-objects lists what the token holds)"
    fi
    scrub <"$log"
    die "the key $key_named cannot be used (the token's messages above)"
}

# The module, the key URI, the PIN and the certificate. A test digest is signed with the token's
# key and verified with the certificate's public key, so that a key and a certificate that do not
# belong together fail here and not after the build.
check_token() {
    require_tools
    find_pkcs11_engine
    [[ -e "$pkcs11_module" ]] || die "the PKCS#11 module $(named_path QV_SIGN_PKCS11_MODULE) does not exist (install the module of the token or HSM, or correct the path)"
    [[ -f "$pkcs11_module" && -r "$pkcs11_module" ]] || die "the PKCS#11 module $(named_path QV_SIGN_PKCS11_MODULE) cannot be read"
    [[ "$pkcs11_key" == pkcs11:* ]] || die "QV_SIGN_PKCS11_KEY must be a pkcs11: URI (RFC 7512), like pkcs11:token=Release;object=codesign;type=private, not '$pkcs11_key'"
    if [[ "$pkcs11_key" =~ [\;?\&]pin-(value|source)= ]]; then
        die "QV_SIGN_PKCS11_KEY carries a PIN (pin-${BASH_REMATCH[1]}): take it out of the URI; the PIN belongs in the file that QV_SIGN_PKCS11_PIN_FILE names"
    fi
    [[ -e "$certificate_file" ]] || die "the code-signing certificate $(named_path QV_SIGN_CERT) does not exist"
    [[ -f "$certificate_file" && -r "$certificate_file" ]] || die "the code-signing certificate $(named_path QV_SIGN_CERT) cannot be read"
    make_work
    split_certificates "$certificate_file" ||
        die "$(named_path QV_SIGN_CERT) holds no PEM certificate: give the code-signing certificate and its chain in PEM form"

    # The engine learns the module from a configuration file of our own; the PIN reaches openssl
    # through the private file (-passin file:), never through an argument or the environment.
    printf '%s\n' 'openssl_conf = openssl_init' '[openssl_init]' 'engines = engine_section' '[engine_section]' \
        'pkcs11 = pkcs11_section' '[pkcs11_section]' 'engine_id = pkcs11' "dynamic_path = $pkcs11_engine" \
        "MODULE_PATH = $pkcs11_module" 'init = 0' >"$work/engine.cnf"
    head -c 32 /dev/urandom >"$work/digest"
    rm -f -- "$work/digest.sig"
    # libp11 may crash on its way out after a failed login; what it printed before says why.
    # In a subshell that waits for it (the exit after it keeps bash from replacing the subshell
    # with openssl), so that a crash is reported into the log and not to the user.
    (
        OPENSSL_CONF="$work/engine.cnf" openssl pkeyutl -engine pkcs11 -keyform engine -inkey "$pkcs11_key" \
            -passin "file:$work/pass" -sign -in "$work/digest" -out "$work/digest.sig" -pkeyopt digest:sha256 </dev/null
        exit $?
    ) >"$work/token.log" 2>&1 || true
    [[ -s "$work/digest.sig" ]] || token_refusal "$work/token.log"

    local n=0 found="" candidate
    for candidate in "$work"/cert-*.pem; do
        n=$((n + 1))
        openssl x509 -in "$candidate" -noout -pubkey >"$work/public.pem" 2>/dev/null || continue
        if openssl pkeyutl -verify -pubin -inkey "$work/public.pem" -in "$work/digest" -sigfile "$work/digest.sig" \
            -pkeyopt digest:sha256 >/dev/null 2>&1; then
            found="$candidate"
            break
        fi
    done
    [[ -n "$found" ]] ||
        die "the key QV_SIGN_PKCS11_KEY=$pkcs11_key does not belong to the certificate in $(named_path QV_SIGN_CERT): a test digest signed with the key does not verify with the public key of any of its $n certificate(s); give the certificate of this key"
    # The signer first, then the rest of the chain: what osslsigncode puts into the signature.
    cp -- "$found" "$work/signer.pem"
    cp -- "$found" "$work/certs.pem"
    for candidate in "$work"/cert-*.pem; do
        [[ "$candidate" == "$found" ]] || cat -- "$candidate" >>"$work/certs.pem"
    done
    cp -- "$work/certs.pem" "$work/chain.pem"
    subject="$(subject_of "$work/signer.pem")"
    check_validity_and_purpose
    trust_chain
    # No -pkcs11engine: osslsigncode then takes OpenSSL's own pkcs11 engine, the one checked above.
    # Given a path, osslsigncode 2.5 loads it through OpenSSL's dynamic engine and fails ("bad
    # engine id"); 2.9 works either way.
    signer_args=(-pkcs11module "$pkcs11_module" -key "$pkcs11_key" -certs "$work/certs.pem" -readpass "$work/pass")
}
