"""Reads every table named on the command line with python3-dbf and prints one
line per record: the deletion mark, then each field as kind:value. Text is
decoded with the code page the table's header names."""
import sys

import dbf


def show(value):
    if value is None:
        return "none"
    if isinstance(value, bool):
        return "l:" + ("T" if value else "F")
    if isinstance(value, (int, float)):
        return "n:" + repr(value)
    if isinstance(value, str):
        return "s:" + value.rstrip(" ")
    if hasattr(value, "isoformat"):
        return "d:" + value.isoformat()
    return "?:" + repr(value)


for path in sys.argv[1:]:
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    print("table %s %s %d" % (path.rsplit("/", 1)[-1], table.codepage.name, len(table)))
    for record in table:
        fields = [show(record[name]) for name in table.field_names]
        print(("*" if dbf.is_deleted(record) else " ") + "|" + "|".join(fields))
    table.close()
