#!/usr/bin/env bash
# The DLLs a Windows package needs, read from the import tables of its programs and DLLs.
#
#   windows-dlls.sh --gather PACKAGE DIR...  copies every imported DLL found in the DIRs (and
#                                            mingw-w64's run-time DLLs) into PACKAGE, until
#                                            nothing more is missing
#   windows-dlls.sh --check PACKAGE          checks that each import is in PACKAGE or is part
#                                            of Windows itself
# Either fails, naming the DLL and who imports it, when an import is neither.
set -euo pipefail
mode=$1
package=$2
shift 2

# DLLs that every Windows 10 and 11 installation has.
system_dlls=" advapi32.dll authz.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d2d1.dll
  d3d11.dll d3d9.dll dwmapi.dll dwrite.dll dxgi.dll gdi32.dll imm32.dll iphlpapi.dll kernel32.dll
  mpr.dll msvcrt.dll netapi32.dll ntdll.dll ole32.dll oleaut32.dll secur32.dll setupapi.dll
  shcore.dll shell32.dll shlwapi.dll user32.dll userenv.dll uxtheme.dll version.dll winmm.dll
  winspool.drv ws2_32.dll wtsapi32.dll "
system_dlls=" $(echo $system_dlls) "

search_dirs=("$@")
if [[ $mode == --gather ]]; then
  for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    search_dirs+=("$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name="$runtime")")")
  done
  search_dirs+=(/usr/x86_64-w64-mingw32/lib)
fi

imports() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'
}

find_dll() {
  find "${search_dirs[@]}" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null | grep .
}

while true; do
  added=0
  while IFS= read -r -d '' binary; do
    for dll in $(imports "$binary"); do
      [[ $system_dlls == *" $dll "* || $dll == api-ms-win-* ]] && continue
      ls "$package" | tr 'A-Z' 'a-z' | grep -qxF "$dll" && continue
      if [[ $mode == --gather ]] && source=$(find_dll "$dll"); then
        cp "$source" "$package/"
        added=1
        continue
      fi
      echo "windows-dlls: ${binary#"$package"/} needs $dll, which is neither in the package" \
        "nor part of Windows" >&2
      exit 1
    done
  done < <(find "$package" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  ((added)) || break
done
