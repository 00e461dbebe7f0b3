#!/usr/bin/env bash
# The dynamic symbols libXmlKit defines are the library's own classes and the
# functions over them: nothing of Xerces-C, the standard library or the
# library's inside (its set-up, text conversion, anonymous helpers) leaks.
#   usage: exports_test.sh LIBRARY
set -euo pipefail
lib=$1
[ "$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = libXmlKit.so.1 ] ||
  { echo "$lib: soname is not libXmlKit.so.1"; exit 1; }
own='^((typeinfo|typeinfo name|vtable) for )?(cXML_Utility|cXML_UtilityData|cXMLiterator|cXMLiteratorData|cNodeIterator|cTextException|XMLUtilError|StrX)(::|$)'
funcs='^(ParseFile|ParseBuffer|CreateDocument|CreateNewElement|SaveNodeData|SetNodeAttribute|SaveDataToNode|SaveNodeAttribute|GetNodeByName|GetNamedAttributeValue|ReadNodeAttribute|ReadNodeData|GetNodeName|DOM2STLstring|outputContent|FindAndRepleace|CreateTabs|TestForGarbage|TrimLeft|TrimRight|Trim|Base64Encode|Base64Decode|ConvertStringToBase64|ConvertBinaryToBase64|ConvertBase64ToString|ConvertBase64ToBinary|operator<<)(\[abi:cxx11\])?\(|^_cpBase64Encoding$'
syms=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)
[ -n "$syms" ] || { echo "$lib: no dynamic symbols"; exit 1; }
stray=$(grep -Ev -e "$own" -e "$funcs" <<<"$syms" || true)
if [ -n "$stray" ]; then
  echo "$lib exports more than its own names:"
  echo "$stray"
  exit 1
fi
echo "$(wc -l <<<"$syms") symbols, all of the library's own names"
