#!/usr/bin/env bash
# scripts/wine-prefix lays out only the NuGet packages that it pins:
#  1. a package whose .nupkg differs from the pinned one by a byte (its
#     .nupkg.sha512 left as it was) is refused by name, and nothing is laid
#     out;
#  2. a file planted in the cache's unpacked copy of a package never reaches
#     the prefix, which holds what the checked .nupkg holds.
# Both on a copy of the NuGet cache (links to its files, the changed files
# copies of their own): the shared cache is never touched. Stand-ins for
# wine and wineserver on PATH answer the registry writes and the start check,
# so no Wine runs. Exits 77 (skipped) when the cache lacks the packages.
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
cache="${NUGET_PACKAGES:-$HOME/.nuget/packages}"
packages=(powershell/7.6.9 microsoft.netcore.app.runtime.win-x64/10.0.14
  microsoft.windowsdesktop.app.runtime.win-x64/10.0.14)
for p in "${packages[@]}"; do
  [ -f "$cache/$p/${p%/*}.${p#*/}.nupkg" ] || { echo "skipped: $cache holds no $p"; exit 77; }
done
command -v dotnet >/dev/null || { echo "skipped: no dotnet"; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "wine_prefix_test: $*" >&2
  exit 1
}

mkdir -p "$work/bin"
cat >"$work/bin/wine" <<'STUB'
#!/bin/sh
case "$*" in
  *orvik-ready*) echo "orvik-ready 7.6.9" ;;
esac
exit 0
STUB
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wine" "$work/bin/wineserver"

# A copy of the cache's three packages: symbolic links to its files.
copy_cache() {  # DIR
  for p in "${packages[@]}"; do
    mkdir -p "$1/$p"
    cp -as "$cache/$p/." "$1/$p/"
  done
}
# A prefix that exists already, so that only the packages are laid out.
new_prefix() {  # DIR
  mkdir -p "$1"
  touch "$1/.orvik-win10" "$1/.orvik-null-display"
}
run_wine_prefix() {  # CACHE PREFIX
  PATH="$work/bin:$PATH" NUGET_PACKAGES="$1" "$here/scripts/wine-prefix" "$2" 2>&1
}
sum_before="$(sha512sum "$cache/powershell/7.6.9/powershell.7.6.9.nupkg")"

# 1. One byte of the PowerShell package changed.
copy_cache "$work/tampered"
nupkg="$work/tampered/powershell/7.6.9/powershell.7.6.9.nupkg"
rm "$nupkg"
cp "$cache/powershell/7.6.9/powershell.7.6.9.nupkg" "$nupkg"
printf 'X' | dd of="$nupkg" bs=1 seek=1000000 conv=notrunc status=none
new_prefix "$work/p1"
if out="$(run_wine_prefix "$work/tampered" "$work/p1")"; then
  fail "a changed package was laid out: $out"
fi
[[ "$out" == *"powershell.7.6.9.nupkg is not the package that was pinned"* ]] ||
  fail "the refusal does not name the package: $out"
[ ! -e "$work/p1/drive_c" ] || fail "a refused package left files in the prefix: $(ls -R "$work/p1/drive_c" | head)"
[ ! -e "$work/p1/.orvik-powershell-7.6.9-dotnet-10.0.14" ] || fail "a refused package stamped the prefix"
echo "wine_prefix_test: a changed package is refused, and nothing is laid out"

# 2. A file planted in the cache's unpacked PowerShell, and one of its files
# replaced.
copy_cache "$work/planted"
win="$work/planted/powershell/7.6.9/tools/net10.0/any/win"
echo planted >"$work/planted-file"
cp "$work/planted-file" "$win/planted.txt"
rm "$win/pwsh.dll"
cp "$work/planted-file" "$win/pwsh.dll"
new_prefix "$work/p2"
out="$(run_wine_prefix "$work/planted" "$work/p2")" || fail "the pinned packages were not laid out: $out"
ps="$work/p2/drive_c/Program Files/PowerShell/7"
[ -f "$ps/pwsh.exe" ] && [ -f "$ps/powershell.exe" ] || fail "PowerShell is missing from the prefix: $out"
[ ! -e "$ps/planted.txt" ] || fail "a file planted in the cache reached the prefix"
unzip -p "$cache/powershell/7.6.9/powershell.7.6.9.nupkg" tools/net10.0/any/win/pwsh.dll | cmp -s - "$ps/pwsh.dll" ||
  fail "the prefix's pwsh.dll is not the pinned package's"
[ -f "$work/p2/drive_c/Program Files/dotnet/host/fxr/10.0.14/hostfxr.dll" ] || fail ".NET is missing from the prefix"
echo "wine_prefix_test: the prefix holds the pinned packages' files, not the cache's"

[ "$(sha512sum "$cache/powershell/7.6.9/powershell.7.6.9.nupkg")" = "$sum_before" ] || fail "the shared cache changed"
echo "1 passed, 0 failed: wine-prefix checks its packages"
