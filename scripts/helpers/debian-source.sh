# Sourced by the Windows build scripts: Debian source packages fetched through a private apt
# set-up that lists the system's Debian archives as source archives; the system's own apt
# configuration and state stay untouched.
#
#   debian_sources WORK            makes the set-up in WORK/apt and reads the archives' lists
#   debian_source WORK PACKAGE [VERSION]
#                                  downloads the package's source into WORK: the version given,
#                                  or the newest one the archive still serves whole (a mirror
#                                  may lack the newest security release's files); prints the
#                                  version

debian_sources() {
  local work=$1
  mkdir -p "$work/apt/sources" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >"$work/apt/sources/debian-src.sources"
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$work/apt/sources/debian-src.list"
  fi
  debian_apt_options=(
    -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/sources"
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
    -o "APT::Sandbox::User=$(id -un)" -q
  )
  apt-get "${debian_apt_options[@]}" update >&2
}

debian_source() {
  local work=$1 package=$2 versions version
  versions=${3:-$(apt-cache "${debian_apt_options[@]}" showsrc "$package" |
    sed -n 's/^Version: //p' | sort -rV)}
  for version in $versions; do
    if (cd "$work" && apt-get "${debian_apt_options[@]}" source --download-only \
      "$package=$version" >/dev/null 2>&1); then
      echo "$version"
      return 0
    fi
  done
  echo "no source of $package could be fetched" >&2
  return 1
}
