#!/usr/bin/env bash
# Usage: tests/release/test_reproducible.sh [--help] [--version X.Y.Z] [--keep]
#
# Two clean builds of the same sources and version give byte-identical files.
#
# The sources of this checkout (tracked and new files, as they are on disk; nothing that
# .gitignore leaves out, so no build/ and no dist/) are copied to two directories of different
# names and depths under /tmp, and scripts/build runs in each without a signing certificate.
# Then the uninstaller, the installer, its test copy, the payload file and the stand-in
# cabinet.dll of the two builds are compared byte for byte. A difference is shown with the
# number of differing bytes, the first offsets and, for executables, the PE part they lie in.
# --keep leaves the two trees in place for a closer look.
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//p}' "$0"
    exit 0
fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$repo"

version="$(sed -n 's/^set(QV_VERSION "\([0-9.]*\)".*/\1/p' CMakeLists.txt)"
keep=false
while (($#)); do
    case "$1" in
        --version) version="$2"; shift 2 ;;
        --keep) keep=true; shift ;;
        *) echo "usage: $0 [--version X.Y.Z] [--keep]" >&2; exit 2 ;;
    esac
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qv-reproducible.XXXXXX")"
if $keep; then
    trap 'echo "trees kept in $work"' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi

say() { printf 'test_reproducible: %s\n' "$*"; }
failures=0
fail() {
    printf 'FAIL %s\n' "$*"
    failures=$((failures + 1))
}

# The working tree as it is: tracked files that still exist and new files that are not ignored.
copy_sources() {
    local target="$1" file
    mkdir -p "$target"
    git ls-files -co --exclude-standard -z |
        while IFS= read -r -d '' file; do
            if [[ -e "$file" || -L "$file" ]]; then printf '%s\0' "$file"; fi
        done |
        tar --null -T - -cf - | tar -xf - -C "$target"
}

# Different names and depths: nothing of where the checkout lives may reach the files.
trees=("$work/one/src" "$work/second-build/nested/quorvel")
for i in 0 1; do
    tree="${trees[i]}"
    copy_sources "$tree"
    say "build $((i + 1)) of 2 in $tree"
    started=$SECONDS
    if ! (cd "$tree" && env -u QV_SIGN_PKCS12 -u QV_SIGN_PASSWORD -u QV_SIGN_PASSWORD_FILE \
        scripts/build --version "$version") >"$work/build-$((i + 1)).log" 2>&1; then
        tail -n 30 "$work/build-$((i + 1)).log"
        fail "scripts/build failed in $tree"
        exit 1
    fi
    say "build $((i + 1)) took $((SECONDS - started)) s"
done

installer="Quorvel-for-DaVinci-Resolve-$version-windows.exe"
outputs=(
    "dist/Uninstall Quorvel.exe"
    "dist/$installer"
    "dist/Quorvel-for-DaVinci-Resolve-$version-windows-test.exe"
    "build/payload/payload-$version.lzms"
    "dist/wine/cabinet.dll"
)

# Which part of a PE file holds a byte offset (headers, a section, the certificate table).
pe_part() {
    /usr/bin/python3 - "$1" "$2" <<'EOF' 2>/dev/null || echo "?"
import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
offset = int(sys.argv[2])
if offset < pe.OPTIONAL_HEADER.SizeOfHeaders:
    base = pe.DOS_HEADER.e_lfanew
    print("headers (offset %d from the PE signature)" % (offset - base))
    sys.exit()
for s in pe.sections:
    if s.PointerToRawData <= offset < s.PointerToRawData + s.SizeOfRawData:
        print("section %s +0x%x" % (s.Name.rstrip(b"\0").decode(), offset - s.PointerToRawData))
        sys.exit()
print("beyond the sections (overlay or certificate table)")
EOF
}

describe_difference() {
    local a="$1" b="$2" count first
    if [[ $(stat -c %s "$a") != $(stat -c %s "$b") ]]; then
        printf '    sizes differ: %s and %s bytes\n' "$(stat -c %s "$a")" "$(stat -c %s "$b")"
    fi
    count="$(cmp -l "$a" "$b" 2>/dev/null | wc -l || true)"
    printf '    %s bytes differ; first offsets (decimal, 0-based):\n' "$count"
    cmp -l "$a" "$b" 2>/dev/null | head -n 5 | while read -r offset _ _; do
        first=$((offset - 1))
        if [[ "$a" == *.exe || "$a" == *.dll ]]; then
            printf '      %d in %s\n' "$first" "$(pe_part "$a" "$first")"
        else
            printf '      %d\n' "$first"
        fi
    done
}

for output in "${outputs[@]}"; do
    a="${trees[0]}/$output" b="${trees[1]}/$output"
    if [[ "$output" == dist/wine/* && ! -e "$a" && ! -e "$b" ]]; then
        printf 'SKIP %s: neither build made it\n' "$output"  # test infrastructure, built once it exists
        continue
    fi
    if [[ ! -s "$a" || ! -s "$b" ]]; then
        fail "$output: not made by both builds"
        continue
    fi
    if cmp -s "$a" "$b"; then
        printf 'PASS %s is identical in both builds (%s bytes, sha256 %s)\n' "$output" "$(stat -c %s "$a")" \
            "$(sha256sum "$a" | cut -c1-16)"
    else
        fail "$output differs between the two builds"
        describe_difference "$a" "$b"
    fi
done

# Identical files prove little if the payload is a placeholder: the installer must carry the
# packed sample bundle with the uninstaller of the same build inside.
qvpack="${trees[0]}/build/linux/tools/qvpack"
if "$qvpack" inspect "${trees[0]}/dist/$installer" --verify "${trees[0]}/sample/Quorvel.ofx.bundle" \
    --uninstaller "${trees[0]}/dist/Uninstall Quorvel.exe" >"$work/inspect.log" 2>&1; then
    printf 'PASS the installer carries the sample bundle and the uninstaller of its build\n'
else
    cat "$work/inspect.log"
    fail "the installer of build 1 does not carry the packed sample bundle"
fi

if ((failures)); then
    say "$failures check(s) failed"
    exit 1
fi
say "all checks passed"
