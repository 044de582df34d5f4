// The facts about a member that only some tests need, beyond its row of kMembers: its form with
// every pointer null, its byte-block form, its text forms and its share of a soak. One row per
// member in MemberTraits.cpp (in MemberId's order, checked at compile time); the text forms are
// in TextForms.cpp.
#ifndef VAULTRY_TESTS_MEMBERFORMS_H
#define VAULTRY_TESTS_MEMBERFORMS_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/catalogue/MemberCatalogue.h"

namespace vaultry::test {

// The member called with every pointer argument null, and the status it must give; no call
// for a member that takes no pointer.
struct NullForm {
    int (*call)(CVaultry& store) = nullptr;
    int expected = 0;
};
NullForm NullFormOf(MemberId id);

// One text argument of a write, and the reads that give it back. save stores text under the
// number i: as the key (textIsKey; the row's value is then a payload that names i) or as a
// value of a row whose key names i. read gives back what the store holds for (i, text): the
// payload of i for a key, the text for a value, or a marker that says what was wrong. Each
// form keeps to its own rows, so forms and texts can be stored side by side.
struct TextForm {
    const char* name;
    bool textIsKey;
    int (*save)(CVaultry& store, int i, const std::u16string& text);
    std::u16string (*read)(CVaultry& store, int i, const std::u16string& text);
};
// The payload a key form stores under i.
std::u16string TextPayload(int i);
// The member's text arguments; none for a member whose text arguments a write's form reads
// back already (a load's key), for OpenDb (user names have a test of their own) and for a
// member that takes none.
std::vector<TextForm> TextFormsOf(MemberId id);

// How a member stores a byte block under a configuration type, for the tests of hostile bytes
// and lengths: stores is false for a member that stores none. A layout's block goes under one
// name with this index and mark (the tests' planted placement).
struct BytesForm {
    bool stores = false;
    bool layout = false;
    int32_t index = 0;
    int32_t mark = 0;
};
BytesForm BytesFormOf(MemberId id);

// The member's share of a soak's calls, in thousandths (they add up to 1000): the members that
// reach every connection are rare, as in a host's day; two members that are one host action
// between them (the two mail flags, the mail load with and without its purge) share a share.
int SoakWeight(MemberId id);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_MEMBERFORMS_H
