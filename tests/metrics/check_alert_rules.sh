#!/bin/sh
# check_alert_rules.sh DIR: checks DIR/twinharbor-alerts.yml and runs its unit
# tests DIR/twinharbor-alerts.test.yml with promtool. Exit 77 (skipped) when
# promtool is missing.
set -eu
dir=$1
if ! command -v promtool >/dev/null 2>&1; then
    echo "promtool not found (Debian package prometheus): skipped"
    exit 77
fi
promtool check rules "$dir/twinharbor-alerts.yml"
# promtool resolves rule_files relative to the test file.
promtool test rules "$dir/twinharbor-alerts.test.yml"
