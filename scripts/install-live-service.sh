#!/usr/bin/env bash
# Installs the line's live page as a systemd service: the unit (live/service/qrmx770-live.service,
# its ExecStart naming the program where it is), and the files it reads in /etc/qrmx770 where
# they are missing: live.env (live/service/live.env, to fill in), and pgpass, access-key and
# alert-webhook, empty, each root's alone. Checks the unit with systemd-analyze verify and says
# what is left to do. Run it again after an upgrade: it changes only the unit.
#
#   --program PATH   the companion the service runs (default: /usr/local/bin/qrmx770_record,
#                    copied there from build/companion/ when it is missing)
#   --root DIR       install under DIR instead of / (nothing is started then)
set -euo pipefail
cd "$(dirname "$0")/.."
program=/usr/local/bin/qrmx770_record
root=/
while (($#)); do
  case $1 in
    --program) program=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    *) echo "usage: $0 [--program PATH] [--root DIR]" >&2; exit 2 ;;
  esac
done
if [[ $program != /* ]]; then
  echo "install-live-service: --program takes an absolute path: $program" >&2
  exit 2
fi
if [[ ! -x $program && $program == /usr/local/bin/qrmx770_record && -x build/companion/qrmx770_record ]]; then
  install -D -m 755 build/companion/qrmx770_record "$root$program"
fi
if [[ ! -x $root$program && ! -x $program ]]; then
  echo "install-live-service: no program at $program (build it with scripts/build.sh)" >&2
  exit 1
fi
unit=$root/etc/systemd/system/qrmx770-live.service
settings=$root/etc/qrmx770
install -d -m 755 "$(dirname "$unit")"
install -d -m 700 "$settings"
sed "s|^ExecStart=/usr/local/bin/qrmx770_record |ExecStart=$program |" \
  live/service/qrmx770-live.service >"$unit"
chmod 644 "$unit"
[[ -e $settings/live.env ]] || install -m 600 live/service/live.env "$settings/live.env"
for credential in pgpass access-key alert-webhook; do
  [[ -e $settings/$credential ]] || install -m 600 /dev/null "$settings/$credential"
done
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit"
fi
echo "installed $unit, its files in $settings"
echo "left to do: the line's reader and address in $settings/live.env; the reader's password"
echo "in $settings/pgpass (PostgreSQL's password file), the access key and the webhook's"
echo "address in theirs where they are wanted; then: systemctl daemon-reload &&"
echo "systemctl enable --now qrmx770-live; its log: journalctl -u qrmx770-live -f"
