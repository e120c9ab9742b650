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
  # locale -a names them in its own spelling (zh_CN.utf8, zh_CN.gbk): the
  # name compared without case, dashes or dots.
  wanted=$(printf '%s' "$locale" | tr -d '.-' | tr '[:upper:]' '[:lower:]')
  if locale -a 2>/dev/null | tr -d '.-' | tr '[:upper:]' '[:lower:]' | grep -qx "$wanted"; then
    continue
  fi
  echo "making $locale"
  localedef -i "${locale%%.*}" -f "${locale#*.}" "$locale"
  made=$((made + 1))
done
echo "the tests' locales are here ($made made now)"
