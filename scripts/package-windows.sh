#!/usr/bin/env bash
# Makes the Windows package: cross-builds the tool with mingw-w64 against the cached Qt for
# Windows (scripts/windows-qt.sh builds it the first time, about 20 minutes) and gathers the
# program with every DLL and plug-in it needs into build-windows/qrmx770_upgrade/ and
# build-windows/qrmx770_upgrade-windows-x64.zip. A compiler warning in the tool's code fails the
# build. Prints the package folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
scripts/setup.sh
qt=$(scripts/windows-qt.sh)

"$qt/bin/qt-cmake" -S . -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQRMX_BUILD_TESTS=OFF -DQRMX_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$out/build" --parallel "$(nproc)" --target qrmx770_upgrade >&2

package=$out/qrmx770_upgrade
rm -rf "$package"
mkdir -p "$package/platforms" "$package/styles"
cp "$out/build/app/qrmx770_upgrade.exe" "$package/"
cp "$qt/plugins/platforms/qwindows.dll" "$package/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$package/styles/"
scripts/windows-dlls.sh --gather "$package" "$qt/bin"
find "$package" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
sed 's/$/\r/' scripts/windows-package-readme.txt >"$package/README.txt"

zip=$out/qrmx770_upgrade-windows-x64.zip
rm -f "$zip"
(cd "$out" && cmake -E tar cf "$zip" --format=zip qrmx770_upgrade)
echo "$package"
