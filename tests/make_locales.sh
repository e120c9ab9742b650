#!/bin/sh
# Makes the locales that the tests show the program in, those not made yet:
#   tests/make_locales.sh          (as root: localedef writes the system's
#                                   locale archive)
# The text in UTF-8 and in the GB sets; character sets that cannot hold it
# (Latin-1, Big5, EUC-JP); the prompt in Simplified and Traditional Chinese,
# as Singapore and Hong Kong read them too. A test whose locale is missing
# says that it did not run. (Debian: locales, for localedef's sources.)
set -eu
made=0
for locale in zh_CN.UTF-8 zh_CN.GBK zh_CN.GB18030 zh_CN.GB2312 zh_TW.UTF-8 zh_TW.BIG5 \
  zh_SG.UTF-8 zh_HK.UTF-8 ja_JP.EUC-JP en_US.ISO-8859-1; do
  # Here where the C library loads it: locale says nothing on standard error
  # then. (A name that locale -a lists may be half made and not load.)
  if [ -z "$(LC_ALL=$locale locale 2>&1 >/dev/null)" ]; then
    continue
  fi
  if ! command -v localedef >/dev/null; then
    echo "$locale is missing, and localedef is not here to make it (Debian: locales)" >&2
    exit 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "$locale is missing: localedef writes the system's locale archive, as root:" \
      "sudo $0" >&2
    exit 1
  fi
  echo "making $locale"
  localedef -i "${locale%%.*}" -f "${locale#*.}" "$locale"
  if [ -n "$(LC_ALL=$locale locale 2>&1 >/dev/null)" ]; then
    echo "localedef made $locale, which still does not load" >&2
    exit 1
  fi
  made=$((made + 1))
done
echo "the tests' locales are here ($made made now)"
