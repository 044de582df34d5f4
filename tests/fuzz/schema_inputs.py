#!/usr/bin/env python3
# Writes the schema fuzz target's hand-made inputs (tests/fuzz/SchemaFuzzer.cpp) into its corpus
# and its findings folder. An input is the target's picks in the order it makes them, one byte
# each, written back to front (the data provider takes integers from the end): eight bytes for
# the tables another writer may make first (1: none), then per step 0 for a schema change or 1
# for a call, and the change's or call's own picks. Run it again after the target changes the
# order of its picks:  python3 tests/fuzz/schema_inputs.py
import os

# The target's tables in the order of Tables() (the two configuration sets each have two), the
# keys a WHEN may name in each, and its members in the order Session keeps them (the catalogue's
# but GetInstance and DelUserDb).
TABLES = ["ParamConfigBlob", "ParamConfigBlob", "LayoutConfigBlob", "LayoutConfigBlob",
          "DealTable", "EmailTable", "NewsTable", "allaccount"]
LAYOUT_KEYS = ["'kept'", "'probe'", "'renamed'", "'deleted'", "'moved'"]
KEYS = [["1", "2", "3"], ["1", "2", "3"], LAYOUT_KEYS, LAYOUT_KEYS, ["7", "8"],
        ["11", "12", "13"], ["'plant'", "'probe'"], ["'plant'", "'probe'"]]
MEMBERS = [
    "ReleaseInstance", "OpenDb", "CloseDb", "SaveDefaultConfigParamBlobInfo",
    "SavUserConfigParamBlobInfo", "LoadDefaultConfigParamBlobInfo", "LoadUserConfigParamBlobInfo",
    "SavUserLayoutBlobInfo", "SavDefaultLayoutBlobInfo", "LoadUserLayoutBlobInfo",
    "LoadDefaultLayoutBlobInfo", "DelUserLayoutBlobInfo", "DelDefaultLayoutBlobInfo",
    "ReNameUserLayoutBlobInfo", "ReNameDefaultLayoutBlobInfo", "LoadUserAllLayoutBlobInfo",
    "LoadDefaultAllLayoutBlobInfo", "SaveUserAllLayoutBlobInfo", "SaveDefaultAllLayoutBlobInfo",
    "SaveNews", "LoadNews", "SaveUserHandInfo", "LoadDeaultHandInfo", "SaveDealInfo",
    "LoadDealInfo", "LoadOneDealInfo", "SaveEmail", "SetEmailReadFlag", "SetEmailDeleteFalg",
    "LoadEmails", "LoadEmails, purging", "LoadLocalEmailsMaxID"]
RAISE = {"none": 0, "abort": 1, "fail": 2, "ignore": 3, "rollback": 4}
EVENT = {"insert": 0, "update": 1, "delete": 2}


def trigger(table, case, before, event, when, raise_, logs, old=False):
    """A schema change that adds a trigger on TABLES[table], the name in case "upper", "lower"
    or "same" (the store's) and unquoted, with WHEN on the key `when` (None: no WHEN; `old` for
    an update's old row), ending in raise_, with `logs` writes into the other writer's log."""
    picks = [0, table, 0]
    for letter in TABLES[table]:
        if case == "same":
            picks.append(0 if letter.isupper() else 1)
        else:
            picks.append(0 if case == "upper" else 1)
    picks += [3, 0 if before else 1, EVENT[event]]
    if event == "update":
        picks.append(1 if old else 0)
    picks += [0] if when is None else [1, KEYS[table].index(when)]
    picks += [RAISE[raise_], logs]
    return picks


def call(member):
    """A step that makes the member's canonical call."""
    return [1, MEMBERS.index(member)]


def write(path, picks):
    """The input: no table made first, then the steps, back to front."""
    with open(path, "wb") as out:
        out.write(bytes(reversed([1] * 8 + picks)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = os.path.join(here, "corpus", "fuzz_schemas")
    os.makedirs(corpus, exist_ok=True)
    for name, picks in CORPUS.items():
        write(os.path.join(corpus, name), picks)


# Each caught a fault of the store before it was mended; CI replays them as seeds.
CORPUS = {
    # A trigger on the deal table and on the layout table, named in another letter case.
    "trigger-name-in-other-case":
        trigger(4, "lower", False, "insert", "8", "fail", 1) + call("SaveDealInfo"),
    "trigger-name-in-other-case-placements":
        trigger(3, "upper", False, "update", "'kept'", "fail", 1) +
        call("SaveUserAllLayoutBlobInfo"),
    # The same triggers named as the store names the tables.
    "trigger-in-store-case-deals":
        trigger(4, "same", False, "insert", "8", "fail", 1) +
        call("SaveDealInfo") + call("LoadDealInfo"),
    "trigger-in-store-case-placements":
        trigger(3, "same", False, "update", "'kept'", "fail", 1) +
        call("SaveUserAllLayoutBlobInfo"),
    # An insert a trigger drops with RAISE(IGNORE).
    "raise-ignore-insert":
        trigger(5, "same", True, "insert", "13", "ignore", 0) + call("SaveEmail"),
    "raise-ignore-insert-deal":
        trigger(4, "same", True, "insert", "8", "ignore", 0) + call("SaveDealInfo"),
    # A write a trigger refuses with RAISE(FAIL) after writing its log.
    "fail-after-update-kept":
        trigger(1, "same", False, "update", "1", "fail", 1) + call("SavUserConfigParamBlobInfo"),
    "fail-after-insert-kept":
        trigger(5, "same", False, "insert", "13", "fail", 1) + call("SaveEmail"),
    # The update of a stored key a trigger drops with RAISE(IGNORE).
    "ignore-update-of-stored-key":
        trigger(3, "same", True, "update", "'kept'", "ignore", 0) + call("SavUserLayoutBlobInfo"),
    # A flag update and the purge whose rows a trigger drops: the result of no matching row.
    "flag-update-dropped":
        trigger(5, "same", True, "update", "11", "ignore", 0) + call("SetEmailReadFlag"),
    "purge-dropped":
        trigger(5, "same", True, "delete", "12", "ignore", 0) + call("LoadEmails, purging"),
    # The account's insert, and a stored account's updates, that a trigger drops: not stored.
    "hand-insert-dropped":
        trigger(7, "same", True, "insert", "'probe'", "ignore", 0) + call("SaveUserHandInfo"),
    "hand-update-dropped":
        call("SaveUserHandInfo") +
        trigger(7, "same", True, "update", "'probe'", "ignore", 0) + call("SaveUserHandInfo"),
}

if __name__ == "__main__":
    main()
