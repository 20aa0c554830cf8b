#!/usr/bin/env bash
# Fails when the repository tracks a file that must never be committed: a
# secret (the web-user secret and anything else under data/, .env files,
# private keys, key stores) or what a run leaves behind (the stores and logs
# under logs/, process id files, Python byte code). Reads the index only;
# writes nothing. Outside a git checkout there is nothing to check.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check_tracked_files: not a git checkout, nothing to check"
  exit 0
fi

bad=()
while IFS= read -r -d '' file; do
  name="${file##*/}"
  case "$file" in
    data/* | logs/*) bad+=("$file (server data: created by a run, never committed)"); continue ;;
  esac
  case "$name" in
    web_user_secret | .env | .env.* | *.pem | *.key | *.p12 | *.pfx | *.jks | *.keystore | id_rsa* | id_dsa* | id_ecdsa* | id_ed25519*)
      bad+=("$file (a secret)") ;;
    pid | *.pid | *.pyc | *.db.wal)
      bad+=("$file (left by a run)") ;;
  esac
  case "$file" in
    */__pycache__/* | __pycache__/*) bad+=("$file (left by a run)") ;;
  esac
done < <(git ls-files -z)

# A private key inside any other file: the header line followed by key
# material (on the next line, or after a "\n" in a string literal).
while IFS= read -r file; do
  if awk '
    /-----BEGIN [A-Z ]*PRIVATE KEY-----(\\n)?[A-Za-z0-9+\/]{40,}/ { found = 1; exit }
    header && /^[A-Za-z0-9+\/]{40,}={0,2}$/ { found = 1; exit }
    { header = ($0 ~ /-----BEGIN [A-Z ]*PRIVATE KEY-----[[:space:]]*$/) }
    END { exit found ? 0 : 1 }' "$file"; then
    bad+=("$file (holds a private key)")
  fi
done < <(git grep -lI -e '-----BEGIN [A-Z ]*PRIVATE KEY-----' || true)

if ((${#bad[@]} > 0)); then
  echo "check_tracked_files: the repository tracks files it must not:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "remove them with 'git rm --cached <file>' (and keep them out with .gitignore)" >&2
  exit 1
fi
echo "check_tracked_files: no secret or run file is tracked"
