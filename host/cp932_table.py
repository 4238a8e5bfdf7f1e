#!/usr/bin/env python3
# Writes cp932_table.inc: the double-byte characters of code page 932 as
# Unicode, one row of trail bytes 0x40-0xFC per lead byte that starts
# any. The user-defined rows (lead bytes 0xF0-0xF9) are left out.
#   python3 host/cp932_table.py > host/cp932_table.inc
leads = [b for b in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
         if not 0xF0 <= b <= 0xF9]
rows, index = [], {}
for lead in leads:
    row = []
    for trail in range(0x40, 0xFD):
        try:
            row.append(ord(bytes([lead, trail]).decode("cp932")))
        except UnicodeDecodeError:
            row.append(0)
    if any(row):
        index[lead] = len(rows)
        rows.append((lead, row))
print("// Made by cp932_table.py; do not edit.")
print("// Row of each lead byte 0x80-0xFF, 0xFF for none.")
print("static const uint8_t kCp932Rows[128] = {")
cells = [index.get(b, 0xFF) for b in range(0x80, 0x100)]
for i in range(0, 128, 16):
    print("    " + " ".join("0x%02X," % c for c in cells[i:i + 16]))
print("};")
print("// Trail bytes 0x40-0xFC of each row; 0 where no character is.")
print("static const uint16_t kCp932Table[%d][189] = {" % len(rows))
for lead, row in rows:
    print("    {  // 0x%02X" % lead)
    for i in range(0, 189, 12):
        print("        " + " ".join("0x%04X," % c for c in row[i:i + 12]))
    print("    },")
print("};")
