"""Prints what a spreadsheet reader finds in a workbook: one line per fact, for the tests."""
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
sheet = book.active
print("sheet", sheet.title)
print("freeze", sheet.freeze_panes)
for column in "ABCDEFGHIJKLMNOPQRSTUV":
    print("width", column, sheet.column_dimensions[column].width)
for row in sheet.iter_rows():
    for cell in row:
        if cell.value is None:
            continue
        flags = " text-format" if cell.number_format == "@" else ""
        flags += " wrap" if cell.alignment.wrap_text else ""
        print("cell", cell.coordinate, cell.data_type, json.dumps(cell.value) + flags)
