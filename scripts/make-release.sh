#!/usr/bin/env bash
# Packs a release of Vokt: the archive "vokt-<version>-linux-x86_64.tar.gz" with one top folder
# "vokt/" (the program, its window module, the desktop entry, the icon and the list of the
# release's files), its minisign signature, and the update manifest that offers it. `make
# release` runs it on the release build; the update tests run it on the test build's layouts,
# so that they install exactly what a release is.
#
#   make-release.sh --program-dir DIR --version VERSION --key SECRET_KEY --out DIR
#                   [--url-base URL] [--notes TEXT] [--platform linux-x86_64]
#
# DIR holds `vokt` and `vokt-window.so`. The secret key is a minisign key (minisign asks for its
# password when it has one). The signature's trusted comment names the version and the
# platform, which the updater requires.
set -euo pipefail

usage() { sed -n '7,9p' "$0" >&2; exit 2; }

program_dir= version= key= out= url_base=https://download.vokt.se notes= platform=linux-x86_64
while (($#)); do
  case $1 in
    --program-dir) program_dir=$2 ;;
    --version) version=$2 ;;
    --key) key=$2 ;;
    --out) out=$2 ;;
    --url-base) url_base=${2%/} ;;
    --notes) notes=$2 ;;
    --platform) platform=$2 ;;
    *) usage ;;
  esac
  shift 2 || usage
done
[[ -n $program_dir && -n $version && -n $key && -n $out ]] || usage
for file in vokt vokt-window.so; do
  [[ -f $program_dir/$file ]] || { echo "make-release: $program_dir/$file saknas" >&2; exit 1; }
done
command -v minisign >/dev/null || { echo "make-release: minisign saknas (scripts/deps.txt)" >&2; exit 1; }

source_dir=$(cd "$(dirname "$0")/.." && pwd)
name=vokt-$version-$platform.tar.gz
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

top=$stage/vokt
mkdir -p "$top/icons"
install -m 0755 "$program_dir/vokt" "$top/vokt"
install -m 0644 "$program_dir/vokt-window.so" "$top/vokt-window.so"
install -m 0644 "$source_dir/packaging/com.vokt.desktop.desktop" "$top/com.vokt.desktop.desktop"
install -m 0644 "$source_dir/web/public/vokt.svg" "$top/icons/com.vokt.desktop.svg"
# The release's own files, as the updater writes the list at each install (release_list.h): an
# update replaces and removes only these.
{
  echo "# Vokts egna filer i den här mappen. En uppdatering byter ut och tar bort bara dessa."
  echo "version $version"
  (cd "$top" && { find . -type f -printf '%P\n'; echo .vokt-release; } | LC_ALL=C sort -u | sed 's/^/file /')
} >"$top/.vokt-release"
chmod 0644 "$top/.vokt-release"

# The same bytes from the same files: names sorted, owner and times fixed.
tar --format=pax --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
  --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime -C "$stage" -cf - vokt |
  gzip -n -9 >"$out/$name"

minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "timestamp:$(date +%s)	file:$name	version:$version	platform:$platform"

# The manifest the update server offers (update-manifest.json): this version for this platform.
node -e '
  const [version, notes, platform, url, signatureFile, date] = process.argv.slice(1);
  const signature = Buffer.from(require("fs").readFileSync(signatureFile, "utf8")).toString("base64");
  process.stdout.write(JSON.stringify({ version, notes, pub_date: date, platforms: { [platform]: { url, signature } } }, null, 2) + "\n");
' "$version" "$notes" "$platform" "$url_base/$name" "$out/$name.minisig" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
  >"$out/update-manifest.json"

echo "$out/$name"
