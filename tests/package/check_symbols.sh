#!/usr/bin/env bash
# The shared library exports the interface and nothing of its internals.
#   check_symbols.sh LIBRARY
set -euo pipefail
symbols=$(nm -DC --defined-only "$1")
status=0
for wanted in 'fnVaultry()' 'nVaultry' 'CVaultry::GetInstance()' 'CVaultry::ReleaseInstance()' \
    'CVaultry::OpenDb(char16_t const*)' 'CVaultry::SaveDealInfo(' 'CVaultry::LoadEmails(' \
    'CVaultry::LoadLocalEmailsMaxID(' 'CVaultry::~CVaultry()' \
    'CppSQLite3Exception::ErrorMessage() const' 'typeinfo for CppSQLite3Exception'; do
    if ! grep -qF "$wanted" <<<"$symbols"; then
        echo "missing export: $wanted"
        status=1
    fi
done
for unwanted in CppSQLite3DB CppSQLite3Statement CppSQLite3Query 'vaultry::platform' OperationFrame 'vaultry::FormatSql' CCSWrapper:: \
    CLockMgr; do
    if grep -F "$unwanted" <<<"$symbols" | grep -v 'CVaultry::' | grep -q .; then
        echo "internal symbol exported: $(grep -F "$unwanted" <<<"$symbols" | head -3)"
        status=1
    fi
done
[ $status -eq 0 ] && echo "symbol table: interface exported, internals hidden"
exit $status
