#!/usr/bin/env bash
# The shared library exports the interface and nothing else: every defined dynamic symbol
# belongs to CVaultry, fnVaultry, nVaultry, the exception type CppSQLite3Exception or the C
# function VaultrySetFailureObserver (no access-layer class, no std:: template instance), and
# every symbol the interface exported before is still there (exported-symbols.txt).
#   check_symbols.sh LIBRARY
set -euo pipefail
symbols=$(nm -DC --defined-only "$1" | cut -d' ' -f3-)
status=0
for wanted in 'fnVaultry()' 'nVaultry' 'CVaultry::GetInstance()' 'CVaultry::ReleaseInstance()' \
    'CVaultry::OpenDb(char16_t const*)' 'CVaultry::SaveDealInfo(' 'CVaultry::LoadEmails(' \
    'CVaultry::LoadLocalEmailsMaxID(' 'CVaultry::~CVaultry()' \
    'CppSQLite3Exception::ErrorMessage() const' 'typeinfo for CppSQLite3Exception' \
    'VaultrySetFailureObserver'; do
    if ! grep -qF "$wanted" <<<"$symbols"; then
        echo "missing export: $wanted"
        status=1
    fi
done
allowed='^(CVaultry::|CppSQLite3Exception::|(typeinfo|typeinfo name|vtable) for CppSQLite3Exception$|fnVaultry\(\)$|nVaultry$|VaultrySetFailureObserver$)'
if grep -vE "$allowed" <<<"$symbols" | grep -q .; then
    echo "exported beyond the interface:"
    grep -vE "$allowed" <<<"$symbols" | head -10
    status=1
fi
# Every symbol of the interface, by its mangled name, is exported: a member whose definition
# went missing would still link in a host that never calls it, and then fail in one that does.
expected=$(dirname "${BASH_SOURCE[0]}")/exported-symbols.txt
missing=$(comm -23 "$expected" <(nm -D --defined-only "$1" | awk '{print $3}' | sort -u))
if [ -n "$missing" ]; then
    echo "missing from the interface ($(wc -l <<<"$missing") symbols; c++filt names them):"
    head -10 <<<"$missing"
    status=1
fi
[ $status -eq 0 ] && echo "symbol table: the interface and nothing else"
exit $status
