#!/usr/bin/env bash
# Fetches the test pictures that Debian packages ship, for the picture
# corpus test (tst_pictures_corpus). The packages are downloaded with
# apt-get download and unpacked with dpkg -x into a cache under build/,
# never installed; the pictures are then gathered, one copy of each
# distinct file, into build/picture-corpus/files/.
#   tests/corpus/fetch-pictures.sh [cache-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
cache=${1:-build/picture-corpus}
packages=(
    gdk-pixbuf-tests golang-1.19-src golang-golang-x-image-dev libsdl2-image-tests librust-png-dev
    librust-jpeg-decoder-dev librust-gif-dev librust-image-dev libjxl-testdata libimage-exiftool-perl
    python3-skimage python-matplotlib-data
)
mkdir -p "$cache/debs" "$cache/root"
cache=$(cd "$cache" && pwd)
(cd "$cache/debs" && for package in "${packages[@]}"; do
    ls "${package}"_*.deb >/dev/null 2>&1 || apt-get download "$package"
done)
for deb in "$cache"/debs/*.deb; do
    stamp="$cache/root/.$(basename "$deb").unpacked"
    [ -e "$stamp" ] || { dpkg -x "$deb" "$cache/root" && touch "$stamp"; }
done

# Every file whose name or first bytes say picture, whatever it holds: the
# test decides by content, as the program does. The same content under
# several names is kept once.
rm -rf "$cache/files"
mkdir -p "$cache/files"
python3 - "$cache/root" "$cache/files" <<'PY'
import hashlib, os, re, sys
root, out = sys.argv[1], sys.argv[2]
names = re.compile(r'\.(png|jpe?g|gif|bmp|tga|ico|cur|tiff?|webp|avif|heic|jxl|pnm|ppm|pgm|pbm|pam|xpm|psd)$', re.I)
signatures = (b'\x89PNG', b'\xff\xd8', b'GIF8', b'BM', b'II*\0', b'MM\0*', b'\xff\x0a', b'\0\0\0\x0cJXL ')
seen = set()
for folder, _, files in os.walk(root):
    for name in sorted(files):
        path = os.path.join(folder, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, 'rb') as f:
            data = f.read()
        riff = data[:4] == b'RIFF' and data[8:12] == b'WEBP'
        if not (names.search(name) or data.startswith(signatures) or riff) or not data:
            continue
        digest = hashlib.sha256(data).hexdigest()[:12]
        if digest in seen:
            continue
        seen.add(digest)
        with open(os.path.join(out, digest + '-' + re.sub(r'[^A-Za-z0-9._-]', '_', name)), 'wb') as f:
            f.write(data)
PY
echo "$(ls "$cache/files" | wc -l) distinct pictures in $cache/files"
