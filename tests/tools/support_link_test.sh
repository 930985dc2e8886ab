#!/usr/bin/env bash
# The rule of the support link setting (cmake/SupportLink.cmake), on the
# host: support_link_test.sh CMAKE SOURCE_DIR. A vendor's build with the
# placeholder fails to configure; any other build with it warns; a link of
# the vendor passes silently; a quote is refused everywhere.
set -u
cmake=${1:?cmake}
script=${2:?source folder}/cmake/SupportLink.cmake
failures=0
# case LINK VENDOR STATUS WARNS
check() {
  local output status
  output=$("$cmake" -DLINK="$1" -DVENDOR="$2" -P "$script" 2>&1)
  status=$?
  if [ $((status != 0)) != "$3" ]; then
    echo "FAIL: $1 (vendor $2): status $status"; echo "$output"; failures=$((failures + 1))
  fi
  local warned=0
  if grep -q 'is the placeholder' <<<"$output"; then warned=1; fi
  if [ "$warned" != "$4" ]; then
    echo "FAIL: $1 (vendor $2): warned $warned, not $4"; echo "$output"; failures=$((failures + 1))
  fi
}
check https://drivers.example.com/cv-valdrin ON 1 1
check https://drivers.example.com/cv-valdrin OFF 0 1
check https://other.example.com/x ON 1 1
check https://support.corvane.test/drivers ON 0 0
check https://support.corvane.test/drivers OFF 0 0
check 'https://support.corvane.test/a"b' OFF 1 0
echo "$failures failures"
[ "$failures" = 0 ]
