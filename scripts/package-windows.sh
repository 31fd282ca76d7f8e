#!/usr/bin/env bash
# Makes the Windows package: cross-builds the tool and the record's companion with mingw-w64
# against the cached Qt for Windows and the record's libraries (scripts/helpers/windows-qt.sh and
# scripts/helpers/windows-libs.sh build them the first time, about 40 minutes together) and gathers the
# program with every DLL and plug-in it needs into build-windows/qrmx770_upgrade/ and
# build-windows/qrmx770_upgrade-windows-x64.zip. A compiler warning in the tool's code fails the
# build. Prints the package folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
scripts/setup.sh
qt=$(scripts/helpers/windows-qt.sh)
libs=${QRMX_WINDOWS_LIBS:-$(scripts/helpers/windows-libs.sh)}

# The windows preset of CMakePresets.json, with Qt's tool-chain and the libraries from the cache.
QRMX_WINDOWS_QT=$qt QRMX_WINDOWS_LIBS=$libs cmake --preset windows >/dev/null
cmake --build --preset windows --parallel "$(nproc)" --target qrmx770_upgrade qrmx770_record >&2

package=$out/qrmx770_upgrade
rm -rf "$package"
mkdir -p "$package/platforms" "$package/styles" "$package/translations"
cp "$out/build/app/qrmx770_upgrade.exe" "$out/build/companion/qrmx770_record.exe" "$package/"
cp "$qt/plugins/platforms/qwindows.dll" "$package/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$package/styles/"
# Qt's own texts (the close question's buttons) in Chinese, from Debian's translations of the
# same Qt version.
cp /usr/share/qt6/translations/qtbase_zh_CN.qm /usr/share/qt6/translations/qtbase_zh_TW.qm \
  "$package/translations/"
scripts/helpers/windows-dlls.sh --gather "$package" "$qt/bin" "$libs/bin"
find "$package" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
sed 's/$/\r/' scripts/helpers/windows-package-readme.txt >"$package/README.txt"
# The line's live page started by the Task Scheduler, with its settings beside it.
for file in serve.cmd live.env; do
  sed 's/$/\r/' "live/service/$file" >"$package/$file"
done

zip=$out/qrmx770_upgrade-windows-x64.zip
rm -f "$zip"
(cd "$out" && cmake -E tar cf "$zip" --format=zip qrmx770_upgrade)
echo "$package"
