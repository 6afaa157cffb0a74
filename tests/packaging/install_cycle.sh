#!/usr/bin/env bash
# Installs, upgrades and removes the packages of DEB_DIR with dpkg --root in a throwaway root:
# an overlay over this machine's own root, mounted in a private mount namespace. dpkg checks the
# packages' dependencies against what is installed here and runs their maintainer scripts in a
# chroot, and every change (files, users, dpkg's database) lands in a temporary folder. The
# upgrade installs the same packages with a bumped version, whose zelt-cloudd defaults changed.
# The server package's Remote Desktop host goes through the same steps as the services.
# The cycle runs twice: without systemd, then with a running systemd played by a stand-in
# systemctl and deb-systemd-invoke that record what they are asked.
#   install_cycle.sh DEB_DIR
set -euo pipefail
debs="$(cd "$1" && pwd)"
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: needs root (mount, chroot)"
  exit 77
fi
if [ -z "${ZELT_CYCLE_WORK:-}" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  # The mounts belong to the namespace and go away with it, before the folder is removed.
  ZELT_CYCLE_WORK="$work" unshare --mount --propagation private bash "$0" "$@"
  exit 0
fi

work="$ZELT_CYCLE_WORK"
m="$work/root"
mkdir -p "$work/upper" "$work/overlay-work" "$m"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" \
  "$m" 2>"$work/mount.txt"; then
  echo "SKIP: cannot mount an overlay of / here: $(cat "$work/mount.txt")"
  exit 77
fi
mount --bind /dev "$m/dev"
# Programs linked through /usr/bin find their libraries by their real folder, read in /proc.
mount --bind /proc "$m/proc"

# The root's /etc is a copy, so that its account tools never meet the locks that this machine's
# own tools take meanwhile (they would show through the overlay).
cp -a /etc "$work/etc"
rm -f "$work"/etc/{passwd,group,shadow,gshadow,subuid,subgid}.lock "$work/etc/.pwd.lock"
mount --bind "$work/etc" "$m/etc"

fail=0
bad() { echo "FAIL: $*"; fail=1; }

# The upgrade: each package again with its Debian revision bumped; the services' package also
# ships a changed /etc/default/zelt-cloudd.
mkdir -p "$work/v1" "$work/v2"
cp "$debs"/*.deb "$work/v1/"
for deb in "$work"/v1/*.deb; do
  raw="$work/raw"
  rm -rf "$raw"
  dpkg-deb -R "$deb" "$raw"
  version=$(sed -n 's/^Version: //p' "$raw/DEBIAN/control")
  sed -i "s/^Version: .*/Version: ${version%-*}-$((${version##*-} + 1))/" "$raw/DEBIAN/control"
  if [ -f "$raw/etc/default/zelt-cloudd" ]; then
    echo "# shipped by the next version" >>"$raw/etc/default/zelt-cloudd"
    cp "$raw/etc/default/zelt-cloudd" "$work/zelt-cloudd.next"
    sum=$(md5sum <"$raw/etc/default/zelt-cloudd" | cut -d' ' -f1)
    sed -i "s|^[0-9a-f]*  etc/default/zelt-cloudd\$|$sum  etc/default/zelt-cloudd|" \
      "$raw/DEBIAN/md5sums"
  fi
  dpkg-deb -Zgzip -z1 -b "$raw" "$work/v2/" >/dev/null
done
[ -f "$work/zelt-cloudd.next" ] || bad "zelt-services ships no /etc/default/zelt-cloudd"

run_dpkg() {
  echo "+ dpkg $*" >>"$work/dpkg.log"
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    dpkg --root="$m" --no-triggers --force-unsafe-io "$@" </dev/null >>"$work/dpkg.log" 2>&1 || {
    bad "dpkg $* failed:"
    tail -n 30 "$work/dpkg.log"
    exit 1
  }
}
status_of() {
  dpkg-query --admindir="$m/var/lib/dpkg" -W -f='${db:Status-Abbrev}${Version}' "$1" 2>/dev/null |
    tr -s ' ' || true
}
calls="$m/var/log/zelt-test-calls"
# calls_are STEP RELOAD LINE...: since the last step, deb-systemd-invoke was asked exactly the
# LINEs, in order, and systemctl nothing but to reload, which it was asked iff RELOAD is yes.
calls_are() {
  local step="$1" reload="$2"
  shift 2
  local want="" got others reloads
  [ $# -eq 0 ] || want="$(printf '%s\n' "$@")"
  got="$(grep '^deb-systemd-invoke ' "$calls" || true)"
  [ "$got" = "$want" ] ||
    bad "$step: deb-systemd-invoke was asked [${got//$'\n'/; }], wants [${want//$'\n'/; }]"
  others="$(grep -v -e '^deb-systemd-invoke ' -e '^systemctl \(--system \)\?daemon-reload$' "$calls" || true)"
  [ -z "$others" ] || bad "$step: systemd was also asked [${others//$'\n'/; }]"
  reloads=no
  ! grep -q '^systemctl .*daemon-reload$' "$calls" || reloads=yes
  [ "$reloads" = "$reload" ] || bad "$step: systemd reloaded its units: $reloads, wants $reload"
  : >"$calls"
}
v1=$(dpkg-deb -f "$(ls "$work"/v1/zelt-services_*.deb)" Version)
v2=$(dpkg-deb -f "$(ls "$work"/v2/zelt-services_*.deb)" Version)
wants="$m/etc/systemd/system/multi-user.target.wants"

cycle() {
  local mode="$1" systemd="$2"
  # Without systemd nothing may be asked of it; with it, a first install starts nothing, an
  # upgrade restarts what runs, a removal stops both.
  local on_upgrade=() on_remove=()
  if [ "$systemd" = yes ]; then
    on_upgrade=("deb-systemd-invoke try-restart zelt-rdphost.service"
      "deb-systemd-invoke try-restart zelt-tunneld.service zelt-cloudd.service")
    on_remove=("deb-systemd-invoke stop zelt-rdphost.service"
      "deb-systemd-invoke stop zelt-tunneld.service zelt-cloudd.service")
  fi
  : >"$calls"

  run_dpkg -i "$work"/v1/*.deb
  for pkg in zelt-client zelt-server zelt-services; do
    [ "$(status_of $pkg)" = "ii $v1" ] || bad "$mode: after install $pkg is '$(status_of $pkg)'"
  done
  for svc in zelt-tunneld zelt-cloudd; do
    grep -q "^$svc:.*:/var/lib/$svc:/usr/sbin/nologin\$" "$m/etc/passwd" ||
      bad "$mode: no system user $svc"
    [ ! -e "$wants/$svc.service" ] || bad "$mode: a first install enabled $svc"
  done
  [ ! -e "$wants/zelt-rdphost.service" ] || bad "$mode: a first install enabled zelt-rdphost"
  calls_are "$mode: install" "$systemd"
  # The installed programs start inside the root, finding their libraries there.
  for prog in zelt-tunneld zelt-cloudd zelt-node zelt-rdphost zelt_client zelt_server; do
    [ -L "$m/usr/bin/$prog" ] || [ "${prog#zelt_}" != "$prog" ] || bad "$mode: no /usr/bin/$prog"
    [ -L "$m/usr/bin/$prog" ] || continue
    out=$(chroot "$m" "/usr/bin/$prog" --version 2>&1) || true
    [[ "$out" == "$prog "* ]] || bad "$mode: the installed $prog --version says: $out"
  done

  # The administrator changes configuration files of both packages and enables one service
  # and the Remote Desktop host, as "systemctl enable" would.
  echo "ZELT_TUNNELD_OPTS=--verbose" >>"$m/etc/default/zelt-tunneld"
  cp "$m/etc/default/zelt-tunneld" "$work/zelt-tunneld.changed"
  echo "session    optional   pam_motd.so" >>"$m/etc/pam.d/zelt-rdphost"
  cp "$m/etc/pam.d/zelt-rdphost" "$work/pam-zelt-rdphost.changed"
  for unit in zelt-tunneld zelt-rdphost; do
    ln -s /usr/lib/systemd/system/$unit.service "$wants/$unit.service"
  done

  run_dpkg -i "$work"/v2/*.deb
  for pkg in zelt-client zelt-server zelt-services; do
    [ "$(status_of $pkg)" = "ii $v2" ] || bad "$mode: after upgrade $pkg is '$(status_of $pkg)'"
  done
  cmp -s "$m/etc/default/zelt-tunneld" "$work/zelt-tunneld.changed" ||
    bad "$mode: the upgrade did not keep the changed /etc/default/zelt-tunneld"
  cmp -s "$m/etc/pam.d/zelt-rdphost" "$work/pam-zelt-rdphost.changed" ||
    bad "$mode: the upgrade did not keep the changed /etc/pam.d/zelt-rdphost"
  cmp -s "$m/etc/default/zelt-cloudd" "$work/zelt-cloudd.next" ||
    bad "$mode: the upgrade did not bring the new, unchanged /etc/default/zelt-cloudd"
  leftovers=$(find "$m/etc/default" "$m/etc/pam.d" -name 'zelt-*.dpkg-*')
  [ -z "$leftovers" ] || bad "$mode: the upgrade left $leftovers"
  [ -L "$wants/zelt-tunneld.service" ] || bad "$mode: the upgrade disabled zelt-tunneld"
  [ -L "$wants/zelt-rdphost.service" ] || bad "$mode: the upgrade disabled zelt-rdphost"
  [ ! -e "$wants/zelt-cloudd.service" ] || bad "$mode: the upgrade enabled zelt-cloudd"
  calls_are "$mode: upgrade" "$systemd" "${on_upgrade[@]}"

  mkdir -p "$m/var/lib/zelt-tunneld" "$m/var/lib/zelt-rdphost"
  echo "acme alice" >"$m/var/lib/zelt-tunneld/accounts"
  echo "certificate" >"$m/var/lib/zelt-rdphost/tls.crt"
  run_dpkg -r zelt-client zelt-server zelt-services
  for pkg in zelt-server zelt-services; do
    [ "$(status_of $pkg)" = "rc $v2" ] || bad "$mode: after remove $pkg is '$(status_of $pkg)'"
  done
  for path in usr/lib/zelt-client usr/lib/zelt-server usr/lib/zelt-services usr/bin/zelt_client \
    usr/bin/zelt-tunneld usr/share/man/man8/zelt-tunneld.8.gz usr/share/doc/zelt-services \
    usr/bin/zelt-rdphost usr/lib/systemd/system/zelt-rdphost.service \
    usr/share/man/man8/zelt-rdphost.8.gz; do
    [ ! -e "$m/$path" ] || bad "$mode: remove left /$path"
  done
  cmp -s "$m/etc/default/zelt-tunneld" "$work/zelt-tunneld.changed" ||
    bad "$mode: remove did not keep /etc/default/zelt-tunneld"
  cmp -s "$m/etc/pam.d/zelt-rdphost" "$work/pam-zelt-rdphost.changed" ||
    bad "$mode: remove did not keep /etc/pam.d/zelt-rdphost"
  [ -f "$m/etc/default/zelt-rdphost" ] || bad "$mode: remove deleted /etc/default/zelt-rdphost"
  [ -f "$m/var/lib/zelt-tunneld/accounts" ] || bad "$mode: remove deleted the accounts"
  [ -f "$m/var/lib/zelt-rdphost/tls.crt" ] || bad "$mode: remove deleted the host's certificate"
  grep -q "^zelt-tunneld:" "$m/etc/passwd" || bad "$mode: remove deleted the user zelt-tunneld"
  calls_are "$mode: remove" "$systemd" "${on_remove[@]}"

  run_dpkg -P zelt-server zelt-services
  for pkg in zelt-server zelt-services; do
    [ -z "$(status_of $pkg)" ] || [ "$(status_of $pkg)" = "un $v2" ] ||
      bad "$mode: after purge $pkg is '$(status_of $pkg)'"
  done
  for path in etc/default/zelt-tunneld etc/default/zelt-cloudd var/lib/zelt-tunneld \
    var/lib/zelt-cloudd etc/default/zelt-rdphost etc/pam.d/zelt-rdphost var/lib/zelt-rdphost; do
    [ ! -e "$m/$path" ] || bad "$mode: purge left /$path"
  done
  for unit in zelt-tunneld zelt-rdphost; do
    [ ! -L "$wants/$unit.service" ] || bad "$mode: purge left $unit enabled"
  done
  for svc in zelt-tunneld zelt-cloudd; do
    ! grep -q "^$svc:" "$m/etc/passwd" || bad "$mode: purge left the user $svc"
    ! grep -q "^$svc:" "$m/etc/group" || bad "$mode: purge left the group $svc"
  done
  calls_are "$mode: purge" "$systemd"
}

cycle "without systemd" no

# A running systemd, played by stand-ins that record their arguments.
mkdir -p "$m/run/systemd/system"
for tool in systemctl deb-systemd-invoke; do
  rm -f "$m/usr/bin/$tool"
  printf '#!/bin/sh\necho "${0##*/} $*" >>/var/log/zelt-test-calls\n' >"$m/usr/bin/$tool"
  chmod 755 "$m/usr/bin/$tool"
done
cycle "with systemd" yes

if [ $fail -ne 0 ]; then
  echo "--- dpkg's output"
  cat "$work/dpkg.log"
  exit 1
fi
echo "install, upgrade, remove and purge OK, with and without systemd"
