#!/usr/bin/env bash
# Builds the Debian packages from a finished build folder (or takes them from DEB_DIR), unpacks
# them into throwaway roots with dpkg -x and checks what a user would get: files, modes, links,
# library lookup, manual pages and documentation, configuration files, the maintainer scripts
# and the systemd units.
#   check_packages.sh BUILD_DIR [DEB_DIR]
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

debs="${2:-}"
if [ -z "$debs" ]; then
  debs="$work/out"
  "$(dirname "$0")/build_packages.sh" "$build" "$debs" >"$work/cpack.log" 2>&1 || {
    tail -n 40 "$work/cpack.log"
    exit 1
  }
fi

deb_of() { ls "$debs"/"$1"_*.deb; }
for pkg in zelt-client zelt-server zelt-services; do
  deb="$(deb_of $pkg)" || { bad "$pkg was not built"; continue; }
  mkdir -p "$work/root-$pkg"
  dpkg-deb -x "$deb" "$work/root-$pkg"
  dpkg-deb -e "$deb" "$work/control-$pkg"
done
[ $fail -eq 0 ] || exit 1

# mode_is ROOT PATH MODE: the file exists with exactly that mode.
mode_is() {
  local f="$1/$2"
  if [ ! -e "$f" ] && [ ! -L "$f" ]; then bad "${1##*/}: missing $2"; return; fi
  local m
  m=$(stat -c %a "$f")
  [ "$m" = "$3" ] || bad "${1##*/}: $2 has mode $m, wants $3"
}

c="$work/root-zelt-client"
s="$work/root-zelt-server"
v="$work/root-zelt-services"
for lib in libzelt_platform.so libzelt_engine.so; do
  mode_is "$c" usr/lib/zelt-client/$lib 644
  mode_is "$s" usr/lib/zelt-server/$lib 644
  mode_is "$v" usr/lib/zelt-services/$lib 644
done
mode_is "$c" usr/lib/zelt-client/libzelt_client_lib.so 644
mode_is "$c" usr/lib/zelt-client/zeltClientTunnel.cfg 644
mode_is "$c" usr/share/applications/zelt-client.desktop 644
mode_is "$c" usr/lib/zelt-client/res/LoginFrame.xml 644
mode_is "$c" usr/lib/zelt-client/res/lang/zh_cn.xml 644
mode_is "$c" usr/share/icons/hicolor/32x32/apps/zelt-client.png 644
mode_is "$s" usr/lib/zelt-server/libzelt_server_lib.so 644
mode_is "$s" usr/lib/zelt-server/zeltServerTunnel.cfg 644
mode_is "$s" usr/share/applications/zelt-server.desktop 644
mode_is "$s" usr/lib/zelt-server/res/MainFrame.xml 644
mode_is "$s" usr/lib/zelt-server/netsh 755
mode_is "$s" usr/lib/zelt-server/zelt-rdp-standin 755
mode_is "$s" usr/lib/zelt-server/zelt-rdphost 755
[ "$(readlink "$s/usr/bin/zelt-rdphost")" = "../lib/zelt-server/zelt-rdphost" ] ||
  bad "zelt-server: /usr/bin/zelt-rdphost is not a link into the program folder"
mode_is "$c" usr/lib/zelt-client/nssm32.exe 755
for prog in zelt-tunneld zelt-cloudd zelt-node; do
  mode_is "$v" usr/lib/zelt-services/$prog 755
  [ "$(readlink "$v/usr/bin/$prog")" = "../lib/zelt-services/$prog" ] ||
    bad "zelt-services: /usr/bin/$prog is not a link into the program folder"
done
# Each unit with its defaults, which are configuration files (as is the host's PAM file).
for pair in zelt-services:zelt-tunneld zelt-services:zelt-cloudd zelt-server:zelt-rdphost; do
  IFS=: read -r pkg unit <<<"$pair"
  mode_is "$work/root-$pkg" usr/lib/systemd/system/$unit.service 644
  mode_is "$work/root-$pkg" etc/default/$unit 644
  grep -qx "/etc/default/$unit" "$work/control-$pkg/conffiles" ||
    bad "$pkg: /etc/default/$unit is not a conffile"
done
mode_is "$s" etc/pam.d/zelt-rdphost 644
grep -qx "/etc/pam.d/zelt-rdphost" "$work/control-zelt-server/conffiles" ||
  bad "zelt-server: /etc/pam.d/zelt-rdphost is not a conffile"
# Conffiles the package does not ship would make dpkg fail.
for pkg in zelt-client zelt-server zelt-services; do
  [ -f "$work/control-$pkg/conffiles" ] || continue
  while read -r f; do
    [ -f "$work/root-$pkg$f" ] || bad "$pkg: conffile $f is not in the package"
  done <"$work/control-$pkg/conffiles"
done
# The packages with a unit stop and restart it from their maintainer scripts.
for pair in zelt-services:zelt-tunneld zelt-server:zelt-rdphost; do
  IFS=: read -r pkg unit <<<"$pair"
  for script in postinst prerm postrm; do
    mode_is "$work" control-$pkg/$script 755
    grep -q "$unit" "$work/control-$pkg/$script" 2>/dev/null ||
      bad "$pkg: $script does not handle $unit.service"
  done
done
for script in "$work"/control-*/{preinst,postinst,prerm,postrm}; do
  [ -e "$script" ] || continue
  sh -n "$script" || bad "${script#"$work"/} does not parse"
done
# Whatever a package puts under /etc is a configuration file, so upgrades keep its changes.
for pkg in zelt-client zelt-server zelt-services; do
  while IFS= read -r -d '' f; do
    grep -qx "/${f#"$work"/root-"$pkg"/}" "$work/control-$pkg/conffiles" 2>/dev/null ||
      bad "$pkg: /${f#"$work"/root-"$pkg"/} is not a conffile"
  done < <(find "$work/root-$pkg/etc" -type f -print0 2>/dev/null)
done

# What Debian wants beside the programs: a manual page for every command (describing every
# option its --help names), and the copyright, changelog and README.Debian of each package.
declare -A section=([zelt-tunneld]=8 [zelt-cloudd]=8 [zelt-node]=8 [zelt-rdphost]=8 [zelt_client]=1
  [zelt_server]=1)
for pkg in zelt-client zelt-server zelt-services; do
  root="$work/root-$pkg"
  for doc in copyright changelog.Debian.gz README.Debian; do
    mode_is "$root" usr/share/doc/$pkg/$doc 644
  done
  zcat "$root/usr/share/doc/$pkg/changelog.Debian.gz" | head -n 1 |
    grep -q "($(dpkg-deb -f "$(deb_of $pkg)" Version))" ||
    bad "$pkg: the changelog does not start with the package's version"
  for cmd in "$root"/usr/bin/* "$root"/usr/sbin/*; do
    [ -e "$cmd" ] || [ -L "$cmd" ] || continue
    prog="${cmd##*/}"
    page=$(ls "$root"/usr/share/man/man[1-8]/"$prog".[1-8].gz 2>/dev/null | head -n 1)
    if [ -z "$page" ]; then
      bad "$pkg: no manual page for $prog"
      continue
    fi
    case "$page" in */man${section[$prog]:-8}/*) ;; *) bad "$pkg: $prog's manual page is in ${page%/*}" ;; esac
    zcat "$page" | sed 's/\\-/-/g' >"$work/page.txt"
    "$root/usr/lib/$pkg/$prog" --help 2>&1 | grep -o -- '--[a-z][a-z0-9-]*' | sort -u |
      while read -r option; do
        grep -qF -- "$option" "$work/page.txt" || echo "FAIL: $prog.${section[$prog]:-8} does not describe $option"
      done >>"$work/options.txt"
  done
done
if [ -s "$work/options.txt" ]; then
  cat "$work/options.txt"
  fail=1
fi

# The client shows its texts in Chinese and its applications through xfreerdp.
depends=$(dpkg-deb -f "$(deb_of zelt-client)" Depends)
for want in freerdp2-x11 fonts-wqy-microhei; do
  [[ ", $depends," == *[\ \|]"$want"[\ ,]* ]] || bad "zelt-client does not depend on $want: $depends"
done
# A program's folder holds only its own library.
[ ! -e "$c/usr/lib/zelt-client/libzelt_server_lib.so" ] || bad "client package carries the server library"
[ ! -e "$s/usr/lib/zelt-server/libzelt_client_lib.so" ] || bad "server package carries the client library"
# Programs that exist in this build come with their link in /usr/bin.
for pair in "$c:zelt-client:zelt_client" "$s:zelt-server:zelt_server"; do
  IFS=: read -r root folder prog <<<"$pair"
  if [ -e "$root/usr/lib/$folder/$prog" ]; then
    mode_is "$root" usr/lib/$folder/$prog 755
    [ -L "$root/usr/bin/$prog" ] || bad "$folder: no /usr/bin/$prog"
  fi
done

# Every ELF file finds the project's libraries in its own folder, never in the build folder.
while IFS= read -r -d '' elf; do
  file -b "$elf" | grep -q '^ELF' || continue
  runpath=$(readelf -d "$elf" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  case "$runpath" in
    '$ORIGIN' | '') ;;
    *) bad "${elf#$work/} has run path $runpath" ;;
  esac
  if ldd "$elf" 2>&1 | grep -E 'not found|'"$build" >/dev/null; then
    bad "${elf#$work/} does not find its libraries: $(ldd "$elf" 2>&1 | grep -E 'not found|'"$build" | head -n 3)"
  fi
done < <(find "$work"/root-* -type f -print0)

# The programs start from the unpacked tree and answer --help and --version.
for path in "$v/usr/bin/zelt-tunneld" "$v/usr/bin/zelt-cloudd" "$v/usr/bin/zelt-node" \
  "$s/usr/lib/zelt-server/netsh" "$s/usr/lib/zelt-server/zelt-rdp-standin" \
  "$s/usr/bin/zelt-rdphost" \
  "$c/usr/lib/zelt-client/nssm32.exe" "$c/usr/lib/zelt-client/zelt_client" \
  "$s/usr/lib/zelt-server/zelt_server"; do
  # The two window programs are left out of builds without Qt.
  case "$path" in */zelt_client | */zelt_server) [ -e "$path" ] || continue ;; esac
  prog="${path##*/}"
  "$path" --help >"$work/help.txt" 2>&1 || bad "$prog --help fails: $(head -n 2 "$work/help.txt")"
  version=$("$path" --version 2>&1) || bad "$prog --version fails: $version"
  [[ "$version" == "$prog "* ]] || bad "$prog --version says: $version"
done

# The units, with their programs taken from the unpacked tree.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units"
  for pair in "$v:zelt-tunneld" "$v:zelt-cloudd" "$s:zelt-rdphost"; do
    IFS=: read -r root unit <<<"$pair"
    sed "s|/usr/bin/|$root/usr/bin/|" "$root/usr/lib/systemd/system/$unit.service" \
      >"$work/units/$unit.service"
    out=$(systemd-analyze verify "$work/units/$unit.service" 2>&1) || bad "$unit.service: $out"
    [ -z "$out" ] || bad "$unit.service: $out"
  done
  # The host runs as root for PAM, so only the services run as users of their own.
  for unit in zelt-tunneld zelt-cloudd; do
    for key in NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
      "ReadWritePaths=/var/lib/$unit" "StateDirectory=$unit" "User=$unit"; do
      grep -qx "$key" "$work/units/$unit.service" || bad "$unit.service lacks $key"
    done
  done
  # The host's folders are the ones its package purges and its manual page names.
  for key in StateDirectory=zelt-rdphost RuntimeDirectory=zelt-rdphost \
    EnvironmentFile=-/etc/default/zelt-rdphost ProtectSystem=full; do
    grep -qx "$key" "$work/units/zelt-rdphost.service" || bad "zelt-rdphost.service lacks $key"
  done
else
  echo "systemd-analyze not found: units checked for their keys only"
fi

[ $fail -eq 0 ] && echo "packages OK"
exit $fail
